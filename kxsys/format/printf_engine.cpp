/*
 * Turns a printf-style format and its arguments into text in a Sink, which either fills a caller's
 * fixed buffer or grows its own. Format copies plain text straight through; for a conversion it
 * has ParseSpec read the flags and sizes, Convert build the text in a Body, and PutPadded add
 * blanks and append it. The va_list travels by pointer, since ParseSpec and Convert both take
 * arguments from it and each must go on where the last one stopped. The exported functions at the
 * end differ in where the text goes: a given buffer, an allocated string or a stream.
 */
#include "kxsys/format/printf_engine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kxsys/decimal/bcd_core.h"
#include "kxsys/kx_bcd.h"
#include "kxsys/kx_errors.h"
#include "kxsys/kx_printf.h"
#include "kxsys/kx_time.h"
#include "kxsys/text/ansi_codepage.h"

namespace kxsys::format {

namespace {

// Most pieces of a formatted text are a few bytes long: those are copied
// with fixed-size moves (two of them overlapping) instead of a call.
inline void CopyBytes(char* to, const char* from, size_t n) {
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(to, from, n);
      return;
    }
    // The two moves overlap to cover 8 to 16 bytes without a loop: for n = 11 they write bytes 0-7
    // and 3-10.
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    // Covers one to three bytes without a branch on the exact count: n = 1 writes byte 0 three
    // times, n = 3 writes bytes 0, 1 and 2.
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

}  // namespace

// A growing sink starts in its built-in scratch space, so short texts need no allocation until
// Release. The terminator is set at once because Append copies len_ + 1 bytes when it first moves
// to the heap.
Sink::Sink() : buf_(scratch_), cap_(sizeof(scratch_)), growing_(true) { scratch_[0] = 0; }

Sink::~Sink() {
  if (on_heap_) std::free(buf_);
}

// Adds n bytes and keeps the text terminated. A sink without capacity drops the text and still
// reports success; false means that memory ran out, now or in an earlier call. len_ counts only
// the bytes stored, so a text that was cut reports its cut length.
bool Sink::Append(const char* text, size_t n) {
  if (cap_ == 0 || failed_) return !failed_;
  if (len_ + n + 1 > cap_) {
    if (!growing_) {
      // A fixed buffer takes what fits and keeps one byte for the terminator: with cap_ 8 and len_
      // 5, ten more bytes are cut to two. Once it is full, n becomes 0.
      n = cap_ - len_ - 1;
    } else {
      // Asking for twice the new piece leaves room for another of the same size before the next
      // allocation.
      const size_t want = len_ + 2 * n + 1;
      char* grown = on_heap_ ? static_cast<char*>(std::realloc(buf_, want)) : static_cast<char*>(std::malloc(want));
      if (grown == nullptr) {
        // The old block stays in buf_ when realloc fails, so the destructor still frees it. The
        // flag makes later appends fail too, and Release then returns null instead of a text with
        // a gap.
        failed_ = true;
        return false;
      }
      if (!on_heap_) std::memcpy(grown, buf_, len_ + 1);
      buf_ = grown;
      cap_ = want;
      on_heap_ = true;
    }
  }
  CopyBytes(buf_ + len_, text, n);
  len_ += n;
  buf_[len_] = 0;
  return true;
}

// Hands the text over as a malloc block that the caller must free, or null on failure. A heap
// buffer with at most 10 spare bytes is given away as it is; scratch text and looser buffers are
// copied to an exact block, and the sink keeps its own buffer for the destructor.
char* Sink::Release() {
  if (failed_) return nullptr;
  if (!on_heap_ || cap_ > len_ + 1 + 10) {
    char* exact = static_cast<char*>(std::malloc(len_ + 1));
    if (exact == nullptr) return nullptr;
    std::memcpy(exact, buf_, len_ + 1);
    return exact;
  }
  char* out = buf_;
  // The sink gives up ownership here, so the destructor must not free the block. With cap_ at 0,
  // later appends are ignored.
  on_heap_ = false;
  buf_ = scratch_;
  cap_ = 0;
  return out;
}

namespace {

// These limits keep the texts built in a Body's scratch array below kScratch: a signed integer
// with precision 960 takes 961 bytes, and zero filling stops at width 990.
constexpr int kMaxWidth = 990;
constexpr int kMaxPrecision = 960;
constexpr size_t kScratch = 1000;

// The parsed options of one conversion. A precision of -1 means that none was given, and the
// conversions then choose their own default, such as 6 for floating point and 16 for a dump.
struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;
  bool wide64 = false;
};

// The text of one conversion: in the scratch buffer, or in a heap string
// when it is longer.
struct Body {
  char scratch[kScratch];
  std::string heap;
  // Points into the object itself by default, so a Body must not be copied: the copy would still
  // refer to the scratch array of the first one. It may also point at a caller's string, as %s
  // does.
  const char* data = scratch;
  size_t size = 0;
  // Never writes past the scratch buffer (the conversions stay well below it).
  void Put(char c) {
    if (size < kScratch) scratch[size++] = c;
  }
  void Put(const char* s, size_t n) {
    if (n > kScratch - size) n = kScratch - size;
    CopyBytes(scratch + size, s, n);
    size += n;
  }
  // Call this after the last change to heap, because a growing string can move its bytes and leave
  // data dangling.
  void UseHeap() {
    data = heap.data();
    size = heap.size();
  }
};

const char kBlanks[] = "                                                                         ";  // 73

// Writes the blanks in pieces of at most 73, the length of kBlanks: 200 blanks go out as 73, 73
// and 54.
bool Pad(Sink& sink, int count) {
  while (count > 0) {
    const int piece = count > 73 ? 73 : count;
    if (!sink.Append(kBlanks, static_cast<size_t>(piece))) return false;
    count -= piece;
  }
  return true;
}

// The number of digits of v in base 8, 10 or 16.
size_t DigitCount(uint64_t v, unsigned base) {
  if (base == 10) {
    size_t n = 1;
    // The n < 20 test comes first because limit wraps around after 10^19; a 64-bit value has at
    // most 20 decimal digits.
    for (uint64_t limit = 10; n < 20 && v >= limit; limit *= 10) ++n;
    return n;
  }
  // Zero is counted as one bit so that it still gets one digit. For 255 the 8 bits round up to 2
  // hexadecimal or 3 octal digits.
  const int bits = v == 0 ? 1 : 64 - __builtin_clzll(v);
  return base == 16 ? static_cast<size_t>((bits + 3) / 4) : static_cast<size_t>((bits + 2) / 3);
}

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The n digits of v (n from DigitCount) at out, written from the last one
// backwards straight into place, two decimal digits at a time.
void WriteDigits(uint64_t v, unsigned base, bool upper, char* out, size_t n) {
  // Writing starts at out + n, so n must be the exact digit count or the number would not begin at
  // out. For 12345 the pairs 45 and 23 are stored first, then the single 1.
  char* end = out + n;
  if (base == 10) {
    while (v >= 100) {
      const auto pair = static_cast<size_t>(v % 100) * 2;
      v /= 100;
      end -= 2;
      std::memcpy(end, kPairs + pair, 2);
    }
    if (v >= 10) {
      end -= 2;
      std::memcpy(end, kPairs + v * 2, 2);
    } else {
      *--end = static_cast<char>('0' + v);
    }
    return;
  }
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const unsigned shift = base == 16 ? 4 : 3, mask = base - 1;
  // The test comes after the first digit so that zero is written as 0.
  do {
    *--end = set[v & mask];
    v >>= shift;
  } while (v);
}

size_t UnsignedDigits(uint64_t v, unsigned base, bool upper, char* out) {
  const size_t n = DigitCount(v, base);
  WriteDigits(v, base, upper, out, n);
  return n;
}

// Builds sign, prefix, leading zeros and digits in that order. The prefix needs the # flag and a
// nonzero value. Zero still prints one digit when the precision is 0.
void Integer(Body& b, const Spec& spec, uint64_t magnitude, bool negative, bool is_signed, unsigned base, bool upper,
             const char* prefix) {
  const size_t nd = DigitCount(magnitude, base);
  char sign = 0;
  if (is_signed) sign = negative ? '-' : (spec.plus ? '+' : (spec.space ? ' ' : 0));
  const size_t prefix_len = (spec.alt && magnitude != 0 && prefix) ? std::strlen(prefix) : 0;
  int precision = spec.precision < 0 ? 1 : spec.precision;
  // The 0 flag is turned into a larger precision, so that the zeros land between sign or prefix
  // and digits. For %+06d and 42 the fill is 6 - 1 = 5, which gives +00042. This also holds when a
  // precision or the - flag is present.
  if (spec.zero) {
    const int fill = spec.width - (sign ? 1 : 0) - static_cast<int>(prefix_len);
    if (fill > precision) precision = fill;
  }
  if (sign) b.Put(sign);
  if (prefix_len) b.Put(prefix, prefix_len);
  for (int i = static_cast<int>(nd); i < precision; ++i) b.Put('0');
  if (nd <= kScratch - b.size) {
    WriteDigits(magnitude, base, upper, b.scratch + b.size, nd);  // in place: no copy of fresh bytes
    b.size += nd;
  } else {
    char digits[24];
    UnsignedDigits(magnitude, base, upper, digits);
    b.Put(digits, nd);
  }
}

// Up to 16 significant digits of |x| and the decimal exponent of the first.
struct Digits {
  char d[24];
  int count = 0;  // significant digits held (the rest are '0')
  int exp = 0;
  int At(int i) const { return i < count ? d[i] - '0' : 0; }
};

// Expects a finite x that is not negative; Floating sees to both. The scientific text has a fixed
// layout, with the point at index 1, fifteen digits from index 2, the e at 17 and the exponent's
// sign at 18. So 1234.5 yields the digits 12345 followed by zeros and exp 3.
void Decompose(double x, Digits& out) {
  if (x == 0) {
    out.count = 1;
    out.d[0] = '0';
    out.exp = 0;
    return;
  }
  // d.ddddddddddddddde[+-]XX[X]
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::scientific, 15);
  out.d[0] = buf[0];
  std::memcpy(out.d + 1, buf + 2, 15);
  out.count = 16;
  const char* p = buf + 18;  // past the 'e'
  const bool negative = *p++ == '-';
  int e = 0;
  for (; p < r.ptr; ++p) e = e * 10 + (*p - '0');
  out.exp = negative ? -e : e;
}

// Rounds to k significant digits, half away from zero.
void RoundSignificant(Digits& g, int k) {
  if (k >= g.count) return;
  // A negative k means that even the first digit lies more than one place below the last printed
  // one, so the value rounds to zero. exp keeps its old value, which is why callers recognize zero
  // by its digits.
  if (k < 0) {
    g.count = 1;
    g.d[0] = '0';
    return;
  }
  // The digits were already rounded to 16 places by Decompose, so this decision rests on the
  // decimal form: 2.675 becomes 2.68 with two decimals, though the stored double is slightly
  // smaller.
  const bool up = g.At(k) >= 5;
  g.count = k;
  if (up) {
    int i = k - 1;
    while (i >= 0 && g.d[i] == '9') g.d[i--] = '0';
    if (i >= 0) {
      ++g.d[i];
    } else {
      // All kept digits were nines, so the number gains a place: 9.996 cut to three digits becomes
      // 000, then 1000 with exp 1, which prints as 10.00. With k = 0 the same path turns 0.007
      // into 0.01 at two decimals.
      std::memmove(g.d + 1, g.d, static_cast<size_t>(g.count));
      g.d[0] = '1';
      ++g.count;
      ++g.exp;
    }
  }
  if (g.count == 0) {
    g.count = 1;
    g.d[0] = '0';
  }
}

// Digit of position p (10^p).
int DigitAt(const Digits& g, int p) {
  // Positions above the first digit or beyond the held ones read as 0, which supplies the zeros
  // after the point in 0.005 and those at the end of large numbers.
  const int i = g.exp - p;
  return i >= 0 ? g.At(i) : 0;
}

// The text of one floating conversion, at most about 975 bytes (precision
// plus exponent at most 969 in fixed form).
struct FloatText {
  char d[1024];
  size_t n = 0;
  void Put(char c) { d[n++] = c; }
};

// Writes plain decimal notation. The digits must already be rounded to the wanted decimals,
// because the ones beyond are simply left out.
void FixedText(FloatText& s, const Digits& g, int decimals, bool alt) {
  const bool zero = g.count == 1 && g.d[0] == '0';
  if (zero || g.exp < 0) {
    s.Put('0');
  } else {
    for (int p = g.exp; p >= 0; --p) s.Put(static_cast<char>('0' + DigitAt(g, p)));
  }
  if (decimals > 0 || alt) s.Put('.');
  if (zero) {
    std::memset(s.d + s.n, '0', static_cast<size_t>(std::max(decimals, 0)));
    s.n += static_cast<size_t>(std::max(decimals, 0));
    return;
  }
  for (int p = -1; p >= -decimals; --p) s.Put(static_cast<char>('0' + DigitAt(g, p)));
}

// Writes one digit, the fraction and the exponent; the third exponent digit appears only from 100
// up. The digits must already be rounded to decimals + 1 places.
void ExpText(FloatText& s, const Digits& g, int decimals, bool alt, char letter) {
  const bool zero = g.count == 1 && g.d[0] == '0';
  s.Put(static_cast<char>('0' + g.At(0)));
  if (decimals > 0 || alt) s.Put('.');
  for (int i = 1; i <= decimals; ++i) s.Put(static_cast<char>('0' + g.At(i)));
  s.Put(letter);
  const int e = zero ? 0 : g.exp;
  s.Put(e < 0 ? '-' : '+');
  const int m = e < 0 ? -e : e;  // at least two digits
  if (m >= 100) s.Put(static_cast<char>('0' + m / 100));
  s.Put(static_cast<char>('0' + m / 10 % 10));
  s.Put(static_cast<char>('0' + m % 10));
}

// Drops the trailing zeros of the fraction (and a bare point), keeping an
// exponent part.
void StripZeros(FloatText& s) {
  size_t e = 0;
  while (e < s.n && s.d[e] != 'e' && s.d[e] != 'E') ++e;
  // Without a point the zeros belong to the integer part, so 100 must stay as it is. With one,
  // 1.500000e+07 becomes 1.5e+07 and 3.00000 becomes 3.
  if (std::memchr(s.d, '.', e) == nullptr) return;
  size_t end = e;
  while (end > 0 && s.d[end - 1] == '0') --end;
  if (end > 0 && s.d[end - 1] == '.') --end;
  std::memmove(s.d + end, s.d + e, s.n - e);
  s.n -= e - end;
}

// Builds the text without its sign in a FloatText, then puts sign, zero fill and text into the
// body. Infinities print as NaN like real NaNs, and negative zero has no minus because -0.0 < 0 is
// false.
void Floating(Body& b, const Spec& spec, double x, char conv) {
  FloatText s;
  const bool negative = x < 0;
  const bool finite = std::isfinite(x);
  if (!finite) {
    std::memcpy(s.d, "NaN", 3);
    s.n = 3;
  } else {
    Digits g;
    Decompose(std::fabs(x), g);
    const int precision = spec.precision < 0 ? 6 : spec.precision;
    const char letter = (conv == 'E' || conv == 'G') ? 'E' : 'e';
    // Fixed notation is used only while the text fits FloatText; beyond that %f changes to
    // exponent form. With precision 960, 1e9 (960 + 9 = 969) is still fixed and 1e10 is not.
    if (conv == 'f' && precision + g.exp <= 969) {
      RoundSignificant(g, g.exp + 1 + precision);
      FixedText(s, g, precision, spec.alt);
    } else if (conv == 'f' || conv == 'e' || conv == 'E') {
      RoundSignificant(g, precision + 1);
      ExpText(s, g, precision, spec.alt, letter);
    } else {
      const int p = precision == 0 ? 1 : precision;
      RoundSignificant(g, p);
      const bool zero = g.count == 1 && g.d[0] == '0';
      // The exponent is read after rounding, since a carry can change the notation: 999999.5 at
      // six digits rounds up to exponent 6, which is no longer below p, and prints as 1e+06.
      const int x10 = zero ? 0 : g.exp;
      if (x10 >= -4 && x10 < p)
        FixedText(s, g, p - 1 - x10, spec.alt);
      else
        ExpText(s, g, p - 1, spec.alt, letter);
      if (!spec.alt) StripZeros(s);
    }
  }
  const char sign = negative ? '-' : (spec.plus ? '+' : (spec.space ? ' ' : 0));
  if (sign) b.Put(sign);
  // Zeros go between sign and digits and are kept away from NaN, which PutPadded pads with blanks.
  if (spec.zero && finite) {
    for (int i = static_cast<int>(s.n) + (sign ? 1 : 0); i < spec.width; ++i) b.Put('0');
  }
  b.Put(s.d, s.n);
}

// Doubles each single quote, and encloses the text in quotes if asked. A null pointer gives NULL
// without quotes, so it differs from the quoted word. As the precision counts source characters,
// %.3q of a'bc takes a'b and prints a''b.
void Quoted(Body& b, const Spec& spec, const char* s, bool enclose) {
  if (s == nullptr) {
    const char* text = enclose ? "NULL" : "(NULL)";
    b.Put(text, std::strlen(text));
    return;
  }
  // The precision cuts the text before escaping, so that a cut can never
  // leave half of a doubled quote.
  const size_t n = spec.precision < 0 ? std::strlen(s) : strnlen(s, static_cast<size_t>(spec.precision));
  b.heap.reserve(2 * n + 2);
  if (enclose) b.heap += '\'';
  for (size_t i = 0; i < n; ++i) {
    b.heap += s[i];
    if (s[i] == '\'') b.heap += '\'';
  }
  if (enclose) b.heap += '\'';
  b.UseHeap();
}

// Shows exactly count bytes, 16 by default, and does not stop at a zero byte, so the caller must
// have that many readable. With # the bytes 01 AB 00 print as hexadecimal pairs separated by
// blanks; otherwise values below 0x20 become points.
void Dump(Body& b, const Spec& spec, const unsigned char* bytes, bool upper) {
  const int count = spec.precision < 0 ? 16 : spec.precision;
  if (bytes == nullptr || count == 0) return;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  b.heap.reserve(static_cast<size_t>(count) * 3);
  for (int i = 0; i < count; ++i) {
    const unsigned char c = bytes[i];
    if (spec.alt) {
      if (i) b.heap += ' ';
      b.heap += set[c >> 4];
      b.heap += set[c & 15];
    } else {
      b.heap += c < 0x20 ? '.' : static_cast<char>(c);
    }
  }
  b.UseHeap();
}

// The precision is the number of fields shown, not of characters. Without # it counts from the
// year: 3 gives the date alone, 6 (the default) adds the time and 7 the milliseconds. With # it
// counts from the hour and defaults to 3.
void DateTime(Body& b, const Spec& spec, const KxTIME* t) {
  if (t == nullptr || spec.precision == 0) return;
  char buf[64];
  int n = 0;
  if (!spec.alt) {
    const int p = spec.precision < 0 ? 6 : spec.precision;
    n = std::snprintf(buf, sizeof(buf), "%04u", t->year);
    if (p >= 2) n += std::snprintf(buf + n, sizeof(buf) - n, "/%02u", t->month);
    if (p >= 3) n += std::snprintf(buf + n, sizeof(buf) - n, "/%02u", t->day);
    if (p >= 4) n += std::snprintf(buf + n, sizeof(buf) - n, " %02u", t->hour);
    if (p >= 5) n += std::snprintf(buf + n, sizeof(buf) - n, ":%02u", t->minute);
    if (p >= 6) n += std::snprintf(buf + n, sizeof(buf) - n, ":%02u", t->second);
    if (p >= 7) n += std::snprintf(buf + n, sizeof(buf) - n, ".%03u", t->millisecond);
  } else {
    const int p = spec.precision < 0 ? 3 : spec.precision;
    n = std::snprintf(buf, sizeof(buf), "%02u", t->hour);
    if (p >= 2) n += std::snprintf(buf + n, sizeof(buf) - n, ":%02u", t->minute);
    if (p >= 3) n += std::snprintf(buf + n, sizeof(buf) - n, ":%02u", t->second);
    if (p >= 4) n += std::snprintf(buf + n, sizeof(buf) - n, ".%03u", t->millisecond);
  }
  b.Put(buf, static_cast<size_t>(n));
}

void SystemError(Body& b, int code) {
  char num[16];
  const int n = std::snprintf(num, sizeof(num), "%d", code);
  b.Put(num, static_cast<size_t>(n));
  const char* text = strerrordesc_np(code);
  // An unknown code prints as the bare number. A known one gets its text in quotes, such as 2-'No
  // such file or directory'.
  if (text == nullptr) return;
  std::string t(text);
  while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.pop_back();
  for (char& c : t)
    if (c == '\r' || c == '\n') c = ' ';
  // The 40 bytes held back leave room for the number, the dash and both quotes, so the closing
  // quote is not lost.
  if (t.size() > kScratch - 40) t.resize(kScratch - 40);
  b.Put("-'", 2);
  b.Put(t.data(), t.size());
  b.Put('\'');
}

// Each 16-bit unit becomes one byte, so the precision counts units and bytes alike. The length is
// measured before the cut, so the text needs its terminator even when a precision is given.
void Utf16(Body& b, const Spec& spec, const uint16_t* s) {
  if (s == nullptr) {
    b.Put("(NULL)", 6);
    return;
  }
  size_t n = text::Utf16Length(s);
  if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < n) n = static_cast<size_t>(spec.precision);
  b.heap.resize(n);
  for (size_t i = 0; i < n; ++i) b.heap[i] = text::Utf16ToAnsi(s[i]);
  b.UseHeap();
}

// Reads the flags, width, precision and size of a conversion after its
// '%'; f is left on the conversion letter.
void ParseSpec(const char*& f, va_list* args, Spec& spec) {
  for (;; ++f) {
    if (*f == '-')
      spec.left = true;
    else if (*f == '+')
      spec.plus = true;
    else if (*f == ' ')
      spec.space = true;
    else if (*f == '#')
      spec.alt = true;
    else if (*f == '0')
      spec.zero = true;
    else
      break;
  }
  if (*f == '*') {
    int w = va_arg(*args, int);
    // A negative width argument means left alignment with its absolute value. INT32_MIN has no
    // positive counterpart in an int, hence the special case.
    if (w < 0) {
      spec.left = true;
      w = w == INT32_MIN ? INT32_MAX : -w;
    }
    spec.width = w;
    ++f;
  } else {
    while (*f >= '0' && *f <= '9') {
      // Further digits are skipped once the value reaches 100000, which keeps the int from
      // overflowing before the cap below is applied.
      if (spec.width < 100000) spec.width = spec.width * 10 + (*f - '0');
      ++f;
    }
  }
  if (spec.width > kMaxWidth) spec.width = kMaxWidth;
  if (*f == '.') {
    ++f;
    // A point without digits means precision 0, not the default. A negative precision argument
    // counts by its absolute value.
    spec.precision = 0;
    if (*f == '*') {
      const int p = va_arg(*args, int);
      spec.precision = p < 0 ? (p == INT32_MIN ? INT32_MAX : -p) : p;
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') {
        if (spec.precision < 100000000) spec.precision = spec.precision * 10 + (*f - '0');
        ++f;
      }
    }
  }
  // Only ll and I64 select a 64-bit argument. A single l or I32 is skipped and the argument is
  // read as 32 bits, so the size in the format must match what the caller passes.
  if (f[0] == 'l' && f[1] == 'l') {
    spec.wide64 = true;
    f += 2;
  } else if (f[0] == 'l') {
    ++f;
  } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
    spec.wide64 = true;
    f += 3;
  } else if (f[0] == 'I' && f[1] == '3' && f[2] == '2') {
    f += 3;
  }
}

// The decimal conversions: a value with its type word or digit bytes and type.
void Decimal(Body& body, const Spec& spec, char conv, va_list* args) {
  const uint8_t* digits;
  uint16_t type;
  if (conv == 'B') {
    const auto* v = va_arg(*args, const KxBCDII*);
    digits = v ? v->digits : nullptr;
    type = v ? v->type : 0;
  } else {
    digits = va_arg(*args, const uint8_t*);
    // The type word arrives as an int through the variable arguments. It is fetched before the
    // null check so that the next conversion still finds its own argument.
    type = static_cast<uint16_t>(va_arg(*args, int));
  }
  if (digits == nullptr) return;
  // The text is written straight into scratch; if formatting fails, size stays 0 and the
  // conversion prints as empty, padded to its width.
  if (bcd::FormatToBuffer(body.scratch, kScratch, digits, type, spec.plus ? KxBCDII_FMT_PLUS_ALWAYS : 0, spec.precision,
                          0) == 0)
    body.size = std::strlen(body.scratch);
}

// Takes the conversion's argument and builds its text in body; false for a
// letter the engine does not know.
bool Convert(Body& body, const Spec& spec, char conv, va_list* args) {
  auto signed_arg = [&]() -> int64_t {
    return spec.wide64 ? va_arg(*args, long long) : static_cast<int64_t>(va_arg(*args, int));
  };
  auto unsigned_arg = [&]() -> uint64_t {
    return spec.wide64 ? va_arg(*args, unsigned long long) : static_cast<uint64_t>(va_arg(*args, unsigned));
  };
  switch (conv) {
    case 'd':
    case 'i': {
      const int64_t v = signed_arg();
      // Subtracting in unsigned arithmetic gives the right magnitude even for the smallest 64-bit
      // value, whose negation would overflow a signed type.
      const uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      Integer(body, spec, m, v < 0, true, 10, false, nullptr);
      break;
    }
    case 'u':
      Integer(body, spec, unsigned_arg(), false, false, 10, false, nullptr);
      break;
    case 'o':
      Integer(body, spec, unsigned_arg(), false, false, 8, false, "0");
      break;
    case 'x':
      Integer(body, spec, unsigned_arg(), false, false, 16, false, "0x");
      break;
    case 'X':
      Integer(body, spec, unsigned_arg(), false, false, 16, true, "0X");
      break;
    case 'p': {
      const auto v = reinterpret_cast<uintptr_t>(va_arg(*args, void*));
      Integer(body, spec, v, false, false, 16, false, "0x");
      break;
    }
    // Prints 0x and uppercase digits whatever the flags and precision say: 255 gives 0xFF. The
    // width still applies, filled with blanks.
    case 'H': {
      char digits[24];
      const size_t n = UnsignedDigits(unsigned_arg(), 16, true, digits);
      body.Put("0x", 2);
      body.Put(digits, n);
      break;
    }
    case 'P': {
      char digits[24];
      body.Put(digits, UnsignedDigits(unsigned_arg(), 10, false, digits));
      break;
    }
    case 'c': {
      const char c = static_cast<char>(va_arg(*args, int));
      // The precision repeats the character: %.3c with x prints xxx.
      const int count = spec.precision < 0 ? 1 : spec.precision;
      for (int i = 0; i < count; ++i) body.Put(c);
      break;
    }
    case 's': {
      const char* s = va_arg(*args, const char*);
      if (s == nullptr) s = "(NULL)";
      // The caller's text is used in place, without a copy, so its length is not bound by the
      // scratch size. With a precision, strnlen looks at no more than that many bytes, and the
      // text then needs no terminator.
      body.data = s;
      body.size = spec.precision < 0 ? std::strlen(s) : strnlen(s, static_cast<size_t>(spec.precision));
      break;
    }
    case 'q':
      Quoted(body, spec, va_arg(*args, const char*), false);
      break;
    case 'Q':
      Quoted(body, spec, va_arg(*args, const char*), true);
      break;
    case 'z':
      Dump(body, spec, va_arg(*args, const unsigned char*), false);
      break;
    case 'Z':
      Dump(body, spec, va_arg(*args, const unsigned char*), true);
      break;
    case 'w':
      Utf16(body, spec, va_arg(*args, const uint16_t*));
      break;
    case 'n':
      (void)va_arg(*args, void*);
      break;  // never stores through a format's argument
    case '%':
      body.Put('%');
      break;
    case 'f':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
      Floating(body, spec, va_arg(*args, double), conv);
      break;
    case 'B':
    case 'b':
      Decimal(body, spec, conv, args);
      break;
    case 't':
      DateTime(body, spec, va_arg(*args, const KxTIME*));
      break;
    case 'R': {
      const uint32_t code = va_arg(*args, uint32_t);
      const int n = std::snprintf(body.scratch, kScratch, "0x%X-'%s'", code, KxErrGetDescrStr(code));
      // snprintf returns the length the full text would have had, so the size is limited to what
      // scratch really holds. Code 0x4001 prints as 0x4001-'INI:NOT_STARTED'.
      body.size = n < 0 ? 0 : std::min(static_cast<size_t>(n), kScratch - 1);
      break;
    }
    case 'r':
      SystemError(body, va_arg(*args, int));
      break;
    default:
      return false;
  }
  return true;
}

// The text padded with blanks to the width, on the side the flags ask for.
bool PutPadded(Sink& sink, const Spec& spec, const Body& body) {
  const int pad = spec.width - static_cast<int>(body.size);
  if (!spec.left && pad > 0 && !Pad(sink, pad)) return false;
  if (body.size && !sink.Append(body.data, body.size)) return false;
  if (spec.left && pad > 0 && !Pad(sink, pad)) return false;
  return true;
}

}  // namespace

int Format(Sink& sink, const char* format, va_list* args) {
  // Appending nothing still writes the terminator, so a buffer with room holds a valid empty
  // string even if the format is null or empty.
  sink.Append("", 0);
  if (format == nullptr) return -1;
  const char* f = format;
  while (*f) {
    // The plain text up to the next conversion, at once.
    const char* start = f;
    while (*f && *f != '%') ++f;
    if (f > start && !sink.Append(start, static_cast<size_t>(f - start))) return -1;
    if (!*f) break;
    ++f;
    if (!*f) {
      sink.Append("%", 1);
      return -1;
    }
    Spec spec;
    ParseSpec(f, args, spec);
    const char conv = *f;
    // This must come before the strchr below, which would also find the terminating zero of its
    // list.
    if (conv == 0) {
      sink.Append("???", 3);
      return -1;
    }
    ++f;
    static const char kStringConversions[] = "sqQzZw";
    // The listed conversions build their text on the heap or use the caller's, so they keep a
    // larger precision; the others must fit the scratch array.
    if (spec.precision > kMaxPrecision && !std::strchr(kStringConversions, conv)) spec.precision = kMaxPrecision;
    Body body;
    if (!Convert(body, spec, conv, args)) {
      sink.Append("???", 3);
      return -1;
    }
    if (!PutPadded(sink, spec, body)) return -1;
  }
  return 0;
}

}  // namespace kxsys::format

using kxsys::format::Sink;

// Returns the sink's length, and a format error does not show in the result.
KX_API int KxSysVSNPrintf(char* buffer, size_t size, const char* format, va_list args) {
  if (buffer == nullptr) size = 0;
  Sink sink(buffer, size);
  // A local copy leaves the caller's list untouched. It also gives Format a real va_list to point
  // to, since a parameter of that type can be an array that has decayed to a pointer.
  va_list copy;
  va_copy(copy, args);
  kxsys::format::Format(sink, format, &copy);
  va_end(copy);
  return static_cast<int>(sink.length());
}

KX_API int KxSysSNPrintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = KxSysVSNPrintf(buffer, size, format, args);
  va_end(args);
  return n;
}

// Stores an allocated text in *out, which the caller passes to KxSysFreePrintfMemory. If memory
// ran out, *out is null and the result 0. A format error still yields the text made so far, and
// with a null out the text is freed here and only the length is returned.
KX_API int KxSysVMPrintf(char** out, const char* format, va_list args) {
  Sink sink;
  va_list copy;
  va_copy(copy, args);
  kxsys::format::Format(sink, format, &copy);
  va_end(copy);
  const int n = static_cast<int>(sink.length());
  char* text = sink.Release();
  if (out)
    *out = text;
  else
    std::free(text);
  return text ? n : 0;
}

KX_API int KxSysMPrintf(char** out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = KxSysVMPrintf(out, format, args);
  va_end(args);
  return n;
}

// Matches the malloc family used by Sink; null is accepted, as free ignores it.
KX_API int KxSysFreePrintfMemory(char* text) {
  std::free(text);
  return 0;
}

namespace {
// Formats the whole text first and writes it in one call. fwrite takes the length, so zero bytes
// produced by %c reach the stream as well. The result is the length of the formatted text,
// whatever the stream accepted.
int PrintTo(FILE* stream, const char* format, va_list args) {
  char* text = nullptr;
  const int n = KxSysVMPrintf(&text, format, args);
  if (text && n > 0) std::fwrite(text, 1, static_cast<size_t>(n), stream);
  std::free(text);
  return n;
}
}  // namespace

KX_API int KxSysVPrintf(const char* format, va_list args) { return PrintTo(stdout, format, args); }
KX_API int KxSysPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = KxSysVPrintf(format, args);
  va_end(args);
  return n;
}
KX_API int KxSysErrVPrintf(const char* format, va_list args) { return PrintTo(stderr, format, args); }
KX_API int KxSysErrPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = KxSysErrVPrintf(format, args);
  va_end(args);
  return n;
}
