#include "requests/update/handbook_update.h"

#include "common/text/cp1251.h"
#include "common/text/log_text.h"

using namespace tav::literals;

namespace {

// A text field of a record, up to its terminator.
}  // namespace

void CUpdateHandbookQuery::CheckRights() {
  TAVConnectionSink* sink = GetSink();
  if (sink != nullptr && !sink->CheckHandbookEditRight())
    throw CUpdateRefusal(E_ACCESSDENIED, std::string("Не достаточно прав для редактирования справочников."_cp));
}

void CUpdateHandbookQuery::ValidateChange() {
  if (LoadStored()) return;
  const std::string text = GetAbsentText();
  Log().Error(text);
  throw CUpdateRefusal(E_ABSENT, text);
}

void CUpdateHandbookQuery::LogReceived() { Log().Info(ReceivedText(), LogSafeText(GetUserName())); }
void CUpdateHandbookQuery::LogSatisfied() { Log().Info(SatisfiedText()); }
void CUpdateHandbookQuery::LogNotSatisfied() { Log().Error(NotSatisfiedText()); }

// The four texts of a member.
#define TAV_HANDBOOK_TEXTS(Class, Received, Satisfied, NotSatisfied, Absent) \
  std::string_view Class::ReceivedText() const { return Received##_cp; } \
  std::string_view Class::SatisfiedText() const { return Satisfied##_cp; } \
  std::string_view Class::NotSatisfiedText() const { return NotSatisfied##_cp; } \
  std::string Class::GetAbsentText() { return std::string(Absent##_cp); }

TAV_HANDBOOK_TEXTS(CUpdatePartQuery, "Получен запрос на блокирование/разблокирование Участника от пользователя %1.",
                   "Участник активизирован/заблокирован.", "Активизировать/заблокировать участника не удалось.",
                   "Участник отсутствует в БД.")
TAV_HANDBOOK_TEXTS(CUpdateIssueQuery,
                   "Получен запрос на блокирование/разблокирование Ценной Бумаги  от пользователя %1.",
                   "Ценная Бумага активизирован/заблокирован.",
                   "Активизировать/заблокировать Ценную Бумагу не удалось.", "Ценная Бумага отсутствует в БД.")
TAV_HANDBOOK_TEXTS(CUpdateBankQuery, "Получен запрос на обновление информации о банке от пользователя %1.",
                   "Информация о банке обновлена.", "Не удалось обновить информацию о банке.", "Банк отсутствует в БД.")
TAV_HANDBOOK_TEXTS(CUpdateStationQuery, "Получен запрос на обновление информации о станции от пользователя %1.",
                   "Информация о станции обновлена.", "Не удалось обновить информацию о станции.",
                   "Станция отсутствует в БД.")
TAV_HANDBOOK_TEXTS(CUpdateDepoQuery, "Получен запрос на обновление информации о депозитарии от пользователя %1.",
                   "Информация о депозитарии обновлена.", "Не удалось обновить информацию о депозитарии.",
                   "Депозитарий отсутствует в БД.")
TAV_HANDBOOK_TEXTS(CUpdateClientQuery, "Получен запрос на обновление информации о клиенте от пользователя %1.",
                   "Информация о клиенте обновлена.", "Не удалось обновить информацию о клиенте.",
                   "Клиент отсутствует в БД.")
TAV_HANDBOOK_TEXTS(CUpdateCurrencyQuery, "Получен запрос на обновление информации о валюте от пользователя %1.",
                   "Информация о валюте обновлена.", "Не удалось обновить информацию о валюте.",
                   "Валюта отсутствует в БД.")
TAV_HANDBOOK_TEXTS(CUpdateCountryQuery, "Получен запрос на обновление информации о стране от пользователя %1.",
                   "Информация о стране обновлена.", "Не удалось обновить информацию о стране.",
                   "Страна отсутствует в БД.")
TAV_HANDBOOK_TEXTS(CUpdateClientAgrQuery,
                   "Получен запрос на обновление информации о клиентском договоре от пользователя %1.",
                   "Информация о клиентском договоре обновлена.",
                   "Не удалось обновить информацию о клиентском договоре.", "Клиентский договор отсутствует в БД.")
TAV_HANDBOOK_TEXTS(CUpdateBankAccQuery,
                   "Получен запрос на обновление информации о банковском счете от пользователя %1.",
                   "Информация о банковском счете обновлена.", "Не удалось обновить информацию о банковском счете.",
                   "Банковский Счет отсутствует в БД.")
TAV_HANDBOOK_TEXTS(CUpdateDepoAccQuery,
                   "Получен запрос на обновление информации о депозитарном счете от пользователя %1.",
                   "Информация о депозитарном счете обновлена.", "Не удалось обновить информацию о депозитарном счете.",
                   "Депозитарный Счет отсутствует в БД.")
TAV_HANDBOOK_TEXTS(CUpdateSchemaQuery, "Получен запрос на обновление расчетной схемы [%1] от пользователя %2.",
                   "Расчетная схема [%1] обновлена.", "Не удалось обновить расчетную схему [%1].",
                   "Расчетная схема отсутствует в БД.")

#undef TAV_HANDBOOK_TEXTS

// ---- the stored row ---------------------------------------------------------

bool CUpdatePartQuery::LoadStored() { return stored_.LoadByCode(tavdata::FieldText(Incoming().code)); }
bool CUpdateIssueQuery::LoadStored() { return stored_.LoadByZulId(tavdata::FieldText(Incoming().zul_id)); }
bool CUpdateCurrencyQuery::LoadStored() { return stored_.LoadByCode(tavdata::FieldText(Incoming().code)); }
bool CUpdateCountryQuery::LoadStored() { return stored_.LoadByCode(tavdata::FieldText(Incoming().code)); }
bool CUpdateBankQuery::LoadStored() { return stored_.LoadById(IncomingId()); }
bool CUpdateStationQuery::LoadStored() { return stored_.LoadById(IncomingId()); }
bool CUpdateDepoQuery::LoadStored() { return stored_.LoadById(IncomingId()); }
bool CUpdateClientQuery::LoadStored() { return stored_.LoadById(IncomingId()); }
bool CUpdateClientAgrQuery::LoadStored() { return stored_.LoadById(IncomingId()); }
bool CUpdateBankAccQuery::LoadStored() { return stored_.LoadById(IncomingId()); }
bool CUpdateDepoAccQuery::LoadStored() { return stored_.LoadById(IncomingId()); }
bool CUpdateSchemaQuery::LoadStored() { return stored_.LoadById(IncomingId()); }

// ---- the row written ----------------------------------------------------------

// Rows the centre delivers: an operator only switches them on or off.
void CUpdatePartQuery::PrepareRecord() {
  Stored().active = Incoming().active;
  StampModifyTime();
}
void CUpdateIssueQuery::PrepareRecord() {
  // Only bit 0 is the operator's; the other bits are the centre's.
  Stored().active = static_cast<uint8_t>((Stored().active & ~1u) | (Incoming().active & 1u));
  StampModifyTime();
}
void CUpdateCurrencyQuery::PrepareRecord() {
  Stored().active = Incoming().active;
  StampModifyTime();
}
void CUpdateCountryQuery::PrepareRecord() {
  Stored().active = Incoming().active;
  StampModifyTime();
}

// Banks and depositories: a system row as the centre's rows, else whole.
void CUpdateBankQuery::PrepareRecord() {
  if (Stored().system != 0) {
    Stored().active = Incoming().active;
  } else {
    TakeWhole();
  }
  stored_.StampModifyTime();
}
void CUpdateDepoQuery::PrepareRecord() {
  if (Stored().system != 0) {
    Stored().active = Incoming().active;
  } else {
    TakeWhole();
  }
  stored_.StampModifyTime();
}

void CUpdateStationQuery::PrepareRecord() { TakeWhole(); }
void CUpdateClientQuery::PrepareRecord() {
  TakeWhole();
  stored_.StampModifyTime();
}
void CUpdateClientAgrQuery::PrepareRecord() { TakeWhole(); }
void CUpdateBankAccQuery::PrepareRecord() { TakeWhole(); }
void CUpdateDepoAccQuery::PrepareRecord() { TakeWhole(); }
void CUpdateSchemaQuery::PrepareRecord() {
  TakeWhole();
  stored_.StampModifyTime();
}

void CUpdateSchemaQuery::LogReceived() {
  Log().Info(ReceivedText(), LogSafeText(tavdata::FieldText(Incoming().name)), LogSafeText(GetUserName()));
}
void CUpdateSchemaQuery::LogSatisfied() {
  Log().Info(SatisfiedText(), LogSafeText(tavdata::FieldText(Incoming().name)));
}
void CUpdateSchemaQuery::LogNotSatisfied() {
  Log().Error(NotSatisfiedText(), LogSafeText(tavdata::FieldText(Incoming().name)));
}
