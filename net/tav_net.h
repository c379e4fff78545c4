// The EDI network module as the application sees it: the interface ITAVNet
// of the one module object of the process, the configuration record it is
// initialised with, the context of a received message (CNetMessageContext,
// called SInMsg where the application's requests hold a copy), one outgoing
// message (CComposeResult) and the answer record of the refusal and
// cancellation messages.
//
// Ownership: the module is created and destroyed by the application's net
// object; CComposeResult objects are always held through shared pointers;
// a received-message context handed to a request is owned by that request.
// Threads: the operations are called on the main thread (start-up, the
// request handlers, shutdown); records are plain values, one thread each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/log/logger.h"
#include "common/records/records.h"
#include "platform/system_time.h"

namespace tav::db {
class IDatabase;
}
class ITAVNetSink;

// The module's configuration, filled by the application from its settings.
struct CNetConfig {
  int32_t skipCount = 0;
  std::string mailIni;
  std::string centreEmail;
  std::string centreTicker;
  std::string companyCode;
  std::string agrPreamble;
  std::string cancelPreamble;
  std::string suretyPreamble;
  std::string buyerSuretyText;
  std::string sellerSuretyText;
  std::string amdPreamble;
  std::string goodsPreamble;
  std::string goodsAmdPreamble;
  int32_t sendAttempts = 3;
  int32_t sendInterval = 5;
  int32_t netOff = 0;
  int32_t pollPeriod = 10;
  int32_t recvAttempts = 8;
  int32_t recvInterval = 5;
};

// Certificate attributes of one signature, by attribute name.
using CSignatureAttrs = std::map<std::string, std::string>;

// The received message under processing; every delivery carries a copy.
// Fixed fields are zero and texts empty in a new context; the texts are
// zero-terminated within their arrays.
struct CNetMessageContext {
  char tavMsgId[33] = {};
  SYSTEMTIME arrivalTime = {};
  char msgId[17] = {};
  char relatedId[17] = {};
  uint32_t type = 0;
  uint32_t subtype = 0;
  char objNum[17] = {};
  uint32_t infoType = 0;
  uint32_t recordCount = 0;
  uint32_t partNumber = 0;
  uint32_t partCount = 0;
  SYSTEMTIME time1 = {};
  SYSTEMTIME time2 = {};
  std::string mailMsgId;
  std::string senderEmail;  // the mail's sender, as the mail service names it
  std::vector<char> body;
  std::string owner1;
  std::string owner3;
  uint8_t hasNote = 0;
  std::string note;
  int32_t msgClass = 0;  // 1 document message, 2 information message, 0 other
  std::vector<CSignatureAttrs> signatures;
};
using SInMsg = CNetMessageContext;

// One outgoing message of the module.
struct CComposeResult {
  char msgId[17] = {};
  uint32_t type = 0;
  uint32_t subtype = 0;
  uint32_t infoType = 0;
  uint32_t objType = 0;  // 1 agreement, 2 order, 3 amendment, 4 freedoc
  char objNum[21] = {};
  std::vector<char> body;
  std::vector<char> signature;
  std::vector<CSignatureAttrs> signAttrs;
  int32_t msgClass = 0;
  uint8_t isSigned = 1;
  uint32_t format = 0;  // 0x1100 MT text, 0x1103 XML
  int32_t attachLength = 0;
  uint8_t saved = 0;  // the message has its Message row already
};
using ComposeResultPtr = std::shared_ptr<CComposeResult>;

// The answer or cancellation request about one document.
#pragma pack(push, 1)
struct CNetAnswerStruct {
  char objnum[21] = {};
  char msg_id[17] = {};
  char text[255] = {};
};
#pragma pack(pop)
static_assert(sizeof(CNetAnswerStruct) == 293);
static_assert(offsetof(CNetAnswerStruct, msg_id) == 21 && offsetof(CNetAnswerStruct, text) == 38);

// The module; results are result codes unless said otherwise. Every request
// and send operation fills the caller's fresh result and sends nothing:
// the caller posts it with PostCommand.
class ITAVNet {
 public:
  virtual ResultCode Destroy() = 0;
  virtual ResultCode Init(tav::db::IDatabase* database, ILogger* logger, ITAVNetSink* sink,
                          const CNetConfig& config) = 0;
  virtual void StartThreads() = 0;
  virtual ResultCode Start(int32_t unused) = 0;
  virtual ResultCode Stop() = 0;
  virtual ResultCode Release() = 0;
  // E_N_MAIL_NOTINITED when the mail service cannot be reached (its
  // session is being opened again), E_NET_ERROR when it refused.
  virtual ResultCode LoadCertificates(int32_t engine) = 0;
  virtual ResultCode LoadUserCertificate(int32_t engine) = 0;
  virtual int32_t GetState() = 0;
  virtual ResultCode SendVersionInfo(int32_t major, int32_t minor, ComposeResultPtr& result) = 0;
  virtual ResultCode RequestAgreement(const std::string& number, ComposeResultPtr& result) = 0;
  virtual ResultCode RequestFreedoc(const std::string& number, ComposeResultPtr& result) = 0;
  virtual ResultCode RequestIssues(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) = 0;
  virtual ResultCode RequestSecurityIssues(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) = 0;
  virtual ResultCode RequestDictionary11(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) = 0;
  virtual ResultCode RequestParticipants(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) = 0;
  virtual ResultCode RequestCountries(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) = 0;
  virtual ResultCode RequestDictionary5(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) = 0;
  virtual ResultCode RequestCurrencies(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) = 0;
  virtual ResultCode RequestDepos(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) = 0;
  virtual ResultCode RequestBanks(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) = 0;
  virtual ResultCode RequestTrades(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) = 0;
  virtual ResultCode RequestStations(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) = 0;
  virtual ResultCode SendAgreementData(const tavdata::CAgreementStruct& agreement, ComposeResultPtr& result) = 0;
  virtual ResultCode SendOffer(const tavdata::CAgreementStruct& agreement, ComposeResultPtr& result) = 0;
  virtual ResultCode SendStoredOffer(const std::string& number, ComposeResultPtr& result) = 0;
  virtual ResultCode SendCancelRequest1(const CNetAnswerStruct& answer, ComposeResultPtr& result) = 0;
  virtual ResultCode SendCancelRequest2(const CNetAnswerStruct& answer, ComposeResultPtr& result) = 0;
  virtual ResultCode SendCancel(const tavdata::CAgreementStruct& agreement, const std::string& text,
                                ComposeResultPtr& result) = 0;
  virtual ResultCode SendStoredCancel(const std::string& number, ComposeResultPtr& result) = 0;
  virtual ResultCode SendConfirmationRefusal(const CNetAnswerStruct& answer, ComposeResultPtr& result) = 0;
  virtual ResultCode SendOfferRefusal(const CNetAnswerStruct& answer, ComposeResultPtr& result) = 0;
  virtual ResultCode SendCancelRefusal(const CNetAnswerStruct& answer, ComposeResultPtr& result) = 0;
  virtual ResultCode SendExecutionMark(const tavdata::CAgreementStruct& agreement, ComposeResultPtr& result) = 0;
  virtual ResultCode SendAmendmentOffer(const tavdata::CAmendmentStruct& amendment, ComposeResultPtr& result) = 0;
  virtual ResultCode SendStoredAmendment(const std::string& number, ComposeResultPtr& result) = 0;
  virtual ResultCode SendAmendmentRefusal(const CNetAnswerStruct& answer, ComposeResultPtr& result) = 0;
  virtual ResultCode SendFreedoc(const tavdata::CFreedocStruct& freedoc, ComposeResultPtr& result) = 0;
  virtual ResultCode SendStoredFreedoc(const std::string& number, ComposeResultPtr& result) = 0;
  virtual ResultCode SendFreedocRefusal(const CNetAnswerStruct& answer, ComposeResultPtr& result) = 0;
  virtual ResultCode SendFreedocCancel(const tavdata::CFreedocStruct& freedoc, const std::string& reason,
                                       ComposeResultPtr& result) = 0;
  virtual ResultCode SendStoredFreedocCancel(const std::string& number, ComposeResultPtr& result) = 0;
  virtual ResultCode SendFreedocCancelRefusal(const CNetAnswerStruct& answer, ComposeResultPtr& result) = 0;
  // Stores the message (unless it is saved already) and queues it for sending.
  virtual ResultCode PostCommand(const ComposeResultPtr& result) = 0;
  // Queues the confirmation of the received message the text names
  // (message id and mail message id joined by ':').
  virtual ResultCode PostConfirm(const std::string& text) = 0;
  virtual int32_t GetCertificateCount() = 0;
  virtual std::vector<std::string> GetCertificate(int32_t index) = 0;
  virtual std::string GetCertificateProperty(int32_t index, const std::string& name) = 0;
  // Gives back the received message the text names (as for PostConfirm):
  // its processing met its document locked (by an operator), so it stays
  // unconfirmed and the module processes it again, at a slowing pace.
  virtual ResultCode PostAgain(const std::string& text) = 0;
  // The same for a message whose processing met the database away or a
  // failure that passes, in the service's order: until it is handed over
  // again, every message about one of its documents handed over after it
  // is behind it (IsBehindGivenBack) and is given back the same way, so
  // the messages about one document are applied in the order they came;
  // the others go on. It is processed again at a slowing pace.
  virtual ResultCode PostAgainInOrder(const std::string& text) = 0;
  // Whether the received message the text names was handed over after one
  // about one of its documents given back in order that has not been
  // handed over again.
  virtual bool IsBehindGivenBack(const std::string& text) = 0;
  // For the delivery the text names, before it is processed: whether it is
  // a try of a mail that waited for a cause that passes; when it is, the
  // module's lines of that try are put into hold (the calling thread's),
  // so that a try which fails again for the same cause writes nothing.
  virtual bool TakeRetryLines(const std::string& text, CLineHold& hold) = 0;
  // After such a delivery was processed: whether it was given back for the
  // cause it waited for (its try said nothing new; its lines are left out).
  virtual bool GivenBackAsBefore(const std::string& text) = 0;

 protected:
  ~ITAVNet() = default;
};
