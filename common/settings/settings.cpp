#include "common/settings/settings.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>

#include "common/errors/exceptions.h"
#include "common/errors/result_codes.h"
#include "common/log/logger.h"
#include "common/path/data_dir.h"
#include "common/path/path.h"
#include "common/text/cp1251.h"
#include "platform/profile.h"

using namespace tav::literals;

namespace {

constexpr const char* kCommon = "Common";
constexpr const char* kRestApi = "REST API";
constexpr const char* kPasswordPolicy = "Password Policy";
constexpr const char* kPreambles = "Preambles";

// The profile call reports this many characters when a value did not fit
// its 256-byte buffer.
constexpr uint32_t kKeyBuffer = 256;
constexpr uint32_t kTruncated = kKeyBuffer - 1;

CSettings* g_instance = nullptr;
IParamSource* g_param_source = nullptr;

CLogHandle KernelLog() { return CLogHandle{CLogger::Instance(), kLogKernel}; }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The text without an inline comment: what follows the first ";" or "#"
// is dropped together with the blanks before it, as the configuration
// tool cuts such comments.
std::string_view WithoutComment(std::string_view text) {
  const size_t mark = text.find_first_of(";#");
  if (mark == std::string_view::npos) return text;
  text = text.substr(0, mark);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// What the profile call converts whole: a sign, then decimal digits, or 0x
// and hexadecimal digits, and nothing after them but blanks and a comment.
bool IsWholeNumber(std::string_view text) {
  text = WithoutComment(text);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return std::all_of(text.begin() + 2, text.end(), IsHexDigit);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of a whole number (IsWholeNumber) without the 32-bit wrap of
// the profile call: a number beyond what 64 bits hold reads as their limit.
int64_t WideNumber(std::string_view text) {
  text = WithoutComment(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  constexpr int64_t kLimit = INT64_MAX / 16 - 16;
  int64_t value = 0;
  for (const char c : text) {
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * base + digit;
    if (value > kLimit) {
      value = kLimit;
      break;
    }
  }
  return negative ? -value : value;
}

// Four decimal parts of 0 to 255 separated by dots.
bool IsIpv4Address(std::string_view text) {
  int parts = 0;
  while (parts < 4) {
    size_t digits = 0;
    int value = 0;
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9')
      value = value * 10 + (text[digits++] - '0');
    if (digits == 0 || digits > 3 || value > 255) return false;
    text.remove_prefix(digits);
    if (++parts == 4) break;
    if (text.empty() || text.front() != '.') return false;
    text.remove_prefix(1);
  }
  return text.empty();
}

}  // namespace

void SetParamSource(IParamSource* source) { g_param_source = source; }

std::string GetParamValue(const std::string& name) {
  std::string value;
  bool found = false;
  try {
    found = g_param_source && g_param_source->Load(name, &value);
  } catch (const CTavException&) {
    found = false;  // a database failure reads as no value
  }
  if (!found) {
    KernelLog().Error("Не удалось прочитать/записать параметр: [%1]"_cp, name);
    return {};
  }
  if (value.find_first_not_of('0') == std::string::npos) value.clear();
  return value;
}

CSettings::CSettings() = default;

CSettings* CSettings::Instance() {
  if (!g_instance) g_instance = new CSettings();
  return g_instance;
}

void CSettings::DestroyInstance() {
  delete g_instance;
  g_instance = nullptr;
}

int32_t CSettings::ReadInt(const char* section, const char* key, int32_t default_value) {
  const std::string text = platform::GetProfileText(section, key, "", IniPath);
  if (!text.empty() && !IsWholeNumber(text))
    refused_.push_back(std::string("[") + section + "] " + key + " = '" + text + "' is not a number");
  return platform::GetPrivateProfileInt(section, key, default_value, IniPath.c_str());
}

bool CSettings::ReadWideNumber(const char* section, const char* key, int64_t* value) {
  const std::string text = platform::GetProfileText(section, key, "", IniPath);
  if (text.empty()) return false;
  if (!IsWholeNumber(text)) {
    refused_.push_back(std::string("[") + section + "] " + key + " = '" + text + "' is not a number");
    return false;
  }
  *value = WideNumber(text);
  return true;
}

void CSettings::RefusePort(const char* section, const char* key, int32_t highest, int32_t lowest) {
  refused_.push_back(std::string("[") + section + "] " + key + " = '" +
                     platform::GetProfileText(section, key, "", IniPath) + "' is not a port from " +
                     std::to_string(lowest) + " to " + std::to_string(highest));
}

std::string CSettings::ReadKey(const char* section, const char* key, const std::string& current) const {
  char buffer[kKeyBuffer];
  const uint32_t n =
      platform::GetPrivateProfileString(section, key, current.c_str(), buffer, kKeyBuffer, IniPath.c_str());
  if (n < kTruncated) return std::string(buffer, n);
  std::cerr << "Can not read key [" << section << ":" << key << "] from INI file.\n\r";
  return current;
}

void CSettings::Load(const std::string& ini_path) {
  if (ini_path.empty()) {
    std::error_code ec;
    const std::string dir = std::filesystem::current_path(ec).string();
    IniPath = ec ? std::string(kIniFileName) : dir + "/" + kIniFileName;
  } else {
    IniPath = ini_path;
  }
  refused_.clear();

  // A port is checked as written: one beyond 16 bits must not bind the
  // port its low bits give.
  int64_t port = 0;
  Port = 702;
  if (ReadWideNumber(kCommon, "Port", &port)) {
    if (port >= 1 && port <= kHighestPort)
      Port = static_cast<int32_t>(port);
    else
      RefusePort(kCommon, "Port", kHighestPort);
  }
  InitializationTimeout = ReadInt(kCommon, "InitializationTimeout", 10);
  if (InitializationTimeout == 0) InitializationTimeout = 1;
  NotifyTimeout = ReadInt(kCommon, "TAV Notifytimeout", 10);
  RequestHandbooksOnStart = ReadInt(kCommon, "RequestHandbooksOnStart", 1) != 0;
  TurnNetOff = ReadInt(kCommon, "TurnNetOff", 0) != 0;
  MaxConnectionsBeforeLogin = ReadInt(kCommon, "MaxConnectionsBeforeLogin", MaxConnectionsBeforeLogin);
  LoginTimeout = ReadInt(kCommon, "LoginTimeout", LoginTimeout);

  TavEmail = ReadKey(kCommon, "TAV Email", TavEmail);
  TavTicker = ReadKey(kCommon, "TAV Ticker", TavTicker);
  MailIni = ReadKey(kCommon, "Mail INI", MailIni);
  // A mail user from the command line comes with its own password.
  if (MailUser.empty()) {
    MailUser = ReadKey(kCommon, "Mail User", MailUser);
    MailPassword = ReadKey(kCommon, "Mail Password", MailPassword);
  }
  Dsn = ReadKey(kCommon, "DSN", Dsn);
  DbUser = ReadKey(kCommon, "User", DbUser);
  DbPassword = ReadKey(kCommon, "Pwd", DbPassword);
  ArchiveDsn = ReadKey(kCommon, "Archive DSN", ArchiveDsn);
  ArchiveUser = ReadKey(kCommon, "AUser", ArchiveUser);
  ArchivePassword = ReadKey(kCommon, "APwd", ArchivePassword);
  LogDir = ReadKey(kCommon, "Log", LogDir);
  LogDailyLimit = std::max(ReadInt(kCommon, "LogDailyLimit", 500), 0);
  ListenAddress = ReadKey(kCommon, "ListenAddress", ListenAddress);
  if (!ListenAddress.empty() && !IsIpv4Address(ListenAddress))
    refused_.push_back("[Common] ListenAddress = '" + ListenAddress + "' is not an IPv4 address");
  LockTimeout = std::clamp(ReadInt(kCommon, "LockTimeout", 1), 0, 3600);
  DbHostTimeout = std::clamp(ReadInt(kCommon, "DbHostTimeout", 10), 0, 3600);
  // The database users go into a connection string as written; the
  // PostgreSQL driver keeps the braces of a braced user, so a ';' (the end
  // of the value) or a leading '{' cannot be carried: no connection is
  // made as a role nobody wrote. A data source named alone without the
  // host watch (DbHostTimeout=0) is opened with SQLConnect, which takes
  // the user whole.
  const struct {
    const char* key;
    const std::string& user;
    const std::string& dsn;
  } users[] = {{"User", DbUser, Dsn}, {"AUser", ArchiveUser, ArchiveDsn}};
  for (const auto& [key, user, dsn] : users)
    if (!user.empty() && (user.find(';') != std::string::npos || user.front() == '{') &&
        (DbHostTimeout > 0 || dsn.find('=') != std::string::npos))
      refused_.push_back(std::string("[Common] ") + key + " = '" + user +
                         "' cannot be given to the database driver (a ';' or a leading '{'; taken whole only with "
                         "DbHostTimeout=0 and a data source named alone)");

  CheckRefreshTime(ReadKey(kCommon, "Dictionary Refresh Time", RefreshTime));

  // A REST port of 16 bits out of its range (0, or above 49151) is logged
  // by the check and leaves 8080; one beyond 16 bits would be narrowed into
  // a port nobody wrote (65617: 81), so it refuses the start as well.
  if (ReadWideNumber(kRestApi, "HttpPort", &port)) {
    CheckRestPort(static_cast<int32_t>(std::clamp<int64_t>(port, INT32_MIN, INT32_MAX)));
    if (port < 0 || port > kHighestPort) RefusePort(kRestApi, "HttpPort", kHighestPort, 0);
  }
  max_session_time_ = static_cast<uint16_t>(ReadInt(kRestApi, "MaxSessionTime", max_session_time_));
  idle_timeout_ = static_cast<uint16_t>(ReadInt(kRestApi, "IdleTimeout", idle_timeout_));

  SendAttemptsNum = ReadInt(kCommon, "SendAttemptsNum", 3);
  SendAttemptsInterval = ReadInt(kCommon, "SendAttemptsInterval", 5);
  RecvAttemptsNum = ReadInt(kCommon, "RecvAttemptsNum", 3);
  RecvAttemptsInterval = ReadInt(kCommon, "RecvAttemptsInterval", 5);

  ReadPreamble("Agrtxt", AgrText);
  ReadPreamble("SurAgrtxt", SurAgrText);
  ReadPreamble("CancelAgrtxt", CancelAgrText);
  ReadPreamble("AnonymAgrtxt", AnonymAgrText);
  ReadPreamble("Amdtxt", AmdText);
  ReadPreamble("Goodstxt", GoodsText);
  ReadPreamble("AmdGoodstxt", AmdGoodsText);
  ReadSuretyPreamble("Bsurtx", BuyerSuretyText);
  ReadSuretyPreamble("Ssurtx", SellerSuretyText);

  // Every policy key defaults to 0, so a file without AllowMultipleLogins
  // forbids multiple logins.
  MinPasswordLength = ReadInt(kPasswordPolicy, "MinPasswordLength", 0);
  UseTangledPassword = ReadInt(kPasswordPolicy, "UseTangledPassword", 0) != 0;
  CheckOldPasswords = ReadInt(kPasswordPolicy, "CheckOldPasswords", 0) != 0;
  PasswordLifeTime = ReadInt(kPasswordPolicy, "PasswordLifeTime", 0);
  BreakInactiveConnectionTime = ReadInt(kPasswordPolicy, "BreakInactiveConnectionTime", 0);
  AllowMultipleLogins = ReadInt(kPasswordPolicy, "AllowMultipleLogins", 0) != 0;
  MaxLoginFailures = ReadInt(kPasswordPolicy, "MaxLoginFailures", 0);
  MaxInactiveAccountTime = ReadInt(kPasswordPolicy, "MaxInactiveAccountTime", 0);
}

void CSettings::ReadPreamble(const char* key, std::string& field) const {
  field = ReadKey(kPreambles, key, "");
  if (!field.empty() && LoadPreambleFile(field)) return;
  std::string part[4];
  for (int i = 0; i < 4; ++i) part[i] = ReadKey(kPreambles, (std::string(key) + char('1' + i)).c_str(), "");
  // The goods amendment drops the separator of an empty third part too.
  const bool skip_empty_third = std::string_view(key) == "AmdGoodstxt";
  field = part[0] + " " + part[1];
  if (!skip_empty_third || !part[2].empty()) field += " " + part[2];
  if (!part[3].empty()) field += " " + part[3];
}

void CSettings::ReadSuretyPreamble(const char* key, std::string& field) const {
  field = ReadKey(kPreambles, key, "");
  if (!field.empty() && LoadPreambleFile(field)) return;
  field = ReadKey(kPreambles, key, "");  // untrimmed
}

bool CSettings::LoadPreambleFile(std::string& text) const {
  const size_t end = text.find_last_not_of(" \n\r\t");
  text.erase(end == std::string::npos ? 0 : end + 1);
  if (text.size() < 4 || text.compare(text.size() - 4, 4, ".txt") != 0) return false;

  tav::Path path(IniPath);
  path.setFileName("");
  tav::Path name;
  if (!name.tryParse(text)) return true;
  if (name.isAbsolute())
    path = name;
  else
    path.append(name);

  std::ifstream file(path.toString(), std::ios::binary);
  // A relative name missing beside the INI file is the installation's
  // default text, under its data folder.
  if (!file && !name.isAbsolute()) {
    const std::string data = tav::InstalledDataDir();
    if (!data.empty()) {
      tav::Path installed(data + "/");
      installed.append(name);
      file.clear();
      file.open(installed.toString(), std::ios::binary);
    }
  }
  if (!file || !file.seekg(0, std::ios::end) || file.tellg() < 0) return false;
  file.seekg(0, std::ios::beg);
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Read as text: CR LF line ends become LF.
  text.clear();
  text.reserve(content.size());
  for (size_t i = 0; i < content.size(); ++i)
    if (!(content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n')) text += content[i];
  return true;
}

void CSettings::CheckRefreshTime(const std::string& text) {
  if (text.size() == 8 && text[2] == ':' && text[5] == ':') {
    RefreshTime = text;
  } else if (text.size() == 5 && text[2] == ':') {
    RefreshTime = text + ":00";
  } else {
    KernelLog().Fatal("Некорректное значение времени обновления справочников: '%1'."_cp, text);
  }
}

void CSettings::CheckRestPort(int32_t value) {
  // Checked before any narrowing to 16 bits: 65617 is no port, not 81.
  if (value < 1 || value > kHighestRestPort) {
    KernelLog().Fatal("Некорректное значение номера порта TCP/IP для сервера REST API: '%1'."_cp, std::to_string(value));
    return;
  }
  http_port_ = static_cast<uint16_t>(value);
}

bool CSettings::SetCompanyCode(const std::string& code) {
  if (code.size() > kMaxCompanyCode) {
    KernelLog().Fatal("Не корректное значение Кода Компании: '%1'."_cp, code);
    return false;
  }
  CompanyCode = code;
  return true;
}

bool CSettings::LoadCompanyCode() { return SetCompanyCode(GetParamValue("zul_id")); }

bool CSettings::WriteKey(const char* section, const char* key, const std::string& text) const {
  if (!platform::WritePrivateProfileString(section, key, text.c_str(), IniPath.c_str())) return false;
  std::error_code ec;
  std::filesystem::permissions(IniPath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  return true;
}

bool CSettings::WriteIntKey(const char* section, const char* key, int32_t value) const {
  return WriteKey(section, key, std::to_string(value));
}
