// The receiver of everything the EDI network module takes in or notices
// (ITAVNetSink), implemented by the application's net object, and the two
// notice records it is handed. Every delivery of a received message
// carries the module's current CNetMessageContext.
//
// Threads: the module calls the sink on its command thread (deliveries,
// ticks, fatal errors, trash, sent signatures, state changes of a restart)
// and on the main thread (state changes of Init, Start and Stop); an
// implementation accepts calls from both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/records/records.h"
#include "net/tav_net.h"
#include "platform/system_time.h"

// A notice about an earlier message or document (MT596, or a message the
// module could not send).
#pragma pack(push, 1)
struct CNotifyInfo {
  uint32_t src_mt = 0;
  SYSTEMTIME src_date = {};
  uint32_t info_type = 0;
  char objnum[21] = {};
  SYSTEMTIME date = {};
  char descr[255] = {};
};
#pragma pack(pop)
static_assert(sizeof(CNotifyInfo) == 316);
static_assert(offsetof(CNotifyInfo, objnum) == 24 && offsetof(CNotifyInfo, descr) == 61);

// A clearing notice on an agreement.
#pragma pack(push, 1)
struct CCCNotifyInfo {
  char objnum[17] = {};
  int32_t type = 0;
  char state[33] = {};
  char status[161] = {};
  SYSTEMTIME status_time = {};
  double dealpr = 0;
};
#pragma pack(pop)
static_assert(sizeof(CCCNotifyInfo) == 239);
static_assert(offsetof(CCCNotifyInfo, status_time) == 215 && offsetof(CCCNotifyInfo, dealpr) == 231);

// Thrown out of the processing of a received mail (by the module itself or
// by a sink operation on the command thread) that failed for a cause that
// passes while the database is up (tav::retry): an Offer row the database
// did not store, a handbook part the cache's disk had no room for. A
// failure no retry mends is never held: it takes its refusal. Nothing of
// the mail was kept; the module holds it and tries it again at a slowing
// pace, while the mails that do not depend on it go on, so it is neither
// dropped nor refused. cause says what it waits for (for the log).
struct ReceivedMailHeld {
  // The part cache's disk had no room (no concern of the database).
  bool cache = false;
  std::string cause;
  // The database as a whole refused (read-only): every mail meets it.
  bool everyMail = false;
};

class ITAVNetSink {
 public:
  using Ctx = CNetMessageContext;
  virtual void OnFatalError(ResultCode code, const std::string& text) = 0;
  // Handbook parts: the first of the context's recordCount records, or null.
  virtual void OnIssuesPart(const Ctx& ctx, const tavdata::CIssueStruct* records) = 0;
  virtual void OnSecurityIssuesPart(const Ctx& ctx, const tavdata::CSecurityIssueStruct* records) = 0;
  virtual void OnParticipantsPart(const Ctx& ctx, const tavdata::CParticipantStruct* records) = 0;
  virtual void OnCountriesPart(const Ctx& ctx, const tavdata::CCountryStruct* records) = 0;
  virtual void OnCurrenciesPart(const Ctx& ctx, const tavdata::CCurrencyStruct* records) = 0;
  virtual void OnDeposPart(const Ctx& ctx, const tavdata::CDepoStruct* records) = 0;
  virtual void OnBanksPart(const Ctx& ctx, const tavdata::CBankStruct* records) = 0;
  virtual void OnTradeListPart(const Ctx& ctx, const tavdata::CTradeStruct* records) = 0;
  virtual void OnStationsPart(const Ctx& ctx, const tavdata::CStationStruct* records) = 0;
  virtual void OnNetAgreement(const Ctx& ctx, const tavdata::CAgreementStruct& agreement) = 0;
  virtual void OnNetConf(const Ctx& ctx, const tavdata::CAgreementStruct& agreement) = 0;
  virtual void OnNetOffer(const Ctx& ctx, const tavdata::CAgreementStruct& agreement) = 0;
  virtual void OnNetAccept(const Ctx& ctx, const tavdata::CObjnumStruct& number) = 0;
  virtual void OnNetChangeAgrExec(const Ctx& ctx, const tavdata::CChangeExecStruct& change) = 0;
  virtual void OnNetUniCancel(const Ctx& ctx, const tavdata::CCancelStruct& cancel) = 0;
  virtual void OnNetOldCancel(const Ctx& ctx, const tavdata::CCancelStruct& cancel) = 0;
  virtual void OnNetCancel(const Ctx& ctx, const tavdata::CCancelStruct& cancel) = 0;
  virtual void OnNetCancelConf(const Ctx& ctx, const tavdata::CObjnumStruct& number) = 0;
  virtual void OnNetAmdOffer(const Ctx& ctx, const tavdata::CAmendmentStruct& amendment) = 0;
  virtual void OnNetAmdAccept(const Ctx& ctx, const tavdata::CAmendmentStruct& amendment) = 0;
  // The free-format document is followed by its attachment_size bytes.
  virtual void OnNetFreedoc(const Ctx& ctx, const tavdata::CFreedocStruct& freedoc) = 0;
  virtual void OnNetFreedocOffer(const Ctx& ctx, const tavdata::CFreedocStruct& freedoc) = 0;
  virtual void OnNetFreedocAccept(const Ctx& ctx, const tavdata::CObjnumStruct& number) = 0;
  virtual void OnNetFreedocCancel(const Ctx& ctx, const tavdata::CCancelStruct& cancel) = 0;
  virtual void OnNetFreedocCancelConf(const Ctx& ctx, const tavdata::CObjnumStruct& number) = 0;
  virtual void OnNetCCNotify(const Ctx& ctx, const CCCNotifyInfo& notice) = 0;
  virtual void OnNetNotify(const Ctx& ctx, const CNotifyInfo& notice) = 0;
  virtual void OnNetTrash(const Ctx& ctx, const std::string& reason) = 0;
  virtual void OnSentSignAttrs(int32_t msgClass, uint32_t objType, const std::string& objNum,
                               const std::vector<CSignatureAttrs>& signatures) = 0;
  virtual void OnStateChange(int32_t state, int32_t oldState) = 0;
  virtual void OnConnectChange(int32_t value, int32_t second) = 0;
  virtual void OnLoadedCerts(const std::string& list) = 0;
  virtual void OnDeliveryReport(const std::string& report) = 0;
  virtual void OnTick() = 0;

 protected:
  ~ITAVNetSink() = default;
};
