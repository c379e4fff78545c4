/*
 * Runs MT messages through the header parser, the body parser and the writer, and checks the
 * results against golden files and tables of expected values. Parse does the two reading passes in
 * their required order, since the body record is sized from the parsed header, and Serialize turns
 * the pair back into text. Failures are checked through the last error text and line, which belong
 * to the calling thread and are overwritten by a later failure, so they have to be compared right
 * after the call under test. Further tests pin the writer's field forms, its failures and the
 * payload size for a given type, subtype and info type.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "formats/mt/mt598_records.h"
#include "formats/mt/mt_body.h"
#include "formats/mt/mt_error.h"
#include "formats/mt/mt_records.h"
#include "formats/mt/mt_writer.h"
#include "formats/parsers/message_parser.h"

namespace SMParser {
namespace {

// Binary mode keeps the line ends as stored, which the byte comparison needs. A file that cannot
// be opened gives an empty string and no error, so a caller should check for that.
std::string Golden(const std::string& name) {
  std::ifstream f(std::string(TAV_FORMATS_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Expects text with bare LF ends: a text that already has CR LF would come out with a doubled CR.
std::string CrLf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Parses the text (header, then body) into header and body; the statuses.
struct Parsed {
  // Zero means success, but body_status also stays zero when the body pass was not run. Check
  // header_status first, or a failed header looks like a good body.
  uint32_t header_status = 0, body_status = 0;
  tav::MessageHeaderRecord header{};
  // Null when the header failed; the tests assert on header_status or body_status before they use
  // it.
  std::unique_ptr<MtBody> body;
};
Parsed Parse(const std::string& text) {
  Parsed p;
  p.header_status = tav::ParseMtHeader(&p.header, text.data(), text.size());
  // Leaving here keeps the header's error text and line as the last error, which the error table
  // compares.
  if (p.header_status) return p;
  // The info type matters for subtype 820 alone: 820 with 18 skips the body pass, while 820 with
  // 14 is read like other bodies.
  const uint32_t st = p.header.subtype, report = p.header.info_type;
  if (p.header.type == 598 && (st == 620 || st == 761 || (st == 820 && report != 11 && report != 14))) {
    // requests without a body: a body read fails at their first keyword line
    p.body = std::make_unique<MtBody>(p.header);
    return p;
  }
  p.body = std::make_unique<MtBody>(p.header);
  // The body pass gets the whole text again from its first byte, not the part after the header, so
  // line numbers in its errors count from the start of the message.
  p.body_status = tav::ParseMtBody(&p.header, p.body->data(), text.data(), text.size());
  return p;
}

// The vector starts zeroed, so a call that writes nothing returns an empty string. The check on
// the code does not stop the test, so the comparison in the caller still runs and shows the text.
std::string Serialize(const tav::MessageHeaderRecord& h, const void* body, size_t size = 262144) {
  std::vector<char> buffer(size);
  const tav::MessageTextResult r = tav::SerializeMessage(&h, body, buffer.data(), buffer.size());
  EXPECT_EQ(r.code, 0u) << r.text;
  return buffer.data();
}

// The low byte of the value's own type goes into the formatting, so the expected strings carry the
// field's decimals: UNITPR reads "101.50000000" while UNITSN reads "1000".
std::string Decimal(const KxBCDII* d) {
  char text[KxBCDII_MAX_TEXT];
  KxBCDIIFormat(text, d, static_cast<int8_t>(KxBCDIIGetType(d) & 0xFF), 0);
  return text;
}

TEST(MtMessage, GoldenTextsReadAndWrittenBackByteForByte) {
  const struct {
    const char* file;
    uint32_t type, subtype;
    const char* id;
    // An empty string here, as for object, expects the header field to be left empty, not skipped
    // in the check.
    const char* related;
    const char* object;
  } cases[] = {
      {"mt592.mt", 592, 0, "2021030509070312", "2021030508000001", "AGR2021000001"},
      {"mt594.mt", 594, 0, "2021030509070313", "", "AGR2021000001"},
      {"mt595.mt", 595, 0, "2021030509070314", "2021030508000002", ""},
      {"mt596.mt", 596, 0, "2021030509070315", "2021030508000003", "AGR2021000001"},
      {"mt599.mt", 599, 0, "2021030509070316", "", ""},
      {"mt598_101.mt", 598, 101, "2021030509070317", "", "AGR2021000001"},
      {"mt598_102.mt", 598, 102, "2021030509070318", "", "GDS2021000002"},
      {"mt598_103.mt", 598, 103, "2021030509070319", "", "AGR2021000001"},
      {"mt598_107.mt", 598, 107, "2021030509070320", "", "AGR2021000001"},
      {"mt598_108.mt", 598, 108, "2021030509070321", "", "AGR2021000001"},
      {"mt598_104.mt", 598, 104, "2021030509100000", "", "ORD2021000001"},
      {"mt598_105.mt", 598, 105, "2021030509100001", "", "ORD2021000001"},
      {"mt598_106.mt", 598, 106, "2021030509100002", "", "ORD2021000001"},
      {"mt598_620.mt", 598, 620, "2021030509080000", "", ""},
      {"mt598_630_13.mt", 598, 630, "2021030509080001", "2021030508000004", ""},
      {"mt598_630_4.mt", 598, 630, "2021030509080002", "2021030508000005", ""},
      {"mt598_900.mt", 598, 900, "2021030509080003", "", ""},
      {"mt598_901.mt", 598, 901, "2021030509080004", "", ""},
      {"mt598_902.mt", 598, 902, "2021030509080005", "", ""},
      {"mt598_904.mt", 598, 904, "2021030509080006", "", ""},
      {"mt598_905.mt", 598, 905, "2021030509080007", "", ""},
      {"mt598_910.mt", 598, 910, "2021030509080008", "", ""},
      {"mt598_761.mt", 598, 761, "2021030509090000", "", ""},
      {"mt598_771.mt", 598, 771, "2021030509090001", "2021030508000007", ""},
      {"mt598_772.mt", 598, 772, "2021030509090002", "2021030508000008", ""},
      {"mt598_773.mt", 598, 773, "2021030509090003", "2021030508000009", ""},
      {"mt598_820_18.mt", 598, 820, "2021030509090004", "", ""},
      {"mt598_820_14.mt", 598, 820, "2021030509090005", "", ""},
      {"mt598_830_4.mt", 598, 830, "2021030509090006", "2021030508000010", ""},
      {"mt598_830_18.mt", 598, 830, "2021030509090007", "2021030508000011", ""},
      {"mt598_830_16.mt", 598, 830, "2021030509090008", "", ""},
      {"mt598_830_14.mt", 598, 830, "2021030509090009", "2021030508000012", ""},
      {"mt598_830_21.mt", 598, 830, "2021030509090010", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string golden = Golden(c.file);
    // A missing test file shows up here instead of as a confusing parse error further down.
    ASSERT_FALSE(golden.empty());
    // On the wire the text has CR LF line ends; both forms read the same.
    for (const std::string& text : {golden, CrLf(golden)}) {
      Parsed p = Parse(text);
      // The assertion has to stop the test, because the body pointer is null after a failed header
      // and is used below.
      ASSERT_EQ(p.header_status, 0u) << GetSmParserErrorText() << " line " << GetSmParserError();
      ASSERT_EQ(p.body_status, 0u) << GetSmParserErrorText() << " line " << GetSmParserError();
      EXPECT_EQ(p.header.type, c.type);
      EXPECT_EQ(p.header.subtype, c.subtype);
      EXPECT_STREQ(p.header.id, c.id);
      EXPECT_STREQ(p.header.related_id, c.related);
      EXPECT_STREQ(p.header.object_number, c.object);
      // Both input forms must give the CR LF text. For requests without a body this covers the
      // header fields and the closing lines, as Parse leaves their body unread.
      EXPECT_EQ(Serialize(p.header, p.body->data()), CrLf(golden));
    }
  }
}

// Calls ParseMtBody directly, past the check in Parse, to pin the status and the error text that
// this check avoids.
TEST(MtMessage, RequestBodiesAreNeverRead) {
  const std::string text = Golden("mt598_820_18.mt");
  tav::MessageHeaderRecord h{};
  ASSERT_EQ(tav::ParseMtHeader(&h, text.data(), text.size()), 0u);
  EXPECT_EQ(h.info_type, 18u);
  Mt598AgreementData unused;
  EXPECT_EQ(tav::ParseMtBody(&h, &unused, text.data(), text.size()), tav::kStatusInvalidFormat);
  EXPECT_EQ(GetSmParserErrorText(), "Message termination symbol '-' is absent");
  // A request on a fresh header ends with one record line without values.
  auto info = tav::MakeMessageInfo(598, 820, 18, "", h.time1, h.time2);
  std::vector<char> out(4096);
  // A null body is accepted for a request that has no records.
  ASSERT_EQ(tav::ComposeMessageText(info, nullptr, out).code, 0u);
  // The times taken from the parsed header come back in the <d>, <h> form, with the bare record
  // line and the terminator after them.
  EXPECT_NE(std::string(out.data()).find("|DATETO|<d>20210305<h>235959\r\n|REC|\r\n-\r\n"), std::string::npos);
}

TEST(MtMessage, GoldenRecordsHoldTheValues) {
  Parsed p = Parse(Golden("mt598_101.mt"));
  ASSERT_EQ(p.body_status, 0u) << GetSmParserErrorText();
  const auto& a = *p.body->as<Mt598AgreementData>();
  EXPECT_EQ(a.agrtype, 1);
  EXPECT_EQ(Decimal(a.unitsn.get()), "1000");
  EXPECT_EQ(Decimal(a.unitpr.get()), "101.50000000");
  EXPECT_EQ(Decimal(a.accint.get()), "1250.75");
  EXPECT_EQ(a.deldat_d.year, 2021);
  EXPECT_EQ(a.deldat_d.day, 10);
  // PAYDAT came as a term and DELDAT above as a date: both fields keep the two forms in separate
  // members, and the form that was not sent stays zero.
  EXPECT_EQ(a.paydat_t, 3);
  EXPECT_EQ(a.delfro, 1);
  // The golden text has a PAYFRO line without a value, which leaves the member at zero.
  EXPECT_EQ(a.payfro, 0);
  EXPECT_EQ(a.settyp, 1);
  // High bytes are spelled as escapes so the comparison does not depend on how this source is
  // encoded.
  EXPECT_STREQ(a.bclinm_n, "\xC8\xE2\xE0\xED\xEE\xE2 \xC8\xE2\xE0\xED \xC8\xE2\xE0\xED\xEE\xE2\xE8\xF7");
  EXPECT_EQ(std::string(a.anotes).size(), 150u);  // the wrapped lines joined

  Parsed s = Parse(Golden("mt598_107.mt"));
  ASSERT_EQ(s.body_status, 0u) << GetSmParserErrorText();
  const auto& st = *s.body->as<Mt598AgreementState>();
  EXPECT_EQ(st.status, 10);
  EXPECT_EQ(st.tradenum, 123456789);
  EXPECT_EQ(st.settyp, 2);  // a SETTYP line without value
  EXPECT_EQ(st.agrtime.hour, 9);
  EXPECT_EQ(st.agrtime.second, 3);
  // A time the message does not give stays null, which is how it is told apart from midnight.
  EXPECT_TRUE(KxTimeIsNULL(&st.canceltime));

  Parsed m = Parse(Golden("mt596.mt"));
  const auto& b596 = *m.body->as<Mt596Body>();
  EXPECT_EQ(b596.ref_type, 598);
  EXPECT_EQ(b596.ref_date.year, 2021);
  EXPECT_EQ(b596.type, 6);
}

// Broken texts: the error code of the table and the line of the token.
TEST(MtMessage, ReaderErrorTable) {
  // The table holds the texts of language 0. The end of the test changes the language for one
  // check and must set it back, because later tests compare texts of language 0 as well.
  SetSmParserLanguage(0);
  // A custom field name longer than the value area.
  const std::string longName = "|" + std::string(5000, 'A') + "|";
  const struct {
    // Each text breaks one rule and is valid up to that point, so the first failure is the one
    // expected. An entry with two mistakes would pin just the earlier one.
    std::string text;
    bool body;  // the failure is in the body pass
    // Two wordings matter: a value refused while it is read gives "Invalid value in field", while
    // a required value found missing after the fields were read names its field, as in "Invalid
    // value in field NUM".
    const char* error;
    int line;
  } cases[] = {
      {":20:1\n-\n", false, "Field :MT: is absent", 1},
      {":MT:593\n:20:1\n-\n", false, "Unknown message type '593'", 1},
      {":MT:592\n:20:1\n-\n", false, "Field :21: is absent", 3},
      {":MT:592\n:20:1\n:21:2\n:11S:598\n210305\n:79:\n|TYPE|UNI\n|NUM|AGR01\n|NUM|AGR02\n-\n", true,
       "Field is duplicated", 9},
      {":MT:592\n:20:1\n:21:2\n:11S:598\n210305\n:79:\n|TYPE|XXX\n|NUM|AGR01\n-\n", true, "Invalid value in field", 7},
      {":MT:592\n:20:1\n:21:2\n:11S:598\n210305\n:79:\n|TYPE|UNI\n-\n", true, "Invalid value in field NUM", 8},
      {":MT:592\n:20:1\n:21:2\n:11S:598\n210305\n:79:\n|TYPE|UNI\n|NUM|AGR01\n|WHO|x\n-\n", true,
       "Invalid subfield identifier |WHO|", 9},
      {":MT:592\n:20:1\n:21:2\n:11S:598\n210335\n:79:\n|TYPE|UNI\n|NUM|AGR01\n-\n", true, "Invalid value in field", 5},
      {":MT:595\n:20:1\n:21:2\n:11R:598\n210305\n:75:\n|TYPE|37\n-\n", true, "Invalid value in field TYPE", 8},
      {":MT:596\n:20:1\n:11R:598\n210305\n:76:\n|TYPE|6\n|NUM|AGR01\n-\n", true, "Invalid value in field DATE", 8},
      {":MT:599\n:20:1\n:79:\n|TYPE|1\n|DATA|x\n\x01\n-\n", true, "Invalid token: 0x1 (1)", 6},
      {":MT:599\n:20:1\n:79:\n|TYPE|1\n|DATA|x\n\xE0\n-\n", true, "Subfield identifier is absent", 6},
      {":MT:599\n:20:1\n:79:\n|TYPE|1\n|DATA|x\n:80:\n-\n", true, "Message termination symbol '-' is absent", 6},
      {":MT:598\n:20:1\n:12:999\n:77E:\n-\n", false, "Unknown message subtype '999'", 4},
      {":MT:598\n:20:1\n:12:101\n:77E:\n|AGRNUM|AGR01\n:20:x\n-\n", false, "Message termination symbol '-' is absent",
       6},
      {":MT:598\n:20:1\n:12:101\n:77E:\n|AGRNUM|AGR01\n-\n", true, "Invalid value in field AGRTYPE", 6},
      {":MT:598\n:20:1\n:12:101\n:77E:\n|AGRNUM|AGR01\n|UNITSN|1000\n-\n", true, "Invalid value in field", 6},
      {":MT:598\n:20:1\n:12:101\n:77E:\n|AGRNUM|AGR01\n|AGRNUM|AGR02\n-\n", true, "Field is duplicated", 6},
      {":MT:598\n:20:1\n:12:101\n:77E:\n|AGRNUM|AGR01\n|BCLINM|x\n-\n", true, "Invalid value in field BCLINM", 6},
      {":MT:598\n:20:1\n:12:101\n:77E:\n|AGRNUM|AGR01\n|BCLINM|<q>x\n-\n", true, "Invalid modifier identifier <q>", 6},
      {":MT:598\n:20:1\n:12:103\n:77E:\n|AGRTXT|t\n|BZULCD|B\n|SZULCD|S\n-\n", true, "Invalid value in field AGRNUM",
       8},
      {":MT:598\n:20:1\n:12:620\n:77E:\n|DICTID|15\n-\n", false, "Unknown record type '15'", 6},
      {":MT:598\n:20:1\n:12:104\n:77E:\n|ORDNUM|ORD01\n|CONVCURT|U\n-\n", true, "Invalid value in field", 6},
      {":MT:598\n:20:1\n:12:104\n:77E:\n|ORDNUM|ORD01\n|SETTLDAT|20210310\n-\n", true, "Modifier <d> is absent", 6},
      {":MT:598\n:20:1\n:12:105\n:77E:\n|SRGACC|A\n|SRACCT|OW\n|SACCNB|1\n-\n", true, "Invalid value in field ORDNUM",
       8},
      {":MT:598\n:20:1\n:12:820\n:77E:\n|REPID|5\n-\n", false, "Invalid value in field NUM", 6},
      {":MT:598\n:20:1\n:12:820\n:77E:\n|REPID|20\n-\n", false, "Unknown record type '20'", 6},
      {":MT:598\n:20:1\n:12:830\n:77E:\n|MSGNUM|1\n|RECNUM|1\n|REC|x\n|REPID|4\n-\n", true, "Unknown record type '0'",
       7},
      {":MT:598\n:20:1\n:12:830\n:77E:\n|REPID|4\n|RECNUM|1\n|REC|1|BB|1|I|0,|0,|0,||||||||||||||||\n-\n", true,
       "Invalid value in field", 7},
      {":MT:598\n:20:1\n:12:761\n:77E:\n|XYZ|\n|DATETO|\n|XYZ|1\n-\n", false, "Subfield identifier is absent", 7},
      {":MT:598\n:20:1\n:12:620\n:77E:\n|DATEFROM|\n-\n", false, "Invalid value in field DICTID", 6},
      {":MT:598\n:20:1\n:12:630\n:77E:\n|DICTID|4\n|REFMSG|1\n|MSGNUM|1\n|MTOTAL|1\n|RECNUM|2\n|REC|A|B\n|REC|C|D\n"
       "|REC|E|F\n-\n",
       true, "Invalid number of records: 3, should be 2", 12},
      {":MT:598\n:20:1\n:12:630\n:77E:\n|DICTID|4\n|REFMSG|1\n|MSGNUM|1\n|MTOTAL|1\n|RECNUM|2\n|REC|A|B\n-\n", true,
       "Invalid number of records: 1, should be 2", 11},
      {":MT:598\n:20:1\n:12:630\n:77E:\n|DICTID|4\n|REFMSG|1\n|MSGNUM|1\n|MTOTAL|1\n|RECNUM|1\n|REC|A\n-\n", true,
       "Field delimeter symbol '|' is absent", 11},
      {":MT:598\n:20:1\n:12:630\n:77E:\n|DICTID|13\n|REFMSG|1\n|MSGNUM|1\n|MTOTAL|1\n|RECNUM|1\n"
       "|REC||Z|||||0,|0,||\n-\n",
       true, "Invalid value in field", 10},
      {":MT:598\n:20:1\n:12:630\n:77E:\n|DICTID|3\n|REFMSG|1\n|MSGNUM|1\n|MTOTAL|1\n|RECNUM|1\n|REC|A\n-\n", true,
       "Unknown record type '3'", 10},
      {":MT:598\n:20:1\n:12:630\n:77E:\n|DICTID|4\n|MSGNUM|1\n-\n", false, "Field |REFMSG| is absent", 6},
      {":MT:598\n:20:1\n:12:900\n:77E:\n|CMDID|ADD\n|UCODE|Z1\n-\n", true, "Invalid value in field EMAIL", 7},
      {":MT:598\n:20:1\n:12:905\n:77E:\n|CODE|B\n|WHAT|x\n-\n", true, "Invalid subfield identifier |WHAT|", 6},
      {":MT:598\n:20:1\n:12:101\n:77E:\n" + longName + "1\n-\n", false, "Invalid value in field", 5},
      {":MT:598\n:20:1\n:12:101\n:77E:\n|AGRNUM|AGR01\n" + longName + "1\n-\n", false, "Invalid value in field", 6},
      {":MT:599\n:20:1\n:79:\n|TYPE|1\n" + longName + "x\n-\n", true, "Invalid value in field", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed p = Parse(c.text);
    // A body failure needs a clean header first, which proves that the error comes from the second
    // pass and not from the first.
    if (c.body) {
      ASSERT_EQ(p.header_status, 0u) << GetSmParserErrorText();
      EXPECT_EQ(p.body_status, tav::kStatusInvalidFormat);
    } else {
      EXPECT_EQ(p.header_status, tav::kStatusInvalidFormat);
    }
    // Nothing that parses or writes may come between Parse and these two checks, or it could
    // replace the error being compared.
    EXPECT_EQ(GetSmParserErrorText(), c.error);
    EXPECT_EQ(GetSmParserError(), c.line);
  }
  SetSmParserLanguage(1);
  // The first failure of the table again, now reported in language 1.
  Parse(":20:1\n");
  EXPECT_EQ(GetSmParserErrorText(), "\xCF\xEE\xEB\xE5 :MT: \xEE\xF2\xF1\xF3\xF2\xF1\xF2\xE2\xF3\xE5\xF2");
  SetSmParserLanguage(0);
}

TEST(MtMessage, AcceptedVariantsOfTheBody) {
  // Keyword order is free, unknown keywords are passed over, a code right
  // after the client code modifier is kept and a second modifier ignored.
  const std::string text =
      ":MT:598\n:20:1\n:12:101\n:77E:\n|XYZ|ignored<c>1\n|AGRTYPE|GOODS\n|AGRNUM|AGR01\n|BCLINM|<c>CL1<n>\n"
      "|BPARNM|<c>P1\n|BPARNM|<n>Name\n-\n";
  tav::MessageHeaderRecord h{};
  ASSERT_EQ(tav::ParseMtHeader(&h, text.data(), text.size()), 0u);
  MtBody body(h);
  // GOODS needs more: the failure names the first missing value, after both
  // halves of BPARNM were stored (checked as single only in the validation).
  EXPECT_EQ(tav::ParseMtBody(&h, body.data(), text.data(), text.size()), tav::kStatusInvalidFormat);
  EXPECT_EQ(GetSmParserErrorText(), "Field is duplicated");
  // The record keeps what was stored before the validation failed, so the values can be inspected
  // although the parse returned an error.
  const auto& a = *body.as<Mt598AgreementData>();
  EXPECT_STREQ(a.bclinm_c, "CL1");
  EXPECT_STREQ(a.bparnm_c, "P1");
  EXPECT_STREQ(a.bparnm_n, "Name");
  // GOODS is the name for value 2. The lookup works although AGRTYPE comes before AGRNUM in this
  // text.
  EXPECT_EQ(a.agrtype, 2);

  // A date and a term of DELDAT pass the body pass and fail the validation.
  std::string both = Golden("mt598_101.mt");
  // The 9 is the length of "|PAYFRO|\n", so the line is put back unchanged and a second DELDAT
  // line follows it. If the golden text lost that line, replace would throw instead of testing the
  // wrong input.
  both.replace(both.find("|PAYFRO|\n"), 9, "|PAYFRO|\n|DELDAT|<t>2\n");
  Parsed d = Parse(both);
  EXPECT_EQ(d.body_status, tav::kStatusInvalidFormat);
  EXPECT_EQ(GetSmParserErrorText(), "Field is duplicated");
  EXPECT_EQ(d.body->as<Mt598AgreementData>()->deldat_t, 2);

  // A length shorter than the text, and a NUL inside it, end the text.
  const std::string mt = Golden("mt594.mt");
  tav::MessageHeaderRecord h2{};
  // Eight characters cover ":MT:594\n" and nothing else, so the type is known but the fields after
  // it are cut off.
  EXPECT_EQ(tav::ParseMtHeader(&h2, mt.data(), 8), tav::kStatusInvalidFormat);
  std::string cut = mt;
  // Index 10 lies within the tag on the second line, just past the eight characters of the first,
  // so the given size is ignored from there on.
  cut[10] = '\0';
  EXPECT_EQ(tav::ParseMtHeader(&h2, cut.data(), cut.size()), tav::kStatusInvalidFormat);
  EXPECT_EQ(tav::ParseMtHeader(nullptr, mt.data(), mt.size()), 2u);
}

TEST(MtMessage, FieldWriterForms) {
  CMtWriter w(4096);
  Dec28_2 d;
  // A decimal is written with a comma and without trailing zeros, and the comma stays when no
  // digits follow: "100.00" gives "100," and "-3.10" gives "-3,1". The whole-number type below
  // keeps it too, as "500,".
  const struct {
    const char* text;
    const char* expected;
  } decimals[] = {{"12.5", "12,5"}, {"100.00", "100,"}, {"0", "0,"}, {"-3.10", "-3,1"}};
  for (const auto& c : decimals) {
    // The type is set again before each conversion, so that no value from the previous case is
    // left in d.
    d.Init(kType28_2);
    KxBCDIIGetFromStr(d.get(), c.text);
    // A fresh writer for each case, since Text returns what the writer has collected so far.
    CMtWriter one(64);
    one.WriteDecimal(d.get());
    EXPECT_EQ(one.Text(), c.expected) << c.text;
  }
  Dec16_0 whole;
  whole.Init(kType16_0);
  KxBCDIIGetFromStr(whole.get(), "500");
  CMtWriter one(64);
  one.WriteDecimal(whole.get());
  EXPECT_EQ(one.Text(), "500,");

  // Width 50 after a six-letter custom tag: 42 characters, then 48 a line.
  const std::string text(42 + 48 + 5, 'x');
  w.WriteCustomText("REASON", text.c_str(), 50);
  // "|REASON|" takes 8 of the 50 columns and leaves 42. Each following line spends 2 on "//" and
  // leaves 48, so the last 5 characters go to a third line. Line ends are plain LF at this stage.
  EXPECT_EQ(w.Text(), "|REASON|" + std::string(42, 'x') + "\n//" + std::string(48, 'x') + "\n//xxxxx\n");

  CMtWriter e(64);
  // With zero not allowed, a zero number drops the whole field, tag included, and so does the
  // empty text after it.
  e.WriteFieldInt("12", 0, false);
  e.WriteFieldText("79", "", 50);
  EXPECT_EQ(e.Text(), "");
  // A custom enum behaves differently: value 0 still writes its tag, with nothing after it.
  e.WriteCustomEnum("BEXEC", 0, MtExecNames);
  EXPECT_EQ(e.Text(), "|BEXEC|\n");
  try {
    e.WriteCustomEnum("BEXEC", 9, MtExecNames);
    // Reached only when the writer accepts 9, a value without a name in the table; without this
    // line a missing exception would pass unnoticed.
    FAIL();
  } catch (const Exception& x) {
    EXPECT_EQ(x.code_value(), 7u);
    EXPECT_NE(std::string(x.what()).find("while processing field BEXEC and value 9. ERROR: Invalid value in field"),
              std::string::npos);
  }
}

TEST(MtMessage, WriterFailures) {
  // Type 0 writes no ":MT:" line and fails as an unknown type.
  tav::MessageHeaderRecord h{};
  Mt599Body b;
  std::vector<char> buffer(4096);
  // The status code says only that the writer failed; the reason is in the last error text.
  tav::MessageTextResult r = tav::SerializeMessage(&h, &b, buffer.data(), buffer.size());
  EXPECT_EQ(r.code, kWriterErrorCode);
  EXPECT_EQ(GetSmParserErrorText(), "Unknown message type '0'");

  // A CR LF form that does not fit fails with "Message too long".
  h.type = 599;
  std::strcpy(h.id, "1");
  b.type = 1;
  std::memset(b.data, 'x', 1000);
  // The limit is the size passed in, 200, and not the real 4096 bytes of the buffer. The 1000 data
  // characters alone exceed it.
  r = tav::SerializeMessage(&h, &b, buffer.data(), 200);
  EXPECT_EQ(r.code, kWriterErrorCode);
  EXPECT_EQ(GetSmParserErrorText(), "Message too long");
  auto info = tav::MakeMessageInfo(599);
  *info->Record() = h;
  std::vector<char> small(100);
  // The same overflow through ComposeMessageText is reported with CommonError, not with the
  // writer's code. The larger buffer then shows that the message itself was valid.
  EXPECT_EQ(tav::ComposeMessageText(info, &b, small).code, uint32_t(tav::CommonError));
  std::vector<char> big(4096);
  EXPECT_EQ(tav::ComposeMessageText(info, &b, big).code, uint32_t(tav::ParserOk));
  EXPECT_EQ(std::string(big.data()).substr(0, 9), ":MT:599\r\n");
}

// A composition on one thread and parses on another keep their own last errors.
TEST(MtMessage, LastErrorsArePerThread) {
  std::atomic<bool> stop{false};
  // Both threads count mismatches here, and the test asserts once at the end, which keeps the
  // assertions on the main thread.
  std::atomic<int> wrong{0};
  // The lambda holds references to locals of the test, so the thread has to be joined before they
  // go out of scope.
  std::thread parser([&] {
    while (!stop) {
      const std::string bad = ":MT:599\n:20:1\n:79:\n|TYPE|1\n-\n";
      Parse(bad);
      if (GetSmParserErrorText() != "Invalid value in field DATA" || GetSmParserError() != 5) ++wrong;
    }
  });
  tav::MessageHeaderRecord h{};
  h.type = 593;
  Mt599Body b;
  std::vector<char> buffer(4096);
  for (int i = 0; i < 500; ++i) {
    tav::SerializeMessage(&h, &b, buffer.data(), buffer.size());  // an unknown type: a plain writer error
    if (GetSmParserError() != 0 || GetSmParserErrorText() != "Unknown message type '593'") ++wrong;
  }
  // Must come before the join, since the parser loop ends on this flag alone.
  stop = true;
  parser.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(MtMessage, PayloadSizes) {
  tav::MessageHeaderRecord h{};
  h.type = 598;
  // Subtypes with one fixed record must ignore this count: 101 stays at 7504 bytes. The lists
  // further down multiply by it.
  h.record_count = 3;
  const struct {
    uint32_t subtype;
    int64_t size;
  } cases[] = {{101, 7504},  {102, 17168}, {103, 3906}, {104, 1712}, {105, 2496}, {106, 2756},
               {107, 14360}, {108, 11964}, {620, 0},    {761, 0},    {903, 0}};
  for (const auto& c : cases) {
    h.subtype = c.subtype;
    EXPECT_EQ(GetMtPayloadSize(h), c.size) << c.subtype;
  }
  // Here one is the size in bytes of a single record: 630 with info type 1 expects 1348 * 3 =
  // 4044. A zero marks a pair that carries no records.
  const struct {
    uint32_t subtype, info;
    int64_t one;
  } lists[] = {{630, 1, 1348}, {630, 4, 69},  {630, 5, 292},  {630, 7, 259},  {630, 8, 257},   {630, 9, 366},
               {630, 10, 56},  {630, 11, 84}, {630, 12, 262}, {630, 13, 596}, {630, 14, 1057}, {630, 15, 596},
               {630, 16, 600}, {630, 2, 0},   {771, 0, 248},  {772, 0, 77},   {773, 0, 324},   {820, 11, 17},
               {820, 14, 24},  {820, 18, 0},  {830, 1, 156},  {830, 3, 156},  {830, 4, 220},   {830, 5, 0},
               {830, 6, 452},  {830, 8, 568}, {830, 9, 240},  {830, 10, 504}, {830, 11, 17},   {830, 12, 524},
               {830, 13, 0},   {830, 14, 24}, {830, 15, 548}, {830, 16, 32},  {830, 17, 548},  {830, 18, 248},
               {830, 19, 568}, {830, 20, 52}, {830, 21, 8},   {830, 22, 0}};
  for (const auto& c : lists) {
    h.subtype = c.subtype;
    h.info_type = c.info;
    EXPECT_EQ(GetMtPayloadSize(h), c.one * 3) << c.subtype << "/" << c.info;
  }
  // The loop above leaves its last info type in the header; it is cleared so that these subtypes
  // are measured without one.
  h.info_type = 0;
  for (auto [subtype, size] : {std::pair{900, 1352}, {901, 8}, {902, 8}, {904, 268}, {905, 372}, {910, 16}}) {
    h.subtype = subtype;
    EXPECT_EQ(GetMtPayloadSize(h), size) << subtype;
  }
  // A record count from a message cannot size a huge body.
  h.subtype = 630;
  h.info_type = 1;
  // At 1348 bytes a record this asks for 5,392,000,000,000 bytes, far beyond 32 bits, so the size
  // has to be worked out in 64 bits before the limit can refuse it.
  h.record_count = 4000000000u;
  EXPECT_THROW(MtBody{h}, std::length_error);
  h.type = 593;
  // The subtype and the huge count are still set, which shows that they have no effect for a type
  // other than 598.
  EXPECT_EQ(GetMtPayloadSize(h), 0);
  h.type = 700;
  EXPECT_EQ(GetMtPayloadSize(h), 0);
}

}  // namespace
}  // namespace SMParser
