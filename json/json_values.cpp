#include "json/json_values.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/TextConverter.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/Windows1251Encoding.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/errors/exceptions.h"
#include "common/payload/record_json.h"

namespace tav::json {
namespace {

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string Convert(const Poco::TextEncoding& from, const Poco::TextEncoding& to, std::string_view s) {
  // ASCII is the same on both sides, and nearly every key value is ASCII.
  if (IsAscii(s)) return std::string(s);
  Poco::TextConverter converter(from, to, '?');
  std::string out;
  out.reserve(s.size() * 2);
  converter.convert(s.data(), static_cast<int>(s.size()), out);
  return out;
}

const Poco::UTF8Encoding& Utf8() {
  static const Poco::UTF8Encoding encoding;
  return encoding;
}
const Poco::Windows1251Encoding& Cp1251() {
  static const Poco::Windows1251Encoding encoding;
  return encoding;
}

constexpr const char* kMismatch = "Parameter mismatch (wrong format of input string).";

// Up to max_digits decimal digits at text[at...]; none gives 0 and consumes nothing.
unsigned ReadDigits(std::string_view text, size_t& at, int max_digits) {
  unsigned value = 0;
  for (int i = 0; i < max_digits && at < text.size() && text[at] >= '0' && text[at] <= '9'; ++i, ++at)
    value = value * 10 + unsigned(text[at] - '0');
  return value;
}

}  // namespace

std::string Utf8ToCp1251(std::string_view utf8) { return Convert(Utf8(), Cp1251(), utf8); }

void WriteFixedText(char* field, size_t n, std::string_view text) {
  if (n == 0) return;
  const size_t length = std::min(text.size(), n - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}
std::string Cp1251ToUtf8(std::string_view cp1251) { return Convert(Cp1251(), Utf8(), cp1251); }

CDateFieldSetter::CDateFieldSetter(SYSTEMTIME* target) : target_(target) {
  if (target == nullptr) throw eutil::CArgumentNullException("target");
}

void CDateFieldSetter::operator()(std::string_view text) const {
  std::memset(target_, 0, sizeof *target_);
  // The parts in the order of "%Y%m%d %H:%M:%S", each with its digit count
  // and the separator that follows it.
  struct Step {
    int digits;
    char separator;
  };
  static constexpr Step kSteps[] = {{4, 0}, {2, 0}, {2, ' '}, {2, ':'}, {2, ':'}, {2, 0}};
  unsigned parts[6] = {};
  size_t at = 0;
  for (int i = 0; i < 6 && at < text.size(); ++i) {
    parts[i] = ReadDigits(text, at, kSteps[i].digits);
    if (kSteps[i].separator != 0) {
      if (at >= text.size()) break;
      if (text[at] != kSteps[i].separator) throw eutil::CArgumentException(kMismatch);
      ++at;
    }
  }
  const auto [year, month, day, hour, minute, second] = parts;
  if (year == 0 && hour == 0 && minute == 0 && second == 0) return;
  // A month or day of 0 is no date: refused here, as the writer would refuse it.
  if (month == 0 || month > 12) throw eutil::CArgumentException("month");
  if (day == 0 || day > 31) throw eutil::CArgumentException("day");
  if (hour > 23) throw eutil::CArgumentException("hour");
  if (minute > 59) throw eutil::CArgumentException("min");
  if (second > 59) throw eutil::CArgumentException("sec");
  SYSTEMTIME value{};
  value.wYear = static_cast<uint16_t>(year);
  value.wMonth = static_cast<uint16_t>(month);
  value.wDay = static_cast<uint16_t>(day);
  value.wHour = static_cast<uint16_t>(hour);
  value.wMinute = static_cast<uint16_t>(minute);
  value.wSecond = static_cast<uint16_t>(second);
  *target_ = value;
}

std::string FormatDateField(const SYSTEMTIME& v) {
  static constexpr SYSTEMTIME kZero{};
  if (std::memcmp(&v, &kZero, sizeof v) != 0) {
    if (v.wMonth < 1 || v.wMonth > 12) throw eutil::CArgumentException("month");
    if (v.wDay < 1 || v.wDay > 31) throw eutil::CArgumentException("day");
    if (v.wHour > 23) throw eutil::CArgumentException("hour");
    if (v.wMinute > 59) throw eutil::CArgumentException("min");
    if (v.wSecond > 59) throw eutil::CArgumentException("sec");
    if (v.wMilliseconds > 999) throw eutil::CArgumentException("csec");
  }
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%04u%02u%02u %02u:%02u:%02u", unsigned(v.wYear), unsigned(v.wMonth),
                              unsigned(v.wDay), unsigned(v.wHour), unsigned(v.wMinute), unsigned(v.wSecond));
  return std::string(text, static_cast<size_t>(n));
}

std::string Base64Encode(std::string_view bytes) {
  std::ostringstream out;
  {
    Poco::Base64Encoder encoder(out);
    encoder.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    encoder.close();
  }
  return out.str();
}

std::string Base64Decode(std::string_view text) {
  std::istringstream in{std::string(text)};
  Poco::Base64Decoder decoder(in);
  // A character outside the alphabet travels as the decoder's exception,
  // not as a quietly failed stream.
  decoder.exceptions(std::ios::badbit);
  std::string bytes;
  char buffer[4096];
  while (decoder.read(buffer, sizeof buffer) || decoder.gcount() > 0)
    bytes.append(buffer, static_cast<size_t>(decoder.gcount()));
  return bytes;
}

void CTailBinSetter::operator()(std::string_view bytes) const {
  const uint64_t room = uint64_t(capacity_) + 1;
  if (bytes.size() > room) throw dynamic_object_size_too_small(bytes.size() - room);
  if (!bytes.empty()) std::memcpy(tail_, bytes.data(), bytes.size());
  std::memset(tail_ + bytes.size(), 0, room - bytes.size());
}

}  // namespace tav::json
