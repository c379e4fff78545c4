// The scheme block's writer and reader as the derivations use them.
// Stateless; the scheme written is only read.
#pragma once

#include <cstdint>
#include <vector>

#include "kxsys/scheme/scheme_model.h"

namespace kxsys::scheme {

KxERR WriteSchemeBlock(KxDBScheme* scheme, uint32_t options, std::vector<uint8_t>& out);
// Reads items and adds them; the whole-scheme check is the caller's.
KxERR ReadSchemeBlock(const void* block, uint32_t size, Ref<KxDBScheme>& out);

}  // namespace kxsys::scheme
