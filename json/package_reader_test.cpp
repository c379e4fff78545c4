#include "json/package_reader.h"

#include <Poco/Exception.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "common/errors/exceptions.h"
#include "common/records/records.h"
#include "json/json_values.h"

namespace tav::json {
namespace {

constexpr uint32_t kReadAgr = 0x01010002;    // carries a text
constexpr uint32_t kInsertAgr = 0x01010006;  // carries an agreement
constexpr uint32_t kLogout = 0x01000002;     // carries nothing
constexpr uint32_t kLogin = 0x01000001;
constexpr uint32_t kBinary = 0x08000003;
constexpr uint32_t kFreedoc = 0x011E0006;

std::string Package(const std::string& data) {
  return R"({"packageHeader":{"version":1},"dataHeader":{"type":"x"})" + (data.empty() ? "" : ",\"data\":" + data) +
         "}";
}

TEST(JsonPackage, EveryCodeGetsItsRecord) {
  std::set<const tavdata::RecordInfo*> types;
  int codes = 0;
  for (uint32_t cls : {0x01000000u, 0x02000000u, 0x03000000u, 0x04000000u, 0x05000000u, 0x08000000u})
    for (uint32_t group = 0; group < 0x20; ++group)
      for (uint32_t n = 0; n < 0x20; ++n)
        if (const tavdata::RecordInfo* info = JsonPackageRecord(cls | group << 16 | n)) {
          ++codes;
          types.insert(info);
          // The payload starts as the default record of its fixed size.
          IDataPtr p = ParseJsonPackageData(cls | group << 16 | n, Package(""));
          ASSERT_TRUE(p) << info->name;
          EXPECT_EQ(p->GetSize(), info->size) << info->name;
        }
  EXPECT_EQ(codes, 159);
  EXPECT_EQ(types.size(), 45u);
  EXPECT_EQ(JsonPackageRecord(kInsertAgr), &tavdata::InfoOf<tavdata::CAgreementStruct>());
  EXPECT_EQ(JsonPackageRecord(kLogout), nullptr);
}

TEST(JsonPackage, TailsGrowToExactlyWhatTheyNeed) {
  IDataPtr text = ParseJsonPackageData(kReadAgr, Package(R"({"m_str":"АГР-2024-000001"})"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->GetSize(), 16u);
  EXPECT_EQ(std::string(static_cast<const char*>(text->GetData()), 16), std::string("\xC0\xC3\xD0-2024-000001\0", 16));

  const std::string bytes("\x00\x01\x00\x02\x00", 5);
  IDataPtr binary = ParseJsonPackageData(kBinary, Package("{\"m_bin\":\"" + Base64Encode(bytes) + "\"}"));
  ASSERT_TRUE(binary);
  EXPECT_EQ(std::string(static_cast<const char*>(binary->GetData()), binary->GetSize()), bytes);
  EXPECT_EQ(Base64Decode(binary->ToJson().extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("m_bin")), bytes);

  IDataPtr freedoc = ParseJsonPackageData(kFreedoc, Package(R"({"docnum":"FD-7","type":"eFKAgreement","attachment":")" +
                                                            Base64Encode(std::string("AB\0C", 4)) + "\"}"));
  ASSERT_TRUE(freedoc);
  const auto* doc = static_cast<const tavdata::CFreedocStruct*>(freedoc->GetData());
  EXPECT_STREQ(doc->docnum, "FD-7");
  EXPECT_EQ(+doc->type, 1);
  EXPECT_EQ(freedoc->GetSize(), sizeof(tavdata::CFreedocStruct) + 3);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(doc) + sizeof *doc - 1, "AB\0C", 4), 0);
}

TEST(JsonPackage, WhatCarriesNothingAndWhatIsMissing) {
  EXPECT_FALSE(ParseJsonPackageData(kLogout, Package(R"({"anything":[1,2,3]})")));
  IDataPtr agreement = ParseJsonPackageData(kInsertAgr, Package(""));
  ASSERT_TRUE(agreement);
  EXPECT_EQ(agreement->GetSize(), 13816u);
  // Keys the data lacks are empty fields.
  IDataPtr login = ParseJsonPackageData(kLogin, Package(R"({"name":"ivanov"})"));
  ASSERT_TRUE(login);
  const auto* l = static_cast<const tavdata::CLoginStruct*>(login->GetData());
  EXPECT_STREQ(l->name, "ivanov");
  EXPECT_STREQ(l->password, "");
  EXPECT_EQ(+l->majVer, 0u);
}

TEST(JsonPackage, BadPackagesFailWithNoPayload) {
  struct Case {
    const char* what;
    uint32_t code;
    std::string text;
  };
  const Case cases[] = {
      {"not JSON", kLogin, R"({"packageHeader":{},"dataHeader":{},"data":{)"},
      {"not an object", kLogin, "[1,2]"},
      {"no packageHeader", kLogout, R"({"dataHeader":{}})"},
      {"dataHeader an array", kLogout, R"({"packageHeader":{},"dataHeader":[]})"},
      {"packageHeader null", kLogout, R"({"packageHeader":null,"dataHeader":{}})"},
      {"data null", kLogin, Package("null")},
      {"data an array", kLogin, Package("[]")},
      {"a bad date", kInsertAgr, Package(R"({"agrnum":"A1","paydat_d":"31.01.2024"})")},
      {"bad Base64", kBinary, Package(R"({"m_bin":"**"})")},
      {"too deep", kLogout, Package("{\"x\":" + std::string(100, '[') + std::string(100, ']') + "}")},
  };
  for (const Case& c : cases) EXPECT_ANY_THROW(ParseJsonPackageData(c.code, c.text)) << c.what;
  EXPECT_THROW(ParseJsonPackageData(kLogin, "{"), Poco::JSON::JSONException);
  EXPECT_THROW(ParseJsonPackageData(kLogout, R"({"dataHeader":{}})"), Poco::InvalidAccessException);
  EXPECT_THROW(ParseJsonPackageData(kLogout, R"({"packageHeader":{},"dataHeader":[]})"), Poco::BadCastException);
}

TEST(JsonPackage, LimitsAreCheckedBeforeAnythingGrows) {
  // A text payload starts at one byte and stays below a million bytes with
  // its NUL: 999,998 bytes of text fit, one more is refused with -42.
  const size_t longest = 999998;
  const std::string fits(longest, 'x');
  IDataPtr ok = ParseJsonPackageData(kReadAgr, Package("{\"m_str\":\"" + fits + "\"}"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->GetSize(), longest + 1);
  try {
    ParseJsonPackageData(kReadAgr, Package("{\"m_str\":\"" + fits + "x\"}"));
    ADD_FAILURE();
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), static_cast<ResultCode>(-42));
  }
  // A package text beyond the limit is not parsed at all.
  std::string huge(kMaxJsonPackageText + 1, ' ');
  try {
    ParseJsonPackageData(kReadAgr, huge);
    ADD_FAILURE();
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), kJsonPackageTooLarge);
  }
}

}  // namespace
}  // namespace tav::json
