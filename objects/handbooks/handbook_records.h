// The handbook rows as record objects: one CRec class per handbook table
// (banks, bank accounts, clients, client agreements, countries, currencies,
// depositories, depository accounts, issues, participants, settlement
// schemas, security issues, stations) and the users, each bound to the
// main database when it is made. Every such record carries its integer key
// [id] in its first four bytes; fields of the packed records are read and
// written through memcpy, never through a pointer to a packed member.
//
// Each object reads itself by its key or its code, inserts, updates and
// deletes its row (the row chosen by the key); operations that need the
// record throw E_FAIL without one. AssignNewKey gives a new object its key:
// drawn in the database (NextId) for the tables whose rows carry the key
// we give them; banks and depositories take the key the database assigns
// at the insert (the same identity the handbook merges insert with), so
// each table has one source of keys and Insert brings the assigned key
// back into the record.
//
// Class-wide state, per handbook: one edit-lock slot in the lock manager
// (not for client agreements, bank and depository accounts, which are
// never locked) and one "changed" flag (not for users), which the write
// requests set, the lock request clears and the unlock request announces.
//
// Threads: the main thread only, like every business object; the flags
// and the lock slots are read and written there and take no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/records/records.h"
#include "common/sync/lock_manager.h"
#include "common/time/date_time.h"
#include "objects/base/rec_object.h"

namespace tav {

// The size of a request's payload; a null payload is refused with
// CArgumentNullException ("Not initialized IData").
uint32_t GetPayloadSize(IData* data);

// Field access of packed records by byte offset (offsetof of the member).
template <class T>
T LoadAt(const void* record, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof(T));
  return value;
}
template <class T>
void StoreAt(void* record, size_t offset, const T& value) {
  std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof(T));
}

// The text of a record's text field at offset, of width bytes, up to its
// terminator (at most width - 1 characters).
std::string TextAt(const void* record, size_t offset, size_t width);

// A handbook record object over record X in the table the class names.
template <class X>
class CHandbookRec : public CRec<X> {
 public:
  // Draws the next id of the table and stores it in the held record; the
  // id is drawn even when no record is held (E_FAIL is thrown after).
  void AssignNewKey() override {
    const int32_t id = this->NextId();
    SetId(id);
  }
  // The held record's id (E_FAIL without a record).
  int32_t GetId() { return LoadAt<int32_t>(this->GetRecord(), 0); }

 protected:
  void SetId(int32_t id) { StoreAt(this->GetRecord(), 0, id); }
  // Replaces the record by a default one carrying id and reads the row of
  // that key; false when there is none.
  bool LoadByKey(int32_t id) {
    this->NewData();
    SetId(id);
    return this->ReadRecord(this->GetTableName(), this->Held(), "", "", false);
  }
  // Replaces the record by a default one and reads the row whose text
  // column equals text (compared as data, bound by the filter parser).
  bool LoadByText(const char* column, const std::string& text) {
    this->NewData();
    const std::string where = std::string("[") + column + "] = " + SqlText(text);
    return this->ReadRecord(this->GetTableName(), this->Held(), where, "", false);
  }
  // The text field at offset of width bytes (E_FAIL without a record).
  std::string Text(size_t offset, size_t width) { return TextAt(this->GetRecord(), offset, width); }
  // The time field at offset := the local time now (E_FAIL without a record).
  void StampTimeAt(size_t offset) {
    X* record = this->GetRecord();
    StoreAt(record, offset, eutil::CSystemTime::Now().Get());
  }
};

// The class-wide changed flag of one handbook (Tag: its class).
template <class Tag>
class CChangedFlag {
 public:
  static void SetChanged(bool value) { changed_ = value; }
  static void ClearChanged() { changed_ = false; }
  static bool IsChanged() { return changed_; }

 private:
  static inline bool changed_ = false;
};

// A handbook that operators lock as a whole: its slot in the lock manager
// and the title its lock texts show.
template <class X, int Slot>
class CLockableHandbookRec : public CHandbookRec<X> {
 public:
  static constexpr int kLockSlot = Slot;

  // The slot takes the holder, whoever held it (the lock request checks
  // first); a null holder is refused with CArgumentNullException.
  void Lock(const trs::ConnectionSink* holder) override {
    if (!holder) throw eutil::CArgumentNullException();
    CLockManager::Instance().LockHandbook(Slot, holder);
  }
  // Empties the slot, whoever held it.
  void Unlock() override { CLockManager::Instance().UnlockHandbook(Slot); }
  // Returns when the slot is empty or held by holder; otherwise throws
  // CHandbookLockException naming the slot's holder (none for a null holder).
  void CheckLock(const trs::ConnectionSink* holder) override {
    CLockManager::Instance().CheckHandbookLock(Slot, std::string(HandbookTitle(Slot)), holder);
  }
  // The connection sink that holds the handbook, null when free.
  static const trs::ConnectionSink* GetLockHolder() { return CLockManager::Instance().GetHandbookLockHolder(Slot); }
};

class CParticipant : public CLockableHandbookRec<tavdata::CParticipantStruct, kParticipantHandbook>,
                     public CChangedFlag<CParticipant> {
 public:
  std::string GetTableName() override { return "Part"; }
  // Reads the row of that code; false when there is none.
  bool LoadByCode(const std::string& code) { return LoadByText("code", code); }
  std::string GetCode();
  // True when any descriptive field differs; of reg_dat only the date
  // (year, month, day) counts.
  bool Differs(const tavdata::CParticipantStruct& other);
};

class CIssue : public CLockableHandbookRec<tavdata::CIssueStruct, kIssueHandbook>, public CChangedFlag<CIssue> {
 public:
  std::string GetTableName() override { return "Issue"; }
  bool LoadByZulId(const std::string& zul_id) { return LoadByText("zul_id", zul_id); }
  std::string GetZulId();
  // True when type, issue_type, name, isin, reg_number, nominal (a value
  // that is not a number never equals), nom_currency or volume differ.
  bool Differs(const tavdata::CIssueStruct& other);
};

class CBank : public CLockableHandbookRec<tavdata::CBankStruct, kBankHandbook>, public CChangedFlag<CBank> {
 public:
  std::string GetTableName() override { return "Bank"; }
  // The database assigns the key at the insert: id := 0 until then.
  void AssignNewKey() override { SetId(0); }
  // Inserts the row; the record then carries the key it was stored under.
  void Insert() override;
  bool LoadById(int32_t id) { return LoadByKey(id); }
  void StampModifyTime();
  // system := 0 (a row an operator made); the record.
  tavdata::CBankStruct* ClearSystem();
};

class CClient : public CLockableHandbookRec<tavdata::CClientStruct, kClientHandbook>, public CChangedFlag<CClient> {
 public:
  std::string GetTableName() override { return "Client"; }
  bool LoadById(int32_t id) { return LoadByKey(id); }
  void StampModifyTime();
};

class CCountry : public CLockableHandbookRec<tavdata::CCountryStruct, kCountryHandbook>, public CChangedFlag<CCountry> {
 public:
  std::string GetTableName() override { return "Country"; }
  bool LoadByCode(const std::string& code) { return LoadByText("code", code); }
  std::string GetCode();
  // True when code or name differ from other's.
  bool Differs(const tavdata::CCountryStruct& other);
};

class CCurrency : public CLockableHandbookRec<tavdata::CCurrencyStruct, kCurrencyHandbook>,
                  public CChangedFlag<CCurrency> {
 public:
  std::string GetTableName() override { return "Currency"; }
  bool LoadByCode(const std::string& code) { return LoadByText("code", code); }
  std::string GetCode();
};

class CDepo : public CLockableHandbookRec<tavdata::CDepoStruct, kDepoHandbook>, public CChangedFlag<CDepo> {
 public:
  std::string GetTableName() override { return "Depo"; }
  // The database assigns the key at the insert: id := 0 until then.
  void AssignNewKey() override { SetId(0); }
  // Inserts the row; the record then carries the key it was stored under.
  void Insert() override;
  bool LoadById(int32_t id) { return LoadByKey(id); }
  void StampModifyTime();
  // system := 0 (a row an operator made); the record.
  tavdata::CDepoStruct* ClearSystem();
};

// Client agreements and the accounts are edited under the clients' lock
// and have none of their own: Lock, Unlock and CheckLock do nothing.
class CClientAgr : public CHandbookRec<tavdata::CClientAgrStruct>, public CChangedFlag<CClientAgr> {
 public:
  std::string GetTableName() override { return "ClientAgr"; }
  bool LoadById(int32_t id) { return LoadByKey(id); }
};

class CBankAccount : public CHandbookRec<tavdata::CBankAccountStruct>, public CChangedFlag<CBankAccount> {
 public:
  std::string GetTableName() override { return "BankAcc"; }
  bool LoadById(int32_t id) { return LoadByKey(id); }
  // name := at most 64 characters of text, terminated; the record.
  tavdata::CBankAccountStruct* SetName(const std::string& text);
  // True when bank_acc holds no white-space byte; an empty number is valid.
  bool IsAccountValid();
};

class CDepoAccount : public CHandbookRec<tavdata::CDepoAccountStruct>, public CChangedFlag<CDepoAccount> {
 public:
  std::string GetTableName() override { return "DepoAcc"; }
  bool LoadById(int32_t id) { return LoadByKey(id); }
  tavdata::CDepoAccountStruct* SetName(const std::string& text);
  // True when depo_acc holds no white-space byte; an empty number is valid.
  bool IsAccountValid();
};

class CSchema : public CLockableHandbookRec<tavdata::CSchemaStruct, kSchemaHandbook>, public CChangedFlag<CSchema> {
 public:
  std::string GetTableName() override { return "Schema"; }
  bool LoadById(int32_t id) { return LoadByKey(id); }
  std::string GetName();
  void StampModifyTime();
};

class CStation : public CLockableHandbookRec<tavdata::CStationStruct, kStationHandbook>, public CChangedFlag<CStation> {
 public:
  std::string GetTableName() override { return "Station"; }
  bool LoadById(int32_t id) { return LoadByKey(id); }
  std::string GetCode();
  tavdata::CStationStruct* GetStruct() { return GetRecord(); }
};

// A user row. Users are read by name through the user profile cache; the
// object writes them. The users' handbook has a lock slot but no changed
// flag: SetChanged and ClearChanged do nothing.
class CUser : public CLockableHandbookRec<tavdata::CUserStruct, kUserHandbook> {
 public:
  std::string GetTableName() override { return "User"; }
  std::string GetName();
  tavdata::CUserStruct* GetUserStruct() { return GetRecord(); }
  // Copies a whole user record into the held one.
  void SetUserStruct(const tavdata::CUserStruct& user);
  void StampModifyTime();
  // pwd_modify_time := the local time now; modify_time keeps its value.
  void StampPwdModifyTime();
  static void SetChanged(bool /*value*/) {}
  static void ClearChanged() {}
};

class CSecurityIssue : public CHandbookRec<tavdata::CSecurityIssueStruct> {
 public:
  std::string GetTableName() override { return "SecurityIssue"; }
  // A default record in place of the held one, carrying id.
  void NewDataWithId(int32_t id);
  // Reads the row with these codes (compared as data) into a fresh record;
  // false when there is none.
  bool LoadByCodes(const std::string& icode, const std::string& dcode);
};

}  // namespace tav
