// One input of the block fuzzer: the byte string is read as a message block,
// searched for fields, walked by the type-string parser and read as a scheme
// block. Every reader must refuse damage without reading past the input.
// Stateless apart from the objects it creates and frees; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kxsys/kxsys_export.h"

namespace kxsys::msg {
KX_INTERNAL void FuzzBlocks(const uint8_t* data, size_t size);
}
