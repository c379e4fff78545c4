#include "rest/handler_factory.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/errors/retry.h"
#include "common/text/log_text.h"
#include "json/doc_status.h"
#include "rest/base_handler.h"
#include "rest/http_server.h"
#include "rest/request_heads.h"
#include "rest/resources.h"
#include "transport/message_types.h"

namespace tav::rest {

const std::map<std::string, HandbookRoute>& HandbookRoutes() {
  static const std::map<std::string, HandbookRoute> routes = {
      {"parts", {"last_part_date", trs::eTavParticipantsQuery, trs::eReadPartsQuery}},
      {"issues", {"last_issue_date", trs::eTavIssuesQuery, trs::eReadIssuesQuery}},
      {"securityissues", {"last_sec_issue_date", trs::eTavSecurityIssuesQuery, trs::eReadSecurityIssuesQuery}},
      {"countries", {"last_country_date", trs::eTavCountriesQuery, trs::eReadCountriesQuery}},
      {"currencies", {"last_currency_date", trs::eTavCurrenciesQuery, trs::eReadCurrenciesQuery}},
      {"banks", {"last_bank_date", trs::eTavBanksQuery, trs::eReadBanksQuery}},
      {"depos", {"last_depo_date", trs::eTavDeposQuery, trs::eReadDeposQuery}},
      {"clients", {"", 0, trs::eReadClientsQuery}},
      {"clientagr", {"", 0, trs::eReadClientAgrQuery}},
      {"bankacc", {"", 0, trs::eReadBankAccQuery}},
      {"depoacc", {"", 0, trs::eReadDepoAccQuery}},
      {"schema", {"", 0, trs::eReadSchemaQuery}},
  };
  return routes;
}

HandlerFactory::HandlerFactory(IRestApplication* app, HTTPServer* server, std::string rest_code_page,
                               std::string record_code_page)
    : app_(app),
      server_(server),
      rest_code_page_(std::move(rest_code_page)),
      record_code_page_(std::move(record_code_page)) {}

namespace {

// A text of the request as the log takes it: at most kMaxLoggedText bytes,
// control bytes escaped.
std::string Logged(std::string_view text) {
  const bool cut = text.size() > HandlerFactory::kMaxLoggedText;
  std::string out = LogSafeText(text.substr(0, HandlerFactory::kMaxLoggedText));
  if (cut) out += "...";
  return out;
}

// Marks the connection's next head as begun once its handler is done (a
// kept-alive connection waits for its next request), and gives the user's
// turn back.
class HeadAgain final : public Poco::Net::HTTPRequestHandler {
 public:
  HeadAgain(Poco::Net::HTTPRequestHandler* handler, RequestHeadWatch* heads, Poco::Net::StreamSocket socket,
            HTTPServer* server, std::string user)
      : handler_(handler), heads_(heads), socket_(std::move(socket)), server_(server), user_(std::move(user)) {}
  ~HeadAgain() override {
    handler_.reset();
    if (server_ != nullptr) server_->LeaveUser(user_);
    if (heads_ != nullptr) heads_->BeginHead(socket_);
  }
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
    // A handler that only answers a status writes all the time it runs; a
    // resource marks its own body and answers.
    const bool resource = dynamic_cast<BaseRestHandler*>(handler_.get()) != nullptr;
    const RequestHeadWatch::Scope sending(resource ? nullptr : heads_, socket_, RequestHeadWatch::Scope::kSend);
    handler_->handleRequest(request, response);
  }

 private:
  std::unique_ptr<Poco::Net::HTTPRequestHandler> handler_;
  RequestHeadWatch* heads_;
  Poco::Net::StreamSocket socket_;
  HTTPServer* server_;  // null: no user's turn to give back
  std::string user_;
};

// A date of the "date" parameter as the date library's ISO 8601 reading
// ("%Y-%m-%dT%H:%M:%S%z") reads it correctly: YYYY-MM-DD, optionally
// followed by "T" and HH, HH:MM or HH:MM:SS with an optional fraction of a
// second ("." or "," and digits; read and dropped, as that format does),
// then nothing, "Z", "UTC" or an offset (+HH, +HHMM, +HH:MM; read and
// ignored). Every field must be in its range, the year from 1, and the
// library must read each field as written. The library alone takes far
// more: a text with no digits at all as the year 0, junk after the fields,
// a field it cannot read as 0, and an offset after a time without its
// seconds as the minutes or seconds (T10:20+03:00 as 10:20:03). Such a text
// is refused, never read as another date.
bool ReadListDate(const std::string& text, Poco::DateTime& date) {
  const std::string_view t(text);
  size_t at = 0;
  auto number = [&](size_t n, int& out) {
    if (t.size() - at < n) return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) {
      if (t[at + i] < '0' || t[at + i] > '9') return false;
      out = out * 10 + (t[at + i] - '0');
    }
    at += n;
    return true;
  };
  auto literal = [&](char c) {
    if (at >= t.size() || t[at] != c) return false;
    ++at;
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, digit = 0;
  if (!(number(4, year) && literal('-') && number(2, month) && literal('-') && number(2, day))) return false;
  if (literal('T')) {
    if (!number(2, hour)) return false;
    if (literal(':')) {
      if (!number(2, minute)) return false;
      if (literal(':')) {
        if (!number(2, second)) return false;
        if (literal('.') || literal(',')) {
          if (!number(1, digit)) return false;
          while (number(1, digit)) {
          }
        }
      }
    }
  }
  const std::string_view zone = t.substr(at);
  auto all_digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const bool zone_ok =
      zone.empty() || zone == "Z" || zone == "UTC" ||
      ((zone[0] == '+' || zone[0] == '-') &&
       ((zone.size() == 3 && all_digits(zone.substr(1))) || (zone.size() == 5 && all_digits(zone.substr(1))) ||
        (zone.size() == 6 && zone[3] == ':' && all_digits(zone.substr(1, 2)) && all_digits(zone.substr(4)))));
  if (!zone_ok || year < 1) return false;
  int tzd = 0;
  Poco::DateTime read;
  if (!Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::ISO8601_FORMAT, text, read, tzd)) return false;
  if (read.year() != year || read.month() != month || read.day() != day || read.hour() != hour ||
      read.minute() != minute || read.second() != second || read.millisecond() != 0 || read.microsecond() != 0)
    return false;
  date = read;
  return true;
}

// What the login met that passes, as a 503 names it.
std::string PassingCauseText(tav::retry::Cause cause) {
  using tav::retry::Cause;
  switch (cause) {
    case Cause::kReadOnly:
      return "read-only";
    case Cause::kResources:
      return "no space";
    case Cause::kLock:
      return "a lock not granted";
    case Cause::kConflict:
      return "a conflict";
    case Cause::kCancelled:
      return "a statement cancelled";
    default:
      return "the database away";
  }
}

// Whether a text taken from the URI holds a NUL byte, which no name or value
// of this API carries (the payloads end their texts there).
bool HoldsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

std::string HandlerFactory::RequestLogText(const Poco::Net::HTTPServerRequest& request, const std::string& user,
                                           bool headers) {
  std::string text = "REST Request " + Logged(request.getMethod()) + ": " + Logged(request.getURI()) + " from " +
                     request.clientAddress().toString() + " User: " + Logged(user);
  if (!headers) return text;
  text += " Parameters: ";
  for (const auto& [name, value] : request) {
    const bool secret = Poco::icompare(name, "Authorization") == 0 || Poco::icompare(name, "Cookie") == 0;
    text.append("(").append(Logged(name)).append(": ").append(secret ? std::string("***") : Logged(value)).append(")");
  }
  return text;
}

Poco::Net::HTTPRequestHandler* HandlerFactory::createRequestHandler(const Poco::Net::HTTPServerRequest& request) {
  // The head is complete: the deadline no longer runs for this connection
  // until its next request.
  RequestHeadWatch* heads = server_->HeadWatch();
  auto* impl = dynamic_cast<const Poco::Net::HTTPServerRequestImpl*>(&request);
  std::optional<std::string> user;
  std::chrono::steady_clock::duration spent{};
  if (impl == nullptr || heads == nullptr) {
    Poco::Net::HTTPRequestHandler* handler = Route(request, user, spent);
    if (!user) return handler;
    if (auto* resource = dynamic_cast<BaseRestHandler*>(handler)) {
      resource->TakeTurn(server_->TurnOf(*user));
      resource->CountRefusals(&server_->Refusals());
      resource->Spend(spent);
      resource->Sessions(server_);
    }
    return new HeadAgain(handler, nullptr, Poco::Net::StreamSocket(), server_, *user);
  }
  Poco::Net::StreamSocket socket = const_cast<Poco::Net::HTTPServerRequestImpl*>(impl)->socket();
  heads->EndHead(socket);
  Poco::Net::HTTPRequestHandler* handler = nullptr;
  try {
    handler = Route(request, user, spent);
  } catch (...) {
    if (user) server_->LeaveUser(*user);
    heads->BeginHead(socket);
    throw;
  }
  // The resource's body and answer have their deadlines; its request takes
  // its user's turn.
  if (auto* resource = dynamic_cast<BaseRestHandler*>(handler)) {
    resource->Watch(heads, socket);
    resource->CountRefusals(&server_->Refusals());
    resource->Spend(spent);
    resource->Sessions(server_);
    if (user) resource->TakeTurn(server_->TurnOf(*user));
  }
  return new HeadAgain(handler, heads, std::move(socket), user ? server_ : nullptr, user.value_or(std::string()));
}

Poco::Net::HTTPRequestHandler* HandlerFactory::Route(const Poco::Net::HTTPServerRequest& request,
                                                     std::optional<std::string>& counted,
                                                     std::chrono::steady_clock::duration& spent) {
  // What the check meets: a failure that passes (the database away, or
  // read-only for a moment, so the user's row cannot be written).
  const tav::retry::CMetScope met;
  // The request's bound runs from here: its login or session check takes
  // part of it, its wait for the main thread the rest.
  const auto start = std::chrono::steady_clock::now();
  try {
    // The server's request object is ours to change: a session's request
    // takes the session's credentials.
    server_->Authenticate(const_cast<Poco::Net::HTTPServerRequest&>(request),
                          start + std::chrono::milliseconds(app_->RestReplyTimeoutMs()));
  } catch (const CTavException& e) {
    // A login that could not be checked is no refused login, whatever the
    // password and whatever the name was (a name no user has meets the
    // same refusal of its write).
    if (e.GetCode() == E_DB_NO_CONNECTION || tav::retry::Met()) {
      // A refusal that gives its own words (the database refused until an
      // administrator acts) is told in them.
      const std::string own = std::string(e.what()) != CTavException(e.GetCode()).what() ? e.what() : "";
      if (!own.empty())
        return new ServiceUnavailableRequestHandler(app_, &server_->Refusals(), "login " + own,
                                                    own + ": the login could not be checked");
      const std::string cause = PassingCauseText(tav::retry::MetCause());
      return new ServiceUnavailableRequestHandler(
          app_, &server_->Refusals(), "login " + cause,
          "The database refuses writes now (" + cause + "): the login could not be checked; try again later");
    }
    return new UnauthorizedRequestHandler(app_);
  } catch (const CheckNotAnswered& e) {
    // Nothing was changed: the client may send it again.
    return new ServiceUnavailableRequestHandler(app_, &server_->Refusals(), "check not answered", e.what());
  } catch (const LoginsInUse&) {
    return new BusyUserRequestHandler("The logins not yet checked have their share in use", app_,
                                      &server_->Refusals());
  } catch (...) {
    return new UnauthorizedRequestHandler(app_);
  }
  std::string user;
  try {
    user = Poco::Net::HTTPBasicCredentials(request).getUsername();
  } catch (const Poco::Exception&) {
  }
  app_->RestLog().Info(RequestLogText(request, user, server_->LogHeaders()));
  // One user holds at most its share of the workers; a request beyond it is
  // not run.
  std::string refusal;
  if (!server_->EnterUser(user, refusal)) {
    // The request is not run: a session its login just opened is not given.
    server_->WithdrawNewSession(const_cast<Poco::Net::HTTPServerRequest&>(request));
    return new BusyUserRequestHandler(refusal);
  }
  counted = user;
  spent = std::chrono::steady_clock::now() - start;
  // A URI that does not read (a bad %-escape) is the client's fault.
  std::vector<std::string> segments;
  Poco::URI::QueryParameters query;
  try {
    const Poco::URI uri(request.getURI());
    uri.getPathSegments(segments);
    query = uri.getQueryParameters();
  } catch (const Poco::Exception&) {
    return new BadRequestHandler(app_);
  }
  if (std::any_of(segments.begin(), segments.end(), HoldsNul) ||
      std::any_of(query.begin(), query.end(), [](const auto& p) { return HoldsNul(p.first) || HoldsNul(p.second); }))
    return new BadRequestHandler(app_, "NUL byte in the request URI");
  const std::string& method = request.getMethod();
  const size_t n = segments.size();
  const auto& handbooks = HandbookRoutes();

  if (n == 2 && segments[0] == "dicts") {
    const auto it = handbooks.find(segments[1]);
    if (it == handbooks.end()) return new BadRequestHandler(app_);
    return new DictionaryResource(app_, rest_code_page_, record_code_page_, segments[1], it->second.listCode);
  }
  if (n == 3 && segments[0] == "dicts" && segments[2] == "refresh" && (method == "POST" || method == "GET")) {
    const auto it = handbooks.find(segments[1]);
    if (it == handbooks.end() || it->second.refreshCode == 0) return new BadRequestHandler(app_);
    if (method == "POST")
      return new DictRefreshResource(app_, rest_code_page_, record_code_page_, segments[1], it->second.refreshCode);
    return new SysResource(app_, rest_code_page_, record_code_page_, it->second.parameter);
  }
  if (n >= 3 && segments[0] == "sys" && segments[1] == "parameter")
    return new SysResource(app_, rest_code_page_, record_code_page_, segments[2]);
  if (n >= 2 && segments[0] == "docs" && segments[1] == "agreements") {
    std::string status;
    std::optional<Poco::DateTime> date;
    bool have_status = false;
    bool have_date = false;
    for (const auto& [name, value] : query) {
      if (name == "status" && !have_status) {
        status = value;
        have_status = true;
        if (!status.empty() && !tav::json::IsDocStatusName(status))
          return new BadRequestHandler(app_, "Unknown status name in parameter status");
      } else if (name == "date" && !have_date) {
        have_date = true;
        Poco::DateTime parsed;
        // A date that does not read is the client's fault.
        if (!ReadListDate(value, parsed)) return new BadRequestHandler(app_, "Invalid date in parameter date");
        date = parsed;
      }
    }
    return new AgreementListResource(app_, rest_code_page_, record_code_page_, n >= 3 ? segments[2] : std::string(),
                                     status, date);
  }
  if (n == 3 && segments[0] == "docs" && segments[1] == "agreement" && method != "POST")
    return new AgreementResource(app_, rest_code_page_, record_code_page_, segments[2]);
  if (n == 2 && segments[0] == "docs" && segments[1] == "agreement" && method == "POST")
    return new AgreementResource(app_, rest_code_page_, record_code_page_, std::string());
  if (n == 4 && segments[0] == "docs" && segments[1] == "agreement" && segments[3] == "signatures" && method == "GET")
    return new AgreementSignaturesResource(app_, rest_code_page_, record_code_page_, segments[2]);
  return new NotFoundRequestHandler(app_);
}

}  // namespace tav::rest
