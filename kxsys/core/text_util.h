// Small text helpers shared by the library's modules: the signed decimal
// conversion its settings use, bounded copies into caller buffers and ASCII
// case rules. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kxsys/kxsys_export.h"

namespace kxsys {

// Leading white space and a sign accepted, conversion stops at the first
// non-digit, no digits give 0, values beyond 32 bits give the nearest limit.
// No hexadecimal form.
KX_INTERNAL int32_t ParseInt32(const char* text);
KX_INTERNAL int64_t ParseInt64(const char* text);

// Copies text into buffer cut to capacity - 1 characters and terminates it;
// returns the length stored. Nothing is stored for a capacity of 0.
KX_INTERNAL size_t CopyCut(char* buffer, size_t capacity, std::string_view text);

KX_INTERNAL bool EqualNoCase(std::string_view a, std::string_view b);
KX_INTERNAL std::string ToUpperAscii(std::string_view s);

// Removes spaces and tabs (only these two) from both ends.
KX_INTERNAL std::string_view TrimSpaceTab(std::string_view s);

// The command line of this process, arguments separated by blanks.
KX_INTERNAL std::string ProcessCommandLine();

}  // namespace kxsys
