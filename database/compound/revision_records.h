// The accessors behind revision and life numbers.
//
//   CRevisionRec  record output "Notify": its insert sends signal, lifenum
//                 and desc and hands back the row with the revision the
//                 database drew; UpdateOutput sets lifenum and desc, draws
//                 the next revision from the sequence and hands back the new
//                 and the old row from the same statement (on PostgreSQL the
//                 old row is read under a row lock inside that statement).
//                 Update is not offered (E_FAIL).
//   CLifeNumRec   record "CurrentRevision": reads the one row of the
//                 database's current revision, maximum revision and life
//                 number (always with a condition, "0=0" will do); its
//                 Update draws the next life number from the sequence and
//                 binds nothing, the text having no marker.
//   CRevisionLockRec record "RevisionLock": its Update takes the log's
//                 write lock for the caller's transaction.
//   CRevisionEntryRec record "RevisionEntry": the usual registration of
//                 one change in one statement (PostgreSQL), or nothing.
//   CRevisionRset recordset "Notify": SelectAll counts first, reserves the
//                 caller's vector for that many rows and reads them in
//                 blocks of up to 500, outside any transaction; when
//                 nothing matches the caller's vector is left as it was.
//
// Threads: as CRecord and CRecordset.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "database/compound/record_output.h"
#include "database/compound/text_dialect.h"
#include "database/record/record.h"
#include "database/recordset/recordset.h"
#include "database/schema/descriptors.h"

namespace tav::db {

class CRevisionRec : public CRecordOutput<CRevisionDescriptor> {
  using Base = CRecordOutput<CRevisionDescriptor>;

 public:
  using Base::Base;

  // The rows as written go to new_rows, the rows as they were to old_rows:
  // 100 on success, both vectors empty when no row has the signal.
  ResultCode UpdateOutput(IData* new_rows, IData* old_rows) override {
    if (!new_rows || !old_rows) return E_POINTER;
    return Write(kUpdate, new_rows, nullptr, old_rows);
  }

  // Revision rows change only through UpdateOutput.
  ResultCode Update(IData*) override { return E_FAIL; }

  // The revision is not sent: the database draws it.
  void BuildInsert() override {
    this->sql_ = "INSERT INTO " + QuotedTable() + " (" + this->BuildColumnList("", ",", 0, 3) + ") ";
    if (ForPostgreSql()) {
      this->sql_ += "VALUES (?, ?, ?) RETURNING " + AllColumns();
      return;
    }
    this->sql_ += " OUTPUT " + this->BuildOutputColumnList("INSERTED.", ",") + " VALUES (?, ?, ?)";
  }

  // lifenum and desc from the row, the next revision from the sequence; the
  // new values, then the old ones.
  void BuildUpdate() override {
    this->sql_ = "UPDATE " + QuotedTable() + " SET " + this->BuildColumnList("=?", ",", 1, 2) + "," +
                 this->BuildColumnList("=NEXT VALUE FOR [RevisionSequence]", ",", 3, 1);
    if (ForPostgreSql()) {
      this->sql_ += " FROM (SELECT " + AllColumns() + " FROM " + QuotedTable() +
                    " WHERE signal = ? FOR UPDATE) AS o WHERE " + QuotedTable() + ".[signal] = o.[signal] RETURNING " +
                    this->BuildTableColumnList(GetTableName(), ",") + "," +
                    this->BuildPrefixedColumnList("", ",", "o.", 0, 0);
      return;
    }
    this->sql_ += " OUTPUT " + this->BuildOutputColumnList("INSERTED.", ",") + "," +
                  this->BuildOutputColumnList("DELETED.", ",") + " WHERE signal = ?";
  }

 protected:
  Markers InsertMarkers() override { return {0, 3, false}; }
  Markers UpdateMarkers() override { return {1, 3, true}; }
};

class CLifeNumRec : public CRecord<CCurrentRevisionDescriptor> {
  using Base = CRecord<CCurrentRevisionDescriptor>;
  using T = record_detail::Texts;

 public:
  using Base::Base;

  // The relation has no key: its lines name no row.
  std::string GetKeyText() override { return ""; }

  // Without a condition there is no text to select the row by: the read
  // fails before anything reaches the server.
  ResultCode Read() override {
    if (this->where_.empty()) {
      LogLine(kLogError, T::kReadFailed, "", GetTableName());
      return E_FAIL;
    }
    return Base::Read();
  }

  void BuildUpdate() override { this->sql_ = "SELECT NEXT VALUE FOR [LifenumSequence]"; }

  ResultCode Update() override {
    return RunOperation(
        *this,
        [&]() -> ResultCode {
          if (const ResultCode rc = Allocate(); Failed(rc)) return rc;
          BuildUpdate();
          this->sql_ = this->AdaptSql(this->sql_);
          return this->Execute() ? S_OK : E_FAIL;
        },
        [&](ResultCode rc) {
          LogLine(Failed(rc) ? kLogError : kLogInfo, Failed(rc) ? T::kUpdateFailed : T::kUpdated, "", GetTableName());
        });
  }
};

// Record "RevisionLock": its Update takes the revision log's write lock
// for the rest of the caller's transaction, so that registrations of all
// processes on the database follow one another: each reads the current
// revision, draws its own and, when the sequence wrapped, the next life
// number before the next one starts. Readers of the log are not held up.
// Outside a transaction it fails (PostgreSQL has no lock to hold then).
class CRevisionLockRec : public CLifeNumRec, public TextDialectChoice {
 public:
  using CLifeNumRec::CLifeNumRec;

  void BuildUpdate() override {
    if (TextDialectOf(this->db_) == Dialect::kPostgreSql)
      this->sql_ = "LOCK TABLE [Notify] IN SHARE ROW EXCLUSIVE MODE";
    else
      this->sql_ = "SELECT TOP 0 [signal] FROM [Notify] WITH (TABLOCKX, HOLDLOCK)";
  }
};

// Record "RevisionEntry": the usual registration of a change in one
// statement on PostgreSQL. When the signal's row exists and the revision
// sequence is far from both its ends, the statement reads the current
// revision and life number, locks the row, writes it under that life
// number with the next revision drawn and hands back what was read, the
// row as it was and the revision drawn. Anything else (no row yet, a
// sequence near its maximum or its start, SQL Server) writes nothing and
// answers revision 0: the caller then registers step by step under the
// log's write lock. The statement draws and commits under a lock that the
// statements of every session take in turn, and the step-by-step way's
// table lock and this statement's own lock on the table wait for each
// other: no registration commits out of the order of the draws. Far from
// the maximum no draws of other processes can carry the sequence round
// while this one statement runs; near the start
// every draw since the last round was made under the lock, the first of
// them starting the new life, so a statement that reads a revision beyond
// the margin reads the new life number too.
class CRevisionEntryRec : public CRecord<CRevisionDescriptor>, public TextDialectChoice {
  using Base = CRecord<CRevisionDescriptor>;

 public:
  // Draws this far from either end of the sequence take the locked way.
  static constexpr int32_t kMargin = 1000;

  struct Entry {
    int32_t before = 0;        // the current revision the statement read
    int32_t lifenum = 0;       // the current life number, the row's new one
    bool found = false;        // the signal's row existed
    int32_t old_lifenum = 0;   // the row as it was
    int32_t old_revision = 0;
    int32_t revision = 0;      // the revision drawn; 0: nothing written
  };

  using Base::Base;
  ~CRevisionEntryRec() override { this->DropPrepared(kept_entry_); }

  // The relation has no key: its lines name no row.
  std::string GetKeyText() override { return ""; }

  // S_OK with *out (revision 0 when the statement wrote nothing); a failed
  // statement answers its code. Logged as the read of the current revision
  // and the update of the row are when they run apart.
  ResultCode WriteEntry(int32_t signal, const std::string& desc, Entry* out) {
    *out = Entry{};
    if (TextDialectOf(this->db_) != Dialect::kPostgreSql) return S_OK;
    signal_ = signal;
    const size_t n = std::min(desc.size(), sizeof desc_ - 1);
    std::memcpy(desc_, desc.data(), n);
    desc_[n] = 0;
    return RunOperation(
        *this,
        [&]() -> ResultCode {
          bool fresh = false;
          if (!this->TakePrepared(kept_entry_, fresh)) return this->connection_lost_ ? E_DB_NO_CONNECTION : E_FAIL;
          typename Base::KeepAtEnd keep{*this, kept_entry_, !fresh};
          OdbcApi& api = AsDatabase(this->db_)->Api();
          SQLHSTMT st = this->stmt_.get();
          if (fresh) {
            this->sql_ = this->AdaptSql(Text());
            SQLUSMALLINT p = 1;
            bool ok = this->CheckResult(api.BindParameter(st, p++, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                                          &signal_, 0, &signal_indicator_)) &&
                      this->CheckResult(api.BindParameter(st, p++, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                                          sizeof desc_ - 1, 0, desc_, sizeof desc_, &desc_indicator_));
            for (SQLUSMALLINT c = 0; ok && c < kResults; ++c)
              ok = this->CheckResult(api.BindCol(st, static_cast<SQLUSMALLINT>(c + 1), SQL_C_SLONG, &results_[c],
                                                 sizeof results_[c], &result_indicators_[c]));
            if (!ok || !this->PrepareText()) return E_FAIL;
            keep.prepared = true;
          }
          signal_indicator_ = 0;
          desc_indicator_ = desc_[0] ? SQL_NTS : SQL_NULL_DATA;
          if (!this->ExecutePrepared()) return E_FAIL;
          const SQLRETURN rc = api.Fetch(st);
          if (rc == SQL_NO_DATA || !this->CheckResult(rc)) return E_FAIL;
          auto value = [&](int c) { return result_indicators_[c] == SQL_NULL_DATA ? 0 : results_[c]; };
          out->before = value(0);
          out->lifenum = value(1);
          out->found = result_indicators_[2] != SQL_NULL_DATA;
          out->old_lifenum = value(2);
          out->old_revision = value(3);
          out->revision = value(4);
          return S_OK;
        },
        [&](ResultCode rc) {
          using T = record_detail::Texts;
          if (Failed(rc)) return this->LogLine(kLogError, T::kUpdateFailed, std::to_string(signal), "Notify");
          // What the step-by-step registration logs of the same work.
          if (out->revision <= 0) return;
          this->LogLine(kLogInfo, T::kReadOk, "0=0", "CurrentRevision");
          this->LogLine(kLogInfo, T::kUpdated, std::to_string(signal), "Notify");
        });
  }

 private:
  static std::string Text() {
    const std::string margin = std::to_string(kMargin);
    // Taken before the draw and kept to the commit: a check that saw a
    // revision has seen every one below it.
    return "WITH l AS MATERIALIZED (SELECT pg_advisory_xact_lock(" + std::to_string(kDrawLock) + ")), "
           "c AS (SELECT [revision],[maximum_value],[lifenum] FROM [CurrentRevision], l), "
           "o AS (SELECT [signal],[lifenum],[revision] FROM [Notify] WHERE [signal] = ? FOR UPDATE), "
           "u AS (UPDATE [Notify] SET [lifenum] = c.[lifenum],[desc] = ?,[revision] = NEXT VALUE FOR "
           "[RevisionSequence] FROM c, o WHERE [Notify].[signal] = o.[signal] AND c.[revision] >= " +
           margin + " AND c.[revision] <= c.[maximum_value] - " + margin +
           " RETURNING [Notify].[revision]) "
           "SELECT c.[revision], c.[lifenum], o.[lifenum], o.[revision], u.[revision] FROM c "
           "LEFT JOIN o ON 1 = 1 LEFT JOIN u ON 1 = 1";
  }

  // The key of the session-wide lock the one-statement registrations take.
  static constexpr int64_t kDrawLock = 0x54415652;  // "TAVR"
  static constexpr int kResults = 5;
  typename CStatementBase::PreparedStatement kept_entry_;
  int32_t signal_ = 0;
  SQLLEN signal_indicator_ = 0;
  char desc_[255] = {};
  SQLLEN desc_indicator_ = 0;
  int32_t results_[kResults] = {};
  SQLLEN result_indicators_[kResults] = {};
};

class CRevisionRset : public CRecordset<CRevisionDescriptor> {
  using Base = CRecordset<CRevisionDescriptor>;
  using Layout = RowLayout<CRevisionDescriptor>;

 public:
  static constexpr int32_t kBlockRows = 500;
  using Base::Base;

  ResultCode SelectAll(IData* data) override {
    if (!data) return E_POINTER;
    DbLock lock(this->db_);
    if (!this->SettingsAccepted()) {
      this->Log(kLogError, recordset_texts::kSelectFailed);
      return E_FAIL;
    }
    int32_t count = -1;
    if (Failed(this->Count(&count)) || count < 0) return E_FAIL;
    if (count == 0) return S_OK;
    this->GiveBackStatement();
    std::unique_ptr<uint8_t[]> block;
    return RunOperation(
        *this,
        [&]() -> ResultCode {
          if (const ResultCode rc = this->Allocate(); Failed(rc)) return rc;
          (void)data->Free();
          try {
            if (const ResultCode rc = data->Allocate(static_cast<uint32_t>(count)); Failed(rc)) return rc;
          } catch (const std::exception&) {
            return E_OUTOFMEMORY;
          }
          const int32_t rows = std::min(count, kBlockRows);
          block.reset(new (std::nothrow) uint8_t[static_cast<size_t>(rows) * Layout::kRowStride]());
          if (!block) return E_OUTOFMEMORY;
          this->row_ptr_ = block.get();
          if (!this->ExecuteSelect(rows)) {
            this->Log(kLogError, recordset_texts::kSelectFailed);
            return E_FAIL;
          }
          while (!this->eof_) {
            ResultCode rc = this->FetchRow();
            if (Failed(rc)) return rc;
            if (this->eof_) break;
            for (SQLULEN i = 0; i < this->rows_fetched_; ++i) {
              const int32_t row = static_cast<int32_t>(i);
              // A row the driver could not deliver is not passed on as a good one.
              if (this->row_status_[i] == SQL_ROW_ERROR) {
                this->Log(kLogError, recordset_texts::kFetchFailed);
                return E_FAIL;
              }
              this->CleanRow(row, false);
              rc = data->WriteAll(this->RowAt(row));
              if (Failed(rc)) return rc;
            }
          }
          return S_OK;
        },
        [&](ResultCode) { this->row_ptr_ = this->row_; });
  }
};

}  // namespace tav::db
