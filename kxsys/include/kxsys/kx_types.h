// Field types of the middleware's records and schemes (a letter with a size
// n or a precision P and scale S): their sizes and alignments, and the
// conversions between a field value and text. Stateless, any thread. The
// conversions take an in/out size: capacity in, bytes used (or needed) out;
// a null buffer asks for the size (15), a short one gets 7 with the size.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kxsys/kx_errors.h"
#include "kxsys/kxsys_export.h"

KX_API KxERR KxSysTypeGetAlign(char type, int n, size_t* alignment);
KX_API KxERR KxSysTypeGetSizeAndAlign(char type, int n, int scale, size_t* size, size_t* alignment);
KX_API KxERR KxStrToKxType(void* value, size_t* size, int* is_null, const char* type, int n, int scale,
                           const char* text, uint32_t flags);
KX_API KxERR KxTypeToStr(char* text, size_t* size, const char* type, int n, int scale, const void* value,
                         size_t value_size, uint32_t flags);
