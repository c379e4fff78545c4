// The stored data the application reads at start-up, on the main thread:
// the system parameters of the two databases, the checks of the database
// versions, the participant code, the document-number counters and the
// revision, and the handbook requests to the centre (also sent by the day).
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/errors/retry.h"
#include "common/settings/settings.h"
#include "common/text/cp1251.h"
#include "common/time/date_time.h"
#include "database/connection/handle.h"
#include "database/connection/registry.h"
#include "database/connection/relation_check.h"
#include "database/connection/statement_base.h"
#include "database/record/record.h"
#include "objects/base/tav_db.h"
#include "objects/lists/data_object.h"
#include "objects/revision/revision.h"
#include "objects/revision/revision_state.h"
#include "objects/signatures/signature_attributes.h"
#include "objects/system/param.h"
#include "requests/centre/server_query.h"
#include "server/brasko_app.h"

using namespace tav::literals;

namespace {

// A value of only '0' characters reads as empty.
std::string ZeroIsEmpty(std::string value) {
  if (!value.empty() && value.find_first_not_of('0') == std::string::npos) value.clear();
  return value;
}

int32_t ToInt32(const std::string& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); }

// The database's text of the last failure of a statement when it is a
// failure of the schema (SQLSTATE class 42: a table or column it does not
// have), as "[42P01] ERROR: relation ... does not exist"; empty otherwise.
std::string SchemaFailureOf(const tav::db::CHandle* handle) {
  if (!handle) return {};
  const std::vector<std::string>& states = handle->SqlStates();
  for (size_t i = 0; i < states.size(); ++i) {
    if (states[i].rfind("42", 0) != 0) continue;
    std::string text = i < handle->Messages().size() ? handle->Messages()[i] : std::string();
    for (char& c : text)
      if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return "[" + states[i] + "] " + text;
  }
  return {};
}

// A table of this system's that a database does not have (or a column of
// it): "the table T of the main database D cannot be read: [42P01] ...",
// from the database's text that the record's last failure kept (read
// under the connection's lock, as every use of a kept record); empty when
// the failure was another. The database is not this system's (empty, or
// installed for another system), and no restart mends it.
std::string MissingTableOf(tav::CTAVDb* db, const std::string& record, const std::string& table,
                           const std::string& which) {
  if (!db || !db->GetDatabase()) return {};
  tav::db::OperationLock lock(db->GetDatabase());
  const std::string text = SchemaFailureOf(dynamic_cast<const tav::db::CHandle*>(db->KeptRecord(record)));
  if (text.empty()) return {};
  const std::string name = db->GetDatabase()->GetDatabaseName();
  return "the table " + table + " of " + which + (name.empty() ? "" : " " + name) + " cannot be read: " + text;
}

}  // namespace

// ---- stored parameters ----------------------------------------------------

std::string ReadSystemParam(ParamDb db, const std::string& name, const std::string& default_value) {
  tav::CParam param;
  if (db == ParamDb::kArchive) param.UseArchiveDb();
  std::string value;
  if (param.Load(name)) {
    value = param.GetValue();
  } else {
    if (default_value == kNoDefault) ThrowResult(E_ABSENT);
    value = default_value;
  }
  return ZeroIsEmpty(value);
}

void WriteSystemParam(const std::string& name, const std::string& value) {
  tav::CParam param;
  param.Set(name, value);
  param.Update();
}

std::string NormalizeLastUpdateDate(const std::string& text) {
  if (text.size() <= 13) return {};
  eutil::CSystemTime at;
  try {
    at.Parse("%Y%m%d%H%M%S", text);
  } catch (const std::exception&) {
    return {};
  }
  if (at.Compare(eutil::CSystemTime::Now(), eutil::CDateTime::kByCentisecond) > 0) return {};
  return text;
}

// ---- start-up data checks -------------------------------------------------

std::vector<tav::db::SRelationUse> ServerRelations() {
  std::vector<tav::db::SRelationUse> relations = tav::db::UsedRelations();
  for (const bool archive : {false, true})
    relations.push_back({tav::SignatureAttributeTable(archive), archive, "SELECT,INSERT,UPDATE,DELETE"});
  return relations;
}

void CBraskoApp::CheckRelations() {
  const std::vector<tav::db::SRelationUse> all = ServerRelations();
  for (const bool archive : {false, true}) {
    tav::CTAVDb* tav_db = archive ? tav::CDbObject::GetArchiveDb() : tav::CDbObject::GetMainDb();
    tav::db::IDatabase* database = tav_db ? tav_db->GetDatabase() : nullptr;
    if (!database) ThrowResult(E_FAIL);
    std::vector<tav::db::SRelationUse> relations;
    for (const auto& r : all)
      if (r.archive == archive) relations.push_back(r);
    std::vector<tav::db::SRelationProblem> problems;
    std::string failure;
    const std::string name = database->GetDatabaseName();
    const std::string which =
        std::string(archive ? "the archive database" : "the main database") + (name.empty() ? "" : " " + name);
    if (!tav::db::FindRelationProblems(database, relations, problems, failure))
      throw CTavException(E_FAIL, "the tables and views of " + which + " cannot be checked: " + failure);
    if (problems.empty()) continue;
    std::string text;
    if (problems.size() == relations.size() &&
        std::all_of(problems.begin(), problems.end(), [](const auto& p) { return p.missing; }))
      text = which + " holds none of the " + std::to_string(relations.size()) +
             " tables and views the server uses (it is not this system's database, or it was never installed)";
    else
      text = which + " lacks what the server uses: " + tav::db::DescribeRelationProblems(problems) +
             (std::any_of(problems.begin(), problems.end(), [](const auto& p) { return !p.missing; })
                  ? " (role " + problems.front().role + ")"
                  : "");
    log_.Kept().Error("%1", text);
    throw CStartRefused(text);
  }
}

void CBraskoApp::CheckDbVersion(const std::string& major, const std::string& minor, const std::string& title) {
  try {
    log_.Info(title);
    log_.Info("    Версия Базы Данных - %1.%2"_cp, major, minor);
    const int32_t found_major = ToInt32(major);
    const int32_t found_minor = minor.empty() ? 0 : ToInt32(minor);
    if (found_major != major_ || found_minor != minor_) {
      log_.Warning("    Версия Базы Данных должна быть - %1.%2"_cp, std::to_string(major_), std::to_string(minor_));
      // A database of another version stays so until it is upgraded.
      throw CStartRefused("the database has version " + major + "." + minor + ", the server needs " +
                          std::to_string(major_) + "." + std::to_string(minor_));
    }
  } catch (const CTavException&) {
    log_.Error("    Некорректная База Данных"_cp);
    throw;
  }
}

namespace {

// The stored version of one database: its "major" and "minor" rows. A
// database without the parameters' table is no database of this system's.
std::pair<std::string, std::string> ReadVersion(ParamDb db) {
  try {
    return {ReadSystemParam(db, "major"), ReadSystemParam(db, "minor")};
  } catch (const CTavException&) {
    tav::CParam param;
    if (db == ParamDb::kArchive) param.UseArchiveDb();
    const bool main = db == ParamDb::kMain;
    const std::string text = MissingTableOf(main ? tav::CTAVDb::GetMain() : tav::CTAVDb::GetArchive(),
                                            param.GetTableName(), main ? "System" : "ArchSystem",
                                            main ? "the main database" : "the archive database");
    if (!text.empty()) throw CStartRefused(text);
    throw;
  }
}

}  // namespace

void CBraskoApp::CheckMainDb() {
  const auto [major, minor] = ReadVersion(ParamDb::kMain);
  CheckDbVersion(major, minor, std::string("Проверка Основной Базы Данных"_cp));
}

void CBraskoApp::CheckArchiveDb() {
  const auto [major, minor] = ReadVersion(ParamDb::kArchive);
  CheckDbVersion(major, minor, std::string("Проверка Архивной Базы Данных"_cp));
}

void CBraskoApp::InitCompanyCode() {
  try {
    if (!settings_->CompanyCode.empty()) {
      WriteSystemParam("zul_id", settings_->CompanyCode);
      log_.Info("Новое значение кода в ЗУЛ - %1"_cp, settings_->CompanyCode);
      return;
    }
    // The read logs its own line when the row is missing or unreadable.
    std::string code;
    bool passing = false;
    {
      tav::retry::CMetScope scope;
      code = GetParamValue("zul_id");
      passing = tav::retry::Met();
    }
    if (code.empty() && passing) ThrowResult(E_FAIL);
    // No code stored, or one that is not valid: the administrator sets it.
    if (code.empty() || !settings_->SetCompanyCode(code))
      throw CStartRefused(code.empty() ? "no participant code is stored" : "the stored participant code is not valid");
  } catch (const CTavException&) {
    log_.Error("Не удалось прочитать/записать код ЗУЛ"_cp);
    throw;
  }
}

namespace {

// Raises a document-number counter to the command line's value; never lowers it.
void RaiseCounter(const CLogHandle& log, const std::string& text, const char* name, std::string_view new_line,
                  std::string_view error_line) {
  if (text.empty()) return;
  try {
    const std::string stored = ReadSystemParam(ParamDb::kMain, name, "0");
    if (ToInt32(text) > ToInt32(stored)) {
      WriteSystemParam(name, text);
      log.Info(new_line, text);
    }
  } catch (const CTavException&) {
    log.Error(error_line);
    throw;
  }
}

}  // namespace

void CBraskoApp::InitAgreementCounter() {
  RaiseCounter(log_, agr_counter_text_, "max_agr_num", "Новое значение счетчика договоров - %1"_cp,
               "Не удалось прочитать/записать значение счетчика договоров"_cp);
}

void CBraskoApp::InitFreedocCounter() {
  RaiseCounter(log_, doc_counter_text_, "max_doc_num", "Новое значение счетчика договоров свободного формата - %1"_cp,
               "Не удалось прочитать/записать значение счетчика договоров свободного формата"_cp);
}

void CBraskoApp::InitRevision() {
  try {
    tav::CCurrentRevision current;
    if (!current.Read()) ThrowResult(E_FAIL);
    log_.Info(std::string("Новое значение ревизии - "_cp) + std::to_string(current.GetRevision()));
    tav::CRevisionState::Instance().Load(*current.GetRecord());
  } catch (const CTavException&) {
    log_.Error("Не удалось прочитать значение ревизии"_cp);
    // A table or column the database does not have (SQLSTATE class 42).
    const std::string text =
        MissingTableOf(tav::CTAVDb::GetMain(), "CurrentRevision", "CurrentRevision", "the main database");
    if (!text.empty()) throw CStartRefused(text);
    throw;
  }
}

// ---- handbook requests ----------------------------------------------------

void CBraskoApp::RequestHandbooks() {
  try {
    auto run = [](auto query) { query.Execute(); };
    run(CTavParticipantsQuery(NormalizeLastUpdateDate(ReadSystemParam(ParamDb::kMain, "last_part_date", ""))));
    run(CTavIssuesQuery(NormalizeLastUpdateDate(ReadSystemParam(ParamDb::kMain, "last_issue_date", ""))));
    run(CTavSecurityIssuesQuery(NormalizeLastUpdateDate(ReadSystemParam(ParamDb::kMain, "last_sec_issue_date", ""))));
    run(CTavCountriesQuery(NormalizeLastUpdateDate(ReadSystemParam(ParamDb::kMain, "last_country_date", ""))));
    run(CTavCurrenciesQuery(NormalizeLastUpdateDate(ReadSystemParam(ParamDb::kMain, "last_currency_date", ""))));
    run(CTavDeposQuery(NormalizeLastUpdateDate(ReadSystemParam(ParamDb::kMain, "last_depo_date", ""))));
    run(CTavBanksQuery(NormalizeLastUpdateDate(ReadSystemParam(ParamDb::kMain, "last_bank_date", ""))));
  } catch (const CTavException& e) {
    log_.Error("Не удалось послать запрос на обновление системных справочников. Код %1"_cp,
               std::to_string(e.GetCode()));
  } catch (const std::exception& e) {
    log_.Error("Не удалось послать запрос на обновление системных справочников. std::exception: %1."_cp, e.what());
  } catch (...) {
    log_.Error("Не удалось послать запрос на обновление системных справочников. Неизвестная ошибка."_cp);
  }
}
