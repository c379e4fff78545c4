// GET /dicts/banks with a session cookie over one kept-alive loopback
// connection: the REST server with a main-thread stand-in answering 50 bank
// records, against a plain Poco HTTP handler that builds the same JSON text
// from the same records on every request (POCO JSON objects, the code-page
// converter, the condensed stringifier) and sends it; and, as the floor of
// the transport alone, against a plain handler that sends the body built
// once. The client reads every body; the bodies are checked to be the same
// text.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Stringifier.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/TextConverter.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/Windows1251Encoding.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "common/errors/exceptions.h"
#include "common/payload/data_vector.h"
#include "common/records/records.h"
#include "common/security/password_hash.h"
#include "rest/http_server.h"
#include "transport/message_types.h"

namespace {

// Rows() builds this many records and Answerer copies this many with one memcpy, so both must keep
// taking their size from here.
constexpr int kBanks = 50;

// Each write returns S_OK and drops its text, and both masks read 0, so the server under test
// spends no time on log output.
class QuietLogger final : public ILogger {
 public:
  ResultCode Open(const char*, const char*) override { return S_OK; }
  void Close() override {}
  void Reserved(uint32_t) override {}
  void SetLevelMask(uint8_t) override {}
  void SetCategoryMask(uint32_t) override {}
  uint8_t GetLevelMask() const override { return 0; }
  uint32_t GetCategoryMask() const override { return 0; }
  ResultCode Write(uint32_t, uint16_t, const char*) override { return S_OK; }
  ResultCode Write1(uint32_t, uint16_t, const char*, const char*) override { return S_OK; }
  ResultCode Write2(uint32_t, uint16_t, const char*, const char*, const char*) override { return S_OK; }
  ResultCode Write3(uint32_t, uint16_t, const char*, const char*, const char*, const char*) override { return S_OK; }
};

// The application side of the REST server: it checks the login and owns the queue, which the
// Answerer drains in place of a main thread.
class BenchApp final : public tav::rest::IRestApplication {
 public:
  // The method is const but the handle takes a non-const pointer, hence the const_cast. The handle
  // points into this object and must not outlive it.
  CLogHandle RestLog() const override { return CLogHandle{const_cast<QuietLogger*>(&log_), kLogCommon}; }
  tav::rest::RestIdentity CheckRestLogin(const std::string&, const std::string& password,
                                         const std::function<bool()>&) override {
    // The user name is ignored; only the password is verified, against the hash made when this
    // object was built.
    if (!tav::security::VerifyPassword(password, hash_)) ThrowResult(E_K_WRONG_PASSWORD);
    return {1, hash_, 0};
  }
  // Both identity checks answer true without looking anything up, so the measured requests carry
  // no cost of a real check.
  bool IsRestIdentityCurrent(const std::string&, tav::rest::RestIdentity&) override { return true; }
  bool IsRestIdentityConfirmed(const tav::rest::RestIdentity&) const override { return true; }
  CMainQueue& RestQueue() override { return queue; }
  CMainQueue queue;

 private:
  QuietLogger log_;
  // Hashed once per BenchApp. The text must stay the password that Get() sends in its Basic
  // credentials.
  std::string hash_ = tav::security::HashPassword("bench");
};

// The bank records as the database would have read them.
const std::vector<tavdata::CBankStruct>& Rows() {
  // Built on the first call and kept until exit. Initialisation of a local static is thread-safe,
  // which matters because the Answerer's thread, Poco's handler threads and main all come here.
  static const std::vector<tavdata::CBankStruct> rows = [] {
    std::vector<tavdata::CBankStruct> r(kBanks);
    for (int i = 0; i < kBanks; ++i) {
      r[i].id = i + 1;
      // The id runs one ahead of the number in the texts: i = 7 gives id 8, code "B007" and "Bank
      // number 7 of the handbook". Fields not set in this loop keep their value-initialised
      // content.
      std::snprintf(r[i].code, sizeof r[i].code, "B%03d", i);
      std::snprintf(r[i].name, sizeof r[i].name, "Bank number %d of the handbook", i);
    }
    return r;
  }();
  return rows;
}

// The main thread's part: every entry is answered with the bank list.
class Answerer {
 public:
  // The thread starts in the constructor's body, when queue_ and stop_, which Run() uses at once,
  // are already initialised.
  explicit Answerer(CMainQueue& queue) : queue_(queue) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Answerer() {
    // The flag is set before the entry is posted: the entry gives a waiting Pop something to
    // return, and the loop condition then sees the flag. In the other order Run() could take the
    // entry, find the flag unset and wait again, and the join would hang.
    stop_ = true;
    (void)queue_.Post(0, 0, 0, 0, nullptr, "");
    thread_.join();
  }

 private:
  void Run() {
    while (!stop_) {
      uint32_t type = 0, user = 0;
      CMainQueueSource source;
      IData* payload = nullptr;
      std::string text;
      if (queue_.Pop(type, source, user, payload, text) != S_OK) continue;
      // Released before the sink is looked at, so that an entry nobody waits for gives up its
      // payload too.
      if (payload) payload->Release();
      if (source.sink == nullptr) continue;
      // The rows as the database would have read them.
      auto* banks = new CDataVector<tavdata::CBankStruct>();
      (void)banks->Resize(kBanks);
      // A flat byte copy: it relies on the Resize above and on Rows() holding exactly kBanks
      // records without owned pointers.
      std::memcpy(banks->GetData(), Rows().data(), sizeof(tavdata::CBankStruct) * kBanks);
      trs::DataHeader header(0, 0x060B0003u, 0, S_OK);
      // Unlike the request's payload, banks is neither released nor touched after this call; the
      // next entry gets a vector of its own.
      source.sink->SendReply(&header, banks, true);
    }
  }

  CMainQueue& queue_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Written once in the constructor of Servers, before the bytes server starts. Handler threads then
// read it without a lock, so it must not change afterwards.
std::string g_body;  // what the REST server answered

// The bank list as a plain POCO server writes it.
std::string PlainBody() {
  static const Poco::UTF8Encoding utf8;
  static const Poco::Windows1251Encoding cp1251;
  const auto text = [](const char* field) {
    std::string out;
    // Needs a field ended by a zero byte; an empty field gives an empty string. A character that
    // cannot be converted becomes '?'.
    Poco::TextConverter(cp1251, utf8, '?').convert(field, static_cast<int>(std::strlen(field)), out);
    return out;
  };
  Poco::JSON::Array::Ptr array = new Poco::JSON::Array();
  for (const tavdata::CBankStruct& bank : Rows()) {
    Poco::JSON::Object::Ptr o = new Poco::JSON::Object();
    // A Poco Object created without the option to preserve key order writes its keys sorted by
    // name, so the order of these calls does not show in the text: "active" comes first and
    // "system" last.
    o->set("id", bank.id);
    o->set("code", text(bank.code));
    o->set("name", text(bank.name));
    o->set("ru_bic", text(bank.ru_bic));
    o->set("swift_bic", text(bank.swift_bic));
    o->set("cor_acc", text(bank.cor_acc));
    char date[64];
    const SYSTEMTIME& t = bank.modify_time;
    // Fixed width with leading zeros: 23 May 2024, 10:15 gives "20240523 10:15:00", and an
    // all-zero time gives "00000000 00:00:00".
    std::snprintf(date, sizeof date, "%04u%02u%02u %02u:%02u:%02u", unsigned(t.wYear), unsigned(t.wMonth),
                  unsigned(t.wDay), unsigned(t.wHour), unsigned(t.wMinute), unsigned(t.wSecond));
    o->set("modify_time", std::string(date));
    // The casts make both flags JSON numbers, whatever small type the record keeps them in.
    o->set("active", static_cast<int>(bank.active));
    o->set("system", static_cast<int>(bank.system));
    array->add(o);
  }
  std::ostringstream out;
  Poco::JSON::Stringifier::condense(array, out);
  return out.str();
}

class PlainHandler final : public Poco::Net::HTTPRequestHandler {
 public:
  void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override {
    const std::string body = PlainBody();
    // Type and length have to be set before sendBuffer, which sends the header together with the
    // body. The known length lets the client find the end of the body on a connection that stays
    // open.
    response.setContentType("application/json; charset=UTF-8");
    response.setContentLength(std::streamsize(body.size()));
    response.sendBuffer(body.data(), body.size());
  }
};

class BytesHandler final : public Poco::Net::HTTPRequestHandler {
 public:
  void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override {
    response.setContentType("application/json; charset=UTF-8");
    response.setContentLength(std::streamsize(g_body.size()));
    response.sendBuffer(g_body.data(), g_body.size());
  }
};

template <class Handler>
class PlainFactory final : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  // Called for each request; the Poco server deletes the handler once the request is done.
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new Handler;
  }
};

// With an empty cookie the request logs in by Basic credentials, otherwise it carries the session
// cookie. A non-null set_cookie receives the raw Set-Cookie header, or "" when there is none.
std::string Get(Poco::Net::HTTPClientSession& session, const std::string& cookie, std::string* set_cookie) {
  Poco::Net::HTTPRequest request("GET", "/dicts/banks", Poco::Net::HTTPMessage::HTTP_1_1);
  if (cookie.empty()) {
    Poco::Net::HTTPBasicCredentials("bench", "bench").authenticate(request);
  } else {
    Poco::Net::NameValueCollection cookies;
    cookies.add(tav::rest::kSessionCookie, cookie);
    request.setCookies(cookies);
  }
  session.sendRequest(request);
  Poco::Net::HTTPResponse response;
  std::string body;
  // The body is read to its end even if only its size matters: leftover bytes would stand in the
  // way of the next response on the same connection.
  Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
  if (set_cookie) *set_cookie = response.get("Set-Cookie", "");
  return body;
}

struct Servers {
  Servers() {
    char tmpl[] = "/tmp/rest_bench_XXXXXX";
    dir = mkdtemp(tmpl);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server starts.
    std::ofstream(dir + "/TavServer.ini") << "[REST API]\n";
    settings.IniPath = dir + "/TavServer.ini";
    settings.SetHttpPort(0);
    rest = std::make_unique<tav::rest::HTTPServer>(&app);
    rest->Start(settings);
    // Must run before the first Get below, since the bank list is answered only by this thread.
    answerer = std::make_unique<Answerer>(app.queue);
    Poco::Net::HTTPClientSession session("127.0.0.1", rest->Port());
    std::string set_cookie;
    g_body = Get(session, "", &set_cookie);
    // Takes what stands between the first '=' and the first ';'. For "sid=abc; Path=/" these are
    // at 3 and 7, so substr(4, 3) gives "abc".
    cookie = set_cookie.substr(set_cookie.find('=') + 1, set_cookie.find(';') - set_cookie.find('=') - 1);
    // Port 0 lets the system choose a free one; the real number is read from the socket's address
    // below.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    plain = std::make_unique<Poco::Net::HTTPServer>(new PlainFactory<PlainHandler>, socket,
                                                    new Poco::Net::HTTPServerParams);
    plain->start();
    plain_port = socket.address().port();
    Poco::Net::ServerSocket bytes_socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    bytes = std::make_unique<Poco::Net::HTTPServer>(new PlainFactory<BytesHandler>, bytes_socket,
                                                    new Poco::Net::HTTPServerParams);
    bytes->start();
    bytes_port = bytes_socket.address().port();
  }
  // The Answerer is joined while the REST server and app.queue still exist, because its thread
  // uses the queue and the sinks of waiting requests.
  ~Servers() {
    bytes->stop();
    plain->stop();
    answerer.reset();
    rest.reset();
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string dir;
  CSettings settings;
  // Declared before rest and answerer, which refer to it, so it is destroyed after them.
  BenchApp app;
  std::unique_ptr<tav::rest::HTTPServer> rest;
  std::unique_ptr<Answerer> answerer;
  std::unique_ptr<Poco::Net::HTTPServer> plain;
  uint16_t plain_port = 0;
  std::unique_ptr<Poco::Net::HTTPServer> bytes;
  uint16_t bytes_port = 0;
  std::string cookie;
};

Servers* g_servers = nullptr;

// One session serves all iterations, so connecting is not repeated per request. Only the total
// length is checked here: 3000 reads must add up to 3000 times the size of g_body.
void GetFrom(benchmark::State& state, uint16_t port) {
  Poco::Net::HTTPClientSession session("127.0.0.1", port);
  session.setKeepAlive(true);
  size_t bytes = 0;
  for (auto _ : state) bytes += Get(session, g_servers->cookie, nullptr).size();
  if (bytes != g_body.size() * state.iterations()) state.SkipWithError("unexpected body");
  state.SetItemsProcessed(state.iterations());
}

void BM_HandbookGet_Rest(benchmark::State& state) { GetFrom(state, g_servers->rest->Port()); }
void BM_HandbookGet_PlainPoco(benchmark::State& state) { GetFrom(state, g_servers->plain_port); }
void BM_HandbookGet_PlainPocoBytes(benchmark::State& state) { GetFrom(state, g_servers->bytes_port); }

// Real time is used because much of the work happens on server threads, which the CPU time of the
// client's thread would not include.
BENCHMARK(BM_HandbookGet_Rest)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandbookGet_PlainPoco)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandbookGet_PlainPocoBytes)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Servers servers;
  g_servers = &servers;
  std::fprintf(stderr, "body of %zu bytes\n", g_body.size());
  // Compared byte for byte before anything is measured: a change of a field, its format or the key
  // order on one side alone ends the run with 1.
  if (PlainBody() != g_body) {
    std::fprintf(stderr, "the reference's body differs\n");
    return 1;
  }
  tavbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("rest_handbook_get", "BM_HandbookGet_Rest", "BM_HandbookGet_PlainPoco");
  reporter.Ratio("rest_handbook_get_vs_bytes", "BM_HandbookGet_Rest", "BM_HandbookGet_PlainPocoBytes");
  benchmark::Shutdown();
  return 0;
}
