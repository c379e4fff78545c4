/*
 * Converts values between fixed binary records, whose text is cp1251, and JSON, whose text is
 * UTF-8. Text goes through tables computed at compile time, with Poco's converter as the fallback
 * for UTF-8 the tables do not handle. Dates, Base64 and the variable tail of a record have their
 * own functions, and the setters keep a pointer to the place they fill. The shared tables and
 * encodings are constant, so calls do not affect each other.
 */
#include "json/json_values.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/TextConverter.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/Windows1251Encoding.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/errors/exceptions.h"
#include "common/payload/record_json.h"
#include "common/text/cp1251.h"

namespace tav::json {
namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative and pass as ASCII.
bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string Convert(const Poco::TextEncoding& from, const Poco::TextEncoding& to, std::string_view s) {
  // ASCII is the same on both sides, and nearly every key value is ASCII.
  if (IsAscii(s)) return std::string(s);
  // '?' replaces characters that the target encoding cannot represent.
  Poco::TextConverter converter(from, to, '?');
  std::string out;
  out.reserve(s.size() * 2);
  converter.convert(s.data(), static_cast<int>(s.size()), out);
  return out;
}

// Static because the converter refers to the encoding and does not copy it.
const Poco::UTF8Encoding& Utf8() {
  static const Poco::UTF8Encoding encoding;
  return encoding;
}
const Poco::Windows1251Encoding& Cp1251() {
  static const Poco::Windows1251Encoding encoding;
  return encoding;
}

// The UTF-8 form of every cp1251 byte above 0x7F. The undefined byte 0x98
// takes U+FFFE, the code point the code page's converter gives it, so that
// it reads back as 0x98.
struct Utf8Form {
  char bytes[3];
  uint8_t size;
};
// Byte 0xC0 is U+0410, below 0x800, and becomes D0 90; byte 0x88 is U+20AC and becomes E2 82 AC. A
// one-byte form is not needed, as no code point of the upper half is below 0x80.
constexpr std::array<Utf8Form, 128> kHighForms = [] {
  std::array<Utf8Form, 128> forms{};
  for (size_t i = 0; i < forms.size(); ++i) {
    const char32_t cp = tav::text::kCp1251High[i] == 0xFFFD ? char32_t{0xFFFE} : tav::text::kCp1251High[i];
    Utf8Form& f = forms[i];
    if (cp < 0x800) {
      f = {{static_cast<char>(0xC0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3F)), 0}, 2};
    } else {
      f = {{static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
            static_cast<char>(0x80 | (cp & 0x3F))},
           3};
    }
  }
  return forms;
}();

// How a byte below 0x80 stands in a JSON string: itself, or its escape.
struct JsonEscape {
  char bytes[6];
  uint8_t size;
};
constexpr std::array<JsonEscape, 128> kEscapes = [] {
  std::array<JsonEscape, 128> e{};
  constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t c = 0; c < e.size(); ++c) {
    const char named = c == '\b' ? 'b' : c == '\t' ? 't' : c == '\n' ? 'n' : c == '\f' ? 'f' : c == '\r' ? 'r'
                     : c == '"'   ? '"'
                     : c == '\\' ? '\\'
                                  : 0;
    if (named != 0)
      e[c] = {{'\\', named}, 2};
    else if (c < 0x20)
      e[c] = {{'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]}, 6};
    else
      e[c] = {{static_cast<char>(c)}, 1};
  }
  return e;
}();

// The table has 128 entries, so c must be below 0x80; both callers test this first.
void AppendEscaped(std::string& out, unsigned char c) {
  const JsonEscape& e = kEscapes[c];
  if (e.size == 1)
    out += e.bytes[0];
  else
    out.append(e.bytes, e.size);
}

// The cp1251 byte of a well-formed UTF-8 text of one- to three-byte
// sequences, '?' for a character the code page has not; false for anything
// else (malformed, overlong, surrogates, four-byte sequences), which is left
// to the library's converter.
bool TableUtf8ToCp1251(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  while (p < end) {
    const unsigned char b = *p;
    char32_t cp;
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++p;
      continue;
    }
    // Lead bytes C0 and C1 could only start overlong forms, so the range begins at C2. The length
    // is tested before p[1] is read, so a sequence cut off at the end is not read past. D0 90
    // gives 0x10 << 6 | 0x10 = 0x410.
    if (b >= 0xC2 && b <= 0xDF) {
      if (end - p < 2 || (p[1] & 0xC0) != 0x80) return false;
      cp = char32_t(b & 0x1F) << 6 | (p[1] & 0x3F);
      p += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
      cp = char32_t(b & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      p += 3;
    } else {
      return false;
    }
    int c;
    // The letters U+0410 to U+044F lie in one run at 0xC0 to 0xFF, so a subtraction replaces the
    // lookup. U+FFFE is handled apart because the code page table marks 0x98 as undefined; this
    // reverses what kHighForms writes.
    if (cp >= 0x0410 && cp <= 0x044F)
      c = static_cast<int>(cp - 0x0410 + 0xC0);
    else if (cp == 0xFFFE)
      c = 0x98;
    else
      c = tav::text::Cp1251FromCodePoint(cp);
    out += c < 0 ? '?' : static_cast<char>(static_cast<unsigned char>(c));
  }
  return true;
}

constexpr const char* kMismatch = "Parameter mismatch (wrong format of input string).";

// Up to max_digits decimal digits at text[at...]; none gives 0 and consumes nothing.
unsigned ReadDigits(std::string_view text, size_t& at, int max_digits) {
  // The steps ask for four digits at most, so the value stays within 9999 and fits the 16-bit date
  // fields.
  unsigned value = 0;
  for (int i = 0; i < max_digits && at < text.size() && text[at] >= '0' && text[at] <= '9'; ++i, ++at)
    value = value * 10 + unsigned(text[at] - '0');
  return value;
}

}  // namespace

std::string Utf8ToCp1251(std::string_view utf8) {
  std::string out;
  // When the table version gives up, its partial output is dropped and the whole text is converted
  // again by the library.
  if (TableUtf8ToCp1251(utf8, out)) return out;
  return Convert(Utf8(), Cp1251(), utf8);
}

// n is the full field size including the NUL: "ABCDE" into a field of 4 becomes "ABC". Bytes
// behind the NUL keep their old values.
void WriteFixedText(char* field, size_t n, std::string_view text) {
  if (n == 0) return;
  const size_t length = std::min(text.size(), n - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}
// Cannot fail, since every byte has a form in one of the two ranges.
std::string Cp1251ToUtf8(std::string_view cp1251) {
  if (IsAscii(cp1251)) return std::string(cp1251);
  std::string out;
  out.reserve(cp1251.size() * 2);
  for (char ch : cp1251) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80)
      out += ch;
    else
      out.append(kHighForms[c - 0x80].bytes, kHighForms[c - 0x80].size);
  }
  return out;
}

void AppendJsonStringFromCp1251(std::string& out, std::string_view cp1251) {
  out += '"';
  for (char ch : cp1251) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80)
      AppendEscaped(out, c);
    else
      out.append(kHighForms[c - 0x80].bytes, kHighForms[c - 0x80].size);
  }
  out += '"';
}

// Bytes from 0x80 up are copied unchanged, so the caller must pass well-formed UTF-8.
void AppendJsonStringFromUtf8(std::string& out, std::string_view utf8) {
  out += '"';
  for (char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80)
      AppendEscaped(out, c);
    else
      out += ch;
  }
  out += '"';
}

// The null check here lets the call operator write without one. The target must outlive the
// setter.
CDateFieldSetter::CDateFieldSetter(SYSTEMTIME* target) : target_(target) {
  if (target == nullptr) throw eutil::CArgumentNullException("target");
}

void CDateFieldSetter::operator()(std::string_view text) const {
  // Cleared first, so the target is left all zero whenever a later check throws.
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
  // Text may stop early: "20210305" ends before its space and means midnight. "202103" leaves the
  // day at 0 and is refused below.
  for (int i = 0; i < 6 && at < text.size(); ++i) {
    parts[i] = ReadDigits(text, at, kSteps[i].digits);
    if (kSteps[i].separator != 0) {
      if (at >= text.size()) break;
      if (text[at] != kSteps[i].separator) throw eutil::CArgumentException(kMismatch);
      ++at;
    }
  }
  const auto [year, month, day, hour, minute, second] = parts;
  // "00000000 00:00:00", the form FormatDateField gives an empty date, ends here with the target
  // still zero, as does empty text.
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
  // An all-zero value means no date and skips the checks. Anything else must be a full date, so a
  // value with just milliseconds set fails on the month. Milliseconds are checked but not written.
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
    // Writes out the last incomplete group with its padding; without it the end of the data would
    // be missing from the text.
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
  // A short last block makes read fail yet still counts in gcount, so both are tested: 5000 bytes
  // arrive as 4096 and then 904.
  while (decoder.read(buffer, sizeof buffer) || decoder.gcount() > 0)
    bytes.append(buffer, static_cast<size_t>(decoder.gcount()));
  return bytes;
}

void CTailBinSetter::operator()(std::string_view bytes) const {
  // The tail has one byte more than its capacity. With capacity 7, ten bytes exceed the room of 8
  // by 2, and that excess goes into the exception before anything is copied.
  const uint64_t room = uint64_t(capacity_) + 1;
  if (bytes.size() > room) throw dynamic_object_size_too_small(bytes.size() - room);
  if (!bytes.empty()) std::memcpy(tail_, bytes.data(), bytes.size());
  // Zeroes the rest, so no bytes of an earlier, longer value remain.
  std::memset(tail_ + bytes.size(), 0, room - bytes.size());
}

}  // namespace tav::json
