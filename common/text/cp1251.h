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

#include "kxsys/kx_cp1251.h"

namespace tav::text {

using kxsys::text::Cp1251FromCodePoint;
using kxsys::text::kCp1251High;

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
