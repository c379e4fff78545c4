// The router of the REST API: for every request it logs the request (the
// "Authorization" and "Cookie" values as three asterisks), authenticates it
// through the server's sessions and picks the resource of its path and
// method, or a handler that answers 400, 401 or 404.
//
// The handbook table is built once, safely between threads, and only read
// afterwards; the factory keeps no state that changes, so any number of
// worker threads use it at once.
#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include <cstdint>
#include <map>
#include <string>

#include "rest/rest_application.h"

namespace tav::rest {

class HTTPServer;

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

  // The request's log line.
  static std::string RequestLogText(const Poco::Net::HTTPServerRequest& request);

 private:
  IRestApplication* app_;
  HTTPServer* server_;
  std::string rest_code_page_;
  std::string record_code_page_;
};

}  // namespace tav::rest
