// The document, record and list replies without a database: the payload
// bytes and the JSON value come from the same object, a list's bytes are
// its rows back to back, no user row carries a password, and a record
// reply without its record refuses to convert.
#include "requests/frame/data_replies.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Stringifier.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "json/record_mapping.h"
#include "objects/journal/event.h"
#include "objects/lists/handbook_lists.h"

namespace {

using CLockedRows = tav::CDataList<tavdata::CALockedStruct>;

std::string Stringify(const Poco::Dynamic::Var& value) {
  std::ostringstream out;
  Poco::JSON::Stringifier::condense(value, out);
  return out.str();
}

template <class X>
IData* Block(std::initializer_list<X> rows) {
  auto* block = new CData<X>();
  EXPECT_EQ(block->Allocate(static_cast<uint32_t>(rows.size() * sizeof(X))), S_OK);
  if (rows.size() != 0) std::memcpy(block->GetData(), rows.begin(), rows.size() * sizeof(X));
  return block;
}

tavdata::CALockedStruct Locked(const char* number, const char* name) {
  tavdata::CALockedStruct row{};
  std::strncpy(row.agrnum, number, sizeof row.agrnum - 1);
  std::strncpy(row.name, name, sizeof row.name - 1);
  return row;
}

// The list of two locked agreements, A-1 by anna and B-2 by boris.
CLockedRows* AnnaAndBoris() {
  auto* rows = new CLockedRows();
  IData* block = Block({Locked("A-1", "anna"), Locked("B-2", "boris")});
  rows->SetData(block);
  block->Release();
  return rows;
}

class DataRepliesTest : public ::testing::Test {
 protected:
  void SetUp() override { tav::json::InstallRecordJson(); }
};

TEST_F(DataRepliesTest, AListReplyShowsItsRowsAsBytesAndAsAnArray) {
  CLockedRows* rows = AnnaAndBoris();
  CLstReply<CLockedRows, trs::eALockedReply> reply(7, rows);
  EXPECT_EQ(reply.GetCode(), trs::eALockedReply);
  EXPECT_EQ(reply.GetCookie(), 7u);
  ASSERT_EQ(reply.GetSize(), 2u * 176u);
  EXPECT_STREQ(static_cast<const char*>(reply.GetData()) + 176, "B-2");
  EXPECT_EQ(Stringify(reply.ToJson()),
            R"([{"agrnum":"A-1","fio":"","name":"anna"},{"agrnum":"B-2","fio":"","name":"boris"}])");
}

// The rows leave the list for a package: the same bytes, held by nobody
// else, and the reply holds none; a reply without a list gives nothing.
TEST_F(DataRepliesTest, AListReplyGivesItsRowsAway) {
  CLockedRows* rows = AnnaAndBoris();
  CLstReply<CLockedRows, trs::eALockedReply> reply(7, rows);
  IData* taken = reply.TakeReplyBytes();
  ASSERT_NE(taken, nullptr);
  ASSERT_EQ(taken->GetSize(), 2u * 176u);
  EXPECT_STREQ(static_cast<const char*>(taken->GetData()) + 176, "B-2");
  EXPECT_EQ(taken->AddRef(), 2) << "no other holder";
  taken->Release();
  EXPECT_EQ(reply.GetSize(), 0u);
  EXPECT_EQ(reply.TakeReplyBytes(), nullptr);
  taken->Release();

  CLstReply<CLockedRows, trs::eALockedReply> none(2, nullptr);
  EXPECT_EQ(none.TakeReplyBytes(), nullptr);
}

// A list whose rows are a record vector gives them away with their JSON:
// its text, whole or in pieces, is the reply's JSON form (the users' without
// a password); rows in a plain payload, whose JSON form is not the reply's,
// are kept.
TEST_F(DataRepliesTest, AListReplyGivesItsRowsAwayWithTheirJson) {
  auto* users = new tav::CUserList();
  auto* vector = new CDataVector<tavdata::CUserStruct>();
  for (const char* name : {"anna", "boris", "vera"}) {
    tavdata::CUserStruct user{};
    std::strcpy(user.name, name);
    std::strcpy(user.password, "secret-hash");
    user.perms = 0x3;
    ASSERT_EQ(vector->WriteAll(&user), S_OK);
  }
  users->SetData(vector);
  vector->Release();
  CLstReply<tav::CUserList, trs::eUsersReply> reply(3, users);
  const std::string json = Stringify(reply.ToJson());
  IData* rows = reply.TakeReplyRows();
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(reply.GetSize(), 0u);
  std::string text;
  ASSERT_TRUE(rows->AppendJsonText(text));
  EXPECT_EQ(text, json);
  EXPECT_EQ(text.find("secret"), std::string::npos);
  // One piece after each row: the pieces and the rest make the same text.
  std::vector<std::string> pieces;
  std::string rest;
  ASSERT_TRUE(rows->WriteJsonText(rest, 1, [&](const std::string& piece) { pieces.push_back(piece); }));
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], json.substr(0, pieces[0].size()));
  EXPECT_EQ(pieces[0] + pieces[1] + pieces[2] + rest, json);
  EXPECT_EQ(rest, "]");
  rows->Release();

  CLstReply<CLockedRows, trs::eALockedReply> plain(7, AnnaAndBoris());
  EXPECT_EQ(plain.TakeReplyRows(), nullptr);
  EXPECT_EQ(plain.GetSize(), 2u * 176u);
}

TEST_F(DataRepliesTest, AnEmptyListIsAnEmptyArrayAndNoListIsNoValue) {
  auto* rows = new CLockedRows();
  IData* block = Block<tavdata::CALockedStruct>({});
  rows->SetData(block);
  block->Release();
  CLstReply<CLockedRows, trs::eFLockedReply> empty(1, rows);
  EXPECT_EQ(empty.GetSize(), 0u);
  EXPECT_EQ(Stringify(empty.ToJson()), "[]");

  CLstReply<CLockedRows, trs::eFLockedReply> none(2, nullptr);
  EXPECT_EQ(none.GetSize(), 0u);
  EXPECT_EQ(none.GetData(), nullptr);
  EXPECT_TRUE(none.ToJson().isEmpty());
}

TEST_F(DataRepliesTest, NoUserRowLeavesWithItsPasswordOrHistory) {
  tavdata::CUserStruct user{};
  std::strcpy(user.name, "anna");
  std::memset(user.password, 'p', sizeof user.password - 1);
  std::memset(user.passwords, 'h', sizeof user.passwords - 1);
  user.perms = 0x101;
  auto* users = new tav::CUserList();
  auto* vector = new CDataVector<tavdata::CUserStruct>();
  ASSERT_EQ(vector->Resize(2), S_OK);
  static_cast<tavdata::CUserStruct*>(vector->GetData())[0] = user;
  static_cast<tavdata::CUserStruct*>(vector->GetData())[1] = user;
  users->SetData(vector);
  vector->Release();

  CLstReply<tav::CUserList, trs::eUsersReply> reply(3, users);
  ASSERT_EQ(reply.GetSize(), 2u * 1115u);
  const auto* sent = static_cast<const tavdata::CUserStruct*>(reply.GetData());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(std::string(sent[i].password, sizeof sent[i].password), std::string(sizeof sent[i].password, '\0'));
    EXPECT_EQ(std::string(sent[i].passwords, sizeof sent[i].passwords), std::string(sizeof sent[i].passwords, '\0'));
    EXPECT_STREQ(sent[i].name, "anna");
    const int32_t perms = sent[i].perms;
    EXPECT_EQ(perms, 0x101);
  }
  const std::string json = Stringify(reply.ToJson());
  EXPECT_EQ(json.find("ppp"), std::string::npos);
  EXPECT_EQ(json.find("hhh"), std::string::npos);
  EXPECT_NE(json.find(R"("name":"anna")"), std::string::npos);
}

TEST_F(DataRepliesTest, AVectorReplyCarriesEveryElement) {
  auto* rows = new CDataVector<tavdata::CSignatureAttributeStruct>();
  ASSERT_EQ(rows->Resize(3), S_OK);
  std::strcpy(static_cast<tavdata::CSignatureAttributeStruct*>(rows->GetData())[2].attribute, "CN");
  CSignatureAttributesReply reply(4, rows);
  EXPECT_EQ(reply.GetCode(), trs::eSignatureAttributesReply);
  EXPECT_EQ(reply.GetSize(), 3u * 2330u);
  const Poco::JSON::Array::Ptr array = reply.ToJson().extract<Poco::JSON::Array::Ptr>();
  ASSERT_EQ(array->size(), 3u);
  EXPECT_EQ(array->getObject(2)->getValue<std::string>("attribute"), "CN");
}

TEST_F(DataRepliesTest, ARecordReplyWithoutItsRecordRefusesToConvert) {
  auto* event = new tav::CTavEvent();
  event->SetData(nullptr);
  CObjReply<tav::CTavEvent, trs::eEventReply> reply(5, event);
  EXPECT_EQ(reply.GetSize(), 0u);
  try {
    (void)reply.ToJson();
    ADD_FAILURE() << "no record, no JSON";
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_FAIL);
  }
  EXPECT_THROW(CAgreementReply(6, nullptr), eutil::CArgumentNullException);
}

}  // namespace
