/*
 * Compares the exact bytes the XML writer produces with literals, along with its error codes and
 * its behaviour when the buffer runs out, and tests the buffer and exception classes on their own.
 * NewWriter makes a writer, Text reads its output once, and CodeOf turns a thrown DOMException
 * into a number. The last test sends random trees through the writer and reads the result back
 * twice: ReadNodes is compared with ExpectedNodes, and RunPython with PythonView. A new node shape
 * therefore has to be added to RandomTree, Write and both expected views together.
 */
#include "common/xml/xml_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/text/cp1251.h"
#include "common/xml/dom_exception.h"
#include "common/xml/mem_buffer.h"
#include "common/xml/xml_reader.h"
#include "tests/support/scratch_dir.h"

namespace xml_dom {
namespace {

using namespace tav::literals;

// Writers are given back through Release, not delete. Holding them in a unique_ptr also releases
// them when an ASSERT leaves a test early.
struct WriterDeleter {
  void operator()(XmlWriter* w) const { w->Release(); }
};
using WriterPtr = std::unique_ptr<XmlWriter, WriterDeleter>;

// The default is large enough for the small documents; the overflow and capacity tests pass their
// own size.
WriterPtr NewWriter(int capacity = 65536) { return WriterPtr(CreateWriter(capacity)); }

// GetBuffer counts the closing NUL in the length, so one is taken off. A null buffer, which the
// writer gives after an overflow, becomes "<null>" and shows up as an ordinary mismatch. Call this
// once per writer: a second call would find the first NUL inside the text.
std::string Text(XmlWriter& w) {
  const char* text = nullptr;
  int length = 0;
  w.GetBuffer(&text, &length);
  return text ? std::string(text, length - 1) : std::string("<null>");
}

// Gives -1 when nothing was thrown, because 0 is a real code (the one for a null pointer).
// Exceptions of other types pass through and fail the test.
int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const DOMException& e) {
    return e.GetCode();
  }
  return -1;
}

// Two elements are started but one is ended by hand: WriteEndDocument has to close Cache itself.
// Message has no content, so it ends in "/>", and its attribute goes on a line of its own, one tab
// deeper than the element.
TEST(XmlWriter, CacheIndexLayout) {
  auto w = NewWriter();
  w->WriteStartDocument();
  w->WriteStartElement("Cache");
  w->WriteStartElement("Message");
  w->WriteAttributeString("msgid", "7");
  w->WriteEndElement();
  w->WriteEndDocument();
  EXPECT_EQ(Text(*w),
            "<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\r\n<Cache>\r\n\t<Message\r\n\t\tmsgid=\"7\"/>\r\n"
            "</Cache>\r\n");
  EXPECT_EQ(w->WriteState(), kWriteClosed);
}

TEST(XmlWriter, ElementForms) {
  struct Case {
    const char* what;
    std::function<void(XmlWriter&)> write;
    std::string text;
  } cases[] = {
      {"text only", [](XmlWriter& w) { w.WriteStartElement("a"), w.WriteString("x"), w.WriteEndElement(); },
       "<a>x</a>\r\n"},
      {"escaped attribute",
       [](XmlWriter& w) {
         // All five markup characters are replaced in an attribute value, the apostrophe and ">"
         // included, although the value is enclosed in double quotes.
         w.WriteStartElement("a"), w.WriteAttributeString("v", "a<b & \"c\"'>"), w.WriteEndElement();
       },
       "<a\r\n\tv=\"a&lt;b &amp; &quot;c&quot;&apos;&gt;\"/>\r\n"},
      {"no indent",
       [](XmlWriter& w) {
         // Without indentation the tabs go and attributes stay on the tag's line, but the line
         // ends after tags remain.
         w.DisableIndentation();
         w.WriteStartElement("a"), w.WriteAttributeString("x", "1"), w.WriteAttributeString("y", "2");
         w.WriteStartElement("b"), w.WriteEndElement(), w.WriteEndElement();
       },
       "<a x=\"1\" y=\"2\">\r\n<b/>\r\n</a>\r\n"},
      {"attributes on one line, raw attribute on its own",
       [](XmlWriter& w) {
         w.AttributesOnOneLine();
         // The raw attribute takes its value as already escaped, and it still starts a new line
         // although AttributesOnOneLine is on.
         w.WriteStartElement("a"), w.WriteAttributeString("x", "<"), w.WriteRawAttributeString("y", "&lt;");
         w.WriteEndElement();
       },
       "<a x=\"&lt;\"\r\n\ty=\"&lt;\"/>\r\n"},
      {"children",
       [](XmlWriter& w) {
         w.WriteStartElement("a"), w.WriteElementString("b", "1&2"), w.WriteRawElementString("c", "<i/>");
         w.WriteComment("note"), w.WriteProcessingInstruction("pi", "d"), w.WriteEndElement();
       },
       "<a>\r\n\t<b>1&amp;2</b>\r\n\t<c><i/></c>\r\n\t<!--note-->\r\n\t<?pi d?>\r\n</a>\r\n"},
      {"chars and raw",
       [](XmlWriter& w) {
         // From index 1, WriteChars is offered five characters but stops at the NUL, giving
         // "&lt;y" and dropping the z. WriteRawChars keeps its count of 4 and fills up with NULs
         // after "ab". The expected string needs its explicit length of 23, or it would end at the
         // first NUL.
         w.WriteStartElement("a"), w.WriteChars("x<y\0z", 1, 5), w.WriteRaw("&amp;"), w.WriteRawChars("ab", 0, 4);
         w.WriteEndElement();
       },
       std::string("<a>&lt;y&amp;ab\0\0</a>\r\n", 23)},
      {"CDATA holding its own end",
       [](XmlWriter& w) { w.WriteStartElement("a"), w.WriteCData("x]]>y"), w.WriteEndElement(); },
       "<a><![CDATA[x]]]]><![CDATA[>y]]></a>\r\n"},
  };
  for (auto& c : cases) {
    // A new writer for each case, so that no text or layout setting carries over from the one
    // before.
    auto w = NewWriter();
    c.write(*w);
    EXPECT_EQ(Text(*w), c.text) << c.what;
  }
}

// A text's end and its escapes are found wherever the text lies in memory
// and wherever they fall in it (texts scanned a block of bytes at a time).
TEST(XmlWriter, TextsAtEveryAlignmentAndLength) {
  // The furthest byte written is offset 15 plus length 39, index 54, so filler always follows the
  // text's NUL. A scan that ran past the end would bring z's into the output.
  std::vector<char> room(64 + 48, 'z');
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t length = 0; length < 40; ++length) {
      // When quote equals length (0, 7, 14 and so on) no character is replaced, which covers texts
      // without an escape. Length 0 also fixes that an empty WriteString gives "<a></a>" and not
      // "<a/>".
      for (size_t quote = 0; quote <= length; quote += 7) {
        char* text = room.data() + offset;
        std::string expected;
        for (size_t i = 0; i < length; ++i) {
          text[i] = i == quote ? '&' : static_cast<char>('a' + i % 26);
          expected += i == quote ? std::string("&amp;") : std::string(1, text[i]);
        }
        text[length] = '\0';
        auto w = NewWriter();
        w->WriteStartElement("a");
        w->WriteString(text);
        w->WriteEndElement();
        EXPECT_EQ(Text(*w), "<a>" + expected + "</a>\r\n") << offset << " " << length << " " << quote;
        // Puts the filler back, so that an old NUL cannot end a later text that was read too far.
        std::fill(room.begin(), room.end(), 'z');
      }
    }
  }
}

// The text holds the end mark "]]>" three times: at the start, in the middle, and in "]]]>", where
// it begins at the second bracket. The writer has to split the section at each, and ReadString has
// to join the pieces again.
TEST(XmlWriter, CDataSplitReadsBackWhole) {
  auto w = NewWriter();
  w->WriteStartElement("a");
  w->WriteCData("]]>x]]>]]]>");
  w->WriteEndElement();
  std::string doc = Text(*w);
  XmlReader* r = CreateReader(doc.c_str());
  // Moves onto the element, whose content ReadString then gathers.
  r->Read();
  EXPECT_EQ(r->ReadString(), "]]>x]]>]]]>");
  r->Release();
}

// Follows one writer through its states: with no element open, ending an element or adding an
// attribute is refused with 1002. Once text has closed the start tag, attributes are refused in
// the same way.
TEST(XmlWriter, HierarchyErrors) {
  auto w = NewWriter();
  EXPECT_EQ(CodeOf([&] { w->WriteEndElement(); }), 1002);
  EXPECT_EQ(CodeOf([&] { w->WriteAttributeString("a", "b"); }), 1002);
  w->WriteStartElement("a");
  w->WriteString("x");
  EXPECT_EQ(CodeOf([&] { w->WriteAttributeString("a", "b"); }), 1002);
  EXPECT_EQ(CodeOf([&] { w->WriteRawAttributeString("a", "b"); }), 1002);
  EXPECT_EQ(CodeOf([&] { w->NotSupported(); }), 9);
  try {
    w->WriteString(nullptr);
    // Reached when WriteString accepts the null pointer; without it the test would pass with no
    // exception at all.
    FAIL();
  } catch (const DOMException& e) {
    EXPECT_EQ(e.GetCode(), 0);
    EXPECT_STREQ(e.what(), "Invalid pointer.");
  }
  EXPECT_THROW(w->GetBuffer(nullptr, nullptr), DOMException);
}

// The NUL is appended to the buffer itself, so a second call returns a length greater by one. The
// first NUL is still at n1 - 1 in the text of the second call.
TEST(XmlWriter, GetBufferAppendsOneNulEachCall) {
  auto w = NewWriter();
  w->WriteElementString("a", "");
  const char* text;
  int n1, n2;
  w->GetBuffer(&text, &n1);
  w->GetBuffer(&text, &n2);
  EXPECT_EQ(n2, n1 + 1);
  EXPECT_EQ(text[n1 - 1], '\0');
}

// Two chunks of 4096 fill the 8192 bytes exactly, so a single further byte raises 1001. From then
// on the writer hands out no text until Reset makes it usable again.
TEST(XmlWriter, OverflowIsReportedNeverCut) {
  auto w = NewWriter(5000);
  std::string chunk(4096, 'x');
  w->WriteRaw(chunk.c_str());
  w->WriteRaw(chunk.c_str());  // 8192: the usable size is 5000 rounded up to pages
  EXPECT_EQ(CodeOf([&] { w->WriteRaw("y"); }), 1001);
  // Both start with values GetBuffer must overwrite, so the checks below prove that it sets them.
  const char* text = "not null";
  int length = -1;
  w->GetBuffer(&text, &length);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0);
  w->Reset();
  w->WriteElementString("a", "b");
  EXPECT_EQ(Text(*w), "<a>b</a>\r\n");
}

TEST(XmlWriter, FullAgreementFitsTheDocumentCapacity) {
  // 138 fields holding together 13816 bytes, all of them escaped to six.
  auto w = NewWriter(kDocumentWriterCapacity);
  w->WriteStartDocument();
  w->WriteStartElement("TAVDoc");
  w->WriteAttributeString("msg_id", "0123456789ABCDEF");
  w->WriteStartElement("fields");
  int left = 13816;
  for (int i = 0; i < 138; ++i) {
    // 13816 / 138 is 100 in whole numbers, so 137 fields take 13700 bytes and the last one takes
    // the remaining 116.
    int n = i == 137 ? left : 13816 / 138;
    left -= n;
    w->WriteStartElement("field");
    w->WriteAttributeString("name", ("AgreementFieldName" + std::to_string(i)).c_str());
    w->WriteAttributeString("type", "string");
    w->WriteString(std::string(n, '"').c_str());
    w->WriteEndElement();
  }
  w->WriteEndDocument();
  const char* text = nullptr;
  int length = 0;
  w->GetBuffer(&text, &length);
  ASSERT_NE(text, nullptr);
  // Each quote becomes the six bytes of "&quot;", so the values alone need 82896 bytes before any
  // tag is counted.
  EXPECT_GT(length, 13816 * 6);
  // The same document does not fit the old 5000-byte capacity: the
  // overflow is an error, never a shortened document.
  auto small = NewWriter(5000);
  // One field takes 617 bytes here: 600 of escaped quotes, 15 of tags and a line end. Thirteen fit
  // into 8192 bytes and the fourteenth overflows.
  EXPECT_EQ(CodeOf([&] {
              for (int i = 0; i < 138; ++i) small->WriteElementString("field", std::string(100, '"').c_str());
            }),
            1001);
}

// The limit is the capacity rounded up to whole pages, so 5000 accepts 8192 bytes. A smaller
// initial size must not lower it: 4096 with a capacity of 65536 still takes 65536. A capacity of 0
// refuses the first byte.
TEST(MemBuffer, UsableSizeIsWholePages) {
  struct Case {
    int initial, capacity;
    size_t accepted;
  } cases[] = {{5000, 5000, 8192}, {65536, 65536, 65536}, {4096, 65536, 65536}, {0, 0, 0}};
  for (const auto& c : cases) {
    MemBuffer b(c.initial, c.capacity);
    std::string chunk(1000, 'z');
    size_t written = 0;
    while (written + chunk.size() <= c.accepted) {
      b.PutBytes(chunk.data(), chunk.size());
      written += chunk.size();
    }
    // Fills the rest below one chunk: after eight chunks of 1000, 192 bytes are left of 8192.
    if (written < c.accepted) b.PutBytes(chunk.data(), c.accepted - written);
    EXPECT_TRUE(b.IsUsable());
    EXPECT_EQ(b.Length(), static_cast<int>(c.accepted));
    // The refused byte marks the buffer unusable but leaves the length as it was.
    EXPECT_EQ(CodeOf([&] { b.PutByte('!'); }), 1001) << c.capacity;
    EXPECT_FALSE(b.IsUsable());
    EXPECT_EQ(b.Length(), static_cast<int>(c.accepted));
  }
  // A negative size is refused by the constructor itself, with a code other than the overflow's.
  EXPECT_EQ(CodeOf([] { MemBuffer b(-1); }), 501);
}

// PutBytes adds as many bytes as it was told, but copies only up to the first NUL and fills the
// rest with zeros: "cd" is lost, and "ef" starts at index 5.
TEST(MemBuffer, BoundedCopyPadsAfterNul) {
  MemBuffer b(16);
  b.PutBytes("ab\0cd", 5);
  b.PutText("ef");
  EXPECT_EQ(std::string(b.Start(), b.Length()), std::string("ab\0\0\0ef", 7));
}

// Syntax and token errors carry line and position in their text, 0 when none were given. An
// unknown code such as 42 is kept as it is and has an empty text.
TEST(DOMException, Texts) {
  EXPECT_EQ(std::string(DOMException(701).what()),
            std::string("Синтаксическая ошибка в XML документе (строка:0, позиция:0)"_cp));
  EXPECT_EQ(std::string(DOMException(601, 3, 14).what()),
            std::string("В XML документе обнаружен неверный токен (строка:3, позиция:14)"_cp));
  EXPECT_EQ(std::string(DOMException(1002).what()), std::string("Ошибка иерархии"_cp));
  EXPECT_EQ(std::string(DOMException(9).what()), std::string("Не поддерживаемый объект или операйия"_cp));
  EXPECT_STREQ(DOMException(42).what(), "");
  EXPECT_EQ(DOMException(42).GetCode(), 42);
}

// ---- Round trip: writer output checked by an independent parser and read
// back by the pull reader node for node.

struct El {
  // Names and texts are cp1251 bytes, the form the writer takes and the pull reader gives back.
  std::string name;
  // A vector and not a map, so the order of attributes is compared too.
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string text;  // text-only element when not empty
  bool cdata = false;
  // RandomTree fills either text or children, never both.
  std::vector<El> children;
};

std::string RandomText(std::mt19937& rng, int max_length) {
  // cp1251 bytes a document may carry: printable ASCII (markup characters
  // included, to be escaped) and the defined high half.
  static const std::string alphabet = [] {
    // Tabs and line ends are left out because an XML parser changes them, in attribute values for
    // example, and the views would then differ without a writer error.
    std::string a;
    for (int c = 0x20; c < 0x7F; ++c) a += static_cast<char>(c);
    for (int c = 0x80; c <= 0xFF; ++c)
      if (c != 0x98) a += static_cast<char>(c);
    return a;
  }();
  std::uniform_int_distribution<int> len(1, max_length), pick(0, static_cast<int>(alphabet.size()) - 1);
  std::string s = "t";  // never blank
  for (int n = len(rng); n > 0; --n) s += alphabet[pick(rng)];
  return s;
}

std::string RandomName(std::mt19937& rng) {
  static const char* names[] = {"a", "field", "Version", "\xC4\xEE\xE3\xEE\xE2\xEE\xF0", "Doc_1", "b.c", "_u"};
  // The upper bound 6 is the last index of names and has to follow any change to that list.
  return names[std::uniform_int_distribution<int>(0, 6)(rng)];
}

// Shape 0 gives an element without content, 1 a text one, and 2 or 3 one with children while depth
// lasts. At depth 0 shapes 2 and 3 turn into plain text, which ends the recursion.
El RandomTree(std::mt19937& rng, int depth) {
  El e;
  e.name = RandomName(rng);
  int attrs = std::uniform_int_distribution<int>(0, 3)(rng);
  // Numbered keys keep attribute names unique within an element, as XML requires.
  for (int i = 0; i < attrs; ++i) e.attrs.emplace_back("k" + std::to_string(i), RandomText(rng, 20));
  int shape = std::uniform_int_distribution<int>(0, 3)(rng);
  if (depth > 0 && shape >= 2) {
    int n = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int i = 0; i < n; ++i) e.children.push_back(RandomTree(rng, depth - 1));
  } else if (shape >= 1) {
    e.text = RandomText(rng, 60);
    // A text holding "]]>" would be written as several CDATA sections, while ExpectedNodes lists
    // one node, so such texts go out as escaped text.
    e.cdata = shape == 1 && e.text.find("]]>") == std::string::npos;
  }
  return e;
}

// Attributes must come before any content, or the writer refuses them with 1002. An element with
// no text gets no WriteString call, since even an empty one would turn "<a/>" into "<a></a>".
void Write(XmlWriter& w, const El& e) {
  w.WriteStartElement(e.name.c_str());
  for (const auto& [k, v] : e.attrs) w.WriteAttributeString(k.c_str(), v.c_str());
  if (e.cdata)
    w.WriteCData(e.text.c_str());
  else if (!e.text.empty())
    w.WriteString(e.text.c_str());
  for (const auto& c : e.children) Write(w, c);
  w.WriteEndElement();
}

// The nodes the reader must give, one line each.
void ExpectedNodes(const El& e, int depth, std::vector<std::string>& out) {
  // An element "a" at the top holding the text "t!" gives the lines "1:a@0", "3:t!" and "66:a@0".
  // ReadNodes has to build its lines in the same form.
  std::string line = "1:" + e.name + "@" + std::to_string(depth);
  for (const auto& [k, v] : e.attrs) line += " " + k + "=" + v;
  out.push_back(line);
  // An element without content is written as "<a/>", and the reader reports no end node for it.
  bool empty = e.text.empty() && e.children.empty();
  if (!e.text.empty()) out.push_back((e.cdata ? "4:" : "3:") + e.text);
  for (const auto& c : e.children) ExpectedNodes(c, depth + 1, out);
  if (!empty) out.push_back("66:" + e.name + "@" + std::to_string(depth));
}

std::vector<std::string> ReadNodes(const char* doc) {
  std::vector<std::string> out;
  XmlReader* r = CreateReader(doc);
  // Skips the declaration and stops on the root, so the loop has to handle the current node before
  // it calls Read.
  EXPECT_EQ(r->MoveToContent(), kNodeElement);
  do {
    switch (r->NodeType()) {
      case kNodeElement: {
        // Name and depth are taken before the attributes are visited, because moving to an
        // attribute changes what Name returns.
        std::string line = std::string("1:") + r->Name() + "@" + std::to_string(r->Depth());
        for (int i = 0; i < r->AttributeCount(); ++i) {
          r->MoveToAttribute(i);
          line += std::string(" ") + r->Name() + "=" + r->Value();
        }
        r->MoveToElement();
        out.push_back(line);
        break;
      }
      case kNodeText:
        out.push_back(std::string("3:") + r->Value());
        break;
      case kNodeCData:
        out.push_back(std::string("4:") + r->Value());
        break;
      case kNodeEndElement:
        out.push_back(std::string("66:") + r->Name() + "@" + std::to_string(r->Depth()));
        break;
      default:
        // Indentation reported as a node would end up here and break the comparison.
        out.push_back("unexpected " + std::to_string(r->NodeType()));
        break;
    }
  } while (r->Read());
  EXPECT_TRUE(r->IsEof());
  r->Release();
  return out;
}

// What Python's own parser makes of the element, in UTF-8.
void PythonView(const El& e, std::string& out) {
  using tav::text::Cp1251ToUtf8;
  // Must match the lines printed by the script in RunPython. Keys need no conversion, as they are
  // plain ASCII. CDATA is not marked, because ElementTree gives it as ordinary text.
  out += "E " + Cp1251ToUtf8(e.name) + "\n";
  for (const auto& [k, v] : e.attrs) out += "A " + k + " " + Cp1251ToUtf8(v) + "\n";
  if (!e.text.empty()) out += "T " + Cp1251ToUtf8(e.text) + "\n";
  for (const auto& c : e.children) PythonView(c, out);
  out += "/\n";
}

// Parses every file with Python's own parser in one run; its view of each.
std::vector<std::string> RunPython(const std::vector<std::string>& files) {
  // The script prints "=" after each file, a failed one included, so the views stay in step with
  // the list of files.
  const std::string script =
      "import sys, xml.etree.ElementTree as ET\n"
      "def dump(e):\n"
      "    print('E', e.tag)\n"
      "    for k, v in e.attrib.items(): print('A', k, v)\n"
      // A CDATA section is followed by the indentation of its end tag.
      "    if e.text is not None and e.text.strip(' \\t\\r\\n'): print('T', e.text.rstrip('\\t'))\n"
      "    for c in e: dump(c)\n"
      "    print('/')\n"
      "sys.stdout.reconfigure(encoding='utf-8')\n"
      "for f in sys.argv[1:]:\n"
      "    try: dump(ET.parse(f).getroot())\n"
      "    except Exception as e: print('error', e)\n"
      "    print('=')\n";
  const std::string script_file = tavtest::ProcessScratch() + "xml_round_trip.py";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before Python starts.
  std::ofstream(script_file) << script;
  std::string command = "python3 " + script_file;
  for (const auto& f : files) command += " " + f;
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return {"popen failed"};
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  std::vector<std::string> views(1);
  for (size_t pos = 0, next; pos < out.size(); pos = next + 1) {
    next = out.find('\n', pos);
    if (next == std::string::npos) next = out.size();
    std::string line = out.substr(pos, next - pos);
    if (line == "=")
      views.emplace_back();
    else
      views.back() += line + "\n";
  }
  // Each "=" opens a new view, so one empty view too many is left after the last file: 12 files
  // give 13.
  views.pop_back();
  return views;
}

TEST(XmlRoundTrip, IndependentParserAndPullReaderAgree) {
  // The fixed seed makes a failing tree come back on the next run with the same standard library.
  std::mt19937 rng(20240523);
  std::vector<std::string> files, expected_views;
  for (int round = 0; round < 12; ++round) {
    El root = RandomTree(rng, 4);
    auto w = NewWriter(kDocumentWriterCapacity);
    // The rounds take turns: default layout, no indentation, attributes on one line. Each layout
    // gets four of the twelve trees.
    if (round % 3 == 1) w->DisableIndentation();
    if (round % 3 == 2) w->AttributesOnOneLine();
    w->WriteStartDocument();
    Write(*w, root);
    w->WriteEndDocument();
    const char* text = nullptr;
    int length = 0;
    w->GetBuffer(&text, &length);
    ASSERT_NE(text, nullptr);

    std::vector<std::string> expected;
    ExpectedNodes(root, 0, expected);
    EXPECT_EQ(ReadNodes(text), expected) << "round " << round;

    files.push_back(tavtest::ProcessScratch() + "xml_round_trip_" + std::to_string(round) + ".xml");
    // Leaves out the closing NUL, which is no part of the document. Binary mode keeps the line
    // ends as written.
    std::ofstream(files.back(), std::ios::binary).write(text, length - 1);
    expected_views.emplace_back();
    PythonView(root, expected_views.back());
  }
  // Python is started once, after the last round, for the whole set of files.
  EXPECT_EQ(RunPython(files), expected_views);
}

}  // namespace
}  // namespace xml_dom
