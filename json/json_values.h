// The value conversions at the JSON boundary: records keep cp1251 texts,
// 16-byte system times and raw bytes; JSON carries UTF-8 strings, date
// texts of the form "YYYYMMDD hh:mm:ss" and Base64 text. Used by the record
// mapping and by every writer of a JSON reply. Stateless: safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/system_time.h"

namespace tav::json {

// UTF-8 to cp1251 and back, by the code page's table with the results of
// POCO's text converter: a character that the other side cannot hold
// becomes "?"; a malformed byte sequence is left to the converter itself,
// which turns it into "?" by its own rules. The undefined byte 0x98 is
// U+FFFE in UTF-8 and back.
std::string Utf8ToCp1251(std::string_view utf8);
std::string Cp1251ToUtf8(std::string_view cp1251);

// A text as a JSON string, quoted and escaped as the POCO stringifier writes
// it ("\"", "\\", \b \t \n \f \r by name, other control characters as
// \u00XX; everything else as it is): from cp1251 converted to UTF-8, or from
// UTF-8 as it is.
void AppendJsonStringFromCp1251(std::string& out, std::string_view cp1251);
void AppendJsonStringFromUtf8(std::string& out, std::string_view utf8);

// Writes a text into a record's text field of n bytes: the first n-1 bytes
// at most and a terminating zero; the bytes after the zero are not touched.
void WriteFixedText(char* field, size_t n, std::string_view text);

// The writer of one char[N] text field: the converter's result for a text
// (the text itself without a converter) goes into the field as
// WriteFixedText writes it, cut silently to N-1 bytes. Made for one field
// and one write; it owns its converter and nothing else.
template <size_t N>
class CFixedStrSetter {
 public:
  using Converter = std::function<std::string(std::string_view)>;
  explicit CFixedStrSetter(char (&target)[N]) : target_(&target) {}
  CFixedStrSetter(char (&target)[N], Converter converter) : converter_(std::move(converter)), target_(&target) {}
  void operator()(std::string_view text) const {
    if (converter_)
      WriteFixedText(*target_, N, converter_(text));
    else
      WriteFixedText(*target_, N, text);
  }

 private:
  Converter converter_;
  char (*target_)[N];
};

// The setter of a field that takes UTF-8 and keeps cp1251.
template <size_t N>
CFixedStrSetter<N> MakeCp1251Setter(char (&field)[N]) {
  return CFixedStrSetter<N>(field, &Utf8ToCp1251);
}

// Writes a date text into a 16-byte date field. The field is cleared, then
// read by the form "%Y%m%d %H:%M:%S": up to four digits of year and two of
// every other part, a part without digits being 0; the blank and the colons
// must match; the reading stops where the text ends, so "20240131" is
// midnight of that day, and characters after the seconds are ignored. The
// empty text, and a text whose year, hour, minute and second are all 0,
// leave the field zero. Otherwise month and day must be 1 to 12 and 1 to
// 31, hour up to 23, minute and second up to 59, or eutil::CArgumentException
// is thrown ("month", "day", "hour", "min", "sec", or the mismatch text)
// and the field stays zero. Milliseconds and day of week are 0.
class CDateFieldSetter {
 public:
  explicit CDateFieldSetter(SYSTEMTIME* target);
  void operator()(std::string_view text) const;

 private:
  SYSTEMTIME* target_;
};

// "%Y%m%d %H:%M:%S" of a date field; the all-zero field gives
// "00000000 00:00:00". A field that is not all zero and has a part out of
// range throws eutil::CArgumentException ("month", "day", "hour", "min",
// "sec", "csec").
std::string FormatDateField(const SYSTEMTIME& value);

// Base64 of every byte (zero bytes included), standard alphabet, "="
// padding, CRLF after every 72 characters of output.
std::string Base64Encode(std::string_view bytes);
// The bytes of a Base64 text; blanks, tabs, CR and LF are skipped; any other
// character outside the alphabet throws Poco::DataFormatException.
std::string Base64Decode(std::string_view text);

// Writes binary data into a record's binary tail: the bytes run from the
// tail's first byte (the record's last) to the payload's end, so a tail
// with capacity c bytes behind the record holds up to c + 1 bytes; the room
// left behind them is zeroed, and empty data is one zero byte. Data longer
// than c + 1 bytes throws dynamic_object_size_too_small with the missing
// count and writes nothing.
class CTailBinSetter {
 public:
  CTailBinSetter(uint8_t* tail_start, uint32_t capacity) : tail_(tail_start), capacity_(capacity) {}
  void operator()(std::string_view bytes) const;

 private:
  uint8_t* tail_;
  uint32_t capacity_;
};

}  // namespace tav::json
