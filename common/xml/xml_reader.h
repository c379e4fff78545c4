// The forward-only pull reader of the XML library. A caller creates a reader
// over a NUL-terminated windows-1251 document held in memory, moves through
// it node by node with Read, looks at the current node and releases the
// reader. Only the chain of open elements is kept; names and values live in
// the reader's string pool and stay valid until the next call that reads,
// so a caller copies what it keeps. The document text must stay alive and
// unchanged until Release. No namespaces, no document types, no character
// set conversion, no character references. Failures are DOMException
// (dom_exception.h): 1 bad attribute name or index, 9 unsupported,
// 10 duplicate attribute, 501 out of memory, 601/602 from the scanner, 701
// syntax error. A reader is used by one thread at a time; readers share
// nothing.
#pragma once

#include <string>

namespace xml_dom {

enum XmlNodeType : int {
  kNodeNone = 0,  // the root below the first node, also after the end
  kNodeElement = 1,
  kNodeAttribute = 2,
  kNodeText = 3,
  kNodeCData = 4,
  kNodeProcessingInstruction = 7,
  kNodeComment = 8,
  kNodeXmlDeclaration = 65,
  kNodeEndElement = 66,
};

enum XmlReadState : int {
  kReadEnd = 0,      // end of document reached
  kReadError = 1,    // after a syntax error: nothing more is read
  kReadInitial = 2,  // nothing read yet
  kReadReading = 3,
};

class XmlReader {
 public:
  virtual int AttributeCount() const = 0;
  // Root elements 0, children one more; an end tag has its start tag's depth.
  virtual int Depth() const = 0;
  virtual bool IsEof() const = 0;
  virtual bool HasAttributes() const = 0;
  virtual bool HasValue() const = 0;
  virtual bool IsEmptyElement() const = 0;
  virtual int LineNumber() const = 0;
  virtual int LinePosition() const = 0;
  virtual int ReadState() const = 0;
  virtual const char* Name() const = 0;
  virtual const char* Value() const = 0;
  virtual int NodeType() const = 0;
  // Attribute value of the current element, or null when absent.
  virtual const char* GetAttribute(const char* name) const = 0;
  virtual const char* GetAttribute(int index) const = 0;
  virtual std::string GetAttributeString(const char* name) const = 0;
  // Signed decimal at the start of the value (leading blanks and a sign
  // allowed), 0 when there is none or the attribute is absent.
  virtual int GetAttributeInt(const char* name) const = 0;
  // True for "True" or "Yes" in any letter case.
  virtual bool GetAttributeBool(const char* name) const = 0;
  virtual void MoveToAttribute(const char* name) = 0;
  virtual void MoveToAttribute(int index) = 0;
  virtual bool MoveToFirstAttribute() = 0;
  virtual bool MoveToNextAttribute() = 0;
  virtual bool MoveToElement() = 0;
  // Passes over declarations, comments and processing instructions to the
  // next element, text, CDATA or end tag; the node type reached.
  virtual int MoveToContent() = 0;
  // True when a node was read; false at the end or when not readable.
  virtual bool Read() = 0;
  [[noreturn]] virtual void NotSupported() = 0;
  // Copies the next part of the current element's raw content (tags and
  // references as written); 0 after the last part.
  virtual int ReadChars(char* buffer, int offset, int count) = 0;
  virtual std::string ReadElementString(const char* name) = 0;
  virtual std::string ReadElementString() = 0;
  virtual void ReadStartElement(const char* name) = 0;
  virtual void ReadStartElement() = 0;
  virtual void ReadEndElement() = 0;
  // The text, CDATA and references up to the next other node, joined.
  virtual std::string ReadString() = 0;
  // Passes over the current element with its whole content.
  virtual void Skip() = 0;
  // Start tags of the name in the whole text, comments and CDATA included.
  virtual int CountElements(const char* name) const = 0;
  virtual bool Release() = 0;

 protected:
  virtual ~XmlReader() = default;
};

// A reader over text, before its first node; null when memory is short or
// text is null.
XmlReader* CreateReader(const char* text);

}  // namespace xml_dom
