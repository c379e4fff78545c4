#include "requests/reads/read_query.h"

#include "common/text/cp1251.h"
#include "common/text/log_text.h"
#include "objects/base/tav_db.h"
#include "objects/signatures/signature_attributes.h"
#include "requests/frame/load_reply.h"

using namespace tav::literals;

void CReadQuery::CheckRights() {
  if (!GetSink() || !GetSink()->CheckViewRight()) throw CCodeRefusal(E_ACCESSDENIED);
}

void CReadQuery::Execute() { LoadAndReply(*this, Log(), false); }

// ---- agreements -------------------------------------------------------------

CAgrReadQuery::CAgrReadQuery(const CSignalSource* source, uint32_t cookie, IData* payload, bool archive)
    : CReadQuery(source, cookie), agreement_(std::make_unique<tav::CAgreement>()), number_(PayloadText(payload)) {
  if (archive) agreement_->UseArchiveDb();
}

CReplySignal* CAgrReadQuery::MakeReply() { return new CAgreementReply(GetCookie(), agreement_.release()); }

CReplySignal* CAgrReadQuery::MakeErrorReply(const std::string& text) {
  return new CStrReplyT<trs::eAgrReply>(GetCookie(), text);
}

void CAgrReadQuery::LoadWithNote() {
  if (!agreement_->LoadWithNote(number_)) throw CCodeRefusal(E_ABSENT);
}

void CAgrReadQuery::LoadOrigin() {
  if (!agreement_->LoadWithDraftAmendment(number_)) throw CCodeRefusal(E_ABSENT);
}

void CReadAgrQuery::LogReceived() {
  Log().Info("Получен запрос на договор %1 от пользователя %2."_cp, LogSafeText(number_), LogSafeText(GetUserName()));
}
void CReadAgrQuery::LogSatisfied() { Log().Info("Запрос договора удовлетворен."_cp); }
void CReadAgrQuery::LogNotSatisfied() { Log().Error("Запрос договора не удовлетворен."_cp); }

void CReadOriginAgrQuery::LogReceived() {
  Log().Info("Получен запрос исходного договора %1 от пользователя %2."_cp, LogSafeText(number_),
             LogSafeText(GetUserName()));
}
void CReadOriginAgrQuery::LogSatisfied() { Log().Info("Запрос исходного договора удовлетворен."_cp); }
void CReadOriginAgrQuery::LogNotSatisfied() { Log().Error("Запрос исходного договора не удовлетворен."_cp); }

void CArchiveReadAgrQuery::LogReceived() {
  Log().Info("Получен запрос на архивный договор %1 от пользователя %2."_cp, LogSafeText(number_),
             LogSafeText(GetUserName()));
}
void CArchiveReadAgrQuery::LogSatisfied() { Log().Info("Запрос архивного договора удовлетворен."_cp); }
void CArchiveReadAgrQuery::LogNotSatisfied() { Log().Error("Запрос архивного договора не удовлетворен."_cp); }

void CArchiveReadOriginAgrQuery::LogReceived() {
  Log().Info("Получен запрос архивного исходного договора %1 от пользователя %2."_cp, LogSafeText(number_),
             LogSafeText(GetUserName()));
}
void CArchiveReadOriginAgrQuery::LogSatisfied() { Log().Info("Запрос архивного исходного договора удовлетворен."_cp); }
void CArchiveReadOriginAgrQuery::LogNotSatisfied() {
  Log().Error("Запрос архивного исходного договоране удовлетворен."_cp);
}

// ---- amendments, freedocs, messages, events -----------------------------------

void CReadAmdQuery::LogReceived() {
  Log().Info("Получен запрос на допсоглашение %1 от пользователя %2."_cp, LogSafeText(GetKey()),
             LogSafeText(GetUserName()));
}
void CReadAmdQuery::LogSatisfied() { Log().Info("Запрос допсоглашения удовлетворен."_cp); }
void CReadAmdQuery::LogNotSatisfied() { Log().Error("Запрос допсоглашения не удовлетворен."_cp); }

void CArchiveReadAmdQuery::LogReceived() {
  Log().Info("Получен запрос архивного допсоглашения %1 от пользователя %2."_cp, LogSafeText(GetKey()),
             LogSafeText(GetUserName()));
}
void CArchiveReadAmdQuery::LogSatisfied() { Log().Info("Запрос архивного допсоглашения удовлетворен."_cp); }
void CArchiveReadAmdQuery::LogNotSatisfied() { Log().Error("Запрос архивного допсоглашения не удовлетворен."_cp); }

void CReadFreedocQuery::LogReceived() {
  Log().Info("Получен запрос на договор свободного формата %1 от пользователя %2."_cp, LogSafeText(GetKey()),
             LogSafeText(GetUserName()));
}
void CReadFreedocQuery::LogSatisfied() { Log().Info("Запрос договора свободного формата удовлетворен."_cp); }
void CReadFreedocQuery::LogNotSatisfied() { Log().Error("Запрос договора свободного формата не удовлетворен."_cp); }

void CArchiveReadFreedocQuery::LogReceived() {
  Log().Info("Получен запрос архивного договора свободного формата %1 от пользователя %2."_cp, LogSafeText(GetKey()),
             LogSafeText(GetUserName()));
}
void CArchiveReadFreedocQuery::LogSatisfied() {
  Log().Info("Запрос архивного договора свободного формата удовлетворен."_cp);
}
void CArchiveReadFreedocQuery::LogNotSatisfied() {
  Log().Error("Запрос архивного договора свободного формата не удовлетворен."_cp);
}

void CMessageQuery::LogReceived() {
  Log().Info("Получен запрос на сообщение от пользователя %1."_cp, LogSafeText(GetUserName()));
}
void CMessageQuery::LogSatisfied() { Log().Info("Запрос сообщения удовлетворен."_cp); }
void CMessageQuery::LogNotSatisfied() { Log().Error("Запрос сообщения не удовлетворен."_cp); }

void CArchiveMessageQuery::LogReceived() {
  Log().Info("Получен запрос на архивное сообщение от пользователя %1."_cp, LogSafeText(GetUserName()));
}
void CArchiveMessageQuery::LogSatisfied() { Log().Info("Запрос архивного сообщения удовлетворен."_cp); }
void CArchiveMessageQuery::LogNotSatisfied() { Log().Error("Запрос архивного сообщения не удовлетворен."_cp); }

void CEventQuery::LogReceived() {
  Log().Info("Получен запрос события от пользователя %1."_cp, LogSafeText(GetUserName()));
}
void CEventQuery::LogSatisfied() { Log().Info("Запрос события удовлетворен."_cp); }
void CEventQuery::LogNotSatisfied() { Log().Error("Запрос события не удовлетворен."_cp); }

void CArchiveEventQuery::LogReceived() {
  Log().Info("Получен запрос архивного события от пользователя %1."_cp, LogSafeText(GetUserName()));
}
void CArchiveEventQuery::LogSatisfied() { Log().Info("Запрос архивного события удовлетворен."_cp); }
void CArchiveEventQuery::LogNotSatisfied() { Log().Error("Запрос архивного события не удовлетворен."_cp); }

// ---- signature attributes -------------------------------------------------------

CGetSignatureAttributesQuery::CGetSignatureAttributesQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CReadQuery(source, cookie) {
  if (payload == nullptr) throw eutil::CArgumentNullException("Not initialized IData");
  const auto* bytes = static_cast<const uint8_t*>(payload->GetData());
  if (bytes != nullptr && payload->GetSize() > 0) kind_ = bytes[0];
  number_ = PayloadText(payload, 1);
}

CGetSignatureAttributesQuery::~CGetSignatureAttributesQuery() {
  if (rows_) rows_->Release();
}

void CGetSignatureAttributesQuery::LoadFrom(tav::CTAVDb* database) {
  CDataVector<tavdata::CSignatureAttributeStruct>* rows = tav::ReadSignatureAttributeRows(kind_, number_, database);
  if (rows_) rows_->Release();
  rows_ = rows;
}

void CGetSignatureAttributesQuery::Load() { LoadFrom(tav::CDbObject::GetMainDb()); }
void CGetArchSignatureAttributesQuery::Load() { LoadFrom(tav::CDbObject::GetArchiveDb()); }

CReplySignal* CGetSignatureAttributesQuery::MakeReply() {
  if (rows_ == nullptr) rows_ = new CDataVector<tavdata::CSignatureAttributeStruct>();
  return new CSignatureAttributesReply(GetCookie(), std::exchange(rows_, nullptr));
}

CReplySignal* CGetSignatureAttributesQuery::MakeErrorReply(const std::string& text) {
  return new CStrReplyT<trs::eSignatureAttributesReply>(GetCookie(), text);
}

void CGetSignatureAttributesQuery::LogReceived() {
  Log().Info("Получен запрос атрибутов подписей документа типа %1 # %2 от пользователя %3."_cp, std::to_string(kind_),
             LogSafeText(number_), LogSafeText(GetUserName()));
}
void CGetSignatureAttributesQuery::LogSatisfied() {
  Log().Info("Запрос атрибутов подписей документа удовлетворен."_cp);
}
void CGetSignatureAttributesQuery::LogNotSatisfied() {
  Log().Error("Запрос атрибутов подписей документа не удовлетворен."_cp);
}
