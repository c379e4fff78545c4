// The tokenizer of the XML library: a table-driven state machine over one
// NUL-terminated windows-1251 text that the caller keeps alive and unchanged
// for the scanner's whole life. Tokens point into that text; nothing is
// copied or allocated while scanning. Besides tokens it finds the end tag of
// the current element (to skip or copy its raw content) and counts start
// tags of a name. Errors are DOMException 601 (bad token, with line and
// column), 602 (unexpected end) and 701 (misuse). Owned by one reader and
// used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace xml_dom {

enum TokenKind : int32_t {
  kTokEnd = 0,          // end of text
  kTokSpace = 1,        // whitespace run between tags or inside a tag
  kTokName = 2,         // element or attribute name inside a tag
  kTokAttrText = 3,     // part of an attribute value
  kTokCharData = 4,     // character data, leading whitespace included
  kTokCData = 5,        // content of a CDATA section
  kTokComment = 6,      // content of a comment
  kTokPiTarget = 7,     // processing-instruction target
  kTokPiData = 8,       // processing-instruction data
  kTokCharRef = 9,      // characters between "&#" and ";"
  kTokEntityRef = 10,   // name between "&" and ";"
  kTokXmlDecl = 11,     // "<?xml"
  kTokPiStart = 12,     // "<?"
  kTokPiEnd = 13,       // "?>"
  kTokTagOpen = 14,     // "<"
  kTokTagClose = 15,    // ">"
  kTokEndTagOpen = 16,  // "</"
  kTokEmptyClose = 17,  // "/>"
  kTokEquals = 18,      // "="
  kTokQuoteOpen = 19,   // opening quote
  kTokQuoteClose = 20,  // closing quote
};

// Sixteen bytes, so that it travels in registers.
struct Token {
  int32_t kind = kTokEnd;
  int32_t length = 0;
  const char* start = nullptr;

  std::string_view Text() const { return {start, static_cast<size_t>(length)}; }
};

class XmlScanner {
 public:
  static constexpr int kStateBetweenTags = 1;
  static constexpr int kStateRawCopy = 64;

  void Init(const char* text);

  // The pushed-back token if there is one, otherwise the next token.
  Token NextToken();
  // The next NextToken returns the current token again; a second push-back
  // is DOMException 701.
  void PushBack();

  int Line() const { return line_; }
  int Column() const { return column_; }
  int State() const { return state_; }
  const char* Text() const { return text_; }

  // Moves to the end tag that closes the current element named name.
  void SkipToEnd(std::string_view name);
  // Copies the next count bytes at most of the current element's raw
  // content to buffer + offset; the number copied, 0 after the last part.
  int ReadRaw(std::string_view name, char* buffer, int offset, int count);
  // Start tags "<name" followed by whitespace, '/' or '>' in the whole text.
  static int CountStartTags(const char* text, const char* name);

 private:
  // What one Scan call carries between its steps.
  struct Scanning {
    const char* start;  // first byte of the token being scanned
    int32_t ref_kind;   // entity or character reference
  };

  Token Scan();
  static Token Emit(int32_t kind, const char* from, const char* to);
  Token ScanContent(Scanning& sc);
  Token ScanMarkupStart(Scanning& sc);
  Token ScanReference(Scanning& sc);
  Token ScanSection(Scanning& sc);
  Token ScanTag(Scanning& sc);
  Token ScanValue(Scanning& sc);
  Token ScanInstruction(Scanning& sc);
  void Advance(int state_seen);
  void FindRawEnd(std::string_view name);
  [[noreturn]] void BadToken() const;

  const char* text_ = nullptr;
  const char* pos_ = nullptr;
  const char* raw_end_ = nullptr;
  int line_ = 1;
  int column_ = 1;
  int state_ = kStateBetweenTags;
  Token current_;
  Token pushed_;
  bool has_pushed_ = false;
};

}  // namespace xml_dom
