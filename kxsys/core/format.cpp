#include "kxsys/core/format.h"

#include <cstdio>

namespace kxsys {

int FormatV(char* buffer, size_t size, const char* format, va_list args) {
  if (buffer == nullptr || size == 0 || format == nullptr) return -1;
  int n = std::vsnprintf(buffer, size, format, args);
  if (n < 0) return n;
  return static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}

int Format(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatV(buffer, size, format, args);
  va_end(args);
  return n;
}

}  // namespace kxsys
