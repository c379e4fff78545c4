// The fixed-capacity output buffer of the XML writer. Its usable size is the
// requested capacity rounded up to whole 4096-byte pages; it never moves and
// never grows. The first write that would pass the usable size fails with
// DOMException 1001 and leaves the buffer unusable (the text written before
// stays but is no longer handed out). Memory is reserved once; the system
// commits pages when they are first written. Owned by one writer and used
// by one thread at a time.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace xml_dom {

class MemBuffer {
 public:
  static constexpr size_t kPageSize = 4096;

  // Whole capacity made available at once; DOMException 501 when it cannot
  // be reserved.
  explicit MemBuffer(int capacity);
  // The form with an initial size: the capacity is reserved the same way
  // and pages become resident as they are written.
  MemBuffer(int initial_size, int capacity);
  virtual ~MemBuffer();

  MemBuffer(const MemBuffer&) = delete;
  MemBuffer& operator=(const MemBuffer&) = delete;

  void PutByte(char byte) {
    Reserve(1);
    start_[length_++] = byte;
  }
  // A NUL-terminated text, written without its NUL.
  void PutText(const char* text);
  void PutString(const std::string& text);
  // Bounded string copy: after a NUL in the source the rest of the count is
  // written as NUL bytes.
  void PutBytes(const char* bytes, size_t count);
  // Copies the bytes exactly as they are.
  void PutRaw(const char* bytes, size_t count) {
    Reserve(count);
    CopySmallOrLarge(start_.get() + length_, bytes, count);
    length_ += static_cast<int>(count);
  }

  // Takes count bytes at the end at once (one room check for several
  // pieces); the caller fills every one of them with Copy.
  char* Claim(size_t count) {
    Reserve(count);
    char* at = start_.get() + length_;
    length_ += static_cast<int>(count);
    return at;
  }
  // Copies count bytes to `to` and answers the byte after them.
  static char* Copy(char* to, const char* from, size_t count) {
    CopySmallOrLarge(to, from, count);
    return to + count;
  }

  char* Start() const { return start_.get(); }
  int Length() const { return length_; }
  int Capacity() const { return capacity_; }
  size_t UsableSize() const { return usable_size_; }
  bool IsUsable() const { return usable_; }

  // Empties the buffer and makes it usable again.
  void Clear();

 private:
  // The writer's pieces are mostly a few bytes long: those are copied with
  // fixed-size moves (two of them overlapping) instead of a call.
  static void CopySmallOrLarge(char* to, const char* from, size_t count) {
    if (count >= 8) {
      if (count > 16) {
        std::memcpy(to, from, count);
        return;
      }
      std::memcpy(to, from, 8);
      std::memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + count - 4, from + count - 4, 4);
    } else if (count > 0) {
      to[0] = from[0];
      to[count / 2] = from[count / 2];
      to[count - 1] = from[count - 1];
    }
  }
  // Room for count more bytes, or DOMException 1001 (and unusable).
  void Reserve(size_t count) {
    if (!usable_ || count > usable_size_ - static_cast<size_t>(length_)) Overflow();
  }
  [[noreturn]] void Overflow();

  std::unique_ptr<char[]> start_;
  int length_ = 0;
  int capacity_ = 0;
  bool usable_ = true;
  size_t usable_size_ = 0;
};

}  // namespace xml_dom
