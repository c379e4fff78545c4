#include "common/errors/result_codes.h"

#include <map>

#include "common/text/cp1251.h"

using namespace tav::literals;

namespace tav {
namespace {

struct Row {
  ResultCode code;
  std::string_view name;
  std::string_view text;
};

// In insertion order; the first row of a code wins.
const Row kResultCodes[] = {
    {0x00000000u, "SUCCESS", ""_cp},
    {0x00010001u, "S_K_SHUTDOWN", "sutdown"_cp},
    {0x00010002u, "S_K_DATA_RELEASED", "data has been released"_cp},
    {0x00010003u, "S_K_NEED_CERT_LOGIN", "user should be logged with certificate"_cp},
    {0x80010001u, "E_K_WRONG_PASSWORD", "incorrect password"_cp},
    {0x80010002u, "E_LOCK", "object is locked by another user"_cp},
    {0x80010003u, "E_K_CONVERSION", "value can not be converted"_cp},
    {0x80010004u, "E_ABSENT", "object is absent"_cp},
    {0x80010005u, "E_IN_PROCCESS", "object is in proccess"_cp},
    {0x80010006u, "E_NULLPTR", "null pointer"_cp},
    {0x80010007u, "E_K_ALREADY_LOGGEDIN", "user already logged in"_cp},
    {0x80010008u, "E_K_LOGIN_FROZEN", "login is frozen"_cp},
    {0x80010009u, "E_K_PWD_EXPIRED", "password is expired"_cp},
    {0x8001000Au, "E_K_CERT_UNAVAILABLE", "certificate is unavailable"_cp},
    {0x80090001u, "E_L_CANNOT_OPEN_LOG", "can not open log file"_cp},
    {0x80090002u, "E_L_LOG_NOT_OPENED", "attempt to write to not opened log file"_cp},
    {0x00020001u, "S_Q_NO_SUCH_QUERY", "there is no such query in the queue"_cp},
    {0x00020002u, "S_Q_TIMEOUT", "timeout"_cp},
    {0x80020001u, "E_Q_WRONG_PRIORITY", "incorrect value of the priority"_cp},
    {0x80020002u, "E_Q_WRONG_POINTER", "incorrect pointer"_cp},
    {0x80020003u, "E_Q_OUTOFMEMORY", "out of memory"_cp},
    {0x00030001u, "S_DB_RECORD_IS_ABSENT", "there is no such record in the database"_cp},
    {0x00030002u, "S_DB_NO_DATA", "no more data in the recordset"_cp},
    {0x80030001u, "E_DB_NO_CONNECTION", "there is no any connection to database"_cp},
    {0x80030002u, "E_DB_NO_DATA", "there was an attempt to read data from empty recordset"_cp},
    {0x80030003u, "E_DB_FIELD_TYPE",
     "there was an attempt to read/write in the wrong format (for example: read binary data as string )"_cp},
    {0x80030004u, "E_DB_FAIL", "general database error (check SQL State for details)"_cp},
    {0x80030005u, "E_DB_POINTER", "NULL pointer was supplied as argument"_cp},
    {0x80030006u, "E_DB_INVALIDARG", "invalid argument"_cp},
    {0x80040001u, "E_NET_ERROR", ""_cp},
    {0x80040002u, "E_NET_INVALID_CALL_SEQ", ""_cp},
    {0x80080001u, "E_DT_ALLOCATOR_NOT_OPEN", "allocator has not open"_cp},
    {0x800C0001u, "E_X_ERROR", "xml error"_cp},
    {0x80050001u, "E_Q_NOTINITIALISED", "Sockets not initialized"_cp},
    {0x80050002u, "E_Q_ERROR_ADDRINUSE", ""_cp},
    {0x80050003u, "E_Q_ERROR_ADDRNOTAVAIL", ""_cp},
    {0x80050004u, "E_Q_ERROR_AFNOSUPPORT", ""_cp},
    {0x80050005u, "E_Q_ERROR_CONNREFUSED", ""_cp},
    {0x80050006u, "E_Q_ERROR_DESTADDRREQ", ""_cp},
    {0x80050007u, "E_Q_ERROR_FAULT", ""_cp},
    {0x80050008u, "E_Q_ERROR_INVAL", ""_cp},
    {0x80050009u, "E_Q_ERROR_ISCONN", ""_cp},
    {0x80050010u, "E_Q_ERROR_MFILE", ""_cp},
    {0x80050011u, "E_Q_ERROR_NETUNREACH", ""_cp},
    {0x80050012u, "E_Q_ERROR_NOBUFS", ""_cp},
    {0x80050013u, "E_Q_ERROR_NOTCONN", ""_cp},
    {0x80050014u, "E_Q_ERROR_NOTSOCK", ""_cp},
    {0x80050015u, "E_Q_ERROR_TIMEDOUT", ""_cp},
    {0x80050016u, "E_Q_ERROR_CONNRESET", ""_cp},
    {0x80050017u, "E_Q_ERROR_CONNABORTED", ""_cp},
    {0x80050018u, "E_Q_ERROR_NOTINITIALISED", ""_cp},
    {0x80050019u, "E_Q_ERROR_NETDOWN", ""_cp},
    {0x80050020u, "E_Q_ERROR_NOSUPPORT", ""_cp},
    {0x80050021u, "E_Q_ERROR_INTR", ""_cp},
    {0x80050022u, "E_Q_ERROR_INPROGRESS", ""_cp},
    {0x80050023u, "E_Q_ERROR_NETRESET", ""_cp},
    {0x80050024u, "E_Q_ERROR_OPNOTSUPP", ""_cp},
    {0x80050025u, "E_Q_ERROR_SHUTDOWN", ""_cp},
    {0x80050026u, "E_Q_ERROR_WOULDBLOCK", ""_cp},
    {0x80050027u, "E_Q_ERROR_MSGSIZE", ""_cp},
    {0x80050028u, "E_Q_ERROR_ACCES", ""_cp},
    {0x80050029u, "E_Q_ERROR_HOSTUNREACH", ""_cp},
    {0x80050030u, "E_Q_ERROR_NOTCONNECT", ""_cp},
    {0x80050031u, "E_Q_ERROR_NOTMEMORY", ""_cp},
    {0x80050032u, "E_Q_ERROR_SINKINVAL", ""_cp},
    {0x80050033u, "E_Q_ERROR_CLOSEWITHOUTACCEPT", ""_cp},
    {0x80050034u, "E_Q_ERROR_JSONFORMAT", ""_cp},
    {0x80041000u, "E_N_NOVALUE", ""_cp},
    {0x80040000u, "E_N_MAIL_NOTINITED", ""_cp},
    {0x80040010u, "E_N_COMMON", ""_cp},
    {0x80040100u, "E_N_ERROR_TAV_PARSER", ""_cp},
    {0x80070005u, "E_ACCESSDENIED", "доступ запрещён"_cp},
};

const Row kLoginMessages[] = {
    {0x00000000u, "", "Неверный пользователь или логин"_cp},
    {0x80010008u, "", "Логин пользователя заблокирован"_cp},
    {0x80010009u, "", "Пароль пользователя требует смены"_cp},
    {0x80010001u, "", "Введен неверный пароль"_cp},
    {0x80070005u, "", "Пользователю запрещен доступ"_cp},
    {0x8001000Au, "", "Недоступен сертификат"_cp},
    {0x80010007u, "", "Пользователь уже в системе"_cp},
    {0x8001000Fu, "", "Несоответствующие версии ПО Midserver и клиента"_cp},
};

template <size_t N>
std::map<ResultCode, const Row*> BuildMap(const Row (&rows)[N]) {
  std::map<ResultCode, const Row*> m;
  for (const Row& r : rows) m.emplace(r.code, &r);  // emplace keeps the first of a code
  return m;
}

// Built on first use, so static initialisers elsewhere may already look codes up.
const std::map<ResultCode, const Row*>& ResultCodes() {
  static const std::map<ResultCode, const Row*> m = BuildMap(kResultCodes);
  return m;
}

// Name to code, every row but E_ACCESSDENIED, which is known by its code only.
const std::map<std::string_view, ResultCode>& NamedCodes() {
  static const std::map<std::string_view, ResultCode> m = [] {
    std::map<std::string_view, ResultCode> names;
    for (const Row& r : kResultCodes)
      if (r.code != E_ACCESSDENIED) names.emplace(r.name, r.code);
    return names;
  }();
  return m;
}

const std::map<ResultCode, const Row*>& LoginMessages() {
  static const std::map<ResultCode, const Row*> m = BuildMap(kLoginMessages);
  return m;
}

// Both tables exist before main, as the rest of the system expects.
[[maybe_unused]] const bool g_built = (ResultCodes(), NamedCodes(), LoginMessages(), true);

}  // namespace

std::string_view GetResultCodeName(ResultCode code) { return GetResultCodeInfo(code).name; }

ResultCodeInfo GetResultCodeInfo(ResultCode code) {
  const auto& table = ResultCodes();
  auto it = table.find(code);
  if (it == table.end()) return {"unknown error", ""};
  return {it->second->name, it->second->text};
}

ResultCode GetResultCodeByName(std::string_view name) {
  const auto& names = NamedCodes();
  auto it = names.find(name);
  return it == names.end() ? kUnknownResultCodeName : it->second;
}

std::string_view GetLoginResultMessage(ResultCode code) {
  const auto& table = LoginMessages();
  auto it = table.find(code);
  if (it == table.end()) it = table.find(0);
  return it->second->text;
}

size_t ResultCodeTableSize() { return ResultCodes().size(); }

}  // namespace tav
