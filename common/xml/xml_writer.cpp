#include "common/xml/xml_writer.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/xml/dom_exception.h"
#include "common/xml/mem_buffer.h"

namespace xml_dom {

namespace {

constexpr char kInvalidPointer[] = "Invalid pointer.";

inline void CheckPointer(const void* p) {
  if (!p) throw DOMException(kInvalidPointer);
}

// The escape of a byte, or empty when it is written as it is.
inline std::string_view EscapeOf(char c) {
  switch (c) {
    case '"':
      return "&quot;";
    case '&':
      return "&amp;";
    case '\'':
      return "&apos;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return {};
  }
}

// Bytes that are written as an escape.
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'"', '&', '\'', '<', '>'}) t[c] = true;
  return t;
}();

#if defined(__SSE2__)
// Bit i set where byte i of v is written as an escape.
inline unsigned EscapeMask(__m128i v) {
  // '<' and '>' differ only in bit 1, '&' and '\'' only in bit 0.
  const __m128i angle = _mm_set1_epi8('>'), amp = _mm_set1_epi8('\''), quote = _mm_set1_epi8('"');
  const __m128i bit1 = _mm_set1_epi8(2), bit0 = _mm_set1_epi8(1);
  const __m128i hit = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, bit1), angle), _mm_cmpeq_epi8(_mm_or_si128(v, bit0), amp)),
      _mm_cmpeq_epi8(v, quote));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

#if defined(__SSE2__)
// Index of the first byte of a NUL-terminated text that is its NUL or is
// written as an escape: the text's end and its escapes found in one pass.
// Sixteen bytes at a time from aligned loads, which never reach into the
// next page: the bytes read past the NUL lie in a page the text itself is
// in, as the C library's strlen reads them (so the address checker, which
// would count them as outside the text's object, does not watch here).
__attribute__((no_sanitize_address)) inline unsigned EndOrEscapeMaskAt(const char* block) {
  const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
  return EscapeMask(v) | static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
}

size_t FindEndOrEscaped(const char* text) {
  const size_t skew = reinterpret_cast<uintptr_t>(text) & 15;
  const char* block = text - skew;
  if (const unsigned first = EndOrEscapeMaskAt(block) >> skew) return static_cast<size_t>(__builtin_ctz(first));
  for (;;) {
    block += 16;
    if (const unsigned mask = EndOrEscapeMaskAt(block))
      return static_cast<size_t>(block - text) + static_cast<size_t>(__builtin_ctz(mask));
  }
}
#else
size_t FindEndOrEscaped(const char* text) {
  size_t i = 0;
  while (text[i] != '\0' && !kEscaped[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}
#endif

// Index of the first byte of text[0, n) that is written as an escape, or n.
// Sixteen bytes at a time where the processor allows it: the last bytes of
// a longer text by one load ending at its end, a shorter text from a copy.
inline size_t FindEscaped(const char* text, size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
      if (const unsigned mask = EscapeMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i))))
        return i + static_cast<size_t>(__builtin_ctz(mask));
    if (i < n) {
      // The bytes before i in this load were looked at already.
      const unsigned mask =
          EscapeMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n - 16))) >> (16 - (n - i));
      if (mask) return i + static_cast<size_t>(__builtin_ctz(mask));
    }
    return n;
  }
  if (n >= 4) {
    // The first and the last half of the text (overlapping), each of eight
    // or four bytes, side by side in one register.
    const size_t half = n >= 8 ? 8 : 4;
    uint64_t head = 0, tail = 0;
    if (half == 8) {
      std::memcpy(&head, text, 8);
      std::memcpy(&tail, text + n - 8, 8);
    } else {
      std::memcpy(&head, text, 4);
      std::memcpy(&tail, text + n - 4, 4);
    }
    const unsigned mask = EscapeMask(_mm_set_epi64x(static_cast<int64_t>(tail), static_cast<int64_t>(head)));
    if (const unsigned first = mask & ((1u << half) - 1)) return static_cast<size_t>(__builtin_ctz(first));
    if (const unsigned last = (mask >> 8) & ((1u << half) - 1))
      return n - half + static_cast<size_t>(__builtin_ctz(last));
    return n;
  }
#endif
  for (size_t i = 0; i < n; ++i)
    if (kEscaped[static_cast<unsigned char>(text[i])]) return i;
  return n;
}

class XmlWriterImp final : public XmlWriter {
 public:
  XmlWriterImp(int initial_size, int capacity) : buffer_(initial_size, capacity) {}

  int WriteState() const override { return state_; }
  int Indentation() const override { return depth_; }
  void SetIndentation(int depth) override { depth_ = static_cast<uint8_t>(depth); }
  void DisableIndentation() override { no_indent_ = true; }
  void AttributesOnOneLine() override { attributes_on_one_line_ = true; }

  void WriteStartDocument() override {
    Put("<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\r\n");
    state_ = kWriteProlog;
  }

  void WriteEndDocument() override {
    while (!name_starts_.empty()) WriteEndElement();
    state_ = kWriteClosed;
  }

  void WriteStartElement(const char* name) override {
    CheckPointer(name);
    const std::string_view text(name);
    // The end of an open start tag, the line break, the indentation, '<'
    // and the name in one piece.
    const size_t tabs = Tabs();
    const size_t close = InStartTag() ? 3 : 0;
    char* at = buffer_.Claim(close + tabs + 1 + text.size());
    at = MemBuffer::Copy(at, kBreakTabs.data() + 3 - close, close + tabs);
    *at++ = '<';
    MemBuffer::Copy(at, text.data(), text.size());
    try {
      name_starts_.push_back(names_.size());
      names_.append(text);
    } catch (const std::bad_alloc&) {
      throw DOMException(kDomOutOfMemory);
    }
    ++depth_;
    state_ = kWriteElement;
  }

  void WriteEndElement() override {
    if (name_starts_.empty()) throw DOMException(kDomHierarchy);
    const size_t start = name_starts_.back();
    name_starts_.pop_back();
    const std::string_view name(names_.data() + start, names_.size() - start);
    switch (state_) {
      case kWriteElement:
      case kWriteAttribute:
        Put("/>\r\n");
        --depth_;
        break;
      case kWriteContent:
        --depth_;
        PutEndTag(name, Tabs());
        break;
      case kWriteText:
        --depth_;
        PutEndTag(name, 0);
        break;
      default:
        names_.resize(start);
        throw DOMException(kDomHierarchy);
    }
    names_.resize(start);
    state_ = kWriteContent;
  }

  void WriteElementString(const char* name, const char* value) override {
    CheckPointer(name);
    CheckPointer(value);
    WriteSimpleElement(name, value, true);
  }

  void WriteAttributeString(const char* name, const char* value) override {
    CheckPointer(name);
    CheckPointer(value);
    if (state_ != kWriteElement && state_ != kWriteAttribute) throw DOMException(kDomHierarchy);
    if (no_indent_ || attributes_on_one_line_)
      buffer_.PutByte(' ');
    else
      buffer_.PutRaw(kBreakTabs.data() + 1, 2 + Tabs());
    PutAttribute(name, value, true);
  }

  [[noreturn]] void NotSupported() override { throw DOMException(kDomNotSupported); }

  void WriteCData(const char* text) override {
    CheckPointer(text);
    CloseStartTag(false);
    Put("<![CDATA[");
    // A "]]>" inside the text would end the section early: it is split
    // over two sections so that the text reads back unchanged.
    for (const char* end; (end = std::strstr(text, "]]>")) != nullptr; text = end + 2) {
      buffer_.PutRaw(text, static_cast<size_t>(end - text) + 2);
      Put("]]><![CDATA[");
    }
    Put(text);
    Put("]]>");
    state_ = kWriteContent;
  }

  void WriteChar(char byte) override {
    if (byte == '\0') return;
    if (kEscaped[static_cast<unsigned char>(byte)])
      Put(EscapeOf(byte));
    else
      buffer_.PutByte(byte);
  }

  void WriteChars(const char* text, int offset, int count) override {
    CheckPointer(text);
    CloseStartTag(false);
    if (offset >= 0 && count > 0) PutEscaped(text + offset, static_cast<size_t>(count));
    state_ = kWriteContent;
  }

  void WriteComment(const char* text) override {
    CheckPointer(text);
    CloseAndIndent();
    Put("<!--");
    Put(text);
    Put("-->\r\n");
    state_ = kWriteContent;
  }

  void WriteProcessingInstruction(const char* target, const char* text) override {
    CheckPointer(target);
    CheckPointer(text);
    CloseAndIndent();
    Put("<?");
    Put(target);
    buffer_.PutByte(' ');
    Put(text);
    Put("?>\r\n");
    state_ = kWriteContent;
  }

  void WriteString(const char* text) override {
    CheckPointer(text);
    CloseStartTag(false);
    PutEscaped(text);
    state_ = kWriteText;
  }

  void WriteRaw(const char* text) override {
    CheckPointer(text);
    CloseStartTag(false);
    Put(text);
    state_ = kWriteContent;
  }

  void WriteRawElementString(const char* name, const char* value) override {
    CheckPointer(name);
    CheckPointer(value);
    WriteSimpleElement(name, value, false);
  }

  void WriteRawAttributeString(const char* name, const char* value) override {
    CheckPointer(name);
    CheckPointer(value);
    if (state_ != kWriteElement && state_ != kWriteAttribute) throw DOMException(kDomHierarchy);
    buffer_.PutRaw(kBreakTabs.data() + 1, 2 + Tabs());
    PutAttribute(name, value, false);
  }

  void WriteRawChars(const char* bytes, int offset, int count) override {
    CheckPointer(bytes);
    CloseStartTag(false);
    if (offset >= 0 && count > 0) buffer_.PutBytes(bytes + offset, static_cast<size_t>(count));
    state_ = kWriteContent;
  }

  void GetBuffer(const char** text, int* length) override {
    CheckPointer(text);
    CheckPointer(length);
    if (!buffer_.IsUsable()) {
      *text = nullptr;
      *length = 0;
      return;
    }
    buffer_.PutByte('\0');
    *text = buffer_.Start();
    *length = buffer_.Length();
  }

  bool Release() override {
    delete this;
    return true;
  }

  void Reset() override {
    buffer_.Clear();
    state_ = kWriteStart;
    depth_ = 0;
    names_.clear();
    name_starts_.clear();
  }

 private:
  void Put(std::string_view text) { buffer_.PutRaw(text.data(), text.size()); }

  // ">\r\n" and tabs for every depth: the end of a start tag, the line
  // break and the indentation are copied from it at once.
  static constexpr std::array<char, 3 + 256> kBreakTabs = [] {
    std::array<char, 3 + 256> t{};
    t[0] = '>';
    t[1] = '\r';
    t[2] = '\n';
    for (size_t i = 3; i < t.size(); ++i) t[i] = '\t';
    return t;
  }();

  // The tabs of the current depth (none without indentation).
  size_t Tabs() const { return no_indent_ ? 0 : depth_; }
  bool InStartTag() const { return state_ == kWriteElement || state_ == kWriteAttribute; }

  // CloseStartTag(true) and the indentation, in one piece.
  void CloseAndIndent() {
    const size_t close = InStartTag() ? 3 : 0;
    buffer_.PutRaw(kBreakTabs.data() + 3 - close, close + Tabs());
  }

  void CloseStartTag(bool new_line) {
    if (!InStartTag()) return;
    buffer_.PutByte('>');
    if (new_line) Put("\r\n");
  }

  // Escaped up to the NUL; the plain runs between the bytes to escape are
  // copied at once.
  void PutEscaped(const char* text) {
    for (;;) {
      const size_t at = FindEndOrEscaped(text);
      buffer_.PutRaw(text, at);
      if (text[at] == '\0') return;
      Put(EscapeOf(text[at]));
      text += at + 1;
    }
  }

  // Escaped up to count bytes or the first NUL; the bytes to escape are
  // found by a scan and the plain runs between them copied at once.
  void PutEscaped(const char* text, size_t count) {
    const size_t n = strnlen(text, count);
    size_t done = 0;
    while (done < n) {
      const size_t at = done + FindEscaped(text + done, n - done);
      buffer_.PutRaw(text + done, at - done);
      if (at == n) break;
      Put(EscapeOf(text[at]));
      done = at + 1;
    }
  }

  void PutAttribute(const char* name, const char* value, bool escaped) {
    const size_t length = std::strlen(name);
    char* at = MemBuffer::Copy(buffer_.Claim(length + 2), name, length);
    at[0] = '=';
    at[1] = '"';
    if (escaped)
      PutEscaped(value);
    else
      Put(value);
    buffer_.PutByte('"');
    state_ = kWriteAttribute;
  }

  // The indentation, "</", the name and ">\r\n" in one piece.
  void PutEndTag(std::string_view name, size_t tabs) {
    char* at = buffer_.Claim(tabs + 2 + name.size() + 3);
    at = MemBuffer::Copy(at, kBreakTabs.data() + 3, tabs);
    at[0] = '<';
    at[1] = '/';
    at = MemBuffer::Copy(at + 2, name.data(), name.size());
    MemBuffer::Copy(at, kBreakTabs.data(), 3);
  }

  void WriteSimpleElement(const char* name, const char* value, bool escaped) {
    CloseAndIndent();
    buffer_.PutByte('<');
    Put(name);
    buffer_.PutByte('>');
    if (escaped)
      PutEscaped(value);
    else
      Put(value);
    PutEndTag(name, 0);
    state_ = kWriteContent;
  }

  MemBuffer buffer_;
  int state_ = kWriteStart;
  uint8_t depth_ = 0;
  // The names of the open elements, one after the other, and where each starts.
  std::string names_;
  std::vector<size_t> name_starts_;
  bool no_indent_ = false;
  bool attributes_on_one_line_ = false;
};

}  // namespace

XmlWriter* CreateWriter(int capacity) { return CreateWriter(capacity, capacity); }

XmlWriter* CreateWriter(int initial_size, int capacity) {
  try {
    return new (std::nothrow) XmlWriterImp(initial_size, capacity);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace xml_dom
