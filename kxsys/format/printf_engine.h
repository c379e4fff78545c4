// Internal entry of the printf engine: formats into a sink that either cuts
// at a fixed buffer or grows a heap block. Returns the engine's status: 0,
// or -1 for a trailing '%', an unknown conversion or exhausted memory.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace kxsys::format {

class Sink {
 public:
  // Bounded: writes into buffer[0..size), always terminated when size > 0.
  Sink(char* buffer, size_t size) : buf_(buffer), cap_(size) {}
  // Growing: starts in a scratch block, then reallocates on the heap.
  Sink();
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  bool Append(const char* text, size_t n);
  size_t length() const { return len_; }
  const char* data() const { return buf_; }
  // The grown text as a heap block sized to it (caller frees with free()).
  char* Release();

 private:
  char scratch_[200];
  char* buf_;
  size_t cap_;
  size_t len_ = 0;
  bool growing_ = false;
  bool on_heap_ = false;
  bool failed_ = false;
};

int Format(Sink& sink, const char* format, va_list* args);

}  // namespace kxsys::format
