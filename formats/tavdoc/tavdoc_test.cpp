/*
 * Writes records with WriteTAVDoc, reads them back with CTAVDocReader and compares the two records
 * byte for byte. The error tests take a written document, swap one piece of its text and check
 * what the reader reports. The last tests send the same documents through SerializeMessage and
 * XmlMessageParser, where failures arrive as result codes instead of exceptions. A message is the
 * XML text, a NUL, then the raw attachment bytes, so the length carries meaning beyond the text.
 * The error language and last error are shared between readers, so the error test sets the
 * language before it compares texts.
 */
#include "formats/tavdoc/tavdoc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/text/cp1251.h"
#include "formats/parsers/message_parser.h"
#include "tests/support/scratch_dir.h"

using namespace tav::literals;

namespace TAVSP {
namespace {

// Fills just the five text fields that every test document needs. make_unique value-initialises
// the record and strcpy touches no byte past each terminator, so the rest keeps its initial value,
// which the whole-record comparisons rely on.
std::unique_ptr<TavDocBody> Required() {
  auto b = std::make_unique<TavDocBody>();
  std::strcpy(b->DocNum, "FD2021000001");
  std::strcpy(b->PartInit, "BUY01");
  std::strcpy(b->PartConf, "SELL01");
  // Subject carries &, < and > and Letter carries double quotes, so that each written document
  // exercises escaping together with Cyrillic text.
  std::strcpy(b->Subject, std::string("Акт сверки & <расчётов>"_cp).c_str());
  std::strcpy(b->Letter, std::string("Направляем \"акт\" сверки за март"_cp).c_str());
  return b;
}

// The other members, object_number among them, stay zero, so a value found there after reading
// came from the document.
tav::MessageHeaderRecord Header(uint32_t type) {
  tav::MessageHeaderRecord h{};
  h.type = type;
  std::strcpy(h.id, "2021030509070312");
  std::strcpy(h.related_id, "2021030508000001");
  return h;
}

std::vector<char> Write(const tav::MessageHeaderRecord& h, const TavDocBody& b) {
  std::vector<char> buffer(300000);
  // The buffer has room for the largest attachment the reader admits, 250000 bytes, plus the XML.
  // It is then cut to the count the writer returns, which includes the NUL and the attachment.
  buffer.resize(WriteTAVDoc(h, b, buffer.data(), buffer.size()));
  return buffer;
}

// Gives 0 when the command succeeds. A missing program gives another value, so the test using it
// needs xmllint and /usr/bin/python3 installed.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// The text with the first occurrence of one piece replaced.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The piece must occur in the text: find would otherwise return npos and replace would throw
  // std::out_of_range, ending the test.
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Pins the exact layout: fields left empty are omitted, while Type is written even when it is 0.
TEST(TavDoc, RequiredFieldsOnlyLayout) {
  auto b = Required();
  const std::vector<char> text = Write(Header(700), *b);
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\r\n"
      "<TAVDoc\r\n\tmsg_id=\"2021030509070312\"\r\n\tmsg_related_id=\"2021030508000001\"\r\n\ttype=\"700\"\r\n"
      "\tsubtype=\"0\">\r\n"
      "\t<Version\r\n\t\tMajor=\"1\"\r\n\t\tMinor=\"0\"/>\r\n"
      "\t<fields>\r\n"
      "\t\t<field\r\n\t\t\tname=\"DocNum\"\r\n\t\t\ttype=\"string\">FD2021000001</field>\r\n"
      "\t\t<field\r\n\t\t\tname=\"PartInit\"\r\n\t\t\ttype=\"string\">BUY01</field>\r\n"
      "\t\t<field\r\n\t\t\tname=\"PartConf\"\r\n\t\t\ttype=\"string\">SELL01</field>\r\n"
      "\t\t<field\r\n\t\t\tname=\"Subject\"\r\n\t\t\ttype=\"string\">" +
      std::string("Акт сверки &amp; &lt;расчётов&gt;"_cp) +
      "</field>\r\n"
      "\t\t<field\r\n\t\t\tname=\"Letter\"\r\n\t\t\ttype=\"string\">" +
      std::string("Направляем &quot;акт&quot; сверки за март"_cp) +
      "</field>\r\n"
      "\t\t<field\r\n\t\t\tname=\"Type\"\r\n\t\t\ttype=\"string\">0</field>\r\n"
      "\t</fields>\r\n"
      "</TAVDoc>\r\n";
  // Building the string from the pointer stops at the first NUL, so this compares the XML part
  // alone; the next check covers the full length.
  ASSERT_EQ(std::string(text.data()), expected);
  EXPECT_EQ(text.size(), expected.size() + 1);  // the NUL, no attachment

  TavDocBody back;
  CTAVDocReader r;
  r.Open(text.data(), text.size());
  r.ReadBody(back);
  // Covers the bytes behind each string terminator too, so the reader must leave them as they are
  // in a fresh record.
  EXPECT_EQ(std::memcmp(&back, b.get(), sizeof back), 0);
}

TEST(TavDoc, EveryFieldAndAttachmentReadBackAndCheckedByOtherParsers) {
  auto b = Required();
  std::strcpy(b->RefDocNum, "REF-7");
  b->TwoSign = 1;
  // Status and TwoSign are numbers in the record but words in the document: 6 is written as "Free
  // doc Registered" and 1 as "True", as checked below.
  b->Status = 6;
  b->Type = -12;
  // One-digit parts show that the writer does not pad: the text is 2021/3/5 9:7:3.
  b->DocTime.year = 2021, b->DocTime.month = 3, b->DocTime.day = 5;
  b->DocTime.hour = 9, b->DocTime.minute = 7, b->DocTime.second = 3;
  b->RGDate.year = 2021, b->RGDate.month = 12, b->RGDate.day = 31, b->RGDate.hour = 23;
  std::strcpy(b->SCPart, "CC01");
  std::strcpy(b->Reason, "n/a");
  std::strcpy(b->AttachName, std::string("акт.pdf"_cp).c_str());
  std::strcpy(b->ArchType, "zip");
  b->AttachSize = 70000;
  // i * 7 alone would repeat every 256 bytes; adding i >> 8 makes neighbouring blocks differ, so a
  // misplaced block shows. Byte 1 is 7, while byte 257 is 1799 + 1 = 1800, which is 8 modulo 256.
  for (uint32_t i = 0; i < b->AttachSize; ++i) b->AttachData[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  b->AttachData[0] = 0;  // binary, a NUL first
  tav::MessageHeaderRecord h = Header(702);
  h.subtype = 3;
  const std::vector<char> text = Write(h, *b);
  const std::string doc(text.data());
  EXPECT_NE(doc.find("\t\t\tname=\"DocTime\"\r\n\t\t\ttype=\"datetime\">2021/3/5 9:7:3</field>"), std::string::npos);
  EXPECT_NE(doc.find("type=\"string\">Free doc Registered</field>"), std::string::npos);
  EXPECT_NE(doc.find("type=\"boolean\">True</field>"), std::string::npos);
  EXPECT_NE(doc.find("\t<Attachment\r\n\t\tfilename=\""), std::string::npos);
  // The attachment follows the NUL as raw bytes; the XML holds just its name and size.
  ASSERT_EQ(text.size(), doc.size() + 1 + 70000);

  TavDocBody back;
  CTAVDocReader r;
  r.Open(text.data(), text.size());
  r.ReadBody(back);
  EXPECT_EQ(std::memcmp(&back, b.get(), sizeof back), 0);  // the attachment byte-exact
  tav::MessageHeaderRecord hb{};
  CTAVDocReader r2;
  r2.Open(text.data(), text.size());
  r2.ReadHeader(hb);
  EXPECT_EQ(hb.type, 702u);
  EXPECT_EQ(hb.subtype, 3u);
  EXPECT_STREQ(hb.id, h.id);
  EXPECT_STREQ(hb.related_id, h.related_id);
  // The header passed to the writer had no object number, so this value was taken from the DocNum
  // field of the body.
  EXPECT_STREQ(hb.object_number, "FD2021000001");

  // The document alone, through xmllint and Python's parser.
  const std::string path = tavtest::ProcessScratch() + "tavdoc_check.xml";
  // Binary mode keeps the \r\n pairs as written. The temporary stream is destroyed at the end of
  // the statement, which flushes the file before the shell opens it.
  std::ofstream(path, std::ios::binary).write(doc.data(), static_cast<std::streamsize>(doc.size()));
  EXPECT_EQ(Shell("xmllint --noout '" + path + "'"), 0);
  // Python decodes the file by its declared encoding and compares characters, so a declaration
  // that disagrees with the bytes fails here. The exit code carries the verdict.
  const std::string script =
      "import sys, xml.etree.ElementTree as E\n"
      "r = E.parse(sys.argv[1]).getroot()\n"
      "f = {x.get('name'): x.text for x in r.find('fields')}\n"
      "a = r.find('Attachment')\n"
      "ok = (r.tag == 'TAVDoc' and r.get('type') == '702' and f['Subject'] == 'Акт сверки & <расчётов>'\n"
      "      and f['Letter'] == 'Направляем \"акт\" сверки за март' and f['Type'] == '-12'\n"
      "      and a.get('filename') == 'акт.pdf' and a.get('size') == '70000')\n"
      "sys.exit(0 if ok else 1)\n";
  const std::string py = tavtest::ProcessScratch() + "tavdoc_check.py";
  std::ofstream(py) << script;
  EXPECT_EQ(Shell("/usr/bin/python3 '" + py + "' '" + path + "'"), 0);
}

TEST(TavDoc, ReaderErrors) {
  // Language 0 selects the English texts listed below.
  SetTavDocLanguage(0);
  auto b = Required();
  const std::string doc = Write(Header(700), *b).data();
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = doc;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Ends inside the size attribute, so that each case can supply its own number and close the
  // element.
  const std::string attach = "\t</fields>\r\n\t<Attachment filename=\"a\" size=\"";
  // Each case changes one thing in a document that reads correctly. The first renames both root
  // tags, and as the new name is equally long, the offset taken from the unchanged document still
  // fits. Size 250001 exceeds the fixed limit; size 10 with no bytes behind the NUL reports a
  // limit of 0.
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {with("<TAVDoc", "<TAVDox").replace(doc.find("</TAVDoc>"), 9, "</TAVDox>"), "General TAV server error"},
      {with(">BUY01<", "><"), "Invalid value in field PartInit"},
      {with(">SELL01<", ">SELL0123<"), "Invalid value in field PartConf"},
      {with("\t</fields>\r\n", attach + "250001\"/>\r\n"), "Size is over limit(250000)"},
      {with("\t</fields>\r\n", "\t</fields>\r\n\t<Attachment size=\"10\"/>\r\n"), "Wrong filename"},
      // A declared size beyond the bytes received is refused.
      {with("\t</fields>\r\n", attach + "10\"/>\r\n"), "Size is over limit(0)"},
      {with(">0</field>", ">0</field><field name=\"DocTime\">2021/2/30 1:2:3</field>"),
       "Invalid value in field DocTime"},
  };
  for (const auto& c : cases) {
    TavDocBody back;
    CTAVDocReader r;
    // The extra byte is the string's own NUL, which ends the XML part as in a written message.
    r.Open(c.text.data(), c.text.size() + 1);
    EXPECT_THROW(r.ReadBody(back), Exception) << c.error;
    EXPECT_EQ(GetTavDocErrorText(), c.error);
  }
  // Language 1 selects the Russian texts, and it stays set when this test ends.
  SetTavDocLanguage(1);
  {
    const std::string bad = with("<TAVDoc", "\r\n<Other").replace(doc.find("</TAVDoc>") + 2, 9, "</Other>");
    TavDocBody back;
    CTAVDocReader r;
    r.Open(bad.data(), bad.size() + 1);
    EXPECT_THROW(r.ReadBody(back), Exception);
    EXPECT_EQ(GetTavDocErrorText(), "Общая ошибка сервера"_cp);
    EXPECT_EQ(GetTavDocError(), 7);  // where the root's start tag ends (its attributes span lines 3 to 7)
  }
  // Lenient values: unknown status 0, bad type -1, "true" is not True.
  const std::string lenient =
      with(">0</field>", ">abc</field><field name=\"Status\">Nope</field><field name=\"TwoSign\">true</field>");
  TavDocBody back;
  CTAVDocReader r;
  r.Open(lenient.data(), lenient.size() + 1);
  r.ReadBody(back);
  EXPECT_EQ(back.Type, -1);
  EXPECT_EQ(back.Status, 0);
  EXPECT_EQ(back.TwoSign, 0);
}

// A number outside 32 bits must become -1 and not wrap: 2147483647 is kept, 2147483648 is marked.
// The longer cases pass the 64-bit range as well.
TEST(TavDoc, TypeOfAnyLengthIsReadOrMarked) {
  const std::string doc = Write(Header(700), *Required()).data();
  const struct {
    const char* type;
    int32_t value;
  } cases[] = {
      {"2147483647", 2147483647},  {"-2147483648", INT32_MIN},   {"2147483648", -1},
      {"9223372036854775807", -1}, {"99999999999999999999", -1}, {"-1234567890123456789012345", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string s = Replaced(doc, ">0</field>", std::string(">") + c.type + "</field>");
    TavDocBody back;
    CTAVDocReader r;
    r.Open(s.data(), s.size() + 1);
    r.ReadBody(back);
    EXPECT_EQ(back.Type, c.value);
  }
}

// A document the XML library refuses is an invalid format of the entry
// points, never an exception out of them.
TEST(TavDoc, DocumentsNotWellFormedAreRefused) {
  const std::string doc = Write(Header(700), *Required()).data();
  // In order: a repeated attribute on the root, a missing end tag, a repeated attribute on a
  // field, and an end tag cut short.
  const std::string cases[] = {
      Replaced(doc, "<TAVDoc\r\n", "<TAVDoc type=\"1\"\r\n"),
      Replaced(doc, "\t</fields>\r\n", ""),
      Replaced(doc, "name=\"DocNum\"", "name=\"DocNum\" name=\"x\""),
      Replaced(doc, "</TAVDoc>", "</TAVDo"),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const std::vector<char> message(text.begin(), text.end());
    tav::XmlMessageParser parser;
    tav::MessageInfoImp info;
    TavDocBody back;
    // Both start as ParserOk, so a call that threw and assigned nothing would also fail the
    // comparisons below.
    int32_t header = tav::ParserOk, body = tav::ParserOk;
    EXPECT_NO_THROW(header = parser.ParseHeader(info, message));
    EXPECT_NO_THROW(body = parser.ParseBody(info, &back, message));
    EXPECT_EQ(header, tav::InvalidFormat);
    EXPECT_EQ(body, tav::InvalidFormat);
    EXPECT_FALSE(parser.GetLastErrorText().empty());
  }
}

TEST(TavDoc, ThroughTheEntryPoints) {
  auto b = Required();
  std::strcpy(b->AttachName, "x.txt");
  b->AttachSize = 3;
  // memcpy with a length, because a string copy would stop at the NUL in the middle.
  std::memcpy(b->AttachData, "a\0b", 3);
  tav::MessageHeaderRecord h = Header(701);
  std::vector<char> buffer(20000);
  tav::MessageTextResult r = tav::SerializeMessage(&h, b.get(), buffer.data(), buffer.size());
  ASSERT_EQ(r.code, 0u) << r.text;
  const size_t doc = std::strlen(buffer.data());
  EXPECT_EQ(std::memcmp(buffer.data() + doc + 1, "a\0b", 3), 0);
  // Cut to the used part: the XML, its NUL and three attachment bytes, hence doc + 4.
  std::vector<char> message(buffer.begin(), buffer.begin() + static_cast<long>(doc) + 4);
  tav::XmlMessageParser parser;
  tav::MessageInfoImp info;
  EXPECT_EQ(parser.ParseHeader(info, message), tav::ParserOk);
  EXPECT_EQ(info.GetType(), 701u);
  TavDocBody back;
  EXPECT_EQ(parser.ParseBody(info, &back, message), tav::ParserOk);
  EXPECT_EQ(std::memcmp(&back, b.get(), sizeof back), 0);
  message.pop_back();  // one attachment byte short
  // The document still declares 3 bytes while 2 are left, so the body is refused and not returned
  // with a short attachment.
  EXPECT_EQ(parser.ParseBody(info, &back, message), tav::InvalidFormat);
  // Too small a buffer fails instead of writing beyond it.
  EXPECT_EQ(tav::SerializeMessage(&h, b.get(), buffer.data(), 100).code, 2u);
}

}  // namespace
}  // namespace TAVSP
