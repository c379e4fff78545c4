/*
 * Hands out one mutex, constructed thread-safely at the first call.
 */
#include "net/module/format_lock.h"

std::mutex& FormatStateMutex() {
  static std::mutex m;
  return m;
}
