// The JSON form of packages: the exact text a connection writes, the
// message names in "type", and the payload-only form.
#include "transport/json_package.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "common/payload/data_vector.h"
#include "common/records/records.h"
#include "json/record_mapping.h"
#include "transport/message_types.h"

namespace {

// Built from pointer and size, so the closing NUL is part of every comparison.
std::string Text(const trs::Package& p) { return std::string(reinterpret_cast<const char*>(p.Data()), p.Size()); }

std::string Written(uint32_t pkg_id, const trs::DataHeader& header) {
  trs::JSONPackage p(pkg_id, true);
  p.SetDataHeader(header);
  return Text(p);
}

TEST(JsonPackageTest, HeadersAreWrittenCompactWithSortedKeysAndAClosingNul) {
  struct Case {
    trs::DataHeader header;
    std::string text;
  };
  // The cases cover a named code, a nonzero subtype with an rc above 2147483647 that must print as
  // unsigned, a code without a name, which gives "", and a code given as a bare number that does
  // have one.
  const Case cases[] = {
      {trs::DataHeader(17, trs::eUpdateReply, 0, 0),
       R"({"packageHeader":{"pkg_id":3},"dataHeader":{"cookie":17,"rc":0,"subtype":0,"type":"eUpdateReply"}})"},
      {trs::DataHeader(1, trs::eUpdateReply, 2, E_Q_ERROR_JSONFORMAT),
       R"({"packageHeader":{"pkg_id":3},"dataHeader":{"cookie":1,"rc":2147811380,"subtype":2,"type":"eUpdateReply"}})"},
      {trs::DataHeader(0, 0x04000007u, 0, 0),
       R"({"packageHeader":{"pkg_id":3},"dataHeader":{"cookie":0,"rc":0,"subtype":0,"type":""}})"},
      {trs::DataHeader(0, 0x08000001u, 0, 0),
       R"({"packageHeader":{"pkg_id":3},"dataHeader":{"cookie":0,"rc":0,"subtype":0,"type":"eTestQuerySignal"}})"},
  };
  // The NUL is added as a char; as a string literal it would end at once and add nothing.
  for (const Case& c : cases) EXPECT_EQ(Written(3, c.header), c.text + '\0');

  trs::JSONPackage sized(1, true);
  // Allowed before SetDataHeader because the constructor already made the package header. Though
  // set after pkg_id, data_size is expected first, since the header's keys are sorted.
  sized.WriteDataSize(5);
  EXPECT_THROW(sized.WriteCookie(1), Poco::NullPointerException) << "no data header yet";
  sized.SetDataHeader(trs::DataHeader(2, trs::eUpdateReply, 0, 0));
  EXPECT_EQ(Text(sized), std::string(R"({"packageHeader":{"data_size":5,"pkg_id":1},"dataHeader":)") +
                             R"({"cookie":2,"rc":0,"subtype":0,"type":"eUpdateReply"}})" + '\0');
  // The Text call above has already made the text, so this write succeeds but must not appear in
  // it.
  sized.WriteCookie(9);
  EXPECT_EQ(Text(sized).find("\"cookie\":9"), std::string::npos) << "the text is made once";
}

TEST(JsonPackageTest, ThePayloadIsItsJsonFormWithOrWithoutHeaders) {
  tav::json::InstallRecordJson();
  auto* text = new RData<tavdata::CStringStruct>();
  ASSERT_EQ(text->Allocate(4), S_OK);
  // Four bytes, the terminator included; the JSON is expected to show just "abc".
  ASSERT_EQ(text->Write("abc", 4), S_OK);
  trs::JSONPackage with(1, true);
  with.SetDataHeader(trs::DataHeader(4, trs::eUpdateReply, 0, 0));
  with.WriteData(text);
  EXPECT_EQ(Text(with), std::string(R"({"packageHeader":{"pkg_id":1},"dataHeader":)") +
                            R"({"cookie":4,"rc":0,"subtype":0,"type":"eUpdateReply"},"data":{"m_str":"abc"}})" + '\0');

  auto* list = new CDataVector<tavdata::CCountryStruct>();
  tavdata::CCountryStruct record{};
  list->WriteAt(0, &record, 1);
  list->WriteAt(0, &record, 1);
  trs::JSONPackage bare(1, false);
  // Without headers this must leave no trace in the text: the body has to begin with the list's
  // own bracket.
  bare.SetDataHeader(trs::DataHeader(4, trs::eUpdateReply, 0, 0));
  bare.WriteData(list);
  std::ostringstream body;
  bare.Stringify(body);
  EXPECT_EQ(body.str().front(), '[') << body.str();
  EXPECT_EQ(Text(bare), body.str() + '\0');

  trs::JSONPackage empty(1, false);
  EXPECT_EQ(Text(empty), std::string(1, '\0'));
  // WriteData only reads the payload and takes no reference, so the test releases both objects
  // itself.
  text->Release();
  list->Release();
}

// Rows whose texts need escapes and cp1251 conversion.
CDataVector<tavdata::CCountryStruct>* TrickyRows(int n) {
  auto* rows = new CDataVector<tavdata::CCountryStruct>();
  for (int i = 0; i < n; ++i) {
    tavdata::CCountryStruct c{};
    c.id = i;
    // The remainder keeps the code to three digits at most, whatever n is.
    std::snprintf(c.code, sizeof c.code, "%d", i % 1000);
    // The quote, backslash and tab need JSON escapes, and the high bytes are cp1251 letters that
    // must come out as UTF-8; the row with i = 2 is checked against "Россия 2" below.
    std::snprintf(c.name, sizeof c.name, "a\"b\\c/d\te \xD0\xEE\xF1\xF1\xE8\xFF %d", i);
    c.active = uint8_t(i % 2);
    EXPECT_EQ(rows->WriteAll(&c), S_OK);
  }
  return rows;
}

// A package of rows made on the connection's thread: until then it counts
// the rows' size and holds them; then it is the text a JSON package makes
// of the same header and rows, and the rows are let go.
TEST(JsonPackageTest, ARowsPackageIsTheJsonPackageOfItsRows) {
  tav::json::InstallRecordJson();
  const trs::DataHeader header(6, trs::eClientsReply, 0, 0);
  auto* rows = TrickyRows(3);
  trs::JSONPackage whole(8, true);
  whole.SetDataHeader(header);
  whole.WriteData(rows);
  // The rows package takes over one reference, so a second is added to keep the rows alive for the
  // count at the end.
  rows->AddRef();
  trs::JSONRowsPackage package(8, header, rows);
  EXPECT_FALSE(package.Prepared());
  // Before Prepare the size is that of the three rows, 270 bytes, and not the length of any JSON.
  EXPECT_EQ(package.Size(), 3u * 90u);
  package.Prepare();
  ASSERT_TRUE(package.Prepared());
  EXPECT_EQ(Text(package), Text(whole));
  const std::string text = Text(package);
  ASSERT_EQ(text.back(), '\0');
  // The last byte is cut off because the NUL ends the package and is not part of the JSON.
  const auto root = Poco::JSON::Parser().parse(text.substr(0, text.size() - 1)).extract<Poco::JSON::Object::Ptr>();
  EXPECT_EQ(root->getArray("data")->getObject(2)->getValue<std::string>("name"), "a\"b\\c/d\te Россия 2");
  // AddRef returns the new count: 2 means only the test's own reference was left before the call,
  // and 3 would mean the package still held one. Two releases follow, one for each reference.
  EXPECT_EQ(rows->AddRef(), 2) << "the package let its reference go";
  rows->Release();
  rows->Release();
}

}  // namespace
