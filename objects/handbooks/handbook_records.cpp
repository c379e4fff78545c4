#include "objects/handbooks/handbook_records.h"

#include <cstring>

namespace tav {
namespace {

// Zero-terminated texts of one fixed-width field, compared byte by byte.
template <size_t N>
bool SameText(const char (&a)[N], const char (&b)[N]) {
  return std::strncmp(a, b, N) == 0;
}

template <size_t N>
bool HasNoWhiteSpace(const char (&number)[N]) {
  for (size_t i = 0; i < N && number[i] != '\0'; ++i) {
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

bool CBankAccount::IsAccountValid() { return HasNoWhiteSpace(GetRecord()->bank_acc); }

bool CDepoAccount::IsAccountValid() { return HasNoWhiteSpace(GetRecord()->depo_acc); }

bool CCountry::Differs(const tavdata::CCountryStruct& other) {
  const tavdata::CCountryStruct& own = *GetRecord();
  return !SameText(own.code, other.code) || !SameText(own.name, other.name);
}

bool CIssue::Differs(const tavdata::CIssueStruct& other) {
  const tavdata::CIssueStruct& own = *GetRecord();
  // Packed members are read by value (never bound to a reference).
  const double a = own.nominal;
  const double b = other.nominal;
  return own.type != other.type || own.issue_type != other.issue_type || !SameText(own.name, other.name) ||
         !SameText(own.isin, other.isin) || !SameText(own.reg_number, other.reg_number) || !(a == b) ||
         !SameText(own.nom_currency, other.nom_currency) || own.volume != other.volume;
}

bool CParticipant::Differs(const tavdata::CParticipantStruct& other) {
  const tavdata::CParticipantStruct& own = *GetRecord();
  const bool same_date = own.reg_dat.wYear == other.reg_dat.wYear && own.reg_dat.wMonth == other.reg_dat.wMonth &&
                         own.reg_dat.wDay == other.reg_dat.wDay;
  return !same_date || !SameText(own.code, other.code) || !SameText(own.name, other.name) ||
         !SameText(own.e_mail, other.e_mail) || !SameText(own.reg_num, other.reg_num) ||
         !SameText(own.reg_auth, other.reg_auth) || !SameText(own.prop_form, other.prop_form) ||
         !SameText(own.fio, other.fio) || !SameText(own.position, other.position) || !SameText(own.city, other.city) ||
         !SameText(own.address, other.address) || !SameText(own.legal_address, other.legal_address) ||
         !SameText(own.phone, other.phone) || !SameText(own.fax, other.fax) || !SameText(own.inn, other.inn) ||
         !SameText(own.okonh, other.okonh) || !SameText(own.okpo, other.okpo);
}

void CSecurityIssue::NewDataWithId(int32_t id) {
  NewData();
  GetRecord()->id = id;
}

bool CSecurityIssue::LoadByCodes(const std::string& icode, const std::string& dcode) {
  NewData(static_cast<uint32_t>(sizeof(tavdata::CSecurityIssueStruct)));
  const std::string where = "[icode] = " + SqlText(icode) + " AND [dcode] = " + SqlText(dcode);
  return ReadRecord(GetTableName(), Held(), where, "", false);
}

}  // namespace tav
