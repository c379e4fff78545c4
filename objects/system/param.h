// CParam: one named parameter row (name, value, description) of the main
// database's table System or the archive database's table ArchSystem,
// following the object's binding. The object layer's source of stored
// parameters for the settings (the company code "zul_id" among them) is
// CParamSource, installed with InstallParamSource.
// One thread at a time, like every record object.
#pragma once

#include <string>

#include "common/records/records.h"
#include "common/settings/settings.h"
#include "objects/base/rec_object.h"

namespace tav {

class CParam : public CRec<tavdata::CParamStruct> {
 public:
  CParam();
  ~CParam() override = default;

  CTAVDb* UseMainDb() override;
  CTAVDb* UseArchiveDb() override;
  // "[System]" on the main database, "ArchSystem" on the archive.
  std::string GetTableName() override;
  // The key is the name.
  void AssignNewKey() override {}

  // A fresh record with the name (cut to 30 characters), then the row of
  // that name; false when there is none (the value stays empty).
  bool Load(const std::string& name);
  std::string GetName();
  std::string GetValue();
  // The value, cut to 254 characters.
  void SetValue(const std::string& value);
  // A fresh record with name and value.
  void Set(const std::string& name, const std::string& value);

  bool IsLive() const { return live_ != 0; }

 private:
  uint8_t live_ = 1;
};

// The settings' stored parameters read through CParam on the main database.
class CParamSource : public IParamSource {
 public:
  bool Load(const std::string& name, std::string* value) override;
};

// Makes the settings read stored parameters (GetParamValue,
// CSettings::LoadCompanyCode) through the object layer; call once the
// database pair is bound (CDbObject::SetDatabases).
void InstallParamSource();

}  // namespace tav
