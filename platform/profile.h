// The INI profile functions the settings readers are written against,
// with the rules of the classic Windows calls:
//  - sections and keys match case-insensitively, surrounding blanks ignored;
//    the first matching section and the first matching key win;
//  - lines starting with ';' are comments; values are trimmed, and a value
//    wholly enclosed in matching single or double quotes loses them;
//  - a null section lists all section names, a null key all key names of
//    the section, each NUL-terminated with one more NUL at the end;
//  - a null default is "", a default's trailing blanks are dropped;
//  - a value longer than the buffer is cut to size - 1 characters and the
//    result is size - 1; a list that does not fit ends in two NULs and the
//    result is size - 2.
// Every call reads the file afresh. Writing rewrites the whole file through
// a temporary file renamed over the original. Safe on any thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* default_value, char* buffer,
                                 uint32_t size, const char* file_name);

// Decimal (or 0x hexadecimal) number at the start of the value, with its
// sign; the default when the key is missing or its value is empty; 0 when
// the value starts with no digit.
int32_t GetPrivateProfileInt(const char* section, const char* key, int32_t default_value, const char* file_name);

// Sets (value non-null) or removes (value null) a key; a null key removes the
// whole section. Creates the file and the section when needed. False when
// the file could not be written.
bool WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file_name);

// Convenience form of GetPrivateProfileString for values of any length.
std::string GetProfileText(const std::string& section, const std::string& key, const std::string& default_value,
                           const std::string& file_name);

}  // namespace platform
