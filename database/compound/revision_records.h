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
//   CRevisionRset recordset "Notify": SelectAll counts first, reserves the
//                 caller's vector for that many rows and reads them in
//                 blocks of up to 500, outside any transaction; when
//                 nothing matches the caller's vector is left as it was.
//
// Threads: as CRecord and CRecordset.
#pragma once

#include <algorithm>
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
