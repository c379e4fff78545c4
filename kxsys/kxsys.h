// Public C interface of the KxSys middleware system library: error texts,
// decimal numbers, date-time values, the printf engine and field types.
#pragma once

#include "kxsys/errors/kx_errors.h"
#include "kxsys/decimal/kx_bcd.h"
#include "kxsys/format/kx_printf.h"
#include "kxsys/time/kx_time.h"
#include "kxsys/types/kx_types.h"
#include "kxsys/include/kxsys/kx_msg.h"
#include "kxsys/include/kxsys/kx_scheme.h"
