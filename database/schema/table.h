// CTable<D>: the DDL accessor of one physical table. It creates and drops the
// table that descriptor D describes and single-column indexes on it, in the
// dialect of its connection: the texts are written in SQL Server's form with
// the connection's quote characters and native type names (PostgreSQL gets
// its fixed type names from the connection) and pass AdaptSql on their way
// to the driver. Created by the connection's table factory, owned by the
// caller, ended with Release. Each operation holds the connection lock.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/errors/result_codes.h"
#include "common/log/logger.h"
#include "common/text/cp1251.h"
#include "database/connection/database.h"
#include "database/connection/statement.h"

namespace tav::db {

// None of the operations throws. Each answers S_OK, or E_FAIL when no
// statement can be had or the server refuses the text.
class ITable {
 public:
  [[nodiscard]] virtual ResultCode CreateTable() = 0;
  [[nodiscard]] virtual ResultCode CreateIndex(const char* column) = 0;
  [[nodiscard]] virtual ResultCode DropTable() = 0;
  [[nodiscard]] virtual ResultCode DropIndex(const char* column) = 0;
  virtual void Release() = 0;
  virtual const char* GetSql() = 0;
  virtual const char* GetNextSqlState() = 0;
  virtual const char* GetNextErrorText() = 0;
  virtual int32_t GetNextNativeError() = 0;

 protected:
  ~ITable() = default;
};

// What the DDL texts take from the connection.
struct DdlContext {
  char open_quote = '[';
  char close_quote = ']';
  std::string dbms_name;
  std::array<std::string, kTypeCodeCount> type_names;
};

// The four DDL texts (before AdaptSql). Column names in column lists always
// stand in brackets; table and index names in the connection's quotes; the
// index name is the table name directly followed by the column name.
std::string BuildCreateTableText(const DdlContext& ctx, std::string_view table, const SColumn* columns, int32_t count);
std::string BuildCreateIndexText(const DdlContext& ctx, std::string_view table, std::string_view column);
std::string BuildDropTableText(const DdlContext& ctx, std::string_view table);
std::string BuildDropIndexText(const DdlContext& ctx, std::string_view table, std::string_view column);

DdlContext DdlContextOf(const CDatabase& db);

namespace table_texts {
using namespace tav::literals;
inline constexpr std::string_view kTableCreated = "Таблица %1 успешно создана"_cp;
inline constexpr std::string_view kTableNotCreated = "Не удалось создать таблицу %1"_cp;
inline constexpr std::string_view kIndexCreated = "Индекс %1 по таблице %2 успешно создан"_cp;
inline constexpr std::string_view kIndexNotCreated = "Не удалось создать индекс %1 по таблице %2"_cp;
inline constexpr std::string_view kTableDropped = "Таблица %1 успешно удалена"_cp;
inline constexpr std::string_view kTableNotDropped = "Не удалось удалить таблицу %1"_cp;
inline constexpr std::string_view kIndexDropped = "Индекс %1 по таблице %2 успешно удален"_cp;
inline constexpr std::string_view kIndexNotDropped = "Не удалось удалить индекс %1 по таблице %2"_cp;
}  // namespace table_texts

template <class D>
class CTable : public ITable, public CStatement<D> {
 public:
  explicit CTable(IDatabase* db) : CStatement<D>(db) {}

  [[nodiscard]] ResultCode CreateTable() override {
    return Run([this] { return BuildCreateTable(); }, table_texts::kTableCreated, table_texts::kTableNotCreated,
               nullptr);
  }
  [[nodiscard]] ResultCode CreateIndex(const char* column) override {
    std::string name = column;
    return Run([this, &name] { return BuildCreateIndex(name); }, table_texts::kIndexCreated,
               table_texts::kIndexNotCreated, column);
  }
  [[nodiscard]] ResultCode DropTable() override {
    return Run([this] { return BuildDropTable(); }, table_texts::kTableDropped, table_texts::kTableNotDropped, nullptr);
  }
  [[nodiscard]] ResultCode DropIndex(const char* column) override {
    std::string name = column;
    return Run([this, &name] { return BuildDropIndex(name); }, table_texts::kIndexDropped,
               table_texts::kIndexNotDropped, column);
  }
  void Release() override { this->Destroy(1); }
  const char* GetSql() override { return CStatementBase::GetSql().c_str(); }
  const char* GetNextSqlState() override { return CStatementBase::GetNextSqlState(); }
  const char* GetNextErrorText() override { return CStatementBase::GetNextErrorText(); }
  int32_t GetNextNativeError() override { return CStatementBase::GetNextNativeError(); }

  // The text builders: each replaces the SQL text and answers true.
  virtual bool BuildCreateTable() {
    this->sql_ =
        BuildCreateTableText(Context(), D::kTableName, D::kColumns, static_cast<int32_t>(std::size(D::kColumns)));
    return true;
  }
  virtual bool BuildCreateIndex(std::string& column) {
    this->sql_ = BuildCreateIndexText(Context(), D::kTableName, column);
    return true;
  }
  virtual bool BuildDropTable() {
    this->sql_ = BuildDropTableText(Context(), D::kTableName);
    return true;
  }
  virtual bool BuildDropIndex(std::string& column) {
    this->sql_ = BuildDropIndexText(Context(), D::kTableName, column);
    return true;
  }

 private:
  DdlContext Context() const { return DdlContextOf(*AsDatabase(this->db_)); }

  // The common run of a DDL operation: under the connection lock allocate a
  // statement, build, adapt and execute the text, log the outcome, free.
  template <class Build>
  [[nodiscard]] ResultCode Run(Build build, std::string_view ok_text, std::string_view fail_text, const char* column) {
    return RunOperation(
        *this,
        [&]() -> ResultCode {
          if (!this->AllocOperationStatement()) return E_FAIL;
          build();
          this->SetSql(this->sql_);
          return this->Execute() ? S_OK : E_FAIL;
        },
        [&](ResultCode code) {
          ILogger* log = AsDatabase(this->db_)->GetLogger();
          if (!log) return;
          const bool ok = code == S_OK;
          const std::string text(ok ? ok_text : fail_text);
          const uint32_t level = ok ? kLogInfo : kLogError;
          if (column)
            log->Write2(level, kLogDatabase, text.c_str(), column, D::kTableName);
          else
            log->Write1(level, kLogDatabase, text.c_str(), D::kTableName);
        });
  }
};

}  // namespace tav::db
