// The library's own formatting entry for its modules: a printf-style format
// into a caller's buffer. Returns the number of characters stored (at most
// size - 1, the text cut when longer) or a negative value on failure.
// Safe on any thread.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "kxsys/kxsys_export.h"

namespace kxsys {

KX_INTERNAL int FormatV(char* buffer, size_t size, const char* format, va_list args);
KX_INTERNAL int Format(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace kxsys
