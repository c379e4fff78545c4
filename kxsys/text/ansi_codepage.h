// The system ANSI code page of the library (Windows-1251) and its
// conversions to and from UTF-16, for the %w conversion and the w field type.
// Unmappable characters become '?'. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kxsys::text {

// UTF-16 code unit of a cp1251 byte.
uint16_t AnsiToUtf16(unsigned char c);
// cp1251 byte of a UTF-16 code unit ('?' when it has none).
char Utf16ToAnsi(uint16_t u);
// Length of a NUL-terminated UTF-16 string.
size_t Utf16Length(const uint16_t* s);

}  // namespace kxsys::text
