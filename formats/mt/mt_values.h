// Value types of the MT records: middleware decimals of a fixed byte width
// (type word and digits, unaligned), middleware date-times on 2-byte
// boundaries, and the name tables of enumerated values. Plain data; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kxsys/kx_bcd.h"
#include "kxsys/kx_time.h"

namespace SMParser {

// A middleware decimal of N bytes (2 for the type word, the rest digits).
template <size_t N>
struct MtDecimal {
  uint8_t bytes[N];
  KxBCDII* get() { return reinterpret_cast<KxBCDII*>(bytes); }
  const KxBCDII* get() const { return reinterpret_cast<const KxBCDII*>(bytes); }
  // Type word and zero value, as every record constructor sets them.
  void Init(uint16_t type) {
    KxBCDIIInit(get(), type);
    KxBCDIISetZero(get());
  }
};
static_assert(sizeof(MtDecimal<10>) == 10 && alignof(MtDecimal<10>) == 1);

using Dec16_0 = MtDecimal<10>;  // 16 digits, 0 places (type word 0x1000)
using Dec16_8 = MtDecimal<10>;  // 16 digits, 8 places (0x1008)
using Dec20_8 = MtDecimal<12>;  // 20 digits, 8 places (0x1408)
using Dec28_2 = MtDecimal<16>;  // 28 digits, 2 places (0x1C02)
using Dec5_2 = MtDecimal<5>;    // 5 digits, 2 places (0x0502)
inline constexpr uint16_t kType16_0 = 0x1000, kType16_8 = 0x1008, kType20_8 = 0x1408, kType28_2 = 0x1C02,
                          kType5_2 = 0x0502;

// A middleware date-time as the records hold it: 10 bytes on a 2-byte boundary.
struct alignas(2) MtTime : KxTIME {};
static_assert(sizeof(MtTime) == 10 && alignof(MtTime) == 2);

// {value, name} entries ended by one without a name.
struct MtNameEntry {
  int32_t value;
  const char* name;
};
using MtNameTable = const MtNameEntry*;

// The name of a value (null when missing); the value of a name (0 when missing).
const char* NameOf(MtNameTable table, int32_t value);
int32_t ValueOf(MtNameTable table, const char* name);

}  // namespace SMParser
