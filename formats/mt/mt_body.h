// MtBody: storage for the body record(s) a message header calls for, sized
// by GetMtPayloadSize and constructed as the records of the type (zero
// bytes, decimal type words), every element of a list. A size above
// kMaxMtBodySize is refused (std::length_error) before anything is
// allocated, so a record count taken from a message cannot size a huge
// array. One owner, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "formats/header/message_info.h"

namespace SMParser {

inline constexpr int64_t kMaxMtBodySize = 64 * 1024 * 1024;

class MtBody {
 public:
  explicit MtBody(const tav::MessageHeaderRecord& header);
  void* data() { return storage_.get(); }
  const void* data() const { return storage_.get(); }
  size_t size() const { return size_; }
  template <typename T>
  T* as() {
    return static_cast<T*>(data());
  }

 private:
  struct Free {
    void operator()(void* p) const { ::operator delete (p, std::align_val_t{8}); }
  };
  std::unique_ptr<void, Free> storage_;
  size_t size_ = 0;
};

// Constructs the records of the header's type in `body` (size bytes).
void InitMtBody(const tav::MessageHeaderRecord& header, void* body, size_t size);

}  // namespace SMParser
