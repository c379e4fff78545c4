// The vocabulary of result codes: every 32-bit code the system reports,
// with its name and short text, and the Russian messages shown to an
// operator whose login is refused. The tables are built before main and
// are read-only afterwards, so lookups are safe on any thread.
#pragma once

#include <cstdint>
#include <string_view>

using ResultCode = uint32_t;

inline constexpr bool Succeeded(ResultCode rc) { return (rc & 0x80000000u) == 0; }
inline constexpr bool Failed(ResultCode rc) { return (rc & 0x80000000u) != 0; }

// Platform-standard codes used beside the table.
inline constexpr ResultCode S_OK = 0x00000000u;
inline constexpr ResultCode S_FALSE = 0x00000001u;
inline constexpr ResultCode E_FAIL = 0x80004005u;
inline constexpr ResultCode E_NOTIMPL = 0x80004001u;
inline constexpr ResultCode E_POINTER = 0x80004003u;
inline constexpr ResultCode E_OUTOFMEMORY = 0x8007000Eu;
inline constexpr ResultCode E_INVALIDARG = 0x80070057u;
// Login record too short or client version differs from the server's;
// it has a login message but no row in the result-code table.
inline constexpr ResultCode E_K_VERSION_MISMATCH = 0x8001000Fu;

// The result-code table.
inline constexpr ResultCode S_K_SHUTDOWN = 0x00010001u;
inline constexpr ResultCode S_K_DATA_RELEASED = 0x00010002u;
inline constexpr ResultCode S_K_NEED_CERT_LOGIN = 0x00010003u;
inline constexpr ResultCode E_K_WRONG_PASSWORD = 0x80010001u;
inline constexpr ResultCode E_LOCK = 0x80010002u;
inline constexpr ResultCode E_K_CONVERSION = 0x80010003u;
inline constexpr ResultCode E_ABSENT = 0x80010004u;
inline constexpr ResultCode E_IN_PROCCESS = 0x80010005u;
inline constexpr ResultCode E_NULLPTR = 0x80010006u;
inline constexpr ResultCode E_K_ALREADY_LOGGEDIN = 0x80010007u;
inline constexpr ResultCode E_K_LOGIN_FROZEN = 0x80010008u;
inline constexpr ResultCode E_K_PWD_EXPIRED = 0x80010009u;
inline constexpr ResultCode E_K_CERT_UNAVAILABLE = 0x8001000Au;
inline constexpr ResultCode E_L_CANNOT_OPEN_LOG = 0x80090001u;
inline constexpr ResultCode E_L_LOG_NOT_OPENED = 0x80090002u;
inline constexpr ResultCode S_Q_NO_SUCH_QUERY = 0x00020001u;
inline constexpr ResultCode S_Q_TIMEOUT = 0x00020002u;
inline constexpr ResultCode E_Q_WRONG_PRIORITY = 0x80020001u;
inline constexpr ResultCode E_Q_WRONG_POINTER = 0x80020002u;
inline constexpr ResultCode E_Q_OUTOFMEMORY = 0x80020003u;
inline constexpr ResultCode S_DB_RECORD_IS_ABSENT = 0x00030001u;
inline constexpr ResultCode S_DB_NO_DATA = 0x00030002u;
inline constexpr ResultCode E_DB_NO_CONNECTION = 0x80030001u;
inline constexpr ResultCode E_DB_NO_DATA = 0x80030002u;
inline constexpr ResultCode E_DB_FIELD_TYPE = 0x80030003u;
inline constexpr ResultCode E_DB_FAIL = 0x80030004u;
inline constexpr ResultCode E_DB_POINTER = 0x80030005u;
inline constexpr ResultCode E_DB_INVALIDARG = 0x80030006u;
inline constexpr ResultCode E_NET_ERROR = 0x80040001u;
inline constexpr ResultCode E_NET_INVALID_CALL_SEQ = 0x80040002u;
inline constexpr ResultCode E_DT_ALLOCATOR_NOT_OPEN = 0x80080001u;
inline constexpr ResultCode E_X_ERROR = 0x800C0001u;
inline constexpr ResultCode E_Q_NOTINITIALISED = 0x80050001u;
inline constexpr ResultCode E_Q_ERROR_ADDRINUSE = 0x80050002u;
inline constexpr ResultCode E_Q_ERROR_ADDRNOTAVAIL = 0x80050003u;
inline constexpr ResultCode E_Q_ERROR_AFNOSUPPORT = 0x80050004u;
inline constexpr ResultCode E_Q_ERROR_CONNREFUSED = 0x80050005u;
inline constexpr ResultCode E_Q_ERROR_DESTADDRREQ = 0x80050006u;
inline constexpr ResultCode E_Q_ERROR_FAULT = 0x80050007u;
inline constexpr ResultCode E_Q_ERROR_INVAL = 0x80050008u;
inline constexpr ResultCode E_Q_ERROR_ISCONN = 0x80050009u;
inline constexpr ResultCode E_Q_ERROR_MFILE = 0x80050010u;
inline constexpr ResultCode E_Q_ERROR_NETUNREACH = 0x80050011u;
inline constexpr ResultCode E_Q_ERROR_NOBUFS = 0x80050012u;
inline constexpr ResultCode E_Q_ERROR_NOTCONN = 0x80050013u;
inline constexpr ResultCode E_Q_ERROR_NOTSOCK = 0x80050014u;
inline constexpr ResultCode E_Q_ERROR_TIMEDOUT = 0x80050015u;
inline constexpr ResultCode E_Q_ERROR_CONNRESET = 0x80050016u;
inline constexpr ResultCode E_Q_ERROR_CONNABORTED = 0x80050017u;
inline constexpr ResultCode E_Q_ERROR_NOTINITIALISED = 0x80050018u;
inline constexpr ResultCode E_Q_ERROR_NETDOWN = 0x80050019u;
inline constexpr ResultCode E_Q_ERROR_NOSUPPORT = 0x80050020u;
inline constexpr ResultCode E_Q_ERROR_INTR = 0x80050021u;
inline constexpr ResultCode E_Q_ERROR_INPROGRESS = 0x80050022u;
inline constexpr ResultCode E_Q_ERROR_NETRESET = 0x80050023u;
inline constexpr ResultCode E_Q_ERROR_OPNOTSUPP = 0x80050024u;
inline constexpr ResultCode E_Q_ERROR_SHUTDOWN = 0x80050025u;
inline constexpr ResultCode E_Q_ERROR_WOULDBLOCK = 0x80050026u;
inline constexpr ResultCode E_Q_ERROR_MSGSIZE = 0x80050027u;
inline constexpr ResultCode E_Q_ERROR_ACCES = 0x80050028u;
inline constexpr ResultCode E_Q_ERROR_HOSTUNREACH = 0x80050029u;
inline constexpr ResultCode E_Q_ERROR_NOTCONNECT = 0x80050030u;
inline constexpr ResultCode E_Q_ERROR_NOTMEMORY = 0x80050031u;
inline constexpr ResultCode E_Q_ERROR_SINKINVAL = 0x80050032u;
inline constexpr ResultCode E_Q_ERROR_CLOSEWITHOUTACCEPT = 0x80050033u;
inline constexpr ResultCode E_Q_ERROR_JSONFORMAT = 0x80050034u;
inline constexpr ResultCode E_N_NOVALUE = 0x80041000u;
inline constexpr ResultCode E_N_MAIL_NOTINITED = 0x80040000u;
inline constexpr ResultCode E_N_COMMON = 0x80040010u;
inline constexpr ResultCode E_N_ERROR_TAV_PARSER = 0x80040100u;
inline constexpr ResultCode E_ACCESSDENIED = 0x80070005u;

namespace tav {

struct ResultCodeInfo {
  std::string_view name;
  std::string_view text;  // cp1251
};

// Name of a code, or "unknown error".
std::string_view GetResultCodeName(ResultCode code);
// {name, text} of a code, or {"unknown error", ""}.
ResultCodeInfo GetResultCodeInfo(ResultCode code);
// What GetResultCodeByName answers for a name without a row.
inline constexpr ResultCode kUnknownResultCodeName = 0xFFFFFFFFu;
// The code of a name, matched whole and case-sensitively;
// kUnknownResultCodeName when no row has it (E_ACCESSDENIED has none).
ResultCode GetResultCodeByName(std::string_view name);
// Russian (cp1251) message for a refused login; the message of 0 when the code has none.
std::string_view GetLoginResultMessage(ResultCode code);
// Number of rows of the result-code table (72).
size_t ResultCodeTableSize();

}  // namespace tav
