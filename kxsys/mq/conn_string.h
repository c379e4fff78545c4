// The connection string: entries "KEY=value" separated by ";" or ",", keys
// compared without regard to case, the first matching entry winning, an
// absent key and an empty value reading the same. Pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "kxsys/kxsys_export.h"

namespace kxsys::mq {

// The value of a key (empty when absent or empty); present tells which.
KX_INTERNAL std::string ConnOption(const char* s, const char* key, bool* present = nullptr);
// The value read as C atoi reads it (no digits: 0).
KX_INTERNAL int32_t ConnOptionInt(const char* s, const char* key);
// The string with the value of PASSWORD masked, for log lines.
KX_INTERNAL std::string MaskPassword(const char* s);

}  // namespace kxsys::mq
