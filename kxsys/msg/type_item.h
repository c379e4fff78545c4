// One item of a type string as the composer and parser read it, and the
// item walkers shared by the message, record and scheme code. Stateless.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "kxsys/kx_msg.h"

namespace kxsys::msg {

struct TypeItem {
  char letter = 0;      // 0 at the end of the string
  uint32_t length = 0;  // characters of the item
  uint32_t size = 0;    // N, P or the integer width
  uint32_t scale = 0;   // S of a decimal
  bool has_digits = false;
};

// Reads the item at p; a decimal may have precision 0 here (it occupies nothing).
KxERR ReadItem(const char* p, TypeItem& item);
// Byte length of a decimal value of precision p and scale s; 0 when p is 0.
uint32_t DecimalLength(uint32_t p, uint32_t s);
// The workers behind KxMsgVCompose and KxMsgVParse; they consume args.
KxERR ComposeItems(KxMsgComposeState* state, const char* type, va_list args);
KxERR ParseItems(KxMsgParseState* state, int mode, KxMsgAllocator allocator, const char* type, va_list args);

}  // namespace kxsys::msg
