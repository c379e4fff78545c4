/*
 * Holds one parameter row and reads it by name from the bound database. The binding calls set
 * live_, from which GetTableName picks the table, so bind before loading. CParamSource offers the
 * same lookup to the settings.
 */
#include "objects/system/param.h"

#include <cstring>

namespace tav {
namespace {
constexpr size_t kName = 30;
constexpr size_t kValue = 254;
}  // namespace

CParam::CParam() = default;

CTAVDb* CParam::UseMainDb() {
  live_ = 1;
  return CDbObject::UseMainDb();
}

CTAVDb* CParam::UseArchiveDb() {
  live_ = 0;
  return CDbObject::UseArchiveDb();
}

std::string CParam::GetTableName() { return live_ ? "[System]" : "ArchSystem"; }

bool CParam::Load(const std::string& name) {
  Held();
  NewData();
  // The name is the key, so it must be in the fresh record before ReadRecord looks for the row.
  CopyField(GetRecord()->name, kName, name);
  return ReadRecord(GetTableName(), data_, "", "", false);
}

std::string CParam::GetName() {
  const tavdata::CParamStruct* p = GetRecord();
  // strnlen stops at the array's end, so a field without a closing NUL is not read past.
  return std::string(p->name, strnlen(p->name, sizeof p->name));
}

std::string CParam::GetValue() {
  const tavdata::CParamStruct* p = GetRecord();
  return std::string(p->value, strnlen(p->value, sizeof p->value));
}

void CParam::SetValue(const std::string& value) { CopyField(GetRecord()->value, kValue, value); }

void CParam::Set(const std::string& name, const std::string& value) {
  Held();
  NewData();
  CopyField(GetRecord()->name, kName, name);
  CopyField(GetRecord()->value, kValue, value);
}

bool CParamSource::Load(const std::string& name, std::string* value) {
  CParam param;
  if (!param.Load(name)) return false;
  // With a null value the call only tells whether the parameter exists.
  if (value) *value = param.GetValue();
  return true;
}

void InstallParamSource() {
  // Static, because the settings are handed a pointer to it.
  static CParamSource source;
  SetParamSource(&source);
}

}  // namespace tav
