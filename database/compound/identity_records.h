// Single-row accessors of tables whose key the database assigns: "Bank"
// (CBankRec), "Depo" (CDepoRec) and "Message" (CMessageRec).
//
// They are CRecord<D> with the insert replaced: the key column is neither
// written into the text nor bound, so whatever the caller's record holds
// there is sent nowhere (it names the row in the log line only). On
// PostgreSQL the insert also hands the assigned key back into the current
// row (INSERT ... RETURNING), so that GetData gives the row as stored and a
// following update or delete on the same accessor addresses it; the table
// thus has one source of keys, the database. Every other operation is that
// of CRecord<D>; an insert-or-update tries this insert first.
//
// Threads: as CRecord.
#pragma once

#include <cstdint>

#include "database/compound/text_dialect.h"
#include "database/record/record.h"
#include "database/schema/descriptors.h"

namespace tav::db {

template <class D>
class CIdentityRec : public CRecord<D>, public TextDialectChoice {
  using Base = CRecord<D>;
  static_assert(D::kColumns[0].type == kTypeInt, "a database-assigned key is an integer");

 public:
  using Base::Base;

  ResultCode Insert() override {
    const ResultCode rc = Base::Insert();
    this->skip_first_column_ = false;
    return rc;
  }

  // "INSERT INTO [T] ([b],[c]) VALUES (?,?)": every column but the key; on
  // PostgreSQL with " RETURNING [key]".
  void BuildInsert() override {
    this->sql_ = "INSERT INTO " + this->QuotedTable() + " (" + this->BuildColumnList("", ",", 1, 0) + ") VALUES (";
    for (int32_t i = 1; i < Base::kColumnCount; ++i) this->sql_ += i > 1 ? ",?" : "?";
    this->sql_ += ")";
    if (ForPostgreSql()) this->sql_ += std::string(" RETURNING [") + D::kKeyName + "]";
  }

 protected:
  bool ForPostgreSql() const { return TextDialectOf(this->db_) == Dialect::kPostgreSql; }
  bool InsertSkipsKey() override { return true; }

  // The key the database gave the row, into the row's key column.
  bool AfterInsert() override {
    if (!ForPostgreSql()) return true;
    OdbcApi& api = AsDatabase(this->db_)->Api();
    SQLHSTMT st = this->stmt_.get();
    id_indicator_ = 0;
    if (!this->CheckResult(api.BindCol(st, 1, SQL_C_SLONG, this->GetColumnData(0, 0), 0, &id_indicator_))) return false;
    const SQLRETURN rc = api.Fetch(st);
    const bool ok = this->CheckResult(rc) && id_indicator_ != SQL_NULL_DATA;
    if (!ok) this->NoteFailure();
    api.FreeStmt(st, SQL_UNBIND);
    return ok;
  }

 private:
  SQLLEN id_indicator_ = 0;
};

class CBankRec : public CIdentityRec<CBankDescriptor> {
 public:
  using CIdentityRec::CIdentityRec;
};

class CDepoRec : public CIdentityRec<CDepoDescriptor> {
 public:
  using CIdentityRec::CIdentityRec;
};

class CMessageRec : public CIdentityRec<CMessageDescriptor> {
 public:
  using CIdentityRec::CIdentityRec;
};

}  // namespace tav::db
