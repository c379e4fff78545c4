// Compound records: one logical record (an agreement, an amendment) kept in
// six tables that share the key column.
//
// CCompoundRecord<D, Parts...> is the single-row accessor of the joined
// descriptor D. Its row buffer is the one row of the whole family: each of
// the six component accessors (CRecord<Part>, created by table name on the
// same database) points its row at it and sees its own window of the row's
// indicators and timestamp slots, so a write binds every table's
// parameters straight into the caller's record. The writes run component
// by component in table order inside one transaction: the first failure
// rolls the whole document back and its code is returned; a transaction
// that cannot be opened or whose commit fails writes (keeps) nothing and
// answers E_FAIL. The read is one SELECT over the database's view of the
// joined row or, without views, over the six tables themselves.
//
//   CAgreementRec / CAgreementHistoryRec   "Agreement" / "AgreementHistory";
//       the read always selects by the key of the row (a WHERE text set on
//       the record plays no part); ReadWithNote reads the row and the note
//       of its status in the same SELECT.
//   CAmendmentRec / CAmendmentHistoryRec   "Amendment" / "AmendmentHistory";
//       the read honours a WHERE text (an expression or a bare key value),
//       its values bound, and fetches the first amendment it selects.
//
// Threads: as CRecord; a write holds the database lock (through its
// transaction) from the first component to the last.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "database/compound/status_note_read.h"
#include "database/connection/database.h"
#include "database/record/record.h"
#include "database/schema/descriptors.h"

namespace tav::db {

namespace compound_detail {

// Where component k of the parts sits in the joined row: its window start
// (column j of the part uses the joined indicator start + j) and its first
// timestamp slot.
template <class... Parts>
struct Windows {
  static constexpr size_t kCount = sizeof...(Parts);
  static constexpr std::array<int32_t, kCount> kColumns = {RowLayout<Parts>::kColumnCount...};
  static constexpr std::array<int32_t, kCount> kStamps = {
      CountTimestampColumns(Parts::kColumns, RowLayout<Parts>::kColumnCount)...};
  static constexpr int32_t Start(size_t k) {
    int32_t w = 0;
    for (size_t i = 0; i < k; ++i) w += kColumns[i] - 1;
    return w;
  }
  static constexpr int32_t FirstStamp(size_t k) {
    int32_t t = 0;
    for (size_t i = 0; i < k; ++i) t += kStamps[i];
    return t;
  }
  // The component that holds joined column c.
  static constexpr size_t PartOf(int32_t c) {
    for (size_t k = kCount; k-- > 1;)
      if (c > Start(k)) return k;
    return 0;
  }
};

// The table aliases of the six-table read, in table order.
inline constexpr std::array<const char*, 6> kAliases = {"C", "A", "B", "S", "O", "G"};

}  // namespace compound_detail

template <class D, class... Parts>
class CCompoundRecord : public CRecord<D> {
  using Base = CRecord<D>;
  using W = compound_detail::Windows<Parts...>;
  static_assert(W::kCount == 6, "a compound record spans six tables");

 public:
  explicit CCompoundRecord(IDatabase* db) : Base(db) {
    size_t k = 0;
    (Attach<Parts>(k++), ...);
  }
  ~CCompoundRecord() override {
    for (IRecord*& part : parts_) {
      if (part) part->Release();
      part = nullptr;
    }
  }

  ResultCode Insert() override {
    return FanOut([](IRecord* r) { return r->Insert(); });
  }
  ResultCode Update() override {
    return FanOut([](IRecord* r) { return r->Update(); });
  }
  ResultCode InsertOrUpdate() override {
    return FanOut([](IRecord* r) { return r->InsertOrUpdate(); });
  }
  ResultCode Delete() override {
    return FanOut([](IRecord* r) { return r->Delete(); });
  }

  // The pending diagnostics of the components, the first table's first.
  const char* GetNextSqlState() override {
    return Ask<const char*>([](IRecord* r) { return r->GetNextSqlState(); });
  }
  const char* GetNextErrorText() override {
    return Ask<const char*>([](IRecord* r) { return r->GetNextErrorText(); });
  }
  int32_t GetNextNativeError() override {
    return Ask<int32_t>([](IRecord* r) { return r->GetNextNativeError(); });
  }

  // The component accessor of table k (0 to 5), for inspection.
  IRecord* Part(size_t k) { return parts_[k]; }

 protected:
  // "SELECT cols FROM [view] WHERE " or, without views, the select list of
  // the six tables under their aliases; the FROM text of the table form is
  // the caller's.
  std::string ViewHead() {
    return "SELECT " + this->BuildColumnList("", ",", 0, 0) + " FROM " + Quote(D::kTableName) + " WHERE ";
  }
  std::string JoinSelectList() {
    std::string out = "SELECT ";
    for (int32_t c = 0; c < Base::kColumnCount; ++c) {
      if (c) out += ", ";
      out += compound_detail::kAliases[W::PartOf(c)];
      out += '.';
      out += D::kColumns[c].name;
    }
    return out;
  }
  static constexpr std::array<const char*, 6> TableNames() { return {Parts::kTableName...}; }

  std::string Quote(const char* name) {
    CDatabase* db = AsDatabase(this->db_);
    return std::string(1, db->OpenQuote()) + name + db->CloseQuote();
  }

  // A parsed filter's column names ("[name]") qualified by the alias of the
  // table that holds them.
  std::string QualifyFilter(const std::string& sql) {
    std::string out;
    for (size_t i = 0; i < sql.size(); ++i) {
      if (sql[i] != '[') {
        out += sql[i];
        continue;
      }
      const size_t end = sql.find(']', i);
      if (end == std::string::npos) return {};
      const std::string name = sql.substr(i + 1, end - i - 1);
      int32_t column = -1;
      for (int32_t c = 0; c < Base::kColumnCount; ++c)
        if (name == D::kColumns[c].name) column = c;
      if (column < 0) return {};
      out += compound_detail::kAliases[W::PartOf(column)];
      out += '.';
      out += name;
      i = end;
    }
    return out;
  }

 private:
  template <class Part>
  void Attach(size_t k) {
    static_assert(RowLayout<Part>::kRowStride == RowLayout<D>::kRowStride, "one row for the whole family");
    IRecord* r = this->db_ ? this->db_->CreateRecord(Part::kTableName) : nullptr;
    auto* st = dynamic_cast<CStatement<Part>*>(r);
    if (!st) {
      if (r) r->Release();
      return;
    }
    st->SetRow(this->InlineRow());
    st->SetWindow(W::Start(k), W::FirstStamp(k));
    parts_[k] = r;
  }

  template <class Op>
  ResultCode FanOut(Op op) {
    IDatabase* db = this->db_;
    // Without a transaction of its own a failing table would leave the
    // earlier tables written.
    if (Failed(db->BeginTrans())) return E_FAIL;
    ResultCode rc = S_OK;
    for (IRecord* part : parts_) {
      rc = part ? op(part) : E_FAIL;
      if (Failed(rc)) break;
    }
    if (Failed(rc)) {
      (void)db->Rollback();
      return rc;
    }
    // A commit that failed (the transaction was lost) kept nothing.
    if (Failed(db->CommitTrans())) return E_FAIL;
    return rc;
  }

  template <class T, class Op>
  T Ask(Op op) {
    for (size_t k = 0; k + 1 < parts_.size(); ++k) {
      if (!parts_[k]) continue;
      if (T answer = op(parts_[k])) return answer;
    }
    return parts_.back() ? op(parts_.back()) : T{};
  }

  std::array<IRecord*, 6> parts_{};
};

// The agreement: Agr, Address, Buyer, Seller, Option, Goods.
template <class D, class... Parts>
class CAgreementRecOf : public CCompoundRecord<D, Parts...>, public IStatusNoteRead {
  using Base = CCompoundRecord<D, Parts...>;
  using T = record_detail::Texts;
  // The journal beside the agreements: Event, or EventHistory beside the
  // history.
  static constexpr const char* kJournal =
      std::string_view(D::kTableName) == "AgreementHistory" ? "EventHistory" : "Event";

 public:
  using Base::Base;
  ~CAgreementRecOf() override { this->DropPrepared(with_note_); }

  // With views: the row and, beside it, the note of its status in one
  // SELECT. Logged as the agreement's read and the journal's read are by
  // their own accessors, in that order.
  ResultCode ReadWithNote(std::string& note) override {
    note.clear();
    if (!AsDatabase(this->db_)->HasViews()) return E_NOTIMPL;
    const std::string where = this->where_;
    const int32_t mode = this->where_mode_;
    this->where_.clear();
    std::string key;
    bool has_note = false;
    const ResultCode code = RunOperation(
        *this,
        [&]() -> ResultCode {
          if (!this->HasRow()) return E_FAIL;
          key = this->GetKeyText();
          return SelectWithNote(note, has_note);
        },
        [&](ResultCode rc) {
          if (Failed(rc)) return this->LogLine(kLogError, T::kReadFailed, key, this->GetTableName());
          if (rc != S_OK) return this->LogLine(kLogWarning, T::kReadAbsent, key, this->GetTableName());
          this->LogLine(kLogInfo, T::kReadOk, key, this->GetTableName());
          const std::string filter = "agrnum = " + key + " AND event = " + std::to_string(Status());
          this->LogLine(has_note ? kLogInfo : kLogWarning, has_note ? T::kReadOk : T::kReadAbsent, filter, kJournal);
        });
    this->where_ = where;
    this->where_mode_ = mode;
    return code;
  }

  // The key of the row selects the agreement, whatever WHERE text is set.
  ResultCode Read() override {
    const std::string where = this->where_;
    const int32_t mode = this->where_mode_;
    this->where_.clear();
    const ResultCode rc = Base::Read();
    this->where_ = where;
    this->where_mode_ = mode;
    return rc;
  }

  // With views: "SELECT [c1],...,[c138] FROM [Agreement] WHERE agrnum = ?";
  // without: the six tables under their aliases, each key equal to the
  // bound key.
  void BuildSelect() override {
    CDatabase* db = AsDatabase(this->db_);
    if (db->HasViews()) {
      this->sql_ = this->ViewHead();
      const std::string where = this->where_;
      this->where_.clear();
      this->AppendCondition();
      this->where_ = where;
      return;
    }
    if (this->HasRow()) this->TrimKey();
    const auto tables = Base::TableNames();
    std::string text = this->JoinSelectList() + " FROM ";
    for (size_t k = 0; k < tables.size(); ++k) {
      if (k) text += ", ";
      text += this->Quote(tables[k]) + " " + compound_detail::kAliases[k];
    }
    text += " WHERE ";
    for (size_t k = 0; k < tables.size(); ++k) {
      if (k) text += " AND ";
      text += std::string(compound_detail::kAliases[k]) + "." + D::kKeyName + " = ?";
    }
    this->sql_ = text;
    // The read binds the key as the first marker; the other five are the
    // same key.
    if (this->stmt_)
      for (SQLUSMALLINT n = 2; n <= 6; ++n)
        if (!this->BindKey(n)) this->sql_.clear();
  }

 private:
  // The status of the row fetched last, as the journal keeps event codes.
  uint32_t Status() {
    int32_t status = 0;
    std::memcpy(&status, this->Record() + offsetof(typename D::Record, status), sizeof status);
    return static_cast<uint32_t>(status);
  }

  // "SELECT cols,(SELECT TOP 1 COALESCE(N.[description],'') FROM [Event] N WHERE
  // N.[agrnum] = [Agreement].[agrnum] AND N.[event] = [Agreement].[status]
  // ORDER BY N.[time] DESC) FROM [Agreement] WHERE agrnum = ?".
  void BuildNoteSelect() {
    const std::string view = this->Quote(D::kTableName);
    this->sql_ = "SELECT " + this->BuildColumnList("", ",", 0, 0) + ",(SELECT TOP 1 COALESCE(N.[description],'') FROM " +
                 this->Quote(kJournal) + " N WHERE N.[agrnum] = " + view + ".[agrnum] AND N.[event] = " + view +
                 ".[status] ORDER BY N.[time] DESC) FROM " + view + " WHERE ";
    this->AppendCondition();
  }

  // The row by its key on the statement kept for it, then the note from
  // the column after the row's.
  ResultCode SelectWithNote(std::string& note, bool& has_note) {
    bool fresh = false;
    if (!this->TakePrepared(with_note_, fresh)) return this->connection_lost_ ? E_DB_NO_CONNECTION : E_FAIL;
    typename CRecord<D>::KeepAtEnd keep{*this, with_note_, !fresh};
    if (fresh) {
      if (!this->BindColumns()) return E_FAIL;
      BuildNoteSelect();
      if (!this->BindKey(1)) return E_FAIL;
      this->sql_ = this->AdaptSql(this->sql_);
      if (!this->PrepareText()) return E_FAIL;
      keep.prepared = true;
    } else {
      this->TrimKey();
    }
    if (!this->ExecutePrepared()) return E_FAIL;
    this->eof_ = false;
    if (!this->Fetch()) return E_FAIL;
    if (this->eof_) return S_DB_RECORD_IS_ABSENT;
    return ReadNote(note, has_note) ? S_OK : E_FAIL;
  }

  // The note column in pieces; NULL: no event, no note.
  bool ReadNote(std::string& note, bool& has_note) {
    OdbcApi& api = AsDatabase(this->db_)->Api();
    const SQLUSMALLINT column = static_cast<SQLUSMALLINT>(Base::kColumnCount + 1);
    char piece[4096];
    for (;;) {
      SQLLEN length = 0;
      const SQLRETURN rc = api.GetData(this->stmt_.get(), column, SQL_C_CHAR, piece, sizeof piece, &length);
      if (rc == SQL_NO_DATA) return true;
      if (!this->CheckResult(rc)) {
        this->NoteFailure();
        return false;
      }
      if (length == SQL_NULL_DATA) return true;
      has_note = true;
      const size_t room = sizeof piece - 1;
      note.append(piece, length == SQL_NO_TOTAL || static_cast<size_t>(length) > room ? room
                                                                                       : static_cast<size_t>(length));
      if (rc == SQL_SUCCESS) return true;
    }
  }

  typename CStatementBase::PreparedStatement with_note_;
};

// The amendment: AmdAgr, AmdAddress, AmdBuyer, AmdSeller, AmdOption, AmdGoods.
template <class D, class... Parts>
class CAmendmentRecOf : public CCompoundRecord<D, Parts...> {
  using Base = CCompoundRecord<D, Parts...>;

 public:
  using Base::Base;

  // By the key of the row, by the WHERE expression, or by a bare key value
  // of the WHERE text; a refused WHERE text leaves the text empty. No order
  // and no TOP: the first amendment the database returns is read.
  void BuildSelect() override {
    CDatabase* db = AsDatabase(this->db_);
    if (db->HasViews()) {
      this->sql_ = this->ViewHead();
      this->AppendCondition();
      return;
    }
    const auto tables = Base::TableNames();
    std::string text = this->JoinSelectList() + " FROM " + this->Quote(tables[0]) + " C ";
    for (size_t k = 1; k < tables.size(); ++k) {
      const std::string alias = compound_detail::kAliases[k];
      text += " LEFT JOIN " + this->Quote(tables[k]) + " " + alias + " ON " + alias + "." + D::kKeyName + " = C." +
              D::kKeyName + " ";
    }
    text += " WHERE ";
    if (this->where_.empty()) {
      if (this->HasRow()) this->TrimKey();
      this->sql_ = text + "C." + D::kKeyName + " = ?";
      return;
    }
    if (!this->ParseWhere(this->filter_)) {
      this->sql_.clear();
      return;
    }
    const std::string condition = this->QualifyFilter(this->filter_.sql);
    this->sql_ = condition.empty() ? std::string() : text + condition;
  }
};

using CAgreementRec = CAgreementRecOf<CAgreementDescriptor, CAgrDescriptor, CAddressDescriptor, CBuyerDescriptor,
                                      CSellerDescriptor, COptionDescriptor, CGoodsDescriptor>;
using CAgreementHistoryRec =
    CAgreementRecOf<CAgreementHistoryDescriptor, CAgrHistoryDescriptor, CAddressHistoryDescriptor,
                    CBuyerHistoryDescriptor, CSellerHistoryDescriptor, COptionHistoryDescriptor,
                    CGoodsHistoryDescriptor>;
using CAmendmentRec =
    CAmendmentRecOf<CAmendmentDescriptor, CAmdAgrDescriptor, CAmdAddressDescriptor, CAmdBuyerDescriptor,
                    CAmdSellerDescriptor, CAmdOptionDescriptor, CAmdGoodsDescriptor>;
using CAmendmentHistoryRec =
    CAmendmentRecOf<CAmendmentHistoryDescriptor, CAmdAgrHistoryDescriptor, CAmdAddressHistoryDescriptor,
                    CAmdBuyerHistoryDescriptor, CAmdSellerHistoryDescriptor, CAmdOptionHistoryDescriptor,
                    CAmdGoodsHistoryDescriptor>;

}  // namespace tav::db
