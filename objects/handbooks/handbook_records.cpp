/*
 * Reads, stamps, compares and inserts fixed-layout handbook records held in memory. Text and time
 * fields are reached by byte offset and width, so the record structs alone decide how much is read
 * or written. The setters and stamps change only the held record, and a later insert or update
 * carries the change to the database. Banks and depositories insert through a shared helper that
 * also fetches the key the database assigned.
 */
#include "objects/handbooks/handbook_records.h"

#include <cstring>

#include "common/errors/exceptions.h"
#include "database/record/record.h"

namespace tav {
namespace {

using tavdata::CBankAccountStruct;
using tavdata::CBankStruct;
using tavdata::CClientStruct;
using tavdata::CDepoAccountStruct;
using tavdata::CDepoStruct;
using tavdata::CSchemaStruct;
using tavdata::CUserStruct;

// Releases a record accessor on every way out of a scope.
struct RecordRelease {
  // Must not be null, since the destructor releases it without a test.
  db::IRecord* r;
  ~RecordRelease() { r->Release(); }
};

// Inserts the held record through an accessor whose table assigns the key,
// then copies the row as stored (with that key) back into the record.
void InsertTakingKey(CRecObject& object, const std::string& table, IData* held) {
  RecordRelease accessor{object.CreateRecord(table)};
  object.InsertRecord(accessor.r, held);
  // The key exists only after the insert, so this order matters. A failure here throws when the
  // insert has already been carried out.
  ThrowIfFailed(accessor.r->GetData(held));
}

// name := at most 64 characters of text; the field's last byte stays zero.
template <class X>
X* StoreName(X* record, const std::string& text) {
  constexpr size_t kWidth = sizeof record->name;
  char* name = reinterpret_cast<char*>(record) + offsetof(X, name);
  // Longer text is cut by bytes, not refused: 70 bytes keep the first 64.
  const size_t n = text.size() < kWidth - 1 ? text.size() : kWidth - 1;
  std::memcpy(name, text.data(), n);
  // Since n is at most kWidth - 1, at least one zero is written, and nothing of a longer earlier
  // name survives behind a shorter one.
  std::memset(name + n, 0, kWidth - n);
  return record;
}

// Zero-terminated texts of one fixed-width field, compared byte by byte.
template <size_t N>
bool SameHandbookText(const char (&a)[N], const char (&b)[N]) {
  // Bytes behind the terminator don't count, and a field without one is compared over its N bytes
  // and no further.
  return std::strncmp(a, b, N) == 0;
}

template <size_t N>
bool HasNoWhiteSpace(const char (&number)[N]) {
  for (size_t i = 0; i < N && number[i] != '\0'; ++i) {
    // The six characters are listed outright, so the answer doesn't depend on the locale. "407 02"
    // fails, while a byte such as 0xA0 passes.
    switch (number[i]) {
      case ' ':
      case '\t':
      case '\n':
      case '\v':
      case '\f':
      case '\r':
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

uint32_t GetPayloadSize(IData* data) {
  if (!data) throw eutil::CArgumentNullException("Not initialized IData");
  return data->GetSize();
}

std::string TextAt(const void* record, size_t offset, size_t width) {
  const char* text = static_cast<const char*>(record) + offset;
  // A field without a terminator still loses its last byte: width 8 yields at most 7 characters.
  // Width 0 yields an empty text, as the test keeps width - 1 from wrapping around.
  return std::string(text, strnlen(text, width > 0 ? width - 1 : 0));
}

// ---- reads, keys and stamps -------------------------------------------------

std::string CParticipant::GetCode() {
  return Text(offsetof(tavdata::CParticipantStruct, code), sizeof(tavdata::CParticipantStruct::code));
}
std::string CIssue::GetZulId() {
  return Text(offsetof(tavdata::CIssueStruct, zul_id), sizeof(tavdata::CIssueStruct::zul_id));
}
std::string CCountry::GetCode() {
  return Text(offsetof(tavdata::CCountryStruct, code), sizeof(tavdata::CCountryStruct::code));
}
std::string CCurrency::GetCode() {
  return Text(offsetof(tavdata::CCurrencyStruct, code), sizeof(tavdata::CCurrencyStruct::code));
}
std::string CStation::GetCode() {
  return Text(offsetof(tavdata::CStationStruct, code), sizeof(tavdata::CStationStruct::code));
}
std::string CSchema::GetName() { return Text(offsetof(CSchemaStruct, name), sizeof(CSchemaStruct::name)); }
std::string CUser::GetName() { return Text(offsetof(CUserStruct, name), sizeof(CUserStruct::name)); }

// The plain insert would leave the record with the id 0 that AssignNewKey gave it.
void CBank::Insert() { InsertTakingKey(*this, GetTableName(), Held()); }
void CDepo::Insert() { InsertTakingKey(*this, GetTableName(), Held()); }

void CBank::StampModifyTime() { StampTimeAt(offsetof(CBankStruct, modify_time)); }
void CDepo::StampModifyTime() { StampTimeAt(offsetof(CDepoStruct, modify_time)); }
void CClient::StampModifyTime() { StampTimeAt(offsetof(CClientStruct, modify_time)); }
void CSchema::StampModifyTime() { StampTimeAt(offsetof(CSchemaStruct, modify_time)); }
void CUser::StampModifyTime() { StampTimeAt(offsetof(CUserStruct, modify_time)); }
void CUser::StampPwdModifyTime() { StampTimeAt(offsetof(CUserStruct, pwd_modify_time)); }

CBankStruct* CBank::ClearSystem() {
  CBankStruct* record = GetRecord();
  // StoreAt takes the number of bytes from the value's type. A plain 0 would be an int and
  // overwrite the bytes after this one-byte write.
  StoreAt(record, offsetof(CBankStruct, system), uint8_t{0});
  return record;
}
CDepoStruct* CDepo::ClearSystem() {
  CDepoStruct* record = GetRecord();
  StoreAt(record, offsetof(CDepoStruct, system), uint8_t{0});
  return record;
}

CBankAccountStruct* CBankAccount::SetName(const std::string& text) { return StoreName(GetRecord(), text); }
CDepoAccountStruct* CDepoAccount::SetName(const std::string& text) { return StoreName(GetRecord(), text); }

void CUser::SetUserStruct(const CUserStruct& user) {
  // The copy includes the id in the first four bytes, so later updates and deletes go to the row
  // of the user passed in.
  std::memcpy(static_cast<void*>(GetRecord()), &user, sizeof(CUserStruct));
}

// ---- change tests and account checks ----------------------------------------

bool CBankAccount::IsAccountValid() { return HasNoWhiteSpace(GetRecord()->bank_acc); }

bool CDepoAccount::IsAccountValid() { return HasNoWhiteSpace(GetRecord()->depo_acc); }

bool CCountry::Differs(const tavdata::CCountryStruct& other) {
  const tavdata::CCountryStruct& own = *GetRecord();
  // The id isn't compared, so the same country under another key counts as equal.
  return !SameHandbookText(own.code, other.code) || !SameHandbookText(own.name, other.name);
}

bool CIssue::Differs(const tavdata::CIssueStruct& other) {
  const tavdata::CIssueStruct& own = *GetRecord();
  // Packed members are read by value (never bound to a reference).
  const double a = own.nominal;
  const double b = other.nominal;
  // Neither the id nor zul_id takes part, so a change in those alone goes unreported. A nominal
  // that is NaN on both sides still reports a difference.
  return own.type != other.type || own.issue_type != other.issue_type || !SameHandbookText(own.name, other.name) ||
         !SameHandbookText(own.isin, other.isin) || !SameHandbookText(own.reg_number, other.reg_number) || !(a == b) ||
         !SameHandbookText(own.nom_currency, other.nom_currency) || own.volume != other.volume;
}

bool CParticipant::Differs(const tavdata::CParticipantStruct& other) {
  const tavdata::CParticipantStruct& own = *GetRecord();
  // The time of day is left out: the same date at 00:00 and at 10:30 counts as equal.
  const bool same_date = own.reg_dat.wYear == other.reg_dat.wYear && own.reg_dat.wMonth == other.reg_dat.wMonth &&
                         own.reg_dat.wDay == other.reg_dat.wDay;
  return !same_date || !SameHandbookText(own.code, other.code) || !SameHandbookText(own.name, other.name) ||
         !SameHandbookText(own.e_mail, other.e_mail) || !SameHandbookText(own.reg_num, other.reg_num) ||
         !SameHandbookText(own.reg_auth, other.reg_auth) || !SameHandbookText(own.prop_form, other.prop_form) ||
         !SameHandbookText(own.fio, other.fio) || !SameHandbookText(own.position, other.position) ||
         !SameHandbookText(own.city, other.city) || !SameHandbookText(own.address, other.address) ||
         !SameHandbookText(own.legal_address, other.legal_address) || !SameHandbookText(own.phone, other.phone) ||
         !SameHandbookText(own.fax, other.fax) || !SameHandbookText(own.inn, other.inn) ||
         !SameHandbookText(own.okonh, other.okonh) || !SameHandbookText(own.okpo, other.okpo);
}

void CSecurityIssue::NewDataWithId(int32_t id) {
  // NewData has to come first, because it replaces the record and an id set before it would be
  // lost.
  NewData();
  SetId(id);
}

bool CSecurityIssue::LoadByCodes(const std::string& icode, const std::string& dcode) {
  // The held record is given up before the read, so a miss doesn't bring the earlier one back.
  NewData(static_cast<uint32_t>(sizeof(tavdata::CSecurityIssueStruct)));
  // Both codes must match. SqlText passes them as data, so a quote inside a code can't change the
  // filter.
  const std::string where = "[icode] = " + SqlText(icode) + " AND [dcode] = " + SqlText(dcode);
  return ReadRecord(GetTableName(), Held(), where, "", false);
}

}  // namespace tav
