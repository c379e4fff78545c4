// Result codes and system types of the message-queue client. Plain
// constants, usable from any thread.
#pragma once

#include <cstdint>

#include "kxsys/core/error_codes.h"

namespace kxsys::mq {

// General codes that are not specific to the queue; the codes from 0x6001 on belong to it.
inline constexpr KxError kObjectBusy = 29;
inline constexpr KxError kInvalidObjectState = 27;
inline constexpr KxError kInvalidInterfaceVersion = 10;
inline constexpr KxError kAlreadyInitialized = 17;
inline constexpr KxError kNoSuchItem = 32;
inline constexpr KxError kBadParseBlock = 0x1003;
inline constexpr KxError kConnSockMakeAddr = 0x2002;
inline constexpr KxError kConnLLInvalidSysType = 0x2017;
inline constexpr KxError kMqNotInitializedYet = 0x6001;
inline constexpr KxError kMqAlreadyConnected = 0x6002;
// Also the initial status of MqConn, and the one Disconnect restores.
inline constexpr KxError kMqNotConnectedYet = 0x6003;
// GetMsg can return this as a code, while SendMsg turns it into a failed reply message.
inline constexpr KxError kMqTimeout = 0x6004;
inline constexpr KxError kMqIncorrectLLMsg = 0x6005;
inline constexpr KxError kMqOrigMsgNotSend = 0x6007;
inline constexpr KxError kMqOrigMsgBadAddrFrom = 0x6008;
// The status of a connection after memory ran out. It stays until Disconnect.
inline constexpr KxError kMqInvalidConnection = 0x6009;
inline constexpr KxError kMqInvalidConnHandle = 0x600A;
inline constexpr KxError kMqSockCreate = 0x600B;
inline constexpr KxError kMqSockConnect = 0x600E;
inline constexpr KxError kMqSockError = 0x600F;
inline constexpr KxError kMqWinsockInit = 0x6010;
inline constexpr KxError kMqSockClosed = 0x6011;
inline constexpr KxError kMqLLSizeTooBig = 0x6013;
inline constexpr KxError kMqLLBadSignature = 0x6014;
inline constexpr KxError kMqInvalidDestination = 0x6015;
inline constexpr KxError kMqAccessDeny = 0x601C;
inline constexpr KxError kMqNotAllPosted = 0x601D;

// LLMsg system types (wire values).
inline constexpr uint32_t LL_ROUTER_VALIDATING = 0x1002;
inline constexpr uint32_t LL_NOTICE_SKIPPED = 0x1005;
inline constexpr uint32_t LL_LOGIN = 0x4001;
inline constexpr uint32_t LL_LOGOUT = 0x4002;
inline constexpr uint32_t LL_POST_CONFIRMED = 0x4003;
inline constexpr uint32_t LL_MESSAGE = 0x4004;
inline constexpr uint32_t LL_REPLY = 0x4005;
inline constexpr uint32_t LL_SYSTEM_MESSAGE = 0x4008;
// The data starts with the 8-byte send id, followed by a 4-byte error code at offset 8.
inline constexpr uint32_t LL_FAILED_REPLY = 0x4009;
inline constexpr uint32_t LL_SERVICE_REGISTER = 0x400D;
inline constexpr uint32_t LL_SERVICE_UNREGISTER = 0x400E;
inline constexpr uint32_t LL_POST_REPLY = 0x4014;
inline constexpr uint32_t LL_SEND = 0x4015;
// The data holds the 4-byte request id and then a 4-byte result code. LL_LOGIN_RESULT adds the
// login id at offset 8.
inline constexpr uint32_t LL_RESULT = 0x5000;
inline constexpr uint32_t LL_ROUTER_STATUS = 0x5002;
inline constexpr uint32_t LL_LOGIN_RESULT = 0x5003;
inline constexpr uint32_t LL_RESULT_OTHER = 0x5004;
inline constexpr uint32_t LL_TIME_SYNC = 0x10001;
// Both ends belong to the range, which gives 0x1000 types. GetMsg passes these to registered
// handlers instead of returning them as messages.
inline constexpr uint32_t kUserTypeFirst = 0x12000;
inline constexpr uint32_t kUserTypeLast = 0x12FFF;
inline constexpr uint32_t kSilentUserType = 0x12004;

}  // namespace kxsys::mq
