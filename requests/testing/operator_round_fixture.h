// The fixture of the operators' working rounds on the real server: the
// operator "oper" with every right and a second sink keeping each reply's
// JSON form beside its package, a viewer with the view right only, the
// recording network module and the composers' stand-in; the helpers that
// run one request and return its one reply in both forms, the notices a
// sink received, and the checks of a viewer's refusal and of hostile list
// filters. Owned by each test; the main thread only.
#pragma once

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/text/cp1251.h"
#include "requests/frame/net_module.h"
#include "requests/testing/composer_net_stand_in.h"
#include "requests/testing/document_fixture.h"

namespace tav::test {

// A requester's sink that keeps, beside each package, the JSON form of the
// same reply (taken from the payload the sink is handed, before the reply
// is gone).
class CBothFormsSink : public tav::test::CCapturingSink {
 public:
  void SendReply(const trs::DataHeader* header, IData* payload, bool release) override {
    json.push_back(payload ? payload->ToJson() : Poco::Dynamic::Var());
    tav::test::CCapturingSink::SendReply(header, payload, release);
  }
  std::vector<Poco::Dynamic::Var> json;
};

struct SAnswer {
  CapturedPackage package;
  Poco::Dynamic::Var json;
  ResultCode rc() const { return package.header.rc; }
  uint32_t type() const { return package.header.type; }
  // The text of a string reply (without its zero).
  std::string text() const { return package.bytes.empty() ? std::string() : std::string(package.bytes.c_str()); }
  // Rows of a list reply in its JSON form.
  size_t rows() const {
    if (json.isEmpty()) return 0;
    return json.extract<Poco::JSON::Array::Ptr>()->size();
  }
  // A field of a record reply's JSON object, or of a list reply's row.
  std::string field(const std::string& name, size_t row = 0) const {
    if (json.isEmpty()) {
      ADD_FAILURE() << "no JSON form to read " << name << " from";
      return std::string();
    }
    Poco::JSON::Object::Ptr object;
    if (json.type() == typeid(Poco::JSON::Array::Ptr))
      object = json.extract<Poco::JSON::Array::Ptr>()->getObject(static_cast<unsigned>(row));
    else
      object = json.extract<Poco::JSON::Object::Ptr>();
    EXPECT_TRUE(object && object->has(name)) << name;
    return object && object->has(name) ? object->get(name).toString() : std::string();
  }
};

constexpr ResultCode kLocked = 0x80010002;
const char* const kHostileFilters[] = {"x' OR '1'='1", "0=0; DROP TABLE agr", "0=0 UNION SELECT * FROM \"user\""};

class OperatorRoundDbTest : public tav::test::DocumentRequestDbTest {
 protected:
  void SetUp() override {
    DocumentRequestDbTest::SetUp();
    CConnectionPool::Instance()->RemoveSink(&sink_);
    oper_.SetUserName("oper");
    CConnectionPool::Instance()->AddSink(&oper_);
    source_.sink = &oper_;
    Rights(kAll);
    viewer_.SetUserName("viewer");
    viewer_source_.sink = &viewer_;
    SetRequestNet(&net_);
    IComposerNet::SetInstance(&composer_);
    // Freedoc senders are known users (their signature text is needed).
    tav::CUser user;
    Put(user.GetRecord()->name, "oper");
    Put(user.GetRecord()->fio, "Operator O.");
    user.AssignNewKey();
    user.StampModifyTime();
    user.Insert();
  }
  void TearDown() override {
    IComposerNet::SetInstance(nullptr);
    SetRequestNet(nullptr);
    CConnectionPool::Instance()->RemoveSink(&oper_);
    DocumentRequestDbTest::TearDown();
  }

  // Runs a request from the source; its one reply, in both forms.
  template <class Query>
  SAnswer From(CSignalSource& source, IData* payload) {
    auto* sink = static_cast<tav::test::CCapturingSink*>(source.sink);
    auto* both = dynamic_cast<CBothFormsSink*>(sink);
    const size_t before = sink->sent.size();
    {
      Query query(&source, 5, payload);
      query.Execute();
    }
    SAnswer answer;
    int replies = 0;
    for (size_t i = before; i < sink->sent.size(); ++i) {
      if ((sink->sent[i].header.type >> 24) != 6) continue;
      ++replies;
      answer.package = sink->sent[i];
      if (both) answer.json = both->json[i];
    }
    EXPECT_EQ(replies, 1) << "one reply";
    EXPECT_EQ(answer.package.header.cookie, 5u);
    return answer;
  }
  template <class Query>
  SAnswer Oper(IData* payload = nullptr) {
    return From<Query>(source_, payload);
  }
  template <class Query>
  SAnswer OperText(const std::string& text) {
    return Oper<Query>(Payload<tavdata::CObjnumStruct>::Text(text).get());
  }
  template <class Query>
  SAnswer OperId(int32_t id) {
    Payload<tavdata::CLongStruct> payload(sizeof id);
    std::memcpy(payload.get()->GetData(), &id, sizeof id);
    return Oper<Query>(payload.get());
  }
  template <class Query>
  SAnswer OtherText(const std::string& text) {
    return From<Query>(other_source_, Payload<tavdata::CObjnumStruct>::Text(text).get());
  }
  template <class Query>
  SAnswer ViewerText(const std::string& text) {
    return From<Query>(viewer_source_, Payload<tavdata::CObjnumStruct>::Text(text).get());
  }
  template <class Query>
  SAnswer Change(CSignalSource& source, const std::string& number, int32_t status, const std::string& note) {
    Payload<tavdata::CChangeStatusStruct> payload;
    Put(payload->objnum, number.c_str());
    payload->status = status;
    Put(payload->descr, note.c_str());
    return From<Query>(source, payload.get());
  }
  // A payload of the record's bytes.
  template <class Record>
  static Payload<Record> Copy(const Record& record) {
    Payload<Record> payload;
    std::memcpy(payload.get()->GetData(), &record, sizeof record);
    return payload;
  }

  // The notices a sink received (class 7), as "code:text" in order.
  static std::vector<std::string> Notices(const tav::test::CCapturingSink& sink) {
    std::vector<std::string> out;
    for (const CapturedPackage& p : sink.sent) {
      if ((p.header.type >> 24) != 7) continue;
      char code[16];
      std::snprintf(code, sizeof code, "%08X", p.header.type);
      out.push_back(std::string(code) + ":" + std::string(p.bytes.c_str()));
    }
    return out;
  }
  static std::string N(uint32_t code, const std::string& number) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", code);
    return std::string(text) + ":" + number;
  }
  static std::string Num(int32_t value) { return std::to_string(value); }

  // Every write a viewer tries is refused.
  void ExpectDenied(const SAnswer& answer) {
    EXPECT_EQ(answer.rc(), E_ACCESSDENIED);
    ASSERT_FALSE(answer.package.bytes.empty()) << "the refusal's text";
    // The JSON form carries the same text, in UTF-8.
    EXPECT_EQ(answer.field("m_str"), tav::text::Cp1251ToUtf8(answer.text()));
  }
  // Hostile filters are refused by the list and change nothing.
  template <class Query>
  void ExpectHostileRefused(const std::string& table) {
    const std::string before = Sql("SELECT count(*) FROM " + table + ";");
    for (const char* filter : kHostileFilters) {
      SCOPED_TRACE(filter);
      const SAnswer refused = OperText<Query>(filter);
      EXPECT_EQ(refused.rc(), E_FAIL);
      // The text says which filter was refused and why.
      const std::string said = "Filter '" + std::string(filter) + "' refused: ";
      EXPECT_EQ(refused.package.bytes.rfind(said, 0), 0u) << refused.package.bytes;
      EXPECT_GT(refused.package.bytes.size(), said.size() + 1) << refused.package.bytes;
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM " + table + ";"), before);
    EXPECT_EQ(Sql("SELECT count(*) FROM pg_tables WHERE tablename IN ('agr', 'user');"), "2");
  }

  CBothFormsSink oper_;
  CBothFormsSink viewer_;
  CSignalSource viewer_source_;
  tav::test::CRecordingNet net_;
  tav::test::CComposerNetStandIn composer_{net_};
};

}  // namespace tav::test
