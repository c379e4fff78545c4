// The password form that the user table of existing installations keeps
// and that their peers read: the password padded to 32 bytes, encrypted
// with GOST 28147-89 in electronic-codebook mode under a 256-bit key and an
// S-box that are settings, then Base64 with "-" in place of "/" (44
// characters; the empty text for an empty password). The server's own
// password check does not use it (see common/security/password_hash.h).
//
// A PasswordCipher is built once from its settings and only read
// afterwards, so one cipher serves any number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tav::rest {

class PasswordCipher {
 public:
  // key: 32 bytes, word i = bytes 4i..4i+3 little-endian. sbox: eight rows
  // of sixteen values 0-15, row i replacing nibble i (the least significant
  // first). Throws std::invalid_argument for a key of another length or a
  // row that is no permutation of 0-15.
  PasswordCipher(std::string_view key, const std::array<std::array<uint8_t, 16>, 8>& sbox);

  // The round function: substitution of each byte, rotation left by 11.
  uint32_t Gost28147Round(uint32_t word) const;
  // Encrypts one 8-byte block; in and out may be the same.
  void Gost28147EncryptBlocks(const uint8_t* in, uint8_t* out) const;
  // The stored form of a password.
  std::string EncodePassword(std::string_view text) const;

 private:
  // Builds the four byte tables from the S-box.
  void Gost28147ExpandSBox(const std::array<std::array<uint8_t, 16>, 8>& sbox);

  uint32_t key_[8] = {};
  uint8_t tables_[4][256] = {};
};

}  // namespace tav::rest
