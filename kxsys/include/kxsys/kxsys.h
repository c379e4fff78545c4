// Public C interface of the KxSys middleware system library. Every header of
// this folder (kxsys/include/kxsys/, included as "kxsys/<name>.h") is part
// of it and is included here; headers in the library's other folders are
// its own internals. The interface compiles as C: the C++ object interfaces
// (IRc and the INI and log-composer objects built on it) appear to C callers
// as opaque types.
#pragma once

#include "kxsys/kx_bcd.h"
#include "kxsys/kx_cp1251.h"
#include "kxsys/kx_errors.h"
#include "kxsys/kx_ini.h"
#include "kxsys/kx_library.h"
#include "kxsys/kx_log.h"
#include "kxsys/kx_log_types.h"
#include "kxsys/kx_lrpcq.h"
#include "kxsys/kx_mq.h"
#include "kxsys/kx_mq_stat.h"
#include "kxsys/kx_msg.h"
#include "kxsys/kx_printf.h"
#include "kxsys/kx_rc.h"
#include "kxsys/kx_record.h"
#include "kxsys/kx_scheme.h"
#include "kxsys/kx_system_log.h"
#include "kxsys/kx_time.h"
#include "kxsys/kx_types.h"
#include "kxsys/kxsys_export.h"
