// CKxTime, TavServer's value wrapper around the middleware date-time KxTIME
// (same 10-byte layout), computing through the KxSys time exports; and
// CModuleVersion, the version information of a module. A CKxTime is a
// plain value owned by its holder; CModuleVersion is built once at start-up.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "kxsys/kx_time.h"
#include "platform/system_time.h"

class CKxTime : public KxTIME {
 public:
  CKxTime() : KxTIME{} {}
  CKxTime(int year, int month, int day, int hour, int minute, int second, int millisecond);
  explicit CKxTime(const SYSTEMTIME& st);
  CKxTime(const CKxTime&) = default;
  CKxTime& operator=(const CKxTime& other) = default;

  static CKxTime Now();
  void SetNow() { KxTimeGetCurrent(this); }
  void SetNull() { KxTimeSetNULL(this); }
  void SetMin() { KxTimeSetMin(this); }
  void SetMax();
  bool IsNull() const { return KxTimeIsNULL(this) != 0; }

  void AddDays(int32_t n) { KxTimeAddEx(this, KxTIME_DAY, n); }
  void AddHours(int32_t n) { KxTimeAddEx(this, KxTIME_HOUR, n); }
  void AddMinutes(int32_t n) { KxTimeAddEx(this, KxTIME_MINUTE, n); }
  void AddSeconds(int32_t n) { KxTimeAddEx(this, KxTIME_SECOND, n); }
  int32_t DiffDays(const CKxTime& other) const { return KxTimeDiffEx(this, &other, KxTIME_DAY); }
  int32_t DiffHours(const CKxTime& other) const { return KxTimeDiffEx(this, &other, KxTIME_HOUR); }
  int Compare(const CKxTime& other) const { return KxTimeCmp(this, &other); }
  int CompareDays(const CKxTime& other) const { return KxTimeCmpEx(this, &other, KxTIME_DAY); }
  int CompareSeconds(const CKxTime& other) const { return KxTimeCmpEx(this, &other, KxTIME_SECOND); }
  int CompareShiftedDays(const CKxTime& other, int32_t n) const { return KxTimeDiffCmpEx(this, &other, KxTIME_DAY, n); }
  // Strictly between the bounds, judged on 32-bit millisecond differences.
  bool IsBetween(const CKxTime& from, const CKxTime& to) const;

  bool operator==(const CKxTime& o) const { return Compare(o) == 0; }
  bool operator!=(const CKxTime& o) const { return Compare(o) != 0; }
  bool operator<(const CKxTime& o) const { return Compare(o) < 0; }
  bool operator<=(const CKxTime& o) const { return Compare(o) <= 0; }
  bool operator>(const CKxTime& o) const { return Compare(o) > 0; }
  bool operator>=(const CKxTime& o) const { return Compare(o) >= 0; }

  // Local calendar time of t (seconds since 1970 UTC), millisecond 0.
  void FromTimeT(int64_t t);
  // "hour:minute" on 1900-01-01; see the source for the details.
  void FromTimeOfDay(const std::string& text);
  // "2024.1.31 9:5:7": no leading zeros, no milliseconds.
  std::string ToText() const;
};

static_assert(sizeof(CKxTime) == 10);

// What a module's version resource holds; stands in for the Windows version
// resource. The running program's own resource is the configured version.
struct VersionResource {
  bool present = false;
  uint16_t file[4] = {};
  uint16_t product[4] = {};
  // StringFileInfo values by "languageCodepage\key".
  std::string string_value_key;
  std::string string_value;

  static VersionResource OfRunningProgram();
  // The resource of a file: the running program's for its own file,
  // none for any other file.
  static VersionResource OfFile(const std::string& path);
};

class CModuleVersion {
 public:
  // The running program's own file.
  CModuleVersion();
  // The file of a module (nullptr: the running program).
  CModuleVersion(const void* module, const char* language_codepage, const char* key);
  CModuleVersion(const std::string& path, const char* language_codepage, const char* key);
  // From a resource read elsewhere.
  CModuleVersion(const VersionResource& resource, const char* language_codepage, const char* key);

  void Reload(const void* module, const char* language_codepage, const char* key);

  const std::string& StringValue() const { return string_value_; }
  const std::string& FileVersion() const { return file_version_; }
  const std::string& ProductVersion() const { return product_version_; }
  uint16_t ProductVersionPart(int i) const { return product_parts_[i]; }

 private:
  void Load(const VersionResource& resource, const char* language_codepage, const char* key);

  std::string string_value_;
  std::string file_version_;
  std::string product_version_;
  uint16_t product_parts_[4] = {};
};
