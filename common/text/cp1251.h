// cp1251 text, the system's own code page.
//
// Source files are UTF-8; the system's texts are cp1251 bytes. The literal
// form  "Старт"_cp  converts a UTF-8 literal to cp1251 at compile time (a
// character without a cp1251 form is a compile error) and yields a
// std::string_view over static storage. Runtime conversions for the UTF-8
// boundaries (JSON, REST, the terminal) are below; characters without a
// cp1251 form become '?', and the undefined byte 0x98 has no UTF-8 form.
// Everything here is pure and safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tav::text {

// Unicode code point of a cp1251 byte; 0xFFFD for 0x98, which has none.
constexpr char32_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

// cp1251 byte of a code point, or -1 when it has none.
constexpr int Cp1251FromCodePoint(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  if (cp >= 0x0410 && cp <= 0x044F) return static_cast<int>(cp - 0x0410 + 0xC0);
  for (int i = 0; i < 0x40; ++i)
    if (kCp1251High[i] == cp && cp != 0xFFFD) return 0x80 + i;
  return -1;
}

namespace detail {

template <size_t N>
struct Utf8Literal {
  char bytes[N]{};
  constexpr Utf8Literal(const char (&s)[N]) {  // NOLINT: implicit by design
    for (size_t i = 0; i < N; ++i) bytes[i] = s[i];
  }
};

template <size_t N>
struct Cp1251Buffer {
  char bytes[N]{};
  size_t size = 0;
};

template <size_t N>
constexpr Cp1251Buffer<N> ConvertLiteral(const Utf8Literal<N>& in) {
  Cp1251Buffer<N> out{};
  size_t i = 0;
  while (i + 1 < N) {
    auto b = static_cast<unsigned char>(in.bytes[i]);
    char32_t cp;
    if (b < 0x80) {
      cp = b;
      i += 1;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < N - 1) {
      cp = (char32_t(b & 0x1F) << 6) | (static_cast<unsigned char>(in.bytes[i + 1]) & 0x3F);
      i += 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < N - 1) {
      cp = (char32_t(b & 0x0F) << 12) | (char32_t(static_cast<unsigned char>(in.bytes[i + 1]) & 0x3F) << 6) |
           (static_cast<unsigned char>(in.bytes[i + 2]) & 0x3F);
      i += 3;
    } else {
      throw "literal is not valid UTF-8 with a cp1251 form";
    }
    int c = Cp1251FromCodePoint(cp);
    if (c < 0) throw "literal holds a character without a cp1251 form";
    out.bytes[out.size++] = static_cast<char>(static_cast<unsigned char>(c));
  }
  out.bytes[out.size] = '\0';
  return out;
}

template <Utf8Literal L>
struct Cp1251Storage {
  static constexpr auto value = ConvertLiteral(L);
};

}  // namespace detail

// UTF-8 → cp1251; characters without a cp1251 form and malformed sequences become '?'.
std::string Utf8ToCp1251(std::string_view utf8);
// cp1251 → UTF-8; the undefined byte 0x98 becomes U+FFFD.
std::string Cp1251ToUtf8(std::string_view cp1251);

}  // namespace tav::text

namespace tav::literals {

// "Текст"_cp: the cp1251 bytes of a UTF-8 literal, converted at compile time,
// NUL-terminated in static storage.
template <tav::text::detail::Utf8Literal L>
constexpr std::string_view operator""_cp() {
  return {tav::text::detail::Cp1251Storage<L>::value.bytes, tav::text::detail::Cp1251Storage<L>::value.size};
}

}  // namespace tav::literals
