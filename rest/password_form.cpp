#include "rest/password_form.h"

#include <cstring>
#include <stdexcept>

namespace tav::rest {
namespace {

uint32_t ReadLe(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteLe(uint32_t v, uint8_t* p) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Standard Base64 except that value 63 is "-".
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";

std::string Base64(const uint8_t* bytes, size_t n) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < n; i += 3) {
    const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  if (n - i == 1) {
    const uint32_t v = uint32_t(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace

PasswordCipher::PasswordCipher(std::string_view key, const std::array<std::array<uint8_t, 16>, 8>& sbox) {
  if (key.size() != 32) throw std::invalid_argument("the password key must have 32 bytes");
  for (int i = 0; i < 8; ++i) key_[i] = ReadLe(reinterpret_cast<const uint8_t*>(key.data()) + 4 * i);
  for (const auto& row : sbox) {
    uint32_t seen = 0;
    for (uint8_t v : row) seen |= v < 16 ? 1u << v : 0;
    if (seen != 0xFFFFu) throw std::invalid_argument("an S-box row must be a permutation of 0 to 15");
  }
  Gost28147ExpandSBox(sbox);
}

void PasswordCipher::Gost28147ExpandSBox(const std::array<std::array<uint8_t, 16>, 8>& sbox) {
  for (int j = 0; j < 4; ++j)
    for (int b = 0; b < 256; ++b) tables_[j][b] = uint8_t(sbox[2 * j + 1][b >> 4] << 4 | sbox[2 * j][b & 15]);
}

uint32_t PasswordCipher::Gost28147Round(uint32_t word) const {
  const uint32_t x = uint32_t(tables_[0][word & 0xFF]) | uint32_t(tables_[1][(word >> 8) & 0xFF]) << 8 |
                     uint32_t(tables_[2][(word >> 16) & 0xFF]) << 16 | uint32_t(tables_[3][word >> 24]) << 24;
  return x << 11 | x >> 21;
}

void PasswordCipher::Gost28147EncryptBlocks(const uint8_t* in, uint8_t* out) const {
  uint32_t n1 = ReadLe(in);
  uint32_t n2 = ReadLe(in + 4);
  // K0..K7 three times, then K7 down to K0; N2 is changed first.
  for (int step = 0; step < 32; ++step) {
    const uint32_t k = step < 24 ? key_[step % 8] : key_[7 - step % 8];
    if (step % 2 == 0) {
      n2 ^= Gost28147Round(n1 + k);
    } else {
      n1 ^= Gost28147Round(n2 + k);
    }
  }
  WriteLe(n2, out);
  WriteLe(n1, out + 4);
}

std::string PasswordCipher::EncodePassword(std::string_view text) const {
  if (text.empty()) return {};
  uint8_t buffer[32];
  std::memset(buffer, 0x07, sizeof buffer);
  // The text and its terminating NUL, as far as 32 bytes go.
  const size_t n = std::min<size_t>(text.size(), 32);
  std::memcpy(buffer, text.data(), n);
  if (n < 32) buffer[n] = 0;
  for (int block = 0; block < 4; ++block) Gost28147EncryptBlocks(buffer + 8 * block, buffer + 8 * block);
  return Base64(buffer, sizeof buffer);
}

}  // namespace tav::rest
