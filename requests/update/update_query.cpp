#include "requests/update/update_query.h"

#include "common/text/cp1251.h"
#include "common/text/log_text.h"
#include "objects/base/tav_db.h"
#include "objects/lists/data_object.h"
#include "requests/frame/net_module.h"

using namespace tav::literals;

tav::CTAVDb* CUpdateQuery::GetDatabase() { return tav::CDbObject::GetMainDb(); }

void CUpdateQuery::HoldForCentre(const ComposeResultPtr& message) {
  // Its Message row is written: the module must not store it again.
  message->saved = 1;
  outbox_.Add(message);
}

void CUpdateQuery::ReplyFailure(const CTavException& failure) {
  const ResultCode code = failure.GetCode();
  if (dynamic_cast<const CUpdateRefusal*>(&failure) == nullptr &&
      std::string(failure.what()) == CTavException(code).what()) {
    // A bare result code of the data layer or the network module.
    ReplyError(code, std::string(tav::GetResultCodeName(code)));
    return;
  }
  ReplyError(code, failure.what());
}

void CUpdateQuery::Execute() {
  LogReceived();
  try {
    CheckLock();
    CheckRights();
    ValidateChange();
    PrepareRecord();
    tav::CTAVDb* db = GetDatabase();
    if (db == nullptr) ThrowResult(E_DB_NO_CONNECTION);
    ThrowIfFailed(db->BeginTransaction());
    try {
      UpdateRecord();
      WriteEvent();
      SendToCentre();
      ThrowIfFailed(db->Commit());
    } catch (...) {
      outbox_.Discard();
      (void)db->Rollback();
      throw;
    }
  } catch (const CTavException& failure) {
    ReplyFailure(failure);
    return;
  }
  FinishCommitted();
}

void CUpdateQuery::PostHeldMessages() {
  if (outbox_.Empty()) return;
  const ResultCode rc = outbox_.PostAll(GetRequestNet());
  if (Failed(rc))
    Log().Error("Сообщение для сервера ТАВ сохранено, но не передано модулю Net (запрос %1). RC: %2"_cp, GetClassName(),
                std::to_string(rc));
}

void CUpdateQuery::FinishCommitted() {
  PostHeldMessages();
  bool replied = false;
  try {
    ReleaseLock();
    ReplyOk();
    replied = true;
    NotifyOthers();
  } catch (const eutil::CException& e) {
    Log().Error("Изменения запроса %1 сохранены, но завершить его не удалось: %2"_cp, GetClassName(),
                LogSafeText(e.what()));
    // The change is stored: the operator is told so, not that it failed.
    if (!replied) ReplyOk();
  }
}
