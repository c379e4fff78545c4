#include "requests/deliveries/received_message.h"

#include <cstring>
#include <exception>

#include "common/errors/exceptions.h"
#include "common/records/stored_records.h"
#include "common/text/cp1251.h"
#include "objects/base/trans_guard.h"
#include "objects/lists/data_object.h"
#include "objects/messages/trash.h"
#include "requests/frame/log_text.h"
#include "requests/frame/net_module.h"

using namespace tav::literals;

namespace {

std::string Field(const char* field, size_t size) { return std::string(field, ::strnlen(field, size)); }

void WriteTrash(const SInMsg& context, const std::string& reason) {
  tav::CTransGuard guard(tav::CDbObject::GetMainDb());
  tav::CTrash trash;
  std::string text(context.body.begin(), context.body.end());
  text.resize(::strnlen(text.data(), text.size()));
  if (text.size() >= tavdata::kMaxTrashText) text.resize(tavdata::kMaxTrashText - 1);
  trash.SetText(text);  // the record and its text first: the fields go into it
  trash.SetMsgId(Field(context.msgId, sizeof(context.msgId)));
  // The sender as the message names it; the column takes no empty value.
  trash.SetEMail(context.owner1.empty() ? std::string("-") : context.owner1);
  trash.SetIncoming(1);
  trash.SetReason(reason);
  trash.StampDate();
  trash.AssignNewKey();
  trash.Insert();
  guard.Commit();
}

}  // namespace

std::string ConfirmText(const SInMsg& context) {
  return Field(context.msgId, sizeof(context.msgId)) + ":" + context.mailMsgId;
}

void FinishReceivedMessage(const SInMsg* context, bool committed, const std::string& reason, const CLogHandle& log) {
  if (!context) return;
  const std::string id = LogSafeText(Field(context->msgId, sizeof(context->msgId)));
  if (committed) {
    ITAVNet* net = GetRequestNet();
    if (!net) return;
    const ResultCode rc = net->PostConfirm(ConfirmText(*context));
    if (Failed(rc)) log.Error("Не удалось подтвердить сообщение %1. RC: %2"_cp, id, std::to_string(rc));
    return;
  }
  try {
    WriteTrash(*context, reason);
  } catch (const CTavException& e) {
    log.Error("Не удалось записать сообщение %1 в корзину. RC: %2, Ошибка: %3"_cp, id, std::to_string(e.GetCode()),
              LogSafeText(e.what()));
  } catch (const std::exception& e) {
    log.Error("Не удалось записать сообщение %1 в корзину: %2"_cp, id, LogSafeText(e.what()));
  }
}
