/*
 * Splits a PostgreSQL row text into fields and converts field text to numbers and timestamps.
 * RowTextReader walks the text once: plain fields are returned as views into it, quoted or escaped
 * ones are rebuilt in the caller's scratch room, so both buffers must outlive the views. The
 * converters take the common forms by hand and pass the rest to the C library through CText, a
 * terminated copy. They report no errors, so text that is no number comes out as 0.
 */
#include "database/connection/row_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace tav::db {

RowTextReader::RowTextReader(std::string_view text, char* scratch) : text_(text), scratch_(scratch) {
  // A text that cannot be a row is finished from the start, so the first Next answers false. The
  // shortest row, "()", holds one NULL field.
  if (text_.size() < 2 || text_.front() != '(') done_ = true;
}

namespace {

// The bytes that end a plain field or make it one to unescape.
struct SpecialBytes {
  constexpr SpecialBytes() {
    for (unsigned char c : {',', ')', '"', '\\'}) is[c] = true;
  }
  bool is[256] = {};
};
constexpr SpecialBytes kSpecial;

}  // namespace

bool RowTextReader::Next(std::string_view& field, bool& is_null) {
  if (done_) return false;
  const size_t size = text_.size();
  const size_t start = at_;
  // The usual field: no quote, no backslash, read in place.
  while (at_ < size && !kSpecial.is[static_cast<unsigned char>(text_[at_])]) ++at_;
  // True when the scan stopped at ',' or ')'. Running off the end goes to the other branch, which
  // answers false.
  if (at_ < size && text_[at_] != '"' && text_[at_] != '\\') {
    field = text_.substr(start, at_ - start);
    is_null = field.empty();
  } else {
    // Quoted or escaped: unescaped into the scratch room.
    char* out = scratch_;
    // Quotes may open in mid-field, so the plain part already passed is copied first: ab"c,d"e
    // gives abc,de.
    std::memcpy(out, text_.data() + start, at_ - start);
    out += at_ - start;
    bool quoted = false;
    for (;;) {
      if (at_ >= size) return false;
      const char c = text_[at_++];
      if (c == '\\') {
        if (at_ >= size) return false;
        *out++ = text_[at_++];
      } else if (c == '"') {
        // A doubled quote is data only inside quotes; outside, "" opens and closes an empty value.
        if (quoted && at_ < size && text_[at_] == '"') {
          *out++ = '"';
          ++at_;
        } else {
          quoted = !quoted;
        }
      } else if (!quoted && (c == ',' || c == ')')) {
        // Steps back onto the delimiter, which the common end below reads.
        --at_;
        break;
      } else {
        *out++ = c;
      }
    }
    field = std::string_view(scratch_, static_cast<size_t>(out - scratch_));
    // The next field goes behind this one, keeping earlier views intact. Unescaping never
    // lengthens a field, so room for the whole text is enough.
    scratch_ = out;
    is_null = false;
  }
  if (at_ >= size) return false;
  if (text_[at_++] == ')') {
    done_ = true;
    return at_ == size;
  }
  return true;
}

namespace {

// The text as a C string, for the C library's own readers (the forms the
// fast paths below do not take).
struct CText {
  explicit CText(std::string_view text) {
    const size_t n = text.size() < sizeof buffer - 1 ? text.size() : sizeof buffer - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
  }
  char buffer[64];
};

// An optional minus and up to 18 digits, nothing else.
bool PlainDecimal(std::string_view text, int64_t& value) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  // 18 digits always fit into int64_t, whose largest value has 19, so the loop cannot overflow.
  if (i == text.size() || text.size() - i > 18) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    // A byte below '0' wraps to a huge unsigned value, so one comparison refuses both sides.
    const unsigned d = static_cast<unsigned char>(text[i]) - '0';
    if (d > 9) return false;
    v = v * 10 + d;
  }
  value = negative ? -v : v;
  return true;
}

long LongFromText(std::string_view text) {
  int64_t v;
  if (PlainDecimal(text, v)) return static_cast<long>(v);
  // Reached for leading blanks, trailing bytes or longer numbers; "12abc" gives 12 and "abc" gives
  // 0.
  return std::strtol(CText(text).buffer, nullptr, 10);
}

bool Digits(const char* p, int n, int& value) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned d = static_cast<unsigned char>(p[i]) - '0';
    if (d > 9) return false;
    v = v * 10 + static_cast<int>(d);
  }
  value = v;
  return true;
}

struct SimpleTime {
  int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0, fr = 0;
};

// "YYYY-MM-DD HH:MM:SS" at the start of the text.
bool PlainDateTime(std::string_view t, SimpleTime& out) {
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return false;
  const char* p = t.data();
  // Filled apart from out, so a failed read leaves the caller's zeros for the next form to be
  // tried.
  SimpleTime st;
  if (!Digits(p, 4, st.y) || !Digits(p + 5, 2, st.m) || !Digits(p + 8, 2, st.d) || !Digits(p + 11, 2, st.hh) ||
      !Digits(p + 14, 2, st.mm) || !Digits(p + 17, 2, st.ss))
    return false;
  out = st;
  return true;
}

// What follows the seconds: a fraction, a zone (read and ignored) and the era.
void ReadTail(const char* rest, const char* era, SimpleTime& st) {
  char r[32];
  std::snprintf(r, sizeof r, "%s", rest);
  switch (r[0]) {
    case '+':
    case '-':
      break;
    case '.': {
      if (char* zone = std::strchr(r, '+'))
        *zone = 0;
      else if (char* west = std::strchr(r, '-'))
        *west = 0;
      // Pads the fraction to nine digits of nanoseconds and drops further ones: ".5" becomes
      // 500000000.
      int i = 1;
      for (; i < 10; ++i)
        if (!std::isdigit(static_cast<unsigned char>(r[i]))) break;
      for (; i < 10; ++i) r[i] = '0';
      r[i] = 0;
      st.fr = std::atoi(r + 1);
      break;
    }
    case 'B':
      // Without a fraction or zone the era is the first word, not the second.
      if (strcasecmp(r, "BC") == 0) st.y = -st.y;
      return;
    default:
      return;
  }
  if (strcasecmp(era, "BC") == 0) st.y = -st.y;
}

// The blank-separated words after position `at`: up to 31 and 15 bytes.
void Words(std::string_view t, size_t at, char (&first)[32], char (&second)[16]) {
  first[0] = second[0] = 0;
  auto word = [&](char* out, size_t room) {
    while (at < t.size() && std::isspace(static_cast<unsigned char>(t[at]))) ++at;
    size_t n = 0;
    while (at < t.size() && !std::isspace(static_cast<unsigned char>(t[at]))) {
      // Bytes beyond the room are skipped, so the second word still starts after the next blank.
      if (n + 1 < room) out[n++] = t[at];
      ++at;
    }
    out[n] = 0;
  };
  word(first, sizeof first);
  word(second, sizeof second);
}

}  // namespace

int32_t IntegerFromText(std::string_view text) { return static_cast<int32_t>(LongFromText(text)); }

uint8_t TinyintFromText(std::string_view text) {
  return static_cast<uint8_t>(static_cast<int>(LongFromText(text)));
}

double DoubleFromText(std::string_view text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars takes no leading '+' or blank and reports 1e400 as out of range; such text goes on
  // to strtod.
  if (ec == std::errc() && end == text.data() + text.size()) return v;
  const CText c(text);
  if (strcasecmp(c.buffer, "NaN") == 0) return NAN;
  if (strcasecmp(c.buffer, "Infinity") == 0) return INFINITY;
  if (strcasecmp(c.buffer, "-Infinity") == 0) return -INFINITY;
  return std::strtod(c.buffer, nullptr);
}

TIMESTAMP_STRUCT TimestampFromText(std::string_view text) {
  SimpleTime st;
  char rest[32], era[16];
  if (PlainDateTime(text, st)) {
    if (text.size() > 19) {
      Words(text, 19, rest, era);
      ReadTail(rest, era, st);
    }
  } else if (int y, m, d; text.size() == 10 && text[4] == '-' && text[7] == '-' && Digits(text.data(), 4, y) &&
                         Digits(text.data() + 5, 2, m) && Digits(text.data() + 8, 2, d)) {
    st = {y, m, d, 0, 0, 0, 0};
  } else {
    // The scanner below matches nothing in either infinity word, so these values stay.
    if (text.size() >= 8 && strncasecmp(text.data(), "Infinity", 8) == 0) st = {9999, 12, 31, 23, 59, 59, 0};
    if (text.size() >= 9 && strncasecmp(text.data(), "-Infinity", 9) == 0) st = {-9999, 1, 1, 0, 0, 0, 0};
    // Any other form is read as the C library's scanner reads it.
    const CText c(text);
    int yy, mo, dd, hh, mm, ss;
    rest[0] = era[0] = 0;
    // A count of 6 means no tail, 7 a tail without an era; the widths 31 and 15 leave room for the
    // terminators.
    const int n = std::sscanf(c.buffer, "%4d-%2d-%2d %2d:%2d:%2d%31s %15s", &yy, &mo, &dd, &hh, &mm, &ss, rest, era);
    if (n >= 6) {
      st = {yy, mo, dd, hh, mm, ss, 0};
      if (n > 6) ReadTail(rest, era, st);
    } else if (n == 3) {
      st = {yy, mo, dd, 0, 0, 0, 0};
    } else if (std::sscanf(c.buffer, "%2d:%2d:%2d", &hh, &mm, &ss) == 3) {
      st.hh = hh;
      st.mm = mm;
      st.ss = ss;
    }
  }
  // A date the text did not give is today's.
  if (st.m == 0 || st.d == 0 || st.y == 0) {
    const time_t now = std::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    // Each zero part is replaced on its own, so "14:11:52" gets today's local date and keeps its
    // time.
    if (st.m == 0) st.m = tm.tm_mon + 1;
    if (st.d == 0) st.d = tm.tm_mday;
    if (st.y == 0) st.y = tm.tm_year + 1900;
  }
  TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(st.y);
  ts.month = static_cast<SQLUSMALLINT>(st.m);
  ts.day = static_cast<SQLUSMALLINT>(st.d);
  ts.hour = static_cast<SQLUSMALLINT>(st.hh);
  ts.minute = static_cast<SQLUSMALLINT>(st.mm);
  ts.second = static_cast<SQLUSMALLINT>(st.ss);
  ts.fraction = static_cast<SQLUINTEGER>(st.fr);
  return ts;
}

}  // namespace tav::db
