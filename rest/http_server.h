// The REST API's server object: the Poco HTTP server on the REST port
// (HTTPS when TavServer's INI file has an "openSSL" section), the factory
// that routes every request, and the table of REST sessions with its two
// limits. The application owns exactly one; it starts it during
// initialisation and stops it in its clean-up.
//
// Sessions: a Basic login that the application accepts opens a session
// whose id (128 random bits in UUID text form) goes back in the cookie
// "TAVRestAPISession" (Path=/, HttpOnly, SameSite=Strict, Secure over
// HTTPS); later requests with the cookie pass until the session reaches its
// maximum age or stays idle too long, and only while its user keeps the id
// and the password it logged in with and is not frozen (the application
// confirms it). The table keeps the user's name and identity, never a
// password.
//
// Request heads, bodies and answers: each has a deadline and only part of
// the worker threads may be reading heads or bodies or writing answers at
// once (request_heads.h); every write of an answer has the send time-out.
//
// A Basic login's check and a session's check of its user run on threads
// of their own (check_runner.h): the request waits for them until its
// deadline (the request's bound, of which the wait for the main thread
// gets what they leave), then is answered 503 without them.
//
// Basic logins: at most half the processors check passwords at once; the
// remote addresses with logins waiting take turns, and the logins waiting
// or checked have one budget for all (login_turns.h). A request counts
// against its user's share only once its credentials are right or its
// session is live: one user has at most a quarter of the worker threads at
// once, all users together at most half of them beyond each one's first
// request (and their first requests at most the workers heads may hold),
// and a request beyond that is answered 503 at once. One user's
// requests take their turns in the main queue as one source.
//
// HTTPS: TLS 1.2 or newer; the certificate, key (with its pass phrase) and
// verification settings come from the "openSSL.server" keys; without a
// cipher list there, forward-secret AEAD suites only; a client certificate
// that does not verify is always refused.
//
// Threads: Start, Stop and the destructor on the main thread; Authenticate
// and the session operations on the worker threads, several at once, the
// table under its own mutex.
#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/ThreadPool.h>
#include <Poco/Util/LayeredConfiguration.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "common/errors/retry.h"
#include "common/log/log_tally.h"
#include "common/settings/settings.h"
#include "common/time/date_time.h"
#include "rest/check_runner.h"
#include "rest/login_turns.h"
#include "rest/request_heads.h"
#include "rest/rest_application.h"

namespace tav::rest {

inline constexpr const char* kSessionCookie = "TAVRestAPISession";

class HandlerFactory;

// Thrown by HTTPServer::Authenticate, before a Basic login is checked,
// when the logins not yet checked have their budget in use (LoginTurns).
struct LoginsInUse : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Thrown by HTTPServer::Authenticate when the request's login or session
// could not be checked by its deadline (the database did not answer, or
// the logins before it took the time): nothing was changed, a login counts
// as no try. what() is the text of the 503 that answers it.
struct CheckNotAnswered : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CRestSession {
  std::string user;
  RestIdentity identity;
  eutil::CSystemTime expiry;
  eutil::CSystemTime lastUse;
};

class HTTPServer {
 public:
  explicit HTTPServer(IRestApplication* app);
  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Reads the configuration (the settings and their INI file), creates the
  // HTTP server and starts it; every failure is an exception.
  void Start();
  void Start(const CSettings& settings);
  // Stops the HTTP server, aborts the connections in progress and waits
  // for the login and session checks left behind to end.
  void Stop();

  // Admits the request by its session cookie or its Basic credentials;
  // afterwards its "Authorization" field names its user. A session whose
  // user is no longer the one who logged in ends here. Throws
  // Poco::Net::NotAuthenticatedException without either, and the login
  // check's exception when the login is refused; LoginsInUse, without
  // checking the password, when the logins not yet checked have their
  // budget in use and no room is made for this one. The session's or the
  // login's check (with the login's turn) is waited for until the deadline
  // at most, then CheckNotAnswered.
  void Authenticate(Poco::Net::HTTPServerRequest& request, std::chrono::steady_clock::time_point deadline);
  // Takes back the session the request's Basic login has just opened
  // (its cookie leaves the response, the session the table), when the
  // request is not run; nothing for a request of a live session.
  void WithdrawNewSession(Poco::Net::HTTPServerRequest& request) { WithdrawNewSession(request.response()); }
  void WithdrawNewSession(Poco::Net::HTTPServerResponse& response);
  bool IsSessionExpired(const CRestSession& session) const;
  void PurgeExpiredSessions();

  // The port the server listens on (0 before a start).
  uint16_t Port() const { return port_; }
  bool IsHttps() const { return https_; }
  size_t SessionCount() const;
  bool HasSession(const std::string& id) const;
  IRestApplication* App() const { return app_; }
  // Null before a start.
  RequestHeadWatch* HeadWatch() const { return heads_.get(); }
  // Whether request heads are logged ("httpserver.logHeaders").
  bool LogHeaders() const { return logHeaders_; }
  // A request of the user starts: false, counting nothing, when the user
  // has as many in progress as one user may (MaxRequestsPerUser), or all
  // users as many as they may (MaxRequestsOfUsers); refusal then says
  // which share and how many are in progress (for the client's answer).
  bool EnterUser(const std::string& user, std::string& refusal);
  void LeaveUser(const std::string& user);
  // The tally the server's 503s are logged through, by cause.
  CLogTally& Refusals() { return refusals_; }
  // The turn in the main queue that the user's requests take, one for all
  // of them (the same for the life of the server).
  const void* TurnOf(const std::string& user);

 private:
  bool IsExpiredLocked(const CRestSession& session, const eutil::CSystemTime& now) const;
  // What a check on the runner's thread hands back to the worker.
  struct CheckState {
    RestIdentity identity;
    bool current = false;
    std::exception_ptr error;
    tav::retry::Cause met = tav::retry::Cause::kNone;
  };
  // Runs the check on the checks' threads and waits for it until the
  // deadline (then CheckNotAnswered, what naming what was not checked);
  // what it met is noted as the worker's own and its exception thrown
  // again here.
  void RunCheck(const std::shared_ptr<CheckState>& state,
                std::function<void(CheckState&, const CheckRunner::Wanted&)> check,
                std::chrono::steady_clock::time_point deadline, const char* what);
  // The session's user checked (IRestApplication::IsRestIdentityCurrent)
  // and a Basic login (IRestApplication::CheckRestLogin) on the checks'
  // threads, each waited for until the deadline (then CheckNotAnswered).
  bool IsSessionUserCurrent(const std::string& user, RestIdentity& identity,
                            std::chrono::steady_clock::time_point deadline);
  RestIdentity CheckLogin(const std::string& address, const std::string& user, const std::string& password,
                          std::chrono::steady_clock::time_point deadline);
  [[noreturn]] void ThrowNotAnswered(CheckRunner::End end, const char* what) const;
  // The request's bound as a text ("20 s").
  std::string BoundText() const;
  void PurgeLocked(const eutil::CSystemTime& now);

  IRestApplication* app_;
  // Its counts are written when the server goes, to the application's log.
  CLogTally refusals_;
  // Declared before the pool: the connections tell it when they end.
  std::unique_ptr<RequestHeadWatch> heads_;
  // The worker threads, as many as "httpserver.maxThreads" allows; declared
  // before the server, which uses it until it is gone.
  std::unique_ptr<Poco::ThreadPool> pool_;
  std::mutex pool_mutex_;  // pool_ itself, between a start and the watch's housekeeping
  // The router (a HandlerFactory), shared with the connections.
  Poco::Net::HTTPRequestHandlerFactory::Ptr factory_;
  std::unique_ptr<Poco::Net::TCPServer> server_;
  Poco::Util::LayeredConfiguration::Ptr config_;
  // Basic logins checked at once (each derives a password), the others
  // waiting their turn.
  LoginTurns logins_;
  // The threads the login and session checks run on.
  CheckRunner checks_;
  std::mutex users_mutex_;
  struct UserRequests {
    int inProgress = 0;
    int64_t refused = 0;  // since the last count line
  };
  void RefusedLocked(const std::string& user, UserRequests& u, bool all);
  std::map<std::string, UserRequests> user_requests_;  // per user with requests in progress
  int max_user_requests_ = 1;
  int max_users_requests_ = 1;   // beyond each user's first
  int max_first_requests_ = 1;   // with the users' first
  int users_in_progress_ = 0;    // of all users
  std::set<std::string> turns_;  // one per user that was admitted
  mutable std::mutex sessions_mutex_;
  std::map<std::string, CRestSession> sessions_;
  eutil::CDateTimeSpan maxSessionTime_;
  eutil::CDateTimeSpan idleTimeout_;
  uint16_t port_ = 0;
  bool https_ = false;
  bool logHeaders_ = false;
};

}  // namespace tav::rest
