// The base of every REST resource and the three handlers that only answer
// a status. BaseRestHandler checks the method, reads the query parameters,
// calls the operation of the method and turns an exception out of it into
// 400 (or nothing more when the response has gone out already); its status
// replies send an empty body with the standard reason phrase of their
// status (an exception's or caller's text never becomes a reason phrase).
//
// Each handler serves one request on one worker thread of the HTTP server,
// which deletes it afterwards.
#pragma once

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPResponse.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rest/rest_application.h"

namespace tav::rest {

// Sets the status, sends the head with an empty body, logs Info text.
void SendStatusReply(IRestApplication* app, Poco::Net::HTTPServerResponse& response,
                     Poco::Net::HTTPResponse::HTTPStatus status, const char* text);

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

  // The text is logged, never sent.
  void SendBadRequest(Poco::Net::HTTPServerResponse& response, const std::string& text);
  void SendNotImplemented(Poco::Net::HTTPServerResponse& response);
  void SendServiceUnavailable(Poco::Net::HTTPServerResponse& response);
  void SendNoContent(Poco::Net::HTTPServerResponse& response);

 protected:
  const QueryParameters& Parameters() const { return parameters_; }
  // The value of the first parameter of that name (exact).
  std::optional<std::string> Parameter(const std::string& name) const;
  IRestApplication* App() const { return app_; }
  CLogHandle Log() const { return app_->RestLog(); }

 private:
  QueryParameters parameters_;
  IRestApplication* app_;
};

class NotFoundRequestHandler final : public Poco::Net::HTTPRequestHandler {
 public:
  explicit NotFoundRequestHandler(IRestApplication* app) : app_(app) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

 private:
  IRestApplication* app_;
};

class BadRequestHandler final : public Poco::Net::HTTPRequestHandler {
 public:
  explicit BadRequestHandler(IRestApplication* app) : app_(app) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

 private:
  IRestApplication* app_;
};

// 503: the login could not be checked, the database being away.
class ServiceUnavailableRequestHandler final : public Poco::Net::HTTPRequestHandler {
 public:
  explicit ServiceUnavailableRequestHandler(IRestApplication* app) : app_(app) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

 private:
  IRestApplication* app_;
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
