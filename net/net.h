// The application's side of the EDI network module: the one CNet of the
// process. It creates and starts the module with its configuration, offers
// the application one forwarder per request and send operation, chooses
// from a document's status which message to send (for the composers), and
// as the module's sink turns every delivery into one main-queue entry.
//
// Ownership: CNet::Instance creates it, CNet::FreeInstance stops, releases
// and destroys the module and then the object; the database, logger and
// queue are borrowed. Threads: everything but the sink operations runs on
// the main thread; the sink operations run on the module's command thread
// (state changes also on the main thread) and keep no state of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/log/logger.h"
#include "common/queue/main_queue.h"
#include "net/compose/message_composer.h"
#include "net/net_sink.h"
#include "net/tav_net.h"
#include "objects/system/net_config.h"

namespace netcode {
inline constexpr uint32_t eNetStateChange = 0x04000001;
inline constexpr uint32_t eNetConnectChange = 0x04000002;
inline constexpr uint32_t eNetFatalError = 0x04000003;
inline constexpr uint32_t eNetNotifyQuery = 0x04000004;
inline constexpr uint32_t eNetCCNotifyQuery = 0x04000005;
inline constexpr uint32_t eNetSaveSentSignAttrs = 0x04000009;
inline constexpr uint32_t eNetAddSentSignAttrs = 0x0400000A;
inline constexpr uint32_t eNetConfQuery = 0x04010001;
inline constexpr uint32_t eNetOfferQuery = 0x04010002;
inline constexpr uint32_t eNetAcceptQuery = 0x04010003;
inline constexpr uint32_t eNetCancelQuery = 0x04010004;
inline constexpr uint32_t eNetUniCancelQuery = 0x04010005;
inline constexpr uint32_t eNetOldCancelQuery = 0x04010006;
inline constexpr uint32_t eNetCancelConfQuery = 0x04010007;
inline constexpr uint32_t eNetChangeAgrExecQuery = 0x04010008;
inline constexpr uint32_t eNetAgreementQuery = 0x04010009;
inline constexpr uint32_t eNetTrashQuery = 0x04130001;
inline constexpr uint32_t eNetAmdOfferQuery = 0x041D0001;
inline constexpr uint32_t eNetAmdAcceptQuery = 0x041D0002;
inline constexpr uint32_t eNetFreedocQuery = 0x041E0001;
inline constexpr uint32_t eNetFreedocOfferQuery = 0x041E0002;
inline constexpr uint32_t eNetFreedocAcceptQuery = 0x041E0003;
inline constexpr uint32_t eNetFreedocCancelQuery = 0x041E0004;
inline constexpr uint32_t eNetFreedocCancelConfQuery = 0x041E0005;
inline constexpr uint32_t eSysShutdownQuery = 0x03000001;
inline constexpr uint32_t eSysLoadedCertsQuery = 0x05000002;
inline constexpr uint32_t eSysRevisionCheck = 0x05000003;
}  // namespace netcode

namespace tav::db {
class IDatabase;
}

class CNet : public ITAVNetSink, public IComposerNet, public tav::CNetConfigHolder {
 public:
  // The process-wide net object, created on the first call.
  static CNet& Instance();
  // The process-wide net object if there is one.
  static CNet* Existing();
  static void FreeInstance();

  // The configuration (SNetConfig with its setters, CNetConfigHolder) is
  // filled by the application from its settings before Init, which hands
  // the module its own copy.

  // Creates (or takes) the process-wide module, initialises it with this
  // object as its sink and starts it; true when it runs or is switched off.
  bool Init(tav::db::IDatabase* database, ILogger* logger, CMainQueue* queue);
  // Why the mail service did not start in the last Init (empty when it
  // did, or when Init failed before).
  const std::string& StartFailure() const { return start_failure_; }
  void StartThreads();
  ResultCode LoadCertificates(int32_t engine);
  ResultCode LoadUserCertificate(int32_t engine);
  virtual ResultCode StopNet();
  ITAVNet* Module() const { return module_; }
  // The module's copy of a configuration.
  static CNetConfig ModuleConfig(const tav::SNetConfig& config);

  // Forwarders to the module.
  virtual int32_t GetState();
  virtual ResultCode SendVersionInfo(int32_t major, int32_t minor, ComposeResultPtr& result);
  ResultCode RequestAgreement(const std::string& number, ComposeResultPtr& result) override;
  ResultCode RequestFreedoc(const std::string& number, ComposeResultPtr& result) override;
  virtual ResultCode RequestIssues(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result);
  virtual ResultCode RequestSecurityIssues(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result);
  virtual ResultCode RequestDictionary11(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result);
  virtual ResultCode RequestParticipants(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result);
  virtual ResultCode RequestCountries(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result);
  virtual ResultCode RequestDictionary5(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result);
  virtual ResultCode RequestCurrencies(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result);
  virtual ResultCode RequestDepos(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result);
  virtual ResultCode RequestBanks(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result);
  virtual ResultCode RequestTrades(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result);
  virtual ResultCode RequestStations(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result);
  virtual ResultCode SendAgreementData(const tavdata::CAgreementStruct& agreement, ComposeResultPtr& result);
  virtual ResultCode SendOffer(const tavdata::CAgreementStruct& agreement, ComposeResultPtr& result);
  virtual ResultCode SendStoredOffer(const std::string& number, ComposeResultPtr& result);
  virtual ResultCode SendCancelRequest1(const CNetAnswerStruct& answer, ComposeResultPtr& result);
  virtual ResultCode SendCancelRequest2(const CNetAnswerStruct& answer, ComposeResultPtr& result);
  virtual ResultCode SendCancel(const tavdata::CAgreementStruct& agreement, const std::string& text,
                                ComposeResultPtr& result);
  virtual ResultCode SendStoredCancel(const std::string& number, ComposeResultPtr& result);
  virtual ResultCode SendConfirmationRefusal(const CNetAnswerStruct& answer, ComposeResultPtr& result);
  virtual ResultCode SendOfferRefusal(const CNetAnswerStruct& answer, ComposeResultPtr& result);
  virtual ResultCode SendCancelRefusal(const CNetAnswerStruct& answer, ComposeResultPtr& result);
  ResultCode SendExecutionMark(const tavdata::CAgreementStruct& agreement, ComposeResultPtr& result) override;
  virtual ResultCode SendAmendmentOffer(const tavdata::CAmendmentStruct& amendment, ComposeResultPtr& result);
  virtual ResultCode SendStoredAmendment(const std::string& number, ComposeResultPtr& result);
  virtual ResultCode SendAmendmentRefusal(const CNetAnswerStruct& answer, ComposeResultPtr& result);
  virtual ResultCode SendFreedoc(const tavdata::CFreedocStruct& freedoc, ComposeResultPtr& result);
  virtual ResultCode SendStoredFreedoc(const std::string& number, ComposeResultPtr& result);
  virtual ResultCode SendFreedocRefusal(const CNetAnswerStruct& answer, ComposeResultPtr& result);
  virtual ResultCode SendFreedocCancel(const tavdata::CFreedocStruct& freedoc, const std::string& reason,
                                       ComposeResultPtr& result);
  virtual ResultCode SendStoredFreedocCancel(const std::string& number, ComposeResultPtr& result);
  virtual ResultCode SendFreedocCancelRefusal(const CNetAnswerStruct& answer, ComposeResultPtr& result);
  ResultCode PostCommand(const ComposeResultPtr& result) override;
  virtual ResultCode PostConfirm(const std::string& text);
  virtual ResultCode PostAgain(const std::string& text);
  virtual ResultCode PostAgainInOrder(const std::string& text);
  virtual bool IsBehindGivenBack(const std::string& text);
  virtual bool TakeRetryLines(const std::string& text, CLineHold& hold);
  virtual bool GivenBackAsBefore(const std::string& text);

  // The message a document's status calls for; failures are thrown.
  void ComposeAgreementMessage(ComposeResultPtr& result, const tavdata::CAgreementStruct& agreement,
                               const std::string& reason) override;
  void ComposeAmendmentMessage(ComposeResultPtr& result, const tavdata::CAmendmentStruct& amendment,
                               const std::string& reason) override;
  void ComposeFreedocMessage(ComposeResultPtr& result, const tavdata::CFreedocStruct& freedoc,
                             const std::string& reason) override;
  void ComposeOfferRefusal(ComposeResultPtr& result, int32_t refusal, const std::string& number,
                           const std::string& msg_id, const std::string& reason) override;

  // The sink.
  void OnFatalError(ResultCode code, const std::string& text) override;
  void OnIssuesPart(const Ctx& ctx, const tavdata::CIssueStruct* records) override;
  void OnSecurityIssuesPart(const Ctx& ctx, const tavdata::CSecurityIssueStruct* records) override;
  void OnParticipantsPart(const Ctx& ctx, const tavdata::CParticipantStruct* records) override;
  void OnCountriesPart(const Ctx& ctx, const tavdata::CCountryStruct* records) override;
  void OnCurrenciesPart(const Ctx& ctx, const tavdata::CCurrencyStruct* records) override;
  void OnDeposPart(const Ctx& ctx, const tavdata::CDepoStruct* records) override;
  void OnBanksPart(const Ctx& ctx, const tavdata::CBankStruct* records) override;
  void OnTradeListPart(const Ctx& ctx, const tavdata::CTradeStruct* records) override;
  void OnStationsPart(const Ctx& ctx, const tavdata::CStationStruct* records) override;
  void OnNetAgreement(const Ctx& ctx, const tavdata::CAgreementStruct& agreement) override;
  void OnNetConf(const Ctx& ctx, const tavdata::CAgreementStruct& agreement) override;
  void OnNetOffer(const Ctx& ctx, const tavdata::CAgreementStruct& agreement) override;
  void OnNetAccept(const Ctx& ctx, const tavdata::CObjnumStruct& number) override;
  void OnNetChangeAgrExec(const Ctx& ctx, const tavdata::CChangeExecStruct& change) override;
  void OnNetUniCancel(const Ctx& ctx, const tavdata::CCancelStruct& cancel) override;
  void OnNetOldCancel(const Ctx& ctx, const tavdata::CCancelStruct& cancel) override;
  void OnNetCancel(const Ctx& ctx, const tavdata::CCancelStruct& cancel) override;
  void OnNetCancelConf(const Ctx& ctx, const tavdata::CObjnumStruct& number) override;
  void OnNetAmdOffer(const Ctx& ctx, const tavdata::CAmendmentStruct& amendment) override;
  void OnNetAmdAccept(const Ctx& ctx, const tavdata::CAmendmentStruct& amendment) override;
  void OnNetFreedoc(const Ctx& ctx, const tavdata::CFreedocStruct& freedoc) override;
  void OnNetFreedocOffer(const Ctx& ctx, const tavdata::CFreedocStruct& freedoc) override;
  void OnNetFreedocAccept(const Ctx& ctx, const tavdata::CObjnumStruct& number) override;
  void OnNetFreedocCancel(const Ctx& ctx, const tavdata::CCancelStruct& cancel) override;
  void OnNetFreedocCancelConf(const Ctx& ctx, const tavdata::CObjnumStruct& number) override;
  void OnNetCCNotify(const Ctx& ctx, const CCCNotifyInfo& notice) override;
  void OnNetNotify(const Ctx& ctx, const CNotifyInfo& notice) override;
  void OnNetTrash(const Ctx& ctx, const std::string& reason) override;
  void OnSentSignAttrs(int32_t msgClass, uint32_t objType, const std::string& objNum,
                       const std::vector<CSignatureAttrs>& signatures) override;
  void OnStateChange(int32_t state, int32_t oldState) override;
  void OnConnectChange(int32_t value, int32_t second) override;
  void OnLoadedCerts(const std::string& list) override;
  void OnDeliveryReport(const std::string& report) override;
  void OnTick() override;

  virtual ~CNet();

 private:
  CNet() = default;
  void Log(uint32_t level, uint16_t category, const std::string& text);
  // Posts one delivery of a received message: the payload, a copy of the
  // context as the cookie and the confirmation text.
  void PostDelivery(uint32_t code, const Ctx& ctx, IData* payload);
  template <class X>
  void DeliverRecord(uint32_t code, const Ctx& ctx, const X& record, uint32_t size, bool checkAllocation);
  ResultCode Checked(ResultCode rc);
  // The answer to the centre's message recorded as the event of that status
  // in the journal of journalNumber, for the document number: E_ABSENT
  // thrown without the event, E_FAIL (logged) when its id is empty.
  CNetAnswerStruct AnsweredMessage(const std::string& journalNumber, const std::string& number, uint32_t event,
                                   const std::string& reason);
  // The answer to the message of that id about the document number: E_FAIL
  // (logged) for an empty id.
  CNetAnswerStruct Answer(const std::string& number, const std::string& msgId, const std::string& reason);

  tav::db::IDatabase* database_ = nullptr;
  ILogger* logger_ = nullptr;
  CMainQueue* queue_ = nullptr;
  ITAVNet* module_ = nullptr;
  std::string start_failure_;
};

// The msg_id of the oldest journal event of that status for the number;
// empty when there is none. dest holds 17 bytes.
void FindEventMessageId(char* dest, const std::string& number, uint32_t eventStatus);
