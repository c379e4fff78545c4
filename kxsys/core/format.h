// The formatting entry of the library's modules: the library's printf engine
// into a caller's buffer. Returns the number of characters stored (at most
// size - 1, the text cut when longer) or a negative value on failure.
// Safe on any thread.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "kxsys/kxsys_export.h"

namespace kxsys {

KX_INTERNAL int FormatV(char* buffer, size_t size, const char* format, va_list args);
KX_INTERNAL int Format(char* buffer, size_t size, const char* format, ...);

}  // namespace kxsys
