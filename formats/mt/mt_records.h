// Body records of the MT messages: plain structures in natural alignment
// (32-bit fields on 4-byte boundaries, date-times on 2, texts and decimals
// unaligned), zero-filled by their constructors, each decimal with its fixed
// type word. Their sizes are the body sizes the header of a message calls
// for (GetMtPayloadSize). Plain data; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/mt/mt_values.h"

namespace tav {
struct MessageHeaderRecord;
}

namespace SMParser {

// Zero bytes, then the type word and zero of each decimal.
#define TAV_MT_RECORD(Name) \
  Name() { Reset(); } \
  void Reset() { \
    std::memset(static_cast<void*>(this), 0, sizeof *this); \
    InitDecimals(); \
  }

struct Mt592Body {
  int32_t ref_type;
  MtTime ref_date;
  int32_t type;
  char num[17];
  char reason[255];
  TAV_MT_RECORD(Mt592Body)
  void InitDecimals() {}
};
static_assert(sizeof(Mt592Body) == 292 && offsetof(Mt592Body, type) == 16 && offsetof(Mt592Body, reason) == 37);

struct Mt594Body {
  int32_t ref_type;
  MtTime ref_date;
  char num[17];
  int32_t bexec;
  int32_t sexec;
  TAV_MT_RECORD(Mt594Body)
  void InitDecimals() {}
};
static_assert(sizeof(Mt594Body) == 40 && offsetof(Mt594Body, bexec) == 32);

struct Mt595Body {
  int32_t ref_type;
  MtTime ref_date;
  int32_t type;
  char desc[255];
  TAV_MT_RECORD(Mt595Body)
  void InitDecimals() {}
};
static_assert(sizeof(Mt595Body) == 276 && offsetof(Mt595Body, desc) == 20);

struct Mt596Body {
  int32_t ref_type;
  MtTime ref_date;
  int32_t type;
  char num[21];
  MtTime date;
  char text[255];
  TAV_MT_RECORD(Mt596Body)
  void InitDecimals() {}
};
static_assert(sizeof(Mt596Body) == 308 && offsetof(Mt596Body, date) == 42 && offsetof(Mt596Body, text) == 52);

struct Mt599Body {
  int32_t type;
  char data[1737];
  TAV_MT_RECORD(Mt599Body)
  void InitDecimals() {}
};
static_assert(sizeof(Mt599Body) == 1744);

extern const MtNameEntry Mt592TypeNames[];
extern const MtNameEntry MtExecNames[];
extern const MtNameEntry Mt596TypeNames[];

// Size in bytes of the body record the header calls for; 0 without one.
int64_t GetMtPayloadSize(const tav::MessageHeaderRecord& header);

}  // namespace SMParser
