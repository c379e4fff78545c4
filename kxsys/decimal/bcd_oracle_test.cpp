// Decimal results checked against Python's decimal module over a generated
// table of cases in every rounding mode: parsing, the four operations, the
// remainder and in-place rounding, also with types and values at the limits
// of the 64- and 128-bit integer forms. Also checks that text round-trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "kxsys/decimal/bcd_test_util.h"
#include "kxsys/kx_bcd.h"

using kxsys::test::Dec;

namespace {

#ifdef TAV_PYTHON3
constexpr const char* kPython = TAV_PYTHON3;
#else
constexpr const char* kPython = "python3";
#endif

struct Gen {
  std::mt19937 rng{20240131};
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  // A valid type with precision up to max_p.
  uint16_t Type(int max_p) {
    const int p = Uniform(1, max_p);
    const int s = Uniform(-3, std::min(p + 2, 62));
    return KxBCDII_TYPE(p, s);
  }
  // Plain decimal text of `count` random digits whose last one stands at
  // position -scale, with an optional sign.
  std::string Text(int count, int scale) {
    std::string digits;
    const int zeros = Uniform(0, 3) == 0 ? Uniform(0, count) : 0;  // some short values
    for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + (i < zeros ? 0 : Uniform(0, 9)));
    std::string t;
    if (scale <= 0) {
      t = digits + std::string(static_cast<size_t>(-scale), '0');
    } else if (scale >= count) {
      t = "0." + std::string(static_cast<size_t>(scale - count), '0') + digits;
    } else {
      t = digits.substr(0, static_cast<size_t>(count - scale)) + "." +
          digits.substr(static_cast<size_t>(count - scale));
    }
    return (Uniform(0, 2) == 0 ? "-" : "") + t;
  }
  std::string ValueOf(uint16_t type) {
    const int p = type >> 8, s = static_cast<int8_t>(type & 0xFF);
    return Text(Uniform(1, p), s);
  }
  // A type around the widths of 64- and 128-bit integers (18 and 38 digits).
  uint16_t EdgeType() {
    static constexpr int kPrecisions[] = {9, 17, 18, 19, 20, 36, 37, 38, 39, 40};
    const int p = kPrecisions[Uniform(0, 9)];
    return KxBCDII_TYPE(p, Uniform(-3, std::min(p + 2, 42)));
  }
  // A value that uses all or all but one of its type's digits.
  std::string FullValueOf(uint16_t type) {
    const int p = type >> 8, s = static_cast<int8_t>(type & 0xFF);
    return Text(Uniform(std::max(1, p - 1), p), s);
  }
};

std::string Show(const Dec& d) { return d.Text(); }

TEST(KxBcdOracle, AgreesWithPythonDecimalInEveryMode) {
  Gen g;
  const auto dir = std::filesystem::temp_directory_path() / ("kxsys_oracle_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "cases.txt";
  std::ofstream out(path);
  using Op = uint32_t (*)(uint8_t*, uint16_t, const uint8_t*, uint16_t, const uint8_t*, uint16_t, int);
  const std::pair<const char*, Op> ops[] = {{"add", KxBCDIIAddTL},
                                            {"sub", KxBCDIISubTL},
                                            {"mul", KxBCDIIMulTL},
                                            {"div", KxBCDIIDivTL},
                                            {"mod", KxBCDIIModTL}};
  int written = 0;
  for (int i = 0; i < 2100; ++i) {
    // The last cases sit at the limits of the 64- and 128-bit integer forms.
    const bool edge = i >= 1500;
    const uint16_t ta = edge ? g.EdgeType() : g.Type(24), tb = edge ? g.EdgeType() : g.Type(24),
                   tr = edge ? g.EdgeType() : g.Type(30);
    const std::string a = edge ? g.FullValueOf(ta) : g.ValueOf(ta);
    const std::string b = g.Uniform(0, 40) == 0 ? "0" : edge ? g.FullValueOf(tb) : g.ValueOf(tb);
    const int pr = tr >> 8, sr = static_cast<int8_t>(tr & 0xFF);
    for (int mode = 0; mode < 5; ++mode) {
      // Parsing a text with more digits than the type keeps.
      const std::string long_text = g.Text(g.Uniform(1, 40), g.Uniform(-2, 30));
      Dec parsed(tr, long_text.c_str(), mode);
      out << "parse " << mode << ' ' << pr << ' ' << sr << ' ' << long_text << " - " << Show(parsed) << ' '
          << ((parsed.flags & 0x40) ? 1 : 0) << '\n';
      ++written;
      const Dec da(ta, a.c_str()), db(tb, b.c_str());
      ASSERT_EQ(da.flags & 0x70, 0u) << a;
      ASSERT_EQ(db.flags & 0x70, 0u) << b;
      for (const auto& [name, op] : ops) {
        Dec r = Dec::OfType(tr);
        const uint32_t flags = op(r.digits(), tr, da.digits(), ta, db.digits(), tb, mode);
        out << name << ' ' << mode << ' ' << pr << ' ' << sr << ' ' << a << ' ' << b << ' ' << Show(r) << ' '
            << ((flags & 0x40) ? 1 : 0) << '\n';
        ++written;
      }
      const int p = ta >> 8, s = static_cast<int8_t>(ta & 0xFF);
      const int scale = g.Uniform(-(p - s) - 1, s + 1);  // also past the top position
      Dec rounded = da;
      const uint32_t flags = KxBCDIIRound(&rounded.v, scale, mode);
      out << "round " << mode << ' ' << p << ' ' << s << ' ' << a << ' ' << scale << ' ' << Show(rounded) << ' '
          << ((flags & 0x40) ? 1 : 0) << '\n';
      ++written;
    }
  }
  // Sums, differences and products of values that all share one type of up
  // to 18 digits (the forms worked on the digit bytes themselves and on one
  // decoded type), also at the type's limits.
  for (int i = 0; i < 600; ++i) {
    const int p = i % 2 ? g.Uniform(16, 18) : g.Uniform(1, 18);
    const uint16_t t = KxBCDII_TYPE(p, g.Uniform(-3, p + 2));
    const std::string a = g.Uniform(0, 1) ? g.FullValueOf(t) : g.ValueOf(t);
    const std::string b = g.Uniform(0, 20) == 0 ? "0" : g.Uniform(0, 1) ? g.FullValueOf(t) : g.ValueOf(t);
    const Dec da(t, a.c_str()), db(t, b.c_str());
    ASSERT_EQ(da.flags & 0x70, 0u) << a;
    ASSERT_EQ(db.flags & 0x70, 0u) << b;
    for (const auto& [name, op] : {ops[0], ops[1]}) {
      Dec r = Dec::OfType(t);
      const uint32_t flags = op(r.digits(), t, da.digits(), t, db.digits(), t, 0);
      out << name << " 0 " << p << ' ' << static_cast<int>(static_cast<int8_t>(t & 0xFF)) << ' ' << a << ' ' << b << ' '
          << Show(r) << ' ' << ((flags & 0x40) ? 1 : 0) << '\n';
      ++written;
    }
    // Products of one type, in any mode.
    const int mode = g.Uniform(0, 4);
    Dec r = Dec::OfType(t);
    const uint32_t flags = KxBCDIIMulTL(r.digits(), t, da.digits(), t, db.digits(), t, mode);
    out << "mul " << mode << ' ' << p << ' ' << static_cast<int>(static_cast<int8_t>(t & 0xFF)) << ' ' << a << ' ' << b
        << ' ' << Show(r) << ' ' << ((flags & 0x40) ? 1 : 0) << '\n';
    ++written;
  }
  // Products of one type of nine digit bytes whose exact value stays below
  // 2^63 (worked in vector steps), with exact halves and trailing zeros
  // around the rounding digit; each also against the same values held in a
  // wider operand type (the general form), which must give the same image
  // and flags.
  for (int i = 0; i < 800; ++i) {
    const int p = g.Uniform(16, 18);
    int s = g.Uniform(-1, std::min(p, 18));
    if (p / 2 + ((p | s) & 1) != 9) s = s == 18 ? 17 : s + 1;  // nine digit bytes
    const uint16_t t = KxBCDII_TYPE(p, s);
    auto value = [&](int count) {
      std::string v = g.Text(count, s);
      if (s < 0) return v;  // the zeros below the type's last digit stay
      if (v.size() > 1 && g.Uniform(0, 2) == 0) v.back() = '5';
      for (int k = g.Uniform(0, 3); k > 0 && v.size() > 1 && v.back() != '.'; --k)
        if (g.Uniform(0, 1)) v.back() = '0';
      return v;
    };
    const int count_a = g.Uniform(1, std::min(p, 17));
    const std::string a = value(count_a);
    const std::string b = value(g.Uniform(1, std::max(1, std::min(p, 18 - count_a))));
    const Dec da(t, a.c_str()), db(t, b.c_str());
    ASSERT_EQ(da.flags & 0x70, 0u) << a;
    ASSERT_EQ(db.flags & 0x70, 0u) << b;
    Dec r = Dec::OfType(t);
    const uint32_t flags = KxBCDIIMulTL(r.digits(), t, da.digits(), t, db.digits(), t, 0);
    out << "mul 0 " << p << ' ' << s << ' ' << a << ' ' << b << ' ' << Show(r) << ' ' << ((flags & 0x40) ? 1 : 0)
        << '\n';
    ++written;
    const uint16_t wide = KxBCDII_TYPE(p + 2, s);
    const Dec wa(wide, a.c_str()), wb(wide, b.c_str());
    Dec w = Dec::OfType(t);
    const uint32_t wide_flags = KxBCDIIMulTL(w.digits(), t, wa.digits(), wide, wb.digits(), wide, 0);
    EXPECT_EQ(r.Image(), w.Image()) << a << " * " << b << " in (" << p << ',' << s << ')';
    EXPECT_EQ(flags, wide_flags) << a << " * " << b << " in (" << p << ',' << s << ')';
  }
  out.close();
  const std::string command =
      std::string(kPython) + " " + TAV_SOURCE_DIR + "/kxsys/decimal/bcd_oracle.py " + path.string() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string report;
  char buf[512];
  while (fgets(buf, sizeof(buf), pipe)) report += buf;
  const int status = pclose(pipe);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 0) << report;
  EXPECT_EQ(report, "cases " + std::to_string(written) + " mismatches 0\n");
}

TEST(KxBcdOracle, TextRoundTrips) {
  Gen g;
  for (int i = 0; i < 5000; ++i) {
    const uint16_t type = g.Type(63);
    const std::string text = g.ValueOf(type);
    Dec d(type, text.c_str());
    ASSERT_EQ(d.flags & 0x71, 0u) << text;
    char buf[KxBCDII_MAX_TEXT];
    ASSERT_EQ(KxBCDIIFormat(buf, &d.v, -1, 0), 0u);
    Dec back(type, buf);
    ASSERT_EQ(back.flags & ~0x06u, 0u) << buf;
    ASSERT_EQ(back.Image(), d.Image()) << text << " -> " << buf;
    EXPECT_EQ(KxBCDIICmp(&d.v, &back.v), 0);
  }
}

}  // namespace
