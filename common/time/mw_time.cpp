/*
 * Builds CKxTime values from system times, Unix seconds and short texts, and fills CModuleVersion
 * with version numbers and texts. Time conversions from full calendar parts meet in the
 * seven-argument constructor. Version data travels as a VersionResource, which Load, shared by all
 * CModuleVersion constructors, turns into the stored fields.
 */
#include "common/time/mw_time.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tav_version.h"

// Parts are narrowed without a range check, so a month of 256 would become 0; callers must pass
// values that fit. KxTIME{} zeroes the fields not assigned here.
CKxTime::CKxTime(int year, int month, int day, int hour, int minute, int second, int millisecond) : KxTIME{} {
  this->year = static_cast<uint16_t>(year);
  this->month = static_cast<uint8_t>(month);
  this->day = static_cast<uint8_t>(day);
  this->hour = static_cast<uint8_t>(hour);
  this->minute = static_cast<uint8_t>(minute);
  this->second = static_cast<uint8_t>(second);
  this->millisecond = static_cast<uint16_t>(millisecond);
}

CKxTime::CKxTime(const SYSTEMTIME& st)
    : CKxTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds) {}

CKxTime CKxTime::Now() {
  CKxTime t;
  KxTimeGetCurrent(&t);
  return t;
}

void CKxTime::SetMax() {
  KxTimeSetMax(this);
  // Clears the time of day left by the call above, so the maximum is a midnight.
  hour = minute = second = reserved = 0;
  millisecond = 0;
}

// Both ends are exclusive: a value equal to either bound is not between them, unlike
// CDateTimeRange::Contains, which accepts its lower end.
bool CKxTime::IsBetween(const CKxTime& from, const CKxTime& to) const {
  return KxTimeDiffEx(this, &from, KxTIME_MS) > 0 && KxTimeDiffEx(this, &to, KxTIME_MS) < 0;
}

// The result is in the process's local time zone. tm counts years from 1900 and months from 0,
// hence the offsets, and a leap second of 60 is stored as 59. A time that cannot be converted
// gives all-zero parts.
void CKxTime::FromTimeT(int64_t t) {
  const time_t secs = static_cast<time_t>(t);
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) {
    year = 0;
    month = day = hour = minute = second = 0;
    millisecond = 0;
    return;
  }
  *this =
      CKxTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec, 0);
}

// "9:30" gives hour 9 and minute 30 on 1 January 1900. Without a colon only the hour is read, and
// an empty text sets just the date.
void CKxTime::FromTimeOfDay(const std::string& text) {
  // Longer texts are read up to their first 254 characters.
  const std::string s = text.substr(0, 254);
  year = 1900;
  month = 1;
  day = 1;
  if (s.empty()) return;
  auto number = [](const char* p) {
    // Clamping comes before the cast, so 300 becomes 255 instead of wrapping to 44. Parsing stops
    // at the first non-digit, which lets the hour be read from the whole text.
    const long v = std::strtol(p, nullptr, 10);
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  };
  const size_t colon = s.find(':');
  if (colon != std::string::npos) minute = number(s.c_str() + colon + 1);
  hour = number(s.c_str());
}

std::string CKxTime::ToText() const {
  return std::to_string(year) + "." + std::to_string(month) + "." + std::to_string(day) + " " + std::to_string(hour) +
         ":" + std::to_string(minute) + ":" + std::to_string(second);
}

namespace {

std::string Join(const uint16_t v[4]) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

std::string RunningProgramPath() {
  std::error_code ec;
  // With an error code, a failed read returns an empty path instead of throwing; OfFile tests for
  // that.
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace

VersionResource VersionResource::OfRunningProgram() {
  VersionResource r;
  r.present = true;
  const uint16_t v[4] = {TAV_VERSION_MAJOR, TAV_VERSION_MINOR, TAV_VERSION_PATCH, 0};
  for (int i = 0; i < 4; ++i) r.file[i] = r.product[i] = v[i];
  return r;
}

VersionResource VersionResource::OfFile(const std::string& path) {
  std::error_code ec;
  const auto own = RunningProgramPath();
  // Compares file identity, not spelling, so a link to the running program also matches. A missing
  // file sets ec and falls through to the default resource.
  if (!own.empty() && std::filesystem::equivalent(path, own, ec)) return OfRunningProgram();
  return VersionResource{};
}

CModuleVersion::CModuleVersion() { Load(VersionResource::OfRunningProgram(), nullptr, nullptr); }

CModuleVersion::CModuleVersion(const void* module, const char* language_codepage, const char* key) {
  Reload(module, language_codepage, key);
}

CModuleVersion::CModuleVersion(const std::string& path, const char* language_codepage, const char* key) {
  Load(VersionResource::OfFile(path), language_codepage, key);
}

CModuleVersion::CModuleVersion(const VersionResource& resource, const char* language_codepage, const char* key) {
  Load(resource, language_codepage, key);
}

void CModuleVersion::Reload(const void* /*module*/, const char* language_codepage, const char* key) {
  // Every module of this build carries the program's configured version.
  Load(VersionResource::OfRunningProgram(), language_codepage, key);
}

void CModuleVersion::Load(const VersionResource& r, const char* language_codepage, const char* key) {
  // Reload can run on a filled object, so old values are cleared before the early return for an
  // absent resource.
  string_value_.clear();
  file_version_.clear();
  product_version_.clear();
  for (auto& p : product_parts_) p = 0;
  if (!r.present) return;
  product_version_ = Join(r.product);
  file_version_ = Join(r.file);
  for (int i = 0; i < 4; ++i) product_parts_[i] = r.product[i];
  // The string value is kept only when its key equals both parts joined by a backslash; a null
  // part skips it, as in the default constructor.
  if (language_codepage && key && r.string_value_key == std::string(language_codepage) + "\\" + key)
    string_value_ = r.string_value;
}
