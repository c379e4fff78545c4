// MtScanner: cuts an MT message text (cp1251, LF line ends) into tokens: the
// MT tag, field identifiers (":20:"), custom field identifiers ("|TYPE|"),
// modifiers ("<d>"), delimiters, the end of message and values (number,
// real, string), a value running to the end of its line and continuing on
// lines that begin with "//". Longest match wins, the first listed rule on a
// tie; some rules match only at the start of a line. Each scanner owns its
// value area, so scanners on different threads share nothing. The text must
// stay alive while the scanner reads it. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <string_view>

namespace SMParser {

enum MtToken : int {
  kTokEnd = 0,
  kTokNumber = 258,
  kTokReal = 259,
  kTokString = 260,
  kTokMtTag = 261,
  kTokField = 262,
  kTokCustomField = 263,
  kTokModifier = 264,
  kTokDelimiter = 265,
  kTokEndOfMessage = 266,
  kTokOther = 267,
};

// The value of the last token; valid until the next token is scanned.
struct MtTokenValue {
  static constexpr int kCapacity = 2048;
  char text[kCapacity];  // NUL-terminated, at most kCapacity - 1 bytes kept
  int32_t length;        // the full length, which may exceed what was kept
  int32_t int_value;     // a number's value; -1 when it does not fit 32 bits
  double real_value;
  bool Overflow() const { return length > kCapacity - 1; }
};

class MtScanner {
 public:
  explicit MtScanner(std::string_view text);
  virtual ~MtScanner() = default;
  MtScanner(const MtScanner&) = delete;
  MtScanner& operator=(const MtScanner&) = delete;

  // The next token code (MtToken).
  int Scan();

  const MtTokenValue& Value() const { return value_; }
  // The bytes of the current token as matched.
  std::string_view TokenText() const { return {token_, static_cast<size_t>(token_length_)}; }
  int LineNo() const { return line_; }
  // The line on which the last token began.
  int TokenLine() const { return token_line_; }

 private:
  enum State { kInitial, kNumber, kReal, kString };
  int ScanInitial();
  int ScanValue();
  void StartValue(const char* p, int n, State state);
  void Append(const char* p, int n);
  int FinishValue();
  bool AtLineStart(const char* p) const { return p == begin_ || p[-1] == '\n'; }

  const char* begin_;
  const char* pos_;
  const char* end_;
  const char* token_ = nullptr;
  int token_length_ = 0;
  int line_ = 1;
  int token_line_ = 1;
  State state_ = kInitial;
  MtTokenValue value_{};
};

}  // namespace SMParser
