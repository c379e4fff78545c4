// The JSON form of packages: the exact text a connection writes, the
// message names in "type", and the payload-only form.
#include "transport/json_package.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "common/payload/data_vector.h"
#include "common/records/records.h"
#include "json/record_mapping.h"
#include "transport/message_types.h"

namespace {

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
  for (const Case& c : cases) EXPECT_EQ(Written(3, c.header), c.text + '\0');

  trs::JSONPackage sized(1, true);
  sized.WriteDataSize(5);
  EXPECT_THROW(sized.WriteCookie(1), Poco::NullPointerException) << "no data header yet";
  sized.SetDataHeader(trs::DataHeader(2, trs::eUpdateReply, 0, 0));
  EXPECT_EQ(Text(sized), std::string(R"({"packageHeader":{"data_size":5,"pkg_id":1},"dataHeader":)") +
                             R"({"cookie":2,"rc":0,"subtype":0,"type":"eUpdateReply"}})" + '\0');
  sized.WriteCookie(9);
  EXPECT_EQ(Text(sized).find("\"cookie\":9"), std::string::npos) << "the text is made once";
}

TEST(JsonPackageTest, ThePayloadIsItsJsonFormWithOrWithoutHeaders) {
  tav::json::InstallRecordJson();
  auto* text = new RData<tavdata::CStringStruct>();
  ASSERT_EQ(text->Allocate(4), S_OK);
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
  bare.SetDataHeader(trs::DataHeader(4, trs::eUpdateReply, 0, 0));
  bare.WriteData(list);
  std::ostringstream body;
  bare.Stringify(body);
  EXPECT_EQ(body.str().front(), '[') << body.str();
  EXPECT_EQ(Text(bare), body.str() + '\0');

  trs::JSONPackage empty(1, false);
  EXPECT_EQ(Text(empty), std::string(1, '\0'));
  text->Release();
  list->Release();
}

}  // namespace
