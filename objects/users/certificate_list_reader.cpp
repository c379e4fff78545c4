// The readers of the certificate list: text only, nothing stored.
#include "objects/users/certificate_list.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace tav {
namespace {

// The two failures stay apart because the list's head throws a different exception for each; an
// index field turns both into -1.
enum class Number { kValue, kNone, kOutOfRange };

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A decimal int at the start of text, the way the standard conversion
// reads one: leading blanks, an optional sign, digits up to the first
// other character.
Number ParseDecimal(std::string_view text, int32_t* value) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  // One sign at most is taken: "+-5" has no digit after it and gives kNone.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // 2147483648, the magnitude of INT32_MIN, which needs a 64-bit type.
  constexpr int64_t kLimit = int64_t(INT32_MAX) + 1;
  int64_t magnitude = 0;
  size_t digits = 0;
  // Once the magnitude exceeds kLimit, further digits are passed over without being added, so it
  // never grows beyond 21474836489 and cannot overflow however long the number is.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
    if (magnitude <= kLimit) magnitude = magnitude * 10 + (text[i] - '0');
  if (digits == 0) return Number::kNone;
  // A negative number may reach one further: -2147483648 is accepted, 2147483648 is not.
  if (magnitude > (negative ? kLimit : kLimit - 1)) return Number::kOutOfRange;
  *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return Number::kValue;
}

}  // namespace

int32_t CertificateListCount(const std::string& text, size_t& position) {
  if (position >= text.size()) return 0;
  // The first "-" ends the head even where it looks like a sign: "-1-" has an empty head and
  // throws, so a count is never negative.
  const size_t dash = text.find('-', position);
  if (dash == std::string::npos) return 0;
  int32_t count = 0;
  switch (ParseDecimal(std::string_view(text).substr(position, dash - position), &count)) {
    case Number::kNone:
      throw std::invalid_argument("invalid stoi argument");
    case Number::kOutOfRange:
      throw std::out_of_range("stoi argument out of range");
    case Number::kValue:
      break;
  }
  // Reached only for a readable head, so an exception leaves the position where it was.
  position = dash + 1;
  return count;
}

std::string NextCertificateField(const std::string& text, size_t& position) {
  if (position >= text.size()) return "";
  const size_t colon = text.find(':', position);
  if (colon == std::string::npos) return "";
  std::string field = text.substr(position, colon - position);
  position = colon + 1;
  return field;
}

// An empty or missing field counts as set, because "" differs from "0".
bool CertificateFieldIsSet(const std::string& text, size_t& position) {
  return NextCertificateField(text, position) != "0";
}

bool CertificateFieldIsST(const std::string& text, size_t& position) {
  return NextCertificateField(text, position) == "ST";
}

int32_t CertificateFieldToLong(const std::string& text, size_t& position) {
  int32_t value = -1;
  // The returned string lives until the end of this full expression, so the view that ParseDecimal
  // takes of it stays valid.
  return ParseDecimal(NextCertificateField(text, position), &value) == Number::kValue ? value : -1;
}

}  // namespace tav
