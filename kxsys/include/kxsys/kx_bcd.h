// KxBCDII, the library's fixed-point decimal number, and its exports: the
// value is a 16-bit type word (bits 0-7 the signed scale S, bits 8-15 the
// precision P) followed by base-100 digit bytes, big-endian, the sign in bit
// 7 of the first digit byte, NaN = first digit byte 101. This byte image
// travels in records and messages. Every routine is stateless and may run on
// any thread for values the caller owns; the plain form takes a value that
// carries its type word, the TL form the digit bytes and the type apart.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kxsys/kxsys_export.h"

#pragma pack(push, 1)
// Largest value (P = 63): callers usually hold shorter values of 2 + N bytes;
// the routines touch only the bytes of the value's own type.
typedef struct KxBCDII {
  uint16_t type;
  uint8_t digits[32];
} KxBCDII;

// The OLE automation DECIMAL layout (16 bytes).
typedef struct KxDECIMAL {
  uint16_t reserved;
  uint8_t scale;
  uint8_t sign;  // 0x80 negative
  uint32_t hi32;
  uint64_t lo64;
} KxDECIMAL;

// The ODBC SQL_NUMERIC_STRUCT layout (19 bytes).
typedef struct KxSqlNumeric {
  uint8_t precision;
  int8_t scale;
  uint8_t sign;  // 1 positive, 0 negative
  uint8_t val[16];
} KxSqlNumeric;
#pragma pack(pop)

// Result flags of the routines that produce a value.
#define KxBCDII_OVERFLOW 0x01u
#define KxBCDII_ZERO 0x02u
#define KxBCDII_NEGATIVE 0x04u
#define KxBCDII_NAN_RESULT 0x10u
#define KxBCDII_INVALID 0x20u
#define KxBCDII_ROUNDED 0x40u
#define KxBCDII_NAN_OPERAND 0x80u
#define KxBCDII_TEXT_SKIPPED 0x100u

// Rounding modes.
#define KxBCDII_ROUND_HALF_UP 0
#define KxBCDII_ROUND_CEILING 1
#define KxBCDII_ROUND_FLOOR 2
#define KxBCDII_ROUND_UP 3
#define KxBCDII_ROUND_DOWN 4

// Format flags.
#define KxBCDII_FMT_PLUS_NONZERO 0x01u
#define KxBCDII_FMT_PLUS_ALWAYS 0x03u
#define KxBCDII_FMT_NO_LEADING_ZERO 0x04u
#define KxBCDII_FMT_ZERO_PAD 0x08u
#define KxBCDII_FMT_BLANK_PAD 0x10u
#define KxBCDII_FMT_BLANK_SIGN 0x20u
#define KxBCDII_FMT_POINT_SCALE0 0x40u
#define KxBCDII_FMT_POINT_INTEGER 0x80u

// Longest text a format routine writes, terminator included (scale <= 126).
#define KxBCDII_MAX_TEXT 256

#define KxBCDII_TYPE(p, s) ((uint16_t)((((unsigned)(p)) << 8) | (((unsigned)(s)) & 0xFFu)))

// Representation, text and checks.
KX_API uint16_t KxBCDIIInit(KxBCDII* value, uint16_t type);
KX_API uint32_t KxBCDIIGetType(const KxBCDII* value);
KX_API uint32_t KxBCDIISetZero(KxBCDII* value);
KX_API uint32_t KxBCDIISetZeroTL(uint8_t* digits, uint16_t type);
KX_API KxBCDII* KxBCDIISetNAN(KxBCDII* value);
KX_API uint8_t* KxBCDIISetNANTL(uint8_t* digits);
KX_API int KxBCDIIIsNAN(const KxBCDII* value);
KX_API int KxBCDIIIsNANTL(const uint8_t* digits);
KX_API uint32_t KxBCDIISetMax(KxBCDII* value);
KX_API uint32_t KxBCDIISetMaxTL(uint8_t* digits, uint16_t type);
KX_API uint32_t KxBCDIISetMin(KxBCDII* value);
KX_API uint32_t KxBCDIISetMinTL(uint8_t* digits, uint16_t type);
KX_API int KxBCDIICheckTypeTL(uint16_t type);
KX_API uint32_t KxBCDIICheck(const KxBCDII* value);
KX_API uint32_t KxBCDIICheckTL(const uint8_t* digits, uint16_t type);
KX_API int KxBCDIISign(const KxBCDII* value);
KX_API int KxBCDIISignTL(const uint8_t* digits, uint16_t type);
KX_API int KxBCDIIGetDigit(const KxBCDII* value, int position);
KX_API int KxBCDIIGetDigitTL(const uint8_t* digits, uint16_t type, int position);
KX_API uint32_t KxBCDIICopy(KxBCDII* destination, const KxBCDII* source);
KX_API uint32_t KxBCDIICopyTL(uint8_t* dst_digits, uint16_t dst_type, const uint8_t* src_digits, uint16_t src_type,
                              int mode);
KX_API uint16_t KxBCDIIGetValueTypeEx(const KxBCDII* value);
KX_API uint16_t KxBCDIIGetValueTypeExTL(const uint8_t* digits, uint16_t type);
KX_API uint16_t KxBCDIIGetValueType(const KxBCDII* value);
KX_API uint16_t KxBCDIIGetValueTypeTL(const uint8_t* digits, uint16_t type);
KX_API int KxBCDIIIsRound(const KxBCDII* value, int scale);
KX_API int KxBCDIIIsRoundTL(const uint8_t* digits, uint16_t type, int scale);
KX_API uint32_t KxBCDIIGetFromStr(KxBCDII* value, const char* text);
KX_API uint32_t KxBCDIIGetFromStrEx(KxBCDII* value, const char* text, int mode, const char** end);
KX_API uint32_t KxBCDIIGetFromStrTL(uint8_t* digits, uint16_t type, const char* text, int mode, const char** end);
KX_API uint32_t KxBCDIIGetFromWStr(KxBCDII* value, const uint16_t* text);
KX_API uint32_t KxBCDIIGetFromWStrEx(KxBCDII* value, const uint16_t* text, int mode, const uint16_t** end);
KX_API uint32_t KxBCDIIGetFromWStrTL(uint8_t* digits, uint16_t type, const uint16_t* text, int mode,
                                     const uint16_t** end);
// The output buffer must hold KxBCDII_MAX_TEXT characters (or the longest
// text of the type and scale); a scale above 126 is refused with 14.
KX_API uint32_t KxBCDIIFormat(char* out, const KxBCDII* value, int scale, uint32_t flags);
KX_API uint32_t KxBCDIIFormatTL(char* out, const uint8_t* digits, uint16_t type, uint32_t flags, int scale, int mode);
KX_API uint32_t KxBCDIIWFormat(uint16_t* out, const KxBCDII* value, int scale, uint32_t flags);
KX_API uint32_t KxBCDIIWFormatTL(uint16_t* out, const uint8_t* digits, uint16_t type, uint32_t flags, int scale,
                                 int mode);

// Arithmetic, rounding, comparison and hashing.
KX_API uint32_t KxBCDIIAdd(KxBCDII* result, const KxBCDII* a, const KxBCDII* b);
KX_API uint32_t KxBCDIIAddTL(uint8_t* rd, uint16_t rt, const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt,
                             int mode);
KX_API uint32_t KxBCDIISub(KxBCDII* result, const KxBCDII* a, const KxBCDII* b);
KX_API uint32_t KxBCDIISubTL(uint8_t* rd, uint16_t rt, const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt,
                             int mode);
KX_API uint32_t KxBCDIIMul(KxBCDII* result, const KxBCDII* a, const KxBCDII* b);
KX_API uint32_t KxBCDIIMulEx(KxBCDII* result, const KxBCDII* a, const KxBCDII* b, int mode);
KX_API uint32_t KxBCDIIMulTL(uint8_t* rd, uint16_t rt, const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt,
                             int mode);
KX_API uint32_t KxBCDIIDiv(KxBCDII* result, const KxBCDII* a, const KxBCDII* b);
KX_API uint32_t KxBCDIIDivEx(KxBCDII* result, const KxBCDII* a, const KxBCDII* b, int mode);
KX_API uint32_t KxBCDIIDivTL(uint8_t* rd, uint16_t rt, const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt,
                             int mode);
KX_API uint32_t KxBCDIIMod(KxBCDII* result, const KxBCDII* a, const KxBCDII* b);
KX_API uint32_t KxBCDIIModTL(uint8_t* rd, uint16_t rt, const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt,
                             int mode);
KX_API uint32_t KxBCDIINeg(KxBCDII* value);
KX_API uint32_t KxBCDIINegTL(uint8_t* digits, uint16_t type);
KX_API uint32_t KxBCDIIRound(KxBCDII* value, int scale, int mode);
KX_API uint32_t KxBCDIIRoundTL(uint8_t* digits, uint16_t type, int scale, int mode);
KX_API int KxBCDIICmp(const KxBCDII* a, const KxBCDII* b);
KX_API int KxBCDIICmpTL(const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt);
KX_API int KxBCDIIFastCmpTL(const uint8_t* ad, const uint8_t* bd, uint16_t type);
KX_API uint64_t KxBCDIICalcHash(const KxBCDII* value);
KX_API uint64_t KxBCDIICalcHashTL(const uint8_t* digits, uint16_t type);

// Conversions.
KX_API uint32_t KxBCDII2Double(double* out, const KxBCDII* value);
KX_API uint32_t KxBCDII2DoubleTL(double* out, const uint8_t* digits, uint16_t type);
KX_API uint32_t KxBCDIIGetFromDouble(KxBCDII* value, double x);
KX_API uint32_t KxBCDIIGetFromDoubleTL(uint8_t* digits, uint16_t type, double x);
KX_API uint16_t KxBCDIITypeForDouble(double x);
KX_API uint32_t KxBCDII2Int64(int64_t* out, const KxBCDII* value, int scale);
KX_API uint32_t KxBCDII2Int64TL(int64_t* out, const uint8_t* digits, uint16_t type, int scale, int mode);
KX_API uint32_t KxBCDII2UInt64(uint64_t* out, const KxBCDII* value, int scale);
KX_API uint32_t KxBCDII2UInt64TL(uint64_t* out, const uint8_t* digits, uint16_t type, int scale, int mode);
KX_API uint32_t KxBCDIIGetFromInt64(KxBCDII* value, int64_t n, int scale);
KX_API uint32_t KxBCDIIGetFromInt64TL(uint8_t* digits, uint16_t type, int64_t n, int scale);
KX_API uint32_t KxBCDIIGetFromUInt64(KxBCDII* value, uint64_t n, int scale);
KX_API uint32_t KxBCDIIGetFromUInt64TL(uint8_t* digits, uint16_t type, uint64_t n, int scale);
KX_API uint32_t KxBCDII2DECIMAL(KxDECIMAL* out, const KxBCDII* value);
KX_API uint32_t KxBCDII2DECIMALTL(KxDECIMAL* out, const uint8_t* digits, uint16_t type);
KX_API uint32_t KxBCDIIGetFromDECIMAL(KxBCDII* value, const KxDECIMAL* in);
KX_API uint32_t KxBCDIIGetFromDECIMALTL(uint8_t* digits, uint16_t type, const KxDECIMAL* in);
KX_API uint32_t KxBCDII2SqlNumericStruct(KxSqlNumeric* out, const KxBCDII* value);
KX_API uint32_t KxBCDII2SqlNumericStructTL(KxSqlNumeric* out, const uint8_t* digits, uint16_t type);
KX_API uint32_t KxBCDIIGetFromSqlNumericStruct(KxBCDII* value, const KxSqlNumeric* in);
KX_API uint32_t KxBCDIIGetFromSqlNumericStructTL(uint8_t* digits, uint16_t type, const KxSqlNumeric* in);
// Packed BCD: descriptor bits 16-31 digit count D, bit 15 signed form, bits
// 0-14 scale T; the buffer holds (D + 1) / 2 bytes.
KX_API uint32_t KxBCDII2BCD(uint8_t* out, uint32_t descriptor, const KxBCDII* value);
KX_API uint32_t KxBCDII2BCDTL(uint8_t* out, uint32_t descriptor, const uint8_t* digits, uint16_t type);
KX_API uint32_t KxBCDIIGetFromBCD(KxBCDII* value, const uint8_t* in, uint32_t descriptor);
KX_API uint32_t KxBCDIIGetFromBCDTL(uint8_t* digits, uint16_t type, const uint8_t* in, uint32_t descriptor);
