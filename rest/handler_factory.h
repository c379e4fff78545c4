// The router of the REST API: for every request it tells the server's head
// watch that the head is complete, authenticates the request through the
// server's sessions, logs it once it is authenticated (the request line and
// the user; the header fields too when the server logs heads, the
// "Authorization" and "Cookie" values as three asterisks) and picks the
// resource of its path and method, or a handler that answers 400, 401, 404
// or 503 (also for a user who has its share of the workers in use
// already). Every text of the request reaches the log cut to a bounded
// length and log-safe.
//
// The handbook table is built once, safely between threads, and only read
// afterwards; the factory keeps no state that changes, so any number of
// worker threads use it at once.
#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "rest/rest_application.h"

namespace tav::rest {

class HTTPServer;
class RequestHeadWatch;

struct HandbookRoute {
  std::string parameter;  // the last-date parameter, empty when none
  uint32_t refreshCode;   // 0 when the handbook has no refresh
  uint32_t listCode;
};

// The handbooks by their name in the path.
const std::map<std::string, HandbookRoute>& HandbookRoutes();

class HandlerFactory final : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  HandlerFactory(IRestApplication* app, HTTPServer* server, std::string rest_code_page, std::string record_code_page);
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;
  // Shuts down the connections in progress (abort) or lets them end after
  // their request.
  void StopConnections(bool abort) { serverStopped(this, abort); }

  // The longest part of a request's text (its URI, a header field's name or
  // value) that reaches the log.
  static constexpr size_t kMaxLoggedText = 256;
  // The request's log line: method, URI, client, user; with headers, the
  // header fields as well.
  static std::string RequestLogText(const Poco::Net::HTTPServerRequest& request, const std::string& user, bool headers);

 private:
  // counted: the user whose turn the request takes, once it is taken;
  // spent: the part of the request's bound its login or session check took.
  Poco::Net::HTTPRequestHandler* Route(const Poco::Net::HTTPServerRequest& request,
                                       std::optional<std::string>& counted, std::chrono::steady_clock::duration& spent);

  IRestApplication* app_;
  HTTPServer* server_;
  std::string rest_code_page_;
  std::string record_code_page_;
};

}  // namespace tav::rest
