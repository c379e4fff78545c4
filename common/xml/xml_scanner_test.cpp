/*
 * Runs the scanner over short literal texts and checks the tokens, the error codes with their
 * positions, the push-back rule, the count of start tags and the raw copying of an element. The
 * two table tests share the Scan helper, which builds a new scanner for one text and collects its
 * tokens until the end token or an exception. The other tests drive a scanner by hand, because
 * they depend on what is called between two tokens. The raw-content tests first read the start
 * tag, so that the scanner stands inside the element.
 */
#include "common/xml/xml_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/xml/dom_exception.h"

namespace xml_dom {
namespace {

using Tokens = std::vector<std::pair<int, std::string>>;

// Every token up to and including the end of text.
Tokens Scan(const char* text) {
  XmlScanner s;
  s.Init(text);
  Tokens out;
  // The bound ends the test even if the scanner never reports the end of the text; the list then
  // lacks its closing {0, ""} pair and the comparison fails.
  for (int guard = 0; guard < 1000; ++guard) {
    Token t = s.NextToken();
    out.emplace_back(t.kind, std::string(t.Text()));
    if (t.kind == kTokEnd) break;
  }
  return out;
}

// Kinds are written as the numbers of TokenKind, so {14, "<"} is kTokTagOpen with its text.
struct ScanCase {
  const char* text;
  Tokens tokens;
};

TEST(XmlScanner, TokenSequences) {
  const ScanCase cases[] = {
      {"<a>x &amp; y</a>",
       {{14, "<"}, {2, "a"}, {15, ">"}, {4, "x "}, {10, "amp"}, {4, " y"}, {16, "</"}, {2, "a"}, {15, ">"}, {0, ""}}},
      {"&#41;", {{9, "41"}, {0, ""}}},
      {"<my.tag ns:x='1'/>",
       {{14, "<"},
        {2, "my.tag"},
        {1, " "},
        {2, "ns:x"},
        {18, "="},
        {19, "'"},
        {3, "1"},
        {20, "'"},
        {17, "/>"},
        {0, ""}}},
      {"<!-- a -- b -->", {{6, " a -- b "}, {0, ""}}},
      {"<a v='a&amp;b'/>",
       {{14, "<"},
        {2, "a"},
        {1, " "},
        {2, "v"},
        {18, "="},
        {19, "'"},
        {3, "a"},
        {10, "amp"},
        {3, "b"},
        {20, "'"},
        {17, "/>"},
        {0, ""}}},
      {"<a v=\"\"/>",
       {{14, "<"}, {2, "a"}, {1, " "}, {2, "v"}, {18, "="}, {19, "\""}, {20, "\""}, {17, "/>"}, {0, ""}}},
      {"<a v=\"&lt;x\"/>",
       {{14, "<"},
        {2, "a"},
        {1, " "},
        {2, "v"},
        {18, "="},
        {19, "\""},
        {10, "lt"},
        {3, "x"},
        {20, "\""},
        {17, "/>"},
        {0, ""}}},
      {"<?xml version='1.0'?>\r\n<r/>",
       {{11, "<?xml"},
        {1, " "},
        {2, "version"},
        {18, "="},
        {19, "'"},
        {3, "1.0"},
        {20, "'"},
        {13, "?>"},
        {1, "\r\n"},
        {14, "<"},
        {2, "r"},
        {17, "/>"},
        {0, ""}}},
      {"<?xsl  data here?>", {{12, "<?"}, {7, "xsl"}, {8, "data here"}, {13, "?>"}, {0, ""}}},
      {"<?xm-x?>", {{12, "<?"}, {7, "xm"}, {8, "-x"}, {13, "?>"}, {0, ""}}},
      {"<![CDATA[a<b]]>", {{5, "a<b"}, {0, ""}}},
      {"<![CDATA[a]]]>", {{5, "a]"}, {0, ""}}},
      {"  <r/>", {{1, "  "}, {14, "<"}, {2, "r"}, {17, "/>"}, {0, ""}}},
      // Cyrillic letters are name characters.
      {"<\xC4\xEE\xE3/>", {{14, "<"}, {2, "\xC4\xEE\xE3"}, {17, "/>"}, {0, ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Scan(c.text), c.tokens) << c.text;
}

// Line and column count from 1 and name the offending byte: in "<my-tag/>" the '-' is the fourth
// byte, hence 1, 4. Errors with code 602 carry no position and expect 0, 0.
struct ErrorCase {
  const char* text;
  int code;
  int line;
  int column;
};

TEST(XmlScanner, MalformedTextGivesNumberedErrors) {
  const ErrorCase cases[] = {
      {"&#x41;", 601, 1, 3},         // x is not a hexadecimal digit
      {"<my-tag/>", 601, 1, 4},      // '-' is not a name character
      {"<a>&;</a>", 601, 1, 5},      // empty reference
      {"<a>&am p;</a>", 601, 1, 7},  // reference broken by a blank
      {"<!x>", 601, 1, 3},
      {"<![CDATX[", 601, 1, 8},
      {"<a $='1'/>", 601, 1, 4},
      {"<![CDATA[abc", 602, 0, 0},  // unterminated CDATA
      {"<?pi data", 602, 0, 0},     // unterminated processing instruction
      {"<!-- comment", 602, 0, 0},
      {"<a v='abc", 602, 0, 0},
      {"<a v=\"a&amp;", 602, 0, 0},
      {"<!--\n\n-->\n<a $/>", 601, 2, 4},  // line feeds inside a comment are not counted
      {"\n\n  <a \n $/>", 601, 4, 2},
  };
  for (const auto& c : cases) {
    try {
      // Tokens read before the error are lost with the exception, so only the error itself is
      // compared.
      Scan(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const DOMException& e) {
      EXPECT_EQ(e.GetCode(), c.code) << c.text;
      EXPECT_EQ(e.GetLine(), c.line) << c.text;
      EXPECT_EQ(e.GetPosition(), c.column) << c.text;
    }
  }
}

TEST(XmlScanner, EndOfTextRepeats) {
  XmlScanner s;
  s.Init("x");
  EXPECT_EQ(s.NextToken().kind, kTokCharData);
  EXPECT_EQ(s.NextToken().kind, kTokEnd);
  // Reading past the end is allowed and gives the end token again.
  EXPECT_EQ(s.NextToken().kind, kTokEnd);
}

TEST(XmlScanner, PushBackOnceOnly) {
  XmlScanner s;
  s.Init("<a>");
  Token t = s.NextToken();
  s.PushBack();
  // Equal start pointers show that the very same place in the text came back, not just a token
  // with equal content.
  EXPECT_EQ(s.NextToken().start, t.start);
  // Allowed because the NextToken above used up the first push-back; the one in the try block has
  // no read before it.
  s.PushBack();
  try {
    s.PushBack();
    ADD_FAILURE() << "second push-back accepted";
  } catch (const DOMException& e) {
    EXPECT_EQ(e.GetCode(), 701);
  }
}

TEST(XmlScanner, CountStartTags) {
  // "<ab>" does not count, since 'b' follows the name.
  EXPECT_EQ(XmlScanner::CountStartTags("<a/><ab><a x='1'><a>", "a"), 3);
  // The count is purely textual: matches inside the comment and the CDATA section are included.
  EXPECT_EQ(XmlScanner::CountStartTags("<a/><!-- <a> --><![CDATA[<a\t]]>", "a"), 3);
  // The name must be followed by a delimiter, and the end of the text is not one.
  EXPECT_EQ(XmlScanner::CountStartTags("<a", "a"), 0);
  EXPECT_EQ(XmlScanner::CountStartTags("<a/>", ""), 0);
  EXPECT_EQ(XmlScanner::CountStartTags(nullptr, "a"), 0);
}

TEST(XmlScanner, RawContentOfNestedElement) {
  // Nested start tags of the same name count with or without attributes;
  // an empty element does not open anything.
  const char* text = "<a><a>in</a><a x='>'>t</a><a/><a y=''/>&amp;</a>tail";
  XmlScanner s;
  s.Init(text);
  for (int i = 0; i < 3; ++i) s.NextToken();  // "<", "a", ">"
  char buffer[64] = {};
  // The content is 41 bytes long: this call takes "<a>in" and the next one the remaining 36, going
  // on where this one stopped.
  int n1 = s.ReadRaw("a", buffer, 0, 5);
  int n2 = s.ReadRaw("a", buffer, n1, 100);
  EXPECT_EQ(n1, 5);
  EXPECT_EQ(std::string(buffer, n1 + n2), "<a>in</a><a x='>'>t</a><a/><a y=''/>&amp;");
  EXPECT_EQ(s.ReadRaw("a", buffer, 0, 100), 0);
  // After the last part the scanner stands at the closing "</a>", so normal reading resumes there.
  EXPECT_EQ(s.NextToken().kind, kTokEndTagOpen);
}

TEST(XmlScanner, SkipToEndWithoutEndTag) {
  XmlScanner s;
  s.Init("<a><b></b>");
  for (int i = 0; i < 3; ++i) s.NextToken();
  try {
    // "</b>" does not close "a", so the search runs into the end of the text.
    s.SkipToEnd("a");
    ADD_FAILURE() << "no end tag found";
  } catch (const DOMException& e) {
    EXPECT_EQ(e.GetCode(), 602);
  }
}

}  // namespace
}  // namespace xml_dom
