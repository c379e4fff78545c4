// The REST server end to end on loopback: a real Poco HTTP(S) server, real
// client requests, and a small consumer of the main queue that plays the
// main thread's part.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/payload/data_vector.h"
#include "common/records/records.h"
#include "common/security/password_hash.h"
#include "common/text/cp1251.h"
#include "json/doc_status.h"
#include "platform/clock.h"
#include "rest/handler_factory.h"
#include "rest/http_config.h"
#include "rest/http_server.h"
#include "rest/testing/rest_test_support.h"
#include "transport/message_types.h"

namespace {

using namespace tav::rest;
using namespace tav::rest::testing;

struct Answer {
  int status = 0;
  std::string reason;  // the status line's reason phrase
  std::string body;
  std::string contentType;
  std::string cookie;  // the Set-Cookie value
  std::string allow;
  std::string challenge;
  std::string retryAfter;
};

// Answers the bank list requests a test holds (their sources kept under
// the mutex): when called, and at the latest when it goes, so whatever a
// test's checks do, the held requests end before their futures.
struct HeldAnswers {
  std::mutex& mutex;
  std::vector<CMainQueueSource>& sources;
  void operator()() {
    std::lock_guard lock(mutex);
    for (const CMainQueueSource& s : sources) SendText(s, trs::eReadBanksQuery, S_OK, "held");
    sources.clear();
  }
  ~HeldAnswers() { (*this)(); }
};

class RestServer : public RestServerFixture {
 protected:
  void Start(const std::string& ini = "[REST API]\n", uint16_t idle_minutes = 5, uint16_t max_hours = 10) {
    StartServer(ini, idle_minutes, max_hours);
    main_->SetReply([](const CMainQueueSource& s, uint32_t code, IData*) { SendText(s, code, S_OK, nullptr); });
  }
  Answer Call(const std::string& method, const std::string& uri, bool login = true, const std::string& cookie = "",
              const std::string& body = "", const std::string& type = "application/json") {
    Poco::Net::HTTPClientSession session("127.0.0.1", server_->Port());
    return Exchange(session, method, uri, login, cookie, body, type);
  }
  static Answer Exchange(Poco::Net::HTTPClientSession& session, const std::string& method, const std::string& uri,
                         bool login, const std::string& cookie, const std::string& body, const std::string& type) {
    Poco::Net::HTTPRequest request(method, uri, Poco::Net::HTTPMessage::HTTP_1_1);
    if (login) Poco::Net::HTTPBasicCredentials("ivanov", "secret").authenticate(request);
    if (!cookie.empty()) {
      Poco::Net::NameValueCollection cookies;
      cookies.add(kSessionCookie, cookie);
      request.setCookies(cookies);
    }
    if (!body.empty()) {
      request.setContentType(type);
      request.setContentLength(std::streamsize(body.size()));
    }
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    Answer a;
    a.status = response.getStatus();
    a.reason = response.getReason();
    Poco::StreamCopier::copyToString(in, a.body);
    a.contentType = response.get("Content-Type", "");
    a.cookie = response.get("Set-Cookie", "");
    a.allow = response.get("Allow", "");
    a.challenge = response.get("WWW-Authenticate", "");
    a.retryAfter = response.get("Retry-After", "");
    return a;
  }
  static std::string CookieId(const std::string& set_cookie) {
    const std::string prefix = std::string(kSessionCookie) + "=";
    if (set_cookie.rfind(prefix, 0) != 0) return {};
    return set_cookie.substr(prefix.size(), set_cookie.find(';') - prefix.size());
  }
};

TEST_F(RestServer, LoginOpensSessionWithSafeCookie) {
  Start();
  const Answer none = Call("GET", "/dicts/banks", false);
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.challenge, "Basic realm=\"TAV client REST API\"");
  {
    Poco::Net::HTTPClientSession session("127.0.0.1", server_->Port());
    Poco::Net::HTTPRequest request("GET", "/dicts/banks", Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTTPBasicCredentials("ivanov", "wrong").authenticate(request);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    session.receiveResponse(response);
    EXPECT_EQ(response.getStatus(), 401);
  }
  EXPECT_TRUE(main_->TakePosted().empty());

  const Answer login = Call("GET", "/dicts/banks");
  ASSERT_EQ(login.status, 200);
  const std::string id = CookieId(login.cookie);
  ASSERT_EQ(id.size(), 36u) << login.cookie;
  EXPECT_NE(login.cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(Poco::toLower(login.cookie).find("path=/"), std::string::npos);
  EXPECT_NE(login.cookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(Poco::toLower(login.cookie).find("secure"), std::string::npos);
  EXPECT_TRUE(server_->HasSession(id));

  // The cookie alone passes, as the session's user; no new session.
  const Answer again = Call("GET", "/dicts/banks", false, id);
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(again.cookie.empty());
  EXPECT_EQ(server_->SessionCount(), 1u);
  const auto posted = main_->TakePosted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].user, "ivanov");
  EXPECT_EQ(posted[1].code, trs::eReadBanksQuery);

  // Only authenticated requests are logged, without their header fields
  // unless asked for; secrets never reach the log; plain HTTP is warned about.
  EXPECT_TRUE(app_.log.Has("REST Request GET: /dicts/banks from 127.0.0.1:")) << app_.log.All();
  EXPECT_TRUE(app_.log.Has(" User: ivanov"));
  EXPECT_FALSE(app_.log.Has("Parameters:"));
  EXPECT_FALSE(app_.log.Has(id));
  EXPECT_TRUE(app_.log.Has("REST API serves plain HTTP"));
}

// A raw connection to the port on loopback, with a receive buffer of that
// size when given; -1 when it does not connect.
// from: the loopback address the client connects from (127.0.0.1 when 0).
int ConnectRaw(uint16_t port, int receive_buffer = 0, uint32_t from = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  if (from != 0) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A raw request as a client writes it; the server's whole answer.
std::string RawExchange(uint16_t port, const std::string& request) {
  const int fd = ConnectRaw(port);
  std::string answer;
  if (fd >= 0) {
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, size_t(n));
    ::close(fd);
  }
  return answer;
}

TEST_F(RestServer, RequestLogIsAfterLoginBoundedAndLogSafe) {
  Start("[REST API]\n[httpserver]\nlogHeaders=true\n");
  const std::string basic = "Authorization: Basic aXZhbm92OnNlY3JldA==\r\n";  // ivanov:secret
  const std::string hostile = std::string(
                                  "X-Note: a\x1b[2Jb\x07"
                                  "c") +
                              std::string(1, '\0') + "d-tail\r\n";
  const std::string long_value = "X-Long: " + std::string(8000, 'v') + "\r\n";
  // A stranger's request leaves no request line, whatever it carries.
  EXPECT_NE(RawExchange(server_->Port(), "GET /dicts/banks HTTP/1.1\r\nHost: x\r\n" + hostile + "\r\n").find(" 401 "),
            std::string::npos);
  EXPECT_FALSE(app_.log.Has("REST Request")) << app_.log.All();
  const std::string answer = RawExchange(
      server_->Port(), "GET /dicts/banks?q=\x1b] HTTP/1.1\r\nHost: x\r\n" + basic + hostile + long_value + "\r\n");
  EXPECT_NE(answer.find(" 200 "), std::string::npos) << answer;
  const std::string log = app_.log.All();
  EXPECT_NE(log.find("/dicts/banks?q=\\x1B]"), std::string::npos) << log;
  // ESC, BEL and NUL are written as escapes and the line goes on past the NUL.
  EXPECT_NE(log.find("(X-Note: a\\x1B[2Jb\\x07c\\x00d-tail)"), std::string::npos) << log;
  EXPECT_NE(log.find("(X-Long: " + std::string(HandlerFactory::kMaxLoggedText, 'v') + "...)"), std::string::npos);
  EXPECT_EQ(log.find(std::string(HandlerFactory::kMaxLoggedText + 1, 'v')), std::string::npos);
  EXPECT_NE(log.find("(Authorization: ***)"), std::string::npos);
  for (const char c : log) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

// Each 503 says when to come back and why; the log says it once, however
// many are answered (the rest are counted, written when the server goes).
TEST_F(RestServer, ALoginThatCannotBeCheckedIsServiceUnavailable) {
  Start();
  app_.database_away = true;
  for (int i = 0; i < 5; ++i) {
    const Answer away = Call("GET", "/dicts/banks");
    EXPECT_EQ(away.status, 503);
    EXPECT_EQ(away.challenge, "") << "no new credentials are asked for";
    EXPECT_EQ(away.cookie, "") << "no session is made";
    EXPECT_EQ(away.retryAfter, "1");
    EXPECT_EQ(away.body,
              R"({"m_str":"The database refuses writes now (the database away): the login could not be checked; )"
              R"(try again later"})");
  }
  const std::string log = app_.log.All();
  const std::string line = "REST answers 503 Service Unavailable: The database refuses writes now";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  app_.database_away = false;
  main_->SetReply([](const CMainQueueSource& s, uint32_t code, IData*) { SendText(s, code, S_OK, nullptr); });
  EXPECT_EQ(Call("GET", "/dicts/banks").status, 200);
}

// A login or a session whose check the users' table does not answer is
// answered within the request's bound: 503 with Retry-After, a body that
// says the database did not answer, no session; the login is no try (its
// check, once the table answers, writes nothing). Checks left behind fill
// their cap, and the later requests are answered at once; once the table
// answers again, every one is served.
TEST_F(RestServer, ALoginOrSessionTheDatabaseDoesNotAnswerIsAnsweredWithinTheBound) {
  app_.timeout_ms = 300;
  Start("[REST API]\n[httpserver]\nmaxThreads=4\n");
  const std::string id = CookieId(Call("GET", "/dicts/banks").cookie);
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(main_->TakePosted().size(), 1u);
  const int tries = app_.tries;
  app_.Stall(true);
  struct Stall {
    FakeApp& app;
    ~Stall() { app.Stall(false); }
  } unstall{app_};
  struct Case {
    bool login;
    std::string cookie;
    std::string body;
  };
  const Case cases[] = {
      {true, "", R"({"m_str":"The database did not answer within 0.3 s: the login could not be checked; try again later"})"},
      {false, id,
       R"({"m_str":"The database did not answer within 0.3 s: the session could not be checked; try again later"})"},
  };
  // Four checks fill the cap of four workers' threads.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const auto start = std::chrono::steady_clock::now();
      const Answer a = Call("GET", "/dicts/banks", c.login, c.cookie);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(a.status, 503) << c.body;
      EXPECT_EQ(a.retryAfter, "1");
      EXPECT_EQ(a.cookie, "") << "no session is made";
      EXPECT_EQ(a.challenge, "") << "no new credentials are asked for";
      EXPECT_EQ(a.body, c.body);
      // The stall lasts until the test ends it: the answer came by the
      // request's bound (and a margin for a loaded machine).
      EXPECT_LT(took, std::chrono::seconds(10));
    }
  }
  const std::string full =
      "The database has not answered the checks before this one: the login could not be checked; try again later";
  const Answer at_once = Call("GET", "/dicts/banks");
  EXPECT_EQ(at_once.status, 503);
  EXPECT_EQ(at_once.retryAfter, "1");
  EXPECT_EQ(at_once.body, R"({"m_str":")" + full + R"("})");
  EXPECT_TRUE(main_->TakePosted().empty()) << "nothing ran";
  app_.Stall(false);
  // The checks left behind end writing nothing: no login counted a try.
  for (int i = 0; i < 2500 && app_.given_up < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(app_.given_up, 2);
  EXPECT_EQ(app_.tries, tries);
  for (int i = 0; i < 2500 && server_->SessionCount() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(server_->SessionCount(), 1u) << "only the first login's session";
  EXPECT_EQ(Call("GET", "/dicts/banks", false, id).status, 200);
  EXPECT_EQ(Call("GET", "/dicts/banks").status, 200);
  const std::string log = app_.log.All();
  EXPECT_NE(log.find("REST answers 503 Service Unavailable: The database did not answer within 0.3 s"),
            std::string::npos)
      << log;
}

// A failure of a resource's own before it posts is answered with its own
// text, saying the request was not run, never that the server did not
// answer in time.
TEST_F(RestServer, AResourcesOwnFailureIsAnsweredWithItsOwnText) {
  Start();
  app_.queue_gone = true;
  struct Case {
    const char* method;
    const char* uri;
    std::string body;
  };
  const std::string agreement = R"({"agrnum":"B","agrtype":1})";
  const Case cases[] = {
      {"GET", "/dicts/banks", ""},           {"POST", "/dicts/banks/refresh", ""},
      {"GET", "/dicts/banks/refresh", ""},   {"GET", "/sys/parameter/zul_id", ""},
      {"GET", "/docs/agreements", ""},       {"GET", "/docs/agreement/A-1", ""},
      {"PUT", "/docs/agreement/A-1", agreement}, {"POST", "/docs/agreement", agreement},
      {"DELETE", "/docs/agreement/A-1", ""}, {"GET", "/docs/agreement/A-1/signatures", ""},
  };
  for (const Case& c : cases) {
    const Answer a = Call(c.method, c.uri, true, "", c.body);
    EXPECT_EQ(a.status, 503) << c.method << " " << c.uri;
    EXPECT_EQ(a.retryAfter, "1") << c.uri;
    EXPECT_EQ(a.cookie, "") << c.uri;
    EXPECT_EQ(a.body, R"({"m_str":"The request was not run (the main queue is gone): try again later"})") << c.uri;
  }
  EXPECT_TRUE(main_->TakePosted().empty());
  EXPECT_FALSE(app_.log.Has("did not answer in time")) << app_.log.All();
}

TEST_F(RestServer, SessionsEndByIdlenessAndByAge) {
  platform::ManualClock clock(SYSTEMTIME{2026, 12, 4, 17, 23, 50, 0, 0});
  platform::ScopedClock scoped(clock);
  Start("[REST API]\n", 5, 1);
  const std::string id = CookieId(Call("GET", "/dicts/banks").cookie);
  ASSERT_FALSE(id.empty());
  // Used every 4 minutes it lives across midnight up to its hour.
  for (int i = 0; i < 14; ++i) {
    clock.Advance(4 * 60 * 1000);
    ASSERT_EQ(Call("GET", "/dicts/banks", false, id).status, 200) << i;
  }
  clock.Advance(4 * 60 * 1000 + 1);
  EXPECT_EQ(Call("GET", "/dicts/banks", false, id).status, 401);
  EXPECT_FALSE(server_->HasSession(id));

  const std::string idle = CookieId(Call("GET", "/dicts/banks").cookie);
  clock.Advance(5 * 60 * 1000);
  EXPECT_EQ(Call("GET", "/dicts/banks", false, idle).status, 200);
  clock.Advance(5 * 60 * 1000 + 10);
  EXPECT_EQ(Call("GET", "/dicts/banks", false, idle).status, 401);
  EXPECT_EQ(server_->SessionCount(), 0u);
}

TEST_F(RestServer, RepliesBecomeStatusAndJson) {
  Start();
  struct Case {
    ResultCode rc;
    const char* text;
    int status;
    std::string body;
  };
  const std::string cyrillic = tav::text::Utf8ToCp1251("Договор");
  const Case cases[] = {
      {S_OK, nullptr, 200, ""},
      {S_OK, "A-1", 200, R"({"m_str":"A-1"})"},
      {S_OK, cyrillic.c_str(), 200, R"({"m_str":"Договор"})"},
      {E_ABSENT, "no such agreement", 404, R"({"m_str":"no such agreement"})"},
      {E_ACCESSDENIED, nullptr, 400, R"({"m_str":"E_ACCESSDENIED"})"},
      {E_FAIL, nullptr, 400, R"({"m_str":"0x80004005"})"},
      {E_ABSENT, nullptr, 404, R"({"m_str":"E_ABSENT"})"},
      {E_FAIL, "refused", 400, R"({"m_str":"refused"})"},
      {E_DB_NO_CONNECTION, nullptr, 503, R"({"m_str":"E_DB_NO_CONNECTION"})"},
  };
  for (const Case& c : cases) {
    main_->SetReply([&c](const CMainQueueSource& s, uint32_t code, IData*) { SendText(s, code, c.rc, c.text); });
    const Answer a = Call("GET", "/docs/agreement/A-1");
    EXPECT_EQ(a.status, c.status) << c.body << app_.log.All();
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.contentType, "application/json; charset=UTF-8");
    // A 503 says when to come back; no other status does.
    EXPECT_EQ(a.retryAfter, c.status == 503 ? "1" : "") << c.body;
  }
  const auto posted = main_->TakePosted();
  ASSERT_EQ(posted.size(), std::size(cases));
  EXPECT_EQ(posted[0].code, trs::eReadAgrQuery);
  EXPECT_EQ(posted[0].text, "A-1");

  // The sink is an operator session to the main thread's requests.
  main_->SetReply([](const CMainQueueSource& s, uint32_t code, IData*) {
    auto* session = dynamic_cast<TAVConnectionSink*>(s.sink);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetUserName(), "ivanov");
    EXPECT_FALSE(session->CheckViewRight());  // no user directory here
    session->ReplyError(new TextReply(code | 0x06000000u, "absent"), E_ABSENT);
  });
  const Answer absent = Call("GET", "/docs/agreement/A-1");
  EXPECT_EQ(absent.status, 404);
  EXPECT_EQ(absent.body, R"({"m_str":"absent"})");
  // A request whose commit may be stored (its answer lost, its outcome not
  // learned) is not the database away: no 503 and no Retry-After that would
  // have the client store it twice.
  main_->SetReply([](const CMainQueueSource& s, uint32_t code, IData*) {
    dynamic_cast<TAVConnectionSink*>(s.sink)->ReplyOutcomeUnknown(
        new TextReply(code | 0x06000000u, "The outcome is not known"), E_DB_NO_CONNECTION);
  });
  const Answer unknown = Call("GET", "/docs/agreement/A-1");
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(unknown.retryAfter, "");
  EXPECT_EQ(unknown.body, R"({"m_str":"The outcome is not known"})");
  main_->SetReply([](const CMainQueueSource& s, uint32_t code, IData*) {
    dynamic_cast<TAVConnectionSink*>(s.sink)->ReplyOk(new TextReply(code | 0x06000000u, "done"));
  });
  const Answer done = Call("GET", "/docs/agreement/A-1");
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(done.body, R"({"m_str":"done"})");
}

// A request still queued when its time is up is taken out and never runs:
// the client told 503 may try again without the request happening twice.
// One the main thread has taken by then is waited for and answered with its
// result.
TEST_F(RestServer, ARequestAnswered503NeverRunsAndARunningOneIsAwaited) {
  app_.timeout_ms = 200;
  Start();
  std::mutex gate;
  gate.lock();
  main_->SetReply([&gate](const CMainQueueSource& s, uint32_t code, IData*) {
    if (code == trs::eReadBanksQuery) {
      std::lock_guard wait(gate);
      return SendText(s, code, S_OK, "banks");
    }
    SendText(s, code, S_OK, "ran");
  });
  // The main thread is held by the first request.
  auto running = std::async(std::launch::async, [&] { return Call("GET", "/dicts/banks"); });
  std::vector<Posted> posted;
  for (int i = 0; i < 2500 && posted.empty(); ++i) {
    posted = main_->TakePosted();
    if (posted.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(posted.size(), 1u);
  // Queued behind it: 503 once its time is up.
  const Answer insert = Call("POST", "/docs/agreement", true, "", R"({"agrnum":"B","agrtype":1})");
  EXPECT_EQ(insert.status, 503);
  EXPECT_EQ(insert.retryAfter, "1");
  EXPECT_EQ(insert.cookie, "") << "the session its login opened is taken back";
  EXPECT_EQ(insert.body,
            R"({"m_str":"The server did not take the request up within 0.2 s: it was not run; try again later"})");
  // The running one has passed its time as well (bounded only so that a
  // broken build fails instead of hanging), and is still awaited.
  for (int i = 0; i < 2500 && !app_.log.Has("REST request still running after 200 ms"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(app_.log.Has("REST request still running after 200 ms")) << app_.log.All();
  gate.unlock();
  const Answer banks = running.get();
  EXPECT_EQ(banks.status, 200);
  EXPECT_EQ(banks.body, R"({"m_str":"banks"})");
  // The insert never reaches the main thread: the next request is the next
  // one it runs.
  const Answer next = Call("DELETE", "/docs/agreement/A-1");
  EXPECT_EQ(next.status, 200);
  posted = main_->TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].code, trs::eDeleteAgrQuery);
  EXPECT_EQ(app_.queue.Backlog(), false);
}

// A worker that gives up on a running request (past the running wait too)
// never invites a retry: the request may still be stored. It answers 500
// without Retry-After, saying the outcome is not known yet and where to
// look (a read: that it changed nothing), drops the late reply safely and
// logs it as the request's outcome.
TEST_F(RestServer, TimedOutReplyIsDroppedSafely) {
  app_.timeout_ms = 200;
  app_.running_wait_ms = 200;
  Start();
  std::mutex gate;
  main_->SetReply([&gate](const CMainQueueSource& s, uint32_t code, IData*) {
    // Replies only after the worker has given up and answered.
    std::lock_guard wait(gate);
    SendText(s, code, S_OK, "late");
  });
  const std::string not_known =
      "The outcome is not known yet: the server began the request and did not finish it within 0.4 s, so it may "
      "still be stored. ";
  struct Case {
    const char* method;
    const char* uri;
    std::string body;
    std::string answer;
  };
  const std::string agreement = R"({"agrnum":"B","agrtype":1})";
  const Case cases[] = {
      {"GET", "/docs/agreement/A-1", "",
       "The server began the request and did not finish it within 0.4 s: it only reads, so it changed nothing and "
       "may be sent again"},
      {"POST", "/docs/agreement", agreement,
       not_known + "Look for the new agreement in the list of agreements (GET /docs/agreements) before creating it "
                   "again: if it is there, it was stored."},
      {"PUT", "/docs/agreement/A-1", agreement,
       not_known + "Look at agreement A-1 and its status (GET /docs/agreement/A-1) before sending the change again: "
                   "the change may be stored."},
      {"DELETE", "/docs/agreement/A-1", "",
       not_known + "Look for agreement A-1 (GET /docs/agreement/A-1) before deleting it again: if it is no longer "
                   "there, it was deleted."},
      {"POST", "/dicts/banks/refresh", "",
       not_known + "Look at the handbook's last request (GET /dicts/banks/refresh) before asking for it again."},
  };
  for (const Case& c : cases) {
    gate.lock();
    const Answer a = Call(c.method, c.uri, true, "", c.body);
    // The server's own answer, never the late reply, and no invitation to
    // send it again as it is.
    EXPECT_EQ(a.status, 500) << c.method << " " << c.uri;
    EXPECT_EQ(a.retryAfter, "") << c.uri;
    EXPECT_EQ(a.cookie.find("TAVRestAPISession"), 0u) << "its login's session stays: " << c.uri;
    EXPECT_EQ(a.body, R"({"m_str":")" + c.answer + R"("})") << c.uri;
    // Its objects are kept, and the last case's too: they go with the
    // next REST reply on the main thread (this one's, held at the gate).
    EXPECT_EQ(AbandonedRestQueryCount(), &c == cases ? 1u : 2u) << c.uri;
    gate.unlock();
    // The late reply went nowhere but the log, as the request's outcome.
    const std::string line = std::string("REST request ") + c.method + " " + c.uri +
                             " of user ivanov ended after its answer said its outcome was not known yet: 200 "
                             R"({"m_str":"late"})";
    for (int i = 0; i < 2500 && !app_.log.Has(line); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(app_.log.Has(line)) << line << "\n" << app_.log.All();
  }
  EXPECT_FALSE(app_.log.Has("REST answers 503")) << app_.log.All();
  // Once every reply came and the queue is done with the last of them, the
  // kept objects can go.
  main_.reset();
  app_.queue.Clear();
  ReleaseAbandonedRestQueries(false);
  EXPECT_EQ(AbandonedRestQueryCount(), 0u);
}

// A text payload whose JSON form is made only once the gate opens.
class GatedText final : public RData<tavdata::CStringStruct> {
 public:
  explicit GatedText(std::mutex& gate) : gate_(gate) { WriteAt(0, "late", 5); }
  Poco::Dynamic::Var ToJson() const override {
    std::lock_guard wait(gate_);
    return RData<tavdata::CStringStruct>::ToJson();
  }

 private:
  std::mutex& gate_;
};

TEST_F(RestServer, AReplyUnderWayWhenTheWaitEndsKeepsItsObjects) {
  app_.timeout_ms = 200;
  app_.running_wait_ms = 200;
  Start();
  std::mutex gate;
  gate.lock();
  main_->SetReply([&gate](const CMainQueueSource& s, uint32_t code, IData*) {
    // The reply has begun (the sink is in use) when the worker gives up.
    trs::DataHeader header(0, code | 0x06000000u, 0, S_OK);
    s.sink->SendReply(&header, new GatedText(gate), true);
  });
  const Answer a = Call("GET", "/docs/agreement/A-1");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.retryAfter, "");
  EXPECT_EQ(AbandonedRestQueryCount(), 1u);
  gate.unlock();
  main_->SetReply([](const CMainQueueSource& s, uint32_t code, IData*) { SendText(s, code, S_OK, "next"); });
  // The next REST reply on the main thread frees what the finished one kept;
  // its own objects wait for the reply after it.
  const Answer next = Call("GET", "/docs/agreement/A-1");
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, R"({"m_str":"next"})");
  // The worker hands its objects on once it has written the answer.
  for (int i = 0; i < 2500 && AbandonedRestQueryCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(AbandonedRestQueryCount(), 1u);
}

// A handler logs its outcome with the session's user after its reply, when
// the worker may have answered the client and ended already.
TEST_F(RestServer, AHandlerUsesItsSinkAfterTheReply) {
  Start();
  std::mutex gate;
  gate.lock();
  std::string user_after;
  main_->SetReply([&](const CMainQueueSource& s, uint32_t code, IData*) {
    SendText(s, code, S_OK, "done");
    std::lock_guard wait(gate);
    user_after = s.sink->GetUserName();
  });
  const Answer a = Call("GET", "/docs/agreement/A-1");
  EXPECT_EQ(a.status, 200);
  // The worker is done once it has handed the objects on (bounded only so
  // that a broken build fails instead of hanging).
  for (int i = 0; i < 2500 && AbandonedRestQueryCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(AbandonedRestQueryCount(), 1u);
  gate.unlock();
  main_->SetReply([](const CMainQueueSource& s, uint32_t code, IData*) { SendText(s, code, S_OK, "next"); });
  EXPECT_EQ(Call("GET", "/docs/agreement/A-1").status, 200);
  EXPECT_EQ(user_after, "ivanov");
}

TEST_F(RestServer, RoutesAndWhatTheyPost) {
  Start();
  struct Case {
    const char* method;
    const char* uri;
    int status;
    uint32_t code;  // 0: nothing posted
    std::string text;
  };
  const Case cases[] = {
      {"GET", "/dicts/parts", 200, trs::eReadPartsQuery, ""},
      {"GET", "//dicts//parts/", 200, trs::eReadPartsQuery, ""},
      {"GET", "/dicts/Parts", 400, 0, ""},
      {"PUT", "/dicts/parts", 400, 0, ""},
      {"HEAD", "/dicts/parts", 400, 0, ""},
      {"HEAD", "/nothing", 404, 0, ""},
      {"GET", "/dicts/banks?id=%2B12", 200, trs::eReadBanksQuery, "id = 12"},
      {"GET", "/dicts/banks?id=%2012", 200, trs::eReadBanksQuery, "id = 12"},
      {"GET", "/dicts/banks?id=12abc", 400, 0, ""},
      {"GET", "/dicts/banks?id=", 400, 0, ""},
      {"GET", "/dicts/banks?id=99999999999", 400, 0, ""},
      {"GET", "/dicts/banks?isin=X", 200, trs::eReadBanksQuery, ""},
      {"GET", "/dicts/issues?id=5&isin=ABC", 200, trs::eReadIssuesQuery, "id = 5 AND isin = 'ABC'"},
      {"GET", "/dicts/issues?isin=AB-1", 400, 0, ""},
      {"POST", "/dicts/banks/refresh", 200, trs::eTavBanksQuery, ""},
      {"POST", "/dicts/clients/refresh", 400, 0, ""},
      {"GET", "/dicts/clients/refresh", 400, 0, ""},
      {"PUT", "/dicts/parts/refresh", 404, 0, ""},
      {"GET", "/dicts/banks/refresh", 200, trs::eGetParamQuery, "last_bank_date"},
      {"GET", "/sys/parameter/x/y", 200, trs::eGetParamQuery, "x"},
      {"GET", "/sys/parameter", 404, 0, ""},
      {"GET", "/docs/agreements?status=asDraft&agrnum=A%271", 200, trs::eAgrsQuery,
       "agrnum = 'A''1' AND status = " + std::to_string(tav::json::DocStatusFromName("asDraft"))},
      {"GET", "/docs/agreements/A-1?agrnum=B&date=2021-03-01T10:00:00", 200, trs::eAgrsQuery,
       "agrnum = 'A-1' AND modify_time >= '2021-03-01T10:00:00Z' AND modify_time <= '2021-03-02T09:59:59Z'"},
      {"GET", "/docs/agreements?date=2021-13-01T00:00:00", 400, 0, ""},
      {"GET", "/docs/agreements?date=yesterday", 400, 0, ""},
      // The four ISO 8601 forms beside the whole one that the date library
      // reads as written: a date alone, a time without seconds, a fraction
      // of a second (dropped), the zone named UTC.
      {"GET", "/docs/agreements?date=2021-03-01", 200, trs::eAgrsQuery,
       "modify_time >= '2021-03-01T00:00:00Z' AND modify_time <= '2021-03-01T23:59:59Z'"},
      {"GET", "/docs/agreements?date=2021-03-01T10:00", 200, trs::eAgrsQuery,
       "modify_time >= '2021-03-01T10:00:00Z' AND modify_time <= '2021-03-02T09:59:59Z'"},
      {"GET", "/docs/agreements?date=2021-03-01T10:00:00.5Z", 200, trs::eAgrsQuery,
       "modify_time >= '2021-03-01T10:00:00Z' AND modify_time <= '2021-03-02T09:59:59Z'"},
      {"GET", "/docs/agreements?date=2021-03-01T10:00:00UTC", 200, trs::eAgrsQuery,
       "modify_time >= '2021-03-01T10:00:00Z' AND modify_time <= '2021-03-02T09:59:59Z'"},
      // What the library reads as another date, or past what it reads.
      {"GET", "/docs/agreements?date=2021-03-01T10:20%2B03:00", 400, 0, ""},
      {"GET", "/docs/agreements?date=2021-03-01T10:00:00xyz", 400, 0, ""},
      {"GET", "/docs/agreements?date=2021-03-01Tab:00:00", 400, 0, ""},
      {"GET", "/docs/agreements?date=2021-03-01T10:00:00.", 400, 0, ""},
      {"GET", "/docs/agreements?date=2021-3-1", 400, 0, ""},
      {"GET", "/docs/agreements?date=0000-01-01T00:00:00", 400, 0, ""},
      {"GET", "/docs/agreements?date=2021-03-01T10:00:00-05:00", 200, trs::eAgrsQuery,
       "modify_time >= '2021-03-01T10:00:00Z' AND modify_time <= '2021-03-02T09:59:59Z'"},
      {"GET", "/docs/agreement/A-1%00x", 400, 0, ""},
      {"DELETE", "/docs/agreement/A-1%00", 400, 0, ""},
      {"GET", "/docs/agreements?agrnum=A-1%00x", 400, 0, ""},
      {"GET", "/dicts/banks?id=12%00abc", 400, 0, ""},
      {"GET", "/docs/agreements?status=nosuch", 400, 0, ""},
      {"GET", "/docs/agreements?status=amAgreementSign", 200, trs::eAgrsQuery, "status = 0"},
      {"GET", "/%", 400, 0, ""},
      {"GET", "/dicts/banks?id=%zz", 400, 0, ""},
      {"GET", "/docs/agreements?date=2021-03-01T00:00:00Z", 200, trs::eAgrsQuery,
       "modify_time >= '2021-03-01T00:00:00Z' AND modify_time <= '2021-03-01T23:59:59Z'"},
      {"DELETE", "/docs/agreement/17", 200, trs::eDeleteAgrQuery, "17"},
      {"POST", "/docs/agreement/17", 404, 0, ""},
      {"GET", "/docs/agreement", 404, 0, ""},
      {"GET", "/docs/agreement/12345678901234567", 400, 0, ""},
      {"GET", "/docs/agreement/17/signatures", 200, trs::eGetSignatureAttributesQuery, ""},
      {"POST", "/docs/agreement/17/signatures", 404, 0, ""},
      {"GET", "/", 404, 0, ""},
      {"GET", "/docs", 404, 0, ""},
  };
  for (const Case& c : cases) {
    const Answer a = Call(c.method, c.uri);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.uri;
    const auto posted = main_->TakePosted();
    if (c.code == 0) {
      EXPECT_TRUE(posted.empty()) << c.method << " " << c.uri;
    } else {
      ASSERT_EQ(posted.size(), 1u) << c.method << " " << c.uri;
      EXPECT_EQ(posted[0].code, c.code) << c.uri;
      if (c.code != trs::eGetSignatureAttributesQuery) {
        EXPECT_EQ(posted[0].text, c.text) << c.uri;
      }
    }
  }
  const Answer options = Call("OPTIONS", "/dicts/banks");
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.allow, "GET, OPTIONS");
  EXPECT_EQ(options.contentType, "application/json");
  EXPECT_TRUE(main_->TakePosted().empty());
  EXPECT_TRUE(app_.log.Has("REST handler DictionaryResource: std::exception while parsing parameter: Wrong id value"));
}

TEST_F(RestServer, AgreementBodiesAreChecked) {
  Start();
  const std::string body = R"({"agrnum":"B","agrtype":1})";
  EXPECT_EQ(Call("PUT", "/docs/agreement/A-1", true, "", body).status, 200);
  auto posted = main_->TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].code, trs::eUpdateAgrQuery);
  EXPECT_EQ(posted[0].agrnum, "A-1");

  EXPECT_EQ(Call("POST", "/docs/agreement", true, "", body).status, 200);
  posted = main_->TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].code, trs::eInsertAgrQuery);
  EXPECT_EQ(posted[0].agrnum, "B");

  const Answer xml = Call("POST", "/docs/agreement", true, "", "<a/>", "application/xml");
  EXPECT_EQ(xml.status, 400);
  const Answer broken = Call("POST", "/docs/agreement", true, "", "{not json");
  EXPECT_EQ(broken.status, 400);
  EXPECT_TRUE(main_->TakePosted().empty());

  // Bodies no agreement comes from: 400 at once, nothing posted, and no
  // type name of the program in the answer. A POST's refusal carries the
  // exception's display text as its reason phrase (the library's bad cast
  // without the types it names).
  struct Case {
    const char* method;
    const char* uri;
    const char* body;
    const char* in_body;  // "" for an empty body
    const char* reason;
  };
  const Case bad[] = {
      {"PUT", "/docs/agreement/A-1", "[1]", "", "Bad Request"},
      {"POST", "/docs/agreement", "[1]", R"({"m_str":"Bad cast exception: not a JSON object"})",
       "Bad cast exception: not a JSON object"},
      {"PUT", "/docs/agreement/A-1", "[]", "", "Bad Request"},
      {"PUT", "/docs/agreement/A-1", R"({"unitsn":1e400})", "Not a valid floating-point number: 1e400", ""},
      {"POST", "/docs/agreement", R"({"unitsn":1e400})", "Not a valid floating-point number: 1e400", ""},
  };
  for (const Case& c : bad) {
    const Answer a = Call(c.method, c.uri, true, "", c.body);
    EXPECT_EQ(a.status, 400) << c.method << " " << c.body;
    if (*c.in_body == '\0') {
      EXPECT_EQ(a.body, "") << c.method << " " << c.body;
    } else {
      EXPECT_NE(a.body.find(c.in_body), std::string::npos) << c.method << " " << c.body << ": " << a.body;
    }
    if (*c.reason != '\0') {
      EXPECT_EQ(a.reason, c.reason) << c.method << " " << c.body;
    }
    for (const std::string& text : {a.body, a.reason}) {
      EXPECT_EQ(text.find("N4Poco"), std::string::npos) << text;
      EXPECT_EQ(text.find("Poco::"), std::string::npos) << text;
    }
    EXPECT_TRUE(main_->TakePosted().empty()) << c.method << " " << c.body;
  }
}

TEST_F(RestServer, StartFailuresAndStop) {
  HTTPServer never(&app_);
  never.Stop();  // before a start: nothing
  Start();
  // The port is taken now.
  settings_.SetHttpPort(server_->Port());
  HTTPServer second(&app_);
  EXPECT_ANY_THROW(second.Start(settings_));
  second.Stop();

  settings_.SetHttpPort(0);
  std::ofstream(dir_ + "/zero.ini") << "[httpserver]\nmaxThreads=0\n";
  settings_.IniPath = dir_ + "/zero.ini";
  EXPECT_ANY_THROW(HTTPServer(&app_).Start(settings_));
  std::ofstream(dir_ + "/TavServer.cfg") << "[REST API]\n";
  settings_.IniPath = dir_ + "/TavServer.cfg";
  try {
    HTTPServer(&app_).Start(settings_);
    ADD_FAILURE() << "started with a .cfg file";
  } catch (const Poco::Exception& e) {
    EXPECT_NE(e.displayText().find("Unsupported configuration file type"), std::string::npos);
  }
}

// ---- HTTPS -------------------------------------------------------------------

class RestHttps : public RestServer {
 protected:
  // A self-signed certificate and its key as <name>.pem and <name>.key.
  void MakeCertificate(const std::string& name) {
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name + " -keyout " + dir_ +
                            "/" + name + ".key -out " + dir_ + "/" + name + ".pem >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void StartHttps(const std::string& tls = "verificationMode=none\n") {
    MakeCertificate("localhost");
    Start("[REST API]\n[openSSL.server]\nprivateKeyFile=" + dir_ + "/localhost.key\ncertificateFile=" + dir_ +
          "/localhost.pem\n" + tls);
    ASSERT_TRUE(server_->IsHttps());
  }
  // A raw TLS handshake limited to one protocol version, with a client
  // certificate when named: true when accepted.
  bool Handshake(int version, const std::string& client = "", const char* ciphers = "ALL:@SECLEVEL=0") {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!client.empty()) {
      SSL_CTX_use_certificate_file(ctx, (dir_ + "/" + client + ".pem").c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_use_PrivateKey_file(ctx, (dir_ + "/" + client + ".key").c_str(), SSL_FILETYPE_PEM);
    }
    SSL_CTX_set_min_proto_version(ctx, version);
    SSL_CTX_set_max_proto_version(ctx, version);
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, ciphers);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server_->Port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      ok = SSL_connect(ssl) == 1;
      SSL_free(ssl);
    }
    close(fd);
    SSL_CTX_free(ctx);
    ERR_clear_error();
    return ok;
  }
};

TEST_F(RestHttps, ServesTls12AndRefusesTls11) {
  StartHttps();
  EXPECT_TRUE(Handshake(TLS1_2_VERSION));
  EXPECT_FALSE(Handshake(TLS1_1_VERSION));

  Poco::Net::Context::Ptr client =
      new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", Poco::Net::Context::VERIFY_NONE);
  Poco::Net::HTTPSClientSession session("127.0.0.1", server_->Port(), client);
  const Answer none = Exchange(session, "GET", "/dicts/banks", false, "", "", "");
  EXPECT_EQ(none.status, 401);
  Poco::Net::HTTPSClientSession again("127.0.0.1", server_->Port(), client);
  const Answer login = Exchange(again, "GET", "/dicts/banks", true, "", "", "");
  EXPECT_EQ(login.status, 200);
  EXPECT_NE(Poco::toLower(login.cookie).find("; secure"), std::string::npos) << login.cookie;
  EXPECT_FALSE(app_.log.Has("REST API serves plain HTTP"));
}

TEST_F(RestHttps, OffersForwardSecretAeadSuitesUnlessTheSettingsNameAList) {
  StartHttps();
  struct Case {
    const char* suites;
    bool accepted;
  };
  const Case cases[] = {
      {"ECDHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0", true}, {"ECDHE-RSA-AES256-GCM-SHA384:@SECLEVEL=0", true},
      {"ECDHE-RSA-CHACHA20-POLY1305:@SECLEVEL=0", true}, {"AES128-SHA:@SECLEVEL=0", false},  // RSA key exchange, CBC
      {"AES128-GCM-SHA256:@SECLEVEL=0", false},                                              // RSA key exchange
      {"ECDHE-RSA-AES128-SHA:@SECLEVEL=0", false},                                           // CBC with SHA-1
      {"ECDHE-RSA-AES256-SHA384:@SECLEVEL=0", false},    {"DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Handshake(TLS1_2_VERSION, "", c.suites), c.accepted) << c.suites;
  EXPECT_TRUE(Handshake(TLS1_3_VERSION));
  // A list in the settings is taken as it is.
  server_.reset();
  StartHttps("verificationMode=none\ncipherList=AES128-SHA:@SECLEVEL=0\n");
  EXPECT_TRUE(Handshake(TLS1_2_VERSION, "", "AES128-SHA:@SECLEVEL=0"));
}

TEST_F(RestHttps, ClientCertificateThatDoesNotVerifyIsRefused) {
  MakeCertificate("trusted");
  MakeCertificate("stranger");
  StartHttps("verificationMode=relaxed\ncaConfig=" + dir_ + "/trusted.pem\n");
  EXPECT_TRUE(Handshake(TLS1_2_VERSION));
  EXPECT_TRUE(Handshake(TLS1_2_VERSION, "trusted"));
  EXPECT_FALSE(Handshake(TLS1_2_VERSION, "stranger"));
}

TEST_F(RestServer, SessionUserAndSeparateLogins) {
  Start();
  const std::string first = CookieId(Call("GET", "/dicts/banks").cookie);
  const std::string second = CookieId(Call("GET", "/dicts/banks").cookie);
  EXPECT_NE(first, second);
  EXPECT_EQ(server_->SessionCount(), 2u);
  main_->TakePosted();
  // A live cookie wins over the Basic credentials the request brings.
  Poco::Net::HTTPClientSession session("127.0.0.1", server_->Port());
  Poco::Net::HTTPRequest request("GET", "/dicts/banks", Poco::Net::HTTPMessage::HTTP_1_1);
  Poco::Net::HTTPBasicCredentials("petrov", "other").authenticate(request);
  Poco::Net::NameValueCollection cookies;
  cookies.add(kSessionCookie, first);
  request.setCookies(cookies);
  session.sendRequest(request);
  Poco::Net::HTTPResponse response;
  session.receiveResponse(response);
  EXPECT_EQ(response.getStatus(), 200);
  const auto posted = main_->TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].user, "ivanov");
  // An unknown cookie counts as none.
  EXPECT_EQ(Call("GET", "/dicts/banks", false, "00000000-0000-0000-0000-000000000000").status, 401);
}

TEST_F(RestServer, ASessionEndsWithItsUsersPasswordFreezeOrAccount) {
  Start();
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"password changed", [this] { app_.SetPassword("ivanov", "other"); }},
      {"frozen", [this] { app_.Freeze("ivanov"); }},
      {"deleted", [this] { app_.Remove("ivanov"); }},
      {"deleted, a new account of the name",
       [this] {
         app_.Remove("ivanov");
         app_.AddUser("ivanov", "secret");
       }},
  };
  for (const Case& c : cases) {
    app_.AddUser("ivanov", "secret");
    const std::string id = CookieId(Call("GET", "/dicts/banks").cookie);
    ASSERT_EQ(Call("GET", "/dicts/banks", false, id).status, 200) << c.what;
    c.change();
    EXPECT_EQ(Call("GET", "/dicts/banks", false, id).status, 401) << c.what;
    EXPECT_FALSE(server_->HasSession(id)) << c.what;
  }
}

// Whether its body was made on the main thread (a text) or is written by
// the worker as it is made (rows given away), a large reply to a client
// that does not read holds only that client's worker.
TEST_F(RestServer, AClientThatDoesNotReadHoldsOnlyItsOwnWorker) {
  Start();
  const std::string big(24u << 20, 'x');
  auto* rows = new CDataVector<tavdata::CCountryStruct>();
  for (int i = 0; i < 100000; ++i) {  // 8 MB of text, more than the sockets hold
    tavdata::CCountryStruct c;
    c.id = i;
    std::snprintf(c.name, sizeof c.name, "country %d", i);
    ASSERT_EQ(rows->WriteAll(&c), S_OK);
  }
  bool text = true;
  main_->SetReply([&](const CMainQueueSource& s, uint32_t code, IData*) {
    if (code != trs::eReadAgrQuery) return SendText(s, code, S_OK, "small");
    if (text) return SendText(s, code, S_OK, big.c_str());
    trs::DataHeader header(0, code | 0x06000000u, 0, S_OK);
    s.sink->SendReply(&header, std::exchange(rows, nullptr), true);
  });
  for (const bool made_as_text : {true, false}) {
    text = made_as_text;
    // Asks for a large body and never reads it.
    const int fd = ConnectRaw(server_->Port(), 4096);
    ASSERT_GE(fd, 0);
    const std::string request =
        "GET /docs/agreement/A-1 HTTP/1.1\r\nHost: x\r\nAuthorization: Basic aXZhbm92OnNlY3JldA==\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    for (int i = 0; i < 500 && main_->TakePosted().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The main thread goes on: the next requests are answered while the
    // first client still does not read.
    for (int i = 0; i < 3; ++i) {
      Poco::Net::HTTPClientSession session("127.0.0.1", server_->Port());
      session.setTimeout(Poco::Timespan(5, 0));
      const Answer a = Exchange(session, "GET", "/dicts/banks", true, "", "", "");
      EXPECT_EQ(a.status, 200) << made_as_text << i;
      EXPECT_EQ(a.body, R"({"m_str":"small"})");
    }
    ::close(fd);
  }
  if (rows) rows->Release();
}

// A client that pipelines requests and does not read its answers posts no
// more of them to the main thread once 64 KB of its answers wait unsent:
// it waits under the send deadline, counted with the heads.
TEST_F(RestServer, AClientThatLeavesItsAnswersUnreadPostsNoMore) {
  Start();
  const std::string half_mb(512u << 10, 'x');
  main_->SetReply([&](const CMainQueueSource& s, uint32_t code, IData*) { SendText(s, code, S_OK, half_mb.c_str()); });
  const int fd = ConnectRaw(server_->Port(), 4096);
  ASSERT_GE(fd, 0);
  std::string requests;
  for (int i = 0; i < 20; ++i)
    requests += "GET /dicts/banks HTTP/1.1\r\nHost: x\r\nAuthorization: Basic aXZhbm92OnNlY3JldA==\r\n\r\n";
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), ssize_t(requests.size()));
  size_t posted = 0;
  for (int i = 0; i < 2500 && !(posted >= 1 && server_->HeadWatch()->HeadsInProgress() == 1); ++i) {
    posted += main_->TakePosted().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  posted += main_->TakePosted().size();
  EXPECT_GE(posted, 1u);
  EXPECT_LE(posted, 2u) << "answers of 512 KB, none read";
  EXPECT_EQ(server_->HeadWatch()->HeadsInProgress(), 1u);
  ::close(fd);
}

// A large list that nobody else holds goes to the worker as its rows, and
// the worker writes their JSON text: the body is the one the main thread
// makes for rows it still shares, an array of every row.
TEST_F(RestServer, ALargeListIsWrittenFromItsRowsByTheWorker) {
  Start();
  auto* rows = new CDataVector<tavdata::CCountryStruct>();
  constexpr int kRows = 1000;  // beyond the size below which replies are copied
  for (int i = 0; i < kRows; ++i) {
    tavdata::CCountryStruct c;
    c.id = i;
    std::snprintf(c.code, sizeof c.code, "C%02d", i % 100);
    std::snprintf(c.name, sizeof c.name, "country %d", i);
    c.active = 1;
    ASSERT_EQ(rows->WriteAll(&c), S_OK);
  }
  ASSERT_GE(rows->GetSize(), trs::kSharedPayloadBytes);
  bool last = false;
  main_->SetReply([&](const CMainQueueSource& s, uint32_t code, IData*) {
    trs::DataHeader header(0, code | 0x06000000u, 0, S_OK);
    // The first reply shares the rows with the test; the last gives the test's own reference away.
    if (!last) rows->AddRef();
    s.sink->SendReply(&header, rows, true);
  });
  const Answer shared = Call("GET", "/dicts/countries");
  last = true;
  const Answer given = Call("GET", "/dicts/countries");
  ASSERT_EQ(shared.status, 200);
  ASSERT_EQ(given.status, 200);
  EXPECT_TRUE(given.body == shared.body);
  const Poco::JSON::Array::Ptr array = Poco::JSON::Parser().parse(given.body).extract<Poco::JSON::Array::Ptr>();
  ASSERT_EQ(int(array->size()), kRows);
  EXPECT_EQ(array->getObject(kRows - 1)->getValue<std::string>("name"), "country 999");
}

// A connection to the REST port that has sent part of a head.
int OpenHalfHead(uint16_t port) {
  const int fd = ConnectRaw(port);
  if (fd < 0) return -1;
  const std::string part = "GET /dicts/banks HTTP/1.1\r\nHo";
  (void)::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
  return fd;
}

// Whether the server ends the connection within the time (reads until EOF).
bool ClosedWithin(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  char buffer[512];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    const int left =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (::poll(&p, 1, std::max(left, 1)) <= 0) continue;
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
  return false;
}

TEST_F(RestServer, SlowHeadsNeitherHoldTheWorkersNorStayOpen) {
  Start("[REST API]\n[httpserver]\nmaxThreads=8\n");
  ASSERT_EQ(server_->HeadWatch()->MaxHeads(), size_t(MaxHeadsInProgress(8)));
  std::vector<int> slow;
  for (int i = 0; i < 16; ++i) slow.push_back(OpenHalfHead(server_->Port()));
  // Twice as many slow clients as worker threads: a whole request is still served.
  for (int i = 0; i < 3; ++i) {
    Poco::Net::HTTPClientSession session("127.0.0.1", server_->Port());
    session.setTimeout(Poco::Timespan(3, 0));
    EXPECT_EQ(Exchange(session, "GET", "/dicts/banks", true, "", "", "").status, 200) << i;
  }
  EXPECT_LE(server_->HeadWatch()->HeadsInProgress(), server_->HeadWatch()->MaxHeads());
  // Every slow head ends with its deadline (a byte now and then does not help).
  for (int fd : slow) (void)::send(fd, "s", 1, MSG_NOSIGNAL);
  const int margin = int(kRequestHeadDeadline.count()) + 5000;
  for (int fd : slow) {
    EXPECT_TRUE(ClosedWithin(fd, margin));
    ::close(fd);
  }
  for (int i = 0; i < 100 && server_->HeadWatch()->Connections() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server_->HeadWatch()->Connections(), 0u);
}

// One user holds at most a quarter of the workers: a request beyond its share is
// answered 503 at once (saying so, with when to try again) and never posted, while another user is served; a
// body announced and not sent is read under the watch (with its own
// deadline), not as a request whose head is complete.
TEST_F(RestServer, OneUserHoldsAtMostItsShareOfTheWorkers) {
  Start("[REST API]\n[httpserver]\nmaxThreads=8\n");
  ASSERT_EQ(MaxRequestsPerUser(8), 2);
  app_.AddUser("petrov", "secret");
  // ivanov's handbook reads are answered only when the test says so.
  std::mutex held_mutex;
  std::vector<CMainQueueSource> held_sources;
  main_->SetReply([&](const CMainQueueSource& s, uint32_t code, IData*) {
    if (s.sink->GetUserName() == "ivanov" && code == trs::eReadBanksQuery) {
      std::lock_guard lock(held_mutex);
      held_sources.push_back(s);
      return;
    }
    SendText(s, code, S_OK, "ok");
  });
  auto held_count = [&] {
    std::lock_guard lock(held_mutex);
    return held_sources.size();
  };
  const std::string ivanov = "Authorization: Basic aXZhbm92OnNlY3JldA==\r\n";  // ivanov:secret
  const std::string petrov = "Authorization: Basic cGV0cm92OnNlY3JldA==\r\n";  // petrov:secret
  const std::string banks = "GET /dicts/banks HTTP/1.1\r\nHost: x\r\n";
  std::vector<std::future<std::string>> held;
  for (int i = 0; i < 2; ++i)
    held.push_back(std::async(std::launch::async, [&] { return RawExchange(server_->Port(), banks + ivanov + "\r\n"); }));
  // Whatever fails below, the held requests are answered.
  HeldAnswers answer{held_mutex, held_sources};
  for (int i = 0; i < 2500 && held_count() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(held_count(), 2u);
  const std::string beyond = RawExchange(server_->Port(), banks + ivanov + "\r\n");
  EXPECT_NE(beyond.find(" 503 "), std::string::npos) << beyond;
  EXPECT_NE(beyond.find("\r\nRetry-After: 1\r\n"), std::string::npos) << beyond;
  EXPECT_NE(beyond.find(R"({"m_str":"The user's share of the workers is in use: 2 requests in progress"})"),
            std::string::npos)
      << beyond;
  // The request is not run: its login gives no session.
  EXPECT_EQ(beyond.find("Set-Cookie"), std::string::npos) << beyond;
  EXPECT_EQ(server_->SessionCount(), 2u) << "the two held requests' sessions only";
  const std::string other = RawExchange(server_->Port(), banks + petrov + "\r\n");
  EXPECT_NE(other.find(" 200 "), std::string::npos) << other;

  // petrov's body that does not come is a read in progress.
  const int put = ConnectRaw(server_->Port());
  ASSERT_GE(put, 0);
  const std::string head = "PUT /docs/agreement/A-1 HTTP/1.1\r\nHost: x\r\n" + petrov +
                           "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n{";
  ASSERT_EQ(::send(put, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
  // Once the head is in (logged after its login), the body is awaited under the watch.
  auto body_awaited = [&] {
    return app_.log.Has("REST Request PUT: /docs/agreement/A-1") && server_->HeadWatch()->BodiesInProgress() == 1;
  };
  for (int i = 0; i < 2500 && !body_awaited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(body_awaited());
  ::close(put);
  answer();
  for (auto& f : held) EXPECT_NE(f.get().find(R"({"m_str":"held"})"), std::string::npos);
  std::vector<std::string> users;
  for (const Posted& p : main_->TakePosted()) users.push_back(p.user);
  EXPECT_EQ(users, (std::vector<std::string>{"ivanov", "ivanov", "petrov"}))
      << "nothing more: not the third of ivanov, not the PUT without its body";
}

// Users at their share together hold at most half the workers beyond each
// one's first request: with eight workers, two users at their share of two
// leave a third user his first request but not his second (503 at once,
// saying so, with when to try again),
// and a fourth user his first, answered 200.
TEST_F(RestServer, UsersAtTheirShareLeaveAnotherUserHisFirstRequest) {
  Start("[REST API]\n[httpserver]\nmaxThreads=8\n");
  for (const char* name : {"petrov", "sidorov", "kuznetsov"}) app_.AddUser(name, "secret");
  // The first five reads are answered only when the test says so.
  std::mutex held_mutex;
  std::vector<CMainQueueSource> held_sources;
  size_t held_ever = 0;
  main_->SetReply([&](const CMainQueueSource& s, uint32_t code, IData*) {
    {
      std::lock_guard lock(held_mutex);
      if (code == trs::eReadBanksQuery && held_ever < 5) {
        ++held_ever;
        held_sources.push_back(s);
        return;
      }
    }
    SendText(s, code, S_OK, "ok");
  });
  auto held_count = [&] {
    std::lock_guard lock(held_mutex);
    return held_sources.size();
  };
  std::vector<std::future<std::string>> held;
  // Whatever fails below, the held requests are answered before their futures end.
  HeldAnswers answer{held_mutex, held_sources};
  auto banks = [](const char* basic) {
    return std::string("GET /dicts/banks HTTP/1.1\r\nHost: x\r\nAuthorization: Basic ") + basic + "\r\n\r\n";
  };
  const char* ivanov = "aXZhbm92OnNlY3JldA==";         // ivanov:secret
  const char* petrov = "cGV0cm92OnNlY3JldA==";         // petrov:secret
  const char* sidorov = "c2lkb3JvdjpzZWNyZXQ=";        // sidorov:secret
  const char* kuznetsov = "a3V6bmV0c292OnNlY3JldA==";  // kuznetsov:secret
  // One after another, each held before the next is sent.
  for (const char* user : {ivanov, ivanov, petrov, petrov, sidorov}) {
    const size_t before = held_count();
    held.push_back(std::async(std::launch::async, [&, user] { return RawExchange(server_->Port(), banks(user)); }));
    for (int i = 0; i < 2500 && held_count() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(held_count(), before + 1);
  }
  const std::string second = RawExchange(server_->Port(), banks(sidorov));
  EXPECT_NE(second.find(" 503 "), std::string::npos) << second;
  EXPECT_NE(second.find("\r\nRetry-After: 1\r\n"), std::string::npos) << second;
  EXPECT_NE(second.find(R"({"m_str":"The users' share of the workers is in use: 5 requests in progress"})"),
            std::string::npos)
      << second;
  const std::string first = RawExchange(server_->Port(), banks(kuznetsov));
  EXPECT_NE(first.find(" 200 "), std::string::npos) << first;
  EXPECT_TRUE(app_.log.Has("REST users have 5 requests in progress: more of user sidorov are answered 503"));
  answer();
  for (auto& f : held) EXPECT_NE(f.get().find(R"({"m_str":"held"})"), std::string::npos);
}

// Reads one answer (head and body of the length it gives) from a raw
// connection; its status, 0 when the connection ended first.
int ReadRawAnswer(int fd) {
  std::string head;
  char c;
  while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos) {
    if (::recv(fd, &c, 1, 0) != 1) return 0;
    head += c;
  }
  const size_t length_at = Poco::toLower(head).find("content-length: ");
  size_t length = length_at == std::string::npos ? 0 : std::stoul(head.substr(length_at + 16));
  for (char buffer[4096]; length > 0;) {
    const ssize_t n = ::recv(fd, buffer, std::min(length, sizeof buffer), 0);
    if (n <= 0) return 0;
    length -= size_t(n);
  }
  return head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
}

// Strangers that send the administrator's name with a wrong password, from
// sixteen connections of another address, take none of the administrator's
// share: its own Basic requests are all answered.
TEST_F(RestServer, StrangersSendingAUsersNameTakeNoneOfItsShare) {
  // Workers enough for every connection: what is measured is the logins'
  // turns, not connections waiting for a worker.
  Start("[REST API]\n[httpserver]\nmaxThreads=32\n");
  app_.AddUser("admin", "right");
  const std::string wrong = "GET /dicts/banks HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YWRtaW46d3Jvbmc=\r\n\r\n";
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};  // 401s the strangers received
  std::vector<std::thread> strangers;
  for (int i = 0; i < 16; ++i)
    strangers.emplace_back([&] {
      while (!stop) {
        const int fd = ConnectRaw(server_->Port(), 0, 0x7F000002);  // 127.0.0.2
        if (fd < 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        timeval timeout{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        while (!stop && ::send(fd, wrong.data(), wrong.size(), MSG_NOSIGNAL) == ssize_t(wrong.size())) {
          const int status = ReadRawAnswer(fd);
          if (status == 401) ++refused;
          if (status != 401) break;
        }
        ::close(fd);
      }
    });
  // Until the strangers' wrong passwords are being checked, within a bound
  // only a hung server reaches (each check hashes a password: on a busy
  // machine the first sixteen took more than 5 s).
  for (int i = 0; i < 6000 && refused < 16; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<int> statuses;
  for (int i = 0; i < 20; ++i) {
    Poco::Net::HTTPClientSession session("127.0.0.1", server_->Port());
    Poco::Net::HTTPRequest request("GET", "/dicts/banks", Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTTPBasicCredentials("admin", "right").authenticate(request);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    statuses.push_back(response.getStatus());
  }
  const int during = refused;
  stop = true;
  for (std::thread& t : strangers) t.join();
  EXPECT_EQ(statuses, std::vector<int>(20, 200));
  EXPECT_GE(during, 16) << "the strangers' wrong passwords were checked meanwhile";
}

// Honest uploads of 2 s and 8 s complete while a stranger opens 40 (then
// 10) connections a second from another address, each sending its head a
// byte a second: the cap makes room by closing the stranger's heads, never
// a request in its body.
TEST_F(RestServer, HonestUploadsCompleteUnderACrowdOfSlowHeads) {
  Start("[REST API]\n[httpserver]\nmaxThreads=8\n");
  std::atomic<bool> stop{false};
  std::atomic<int> crowd_per_second{40};
  std::atomic<int> opened{0};
  std::thread crowd([&] {
    struct Slow {
      int fd;
      std::chrono::steady_clock::time_point next;
      size_t sent = 0;
    };
    std::vector<Slow> open;
    const std::string head = "GET /dicts/banks HTTP/1.1\r\n";
    auto next_open = std::chrono::steady_clock::now();
    while (!stop) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= next_open) {
        next_open = now + std::chrono::milliseconds(1000 / crowd_per_second);
        const int fd = ConnectRaw(server_->Port(), 0, 0x7F000002);  // 127.0.0.2
        if (fd >= 0) {
          open.push_back({fd, now});
          ++opened;
        }
      }
      for (auto it = open.begin(); it != open.end();) {
        if (it->next <= now) {
          if (::send(it->fd, &head[it->sent++ % head.size()], 1, MSG_NOSIGNAL) != 1) {
            ::close(it->fd);
            it = open.erase(it);
            continue;
          }
          it->next = now + std::chrono::seconds(1);
        }
        ++it;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const Slow& s : open) ::close(s.fd);
  });
  // A PUT whose 50 KB body goes out in pieces over the given time.
  auto upload = [&](std::chrono::milliseconds over) {
    const std::string body = R"({"agrnum":"B","note":")" + std::string(50000, 'x') + R"("})";
    const int fd = ConnectRaw(server_->Port());
    if (fd < 0) return 0;
    const std::string head = "PUT /docs/agreement/A-1 HTTP/1.1\r\nHost: x\r\n"
                             "Authorization: Basic aXZhbm92OnNlY3JldA==\r\n"  // ivanov:secret
                             "Content-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    bool sent = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
    constexpr int kPieces = 40;
    const size_t piece = (body.size() + kPieces - 1) / kPieces;
    for (size_t at = 0; sent && at < body.size(); at += piece) {
      std::this_thread::sleep_for(over / kPieces);
      const size_t n = std::min(piece, body.size() - at);
      sent = ::send(fd, body.data() + at, n, MSG_NOSIGNAL) == ssize_t(n);
    }
    const int status = sent ? ReadRawAnswer(fd) : 0;
    ::close(fd);
    return status;
  };
  for (int i = 0; i < 500 && opened < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto long_upload = std::async(std::launch::async, upload, std::chrono::milliseconds(8000));
  EXPECT_EQ(upload(std::chrono::milliseconds(2000)), 200) << "2 s under 40 new connections a second";
  crowd_per_second = 10;
  EXPECT_EQ(long_upload.get(), 200) << "8 s, 10 new connections a second after the first 2 s";
  stop = true;
  crowd.join();
  EXPECT_GE(opened.load(), 100) << "the crowd came";
  const auto posted = main_->TakePosted();
  ASSERT_EQ(posted.size(), 2u);
  for (const Posted& p : posted) EXPECT_EQ(p.code, trs::eUpdateAgrQuery);
}

TEST_F(RestServer, IdleTimeoutZeroNeedsCredentialsEveryTime) {
  platform::ManualClock clock(SYSTEMTIME{2026, 12, 4, 17, 10, 0, 0, 0});
  platform::ScopedClock scoped(clock);
  Start("[REST API]\n", 0, 0);
  const std::string id = CookieId(Call("GET", "/dicts/banks").cookie);
  EXPECT_EQ(Call("GET", "/dicts/banks", false, id).status, 200);  // the same hundredth
  clock.Advance(10);
  EXPECT_EQ(Call("GET", "/dicts/banks", false, id).status, 401);
}

// curl as the independent client: Basic login into a cookie jar, then the
// jar alone.
TEST_F(RestServer, CurlLoginAndCookieJar) {
  Start();
  main_->SetReply([](const CMainQueueSource& s, uint32_t code, IData*) { SendText(s, code, S_OK, "ok"); });
  const std::string base = "curl -s -o " + dir_ + "/body -w '%{http_code}' -c " + dir_ + "/jar -b " + dir_ +
                           "/jar http://127.0.0.1:" + std::to_string(server_->Port()) + "/docs/agreement/A-1";
  const auto run = RunCommand;
  EXPECT_EQ(run(base), "401");
  EXPECT_EQ(run(base + " -u ivanov:secret"), "200");
  std::ifstream jar(dir_ + "/jar");
  const std::string jar_text((std::istreambuf_iterator<char>(jar)), std::istreambuf_iterator<char>());
  EXPECT_NE(jar_text.find("#HttpOnly_127.0.0.1"), std::string::npos) << jar_text;
  EXPECT_EQ(run(base), "200");
  std::ifstream body(dir_ + "/body");
  const std::string body_text((std::istreambuf_iterator<char>(body)), std::istreambuf_iterator<char>());
  EXPECT_EQ(body_text, R"({"m_str":"ok"})");
  EXPECT_EQ(server_->SessionCount(), 1u);
}

}  // namespace
