/*
 * Applies one delivered handbook list to the database and then settles the message that carried
 * it. Execute is the fixed frame: BuildMergeList stamps the rows held by list_, CommitDelivery
 * runs the merge and the update time as one unit and the notice after it, and committed_ together
 * with the failure text decides how FinishReceivedMessage ends the message. The handbook classes
 * fill in the hooks, mostly through a macro that differs only in names and texts. Issues also
 * override the stored time and log their rows. Stamping has to come before Merge, because both
 * work on the same rows.
 */
#include "requests/deliveries/net_handbook_query.h"

#include <Poco/JSON/Stringifier.h>

#include <cstring>
#include <sstream>

#include "common/errors/exceptions.h"
#include "common/payload/data.h"
#include "common/text/cp1251.h"
#include "common/text/log_text.h"
#include "objects/base/trans_guard.h"
#include "objects/system/param.h"
#include "requests/deliveries/received_message.h"
#include "transport/connection_pool.h"
#include "transport/message_types.h"

using namespace tav::literals;

MergeCNetHandbookSignal::MergeCNetHandbookSignal(const CSignalSource* source, std::unique_ptr<SInMsg> context)
    : CNetSignal(source, std::move(context)) {}

tav::CTAVDb* MergeCNetHandbookSignal::GetDatabase() { return tav::CDbObject::GetMainDb(); }

eutil::CSystemTime MergeCNetHandbookSignal::GetUpdateTime() const { return eutil::CSystemTime::Now(); }

void MergeCNetHandbookSignal::Execute() {
  // Cleared on entry and then set through CommitDelivery, the only place here that gets the flag
  // to change. The handlers below read it to tell a failure before the commit from one after it.
  committed_ = false;
  LogReceived();
  std::string reason;
  try {
    BuildMergeList();
    ReportDelivery();
    // The first callback holds the work that must stand or fall together, the second what may
    // happen only once the data is stored. Sending the notice from the first would announce rows
    // that could still be rolled back.
    CommitDelivery(
        GetDatabase(), committed_,
        [this] {
          Merge();
          SaveUpdateDate();
        },
        [this] {
          AfterCommit();
          LogSatisfied();
        });
  } catch (const CTavException& failure) {
    // A failure thrown after the commit, for instance by the notice, also lands here. The stored
    // data stands, so such a failure skips the block below and the message is finished as
    // committed, with this text as the reason.
    reason = failure.what();
    if (!committed_) {
      LogNotSatisfied();
      // A merge refused for its content never applies: the list is kept in
      // the trash and taken off the centre's queue. One that met a cause
      // that passes (a row another session holds, a time-out, no space, a
      // read-only moment) is given back unconfirmed, to be merged once the
      // cause has passed; the database away leaves it unconfirmed too.
      if (FinishReceivedMessage(GetContext(), false, reason, Log())) FinishReceivedMessage(GetContext(), true, "", Log());
      // The message has been settled above, so leaving here keeps the last call of the method from
      // finishing it a second time.
      return;
    }
  } catch (...) {
    // Exceptions of other types give no text, so the reason is empty. The exception still goes on
    // to the caller.
    if (!committed_) FinishReceivedMessage(GetContext(), false, "", Log());
    throw;
  }
  FinishReceivedMessage(GetContext(), committed_, reason, Log());
}

// Runs inside the transaction callback, after Merge, so the stored time never gets ahead of the
// rows. The value is 14 digits without separators: 17 December 2026, 9:30:15 becomes
// 20261217093015.
void MergeCNetHandbookSignal::SaveUpdateDate() {
  const std::string name = GetDateParamName();
  const std::string value = GetUpdateTime().Format("%Y%m%d%H%M%S");
  tav::CParam param;
  if (param.Load(name)) {
    // Changing only the value of the loaded row keeps its other columns, such as the description,
    // as they were.
    param.SetValue(value);
    param.Update();
  } else {
    param.Set(name, value);
    param.Insert();
  }
}

// The requires checks are settled at compile time for each Row, so one body serves row types that
// lack modify_time, active or system. The body lives in this file, so calls that instantiate it
// belong here too.
template <class List, class Row>
void CNetHandbookQuery<List, Row>::Stamp(bool active, bool system, bool one_time) {
  Row* rows = Rows();
  const int32_t n = RowCount();
  // Read once before the loop so that with one_time all rows carry the identical time; otherwise
  // the clock is read anew for each row.
  const SYSTEMTIME once = eutil::CSystemTime::Now().Get();
  for (int32_t i = 0; i < n; ++i) {
    Row& r = rows[i];
    if constexpr (requires { r.modify_time; }) r.modify_time = one_time ? once : eutil::CSystemTime::Now().Get();
    // The flags are only ever raised. Passing false leaves the delivered value alone and does not
    // clear it.
    if constexpr (requires { r.active; })
      if (active) r.active = 1;
    if constexpr (requires { r.system; })
      if (system) r.system = 1;
  }
}

// Notice is a macro parameter, so AfterCommit calls a different pool method in each class: for
// CNetBanksQuery it becomes BroadcastUpdateBankNotify(nullptr). The texts must be plain string
// literals, since _cp is pasted onto them as a literal suffix.
#define TAV_NET_HANDBOOK_TEXTS(Class, Code, Param, Notice, Received, Satisfied, NotSatisfied) \
  uint32_t Class::GetCode() const { return trs::Code; } \
  void Class::LogReceived() { Log().Info(Received##_cp); } \
  void Class::LogSatisfied() { Log().Info(Satisfied##_cp); } \
  void Class::LogNotSatisfied() { Log().Error(NotSatisfied##_cp); } \
  std::string Class::GetDateParamName() const { return Param; } \
  void Class::AfterCommit() { CConnectionPool::Instance()->Notice(nullptr); }

TAV_NET_HANDBOOK_TEXTS(CNetBanksQuery, eNetBanksQuery, "last_bank_date", BroadcastUpdateBankNotify,
                       "Получено обновление справочника банков.",
                       "Обновление справочника банков успешно внесено в базу данных.",
                       "Не удалось внести в базу данных обновление справочника банков.")
TAV_NET_HANDBOOK_TEXTS(CNetCountriesQuery, eNetCountriesQuery, "last_country_date", BroadcastUpdateCountryNotify,
                       "Получено обновление справочника стран.",
                       "Обновление справочника стран успешно внесено в базу данных.",
                       "Не удалось внести в базу данных обновление справочника стран.")
TAV_NET_HANDBOOK_TEXTS(CNetCurrenciesQuery, eNetCurrenciesQuery, "last_currency_date", BroadcastUpdateCurrencyNotify,
                       "Получено обновление справочника валют.",
                       "Обновление справочника валют успешно внесено в базу данных.",
                       "Не удалось внести в базу данных обновление справочника валют.")
TAV_NET_HANDBOOK_TEXTS(CNetIssuesQuery, eNetIssuesQuery, "issues_updated_till", BroadcastUpdateIssueNotify,
                       "Получено обновление справочника ценных бумаг.",
                       "Обновление справочника ценных бумаг успешно внесено в базу данных.",
                       "Не удалось внести в базу данных обновление справочника ценных бумаг.")
TAV_NET_HANDBOOK_TEXTS(CNetParticipantsQuery, eNetParticipantsQuery, "last_part_date", BroadcastUpdatePartNotify,
                       "Получено обновление справочника участников.",
                       "Обновление справочника участников успешно внесено в базу данных.",
                       "Не удалось внести в базу данных обновление справочника участников.")
TAV_NET_HANDBOOK_TEXTS(CNetSecurityIssuesQuery, eNetSecurityIssuesQuery, "last_sec_issue_date",
                       BroadcastUpdateSecurityIssueNotify, "Получено обновление справочника выпусков ценных бумаг.",
                       "Обновление справочника выпусков ценных бумаг успешно внесено в базу данных.",
                       "Не удалось внести в базу данных обновление справочника выпусков ценных бумаг.")
TAV_NET_HANDBOOK_TEXTS(CNetDeposQuery, eNetDeposQuery, "last_depo_date", BroadcastUpdateDepoNotify,
                       "Получено обновление справочника депозитариев.",
                       "Обновление справочника депозитариев успешно внесено в базу данных.",
                       "Не удалось внести в базу данных обновление справочника депозитариев.")
TAV_NET_HANDBOOK_TEXTS(CNetTradeListQuery, eNetTradeListQuery, "last_trade_date", BroadcastUpdateTradesNotify,
                       "Получено обновление реестра сделок.",
                       "Обновление реестра сделок успешно внесено в базу данных.",
                       "Не удалось внести в базу данных обновление реестра сделок.")

#undef TAV_NET_HANDBOOK_TEXTS

void CNetBanksQuery::BuildMergeList() { Stamp(true, true, false); }
void CNetCountriesQuery::BuildMergeList() { Stamp(true, false, false); }
void CNetCurrenciesQuery::BuildMergeList() { Stamp(true, false, false); }
void CNetParticipantsQuery::BuildMergeList() { Stamp(true, false, false); }
// Nothing is stamped: the rows go into the merge exactly as delivered.
void CNetSecurityIssuesQuery::BuildMergeList() {}
void CNetDeposQuery::BuildMergeList() { Stamp(true, true, false); }
void CNetTradeListQuery::BuildMergeList() {}
// Raises neither flag, so active and system stay as sent, and gives the whole list one
// modify_time.
void CNetIssuesQuery::BuildMergeList() { Stamp(false, false, true); }

// Stores the end of the period the message covers instead of the moment of merging; the present
// time is used only when there is no message.
eutil::CSystemTime CNetIssuesQuery::GetUpdateTime() const {
  const SInMsg* context = GetContext();
  return context ? eutil::CSystemTime(context->time2) : eutil::CSystemTime::Now();
}

// Called before the transaction starts, so an exception while the report is built leaves the table
// and the stored time untouched.
void CNetIssuesQuery::ReportDelivery() {
  std::string buffer;
  tavdata::CIssueStruct* rows = Rows();
  const int32_t n = RowCount();
  for (int32_t i = 0; i < n; ++i) {
    CData<tavdata::CIssueStruct> row;
    if (Failed(row.Allocate(sizeof(tavdata::CIssueStruct))) || Failed(row.WriteAll(&rows[i])))
      ThrowResult(E_OUTOFMEMORY);
    std::ostringstream json;
    Poco::JSON::Stringifier::stringify(row.ToJson(), json, 2);
    std::string text = json.str();
    // The JSON is indented and spans several lines; flattening it leaves one line feed per row as
    // the separator. Going byte by byte is sound in UTF-8, where these two values never occur
    // inside a longer character.
    for (char& c : text)
      if (c == '\r' || c == '\n') c = ' ';
    // Converted because the header text it is joined to is already in the _cp encoding.
    buffer += tav::text::Utf8ToCp1251(text);
    buffer += '\n';
  }
  const SInMsg* context = GetContext();
  const std::string from = context ? eutil::CSystemTime(context->time1).ToString() : std::string();
  const std::string to = context ? eutil::CSystemTime(context->time2).ToString() : std::string();
  // The header's first letter and the "c" before the first time are Latin.
  // The log keeps it one line: the line feeds between the rows become
  // blanks there.
  Log().Info("%1", std::string("Cправочник ценных бумаг с сервера ТАВ c "_cp) + from + std::string(" по "_cp) + to +
                       ".\n" + buffer);
}
