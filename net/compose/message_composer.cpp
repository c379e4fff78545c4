/*
 * Builds, stores, journals and queues one outgoing message per composer object. The message is
 * shared state: Compose lets the net object fill result_, StoreOutgoing writes it to the Message
 * table, WriteEvent adds an Event row carrying its msgId, and Send posts it to the net object.
 * Compose has to come first, because the later steps read what it filled in, and the row should be
 * stored before Send so that a restart can find it. Failed result codes from the net object become
 * thrown exceptions.
 */
#include "net/compose/message_composer.h"

#include <cstddef>
#include <cstring>

#include "common/errors/exceptions.h"
#include "common/settings/settings.h"
#include "common/text/cp1251.h"
#include "common/time/date_time.h"
#include "net/net_fields.h"
#include "objects/base/tav_db.h"
#include "objects/documents/agreement.h"
#include "objects/documents/amendment.h"
#include "objects/documents/freedoc.h"
#include "objects/journal/event.h"
#include "objects/lists/data_object.h"
#include "objects/messages/msg.h"
#include "objects/messages/tav_message.h"

using namespace tav::literals;

namespace {

// Not owned. Composers bind a reference to the object at construction, so it must outlive them,
// and a later SetInstance does not redirect a composer that already exists.
IComposerNet* g_net = nullptr;

IComposerNet& RegisteredNet() {
  if (!g_net) ThrowResult(E_FAIL);
  return *g_net;
}

using netfields::TextOf;

// At most N - 1 characters of the text into the field, the rest zeroed.
template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
  const size_t n = std::min(text.size(), N - 1);
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), n);
}

constexpr uint32_t kEventExecByBuyer = 0x40000046;
constexpr uint32_t kEventExecBySeller = 0x40000045;

}  // namespace

IComposerNet* IComposerNet::Instance() { return g_net; }
void IComposerNet::SetInstance(IComposerNet* net) { g_net = net; }

CMessageComposer::CMessageComposer()
    : result_(std::make_shared<CComposeResult>()), log_{CLogger::Instance(), kLogKernel}, net_(RegisteredNet()) {}

// Posts only and writes no row itself; StoreOutgoing is a separate call that belongs before it.
ResultCode CMessageComposer::Send() {
  const ResultCode rc = net_.PostCommand(result_);
  if (Failed(rc)) ThrowResult(rc);
  return rc;
}

void CMessageComposer::StoreOutgoing() { (void)StoreOutgoingMessage(*result_, log_); }

int32_t StoreOutgoingMessage(const CComposeResult& m, const CLogHandle& log) {
  // The three strings are built ahead of the try block so that the catch handler can still log
  // them.
  const std::string tag = "MT:" + eutil::ULongToString(m.type) + ":" + eutil::ULongToString(m.subtype);
  const std::string id = TextOf(m.msgId);
  const std::string number = TextOf(m.objNum);
  try {
    // The body stays empty when the document's status sends nothing. Throwing inside the try block
    // gets this case logged as well, for example as (,MT:0:0,A-3).
    if (m.body.empty()) ThrowResult(E_ABSENT);
    tav::CTavMessage row;
    row.AllocText(static_cast<uint32_t>(m.body.size()));
    // The agrnum column holds 16 characters: a longer number (an
    // amendment's) is cut to them.
    row.SetAgrNum(number);
    // Written as waiting to be sent: when the server stops between the
    // commit and the post, the next start sends it.
    row.SetIncoming(tav::CMsg::kQueued);
    row.SetMsgId(id);
    row.SetType(static_cast<int32_t>(m.type));
    row.SetSubtype(static_cast<int32_t>(m.subtype));
    // Built from the iterator range, so a terminating zero counted in the body is stored too;
    // construction from a C string would stop before it.
    row.SetText(std::string(m.body.begin(), m.body.end()));
    row.StampDate();
    // One row per msg_id: a message made again under its id replaces it.
    row.Merge();
    // Meaningful only after Merge: 1 selects the "saved" wording, another value the "modified"
    // one.
    const int32_t action = row.GetMergeAction();
    log.Info(std::string(action == 1 ? "Сохранено"_cp : "Модифицировано"_cp) +
                 std::string(" сформированное сообщение (%1,%2,%3) для отправки на сервер"_cp),
             id, tag, number);
    return action;
  } catch (const CTavException&) {
    log.Error("Не удалось сохранить исходящее сообщение (%1,%2,%3)."_cp, id, tag, number);
    throw;
  }
}

// Inserts without merging, so a second call for the same message adds a second row. Kind is 0 for
// agreements and amendments and 2 for freedocs.
void CMessageComposer::Journal(int32_t kind, const std::string& number, uint32_t event) {
  tav::CTavEvent row;
  row.Create(kind, "");
  row.SetAgrNum(number);
  row.SetEvent(event);
  row.SetUser("tav");
  row.SetMsgId(TextOf(result_->msgId));
  row.Insert();
}

void CAgreementComposer::Compose(tav::CAgreement& agreement, const std::string& reason) {
  net_.ComposeAgreementMessage(result_, *agreement.GetRecord(), reason);
}

void CAgreementComposer::WriteEvent(tav::CAgreement& agreement) {
  // The document's status serves directly as the event code: status 0x2010041 is journaled as
  // 33620033.
  const uint32_t status = static_cast<uint32_t>(agreement.GetRecord()->status);
  Journal(0, agreement.GetAgrNum(), status);
}

void CAmendmentComposer::Compose(tav::CAmendment& amendment, const std::string& reason) {
  net_.ComposeAmendmentMessage(result_, *amendment.GetRecord(), reason);
}

void CAmendmentComposer::WriteEvent(tav::CAmendment& amendment) {
  const uint32_t status = static_cast<uint32_t>(amendment.GetRecord()->status);
  Journal(0, amendment.GetAgrNum(), status);
}

void CFreedocComposer::Compose(tav::CFreedoc& freedoc, const std::string& reason) {
  // The message takes no more attachment bytes than the record holds,
  // whatever its size field says.
  tavdata::CFreedocStruct* record = freedoc.GetRecord();
  const IData* data = freedoc.GetData();
  // Example: data of 1450 bytes with the attachment at offset 1440 holds 10, so a claimed 250000
  // becomes 10 while a claimed 5 stays. The size > tail test keeps the unsigned subtraction from
  // wrapping when the data ends before the attachment. The corrected size is written into the
  // caller's record, not into a copy.
  const size_t size = data ? data->GetSize() : 0;
  const size_t tail = offsetof(tavdata::CFreedocStruct, attachment);
  const uint32_t held = size > tail ? static_cast<uint32_t>(size - tail) : 0u;
  if (record->attachment_size > 0 && static_cast<uint32_t>(record->attachment_size) > held)
    record->attachment_size = static_cast<int32_t>(held);
  net_.ComposeFreedocMessage(result_, *record, reason);
}

void CFreedocComposer::WriteEvent(tav::CFreedoc& freedoc) {
  const uint32_t status = static_cast<uint32_t>(freedoc.GetRecord()->status);
  Journal(2, freedoc.GetDocNum(), status);
}

void COfferRefusalComposer::Compose(int32_t refusal, const std::string& number, const std::string& msg_id,
                                    const std::string& reason) {
  net_.ComposeOfferRefusal(result_, refusal, number, msg_id, reason);
}

ResultCode CExecMessageComposer::Compose(tav::CAgreement& agreement) {
  const ResultCode rc = net_.SendExecutionMark(*agreement.GetRecord(), result_);
  // Only E_FAIL gets a log line here; other failures are just thrown, with their own code.
  if (rc == E_FAIL) {
    log_.Error("Фатальная ошибка. Не удалось создать сообщение для отправки на сервер."_cp);
    ThrowResult(E_FAIL);
  }
  if (Failed(rc)) ThrowResult(rc);
  return rc;
}

void CExecMessageComposer::WriteEvent(tav::CAgreement& agreement) {
  // Called for its check alone: it throws for an agreement without data, before the buyer code is
  // read.
  agreement.GetRecord();
  const std::string own = CSettings::Instance()->CompanyCode;
  Journal(0, agreement.GetAgrNum(), own == agreement.GetBuyerCode() ? kEventExecByBuyer : kEventExecBySeller);
}

void CMessageComposer::StoreOutgoingJournaledAs(int32_t subtype) {
  result_->subtype = subtype;
  try {
    // The qualified name bypasses virtual dispatch. A plain StoreOutgoing() would reach the
    // derived override, which calls this method again without end.
    CMessageComposer::StoreOutgoing();
  } catch (...) {
    // The subtype is reset on the failing path as well as the normal one, so Send never posts the
    // journal-only value.
    result_->subtype = 0;
    throw;
  }
  result_->subtype = 0;
}

ResultCode CRequestAgreementComposer::Compose(const std::string& number) {
  const ResultCode rc = net_.RequestAgreement(number, result_);
  if (Failed(rc)) ThrowResult(rc);
  return rc;
}

void CRequestAgreementComposer::StoreOutgoing() { StoreOutgoingJournaledAs(25); }

ResultCode CRequestFreedocComposer::Compose(const std::string& number) {
  const ResultCode rc = net_.RequestFreedoc(number, result_);
  if (Failed(rc)) ThrowResult(rc);
  return rc;
}

void CRequestFreedocComposer::StoreOutgoing() { StoreOutgoingJournaledAs(28); }
