/*
 * Turns a password into one self-contained text and checks a password against such a text.
 * HashPassword draws a salt and hands it to HashPasswordWithSalt, which lays salt and derived key
 * side by side in one block and writes the block in Base64 behind the tag. VerifyPassword goes the
 * other way: it decodes the block, derives a key from the salt found there and compares it with
 * the stored one.
 */
#include "common/security/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

#include "common/errors/exceptions.h"

namespace tav::security {
namespace {

// The two sizes must add up to a multiple of 3 and fit kPasswordHashLength: 12 + 18 = 30 bytes
// make 40 characters, and the tag's 4 make 44.
constexpr size_t kSaltBytes = 12;
constexpr size_t kKeyBytes = 18;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 30 bytes, so Base64 without padding.
std::string Encode(const unsigned char* bytes, size_t n) {
  std::string out;
  for (size_t i = 0; i + 2 < n; i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5,
    // 46, so "TWFu".
    const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  return out;
}

bool Decode(std::string_view text, unsigned char* out, size_t n) {
  if (text.size() != n / 3 * 4) return false;
  for (size_t i = 0, o = 0; i < text.size(); i += 4, o += 3) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char* p = std::strchr(kAlphabet, text[i + k]);
      // strchr also finds the zero that ends kAlphabet, so without the second test a zero
      // character would count as index 64.
      if (p == nullptr || text[i + k] == '\0') return false;
      v = v << 6 | uint32_t(p - kAlphabet);
    }
    out[o] = uint8_t(v >> 16);
    out[o + 1] = uint8_t(v >> 8);
    out[o + 2] = uint8_t(v);
  }
  return true;
}

void Derive(std::string_view password, const unsigned char* salt, unsigned char* key) {
  if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt, int(kSaltBytes), int(kPasswordHashIterations),
                        EVP_sha256(), int(kKeyBytes), key) != 1)
    ThrowResult(E_FAIL);
}

}  // namespace

std::string HashPasswordWithSalt(std::string_view password, std::string_view salt) {
  unsigned char block[kSaltBytes + kKeyBytes] = {};
  // A shorter salt leaves zero bytes behind it; a longer one is cut to 12.
  std::memcpy(block, salt.data(), std::min(salt.size(), kSaltBytes));
  Derive(password, block, block + kSaltBytes);
  return std::string(kPasswordHashTag) + Encode(block, sizeof block);
}

std::string HashPassword(std::string_view password) {
  unsigned char salt[kSaltBytes];
  if (RAND_bytes(salt, int(sizeof salt)) != 1) ThrowResult(E_FAIL);
  return HashPasswordWithSalt(password, std::string_view(reinterpret_cast<const char*>(salt), sizeof salt));
}

bool IsPasswordHash(std::string_view stored) {
  unsigned char block[kSaltBytes + kKeyBytes];
  return stored.size() == kPasswordHashLength && stored.substr(0, kPasswordHashTag.size()) == kPasswordHashTag &&
         Decode(stored.substr(kPasswordHashTag.size()), block, sizeof block);
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
  unsigned char block[kSaltBytes + kKeyBytes];
  if (stored.size() != kPasswordHashLength || stored.substr(0, kPasswordHashTag.size()) != kPasswordHashTag ||
      !Decode(stored.substr(kPasswordHashTag.size()), block, sizeof block))
    return false;
  unsigned char key[kKeyBytes];
  // The stored text does not carry the iteration count, so a changed kPasswordHashIterations makes
  // the texts stored before it fail here.
  Derive(password, block, key);
  return CRYPTO_memcmp(key, block + kSaltBytes, kKeyBytes) == 0;
}

}  // namespace tav::security
