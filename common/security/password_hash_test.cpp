/*
 * Checks the password functions in two ways: by round trips through the stored form, with wrong
 * passwords and malformed texts, and by comparing one derivation with the output of a Python
 * process. The second test needs a shell and python3 on the machine.
 */
#include "common/security/password_hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace tav::security;

TEST(PasswordHash, StoredFormFitsTheFieldAndChecksOnlyItsPassword) {
  const std::string stored = HashPassword("s3cret");
  EXPECT_EQ(stored.size(), kPasswordHashLength);
  EXPECT_EQ(stored.substr(0, 4), "$p2$");
  EXPECT_TRUE(IsPasswordHash(stored));
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  EXPECT_TRUE(VerifyPassword("s3cret", stored));
  EXPECT_FALSE(VerifyPassword("s3creT", stored));
  EXPECT_FALSE(VerifyPassword("", stored));
  // A new salt each time.
  EXPECT_NE(HashPassword("s3cret"), stored);
  // Texts that are no stored form never match, not even themselves.
  for (const std::string& bad :
       {std::string(), std::string("s3cret"), stored.substr(0, 43), "$p2$" + std::string(40, '*')}) {
    // The last text has the right tag and length, 4 + 40 = 44, and is turned down only because '*'
    // is not in the Base64 alphabet.
    EXPECT_FALSE(IsPasswordHash(bad)) << bad;
    EXPECT_FALSE(VerifyPassword(bad, bad)) << bad;
  }
}

// The derivation checked by Python's hashlib.pbkdf2_hmac.
TEST(PasswordHash, MatchesAnIndependentDerivation) {
  const std::string salt = "0123456789ab";
  const std::string stored = HashPasswordWithSalt("пароль", salt);
  // The backslashes keep the shell from expanding $p2 inside the double quotes. Python encodes
  // salt and key as one run of bytes, just as the block is laid out.
  const std::string cmd = "python3 -c \"import base64,hashlib;print('\\$p2\\$'+base64.b64encode(b'" + salt +
                          "'+hashlib.pbkdf2_hmac('sha256','пароль'.encode(),b'" + salt + "'," +
                          std::to_string(kPasswordHashIterations) + ",18)).decode())\"";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[128] = {};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  pclose(p);
  // fgets keeps the line end, which the stored form lacks.
  std::string expected(line);
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(stored, expected);
}

}  // namespace
