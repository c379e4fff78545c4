// Every resource of the REST routing table through the bridge, with curl as
// the client and, on the other side of the main queue, a stand-in for the
// main thread that answers each request as the application's handlers and
// the operator requests do: list replies, record replies, text replies,
// direct replies, refusals with and without a text, the rights of the
// session's user.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/payload/data_vector.h"
#include "common/text/cp1251.h"
#include "json/doc_status.h"
#include "platform/clock.h"
#include "rest/handler_factory.h"
#include "rest/http_server.h"
#include "rest/testing/rest_test_support.h"
#include "transport/testing/sink_test_support.h"

namespace {

using namespace tav::rest;
using namespace tav::rest::testing;
using namespace tav::literals;

template <class X>
IData* RecordPayload(const X& record) {
  auto* data = new CData<X>();
  EXPECT_EQ(data->Allocate(kDefaultRecordSize), S_OK);
  std::memcpy(data->GetData(), &record, sizeof record);
  return data;
}

template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The main thread as the REST resources meet it.
class MainThreadStandIn {
 public:
  MainThreadStandIn() {
    for (const int32_t id : {12, 13}) {
      tavdata::CBankStruct bank{};
      bank.id = id;
      SetText(bank.code, "B" + std::to_string(id));
      SetText(bank.name, std::string("Банк "_cp) + std::to_string(id));
      banks_.push_back(bank);
    }
    AddAgreement("A-1");
    tavdata::CParamStruct param{};
    SetText(param.name, "zul_id");
    SetText(param.value, "ZUL01");
    params_["zul_id"] = param;
  }

  void Answer(const CMainQueueSource& source, uint32_t code, IData* payload) {
    auto* sink = dynamic_cast<TAVConnectionSink*>(source.sink);
    ASSERT_NE(sink, nullptr);
    std::string text;
    if (payload && payload->GetData() && payload->GetSize()) {
      const char* bytes = static_cast<const char*>(payload->GetData());
      text.assign(bytes, strnlen(bytes, payload->GetSize()));
    }
    if (const auto* route = ListRoute(code)) return AnswerList(*sink, code, text, *route);
    if (const auto* route = RefreshRoute(code)) return AnswerRefresh(*sink, code, *route);
    switch (code) {
      case trs::eGetParamQuery:
        return AnswerParameter(*sink, text);
      case trs::eAgrsQuery:
        return AnswerAgreementList(*sink, text);
      case trs::eReadAgrQuery: {
        const auto it = agreements_.find(text);
        if (it == agreements_.end())
          return sink->ReplyError(new StandInReply(trs::eAgrReply, TextPayload("Договор не найден"_cp)), E_ABSENT);
        return sink->ReplyOk(new StandInReply(trs::eAgrReply, RecordPayload(it->second)));
      }
      case trs::eInsertAgrQuery: {
        if (!sink->CheckEditRight())
          return sink->ReplyError(new StandInReply(trs::eUpdateReply, TextPayload("нет прав"_cp)), E_ACCESSDENIED);
        auto record = *static_cast<const tavdata::CAgreementStruct*>(payload->GetData());
        const std::string number = "A-" + std::to_string(agreements_.size() + 1);
        SetText(record.agrnum, number);
        agreements_[number] = record;
        return sink->ReplyOk(new StandInReply(trs::eAddReply, TextPayload(number)));
      }
      case trs::eUpdateAgrQuery: {
        const auto& record = *static_cast<const tavdata::CAgreementStruct*>(payload->GetData());
        const auto it = agreements_.find(record.agrnum);
        if (it == agreements_.end())
          return sink->ReplyError(new StandInReply(trs::eUpdateReply, TextPayload("E_ABSENT")), E_ABSENT);
        it->second = record;
        return sink->ReplyOk(new StandInReply(trs::eUpdateReply, nullptr));
      }
      case trs::eDeleteAgrQuery:
        if (agreements_.erase(text) == 0)
          return sink->ReplyError(new StandInReply(trs::eDeleteReply, TextPayload("E_ABSENT")), E_ABSENT);
        return sink->ReplyOk(new StandInReply(trs::eDeleteReply, nullptr));
      case trs::eGetSignatureAttributesQuery: {
        const auto& asked = *static_cast<const tavdata::CSignatureAttributeStruct*>(payload->GetData());
        auto* attributes = new CDataVector<tavdata::CSignatureAttributeStruct>();
        for (const char* name : {"signer", "time"}) {
          tavdata::CSignatureAttributeStruct a = asked;
          SetText(a.attribute, name);
          SetText(a.value, std::string("значение"_cp));
          EXPECT_EQ(attributes->WriteAll(&a), S_OK);
        }
        return sink->ReplyOk(new StandInReply(trs::eSignatureAttributesReply, attributes));
      }
      default:
        ADD_FAILURE() << "unexpected code " << code;
    }
  }

  std::map<std::string, tavdata::CParamStruct> params_;

 private:
  void AddAgreement(const std::string& number) {
    tavdata::CAgreementStruct a{};
    SetText(a.agrnum, number);
    a.status = tav::json::DocStatusFromName("asDraft");
    agreements_[number] = a;
  }

  static const HandbookRoute* ListRoute(uint32_t code) {
    for (const auto& [name, route] : HandbookRoutes())
      if (route.listCode == code) return &route;
    return nullptr;
  }
  static const HandbookRoute* RefreshRoute(uint32_t code) {
    for (const auto& [name, route] : HandbookRoutes())
      if (route.refreshCode != 0 && route.refreshCode == code) return &route;
    return nullptr;
  }

  // A handbook list request: the view right, the rows of the filter.
  void AnswerList(TAVConnectionSink& sink, uint32_t code, const std::string& filter, const HandbookRoute&) {
    const uint32_t reply = (code & 0x00FF0000u) | 0x06000001u;
    if (!sink.CheckViewRight())
      return sink.ReplyError(new StandInReply(reply, TextPayload("Не достаточно прав"_cp)), E_ACCESSDENIED);
    auto* rows = new CDataVector<tavdata::CBankStruct>();
    if (code == trs::eReadBanksQuery) {
      for (const auto& bank : banks_) {
        if (filter.empty() || filter == "id = " + std::to_string(bank.id)) {
          EXPECT_EQ(rows->WriteAll(&bank), S_OK);
        }
      }
    }
    sink.ReplyOk(new StandInReply(reply, rows));
  }

  // A request to the centre: the handbook right, at most one per 5 minutes.
  void AnswerRefresh(TAVConnectionSink& sink, uint32_t code, const HandbookRoute& route) {
    if (!sink.CheckHandbookEditRight())
      return sink.ReplyError(new StandInReply(trs::eUpdateReply, TextPayload("Не достаточно прав"_cp)), E_ACCESSDENIED);
    if (!requested_.insert(code).second)
      return sink.ReplyError(
          new StandInReply(trs::eUpdateReply,
                           TextPayload("Запрос на сервер ТАВ отклонён. Запросы можно посылать не чаще, чем раз в 5 "
                                       "минут."_cp)),
          E_FAIL);
    tavdata::CParamStruct param{};
    SetText(param.name, route.parameter);
    SetText(param.value, "20261217101500");
    params_[route.parameter] = param;
    sink.ReplyOk(new StandInReply(trs::eSentReply, nullptr));
  }

  // The application's own handler: a direct reply, a failure as its code alone.
  void AnswerParameter(TAVConnectionSink& sink, const std::string& name) {
    trs::DataHeader header(0, trs::eGetParamReply, 0, S_OK);
    const auto it = params_.find(name);
    if (!sink.CheckViewRight() && !sink.CheckAdminRight(true)) {
      header.rc = E_ACCESSDENIED;
    } else if (it == params_.end()) {
      header.rc = E_ABSENT;
    }
    sink.SendReply(&header, header.rc == S_OK ? RecordPayload(it->second) : nullptr, true);
  }

  void AnswerAgreementList(TAVConnectionSink& sink, const std::string& filter) {
    trs::DataHeader header(0, trs::eAgrsReply, 0, S_OK);
    if (!sink.CheckViewRight()) {
      header.rc = E_ACCESSDENIED;
      return sink.SendReply(&header, nullptr, true);
    }
    auto* rows = new CDataVector<tavdata::CAgrListRecStruct>();
    for (const auto& [number, agreement] : agreements_) {
      if (!filter.empty() && filter.rfind("agrnum = '" + number + "'", 0) != 0) continue;
      tavdata::CAgrListRecStruct row{};
      std::memcpy(static_cast<void*>(&row), &agreement, sizeof row);
      EXPECT_EQ(rows->WriteAll(&row), S_OK);
    }
    sink.SendReply(&header, rows, true);
  }

  std::vector<tavdata::CBankStruct> banks_;
  std::map<std::string, tavdata::CAgreementStruct> agreements_;
  std::set<uint32_t> requested_;
};

struct CurlAnswer {
  int status = 0;
  std::string body;
  std::string head;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The value at a path of member names and array indexes ("0/code"), as text.
std::string At(const std::string& json, const std::string& path) {
  Poco::Dynamic::Var value = Poco::JSON::Parser().parse(json);
  size_t start = 0;
  while (start <= path.size() && !path.empty()) {
    const size_t slash = path.find('/', start);
    const std::string step = path.substr(start, slash - start);
    if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
      const auto array = value.extract<Poco::JSON::Array::Ptr>();
      const size_t index = std::stoul(step);
      if (index >= array->size()) return "<none>";
      value = array->get(unsigned(index));
    } else if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
      const auto object = value.extract<Poco::JSON::Object::Ptr>();
      if (!object->has(step)) return "<none>";
      value = object->get(step);
    } else {
      return "<none>";
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (value.type() == typeid(Poco::JSON::Array::Ptr))
    return "size " + std::to_string(value.extract<Poco::JSON::Array::Ptr>()->size());
  return value.toString();
}

class RestCurl : public RestServerFixture {
 protected:
  void SetUp() override {
    RestServerFixture::SetUp();
    users_.Add("ivanov",
               TAVConnectionSink::kViewRight | TAVConnectionSink::kEditRight | TAVConnectionSink::kHandbookEditRight);
    users_.Add("guest", 0);
    TAVConnectionSink::SetUserDirectory(&users_);
    app_.AddUser("guest", "guest");
  }
  void TearDown() override {
    RestServerFixture::TearDown();
    TAVConnectionSink::SetUserDirectory(nullptr);
  }
  void Start(const std::string& ini = "[REST API]\n", uint16_t idle_minutes = 5, uint16_t max_hours = 10) {
    StartServer(ini, idle_minutes, max_hours);
    main_->SetReply(
        [this](const CMainQueueSource& s, uint32_t code, IData* payload) { stand_in_.Answer(s, code, payload); });
  }
  std::string Url(const std::string& path) const {
    return std::string(server_->IsHttps() ? "https" : "http") + "://127.0.0.1:" + std::to_string(server_->Port()) +
           path;
  }
  // curl with the arguments; the body and the head are read from files.
  CurlAnswer Curl(const std::string& args) {
    const std::string cmd = "curl -s -o " + dir_ + "/body -D " + dir_ + "/head -w '%{http_code}' " + args;
    CurlAnswer a;
    a.status = std::atoi(RunCommand(cmd).c_str());
    a.body = ReadFile(dir_ + "/body");
    a.head = ReadFile(dir_ + "/head");
    std::filesystem::remove(dir_ + "/body");
    std::filesystem::remove(dir_ + "/head");
    return a;
  }
  CurlAnswer Call(const std::string& method, const std::string& path, const std::string& user = "ivanov:secret",
                  const std::string& body = "", const std::string& type = "application/json") {
    std::string args = "-X " + method + " '" + Url(path) + "'";
    if (!user.empty()) args += " -u " + user;
    if (!body.empty()) {
      std::ofstream(dir_ + "/request") << body;
      args += " -H 'Content-Type: " + type + "' --data-binary @" + dir_ + "/request";
    }
    return Curl(args);
  }

  tav::test::CFakeUserDirectory users_;
  MainThreadStandIn stand_in_;
};

TEST_F(RestCurl, EveryRouteAnswersWithItsStatusAndBody) {
  Start();
  struct Case {
    const char* method;
    std::string path;
    const char* user;
    std::string body;
    int status;
    std::string expect;  // "path=value" checked with At, "=text" the whole body
  };
  const std::string refused =
      tav::text::Cp1251ToUtf8("Запрос на сервер ТАВ отклонён. Запросы можно посылать не чаще, чем раз в 5 минут."_cp);
  const Case cases[] = {
      // handbooks
      {"GET", "/dicts/banks", "ivanov:secret", "", 200, "1/code=B13"},
      {"GET", "/dicts/banks", "ivanov:secret", "", 200, "0/name=Банк 12"},
      {"GET", "/dicts/banks?id=13", "ivanov:secret", "", 200, "=size 1"},
      {"GET", "/dicts/banks?id=7", "ivanov:secret", "", 200, "==[]"},
      {"GET", "/dicts/schema", "ivanov:secret", "", 200, "==[]"},
      {"GET", "/dicts/banks?id=12abc", "ivanov:secret", "", 400, "=="},
      {"GET", "/dicts/Banks", "ivanov:secret", "", 400, "=="},
      {"PUT", "/dicts/banks", "ivanov:secret", "", 400, "=="},
      {"GET", "/dicts/banks", "guest:guest", "", 400, "m_str=Не достаточно прав"},
      // refreshes and parameters
      {"POST", "/dicts/banks/refresh", "ivanov:secret", "", 200, "=="},
      {"POST", "/dicts/banks/refresh", "ivanov:secret", "", 400, "m_str=" + refused},
      {"POST", "/dicts/depos/refresh", "guest:guest", "", 400, "m_str=Не достаточно прав"},
      {"POST", "/dicts/clients/refresh", "ivanov:secret", "", 400, "=="},
      {"GET", "/dicts/banks/refresh", "ivanov:secret", "", 200, "value=20261217101500"},
      {"GET", "/sys/parameter/last_bank_date", "ivanov:secret", "", 200, "name=last_bank_date"},
      {"GET", "/sys/parameter/zul_id/extra", "ivanov:secret", "", 200, "value=ZUL01"},
      {"GET", "/sys/parameter/nosuch", "ivanov:secret", "", 404, R"(=={"m_str":"E_ABSENT"})"},
      {"GET", "/sys/parameter/zul_id", "guest:guest", "", 400, R"(=={"m_str":"E_ACCESSDENIED"})"},
      {"GET", "/sys/parameter", "ivanov:secret", "", 404, "=="},
      // agreements
      {"GET", "/docs/agreements", "ivanov:secret", "", 200, "0/status=asDraft"},
      {"GET", "/docs/agreements?agrnum=A-1", "ivanov:secret", "", 200, "0/agrnum=A-1"},
      {"GET", "/docs/agreements/none", "ivanov:secret", "", 200, "==[]"},
      {"GET", "/docs/agreements?date=2021-02-30T00:00:00", "ivanov:secret", "", 400,
       "m_str=Invalid date in parameter date"},
      {"GET", "/docs/agreements?status=asNoSuch", "ivanov:secret", "", 400,
       "m_str=Unknown status name in parameter status"},
      {"GET", "/docs/agreements?status=OFFER_PRESIGN", "ivanov:secret", "", 400,
       "m_str=Unknown status name in parameter status"},
      {"GET", "/%", "ivanov:secret", "", 400, "=="},
      {"GET", "/docs/agreements?status=%", "ivanov:secret", "", 400, "=="},
      {"GET", "/docs/agreements", "guest:guest", "", 400, R"(=={"m_str":"E_ACCESSDENIED"})"},
      {"GET", "/docs/agreement/A-1", "ivanov:secret", "", 200, "agrnum=A-1"},
      {"GET", "/docs/agreement/A-9", "ivanov:secret", "", 404, "m_str=Договор не найден"},
      {"POST", "/docs/agreement", "ivanov:secret", R"({"agrnum":"X","anotes":"Примечание"})", 200,
       R"(=={"m_str":"A-2"})"},
      {"GET", "/docs/agreement/A-2", "ivanov:secret", "", 200, "anotes=Примечание"},
      {"POST", "/docs/agreement", "guest:guest", R"({"agrnum":"X"})", 400, "m_str=нет прав"},
      {"POST", "/docs/agreement", "ivanov:secret", "<a/>", 400, "m_str=JSON Exception: unexpected byte '<' in value"},
      {"POST", "/docs/agreement", "ivanov:secret", "{not json", 400,
       "m_str=JSON Exception: expected 'u' instead of byte 'o'"},
      {"PUT", "/docs/agreement/A-2", "ivanov:secret", R"({"agrnum":"A-1","anotes":"new"})", 200, "=="},
      {"GET", "/docs/agreement/A-2", "ivanov:secret", "", 200, "anotes=new"},
      {"GET", "/docs/agreement/A-1", "ivanov:secret", "", 200, "anotes="},
      {"PUT", "/docs/agreement/A-7", "ivanov:secret", R"({"anotes":"x"})", 404, R"(=={"m_str":"E_ABSENT"})"},
      {"PUT", "/docs/agreement/A-2", "ivanov:secret", "", 400, "=="},
      {"DELETE", "/docs/agreement/A-2", "ivanov:secret", "", 200, "=="},
      {"DELETE", "/docs/agreement/A-2", "ivanov:secret", "", 404, R"(=={"m_str":"E_ABSENT"})"},
      {"GET", "/docs/agreement/A-1/signatures", "ivanov:secret", "", 200, "1/attribute=time"},
      {"GET", "/docs/agreement/A-1/signatures", "ivanov:secret", "", 200, "0/obj_num=A-1"},
      {"GET", "/docs/agreement/A-1/signatures", "ivanov:secret", "", 200, "0/value=значение"},
      {"POST", "/docs/agreement/A-1/signatures", "ivanov:secret", "", 404, "=="},
      {"POST", "/docs/agreement/17", "ivanov:secret", "", 404, "=="},
      {"PATCH", "/docs/agreement/A-1", "ivanov:secret", "", 400, "=="},
      {"GET", "/docs", "ivanov:secret", "", 404, "=="},
      // no credentials, wrong ones
      {"GET", "/docs/agreement/A-1", "", "", 401, "=="},
      {"GET", "/nothing", "ivanov:wrong", "", 401, "=="},
  };
  for (const Case& c : cases) {
    const CurlAnswer a = Call(c.method, c.path, c.user, c.body);
    const std::string what = std::string(c.method) + " " + c.path + " as " + c.user;
    EXPECT_EQ(a.status, c.status) << what << "\n" << a.body;
    if (c.expect.rfind("==", 0) == 0) {
      EXPECT_EQ(a.body, c.expect.substr(2)) << what;
    } else if (c.expect.rfind("=", 0) == 0) {
      EXPECT_EQ(At(a.body, ""), c.expect.substr(1)) << what << "\n" << a.body;
    } else {
      const size_t eq = c.expect.find('=');
      EXPECT_EQ(At(a.body, c.expect.substr(0, eq)), c.expect.substr(eq + 1)) << what << "\n" << a.body;
    }
    if (c.status == 401) {
      EXPECT_NE(a.head.find("WWW-Authenticate: Basic realm=\"TAV client REST API\""), std::string::npos) << what;
    }
    if (!a.body.empty()) {
      EXPECT_NE(a.head.find("Content-Type: application/json; charset=UTF-8"), std::string::npos) << what;
    }
  }
  // A 400 with a text carries it as its reason phrase too.
  EXPECT_NE(Call("GET", "/docs/agreements?status=asNoSuch")
                .head.find("HTTP/1.1 400 Unknown status name in parameter status\r\n"),
            std::string::npos);
  // Every handbook of the table is served by its list request.
  main_->TakePosted();
  for (const auto& [name, route] : HandbookRoutes()) {
    EXPECT_EQ(Call("GET", "/dicts/" + name).status, 200) << name;
    const auto posted = main_->TakePosted();
    ASSERT_EQ(posted.size(), 1u) << name;
    EXPECT_EQ(posted[0].code, route.listCode) << name;
    EXPECT_EQ(posted[0].user, "ivanov");
  }
  // OPTIONS of every resource that takes it: "Allow", nothing posted.
  const std::pair<const char*, const char*> options[] = {
      {"/dicts/banks", "GET, OPTIONS"},
      {"/sys/parameter/zul_id", "GET, OPTIONS"},
      {"/docs/agreements", "GET, OPTIONS"},
      {"/docs/agreement/A-1", "GET, POST, PUT, DELETE, OPTIONS"},
  };
  for (const auto& [path, allow] : options) {
    const CurlAnswer a = Call("OPTIONS", path);
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_NE(a.head.find(std::string("Allow: ") + allow + "\r\n"), std::string::npos) << path << a.head;
    EXPECT_TRUE(a.body.empty());
  }
  EXPECT_TRUE(main_->TakePosted().empty());
}

// Basic login into a cookie jar, then the jar alone, across the two limits.
TEST_F(RestCurl, SessionCookieLivesUntilIdleOrMaximumTime) {
  platform::ManualClock clock(SYSTEMTIME{2026, 12, 4, 17, 23, 30, 0, 0});
  platform::ScopedClock scoped(clock);
  Start("[REST API]\n", 10, 1);
  const std::string jar = " -c " + dir_ + "/jar -b " + dir_ + "/jar '" + Url("/docs/agreement/A-1") + "'";
  EXPECT_EQ(Curl(jar).status, 401);
  const CurlAnswer login = Curl(jar + " -u ivanov:secret");
  ASSERT_EQ(login.status, 200);
  EXPECT_NE(login.head.find("Set-Cookie: TAVRestAPISession="), std::string::npos);
  EXPECT_NE(login.head.find("HttpOnly"), std::string::npos);
  EXPECT_NE(login.head.find("SameSite=Strict"), std::string::npos);
  struct Step {
    int64_t advance_ms;
    int status;
  };
  // Idle 10 minutes at most, one hour in all, across midnight.
  constexpr int64_t kMinute = 60 * 1000;
  const Step steps[] = {
      {9 * kMinute, 200},  {10 * kMinute, 200}, {10 * kMinute, 200}, {10 * kMinute, 200},
      {10 * kMinute, 200}, {10 * kMinute, 200}, {kMinute - 10, 200}, {20, 401},
  };
  for (const Step& s : steps) {
    clock.Advance(s.advance_ms);
    const CurlAnswer a = Curl(jar);
    EXPECT_EQ(a.status, s.status) << s.advance_ms;
    EXPECT_EQ(a.head.find("Set-Cookie"), std::string::npos);
  }
  ASSERT_EQ(Curl(jar + " -u ivanov:secret").status, 200);
  clock.Advance(10 * kMinute + 10);
  EXPECT_EQ(Curl(jar).status, 401);
  EXPECT_EQ(server_->SessionCount(), 0u);
}

// HTTPS with the command-line tools: TLS 1.2 serves, TLS 1.1 is refused.
TEST_F(RestCurl, HttpsWithOpensslAndCurl) {
  const std::string cert = dir_ + "/cert.pem";
  const std::string key = dir_ + "/key.pem";
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout " + key +
                         " -out " + cert + " >/dev/null 2>&1")
                            .c_str()),
            0);
  Start("[REST API]\n[openSSL.server]\nprivateKeyFile=" + key + "\ncertificateFile=" + cert +
        "\nverificationMode=none\n");
  ASSERT_TRUE(server_->IsHttps());
  const std::string connect =
      "openssl s_client -connect 127.0.0.1:" + std::to_string(server_->Port()) + " -cipher 'DEFAULT:@SECLEVEL=0' ";
  const std::string tls12 = RunCommand(connect + "-tls1_2 </dev/null 2>&1; echo exit=$?");
  EXPECT_NE(tls12.find("Protocol  : TLSv1.2"), std::string::npos) << tls12;
  EXPECT_NE(tls12.find("exit=0"), std::string::npos);
  const std::string tls11 = RunCommand(connect + "-tls1_1 </dev/null 2>&1; echo exit=$?");
  // The client offered 1.1 and the server answered with the protocol alert.
  EXPECT_NE(tls11.find("alert protocol version"), std::string::npos) << tls11;
  EXPECT_NE(tls11.find("Cipher is (NONE)"), std::string::npos) << tls11;
  EXPECT_EQ(tls11.find("exit=0"), std::string::npos) << tls11;

  EXPECT_EQ(Curl("-k '" + Url("/docs/agreement/A-1") + "'").status, 401);
  const CurlAnswer login = Curl("-k -u ivanov:secret '" + Url("/docs/agreement/A-1") + "'");
  EXPECT_EQ(login.status, 200);
  EXPECT_EQ(At(login.body, "agrnum"), "A-1");
  EXPECT_NE(login.head.find("; secure"), std::string::npos) << login.head;
  EXPECT_EQ(
      Curl("-k --tlsv1.1 --tls-max 1.1 --ciphers 'DEFAULT:@SECLEVEL=0' '" + Url("/docs/agreement/A-1") + "'").status,
      0);
}

}  // namespace

namespace {

// A handbook list whose rows its reply gives away is written by the HTTP
// worker as it is made: a text longer than a piece goes out in chunks
// (HTTP/1.1) or up to the connection's end (HTTP/1.0), one within a piece
// whole with its length, and each body is the one the main thread writes
// for rows the reply keeps, read whole by curl; Python's own parser reads
// the large one back to the rows given.
TEST_F(RestCurl, ALargeHandbookListIsWrittenAsItIsMade) {
  Start();
  int rows_wanted = 0;
  bool give = false;
  main_->SetReply([&](const CMainQueueSource& s, uint32_t code, IData*) {
    auto* sink = dynamic_cast<TAVConnectionSink*>(s.sink);
    ASSERT_NE(sink, nullptr);
    auto* rows = new CDataVector<tavdata::CBankStruct>();
    for (int i = 0; i < rows_wanted; ++i) {
      tavdata::CBankStruct bank{};
      bank.id = i;
      SetText(bank.code, "B" + std::to_string(i));
      SetText(bank.name, std::string("Банк "_cp) + std::to_string(i));
      SetText(bank.swift_bic, "SWIFT" + std::to_string(i % 1000));
      bank.active = 1;
      EXPECT_EQ(rows->WriteAll(&bank), S_OK);
    }
    const uint32_t reply = (code & 0x00FF0000u) | 0x06000001u;
    sink->ReplyOk(new StandInReply(reply, rows, give));
  });
  const auto lower = [](std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  struct Case {
    int rows;
    const char* curl;
    bool chunked;
  };
  // 200 banks: rows of a shared size, a text within a piece.
  const Case cases[] = {{200, "", false}, {20000, "", true}, {20000, "--http1.0", false}};
  for (const Case& c : cases) {
    rows_wanted = c.rows;
    give = false;
    const CurlAnswer kept = Call("GET", "/dicts/banks");
    give = true;
    const CurlAnswer given = Curl(std::string(c.curl) + " -u ivanov:secret '" + Url("/dicts/banks") + "'");
    ASSERT_EQ(kept.status, 200) << c.rows;
    ASSERT_EQ(given.status, 200) << c.rows << c.curl;
    EXPECT_NE(lower(kept.head).find("content-length: " + std::to_string(kept.body.size())), std::string::npos);
    EXPECT_EQ(lower(given.head).find("content-length:") != std::string::npos, !c.chunked && *c.curl == 0)
        << given.head;
    EXPECT_EQ(lower(given.head).find("transfer-encoding: chunked") != std::string::npos, c.chunked) << given.head;
    EXPECT_NE(lower(given.head).find("content-type: application/json; charset=utf-8"), std::string::npos);
    EXPECT_EQ(kept.body.size() > kRestPieceBytes, c.rows == 20000) << kept.body.size();
    EXPECT_TRUE(given.body == kept.body) << c.rows << c.curl << ": " << given.body.size() << " bytes, "
                                         << kept.body.size() << " kept";
    if (c.rows != 20000 || *c.curl != 0) continue;
    std::ofstream(dir_ + "/list.json", std::ios::binary) << given.body;
    EXPECT_EQ(RunCommand("PYTHONIOENCODING=utf-8 /usr/bin/python3 -c 'import json,sys; a=json.load(open(sys.argv[1], encoding=\"utf-8\")); "
                         "print(len(a), a[-1][\"id\"], a[-1][\"code\"], a[-1][\"name\"], a[-1][\"swift_bic\"])' " +
                         dir_ + "/list.json"),
              "20000 19999 B19999 Банк 19999 SWIFT999\n");
  }
}

}  // namespace
