#include "rest/handler_factory.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <optional>
#include <vector>

#include "common/errors/exceptions.h"
#include "rest/base_handler.h"
#include "rest/http_server.h"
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

std::string HandlerFactory::RequestLogText(const Poco::Net::HTTPServerRequest& request) {
  std::string text = "REST Request " + request.getMethod() + ": " + request.getURI() + " from " +
                     request.clientAddress().toString() + " Parameters: ";
  for (const auto& [name, value] : request) {
    const bool secret = Poco::icompare(name, "Authorization") == 0 || Poco::icompare(name, "Cookie") == 0;
    text += "(" + name + ": " + (secret ? std::string("***") : value) + ")";
  }
  return text;
}

Poco::Net::HTTPRequestHandler* HandlerFactory::createRequestHandler(const Poco::Net::HTTPServerRequest& request) {
  app_->RestLog().Info(RequestLogText(request));
  try {
    // The server's request object is ours to change: a session's request
    // takes the session's credentials.
    server_->Authenticate(const_cast<Poco::Net::HTTPServerRequest&>(request));
  } catch (const CTavException& e) {
    // A login that could not be checked is no refused login.
    if (e.GetCode() == E_DB_NO_CONNECTION) return new ServiceUnavailableRequestHandler(app_);
    return new UnauthorizedRequestHandler(app_);
  } catch (...) {
    return new UnauthorizedRequestHandler(app_);
  }
  const Poco::URI uri(request.getURI());
  std::vector<std::string> segments;
  uri.getPathSegments(segments);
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
    for (const auto& [name, value] : uri.getQueryParameters()) {
      if (name == "status" && !have_status) {
        status = value;
        have_status = true;
      } else if (name == "date" && !have_date) {
        have_date = true;
        int tzd = 0;
        Poco::DateTime parsed;
        // A date that does not read is the client's fault.
        if (!Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::ISO8601_FORMAT, value, parsed, tzd))
          return new BadRequestHandler(app_);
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
