/*
 * Formats through a sink bounded by the caller's buffer; the variadic form forwards to the va_list
 * one.
 */
#include "kxsys/core/format.h"

#include "kxsys/format/printf_engine.h"

namespace kxsys {

int FormatV(char* buffer, size_t size, const char* format, va_list args) {
  if (buffer == nullptr || size == 0 || format == nullptr) return -1;
  format::Sink sink(buffer, size);
  va_list copy;
  // An array-type va_list parameter decays to a pointer, so &args would have the wrong type.
  va_copy(copy, args);
  int status = format::Format(sink, format, &copy);
  va_end(copy);
  return status < 0 ? -1 : static_cast<int>(sink.length());
}

int Format(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatV(buffer, size, format, args);
  va_end(args);
  return n;
}

}  // namespace kxsys
