/*
 * Implements the out-of-line part of the XML writer's fixed output buffer: allocating it, copying
 * text in, and refusing further writes once one does not fit, until Clear is called.
 */
#include "common/xml/mem_buffer.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "common/xml/dom_exception.h"

namespace xml_dom {

MemBuffer::MemBuffer(int capacity) : MemBuffer(capacity, capacity) {}

MemBuffer::MemBuffer(int initial_size, int capacity) : capacity_(capacity) {
  (void)initial_size;  // pages are made resident by the system on first write
  if (capacity < 0) throw DOMException(kDomOutOfMemory);
  // Rounds up to whole pages: 5000 becomes 8192 and 4096 stays. INT32_MAX would round to
  // 2147483648, which the next check refuses because lengths are kept in an int.
  usable_size_ = (static_cast<size_t>(capacity) + kPageSize - 1) / kPageSize * kPageSize;
  if (usable_size_ > static_cast<size_t>(INT32_MAX)) throw DOMException(kDomOutOfMemory);
  // Left uninitialised on purpose: untouched pages of a large buffer stay
  // uncommitted.
  start_.reset(new (std::nothrow) char[usable_size_ ? usable_size_ : 1]);
  if (!start_) throw DOMException(kDomOutOfMemory);
}

MemBuffer::~MemBuffer() = default;

void MemBuffer::Overflow() {
  usable_ = false;
  throw DOMException(kDomBufferOverflow);
}

void MemBuffer::PutText(const char* text) { PutRaw(text, std::strlen(text)); }

void MemBuffer::PutString(const std::string& text) { PutBytes(text.data(), text.size()); }

void MemBuffer::PutBytes(const char* bytes, size_t count) {
  Reserve(count);
  // The count is consumed in full either way: the five bytes a, b, NUL, c, d become a, b and three
  // NULs.
  const void* nul = std::memchr(bytes, 0, count);
  size_t copied = nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : count;
  std::memcpy(start_.get() + length_, bytes, copied);
  std::memset(start_.get() + length_ + copied, 0, count - copied);
  length_ += static_cast<int>(count);
}

void MemBuffer::Clear() {
  length_ = 0;
  usable_ = true;
}

}  // namespace xml_dom
