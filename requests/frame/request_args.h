// What the operator requests read from their payloads: a zero-terminated
// text (a document number, a filter) and a 32-bit identifier. Neither
// reads past the payload's size: a text without its zero ends at the
// payload's end, an identifier of fewer than four bytes reads as 0.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/payload/data.h"

// The payload's bytes up to the first zero byte; empty for a null payload
// or one without data.
std::string PayloadText(const IData* payload);
// The payload's bytes from offset up to the first zero byte.
std::string PayloadText(const IData* payload, uint32_t offset);
// The first four bytes as a little-endian integer; 0 for a null payload,
// one without data or one of fewer than four bytes.
int32_t PayloadInt32(const IData* payload);
