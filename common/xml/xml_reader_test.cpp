/*
 * Drives the reader through its public interface over short documents in memory and checks nodes,
 * attributes, raw copying and error codes. Two table-driven tests run whole documents through
 * helpers that flatten the nodes to strings or return the code of the first exception. The others
 * step by hand, so their expectations depend on the exact number of reads before them. No reader
 * is shared between tests.
 */
#include "common/xml/xml_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/xml/dom_exception.h"

namespace xml_dom {
namespace {

// The reader's destructor is protected, so the default deleter would not compile; Release is the
// only way to give a reader back.
struct ReaderDeleter {
  void operator()(XmlReader* r) const { r->Release(); }
};
using ReaderPtr = std::unique_ptr<XmlReader, ReaderDeleter>;

ReaderPtr Open(const char* text) { return ReaderPtr(CreateReader(text)); }

// "type:name=value@depth" of every node Read gives.
std::vector<std::string> Nodes(const char* text) {
  auto r = Open(text);
  std::vector<std::string> out;
  // Name and value are copied into a string here because the next Read invalidates both pointers.
  while (r->Read())
    out.push_back(std::to_string(r->NodeType()) + ":" + r->Name() + "=" + r->Value() + "@" +
                  std::to_string(r->Depth()));
  return out;
}

int ErrorCodeOf(const char* text) {
  auto r = Open(text);
  try {
    while (r->Read()) {
    }
  } catch (const DOMException& e) {
    return e.GetCode();
  }
  // -1 means the document was read to its end without an exception, which one row of the malformed
  // table expects.
  return -1;
}

TEST(XmlReader, EmptyElementWithAttributes) {
  auto r = Open("<a x='1' y=\"2\"/>");
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(r->NodeType(), kNodeElement);
  EXPECT_STREQ(r->Name(), "a");
  EXPECT_EQ(r->AttributeCount(), 2);
  EXPECT_TRUE(r->IsEmptyElement());
  EXPECT_EQ(r->GetAttributeInt("y"), 2);
  EXPECT_STREQ(r->GetAttribute(0), "1");
  // One past the last index gives null, whereas MoveToAttribute throws for a bad index.
  EXPECT_EQ(r->GetAttribute(2), nullptr);
  EXPECT_EQ(r->GetAttribute("z"), nullptr);
  EXPECT_EQ(r->GetAttributeString("z"), "");
  EXPECT_FALSE(r->Read());
  EXPECT_TRUE(r->IsEof());
  EXPECT_EQ(r->ReadState(), kReadEnd);
}

// An empty element gives no end node, the line break after the declaration gives no node, and
// blanks before CDATA are a text node of their own. Instruction data loses its leading blanks but
// keeps the trailing one: "<?pi  d ?>" gives "d ".
TEST(XmlReader, NodeSequences) {
  struct Case {
    const char* text;
    std::vector<std::string> nodes;
  } cases[] = {
      {"<a>&lt;b&gt; &amp; c</a>", {"1:a=@0", "3:#text=<b> & c@1", "66:a=@0"}},
      {"<a><b/></a>", {"1:a=@0", "1:b=@1", "66:a=@0"}},
      {"<a> <![CDATA[x]]></a>", {"1:a=@0", "3:#text= @1", "4:#cdata-section=x@1", "66:a=@0"}},
      {"<?xml version='1.0' encoding='windows-1251'?>\r\n<!--c--><?pi  d ?><r>&apos;&quot;</r>",
       {"65:#xml_decl=@0", "8:#comment=c@0", "7:pi=d @0", "1:r=@0", "3:#text='\"@1", "66:r=@0"}},
      // End-tag names are not compared while reading.
      {"<a><b></b></a>", {"1:a=@0", "1:b=@1", "66:b=@1", "66:a=@0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Nodes(c.text), c.nodes) << c.text;
}

TEST(XmlReader, DeclarationAttributes) {
  auto r = Open("<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\r\n<a/>");
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(r->NodeType(), kNodeXmlDeclaration);
  EXPECT_STREQ(r->Name(), "#xml_decl");
  EXPECT_STREQ(r->GetAttribute("encoding"), "windows-1251");
  EXPECT_EQ(r->MoveToContent(), kNodeElement);
  EXPECT_STREQ(r->Name(), "a");
}

// The code shows which layer refused the text. "&amp" without a semicolon fails in the scanner
// (601) when '<' follows the letters, while "&#65;" scans as a complete token and is refused above
// it (701).
TEST(XmlReader, MalformedDocumentsGiveNumberedErrors) {
  struct Case {
    const char* text;
    int code;
  } cases[] = {
      {"<a x='1' x='2'>", 10},  // duplicate attribute
      {"<a>&#65;</a>", 701},    // character references are not supported
      {"<a>&nbsp;</a>", 701},   // unknown entity
      {"<a x='&copy;'/>", 701},
      {"<a><b></a>", 701},  // unclosed at the end of text
      {"<a>", 701},
      {"<a", 701},
      {"<a x>", 701},
      {"<a x=1>", 601},
      {"<a x='1' ?>", 701},
      {"</a>", 701},  // end tag with nothing open
      {"<a></a></a>", 701},
      {"<a><!-- open", 602},
      {"<?pi", 602},
      {"<a>&amp</a>", 601},
      {"<a>\x01</a>", -1},  // control bytes are character data as they are
      {"<\x98/>", 601},     // a byte outside the letters cannot start a name
      {"<a\x98/>", 601},
      {"<a b\xA0='1'/>", 601},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorCodeOf(c.text), c.code) << c.text;
}

TEST(XmlReader, DuplicateAttributeReportsLineAndStops) {
  auto r = Open("<a x='1' x='2'>");
  try {
    r->Read();
    FAIL();
  } catch (const DOMException& e) {
    EXPECT_EQ(e.GetCode(), 10);
    EXPECT_EQ(e.GetLine(), 1);
  }
  EXPECT_EQ(r->ReadState(), kReadError);
  // The error state is lasting: a further Read returns false instead of throwing again.
  EXPECT_FALSE(r->Read());
}

TEST(XmlReader, ReadEndElementComparesNames) {
  auto r = Open("<a><b></a>");
  // The reads reach the start of a, the start of b and then "</a>", which Read accepts although b
  // is the innermost open element.
  r->Read();
  r->Read();
  r->Read();
  EXPECT_EQ(r->NodeType(), kNodeEndElement);
  try {
    r->ReadEndElement();
    ADD_FAILURE() << "b is still open";
  } catch (const DOMException& e) {
    EXPECT_EQ(e.GetCode(), 701);
  }
}

TEST(XmlReader, ReadElementStringStopsAtComment) {
  auto r = Open("<r><a>x<!--c-->y</a><z/></r>");
  r->Read();
  r->Read();
  // The text after the comment is lost: the call returns "x" and leaves the reader past "</a>", on
  // z.
  EXPECT_EQ(r->ReadElementString("a"), "x");
  EXPECT_STREQ(r->Name(), "z");
}

TEST(XmlReader, ReadStringJoinsTextAndCData) {
  auto r = Open("<a>1 &amp; <![CDATA[<2>]]> 3</a>");
  r->Read();
  EXPECT_EQ(r->ReadString(), "1 & <2> 3");
  EXPECT_EQ(r->NodeType(), kNodeEndElement);
}

TEST(XmlReader, AttributeNavigationAndBooleans) {
  auto r = Open("<a p='yes' q='TRUE' s='1' n=' -42x' bb='b' cc='c' ab='a'/>");
  r->Read();
  EXPECT_TRUE(r->GetAttributeBool("p"));
  EXPECT_TRUE(r->GetAttributeBool("q"));
  EXPECT_FALSE(r->GetAttributeBool("s"));
  EXPECT_FALSE(r->GetAttributeBool("none"));
  // Conversion passes the blank, takes the sign and digits and stops at 'x'.
  EXPECT_EQ(r->GetAttributeInt("n"), -42);
  EXPECT_STREQ(r->GetAttribute("ab"), "a");
  EXPECT_STREQ(r->GetAttribute("cc"), "c");
  std::string names;
  for (bool ok = r->MoveToFirstAttribute(); ok; ok = r->MoveToNextAttribute()) {
    EXPECT_EQ(r->NodeType(), kNodeAttribute);
    names += r->Name();
    names += ",";
  }
  EXPECT_EQ(names, "p,q,s,n,bb,cc,ab,");
  EXPECT_TRUE(r->MoveToElement());
  EXPECT_STREQ(r->Name(), "a");
  EXPECT_THROW(r->MoveToAttribute("none"), DOMException);
  // Seven attributes have indexes 0 to 6, so 7 is the first one out of range.
  EXPECT_THROW(r->MoveToAttribute(7), DOMException);
  r->MoveToAttribute("cc");
  EXPECT_STREQ(r->Value(), "c");
}

TEST(XmlReader, SkipPassesOverWholeElement) {
  auto r = Open("<r><a x='1'><a>deep</a><b/></a><c/></r>");
  r->Read();
  r->Read();
  EXPECT_STREQ(r->Name(), "a");
  // The inner a has the same name, so stopping at the first "</a>" would land on b instead of c.
  r->Skip();
  EXPECT_STREQ(r->Name(), "c");
  EXPECT_EQ(r->Depth(), 1);
}

TEST(XmlReader, ReadCharsCopiesRawContent) {
  auto r = Open("<r><b>x</b>&amp;</r>");
  r->Read();
  char buffer[8];
  std::string raw;
  // The 13 raw bytes exceed the 8-byte buffer, so several calls are needed. The returned length
  // must be used, as the scanner's copy adds no terminator.
  for (int n; (n = r->ReadChars(buffer, 0, sizeof buffer)) > 0;) raw.append(buffer, n);
  EXPECT_EQ(raw, "<b>x</b>&amp;");
  EXPECT_TRUE(r->Read());
  EXPECT_EQ(r->NodeType(), kNodeEndElement);
}

TEST(XmlReader, CountElements) {
  auto r = Open("<a/><ab><a x='1'><a>");
  // "<ab>" is not counted because a blank, '/' or '>' must follow the name. The unclosed tags do
  // no harm, since the text is searched, not parsed.
  EXPECT_EQ(r->CountElements("a"), 3);
}

TEST(XmlReader, NotSupportedThrows9) {
  auto r = Open("<a/>");
  try {
    r->NotSupported();
    ADD_FAILURE() << "no error";
  } catch (const DOMException& e) {
    EXPECT_EQ(e.GetCode(), 9);
  }
}

TEST(XmlReader, LongNamesAndValuesOutgrowThePoolBlock) {
  std::string name(5000, 'n');
  std::string value(9000, 'v');
  std::string doc;
  for (int i = 0; i < 3; ++i) doc += "<" + name + " a='" + value + "'><x>" + value + "</x>";
  // Closing the elements only here nests them, so three long names are open at once.
  for (int i = 0; i < 3; ++i) doc += "</" + name + ">";
  auto r = Open(doc.c_str());
  int elements = 0;
  while (r->Read()) {
    if (r->NodeType() == kNodeElement && r->Name() == name) {
      EXPECT_EQ(r->GetAttributeString("a"), value);
      ++elements;
    }
    if (r->NodeType() == kNodeText) {
      EXPECT_EQ(std::string(r->Value()), value);
    }
  }
  // Without this count the test would pass even if no element matched, as the checks above run
  // only inside the loop.
  EXPECT_EQ(elements, 3);
}

}  // namespace
}  // namespace xml_dom
