/*
 * Cuts message text into tokens with two hand-written matchers, chosen by state_. ScanInitial
 * recognises tags, identifiers and delimiters and returns their codes at once. When a value begins
 * it stores the first piece, sets a value state and returns -1, so Scan loops into ScanValue. That
 * one adds pieces, turning a number into a real or a string as they demand, until a terminator
 * sends it to FinishValue, which converts the text and restores kInitial. All steps share pos_,
 * line_ and value_.
 */
#include "formats/mt/mt_scanner.h"

#include <cstdlib>
#include <cstring>

namespace SMParser {
namespace {

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
inline bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
inline bool IsControl(unsigned char c) { return c <= 0x1F && c != '\n'; }
// Neither control, newline, '/', ':', '<', '>' nor a bar.
inline bool IsWord(unsigned char c) { return c > 0x1F && c != '/' && c != ':' && c != '<' && c != '>' && c != '|'; }

// Bytes are tested as unsigned, so cp1251 letters such as 0xE0 pass the c > 0x1F test of IsWord.
int RunOf(const char* p, const char* end, bool (*pred)(unsigned char)) {
  const char* q = p;
  while (q < end && pred(static_cast<unsigned char>(*q))) ++q;
  return static_cast<int>(q - p);
}

// [+-]{0,max_signs} digits{min_digits,} "," digits*; 0 when it does not match.
int RealMatch(const char* p, const char* end, int max_signs, bool need_digit) {
  // With need_digit false a bare ",5" matches too. ScanValue relies on this for a number whose
  // comma comes on a continuation line: "12" then "//,5" becomes 12.5.
  const char* q = p;
  for (int i = 0; i < max_signs && q < end && (*q == '+' || *q == '-'); ++i) ++q;
  const int digits = RunOf(q, end, IsDigit);
  if (need_digit && digits == 0) return 0;
  q += digits;
  if (q >= end || *q != ',') return 0;
  ++q;
  q += RunOf(q, end, IsDigit);
  return static_cast<int>(q - p);
}

}  // namespace

MtScanner::MtScanner(std::string_view text) : begin_(text.data()), pos_(text.data()), end_(text.data() + text.size()) {
  value_.text[0] = '\0';
}

void MtScanner::StartValue(const char* p, int n, State state) {
  value_.length = 0;
  value_.text[0] = '\0';
  Append(p, n);
  state_ = state;
}

// Copies what still fits but adds all of n to length, which is how Overflow learns of the loss.
// With length 2040 and n 20, 7 bytes are copied and length becomes 2060; the next call finds kept
// at 2047 and no room.
void MtScanner::Append(const char* p, int n) {
  const int kept = value_.length < MtTokenValue::kCapacity - 1 ? value_.length : MtTokenValue::kCapacity - 1;
  int room = MtTokenValue::kCapacity - 1 - kept;
  const int copy = n < room ? n : room;
  std::memcpy(value_.text + kept, p, static_cast<size_t>(copy));
  value_.text[kept + copy] = '\0';
  value_.length += n;
}

int MtScanner::Scan() {
  for (;;) {
    const int token = state_ == kInitial ? ScanInitial() : ScanValue();
    if (token >= 0) return token;
  }
}

// One step in INITIAL: a token code, or -1 after a skipped match or a value
// state entered.
int MtScanner::ScanInitial() {
  const char* p = pos_;
  if (p >= end_) {
    token_line_ = line_;
    token_ = p;
    token_length_ = 0;
    return kTokEnd;
  }
  const unsigned char c = static_cast<unsigned char>(*p);
  const bool bol = AtLineStart(p);
  token_line_ = line_;
  const long left = end_ - p;
  // Rule 14 takes any single byte, so every step moves forward by at least one.
  int best = 1, rule = 14;
  // The order of the calls does not matter, only length and rule number. For "-12,5" at a line
  // start rule 8 offers 1 and rules 10 and 13 both offer 5, so rule 10 wins and the value is a
  // real.
  auto offer = [&](int length, int r) {
    if (length > best || (length == best && r < rule)) best = length, rule = r;
  };
  if (bol && c == ':') {
    if (left >= 4 && std::memcmp(p, ":MT:", 4) == 0) offer(4, 1);
    if (left >= 4 && IsDigit(p[1]) && IsDigit(p[2])) {
      if (p[3] == ':')
        offer(4, 2);
      else if (left >= 5 && (IsUpper(p[3]) || IsLower(p[3])) && p[4] == ':')
        offer(5, 2);
    }
  }
  // The name form needs a line start and capitals up to a closing bar; otherwise the bar is a lone
  // delimiter.
  if (c == '|') {
    if (bol) {
      const int letters = RunOf(p + 1, end_, IsUpper);
      if (letters > 0 && p + 1 + letters < end_ && p[1 + letters] == '|') offer(letters + 2, 3);
    }
    offer(1, 5);
  }
  if (c == '<') {
    const int letters = RunOf(p + 1, end_, IsLower);
    if ((letters == 1 || letters == 2) && p + 1 + letters < end_ && p[1 + letters] == '>') offer(letters + 2, 4);
  }
  if (bol && c == '/' && left >= 2 && p[1] == '/') offer(2, 6);
  if (c == '\n') offer(1, 7);
  if (bol && c == '-') offer(1, 8);
  if (IsDigit(c)) offer(RunOf(p, end_, IsDigit), 9);
  if (IsDigit(c) || c == '+' || c == '-') {
    const int n = RealMatch(p, end_, 2, true);
    if (n) offer(n, 10);
  }
  if (c == '/') offer(1, 11);
  if (c == ':') offer(1, 12);
  if (IsWord(c)) offer(RunOf(p, end_, IsWord), 13);
  if (rule == 14) offer(1, 14);

  token_ = p;
  token_length_ = best;
  pos_ = p + best;
  // An identifier is kept like a value: at most the area's room, its full
  // length recorded so the reader can refuse it.
  auto set_text = [&](const char* from, int n) {
    value_.length = 0;
    Append(from, n);
  };
  switch (rule) {
    case 1:
      return kTokMtTag;
    case 2:
      set_text(p + 1, best - 2);
      return kTokField;
    case 3:
      set_text(p + 1, best - 2);
      return kTokCustomField;
    case 4:
      set_text(p + 1, best - 2);
      return kTokModifier;
    case 5:
      return kTokDelimiter;
    case 6:
      return -1;
    case 7:
      // Every newline outside a continuation is counted here, including the one that ended a
      // value.
      ++line_;
      return -1;
    case 8:
      return kTokEndOfMessage;
    case 9:
      StartValue(p, best, kNumber);
      return -1;
    case 10:
      StartValue(p, best, kReal);
      return -1;
    case 11:
    case 12:
    case 13:
      StartValue(p, best, kString);
      return -1;
    default:
      return kTokOther;
  }
}

// One step while a value is collected: the value's token at its end, 0 at
// the end of input, -1 otherwise.
int MtScanner::ScanValue() {
  const char* p = pos_;
  if (p >= end_) {
    token_ = p;
    token_length_ = 0;
    return kTokEnd;
  }
  const unsigned char c = static_cast<unsigned char>(*p);
  // A newline followed by "//" is dropped with the slashes, joining the two lines. Any other
  // newline ends the value and stays unread, so ScanInitial counts it once.
  if (c == '\n') {
    if (end_ - p >= 3 && p[1] == '/' && p[2] == '/') {
      ++line_;
      pos_ = p + 3;
      return -1;
    }
    return FinishValue();
  }
  if (IsControl(c) || c == '<' || c == '>' || c == '|') return FinishValue();
  if (c == '/' || c == ':') {
    Append(p, 1);
    pos_ = p + 1;
    state_ = kString;
    return -1;
  }
  // Rules d (digits), e (NUMBER only: a real's tail) and f (word characters).
  const int word = RunOf(p, end_, IsWord);
  const int digits = RunOf(p, end_, IsDigit);
  int best = word;
  State next = kString;
  // Digits are word characters too, so this holds only when the whole run is digits. "34" keeps
  // the current state, while "34x" has a word run of 3 and makes the value a string.
  if (digits && digits >= best) best = digits, next = state_;
  if (state_ == kNumber) {
    const int real = RealMatch(p, end_, 1, false);
    if (real && real >= best && !(digits && digits >= real)) best = real, next = kReal;
  }
  // A string never turns back into a number, whatever its later pieces look like.
  if (state_ == kString) next = kString;
  Append(p, best);
  pos_ = p + best;
  state_ = next;
  return -1;
}

int MtScanner::FinishValue() {
  const State state = state_;
  state_ = kInitial;
  token_ = pos_;
  token_length_ = 0;
  if (state == kNumber) {
    long long v = 0;
    // An overflowed value keeps fewer characters than length says, so the loop must not run over
    // it. Testing after each digit also keeps v far below the long long limit.
    bool fits = !value_.Overflow();
    for (int i = 0; fits && i < value_.length; ++i) {
      v = v * 10 + (value_.text[i] - '0');
      if (v > INT32_MAX) fits = false;
    }
    value_.int_value = fits ? static_cast<int32_t>(v) : -1;
    return kTokNumber;
  }
  if (state == kReal) {
    // The stored text changes as well: after "12,50" Value().text reads "12.50".
    if (char* comma = std::strchr(value_.text, ',')) *comma = '.';
    value_.real_value = std::strtod(value_.text, nullptr);
    return kTokReal;
  }
  return kTokString;
}

}  // namespace SMParser
