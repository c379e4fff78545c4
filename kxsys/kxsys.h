// Public C interface of the KxSys middleware system library: error texts,
// decimal numbers, date-time values, the printf engine and field types.
#pragma once

#include "kxsys/errors/kx_errors.h"
