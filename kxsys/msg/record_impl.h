// The in-memory record behind the record exports, for the struct composer
// and parser. Same threading as a record: one thread at a time.
#pragma once

#include "kxsys/kx_record.h"

namespace kxsys::msg {

KxERR CreateInMemory(KxDBRecord** out, KxDBTableScheme* scheme, void** addresses, uint32_t* size, void* buffer);
KxERR StructSize(KxDBTableScheme* scheme, uint32_t* size);

}  // namespace kxsys::msg
