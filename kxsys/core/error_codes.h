// The library's error codes used by its INI, log, trace and start-up
// modules: group << 12 | index, 0 for success. Their texts live in the
// error registry. Plain constants, usable from any thread.
#pragma once

#include <cstdint>

#include "kxsys/kx_errors.h"

namespace kxsys {

using KxError = KxERR;

inline constexpr KxError kOk = 0;
inline constexpr KxError kNoMemory = 1;
inline constexpr KxError kWrongArguments = 2;
inline constexpr KxError kInternalError = 3;
inline constexpr KxError kSyscallFailed = 4;
inline constexpr KxError kNotImplemented = 5;
inline constexpr KxError kObjectNotInited = 6;
inline constexpr KxError kBufferTooSmall = 7;
inline constexpr KxError kCancelEnum = 12;
inline constexpr KxError kExitcodeFatal = 13;
inline constexpr KxError kRealSizeReturned = 15;
inline constexpr KxError kNotSupported = 16;
inline constexpr KxError kAlreadyDefined = 19;
inline constexpr KxError kNotOk = 21;
inline constexpr KxError kWrongIniParameter = 23;
inline constexpr KxError kNotInitialized = 24;
inline constexpr KxError kTimeout = 25;
inline constexpr KxError kOpenFileMappingFailed = 26;

inline constexpr KxError kConnSockError = 0x2006;
inline constexpr KxError kConnWinsockInit = 0x2007;

inline constexpr KxError kIniAlreadyStarted = 0x4000;
inline constexpr KxError kIniNotStarted = 0x4001;
inline constexpr KxError kIniWriteError = 0x4002;
inline constexpr KxError kIniFileNotFound = 0x4004;
inline constexpr KxError kIniInvalidHandle = 0x4005;

inline constexpr KxError kLogAlreadyOpened = 0x5000;
inline constexpr KxError kLogNotOpenedYet = 0x5001;
inline constexpr KxError kLogInvalidIniValue = 0x5002;
inline constexpr KxError kLogInvalidHandle = 0x5003;

}  // namespace kxsys
