// The exception of the XML library: a numbered code, the line and position
// where the scanner or the reader stopped, and the code's Russian message
// (cp1251). Thrown by the scanner, the reader, the writer and its buffer;
// an exception object belongs to the thread that caught it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/errors/exceptions.h"

namespace xml_dom {

// The codes the library raises (the others exist for callers).
enum DomErrorCode : int {
  kDomGivenText = 0,
  kDomBadIndex = 1,
  kDomBadStringLength = 2,
  kDomBadPlace = 3,
  kDomOtherDocument = 4,
  kDomBadCharacter = 5,
  kDomCDataNotAllowed = 6,
  kDomModificationNotAllowed = 7,
  kDomNodeNotFound = 8,
  kDomNotSupported = 9,
  kDomDuplicateAttribute = 10,
  kDomOutOfMemory = 501,
  kDomBadToken = 601,
  kDomUnexpectedEnd = 602,
  kDomSyntaxError = 701,
  kDomBufferOverflow = 1001,
  kDomHierarchy = 1002,
};

// The message text of a code (codes 601 and 701 as patterns with two %d).
std::string_view DomErrorText(int code);

class DOMException : public eutil::CException {
 public:
  // A numbered error; 601 and 701 show the line and position.
  explicit DOMException(int code, int line = 0, int position = 0);
  // An error with a text of its own and code 0.
  explicit DOMException(const char* text);

  uint16_t GetCode() const { return code_; }
  int GetLine() const { return line_; }
  int GetPosition() const { return position_; }

 private:
  uint16_t code_ = 0;
  int line_ = 0;
  int position_ = 0;
};

}  // namespace xml_dom
