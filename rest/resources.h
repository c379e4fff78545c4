// The REST resources. Each turns its HTTP request into one request of the
// operator protocol, runs it on the main thread through the bridge
// (rest_bridge.h) and lets the main thread's reply become the answer:
// handbook lists, handbook refreshes from the centre and stored parameters,
// and the agreements (list, read, create, update, delete, signature
// attributes). Values from the request reach a list filter only as a
// checked number, a checked identifier, a formatted date or a quoted text
// literal with its quotes doubled.
//
// A resource that fails before or while waiting answers itself, so every
// request gets a response: 400 for a bad request; 503 with its cause for
// one that was not run (taken out of the queue at its bound, or kept from
// running by a failure of its own); 500 without Retry-After, saying its
// outcome is not known yet and where to look, for one the main thread
// began and did not finish within its bounds. One object per request, on the
// worker thread that serves it.
#pragma once

#include <Poco/DateTime.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/payload/data.h"
#include "rest/base_handler.h"

namespace tav::rest {

// The text converted between two code pages named as the library knows
// them; unchanged when the names are equal; unmappable characters become
// "?". An unknown name throws Poco::NotFoundException.
std::string ConvertText(const std::string& text, const std::string& from, const std::string& to);

class BaseTAVISResource : public BaseRestHandler {
 public:
  BaseTAVISResource(IRestApplication* app, std::string rest_code_page, std::string record_code_page)
      : BaseRestHandler(app),
        rest_code_page_(std::move(rest_code_page)),
        record_code_page_(std::move(record_code_page)) {}

 protected:
  // Posts the code with the payload (its reference goes with the entry,
  // null for none) and waits for the reply to be written. First, while the
  // connection holds more than kRestUnsentBound of earlier answers unsent,
  // waits for the client to take them (under the send deadline);
  // Poco::Net::NetException, nothing posted, when it does not. What it
  // throws was not run. Once posted it answers itself: 503 for a request
  // taken out of the queue unrun, 500 without Retry-After for one the main
  // thread began and did not finish in time (its outcome not known yet;
  // look says where to look before it is sent again, empty for a request
  // that only reads).
  void RunQuery(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response, uint32_t code,
                IData* payload, const std::string& look);
  // 503 for a request that a failure of its own (text) kept from running.
  void AnswerNotRun(Poco::Net::HTTPServerResponse& response, const std::string& text);
  // "Allow" (and the content type when json) with an empty 200 answer.
  // Whether the connection's unsent answers are within kRestUnsentBound,
  // waiting for the client to take them; false when its connection ended.
  bool AnswersTaken();
  void SendAllow(Poco::Net::HTTPServerResponse& response, const char* allow, bool json);

  std::string rest_code_page_;
  std::string record_code_page_;

 private:
  std::string NotTakenUpText() const;
  std::string UnfinishedText(const std::string& look) const;
};

// A payload that holds a NUL-terminated text (the text and its NUL).
IData* MakeTextPayload(const std::string& text);

class DictionaryResource final : public BaseTAVISResource {
 public:
  DictionaryResource(IRestApplication* app, std::string rest_cp, std::string record_cp, std::string name,
                     uint32_t list_code)
      : BaseTAVISResource(app, std::move(rest_cp), std::move(record_cp)),
        name_(std::move(name)),
        list_code_(list_code) {}
  void handle_get(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
  void handle_options(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
  // The filter of the query parameters; std::invalid_argument or
  // std::out_of_range ("invalid stol argument", "stol argument out of
  // range", "Wrong id value") for a value that does not pass.
  std::string BuildFilter() const;

 private:
  std::string name_;
  uint32_t list_code_;
};

class DictRefreshResource final : public BaseTAVISResource {
 public:
  DictRefreshResource(IRestApplication* app, std::string rest_cp, std::string record_cp, std::string name,
                      uint32_t refresh_code)
      : BaseTAVISResource(app, std::move(rest_cp), std::move(record_cp)),
        name_(std::move(name)),
        refresh_code_(refresh_code) {}
  void handle_post(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
  void handle_options(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

 private:
  std::string name_;
  uint32_t refresh_code_;
};

class SysResource final : public BaseTAVISResource {
 public:
  SysResource(IRestApplication* app, std::string rest_cp, std::string record_cp, std::string name)
      : BaseTAVISResource(app, std::move(rest_cp), std::move(record_cp)), name_(std::move(name)) {}
  void handle_get(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
  void handle_options(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

 private:
  std::string name_;
};

// "agrnum" equal to the key, modify_time within the day from the date,
// status equal to the status's code; joined by AND in that order.
std::string BuildAgreementFilter(const std::string& key, const std::optional<Poco::DateTime>& date,
                                 const std::string& status);

class AgreementListResource final : public BaseTAVISResource {
 public:
  AgreementListResource(IRestApplication* app, std::string rest_cp, std::string record_cp, std::string key,
                        std::string status, std::optional<Poco::DateTime> date)
      : BaseTAVISResource(app, std::move(rest_cp), std::move(record_cp)),
        key_(std::move(key)),
        status_(std::move(status)),
        date_(date) {}
  void handle_get(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
  void handle_options(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

 private:
  std::string key_;
  std::string status_;
  std::optional<Poco::DateTime> date_;
};

// The agreement of the id: GET reads, PUT updates, DELETE deletes; POST
// (without id) creates one from the JSON body.
class AgreementResource final : public BaseTAVISResource {
 public:
  // The largest agreement number (the record's field).
  static constexpr size_t kMaxIdLength = 16;
  // The largest body read.
  static constexpr std::streamsize kMaxBodySize = 1 << 20;
  // The longest part of a body that reaches the log.
  static constexpr size_t kMaxLoggedBody = 4096;

  AgreementResource(IRestApplication* app, std::string rest_cp, std::string record_cp, std::string id)
      : BaseTAVISResource(app, std::move(rest_cp), std::move(record_cp)), id_(std::move(id)) {}
  void handle_get(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
  void handle_put(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
  void handle_post(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
  void handle_delete(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
  void handle_options(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

 private:
  void RunText(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response, uint32_t code,
               const std::string& look);
  void RunRecord(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response, uint32_t code,
                 bool update);
  // The request's whole body (Poco::Net::MessageException when it ends
  // before its announced length).
  std::string ReadBody(Poco::Net::HTTPServerRequest& request) const;

  std::string id_;
};

class AgreementSignaturesResource final : public BaseTAVISResource {
 public:
  // The longest id the attribute record's object number holds.
  static constexpr size_t kMaxIdLength = 20;

  AgreementSignaturesResource(IRestApplication* app, std::string rest_cp, std::string record_cp, std::string id)
      : BaseTAVISResource(app, std::move(rest_cp), std::move(record_cp)), id_(std::move(id)) {}
  void handle_get(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
  void handle_options(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

 private:
  std::string id_;
};

}  // namespace tav::rest
