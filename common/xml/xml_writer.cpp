#include "common/xml/xml_writer.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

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
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return {};
  }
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
    while (!names_.empty()) WriteEndElement();
    state_ = kWriteClosed;
  }

  void WriteStartElement(const char* name) override {
    CheckPointer(name);
    CloseStartTag(true);
    Indent();
    buffer_.PutByte('<');
    Put(name);
    try {
      names_.emplace_back(name);
    } catch (const std::bad_alloc&) {
      throw DOMException(kDomOutOfMemory);
    }
    ++depth_;
    state_ = kWriteElement;
  }

  void WriteEndElement() override {
    if (names_.empty()) throw DOMException(kDomHierarchy);
    const std::string name = std::move(names_.back());
    names_.pop_back();
    switch (state_) {
      case kWriteElement:
      case kWriteAttribute:
        Put("/>\r\n");
        --depth_;
        break;
      case kWriteContent:
        --depth_;
        Indent();
        PutEndTag(name.c_str());
        break;
      case kWriteText:
        --depth_;
        PutEndTag(name.c_str());
        break;
      default:
        throw DOMException(kDomHierarchy);
    }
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
    if (no_indent_ || attributes_on_one_line_) {
      buffer_.PutByte(' ');
    } else {
      Put("\r\n");
      Indent();
    }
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

  void WriteChar(char byte) override { PutEscaped(&byte, 1); }

  void WriteChars(const char* text, int offset, int count) override {
    CheckPointer(text);
    CloseStartTag(false);
    if (offset >= 0 && count > 0) PutEscaped(text + offset, static_cast<size_t>(count));
    state_ = kWriteContent;
  }

  void WriteComment(const char* text) override {
    CheckPointer(text);
    CloseStartTag(true);
    Indent();
    Put("<!--");
    Put(text);
    Put("-->\r\n");
    state_ = kWriteContent;
  }

  void WriteProcessingInstruction(const char* target, const char* text) override {
    CheckPointer(target);
    CheckPointer(text);
    CloseStartTag(true);
    Indent();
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
    Put("\r\n");
    Indent();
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
  }

 private:
  void Put(std::string_view text) { buffer_.PutRaw(text.data(), text.size()); }

  void Indent() {
    static const std::string tabs(256, '\t');
    if (!no_indent_) buffer_.PutRaw(tabs.data(), depth_);
  }

  void CloseStartTag(bool new_line) {
    if (state_ != kWriteElement && state_ != kWriteAttribute) return;
    buffer_.PutByte('>');
    if (new_line) Put("\r\n");
  }

  // Escaped up to count bytes or the first NUL; runs of plain bytes are
  // copied at once.
  void PutEscaped(const char* text, size_t count = SIZE_MAX) {
    const char* run = text;
    const char* p = text;
    for (; count && *p; ++p, --count) {
      const std::string_view escape = EscapeOf(*p);
      if (escape.empty()) continue;
      buffer_.PutRaw(run, static_cast<size_t>(p - run));
      Put(escape);
      run = p + 1;
    }
    buffer_.PutRaw(run, static_cast<size_t>(p - run));
  }

  void PutAttribute(const char* name, const char* value, bool escaped) {
    Put(name);
    Put("=\"");
    if (escaped)
      PutEscaped(value);
    else
      Put(value);
    buffer_.PutByte('"');
    state_ = kWriteAttribute;
  }

  void PutEndTag(const char* name) {
    Put("</");
    Put(name);
    Put(">\r\n");
  }

  void WriteSimpleElement(const char* name, const char* value, bool escaped) {
    CloseStartTag(true);
    Indent();
    buffer_.PutByte('<');
    Put(name);
    buffer_.PutByte('>');
    if (escaped)
      PutEscaped(value);
    else
      Put(value);
    PutEndTag(name);
    state_ = kWriteContent;
  }

  MemBuffer buffer_;
  int state_ = kWriteStart;
  uint8_t depth_ = 0;
  std::vector<std::string> names_;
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
