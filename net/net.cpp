/*
 * Stands between the application and the network module, passing work in both directions.
 * Outgoing, the compose methods choose a send call from a document's status, the forwarders hand
 * it to module_, and Checked turns a failed result into an exception. Incoming, the On...
 * callbacks copy what the module delivers into heap payloads and post them to queue_, so the
 * handling happens on the receiving side of the queue. Deliveries that need their message context
 * later leave a copy in CNetContextRegistry and post its cookie. Init has to supply the module,
 * logger and queue before the forwarders and callbacks are used, and FreeInstance stops the module
 * before the object goes away.
 */
#include "net/net.h"

#include <cstring>
#include <memory>
#include <sstream>

#include "common/errors/exceptions.h"
#include "common/payload/data.h"
#include "common/payload/data_vector.h"
#include "common/text/cp1251.h"
#include "net/handbook/handbook_part_handler.h"
#include "net/message_context.h"
#include "net/module/xtav_net.h"
#include "net/net_fields.h"
#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc_status.h"
#include "objects/journal/event.h"
#include "objects/signatures/signature_attributes.h"
#include "objects/users/certificate_list.h"

using namespace tav::literals;
using netfields::Text;
using netfields::TextOf;

namespace {

// The one shared object: set by Instance on first use and cleared by FreeInstance, after which a
// further Instance call would build a new, uninitialised one.
CNet* g_net = nullptr;

namespace as = tav::agr_status;
namespace ds = tav::amd_status;
namespace fs = tav::doc_status;

// The message id recorded with the first of the rows the list loaded;
// E_ABSENT thrown when it loaded none.
std::string FirstMessageId(tav::CTavEventList& events, bool loaded) {
  // The caller passes the load call itself as the second argument, so the list is already filled
  // when this body runs. A load that reports success but yields no first row is treated like a
  // failed one. The id returned may still be empty; callers that need one test for it.
  const tavdata::CEventStruct* row = loaded ? events.GetRow(0) : nullptr;
  if (!row) ThrowResult(E_ABSENT);
  return TextOf(row->msg_id);
}

}  // namespace

// ------------------------------------------------------------------ instance

CNet& CNet::Instance() {
  // The object is registered with IComposerNet in the same step that creates it, so code that
  // knows just that interface reaches the same instance. Creation does not initialise it: module_,
  // logger_ and queue_ come from Init.
  if (!g_net) {
    g_net = new CNet();
    IComposerNet::SetInstance(g_net);
  }
  return *g_net;
}

// Unlike Instance, this never creates the object: it gives null before the first Instance call and
// again after FreeInstance.
CNet* CNet::Existing() { return g_net; }

// Calling this without an instance, or a second time, does nothing.
void CNet::FreeInstance() {
  CNet* net = g_net;
  if (!net) return;
  // The module was given this object as its callback target in Init, so it is stopped, released
  // and destroyed before the object is deleted. The results are ignored so that a failure in one
  // step does not keep the later ones from running.
  if (ITAVNet* m = net->module_) {
    (void)m->Stop();
    (void)m->Release();
    (void)m->Destroy();
    net->module_ = nullptr;
  }
  // The registration is withdrawn just when it still points here, so another composer set in the
  // meantime stays in place. Both this and g_net are cleared before the delete, so neither is left
  // pointing to freed memory.
  if (IComposerNet::Instance() == net) IComposerNet::SetInstance(nullptr);
  g_net = nullptr;
  delete net;
}

CNet::~CNet() = default;

void CNet::Log(uint32_t level, uint16_t category, const std::string& text) {
  // Text logged before Init has supplied a logger is dropped silently, so logging needs no check
  // at the call sites.
  if (logger_) (void)logger_->Write(level, category, text.c_str());
}

// The module's copy of the configuration.
CNetConfig CNet::ModuleConfig(const tav::SNetConfig& c) {
  // Fields are matched by hand because some names differ between the two structures: pollPeriod is
  // taken from m_notifyTimeout and goodsAmdPreamble from m_amdGoodsPreamble. A setting added to
  // one side reaches the module only if a line is added here.
  CNetConfig m;
  m.skipCount = c.m_skipCount;
  m.mailIni = c.m_mailIni;
  m.centreEmail = c.m_centreEmail;
  m.centreTicker = c.m_centreTicker;
  m.companyCode = c.m_companyCode;
  m.agrPreamble = c.m_agrPreamble;
  m.cancelPreamble = c.m_cancelPreamble;
  m.suretyPreamble = c.m_suretyPreamble;
  m.buyerSuretyText = c.m_buyerSuretyText;
  m.sellerSuretyText = c.m_sellerSuretyText;
  m.amdPreamble = c.m_amdPreamble;
  m.goodsPreamble = c.m_goodsPreamble;
  m.goodsAmdPreamble = c.m_amdGoodsPreamble;
  m.sendAttempts = c.m_sendAttempts;
  m.sendInterval = c.m_sendInterval;
  m.netOff = c.m_netOff ? 1 : 0;
  m.pollPeriod = c.m_notifyTimeout;
  m.recvAttempts = c.m_recvAttempts;
  m.recvInterval = c.m_recvInterval;
  return m;
}

bool CNet::Init(tav::db::IDatabase* database, ILogger* logger, CMainQueue* queue) {
  // The three pointers are stored first because the module's Init receives this object, whose
  // callbacks use queue_ and logger_, and because the failure paths below already log.
  database_ = database;
  logger_ = logger;
  queue_ = queue;
  module_ = XTAVNet::Instance();
  if (!module_) {
    Log(kLogError, kLogKernel, std::string("Не удалось создать объект Net"_cp));
    return false;
  }
  if (Failed(module_->Init(database, logger, this, ModuleConfig(Config())))) {
    Log(kLogError, kLogKernel, std::string("Не удалось инициализировать модуль Net"_cp));
    return false;
  }
  // A module that is switched off counts as a successful Init: Start is skipped and true returned.
  // A caller that must tell the two cases apart has to ask GetState.
  if (module_->GetState() == eNSTurnedOff) {
    tav::ApplyCertificateList(true, "");
    Log(kLogInfo, kLogKernel, std::string("Модуль Net ОТКЛЮЧЁН."_cp));
    return true;
  }
  // Cleared before each attempt, so a reason left from an earlier failed start is not reported for
  // this one. The reason is read through XTAVNet, hence the cast; with another module type it
  // stays empty.
  start_failure_.clear();
  if (Failed(module_->Start(1))) {
    if (auto* module = dynamic_cast<XTAVNet*>(module_)) start_failure_ = module->LastStartFailure();
    Log(kLogError, kLogKernel, std::string("Не удалось стартовать модуль Net."_cp));
    return false;
  }
  return true;
}

// These calls, like most of the forwarders below, use module_ without a test, so they may be made
// only after Init has obtained the module.
void CNet::StartThreads() { module_->StartThreads(); }
ResultCode CNet::LoadCertificates(int32_t engine) { return module_->LoadCertificates(engine); }
ResultCode CNet::LoadUserCertificate(int32_t engine) { return module_->LoadUserCertificate(engine); }

ResultCode CNet::StopNet() {
  // Stopping without a module is a success. The module is not destroyed here and module_ keeps its
  // value; FreeInstance does the final teardown. The result of Release, not that of Stop, is what
  // the caller sees.
  if (!module_) return S_OK;
  (void)module_->Stop();
  return module_->Release();
}

// ------------------------------------------------------------------ forwarders

int32_t CNet::GetState() { return module_->GetState(); }
ResultCode CNet::SendVersionInfo(int32_t major, int32_t minor, ComposeResultPtr& r) {
  return module_->SendVersionInfo(major, minor, r);
}
ResultCode CNet::RequestAgreement(const std::string& n, ComposeResultPtr& r) { return module_->RequestAgreement(n, r); }
ResultCode CNet::RequestFreedoc(const std::string& n, ComposeResultPtr& r) { return module_->RequestFreedoc(n, r); }
// Generates the forwarders that differ just in name and argument type. The composed message comes
// back through r, and the module's result code is returned unchanged, so judging it is left to the
// caller. SendCancel and SendFreedocCancel take an extra text and are therefore written out below.
#define TAV_NET_FORWARD(Name, Arg) \
  ResultCode CNet::Name(Arg a, ComposeResultPtr& r) { return module_->Name(a, r); }
TAV_NET_FORWARD(RequestIssues, const tavdata::CRollQueryStruct&)
TAV_NET_FORWARD(RequestSecurityIssues, const tavdata::CRollQueryStruct&)
TAV_NET_FORWARD(RequestDictionary11, const tavdata::CRollQueryStruct&)
TAV_NET_FORWARD(RequestParticipants, const tavdata::CRollQueryStruct&)
TAV_NET_FORWARD(RequestCountries, const tavdata::CRollQueryStruct&)
TAV_NET_FORWARD(RequestDictionary5, const tavdata::CRollQueryStruct&)
TAV_NET_FORWARD(RequestCurrencies, const tavdata::CRollQueryStruct&)
TAV_NET_FORWARD(RequestDepos, const tavdata::CRollQueryStruct&)
TAV_NET_FORWARD(RequestBanks, const tavdata::CRollQueryStruct&)
TAV_NET_FORWARD(RequestTrades, const tavdata::CRollQueryStruct&)
TAV_NET_FORWARD(RequestStations, const tavdata::CRollQueryStruct&)
TAV_NET_FORWARD(SendAgreementData, const tavdata::CAgreementStruct&)
TAV_NET_FORWARD(SendOffer, const tavdata::CAgreementStruct&)
TAV_NET_FORWARD(SendStoredOffer, const std::string&)
TAV_NET_FORWARD(SendCancelRequest1, const CNetAnswerStruct&)
TAV_NET_FORWARD(SendCancelRequest2, const CNetAnswerStruct&)
TAV_NET_FORWARD(SendStoredCancel, const std::string&)
TAV_NET_FORWARD(SendConfirmationRefusal, const CNetAnswerStruct&)
TAV_NET_FORWARD(SendOfferRefusal, const CNetAnswerStruct&)
TAV_NET_FORWARD(SendCancelRefusal, const CNetAnswerStruct&)
TAV_NET_FORWARD(SendExecutionMark, const tavdata::CAgreementStruct&)
TAV_NET_FORWARD(SendAmendmentOffer, const tavdata::CAmendmentStruct&)
TAV_NET_FORWARD(SendStoredAmendment, const std::string&)
TAV_NET_FORWARD(SendAmendmentRefusal, const CNetAnswerStruct&)
TAV_NET_FORWARD(SendFreedoc, const tavdata::CFreedocStruct&)
TAV_NET_FORWARD(SendStoredFreedoc, const std::string&)
TAV_NET_FORWARD(SendFreedocRefusal, const CNetAnswerStruct&)
TAV_NET_FORWARD(SendStoredFreedocCancel, const std::string&)
TAV_NET_FORWARD(SendFreedocCancelRefusal, const CNetAnswerStruct&)
#undef TAV_NET_FORWARD
ResultCode CNet::SendCancel(const tavdata::CAgreementStruct& a, const std::string& t, ComposeResultPtr& r) {
  return module_->SendCancel(a, t, r);
}
ResultCode CNet::SendFreedocCancel(const tavdata::CFreedocStruct& d, const std::string& t, ComposeResultPtr& r) {
  return module_->SendFreedocCancel(d, t, r);
}
ResultCode CNet::PostCommand(const ComposeResultPtr& r) { return module_->PostCommand(r); }
ResultCode CNet::PostConfirm(const std::string& text) { return module_->PostConfirm(text); }
ResultCode CNet::PostAgain(const std::string& text) { return module_->PostAgain(text); }
ResultCode CNet::PostAgainInOrder(const std::string& text) { return module_->PostAgainInOrder(text); }
// This query and the two after it answer false when there is no module, so they can be called
// before Init.
bool CNet::IsBehindGivenBack(const std::string& text) { return module_ && module_->IsBehindGivenBack(text); }
bool CNet::TakeRetryLines(const std::string& text, CLineHold& hold) {
  return module_ && module_->TakeRetryLines(text, hold);
}
bool CNet::GivenBackAsBefore(const std::string& text) { return module_ && module_->GivenBackAsBefore(text); }

// ------------------------------------------------------------------ compose

void FindEventMessageId(char* dest, const std::string& number, uint32_t eventStatus) {
  // dest must have room for 17 bytes. Clearing them all and copying at most 16 keeps the last byte
  // zero, so the result is always terminated. When no event is found, dest is left as an empty
  // string and no error is raised, unlike in AnsweredMessage.
  std::memset(dest, 0, 17);
  tav::CTavEventList events;
  if (!events.LoadByEventAndAgrNum(eventStatus, number)) return;
  if (const tavdata::CEventStruct* row = events.GetRow(0)) {
    const std::string id = TextOf(row->msg_id);
    std::memcpy(dest, id.data(), std::min<size_t>(id.size(), 16));
  }
}

ResultCode CNet::Checked(ResultCode rc) {
  // E_FAIL is singled out because it is reported as a missing database record, which deserves a
  // log entry. Other failures are thrown without logging here, and a success code is passed
  // through to the caller.
  if (rc == E_FAIL) {
    Log(kLogError, kLogKernel,
        std::string("Фатальная ошибка. Не удалось найти запись в БД. Возможно БД повреждена."_cp));
    ThrowResult(rc);
  }
  if (Failed(rc)) ThrowResult(rc);
  return rc;
}

// A message that answers one of the centre's must have it on record, with
// its id: otherwise nothing is composed (E_ABSENT without the event, E_FAIL
// without its id) rather than a message naming no message.
CNetAnswerStruct CNet::AnsweredMessage(const std::string& journalNumber, const std::string& number, uint32_t event,
                                       const std::string& reason) {
  // The two numbers serve different ends: journalNumber finds the event, number goes into the
  // answer. They differ for amendments, whose events are looked up by agreement number while the
  // answer names the amendment.
  tav::CTavEventList events;
  const std::string id = FirstMessageId(events, events.LoadByEventAndAgrNum(event, journalNumber));
  return Answer(number, id, reason);
}

CNetAnswerStruct CNet::Answer(const std::string& number, const std::string& msgId, const std::string& reason) {
  // An empty id ends here, through the logging in Checked, before any part of the answer is filled
  // in.
  if (msgId.empty()) Checked(E_FAIL);
  CNetAnswerStruct answer;
  Text(answer.objnum, number, 20);
  Text(answer.msg_id, msgId, 16);
  Text(answer.text, reason, 254);
  return answer;
}

void CNet::ComposeAgreementMessage(ComposeResultPtr& r, const tavdata::CAgreementStruct& a, const std::string& reason) {
  const std::string number = TextOf(a.agrnum);
  // Type and number are set before the send call, so they are already in r when the module
  // composes the message, and they remain there if that call throws.
  r->objType = 1;
  Text(r->objNum, number, 20);
  // The journal is read only in the branches that call this. Each passes the event being answered,
  // not the agreement's own status: a refusal in OFFER_DENIAL_SIGNED, for example, looks up
  // OFFER_RECEIVED and sends that message's id. If the lookup throws, the send call is never made.
  auto answered = [&](uint32_t event) { return AnsweredMessage(number, number, event, reason); };
  switch (a.status) {
    case as::CONF_SIGNED:
      Checked(SendAgreementData(a, r));
      break;
    case as::OFFER_SIGNED:
      Checked(SendOffer(a, r));
      break;
    case as::ACCEPT_SIGNED:
      Checked(SendStoredOffer(number, r));
      break;
    case as::CONF_DENIAL_SIGNED:
      Checked(SendConfirmationRefusal(answered(as::CONF_RECEIVED), r));
      break;
    case as::OFFER_DENIAL_SIGNED:
      Checked(SendOfferRefusal(answered(as::OFFER_RECEIVED), r));
      break;
    case as::CANCEL_SIGNED: {
      // The agreement came from the centre (its offer or its acceptance),
      // and the operator presigned the cancellation.
      tav::CTavEventList received;
      // Both lookups serve as preconditions, and neither id is passed to SendCancel. The received
      // message must exist and have an id; for the presigned event existence is enough, so its id
      // is discarded.
      if (FirstMessageId(received, received.LoadOfferOrAcceptReceived(number)).empty()) Checked(E_FAIL);
      tav::CTavEventList presigned;
      (void)FirstMessageId(presigned, presigned.LoadByEventAndAgrNum(as::CANCEL_PRESIGN, number));
      Checked(SendCancel(a, reason, r));
      break;
    }
    case as::CANCEL_CONF_SIGNED:
      Checked(SendStoredCancel(number, r));
      break;
    case as::CANCEL_DENIAL_SIGNED:
      Checked(SendCancelRefusal(answered(as::CANCEL_RECEIVED), r));
      break;
    case as::UNICANCEL_SIGNED:
      Checked(SendCancelRequest1(answered(as::AGREEMENT_REGISTERED), r));
      break;
    // Other statuses compose nothing and raise no error: r comes back with just its type and
    // number. The amendment and freedoc versions below throw in the same situation.
    default:
      break;
  }
}

void CNet::ComposeAmendmentMessage(ComposeResultPtr& r, const tavdata::CAmendmentStruct& a, const std::string& reason) {
  const std::string number = TextOf(a.amdnum);
  r->objType = 3;
  Text(r->objNum, number, 20);
  switch (a.status) {
    case ds::OFFER_SENT:
      Checked(SendAmendmentOffer(a, r));
      break;
    case ds::ACCEPT_SENT:
      Checked(SendStoredAmendment(number, r));
      break;
    case ds::OFFER_DENIAL_SENT:
      // The journal is searched under the agreement's number, whereas the refusal carries the
      // amendment's own number.
      Checked(SendAmendmentRefusal(AnsweredMessage(TextOf(a.agrnum), number, ds::OFFER_RECEIVED, reason), r));
      break;
    // A status without a message is logged and thrown, so a caller cannot take an r that holds
    // just type and number for a composed message.
    default: {
      const std::string text("Фатальная ошибка. Unsupported Amendment Sent Status."_cp);
      Log(kLogError, kLogKernel, text);
      throw CTavException(E_FAIL, text);
    }
  }
}

// Works like the amendment version, but a freedoc's events are kept under its own number, so the
// same number serves for the lookup and for the answer.
void CNet::ComposeFreedocMessage(ComposeResultPtr& r, const tavdata::CFreedocStruct& d, const std::string& reason) {
  const std::string number = TextOf(d.docnum);
  r->objType = 4;
  Text(r->objNum, number, 20);
  switch (d.status) {
    case fs::OFFER_SENT:
      Checked(SendFreedoc(d, r));
      break;
    case fs::ACCEPT_SENT:
      Checked(SendStoredFreedoc(number, r));
      break;
    case fs::OFFER_DENIAL_SENT:
      Checked(SendFreedocRefusal(AnsweredMessage(number, number, fs::OFFER_RECEIVED, reason), r));
      break;
    case fs::CANCEL_SENT:
      Checked(SendFreedocCancel(d, reason, r));
      break;
    case fs::CANCEL_CONF_SENT:
      Checked(SendStoredFreedocCancel(number, r));
      break;
    case fs::CANCEL_DENIAL_SENT:
      Checked(SendFreedocCancelRefusal(AnsweredMessage(number, number, fs::CANCEL_RECEIVED, reason), r));
      break;
    default: {
      const std::string text("Фатальная ошибка. Unsupported Freedoc Sent Status."_cp);
      Log(kLogError, kLogKernel, text);
      throw CTavException(E_FAIL, text);
    }
  }
}

void CNet::ComposeOfferRefusal(ComposeResultPtr& r, int32_t refusal, const std::string& number,
                               const std::string& msg_id, const std::string& reason) {
  // The caller supplies the id of the refused message, so the journal is not consulted. The answer
  // is built before r is touched: an empty msg_id throws and leaves r as it was.
  const CNetAnswerStruct answer = Answer(number, msg_id, reason);
  r->objType = refusal == fs::OFFER_DENIAL_SENT ? 4 : 1;
  Text(r->objNum, number, 20);
  // The cases mix agreement and freedoc statuses in one switch, so the three values must stay
  // distinct. Any other value is rejected with E_INVALIDARG, though by then r already has type 1
  // and the number.
  switch (refusal) {
    case as::OFFER_DENIAL_SIGNED:
      Checked(SendOfferRefusal(answer, r));
      break;
    case as::CONF_DENIAL_SIGNED:
      Checked(SendConfirmationRefusal(answer, r));
      break;
    case fs::OFFER_DENIAL_SENT:
      Checked(SendFreedocRefusal(answer, r));
      break;
    default:
      ThrowResult(E_INVALIDARG);
  }
}

// ------------------------------------------------------------------ deliveries

void CNet::PostDelivery(uint32_t code, const Ctx& ctx, IData* payload) {
  // The context is copied because the message is handled later, when the module's own ctx may no
  // longer exist. The confirmation text is taken from the copy before the move below empties the
  // pointer.
  auto copy = std::make_unique<CNetMessageContext>(ctx);
  const std::string text = ConfirmationText(*copy);
  // Registered before posting, because the receiver may look up the cookie as soon as the message
  // is in the queue.
  const uint32_t cookie = CNetContextRegistry::Add(std::move(copy));
  // A refused post leaves nobody to collect the context or the payload, so both are given up here.
  // After a successful post they belong to the receiving side and must not be touched.
  if (Failed(queue_->Post(2, -1, code, cookie, payload, text))) {
    (void)CNetContextRegistry::Take(cookie);
    if (payload) payload->Release();
  }
}

// size may exceed sizeof(X): the copy starts at record and runs for size bytes, so a caller
// passing more must guarantee that the extra data follows the record directly in memory. That is
// how a freedoc travels with its attachment.
template <class X>
void CNet::DeliverRecord(uint32_t code, const Ctx& ctx, const X& record, uint32_t size, bool checkAllocation) {
  auto* d = new CData<X>();
  if (Failed(d->Allocate(size)) || !d->GetData()) {
    d->Release();
    // Without memory the delivery is not posted at all. With checkAllocation set, the loss is also
    // logged and the application is asked to shut down; otherwise it passes silently.
    if (checkAllocation) {
      Log(kLogError, kLogKernel, std::string("Не достаточно памяти"_cp));
      (void)queue_->Post(2, -1, netcode::eSysShutdownQuery, 0, nullptr, "");
    }
    return;
  }
  std::memcpy(d->GetData(), &record, size);
  PostDelivery(code, ctx, d);
}

void CNet::OnFatalError(ResultCode code, const std::string& text) {
  auto* d = new CData<tavdata::CFailedStruct>();
  // The five extra bytes are four for the code and one for the closing zero. A text of 3
  // characters takes 8 bytes: the code in 0 to 3, the text in 4 to 6 and the zero in 7.
  if (Failed(d->Allocate(static_cast<uint32_t>(text.size()) + 5))) {
    d->Release();
    return;
  }
  auto* r = static_cast<uint8_t*>(d->GetData());
  std::memcpy(r, &code, 4);
  std::memcpy(r + 4, text.data(), text.size());
  r[4 + text.size()] = 0;
  (void)queue_->Post(2, -1, netcode::eNetFatalError, 0, d, "");
}

// A part the cache refuses is kept in the trash like every refused delivery;
// one the disk had no room for goes back to the module, which brings it
// again.
namespace {
const std::string kRefusedPart("Часть сообщения сервера не принята в кэш частей доставленных сообщений"_cp);
const std::string kCacheFull("нет места на диске кэша частей доставленных сообщений"_cp);
}  // namespace

// The two outcomes are tested separately after Handle. A refusal is posted to the trash and the
// callback returns normally, while NotKept leaves by an exception, which is how the calling module
// learns that it still has to hold the mail.
#define TAV_NET_PART(Name, Struct, Code) \
  void CNet::Name(const Ctx& ctx, const tavdata::Struct* records) { \
    CHandbookPartHandler<tavdata::Struct, netcode::Code> handler(*queue_); \
    if (!handler.Handle(ctx, records)) OnNetTrash(ctx, kRefusedPart); \
    if (handler.NotKept()) throw ReceivedMailHeld{true, kCacheFull}; \
  }
TAV_NET_PART(OnIssuesPart, CIssueStruct, eNetIssuesQuery)
TAV_NET_PART(OnSecurityIssuesPart, CSecurityIssueStruct, eNetSecurityIssuesQuery)
TAV_NET_PART(OnParticipantsPart, CParticipantStruct, eNetParticipantsQuery)
TAV_NET_PART(OnCountriesPart, CCountryStruct, eNetCountriesQuery)
TAV_NET_PART(OnCurrenciesPart, CCurrencyStruct, eNetCurrenciesQuery)
TAV_NET_PART(OnDeposPart, CDepoStruct, eNetDeposQuery)
TAV_NET_PART(OnBanksPart, CBankStruct, eNetBanksQuery)
TAV_NET_PART(OnTradeListPart, CTradeStruct, eNetTradeListQuery)
TAV_NET_PART(OnStationsPart, CStationStruct, eNetStationsQuery)
#undef TAV_NET_PART

#define TAV_NET_DELIVER(Name, Struct, Code, Check) \
  void CNet::Name(const Ctx& ctx, const tavdata::Struct& record) { \
    DeliverRecord(netcode::Code, ctx, record, sizeof(tavdata::Struct), Check); \
  }
TAV_NET_DELIVER(OnNetAgreement, CAgreementStruct, eNetAgreementQuery, true)
TAV_NET_DELIVER(OnNetConf, CAgreementStruct, eNetConfQuery, true)
TAV_NET_DELIVER(OnNetOffer, CAgreementStruct, eNetOfferQuery, true)
TAV_NET_DELIVER(OnNetChangeAgrExec, CChangeExecStruct, eNetChangeAgrExecQuery, true)
TAV_NET_DELIVER(OnNetUniCancel, CCancelStruct, eNetUniCancelQuery, true)
TAV_NET_DELIVER(OnNetOldCancel, CCancelStruct, eNetOldCancelQuery, true)
TAV_NET_DELIVER(OnNetCancel, CCancelStruct, eNetCancelQuery, true)
TAV_NET_DELIVER(OnNetCancelConf, CObjnumStruct, eNetCancelConfQuery, true)
TAV_NET_DELIVER(OnNetAmdOffer, CAmendmentStruct, eNetAmdOfferQuery, true)
TAV_NET_DELIVER(OnNetAmdAccept, CAmendmentStruct, eNetAmdAcceptQuery, true)
TAV_NET_DELIVER(OnNetFreedocAccept, CObjnumStruct, eNetFreedocAcceptQuery, true)
TAV_NET_DELIVER(OnNetFreedocCancel, CCancelStruct, eNetFreedocCancelQuery, true)
TAV_NET_DELIVER(OnNetFreedocCancelConf, CObjnumStruct, eNetFreedocCancelConfQuery, true)
#undef TAV_NET_DELIVER

// Accepted deliveries go to the main queue through PostNotification.
void CNet::OnNetAccept(const Ctx& ctx, const tavdata::CObjnumStruct& number) {
  // Follows the same steps as DeliverRecord and PostDelivery, written out because PostNotification
  // replaces the plain Post. The ownership rule is the same: on a refused post, the context is
  // taken back and the payload released.
  auto* d = new CData<tavdata::CObjnumStruct>();
  if (Failed(d->Allocate(sizeof number))) {
    d->Release();
    Log(kLogError, kLogKernel, std::string("Не достаточно памяти"_cp));
    (void)queue_->Post(2, -1, netcode::eSysShutdownQuery, 0, nullptr, "");
    return;
  }
  std::memcpy(d->GetData(), &number, sizeof number);
  auto copy = std::make_unique<CNetMessageContext>(ctx);
  const std::string text = ConfirmationText(*copy);
  const uint32_t cookie = CNetContextRegistry::Add(std::move(copy));
  if (Failed(queue_->PostNotification(netcode::eNetAcceptQuery, cookie, d, text))) {
    (void)CNetContextRegistry::Take(cookie);
    d->Release();
  }
}

void CNet::OnNetFreedoc(const Ctx& ctx, const tavdata::CFreedocStruct& freedoc) {
  // A zero or negative attachment size adds nothing. With attachment_size 500, 1940 bytes are
  // copied starting at freedoc, so the attachment must lie in the same memory block as the record.
  const uint32_t extra = freedoc.attachment_size > 0 ? static_cast<uint32_t>(freedoc.attachment_size) : 0u;
  DeliverRecord(netcode::eNetFreedocQuery, ctx, freedoc, 1440 + extra, true);
}

void CNet::OnNetFreedocOffer(const Ctx& ctx, const tavdata::CFreedocStruct& freedoc) {
  // Same size rule as in OnNetFreedoc; just the message code differs.
  const uint32_t extra = freedoc.attachment_size > 0 ? static_cast<uint32_t>(freedoc.attachment_size) : 0u;
  DeliverRecord(netcode::eNetFreedocOfferQuery, ctx, freedoc, 1440 + extra, true);
}

void CNet::OnNetCCNotify(const Ctx& ctx, const CCCNotifyInfo& n) {
  auto* d = new CData<tavdata::CCCNotifyStruct>();
  // Allocation failure is thrown to the calling module here, not answered with a shutdown request
  // as in DeliverRecord.
  ThrowIfFailed(d->Allocate(sizeof(tavdata::CCCNotifyStruct)));
  auto* r = static_cast<tavdata::CCCNotifyStruct*>(d->GetData());
  Text(r->objnum, n.objnum);
  r->type = n.type;
  Text(r->state, n.state);
  Text(r->status, n.status);
  r->status_time = n.status_time;
  r->dealpr = n.dealpr;
  PostDelivery(netcode::eNetCCNotifyQuery, ctx, d);
}

void CNet::OnNetNotify(const Ctx& ctx, const CNotifyInfo& n) {
  auto* d = new CData<tavdata::CNotifyStruct>();
  ThrowIfFailed(d->Allocate(sizeof(tavdata::CNotifyStruct)));
  auto* r = static_cast<tavdata::CNotifyStruct*>(d->GetData());
  r->src_mt = static_cast<int32_t>(n.src_mt);
  r->src_date = n.src_date;
  r->info_type = static_cast<int32_t>(n.info_type);
  Text(r->objnum, n.objnum);
  r->date = n.date;
  Text(r->descr, n.descr);
  // The source id comes from the message context, not from the notification, which supplies the
  // other fields.
  Text(r->src_id, ctx.relatedId);
  PostDelivery(netcode::eNetNotifyQuery, ctx, d);
}

void CNet::OnNetTrash(const Ctx& ctx, const std::string& reason) {
  // The record and the raw message body share one block, with the body copied in from r->text
  // onwards, so the size must cover both.
  const uint32_t size = static_cast<uint32_t>(sizeof(tavdata::CTrashStruct) + ctx.body.size());
  auto* d = new CData<tavdata::CTrashStruct>();
  if (Failed(d->Allocate(ctx.body.empty() ? static_cast<uint32_t>(sizeof(tavdata::CTrashStruct)) : size))) {
    d->Release();
    return;
  }
  auto* r = static_cast<tavdata::CTrashStruct*>(d->GetData());
  Text(r->msg_id, ctx.msgId);
  // The column takes no empty value (an empty text is stored as NULL): a
  // message whose sender is not known is kept under "-".
  Text(r->e_mail, ctx.senderEmail.empty() ? std::string("-") : ctx.senderEmail, sizeof(r->e_mail) - 1);
  Text(r->reason, reason, 254);
  r->incoming = 1;
  if (!ctx.body.empty()) std::memcpy(r->text, ctx.body.data(), ctx.body.size());
  (void)queue_->Post(2, -1, netcode::eNetTrashQuery, 0, d, ConfirmationText(ctx));
}

void CNet::OnSentSignAttrs(int32_t msgClass, uint32_t objType, const std::string& objNum,
                           const std::vector<CSignatureAttrs>& signatures) {
  tavdata::CSignatureAttributeStruct row{};
  // Object type and number are the same for every row, so they are set once; the loop below
  // changes only the signature index, attribute and value. The row keeps just the low byte of
  // objType.
  row.obj_type = static_cast<uint8_t>(objType & 0xFF);
  Text(row.obj_num, objNum, 20);
  std::ostringstream text;
  if (msgClass == 1) text << "All " << objNum << " ";
  if (msgClass == 2) text << "Additional " << objNum << " ";
  if (msgClass == 0) text << "Not related to document " << objNum << " ";
  auto* rows = new CDataVector<tavdata::CSignatureAttributeStruct>();
  // Writes one row per attribute, tagged with the position of its signature. Two signatures with 3
  // and 2 attributes give 5 rows: three with signature 0, then two with signature 1.
  for (size_t i = 0; i < signatures.size(); ++i) {
    for (const auto& kv : signatures[i]) {
      row.signature = static_cast<int32_t>(i);
      Text(row.attribute, kv.first, 255);
      Text(row.value, kv.second, 2047);
      ThrowIfFailed(rows->Write(&row, 1));
    }
  }
  tav::FormatSignatureAttributes(text, static_cast<int32_t>(objType), objNum, signatures);
  // The assembled text is passed as an argument to a fixed pattern, not as the pattern itself,
  // since it contains attribute values that come from outside this code.
  if (logger_) (void)logger_->Write1(kLogInfo, kLogNet, "%1", text.str().c_str());
  // Classes 1 and 2 are saved under different codes; anything else is just logged and its rows
  // released. The cookie position carries objType here, in full, so the receiver must not look it
  // up in the context registry.
  if (msgClass == 1 || msgClass == 2) {
    const uint32_t code = msgClass == 1 ? netcode::eNetSaveSentSignAttrs : netcode::eNetAddSentSignAttrs;
    if (Failed(queue_->Post(2, -1, code, objType, rows, ""))) rows->Release();
  } else {
    Log(kLogInfo, kLogNet, "Signatures attributes IGNORED");
    rows->Release();
  }
}

// The new state travels as a single number in its own payload, and the second argument is ignored.
// The payload is released here only when the queue refuses it.
void CNet::OnStateChange(int32_t state, int32_t) {
  auto* d = new CData<tavdata::CLongStruct>();
  ThrowIfFailed(d->Allocate(sizeof(tavdata::CLongStruct)));
  static_cast<tavdata::CLongStruct*>(d->GetData())->m_long = state;
  if (Failed(queue_->Post(2, -1, netcode::eNetStateChange, 0, d, ""))) d->Release();
}

void CNet::OnConnectChange(int32_t value, int32_t) {
  auto* d = new CData<tavdata::CLongStruct>();
  ThrowIfFailed(d->Allocate(sizeof(tavdata::CLongStruct)));
  static_cast<tavdata::CLongStruct*>(d->GetData())->m_long = value;
  if (Failed(queue_->Post(2, -1, netcode::eNetConnectChange, 0, d, ""))) d->Release();
}

void CNet::OnLoadedCerts(const std::string& list) {
  auto* d = new CData<tavdata::CStringStruct>();
  // The extra byte holds the terminating zero, which the copy below takes from c_str(), so the
  // receiver can read the payload as a plain C string even when the list is empty.
  ThrowIfFailed(d->Allocate(static_cast<uint32_t>(list.size()) + 1));
  std::memcpy(d->GetData(), list.c_str(), list.size() + 1);
  if (Failed(queue_->Post(5, 1, netcode::eSysLoadedCertsQuery, 0, d, ""))) d->Release();
}

// Delivery reports carry nothing the application uses.
void CNet::OnDeliveryReport(const std::string&) {}

// Just queues a request, with no payload or context, so the module's tick returns without doing
// the check itself. A refused post is ignored.
void CNet::OnTick() { (void)queue_->Post(0, 1, netcode::eSysRevisionCheck, 0, nullptr, ""); }
