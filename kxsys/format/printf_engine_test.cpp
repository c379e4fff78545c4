/*
 * Checks the exported printf family by comparing its output with literal texts. Most cases go
 * through one helper that formats into a fixed buffer and also compares the returned count with
 * the real length of the text. The last test calls the bounded and allocating exports directly,
 * because there the return value, the terminator and the ownership of the block matter. Several
 * expectations differ from C printf, so the C library cannot serve as a reference for them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "kxsys/decimal/bcd_test_util.h"
#include "kxsys/kx_errors.h"
#include "kxsys/kx_printf.h"
#include "kxsys/kx_time.h"

namespace {

// Arguments travel through C varargs, so each must have the type its conversion reads. Text is cut
// at 2047 characters. A negative return would fail the length check, so even a malformed format
// has to return a count.
template <class... A>
std::string F(const char* format, A... args) {
  char buf[2048];
  const int n = KxSysSNPrintf(buf, sizeof(buf), format, args...);
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf));
  return buf;
}

TEST(KxPrintf, FormatScanningAndStandardConversions) {
  EXPECT_EQ(F("a%db%yc%d", 1, 2, 3), "a1b???");
  EXPECT_EQ(F("abc%"), "abc%");
  EXPECT_EQ(F("x%%y%5%z"), "x%y    %z");
  EXPECT_EQ(F("%995d", 1).size(), 990u);
  EXPECT_EQ(F("%.3c|%c%c|%-3c|", 'A', 'B', 'C', 'D'), "AAA|BC|D  |");
  EXPECT_EQ(F("%.0c|", 'A'), "|");
  EXPECT_EQ(F("%#o|%#x|%#X", 0, 0, 255), "0|0|0XFF");
  // Zero padding survives both a precision and the '-' flag, and zero with precision 0 still
  // prints a digit. C printf would pad the first two with blanks and print nothing for the third.
  EXPECT_EQ(F("%08.3d", 5), "00000005");
  EXPECT_EQ(F("%-08d", 5), "00000005");
  EXPECT_EQ(F("%.0d", 0), "0");
  EXPECT_EQ(F("%s|%q|%Q|%Q", static_cast<const char*>(nullptr), "it's", "it's", static_cast<const char*>(nullptr)),
            "(NULL)|it''s|'it''s'|NULL");
  EXPECT_EQ(F("%d|%i|%u|%x|%X|%o", -42, 42, 4000000000u, 255, 255, 8), "-42|42|4000000000|ff|FF|10");
  EXPECT_EQ(F("%+d|% d|%05d|%-5d|%5s|%-5s|%.2s", 7, 7, -42, 7, "ab", "ab", "abc"), "+7| 7|-0042|7    |   ab|ab   |ab");
  EXPECT_EQ(F("%*d|%-*d|%.*d", 4, 1, 4, 2, 3, 3), "   1|2   |003");
  EXPECT_EQ(F("%*d|", -4, 1), "1   |");
  EXPECT_EQ(F("%lld|%I64d|%I32d|%ld", -9000000000LL, 9000000000LL, 5, 6), "-9000000000|9000000000|5|6");
  EXPECT_EQ(F("%ld|%lu", -1, 4294967295u), "-1|4294967295");  // "l" is 32 bits
  EXPECT_EQ(F("%H|%P|%llH", 31u, 4000000000u, 0x1234567890ULL), "0x1F|4000000000|0x1234567890");
  EXPECT_EQ(F("%hd", 1), "???");
  EXPECT_EQ(F("%p", reinterpret_cast<void*>(0xBEEF)), "beef");
  EXPECT_EQ(F("%#p", reinterpret_cast<void*>(0xBEEF)), "0xbeef");
}

TEST(KxPrintf, PercentNStoresNothing) {
  int target = 12345;
  // %n still consumes its pointer argument; otherwise %d would not find the 7.
  EXPECT_EQ(F("ab%ncd%d", &target, 7), "abcd7");
  EXPECT_EQ(target, 12345);
}

TEST(KxPrintf, Doubles) {
  struct C {
    const char* format;
    double x;
    const char* text;
  };
  // Digits stop at 16 significant ones and zeros follow, as in the 1.0 / 3 case. Ties round away
  // from zero (2.5 gives 3, 2.25 gives 2.3), infinity prints as NaN and negative zero loses its
  // sign. The field x is a double, so integer entries such as 1234567 are converted before they
  // reach the varargs.
  const C cases[] = {
      {"%.0f", 2.5, "3"},
      {"%.0f", 0.5, "1"},
      {"%.20f", 0.1, "0.10000000000000000000"},
      {"%.20e", 1.0 / 3, "3.33333333333333300000e-01"},
      {"%.17g", 0.1, "0.1"},
      {"%f", -0.0, "0.000000"},
      {"%f", std::numeric_limits<double>::infinity(), "NaN"},
      {"%g", 1234567, "1.23457e+06"},
      {"%g", 0.00001, "1e-05"},
      {"%.0g", 123, "1e+02"},
      {"%#.0f", 3, "3."},
      {"%010.3f", -3.14159, "-00003.142"},
      {"%e", 1e100, "1.000000e+100"},
      {"%f", 3.14159, "3.141590"},
      {"%.2f", 9.996, "10.00"},
      {"%E", 12345.678, "1.234568E+04"},
      {"%G", 1e-10, "1E-10"},
      {"%g", 100000, "100000"},
      {"%g", 0, "0"},
      {"%+.1f", 2.25, "+2.3"},
      {"%.3e", 0, "0.000e+00"},
      {"%f", std::nan(""), "NaN"},
      {"%.2f", 12345.678, "12345.68"},
      {"%e", 0.000123, "1.230000e-04"},
      {"%g", 1.5e-7, "1.5e-07"},
      {"%G", 2.5e123, "2.5E+123"},
      {"%g", 0.000125, "0.000125"},
  };
  for (const auto& c : cases) EXPECT_EQ(F(c.format, c.x), c.text) << c.format << " " << c.x;
  EXPECT_EQ(F("%.1f", 1e300), "1" + std::string(300, '0') + ".0");
  EXPECT_EQ(F("%.700f", 1e300), "1." + std::string(700, '0') + "e+300");  // too long for the fixed form
  EXPECT_EQ(F("%.2000f", 0.5).size(), 962u);                              // precision limited to 960
}

TEST(KxPrintf, Decimals) {
  kxsys::test::Dec v(KxBCDII_TYPE(7, 2), "-123.45"), five(KxBCDII_TYPE(3, 0), "5");
  EXPECT_EQ(F("%B|%.1B|%.3B|%10B|%-10B|", &v.v, &v.v, &v.v, &v.v, &v.v),
            "-123.45|-123.5|-123.450|   -123.45|-123.45   |");
  EXPECT_EQ(F("%+B", &five.v), "+5");
  // %b takes two arguments, the digit bytes and the type word; the trailing %d shows that both
  // were consumed, also when the digits are null.
  EXPECT_EQ(F("%b|%d", v.digits(), static_cast<int>(v.type()), 9), "-123.45|9");
  EXPECT_EQ(F("[%b]|%d", static_cast<const uint8_t*>(nullptr), 0x0702, 42), "[]|42");
  EXPECT_EQ(F("[%B]", static_cast<const KxBCDII*>(nullptr)), "[]");
  kxsys::test::Dec nan = kxsys::test::Dec::OfType(KxBCDII_TYPE(7, 2));
  EXPECT_EQ(F("[%B]", &nan.v), "[]");
  // A scale of 200 is above the 126 that kx_bcd.h allows, and the result is empty text.
  EXPECT_EQ(F("[%.200B]", &v.v), "[]");
}

TEST(KxPrintf, DateTimes) {
  KxTIME t{2020, 1, 5, 7, 8, 9, 0, 45};
  EXPECT_EQ(F("%t", &t), "2020/01/05 07:08:09");
  const char* by_precision[] = {"",
                                "2020",
                                "2020/01",
                                "2020/01/05",
                                "2020/01/05 07",
                                "2020/01/05 07:08",
                                "2020/01/05 07:08:09",
                                "2020/01/05 07:08:09.045",
                                "2020/01/05 07:08:09.045"};
  // The precision counts fields from the year on: 3 stops after the day, 7 adds milliseconds and 8
  // adds nothing more. With '#' counting starts at the hour, so there 4 reaches the milliseconds.
  for (int p = 0; p <= 8; ++p) EXPECT_EQ(F("%.*t", p, &t), by_precision[p]) << p;
  EXPECT_EQ(F("%#t|%#.1t|%#.2t|%#.4t", &t, &t, &t, &t), "07:08:09|07|07:08|07:08:09.045");
  KxTIME null{};
  EXPECT_EQ(F("%t", &null), "0000/00/00 00:00:00");
  EXPECT_EQ(F("[%t]", static_cast<const KxTIME*>(nullptr)), "[]");
}

TEST(KxPrintf, ErrorCodesAndDumps) {
  EXPECT_EQ(F("%R", 0u), "0x0-'OK!'");
  EXPECT_EQ(F("%R", 0x2002u), "0x2002-'CONN:SOCK_MAKEADDR'");
  // 0x17005 lies in the program range, so this holds only while nothing in the process has
  // registered a text for it.
  EXPECT_EQ(F("%R", 0x17005u), "0x17005-'No description'");
  EXPECT_EQ(F("%r", 2), "2-'" + std::string(strerrordesc_np(2)) + "'");
  EXPECT_EQ(F("%r", 99999), "99999");
  const unsigned char bytes[] = {0x41, 0x42, 0x01, 0xFF, 0x10};
  // The precision is the byte count. 0x01 becomes a dot while 0xFF passes unchanged.
  EXPECT_EQ(F("%.4z", bytes), "AB.\xFF");
  EXPECT_EQ(F("%#.4z", bytes), "41 42 01 ff");
  EXPECT_EQ(F("%#.4Z", bytes), "41 42 01 FF");
  EXPECT_EQ(F("[%.0z]", bytes), "[]");
  unsigned char big[2000];
  std::memset(big, 0xAB, sizeof(big));
  // Each byte takes two digits and a blank, except that no blank follows the last: 600 * 3 - 1 =
  // 1799, which fits the helper's buffer.
  EXPECT_EQ(F("%#.600Z", big).size(), 600u * 3 - 1);
  const uint16_t wide[] = {'O', 'K', 0x0416, 0x263A, 0};
  EXPECT_EQ(F("%w|%.2w", wide, wide), "OK\xC6?|OK");
}

TEST(KxPrintf, QuotingCutsBeforeEscaping) {
  // The precision counts source characters: "it's" is cut to "it'" first, and only then is the
  // quote doubled and the text wrapped.
  EXPECT_EQ(F("%.3Q", "it's"), "'it'''");
  EXPECT_EQ(F("%.2q", "''''"), "''''");
  EXPECT_EQ(F("%.3q", "abcdef"), "abc");
  std::string longer(3000, '\'');
  EXPECT_EQ(F("%q", longer.c_str()).size(), 2047u);  // cut by the 2048-byte buffer
}

TEST(KxPrintf, BoundedAndAllocatingForms) {
  char buf[6];
  // The result is the number of characters stored, 5, not the 11 that C snprintf would report.
  // Size 0 leaves the buffer untouched, and size 1 stores just the terminator.
  EXPECT_EQ(KxSysSNPrintf(buf, sizeof(buf), "hello world"), 5);
  EXPECT_STREQ(buf, "hello");
  char guard[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(KxSysSNPrintf(guard, 0, "abc"), 0);
  EXPECT_EQ(guard[0], 'x');
  EXPECT_EQ(KxSysSNPrintf(guard, 1, "abc"), 0);
  EXPECT_EQ(guard[0], 0);
  EXPECT_EQ(guard[1], 'x');
  EXPECT_EQ(KxSysSNPrintf(buf, sizeof(buf), ""), 0);
  EXPECT_STREQ(buf, "");
  char* text = nullptr;
  EXPECT_EQ(KxSysMPrintf(&text, "%s-%d", "abc", 12), 6);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "abc-12");
  KxSysFreePrintfMemory(text);
  const std::string big(5000, 'x');
  // 5000 + 5000 + 2 characters, far beyond the 200-byte scratch block of the growing sink.
  EXPECT_EQ(KxSysMPrintf(&text, "%s%s|%d", big.c_str(), big.c_str(), 7), 10002);
  EXPECT_EQ(std::string(text), big + big + "|7");
  KxSysFreePrintfMemory(text);
  EXPECT_EQ(KxSysMPrintf(&text, ""), 0);
  EXPECT_STREQ(text, "");
  KxSysFreePrintfMemory(text);
}

}  // namespace
