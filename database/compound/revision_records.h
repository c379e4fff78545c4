// The accessors behind revision and life numbers.
//
//   CLifeNumRec   record "CurrentRevision": reads the one row of the
//                 database's current revision, maximum revision and life
//                 number (always with a condition, "0=0" will do); its
//                 Update draws the next life number from the sequence and
//                 binds nothing, the text having no marker.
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

#include "database/record/record.h"
#include "database/recordset/recordset.h"
#include "database/schema/descriptors.h"

namespace tav::db {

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
