// Result codes of the message, record and scheme layers (group << 12 | index).
#pragma once

#include "kxsys/kx_errors.h"

namespace kxsys::msg {

// Codes below 0x1000 belong to group 0, so the value is the plain index. Put returns this one when
// the composed size would pass 0xFFFFFFFF.
inline constexpr KxERR kBufferTooLarge = 8;
inline constexpr KxERR kObjectNotInited = 6;
inline constexpr KxERR kNotSupported = 16;
inline constexpr KxERR kBufferSizesMismatch = 22;
inline constexpr KxERR kFieldNotFound = 0x1000;
inline constexpr KxERR kBadSignature = 0x1001;
// Group 1, index 3. ParseItems returns it when the data ends inside an item or a string lacks its
// terminator.
inline constexpr KxERR kBadBlock = 0x1003;
inline constexpr KxERR kNoSuchField = 0x8002;
inline constexpr KxERR kNoSuchTable = 0x8003;
inline constexpr KxERR kNotSupportedByDriver = 0x8004;
inline constexpr KxERR kWrongScheme = 0x8008;
inline constexpr KxERR kInvalidType = 0x800A;
inline constexpr KxERR kFieldNotSet = 0x8017;
// Group 8, index 29: 8 << 12 | 0x1D.
inline constexpr KxERR kNoSuchItem = 0x801D;
inline constexpr KxERR kWrongItemType = 0x801E;
inline constexpr KxERR kNoSuchView = 0x801F;
inline constexpr KxERR kNoSuchIndex = 0x8020;
inline constexpr KxERR kInvalidDefault = 0x802F;
inline constexpr KxERR kInvalidSchemeUrl = 0x8030;

}  // namespace kxsys::msg
