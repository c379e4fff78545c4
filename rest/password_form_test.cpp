#include "rest/password_form.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "rest/session_id.h"

namespace {

using tav::rest::PasswordCipher;
using SBox = std::array<std::array<uint8_t, 16>, 8>;

// The S-box and key of the published block-cipher test example.
const SBox kSBox = {{{12, 4, 6, 2, 10, 5, 11, 9, 14, 8, 13, 7, 0, 3, 15, 1},
                     {6, 8, 2, 3, 9, 10, 5, 12, 1, 14, 4, 7, 11, 13, 0, 15},
                     {11, 3, 5, 8, 2, 15, 10, 13, 14, 1, 7, 4, 12, 9, 6, 0},
                     {12, 8, 2, 1, 13, 4, 15, 6, 7, 0, 10, 5, 3, 14, 9, 11},
                     {7, 15, 5, 10, 8, 1, 6, 13, 0, 9, 3, 14, 11, 4, 2, 12},
                     {5, 13, 15, 6, 9, 2, 12, 10, 11, 7, 8, 1, 4, 3, 14, 0},
                     {8, 14, 2, 5, 6, 9, 1, 12, 15, 4, 11, 0, 13, 10, 3, 7},
                     {1, 7, 14, 13, 0, 5, 8, 3, 4, 15, 10, 6, 9, 12, 11, 2}}};

// Key words ffeeddcc bbaa9988 77665544 33221100 f0f1f2f3 f4f5f6f7 f8f9fafb
// fcfdfeff, each written little-endian.
std::string Key() {
  const uint32_t words[8] = {0xffeeddcc, 0xbbaa9988, 0x77665544, 0x33221100,
                             0xf0f1f2f3, 0xf4f5f6f7, 0xf8f9fafb, 0xfcfdfeff};
  std::string key;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) key += char(w >> (8 * i));
  return key;
}

TEST(PasswordForm, CipherMatchesThePublishedExample) {
  const PasswordCipher cipher(Key(), kSBox);
  EXPECT_EQ(cipher.Gost28147Round(0xfedcba98u + 0x87654321u), 0xfdcbc20cu);
  // The block fedcba9876543210 (N1 = 76543210, N2 = fedcba98) gives 4ee901e5c2d8ca3d.
  uint8_t block[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
  cipher.Gost28147EncryptBlocks(block, block);
  const uint8_t expected[8] = {0x3d, 0xca, 0xd8, 0xc2, 0xe5, 0x01, 0xe9, 0x4e};
  EXPECT_EQ(std::string(block, block + 8), std::string(expected, expected + 8));
}

TEST(PasswordForm, StoredFormOfPasswords) {
  const PasswordCipher cipher(Key(), kSBox);
  EXPECT_EQ(cipher.EncodePassword(""), "");
  const std::string a = cipher.EncodePassword("password");
  ASSERT_EQ(a.size(), 44u);
  EXPECT_EQ(a.back(), '=');
  EXPECT_EQ(a.find('/'), std::string::npos);
  EXPECT_NE(a, cipher.EncodePassword("Password"));
  // 32 bytes and more give one form; 31 bytes end with their NUL.
  const std::string thirty_two(32, 'x');
  EXPECT_EQ(cipher.EncodePassword(thirty_two), cipher.EncodePassword(thirty_two + "more"));
  EXPECT_NE(cipher.EncodePassword(thirty_two.substr(0, 31)), cipher.EncodePassword(thirty_two));
  // The form is deterministic: the same text, the same form.
  EXPECT_EQ(cipher.EncodePassword("password"), a);
}

TEST(PasswordForm, RefusesBadCipherMaterial) {
  EXPECT_THROW(PasswordCipher(Key().substr(1), kSBox), std::invalid_argument);
  SBox bad = kSBox;
  bad[3][0] = bad[3][1];
  EXPECT_THROW(PasswordCipher(Key(), bad), std::invalid_argument);
}

TEST(SessionId, UuidTextOfFreshRandomBits) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = tav::rest::NewSessionId();
    ASSERT_EQ(id.size(), 36u);
    for (size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-');
      } else {
        EXPECT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
      }
    }
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1000u);
}

}  // namespace
