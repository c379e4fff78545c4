// The stored form of a user's password: salted PBKDF2-SHA256, written as
// "$p2$" and the Base64 text of a 12-byte random salt and the first 18
// bytes of the derived key: 44 characters, the width of the user record's
// password field. Checks compare in constant time. Neither the password nor
// its stored form is ever logged or sent. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tav::security {

inline constexpr std::string_view kPasswordHashTag = "$p2$";
inline constexpr size_t kPasswordHashLength = 44;
inline constexpr uint32_t kPasswordHashIterations = 20000;

// The stored form of a password with a new random salt. Throws CTavException
// (E_FAIL) when the system has no random bytes to give.
std::string HashPassword(std::string_view password);
// The stored form of a password with the given 12-byte salt.
std::string HashPasswordWithSalt(std::string_view password, std::string_view salt);
// Whether a text has the stored form's shape.
bool IsPasswordHash(std::string_view stored);
// Whether the password is the one stored; false for a text that is no
// stored form.
bool VerifyPassword(std::string_view password, std::string_view stored);

}  // namespace tav::security
