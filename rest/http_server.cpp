#include "rest/http_server.h"

#include <Poco/Crypto/EVPPKey.h>
#include <Poco/Crypto/X509Certificate.h>
#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/errors/retry.h"
#include "common/log/log_tally.h"
#include "common/text/log_text.h"
#include "json/record_mapping.h"
#include "platform/processors.h"
#include "rest/base_handler.h"
#include "rest/handler_factory.h"
#include "rest/http_config.h"
#include "rest/session_id.h"

namespace tav::rest {

namespace {

constexpr int kBacklog = 64;
const std::string kTls = "openSSL.server.";

Poco::Net::Context::VerificationMode VerificationModeOf(const std::string& text) {
  using Poco::Net::Context;
  if (Poco::icompare(text, "none") == 0) return Context::VERIFY_NONE;
  if (Poco::icompare(text, "strict") == 0) return Context::VERIFY_STRICT;
  if (Poco::icompare(text, "once") == 0) return Context::VERIFY_ONCE;
  return Context::VERIFY_RELAXED;
}

// The TLS server context of the "openSSL.server" keys: TLS 1.2 at least.
Poco::Net::Context::Ptr MakeTlsContext(const Poco::Util::AbstractConfiguration& config) {
  using Poco::Net::Context;
  Context::Params params;
  params.caLocation = config.getString(kTls + "caConfig", "");
  params.verificationMode = VerificationModeOf(config.getString(kTls + "verificationMode", "relaxed"));
  params.verificationDepth = config.getInt(kTls + "verificationDepth", 9);
  params.loadDefaultCAs = config.getBool(kTls + "loadDefaultCAFile", false);
  params.cipherList = config.getString(kTls + "cipherList", kDefaultCipherList);
  Context::Ptr context = new Context(Context::TLS_SERVER_USE, params);
  context->requireMinimumProtocol(config.getBool(kTls + "requireTLSv1_3", false) ? Context::PROTO_TLSV1_3
                                                                                 : Context::PROTO_TLSV1_2);
  const std::string dir = config.getString("application.configDir", "");
  const std::string cert = config.getString(kTls + "certificateFile", dir + "cert.pem");
  const std::string key = config.getString(kTls + "privateKeyFile", dir + "private.pem");
  const std::string pass = config.getString(kTls + "privateKeyPassphraseHandler.options.password", "");
  context->useCertificate(Poco::Crypto::X509Certificate(cert));
  context->usePrivateKey(Poco::Crypto::EVPPKey("", key, pass));
  if (config.getBool(kTls + "cacheSessions", false))
    context->enableSessionCache(true, config.getString(kTls + "sessionIdContext", "TavServer"));
  return context;
}

// Binds without SO_REUSEPORT: a port another program holds makes the start fail.
void Listen(Poco::Net::ServerSocket& socket, const Poco::Net::SocketAddress& address) {
  socket.bind(address, true, false);
  socket.listen(kBacklog);
}

// An HTTP connection whose heads the watch follows from its start to its end.
class WatchedConnection final : public Poco::Net::HTTPServerConnection {
 public:
  WatchedConnection(const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                    Poco::Net::HTTPRequestHandlerFactory::Ptr factory, RequestHeadWatch& heads)
      : HTTPServerConnection(socket, params, factory), heads_(heads) {}
  void run() override {
    struct End {
      RequestHeadWatch& heads;
      const Poco::Net::StreamSocket& socket;
      ~End() { heads.Forget(socket); }
    } end{heads_, socket()};
    // No single write of an answer blocks longer than this.
    socket().setSendTimeout(Poco::Timespan(std::chrono::microseconds(kRestSendTimeout).count()));
    heads_.BeginHead(socket());
    HTTPServerConnection::run();
  }

 private:
  RequestHeadWatch& heads_;
};

class WatchedConnectionFactory final : public Poco::Net::TCPServerConnectionFactory {
 public:
  WatchedConnectionFactory(Poco::Net::HTTPServerParams::Ptr params, Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
                           RequestHeadWatch& heads)
      : params_(std::move(params)), factory_(std::move(factory)), heads_(heads) {}
  Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override {
    return new WatchedConnection(socket, params_, factory_, heads_);
  }

 private:
  Poco::Net::HTTPServerParams::Ptr params_;
  Poco::Net::HTTPRequestHandlerFactory::Ptr factory_;
  RequestHeadWatch& heads_;
};

std::string CookieOf(const Poco::Net::HTTPServerRequest& request) {
  Poco::Net::NameValueCollection cookies;
  request.getCookies(cookies);
  const auto it = cookies.find(kSessionCookie);
  return it == cookies.end() ? std::string() : it->second;
}

}  // namespace

HTTPServer::HTTPServer(IRestApplication* app)
    : app_(app), logins_(std::max(1u, platform::UsableProcessors() / 2), 1), checks_(size_t(DefaultMaxThreads())) {
  // Replies become JSON through the records' mapping.
  tav::json::InstallRecordJson();
}

HTTPServer::~HTTPServer() {
  Stop();
  server_.reset();
  // Every worker started for the server runs its task to the end before the
  // pool goes: a task the pool dropped unstarted would keep the server's
  // dispatcher (and the factory) alive for ever. The stopped server's tasks
  // end at once; a request still waiting for the main thread ends with its
  // timeout.
  if (pool_) pool_->joinAll();
  heads_.reset();
  // The main loop has ended: no queued entry can name a REST sink now.
  ReleaseAbandonedRestQueries(true);
}

void HTTPServer::Start() { Start(*CSettings::Instance()); }

void HTTPServer::Start(const CSettings& settings) {
  config_ = new Poco::Util::LayeredConfiguration();
  LoadApplicationConfiguration(*config_, settings.IniPath);
  RestServerConfig rest = ReadRestServerConfig(settings, *config_);
  {
    std::lock_guard lock(sessions_mutex_);
    maxSessionTime_ = rest.maxSessionTime;
    idleTimeout_ = rest.idleTimeout;
  }
  const Poco::Net::SocketAddress address(rest.address, rest.port);
  logHeaders_ = rest.logHeaders;
  Poco::Net::HTTPRequestHandlerFactory::Ptr factory = new HandlerFactory(app_, this, "utf-8", "cp1251");
  // The watch and the pool outlive the server that uses them, also when the
  // start fails.
  const int threads = rest.params->getMaxThreads();
  if (!heads_)
    heads_ = std::make_unique<RequestHeadWatch>(
        kRequestHeadDeadline, size_t(MaxHeadsInProgress(std::max(1, threads))),
        [this] {
          // Worker threads idle for a while end.
          std::lock_guard lock(pool_mutex_);
          if (pool_) pool_->collect();
        },
        kRequestBodyDeadline, std::chrono::duration_cast<std::chrono::milliseconds>(kRestSendTimeout));
  {
    std::lock_guard lock(users_mutex_);
    max_user_requests_ = MaxRequestsPerUser(std::max(1, threads));
    max_users_requests_ = MaxRequestsOfUsers(std::max(1, threads));
    max_first_requests_ = std::max(max_users_requests_, MaxHeadsInProgress(std::max(1, threads)));
  }
  logins_.Configure(std::max(1u, platform::UsableProcessors() / 2),
                    size_t(MaxLoginsInProgress(std::max(1, threads))));
  checks_.Configure(size_t(MaxChecksInProgress(std::max(1, threads))));
  auto pool = std::make_unique<Poco::ThreadPool>(1, std::max(1, threads), kIdleWorkerSeconds);
  Poco::Net::TCPServerConnectionFactory::Ptr connections = new WatchedConnectionFactory(rest.params, factory, *heads_);
  std::unique_ptr<Poco::Net::TCPServer> server;
  if (rest.https) {
    Poco::Net::SecureServerSocket socket(MakeTlsContext(*config_));
    Listen(socket, address);
    port_ = socket.address().port();
    server = std::make_unique<Poco::Net::TCPServer>(connections, *pool, socket, rest.params);
  } else {
    Poco::Net::ServerSocket socket;
    Listen(socket, address);
    port_ = socket.address().port();
    server = std::make_unique<Poco::Net::TCPServer>(connections, *pool, socket, rest.params);
    if (rest.address == "0.0.0.0")
      app_->RestLog().Warning("REST API serves plain HTTP on every address, port %1: credentials travel unencrypted",
                              std::to_string(port_));
    else
      app_->RestLog().Warning("REST API serves plain HTTP on %1, port %2: credentials travel unencrypted", rest.address,
                              std::to_string(port_));
  }
  https_ = rest.https;
  server->start();
  server_.reset();
  {
    std::lock_guard lock(pool_mutex_);
    pool_ = std::move(pool);
  }
  factory_ = factory;
  server_ = std::move(server);
}

void HTTPServer::Stop() {
  if (!server_) return;
  server_->stop();
  // The connections in progress are shut down.
  static_cast<HandlerFactory*>(factory_.get())->StopConnections(true);
  // A check left behind by its worker writes nothing more, and ends once
  // the database answers it; the users' table it reads goes after the stop.
  checks_.WaitIdle();
}

void HTTPServer::Authenticate(Poco::Net::HTTPServerRequest& request, std::chrono::steady_clock::time_point deadline) {
  const eutil::CSystemTime now = eutil::CSystemTime::Now();
  const std::string cookie = CookieOf(request);
  if (!cookie.empty()) {
    std::unique_lock lock(sessions_mutex_);
    const auto it = sessions_.find(cookie);
    if (it != sessions_.end()) {
      if (!IsExpiredLocked(it->second, now)) {
        const std::string user = it->second.user;
        RestIdentity identity = it->second.identity;
        lock.unlock();
        // The user of the session must still be the one who logged in:
        // a password change, a freeze or a deletion ends it.
        const bool current = app_->IsRestIdentityConfirmed(identity) || IsSessionUserCurrent(user, identity, deadline);
        lock.lock();
        const auto again = sessions_.find(cookie);
        if (current) {
          if (again != sessions_.end()) {
            again->second.lastUse = now;
            again->second.identity = identity;
          }
          lock.unlock();
          // The request runs as the session's user, whatever it sent itself.
          Poco::Net::HTTPBasicCredentials(user, "").authenticate(request);
          return;
        }
        if (again != sessions_.end()) sessions_.erase(again);
      } else {
        sessions_.erase(it);
        PurgeLocked(now);
      }
    }
  }
  const Poco::Net::HTTPBasicCredentials credentials(request);
  // Until its password is checked the request is a stranger's: its turn
  // and its budget are those of its remote address and of all strangers;
  // the name it claims counts only among the names of its own address.
  const std::string address = request.clientAddress().host().toString();
  const std::string& name = credentials.getUsername();
  switch (logins_.Enter(address, name, deadline)) {
    case LoginTurns::Turn::kAdmitted:
      break;
    case LoginTurns::Turn::kRefused:
      throw LoginsInUse("the logins not yet checked have their budget in use");
    case LoginTurns::Turn::kLate:
      throw CheckNotAnswered("The logins before this one were not checked within " + BoundText() +
                             ": the login could not be checked; try again later");
  }
  RestIdentity identity;
  {
    struct Done {
      LoginTurns& turns;
      const std::string& address;
      const std::string& name;
      ~Done() { turns.Leave(address, name); }
    } done{logins_, address, name};
    identity = CheckLogin(address, credentials.getUsername(), credentials.getPassword(), deadline);
  }
  const std::string id = NewSessionId();
  {
    std::lock_guard lock(sessions_mutex_);
    CRestSession session;
    session.user = credentials.getUsername();
    session.identity = identity;
    session.expiry = now;
    session.expiry.Add(maxSessionTime_);
    session.lastUse = now;
    sessions_.erase(id);
    sessions_.emplace(id, std::move(session));
  }
  // Only the name counts from now on: the password is not kept.
  Poco::Net::HTTPBasicCredentials(credentials.getUsername(), "").authenticate(request);
  Poco::Net::HTTPCookie session_cookie(kSessionCookie, id);
  session_cookie.setPath("/");
  session_cookie.setHttpOnly(true);
  session_cookie.setSameSite(Poco::Net::HTTPCookie::SAME_SITE_STRICT);
  if (https_) session_cookie.setSecure(true);
  request.response().addCookie(session_cookie);
  std::lock_guard lock(sessions_mutex_);
  PurgeLocked(now);
}

std::string HTTPServer::BoundText() const { return SecondsText(app_->RestReplyTimeoutMs()); }

void HTTPServer::ThrowNotAnswered(CheckRunner::End end, const char* what) const {
  if (end == CheckRunner::End::kFull)
    throw CheckNotAnswered(std::string("The database has not answered the checks before this one: ") + what +
                           " could not be checked; try again later");
  throw CheckNotAnswered("The database did not answer within " + BoundText() + ": " + what +
                         " could not be checked; try again later");
}

void HTTPServer::RunCheck(const std::shared_ptr<CheckState>& state,
                          std::function<void(CheckState&, const CheckRunner::Wanted&)> check,
                          std::chrono::steady_clock::time_point deadline, const char* what) {
  const CheckRunner::End end = checks_.Run(
      [state, check = std::move(check)](const CheckRunner::Wanted& wanted) {
        // What the check meets is the worker's to answer by.
        const tav::retry::CMetScope scope;
        try {
          check(*state, wanted);
        } catch (...) {
          state->error = std::current_exception();
        }
        state->met = tav::retry::MetCause();
      },
      deadline);
  if (end != CheckRunner::End::kDone) ThrowNotAnswered(end, what);
  if (state->met != tav::retry::Cause::kNone) tav::retry::NoteMet(state->met);
  if (state->error) std::rethrow_exception(state->error);
}

bool HTTPServer::IsSessionUserCurrent(const std::string& user, RestIdentity& identity,
                                      std::chrono::steady_clock::time_point deadline) {
  auto state = std::make_shared<CheckState>();
  state->identity = identity;
  IRestApplication* app = app_;
  RunCheck(
      state,
      [app, user](CheckState& s, const CheckRunner::Wanted&) { s.current = app->IsRestIdentityCurrent(user, s.identity); },
      deadline, "the session");
  identity = state->identity;
  return state->current;
}

RestIdentity HTTPServer::CheckLogin(const std::string& address, const std::string& user, const std::string& password,
                                    std::chrono::steady_clock::time_point deadline) {
  auto state = std::make_shared<CheckState>();
  IRestApplication* app = app_;
  RunCheck(
      state,
      [app, address, user, secret = password](CheckState& s, const CheckRunner::Wanted& wanted) mutable {
        struct Wipe {
          std::string& text;
          ~Wipe() { OPENSSL_cleanse(text.data(), text.size()); }
        } wipe{secret};
        // What the check logs is a stranger's until the password proves right.
        const CLogTally::StrangerScope stranger(address, user);
        s.identity = app->CheckRestLogin(user, secret, wanted);
      },
      deadline, "the login");
  return state->identity;
}

void HTTPServer::WithdrawNewSession(Poco::Net::HTTPServerResponse& response) {
  std::vector<Poco::Net::HTTPCookie> cookies;
  response.getCookies(cookies);
  bool ours = false;
  for (const Poco::Net::HTTPCookie& cookie : cookies) {
    if (cookie.getName() != kSessionCookie) continue;
    ours = true;
    std::lock_guard lock(sessions_mutex_);
    sessions_.erase(cookie.getValue());
  }
  if (!ours) return;
  // The response has no other cookie: its Set-Cookie fields are the session's.
  response.erase(Poco::Net::HTTPResponse::SET_COOKIE);
}

bool HTTPServer::EnterUser(const std::string& user, std::string& refusal) {
  std::lock_guard lock(users_mutex_);
  UserRequests& u = user_requests_[user];
  const bool own = u.inProgress >= max_user_requests_;
  const bool all = users_in_progress_ >= (u.inProgress == 0 ? max_first_requests_ : max_users_requests_);
  if (own || all) {
    refusal =
        own ? "The user's share of the workers is in use: " + std::to_string(u.inProgress) + " requests in progress"
            : "The users' share of the workers is in use: " + std::to_string(users_in_progress_) +
                  " requests in progress";
    // The entry stays (one per account at most) to count the refusals.
    RefusedLocked(user, u, !own);
    return false;
  }
  ++u.inProgress;
  ++users_in_progress_;
  return true;
}

void HTTPServer::RefusedLocked(const std::string& user, UserRequests& u, bool all) {
  // The first refusal is logged, the others counted until one of the
  // user's requests ends.
  if (u.refused++ > 0) return;
  if (all)
    app_->RestLog().Warning("REST users have %1 requests in progress: more of user %2 are answered 503 until one ends",
                            std::to_string(users_in_progress_), LogSafeText(user));
  else
    app_->RestLog().Warning("REST user %1 has %2 requests in progress: more are answered 503 until one ends",
                            LogSafeText(user), std::to_string(u.inProgress));
}

const void* HTTPServer::TurnOf(const std::string& user) {
  std::lock_guard lock(users_mutex_);
  return &*turns_.insert(user).first;
}

void HTTPServer::LeaveUser(const std::string& user) {
  std::lock_guard lock(users_mutex_);
  const auto it = user_requests_.find(user);
  if (it == user_requests_.end()) return;
  UserRequests& u = it->second;
  --u.inProgress;
  --users_in_progress_;
  if (u.refused > 0) {
    app_->RestLog().Warning("REST user %1: %2 requests answered 503 while at its share", LogSafeText(user),
                            std::to_string(u.refused));
    u.refused = 0;
  }
  if (u.inProgress <= 0) user_requests_.erase(it);
}

bool HTTPServer::IsExpiredLocked(const CRestSession& session, const eutil::CSystemTime& now) const {
  eutil::CSystemTime limit = now;
  limit.Subtract(idleTimeout_);
  const bool live = session.expiry.Compare(now, eutil::CDateTime::kByCentisecond) > 0 &&
                    session.lastUse.Compare(limit, eutil::CDateTime::kByCentisecond) >= 0;
  return !live;
}

bool HTTPServer::IsSessionExpired(const CRestSession& session) const {
  std::lock_guard lock(sessions_mutex_);
  return IsExpiredLocked(session, eutil::CSystemTime::Now());
}

void HTTPServer::PurgeLocked(const eutil::CSystemTime& now) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (IsExpiredLocked(it->second, now)) {
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

void HTTPServer::PurgeExpiredSessions() {
  std::lock_guard lock(sessions_mutex_);
  PurgeLocked(eutil::CSystemTime::Now());
}

size_t HTTPServer::SessionCount() const {
  std::lock_guard lock(sessions_mutex_);
  return sessions_.size();
}

bool HTTPServer::HasSession(const std::string& id) const {
  std::lock_guard lock(sessions_mutex_);
  return sessions_.count(id) != 0;
}

}  // namespace tav::rest
