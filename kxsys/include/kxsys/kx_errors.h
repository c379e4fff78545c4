// Error codes of the KxSys library and the registry of their texts. A code is
// group x 0x1000 + index; groups 0..22 are built in (codes up to 0x16FFF),
// higher codes belong to programs, which give them texts through
// KxErrRegisterDescr. Look-ups are safe from any thread; registered texts
// are kept until the library is unloaded.
#pragma once

#include <stdint.h>

#include "kxsys/kxsys_export.h"

typedef uint32_t KxERR;

// The common codes the library's own routines return.
#define KxERR_OK 0u
#define KxERR_COMMON_NO_MEMORY 1u
#define KxERR_COMMON_WRONG_ARGUMENTS 2u
#define KxERR_COMMON_INTERNAL_ERROR 3u
#define KxERR_COMMON_SYSCALL_FAILED 4u
#define KxERR_COMMON_BUFFER_TOO_SMALL 7u
#define KxERR_COMMON_BAD_STRING 11u
#define KxERR_COMMON_OVERFLOW 14u
#define KxERR_COMMON_REAL_SIZE_RETURNED 15u
#define KxERR_COMMON_NOT_OK 21u
#define KxERR_DB_INVALID_TYPE 0x800Au
#define KxERR_DB_WRONG_KxTIME_DATA_FORMAT 0x8028u

// First code that programs may register texts for.
#define KxERR_USER_FIRST 0x17000u

// Text of a code; never null, owned by the library.
KX_API const char* KxErrGetDescrStr(KxERR code);
// Stores a copy of the text for a program code; 0, or 21 for a built-in code,
// a null text or exhausted memory.
KX_API KxERR KxErrRegisterDescr(KxERR code, const char* text);
