// The base of every REST resource and the three handlers that only answer
// a status. BaseRestHandler checks the method, reads the query parameters,
// calls the operation of the method and turns an exception out of it into
// 400 (or nothing more when the response has gone out already); its status
// replies send an empty body with the standard reason phrase of their
// status, except a 400 with a text: the text (control bytes replaced,
// cut to a bounded length) is its reason phrase, and the body is the JSON
// object {"m_str": text}.
//
// Each handler serves one request on one worker thread of the HTTP server,
// which deletes it afterwards.
#pragma once

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/log/log_tally.h"
#include "rest/request_heads.h"
#include "rest/rest_application.h"

namespace tav::rest {

class HTTPServer;

// Sets the status, sends the head with an empty body, logs Info text.
void SendStatusReply(IRestApplication* app, Poco::Net::HTTPServerResponse& response,
                     Poco::Net::HTTPResponse::HTTPStatus status, const char* text);
// 400 with the reason's text as reason phrase (the standard one when it is
// empty) and, for a text, the body {"m_str": reason}.
void SendBadRequestReply(IRestApplication* app, Poco::Net::HTTPServerResponse& response, const std::string& reason);
// Milliseconds as a text of seconds: "20 s", "1.5 s".
std::string SecondsText(uint32_t ms);
// The text as a reason phrase may carry it: each byte below 0x20, 0x7F and
// each byte above it replaced by a space or "?", at most kMaxReasonLength.
inline constexpr size_t kMaxReasonLength = 256;
std::string ReasonPhraseOf(const std::string& text);

// Every 503: "Retry-After: kRetryAfterSeconds", the body {"m_str": why}
// and no new session (a cookie the request's login set is taken back by
// the caller beforehand). Logged through the server's tally of its 503s
// (HTTPServer::Refusals): the first line of each cause (kind) is written,
// the others counted, a line a minute at most, with the count
// (log_tally.h); without a tally every one is. No log without app.
inline constexpr int kRetryAfterSeconds = 1;
void SendServiceUnavailableReply(IRestApplication* app, CLogTally* tally, Poco::Net::HTTPServerResponse& response,
                                 const std::string& kind, const std::string& why);

class BaseRestHandler : public Poco::Net::HTTPRequestHandler {
 public:
  using QueryParameters = std::vector<std::pair<std::string, std::string>>;

  explicit BaseRestHandler(IRestApplication* app) : app_(app) {}
  ~BaseRestHandler() override = default;

  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
  virtual void handle_get(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
  virtual void handle_put(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
  virtual void handle_post(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
  virtual void handle_delete(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
  virtual void handle_options(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

  // 400; a non-empty text is the reason phrase and the body's "m_str".
  void SendBadRequest(Poco::Net::HTTPServerResponse& response, const std::string& text);
  void SendNotImplemented(Poco::Net::HTTPServerResponse& response);
  // 503 for a request that was not run (its cause why, the tally's kind
  // kind): the client may send it again; a session its login has just
  // opened is taken back.
  void SendServiceUnavailable(Poco::Net::HTTPServerResponse& response, const std::string& kind,
                              const std::string& why);
  // 500 without Retry-After for a request that may have been run, its
  // outcome not known: text says so and where to look before it is sent
  // again.
  void SendOutcomeNotKnown(Poco::Net::HTTPServerResponse& response, const std::string& text);
  void SendNoContent(Poco::Net::HTTPServerResponse& response);

  // The watch that gives the request's body and answer their deadlines,
  // with the request's connection (none: no deadlines but the socket's).
  void Watch(RequestHeadWatch* watch, const Poco::Net::StreamSocket& socket) {
    watch_ = watch;
    socket_ = socket;
  }
  // The turn in the main queue its request takes (null: its own).
  void TakeTurn(const void* turn) { turn_ = turn; }
  // The tally its 503s are logged through (null: each on its own).
  void CountRefusals(CLogTally* tally) { refusals_ = tally; }
  // The part of its request's bound that its login or session check took.
  void Spend(std::chrono::steady_clock::duration spent) { spent_ = spent; }
  // The server whose session a Basic login of the request has just opened:
  // a 503 takes it back.
  void Sessions(HTTPServer* server) { sessions_ = server; }

 protected:
  RequestHeadWatch* Watched() const { return watch_; }
  const Poco::Net::StreamSocket& WatchedSocket() const { return socket_; }
  const void* Turn() const { return turn_; }
  std::chrono::steady_clock::duration Spent() const { return spent_; }
  const QueryParameters& Parameters() const { return parameters_; }
  // The value of the first parameter of that name (exact).
  std::optional<std::string> Parameter(const std::string& name) const;
  IRestApplication* App() const { return app_; }
  CLogHandle Log() const { return app_->RestLog(); }

 private:
  QueryParameters parameters_;
  IRestApplication* app_;
  RequestHeadWatch* watch_ = nullptr;
  Poco::Net::StreamSocket socket_;
  const void* turn_ = nullptr;
  CLogTally* refusals_ = nullptr;
  std::chrono::steady_clock::duration spent_{};
  HTTPServer* sessions_ = nullptr;
};

class NotFoundRequestHandler final : public Poco::Net::HTTPRequestHandler {
 public:
  explicit NotFoundRequestHandler(IRestApplication* app) : app_(app) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

 private:
  IRestApplication* app_;
};

// 400, with the text as SendBadRequest sends one.
class BadRequestHandler final : public Poco::Net::HTTPRequestHandler {
 public:
  explicit BadRequestHandler(IRestApplication* app, std::string text = {}) : app_(app), text_(std::move(text)) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

 private:
  IRestApplication* app_;
  std::string text_;
};

// 503: the login or session could not be checked now, for a cause that
// passes (the database refusing writes: read-only, no space, away; or not
// answering by the request's deadline). why is the body's text, kind the
// tally's cause.
class ServiceUnavailableRequestHandler final : public Poco::Net::HTTPRequestHandler {
 public:
  ServiceUnavailableRequestHandler(IRestApplication* app, CLogTally* tally, std::string kind, std::string why)
      : app_(app), tally_(tally), kind_(std::move(kind)), why_(std::move(why)) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

 private:
  IRestApplication* app_;
  CLogTally* tally_;
  std::string kind_;
  std::string why_;
};

// 503 for a request beyond a share (a user's share of the workers, the
// users', the logins not yet checked): the connection ends after the
// answer, so that it holds no worker while it waits. Not logged one by one
// (the server counts the users' shares; the logins' share through the
// refusals' tally when app is given). The text (UTF-8: which share, how
// many in progress) is the body's.
class BusyUserRequestHandler final : public Poco::Net::HTTPRequestHandler {
 public:
  static constexpr int kRetryAfterSeconds = tav::rest::kRetryAfterSeconds;
  explicit BusyUserRequestHandler(std::string text, IRestApplication* app = nullptr, CLogTally* tally = nullptr)
      : text_(std::move(text)), app_(app), tally_(tally) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

 private:
  std::string text_;
  IRestApplication* app_;
  CLogTally* tally_;
};

// 401 with the Basic challenge of the realm "TAV client REST API".
class UnauthorizedRequestHandler final : public Poco::Net::HTTPRequestHandler {
 public:
  explicit UnauthorizedRequestHandler(IRestApplication* app) : app_(app) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

 private:
  IRestApplication* app_;
};

}  // namespace tav::rest
