#include "json/package_reader.h"

#include <Poco/Exception.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// The reader's table of message codes: the record each code carries and
// the record's initial payload size, written out row by row.
struct CodeRecordRow {
  std::string_view record;
  uint32_t size;
  std::vector<uint32_t> codes;
};

TEST(JsonPackage, EveryCodeGetsTheRecordOfItsTableRow) {
  const CodeRecordRow table[] = {
      {"CALockedStruct", 176, {0x0800000Fu}},
      {"CAgrListRecStruct", 288, {0x08000002u}},
      {"CAgrStatusStruct", 53, {0x08000007u}},
      {"CAgreementStruct", 13816, {0x01010006u, 0x01010007u, 0x04010009u}},
      {"CAmendmentStruct", 11338, {0x011D0003u, 0x011D0004u, 0x041D0001u, 0x041D0002u}},
      {"CBankAccountStruct", 725, {0x010F0002u, 0x010F0003u}},
      {"CBankStruct", 388, {0x010B0004u, 0x010B0005u, 0x040B0001u}},
      {"CBinaryStruct", 1, {0x08000003u}},
      {"CCCNotifyStruct", 239, {0x08000008u}},
      {"CCancelStruct", 292, {0x04010004u, 0x04010005u, 0x041E0004u}},
      {"CChangeExecStruct", 19, {0x01010011u, 0x04010008u}},
      {"CChangeStatusStruct", 280, {0x01010003u, 0x011D0002u, 0x011E0003u, 0x08000005u, 0x08000006u}},
      {"CClientAgrStruct", 267, {0x010E0002u, 0x010E0003u}},
      {"CClientStruct", 635, {0x010D0004u, 0x010D0005u}},
      {"CCountryStruct", 90, {0x01080004u, 0x04080001u}},
      {"CCurrencyStruct", 159, {0x010A0005u, 0x040A0001u}},
      {"CCurrentRevisionStruct", 12, {0x0800000Du}},
      {"CDepoAccountStruct", 994, {0x01100002u, 0x01100003u}},
      {"CDepoStruct", 300, {0x010C0004u, 0x010C0005u, 0x040C0001u}},
      {"CFailedStruct", 5, {0x04000003u}},
      {"CFreedocStruct", 1441, {0x011E0006u, 0x011E0007u, 0x041E0001u, 0x041E0002u, 0x0800000Au}},
      {"CHLockedStruct", 163, {0x08000012u}},
      {"CIdNotifyStruct", 20, {0x0800000Bu}},
      {"CIssueStruct", 602, {0x01070004u, 0x04070001u}},
      {"CLoginReplyStruct", 1130, {0x08000004u, 0x08000014u}},
      {"CLoginStruct", 108, {0x01000001u, 0x01000006u}},
      {"CLongStruct",
       4,
       {0x01000005u, 0x010B0006u, 0x010C0006u, 0x010D0006u, 0x010E0004u, 0x010F0004u, 0x01100004u, 0x01110006u,
        0x01120003u, 0x01120005u, 0x01130003u, 0x01140001u, 0x01140002u, 0x03000004u, 0x03150006u, 0x04000001u,
        0x04000002u}},
      {"CNotifyStruct", 333, {0x04000004u}},
      {"CObjnumNotifyStruct", 37, {0x08000009u}},
      {"CObjnumStruct", 21, {0x04010003u, 0x04010007u}},
      {"COfferStruct", 57, {0x0800000Cu}},
      {"CParamStruct", 337, {0x01000004u, 0x04000005u, 0x04010001u, 0x04010002u, 0x04130001u}},
      {"CParamTrsStruct", 32, {0x0800000Eu}},
      {"CParticipantStruct", 1270, {0x01060004u, 0x04060001u}},
      {"CPasswordPolicyStruct", 15, {0x08000013u}},
      {"CRollQueryStruct", 32, {0x02040001u}},
      {"CSLockedStruct", 204, {0x08000011u}},
      {"CSchemaStruct", 109, {0x01110004u, 0x01110005u}},
      {"CSecurityIssueStruct", 60, {0x04160001u}},
      {"CSignatureAttributeStruct", 2330, {0x01000007u, 0x01000008u, 0x04000009u, 0x0400000Au}},
      {"CStationStruct", 267, {0x01170005u}},
      {"CStringStruct", 1, {0x01000003u, 0x01010001u, 0x01010002u, 0x01010004u, 0x01010005u, 0x01010008u, 0x0101000Au,
                            0x0101000Bu, 0x0101000Cu, 0x0101000Du, 0x0101000Eu, 0x0101000Fu, 0x01010010u, 0x01010012u,
                            0x01010013u, 0x01040001u, 0x01040002u, 0x01060003u, 0x01070003u, 0x01080003u, 0x010A0003u,
                            0x010B0003u, 0x010C0003u, 0x010D0003u, 0x010E0001u, 0x010F0001u, 0x01100001u, 0x01110001u,
                            0x01120001u, 0x01120002u, 0x01120004u, 0x01130001u, 0x01130002u, 0x01160001u, 0x01170003u,
                            0x011D0001u, 0x011D0005u, 0x011D0006u, 0x011D000Au, 0x011D000Bu, 0x011E0001u, 0x011E0002u,
                            0x011E0004u, 0x011E0005u, 0x011E0008u, 0x011E000Au, 0x011E000Bu, 0x011E000Cu, 0x011E000Du,
                            0x011E000Eu, 0x011E000Fu, 0x011E0010u, 0x02010001u, 0x021E0001u, 0x03010002u, 0x03150001u,
                            0x031E0002u, 0x041E0005u, 0x05000002u}},
      {"CTLockedStruct", 204, {0x08000010u}},
      {"CTradeStruct", 240, {0x04040001u}},
      {"CUserStruct", 1115, {0x03150004u, 0x03150005u}},
  };
  std::map<uint32_t, const CodeRecordRow*> expected;
  for (const CodeRecordRow& row : table)
    for (uint32_t code : row.codes) EXPECT_TRUE(expected.emplace(code, &row).second) << std::hex << code;
  ASSERT_EQ(expected.size(), 159u);
  for (uint32_t cls : {0x01000000u, 0x02000000u, 0x03000000u, 0x04000000u, 0x05000000u, 0x08000000u})
    for (uint32_t group = 0; group < 0x20; ++group)
      for (uint32_t n = 0; n < 0x20; ++n) {
        const uint32_t code = cls | group << 16 | n;
        const tavdata::RecordInfo* info = JsonPackageRecord(code);
        const auto row = expected.find(code);
        if (row == expected.end()) {
          EXPECT_EQ(info, nullptr) << std::hex << code << " carries nothing";
          continue;
        }
        ASSERT_NE(info, nullptr) << std::hex << code;
        EXPECT_EQ(info->name, row->second->record) << std::hex << code;
        IDataPtr p = ParseJsonPackageData(code, Package(""));
        ASSERT_TRUE(p) << std::hex << code;
        EXPECT_EQ(p->GetSize(), row->second->size) << std::hex << code;
      }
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
