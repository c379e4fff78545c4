// The forward-only writer of the XML library. A caller writes a declaration,
// elements, attributes and text in document order into one buffer of fixed
// capacity and takes the whole text out at the end. The output is
// windows-1251 text as given (no character set conversion) with CR LF line
// ends and one tab per open element. Passing the capacity is DOMException
// 1001 and leaves the writer without text (GetBuffer then gives null and 0);
// nothing is ever cut silently. Hierarchy misuse is 1002, a null text
// "Invalid pointer.". A writer is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xml_dom {

enum XmlWriteState : int {
  kWriteAttribute = 0,  // a start tag is open, after an attribute
  kWriteClosed = 1,     // document ended
  kWriteContent = 2,    // after tags
  kWriteText = 3,       // after escaped text
  kWriteElement = 4,    // a start tag is open, no attribute yet
  kWriteProlog = 5,     // after the declaration
  kWriteStart = 6,      // nothing written
};

// Capacity for one document message: holds the largest document the system
// writes, a full agreement (13816 bytes of text fields, every byte escaped
// to as many as six) with its element markup, with room to spare.
inline constexpr int kDocumentWriterCapacity = 256 * 1024;
// Capacity for the index file of the message-part cache.
inline constexpr int kCacheIndexWriterCapacity = 65536;

class XmlWriter {
 public:
  virtual int WriteState() const = 0;
  virtual int Indentation() const = 0;
  virtual void SetIndentation(int depth) = 0;
  // No tabs; attributes separated by one space.
  virtual void DisableIndentation() = 0;
  // Escaped attributes separated by one space.
  virtual void AttributesOnOneLine() = 0;
  virtual void WriteStartDocument() = 0;
  virtual void WriteEndDocument() = 0;
  virtual void WriteStartElement(const char* name) = 0;
  // An element with only text stays on one line, one with child elements
  // gets its end tag on its own indented line, an empty one ends in "/>".
  virtual void WriteEndElement() = 0;
  virtual void WriteElementString(const char* name, const char* value) = 0;
  virtual void WriteAttributeString(const char* name, const char* value) = 0;
  [[noreturn]] virtual void NotSupported() = 0;
  virtual void WriteCData(const char* text) = 0;
  virtual void WriteChar(char byte) = 0;
  virtual void WriteChars(const char* text, int offset, int count) = 0;
  virtual void WriteComment(const char* text) = 0;
  virtual void WriteProcessingInstruction(const char* target, const char* text) = 0;
  virtual void WriteString(const char* text) = 0;
  virtual void WriteRaw(const char* text) = 0;
  virtual void WriteRawElementString(const char* name, const char* value) = 0;
  virtual void WriteRawAttributeString(const char* name, const char* value) = 0;
  virtual void WriteRawChars(const char* bytes, int offset, int count) = 0;
  // Appends one NUL and gives the text and its length with that NUL; null
  // and 0 after an overflow. The text belongs to the writer until Reset or
  // Release.
  virtual void GetBuffer(const char** text, int* length) = 0;
  virtual bool Release() = 0;
  virtual void Reset() = 0;

 protected:
  virtual ~XmlWriter() = default;
};

// A writer whose buffer holds capacity bytes rounded up to whole pages;
// null when the writer cannot be allocated; DOMException 501 when the buffer
// cannot be reserved.
XmlWriter* CreateWriter(int capacity);
// The same, with only the initial size made resident at once.
XmlWriter* CreateWriter(int initial_size, int capacity);

}  // namespace xml_dom
