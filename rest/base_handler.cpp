/*
 * Dispatches an HTTP request to the operation of its method and writes the short status replies
 * that the REST handlers share. The free functions build and send the replies; members of
 * BaseRestHandler call them inside a send scope of the watch, and the small handlers at the end
 * call them directly. The functions test response.sent() before they touch the head, so a reply
 * tried after another has gone out adds a log line at most.
 */
#include "rest/base_handler.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/MediaType.h>
#include <Poco/URI.h>

#include <cstdio>
#include <exception>

#include "common/log/log_tally.h"
#include "rest/compact_json.h"
#include "rest/http_server.h"

namespace tav::rest {

using Poco::Net::HTTPResponse;

// The text goes to the log and not to the client, who gets the standard reason phrase; it is
// logged even when the response has already been sent.
void SendStatusReply(IRestApplication* app, Poco::Net::HTTPServerResponse& response, HTTPResponse::HTTPStatus status,
                     const char* text) {
  if (app != nullptr) app->RestLog().Info(text);
  // A response whose head has gone out cannot take another status.
  if (response.sent()) return;
  response.setStatusAndReason(status);
  response.setContentLength(0);
  response.send().flush();
}

std::string SecondsText(uint32_t ms) {
  char text[32];
  // Whole seconds print without a fraction: 0 gives "0 s". Other values are rounded to a tenth, so
  // 1960 gives "2.0 s".
  if (ms % 1000 == 0)
    std::snprintf(text, sizeof text, "%u s", ms / 1000);
  else
    std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
  return text;
}

std::string ReasonPhraseOf(const std::string& text) {
  std::string out = text.substr(0, kMaxReasonLength);
  for (char& c : out) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // bytes below.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F)
      c = ' ';
    else if (b > 0x7F)
      c = '?';
  }
  return out;
}

void SendServiceUnavailableReply(IRestApplication* app, CLogTally* tally, Poco::Net::HTTPServerResponse& response,
                                 const std::string& kind, const std::string& why) {
  if (app != nullptr) {
    const std::string line = "REST answers 503 Service Unavailable: " + why;
    if (tally != nullptr)
      tally->WriteAs(app->RestLog().Kept(), kLogWarning, kind, line);
    else
      app->RestLog().Kept().Warning("%1", line);
  }
  if (response.sent()) return;
  std::string body;
  AppendCompactJson(TextReplyJson(why), body);
  // Status and headers are set before sendBuffer, which sends the head together with the body; the
  // length is that of the finished text in bytes.
  response.setStatusAndReason(HTTPResponse::HTTP_SERVICE_UNAVAILABLE);
  response.set("Retry-After", std::to_string(kRetryAfterSeconds));
  Poco::Net::MediaType type("application", "json");
  type.setParameter("charset", "UTF-8");
  response.setContentType(type);
  response.setContentLength(std::streamsize(body.size()));
  response.sendBuffer(body.data(), body.size());
}

void SendBadRequestReply(IRestApplication* app, Poco::Net::HTTPServerResponse& response, const std::string& reason) {
  if (reason.empty()) {
    SendStatusReply(app, response, HTTPResponse::HTTP_BAD_REQUEST, "Send reply with HTTP_BAD_REQUEST (400)");
    return;
  }
  if (app != nullptr) app->RestLog().Info("Send reply with HTTP_BAD_REQUEST (400)");
  if (response.sent()) return;
  std::string body;
  AppendCompactJson(TextReplyJson(reason), body);
  // The phrase is the filtered and cut copy, while the body keeps the whole reason: one of 300
  // bytes gives a phrase of 256 and 300 bytes before JSON escaping.
  response.setStatusAndReason(HTTPResponse::HTTP_BAD_REQUEST, ReasonPhraseOf(reason));
  Poco::Net::MediaType type("application", "json");
  type.setParameter("charset", "UTF-8");
  response.setContentType(type);
  response.setContentLength(std::streamsize(body.size()));
  response.sendBuffer(body.data(), body.size());
}

void BaseRestHandler::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  const std::string& method = request.getMethod();
  // A call through a pointer to a virtual member still reaches the override of the derived
  // resource. The names are compared case-sensitively, and a method outside the five, such as
  // HEAD, gets 400 before its URI is parsed.
  void (BaseRestHandler::*operation)(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&) = nullptr;
  if (method == "GET") {
    operation = &BaseRestHandler::handle_get;
  } else if (method == "PUT") {
    operation = &BaseRestHandler::handle_put;
  } else if (method == "POST") {
    operation = &BaseRestHandler::handle_post;
  } else if (method == "DELETE") {
    operation = &BaseRestHandler::handle_delete;
  } else if (method == "OPTIONS") {
    operation = &BaseRestHandler::handle_options;
  } else {
    SendBadRequest(response, {});
    return;
  }
  // The URI is parsed inside the try, so a malformed one is answered with 400 like a failing
  // operation. Poco::Exception derives from std::exception and has to be caught first for its
  // displayText() to be logged. If the operation had already sent its response, the 400 ends as a
  // log line.
  try {
    parameters_ = Poco::URI(request.getURI()).getQueryParameters();
    (this->*operation)(request, response);
  } catch (const Poco::Exception& e) {
    Log().Error("Poco::Exception: %1", e.displayText());
    SendBadRequest(response, {});
  } catch (const std::exception& e) {
    Log().Error("std::exception: %1", e.what());
    SendBadRequest(response, {});
  }
}

// The default of each operation refuses the method, so a resource overrides just the ones it
// supports.
void BaseRestHandler::handle_get(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
  SendBadRequest(response, {});
}
void BaseRestHandler::handle_put(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
  SendBadRequest(response, {});
}
void BaseRestHandler::handle_post(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
  SendBadRequest(response, {});
}
void BaseRestHandler::handle_delete(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
  SendBadRequest(response, {});
}
void BaseRestHandler::handle_options(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
  SendBadRequest(response, {});
}

void BaseRestHandler::SendBadRequest(Poco::Net::HTTPServerResponse& response, const std::string& text) {
  const RequestHeadWatch::Scope sending(watch_, socket_, RequestHeadWatch::Scope::kSend);
  SendBadRequestReply(app_, response, text);
}

void BaseRestHandler::SendNotImplemented(Poco::Net::HTTPServerResponse& response) {
  const RequestHeadWatch::Scope sending(watch_, socket_, RequestHeadWatch::Scope::kSend);
  SendStatusReply(app_, response, HTTPResponse::HTTP_NOT_IMPLEMENTED, "Send reply with HTTP_NOT_IMPLEMENTED (501)");
}

void BaseRestHandler::SendServiceUnavailable(Poco::Net::HTTPServerResponse& response, const std::string& kind,
                                             const std::string& why) {
  const RequestHeadWatch::Scope sending(watch_, socket_, RequestHeadWatch::Scope::kSend);
  // This comes before the reply because the head can still change here. Once the response has gone
  // out, the session is left as it is.
  if (sessions_ != nullptr && !response.sent()) sessions_->WithdrawNewSession(response);
  SendServiceUnavailableReply(app_, refusals_, response, kind, why);
}

void BaseRestHandler::SendOutcomeNotKnown(Poco::Net::HTTPServerResponse& response, const std::string& text) {
  const RequestHeadWatch::Scope sending(watch_, socket_, RequestHeadWatch::Scope::kSend);
  // Unlike the other replies, this one logs nothing itself, so a caller that wants a trace has to
  // write it.
  if (response.sent()) return;
  std::string body;
  AppendCompactJson(TextReplyJson(text), body);
  // No Retry-After: the request may be stored, and sent again as it is it
  // may be stored twice.
  response.setStatusAndReason(HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
  Poco::Net::MediaType type("application", "json");
  type.setParameter("charset", "UTF-8");
  response.setContentType(type);
  response.setContentLength(std::streamsize(body.size()));
  response.sendBuffer(body.data(), body.size());
}

void BaseRestHandler::SendNoContent(Poco::Net::HTTPServerResponse& response) {
  const RequestHeadWatch::Scope sending(watch_, socket_, RequestHeadWatch::Scope::kSend);
  SendStatusReply(app_, response, HTTPResponse::HTTP_NO_CONTENT, "Send reply with HTTP_NO_CONTENT (204)");
}

// The scan follows the order of the query: "x=1&x=2" gives "1". A parameter present without a
// value gives an empty string, which differs from nullopt for an absent one.
std::optional<std::string> BaseRestHandler::Parameter(const std::string& name) const {
  for (const auto& [key, value] : parameters_)
    if (key == name) return value;
  return std::nullopt;
}

// The handlers from here on open no send scope themselves; the factory's HeadAgain wrapper opens
// one around them when the connection is watched.
void NotFoundRequestHandler::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
  SendStatusReply(app_, response, HTTPResponse::HTTP_NOT_FOUND, "Send reply with HTTP_NOT_FOUND (404)");
}

void BadRequestHandler::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
  SendBadRequestReply(app_, response, text_);
}

void ServiceUnavailableRequestHandler::handleRequest(Poco::Net::HTTPServerRequest&,
                                                     Poco::Net::HTTPServerResponse& response) {
  SendServiceUnavailableReply(app_, tally_, response, kind_, why_);
}

void BusyUserRequestHandler::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
  // This has to precede the reply, since the Connection header is part of the head.
  response.setKeepAlive(false);
  SendServiceUnavailableReply(app_, tally_, response, "share", text_);
}

void UnauthorizedRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                               Poco::Net::HTTPServerResponse& response) {
  // A refused login is a stranger's: its line takes the strangers' budget.
  const CLogTally::StrangerScope stranger(request.clientAddress().host().toString(), {});
  response.set("WWW-Authenticate", "Basic realm=\"TAV client REST API\"");
  // The log line is written inside this call, while the stranger scope above is still alive.
  SendStatusReply(app_, response, HTTPResponse::HTTP_UNAUTHORIZED, "Send reply with HTTP_UNAUTHORIZED (401)");
}

}  // namespace tav::rest
