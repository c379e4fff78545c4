#include "db-setup/installer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "common/text/cp1251.h"
#include "database/connection/diagnostics.h"
#include "database/connection/odbc_api.h"
#include "database/connection/odbc_handle.h"
#include "database/sql/dialect.h"
#include "db-setup/errors.h"

using namespace tav::literals;

namespace tav::dbsetup {
namespace {

const std::vector<std::string> kUnitedKinds = {"full"};
const std::vector<std::string> kSplitKinds = {"main", "arch"};

using db::DiagRecord;

// Every diagnostic record of a call, except the hidden informational ones.
std::vector<DiagRecord> ReadDiagnostics(SQLHANDLE handle, SQLSMALLINT type, bool skip) {
  std::vector<DiagRecord> out = db::ReadDiagnostics(db::OdbcApi::Default(), type, handle, 4095);
  if (skip) std::erase_if(out, [](const DiagRecord& r) { return r.state == "01000" || r.state == "01004"; });
  return out;
}

std::string ErrorText(const std::vector<DiagRecord>& records) {
  std::string text;
  for (const auto& r : records) text += "[" + r.state + "] (" + std::to_string(r.native) + ")" + r.message + "\n";
  return text;
}

void PrintRecord(FILE* f, const DiagRecord& r) {
  std::fprintf(f, "[%5.5s] %s (%d)\n", r.state.c_str(), r.message.c_str(), static_cast<int>(r.native));
}

// The parts of a connection string, split at ";" outside braces ("}}" in
// braces is a "}" of the value).
std::vector<std::string> ConnectionParts(const std::string& text) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos;
    bool braced = false;
    while (end < text.size()) {
      char c = text[end];
      if (braced) {
        if (c == '}') {
          if (end + 1 < text.size() && text[end + 1] == '}') {
            end += 2;
            continue;
          }
          braced = false;
        }
      } else if (c == ';') {
        break;
      } else if (c == '{') {
        braced = true;
      }
      ++end;
    }
    parts.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

bool IsPartOf(const std::string& part, const std::string& key) {
  size_t eq = part.find('=');
  return eq != std::string::npos && db::UpperAscii(Trim(part.substr(0, eq))) == db::UpperAscii(key);
}

// The value of key in a connection string (case-insensitive key), or empty.
std::string ConnectionKey(const std::string& text, const std::string& key) {
  for (const std::string& part : ConnectionParts(text))
    if (IsPartOf(part, key)) return part.substr(part.find('=') + 1);
  return {};
}

}  // namespace

std::string Trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

bool ReadInputLine(std::string& line, bool hidden) {
  termios saved{};
  bool restore = false;
  if (hidden && ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    restore = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  bool got = static_cast<bool>(std::getline(std::cin, line));
  if (restore) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
  }
  if (got && !line.empty() && line.back() == '\r') line.pop_back();
  return got;
}

std::string ConnectionUserPart(const std::string& value) {
  // The PostgreSQL driver keeps braces as part of a user name, but takes
  // blanks, "=" and inner braces as they are: only ";" and a leading "{"
  // cannot be carried.
  if (value.find(';') != std::string::npos || (!value.empty() && value.front() == '{'))
    throw TavDbSetupException(kExitWrongParameters, "The user name \"" + value +
                                                        "\" cannot be passed to the ODBC driver: it holds \";\" "
                                                        "or begins with \"{\"");
  return "UID=" + value + ";";
}

std::string ConnectionStringPart(const std::string& key, const std::string& value) {
  if (db::UpperAscii(key) == "UID") return ConnectionUserPart(value);
  bool plain = value.find_first_of(";{}=") == std::string::npos &&
               (value.empty() || (!std::isspace(static_cast<unsigned char>(value.front())) &&
                                  !std::isspace(static_cast<unsigned char>(value.back()))));
  if (plain) return key + "=" + value + ";";
  std::string out = key + "={";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "};";
}

std::string ReplaceConnectionKey(const std::string& text, const std::string& key, const std::string& value) {
  std::string out;
  for (const std::string& part : ConnectionParts(text))
    if (!IsPartOf(part, key) && !Trim(part).empty()) out += part + ";";
  return out + ConnectionStringPart(key, value);
}

Installer::Installer(const InstallerOptions& options)
    : options_(options), kinds_(options.dbMode == DbMode::kSplit ? kSplitKinds : kUnitedKinds) {
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment_) == SQL_ERROR) {
    environment_ = SQL_NULL_HENV;
    throw TavDbSetupException(kExitNoEnvironment, "Unable to allocate an environment handle");
  }
  try {
    auto check = [&](SQLRETURN rc) {
      if (rc != SQL_SUCCESS) ReportOdbcDiagnostics(environment_, SQL_HANDLE_ENV, rc, false);
    };
    check(SQLSetEnvAttr(environment_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
    check(SQLAllocHandle(SQL_HANDLE_DBC, environment_, &mainConnection_));
    if (options_.dbMode == DbMode::kSplit) check(SQLAllocHandle(SQL_HANDLE_DBC, environment_, &archConnection_));
  } catch (const std::exception& e) {
    PrintErrorLine(e);
  } catch (...) {
    std::fprintf(stderr, "Unknown error happened.\n");
  }
}

Installer::~Installer() {
  for (SQLHDBC* c : {&mainConnection_, &archConnection_}) {
    if (*c) {
      SQLDisconnect(*c);
      SQLFreeHandle(SQL_HANDLE_DBC, *c);
      *c = SQL_NULL_HDBC;
    }
  }
  if (environment_) SQLFreeHandle(SQL_HANDLE_ENV, environment_);
  // A run that ends by an exception has its own exit code; a transcript
  // that could not be written is still told.
  CloseTranscript();
}

void Installer::FlushTranscript() {
  if (transcript_ && std::fflush(transcript_) != 0 && !transcriptFailed_) {
    transcriptFailed_ = true;
    transcriptErrno_ = errno;
  }
}

int Installer::CloseTranscript() {
  if (!transcript_) return 0;
  FlushTranscript();
  const bool lost = std::ferror(transcript_) != 0;
  const int lostErrno = errno;
  const bool closed = std::fclose(transcript_) == 0;
  transcript_ = nullptr;
  if ((lost || !closed) && !transcriptFailed_) {
    transcriptFailed_ = true;
    transcriptErrno_ = lost ? lostErrno : errno;
  }
  if (!transcriptFailed_) return 0;
  std::fprintf(stderr, "Cannot write the output file %s: %s\n", options_.out.c_str(), std::strerror(transcriptErrno_));
  return kExitTranscript;
}

int Installer::OpenTranscript() {
  // Not truncated before it is known not to be a script of this run.
  const int fd = ::open(options_.out.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return kExitTranscript;
  struct stat own {};
  if (::fstat(fd, &own) != 0) {
    ::close(fd);
    return kExitTranscript;
  }
  if (DIR* dir = ::opendir(scriptDir_.empty() ? "." : scriptDir_.c_str())) {
    bool clash = false;
    std::string name;
    while (dirent* e = ::readdir(dir)) {
      std::string n = e->d_name;
      const bool script = n.size() > 4 && n.compare(n.size() - 4, 4, ".sql") == 0 &&
                          (n.rfind("db_", 0) == 0 || n.rfind("create_", 0) == 0 || n.rfind("upgrade_", 0) == 0);
      struct stat st {};
      if (script && ::stat(ScriptPath(n).c_str(), &st) == 0 && st.st_dev == own.st_dev && st.st_ino == own.st_ino) {
        clash = true;
        name = n;
        break;
      }
    }
    ::closedir(dir);
    if (clash) {
      ::close(fd);
      std::fprintf(stderr, "The output file %s is the script %s: choose another --out\n", options_.out.c_str(),
                   name.c_str());
      return kExitTranscript;
    }
  }
  if (S_ISREG(own.st_mode) && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return kExitTranscript;
  }
  transcript_ = ::fdopen(fd, "w+");
  if (!transcript_) {
    ::close(fd);
    return kExitTranscript;
  }
  transcriptDevice_ = own.st_dev;
  transcriptInode_ = own.st_ino;
  return 0;
}

int Installer::PromptConnection(const std::string& text, bool archive) {
  std::string& stored = archive ? archConnectionString_ : mainConnectionString_;
  // Without a terminal nobody can answer: the string is used as given.
  if (options_.silent || !::isatty(STDIN_FILENO)) {
    stored = text;
    return 0;
  }
  std::string prompt = std::string("Выберите и сконфигурируйте источник данных ODBC для создания или обновления "_cp);
  prompt += archive ? "архивной"_cp : "основной"_cp;
  prompt +=
      " БД клиента ТАВ.\nОсобое внимание обратите на то, что вы должны указать пользователя с "
      "достаточными полномочиями для администрирования баз данных и указать его пароль."_cp;
  std::string caption("Конфигурация базы данных клиента ТАВ."_cp);
  // A terminal here shows UTF-8; the texts themselves are cp1251.
  std::fprintf(stderr, "%s\n%s\n", text::Cp1251ToUtf8(caption).c_str(), text::Cp1251ToUtf8(prompt).c_str());

  // The user completes the data source, user and password; the end of the
  // input cancels, as closing the driver's dialog does.
  std::string completed = text;
  struct Field {
    const char* key;
    const char* label;
    bool hidden;
  };
  for (const Field& f : {Field{"DSN", "DSN", false}, Field{"UID", "User", false}, Field{"PWD", "Password", true}}) {
    std::string current = ConnectionKey(completed, f.key);
    if (f.hidden)
      std::fprintf(stderr, "%s%s: ", f.label, current.empty() ? "" : " [unchanged]");
    else
      std::fprintf(stderr, "%s [%s]: ", f.label, current.c_str());
    std::fflush(stderr);
    std::string answer;
    if (!ReadInputLine(answer, f.hidden)) {
      std::fprintf(stderr, "\n");
      ReportOdbcDiagnostics(environment_, SQL_HANDLE_ENV, SQL_NO_DATA, false);
    }
    if (!answer.empty()) completed = ReplaceConnectionKey(completed, f.key, answer);
  }

  // Freed on every way out, a refused connection's exception too.
  db::ConnectionHandle probe;
  SQLRETURN rc = probe.Allocate(db::OdbcApi::Default(), environment_);
  if (rc != SQL_SUCCESS) ReportOdbcDiagnostics(environment_, SQL_HANDLE_ENV, rc, false);
  std::vector<SQLCHAR> out(1024);
  SQLSMALLINT outLen = 0;
  rc = SQLDriverConnect(probe.get(), nullptr, reinterpret_cast<SQLCHAR*>(completed.data()), SQL_NTS, out.data(), 1024,
                        &outLen, SQL_DRIVER_NOPROMPT);
  if (rc != SQL_SUCCESS) ReportOdbcDiagnostics(probe.get(), SQL_HANDLE_DBC, rc, false);
  stored = reinterpret_cast<char*>(out.data());
  SQLDisconnect(probe.get());
  return 0;
}

void Installer::ConnectOne(SQLHDBC connection, const std::string& text) {
  std::string s = text;
  SQLRETURN rc = SQLDriverConnect(connection, nullptr, reinterpret_cast<SQLCHAR*>(s.data()), SQL_NTS, nullptr, 0,
                                  nullptr, SQL_DRIVER_NOPROMPT);
  if (rc != SQL_SUCCESS) HandleDiagnostics(connection, SQL_HANDLE_DBC, rc, true);
  char name[256] = {};
  SQLSMALLINT len = 0;
  Dialect d = Dialect::kSqlServer;
  if (SQL_SUCCEEDED(SQLGetInfo(connection, SQL_DBMS_NAME, name, sizeof name, &len))) d = db::DialectOf(name);
  (connection == archConnection_ ? archDialect_ : mainDialect_) = d;
}

int Installer::Connect() {
  if (int r = OpenTranscript()) return r;
  ConnectOne(mainConnection_, mainConnectionString_);
  if (options_.dbMode == DbMode::kSplit) ConnectOne(archConnection_, archConnectionString_);
  return 0;
}

Dialect Installer::DialectOf(SQLHDBC connection) const {
  return connection == archConnection_ && archConnection_ ? archDialect_ : mainDialect_;
}

void Installer::HandleDiagnostics(SQLHANDLE handle, SQLSMALLINT type, SQLRETURN code, bool skip) {
  if (code == SQL_INVALID_HANDLE) throw ODBCException(SQL_INVALID_HANDLE, "Invalid handle");
  auto records = ReadDiagnostics(handle, type, skip);
  for (const auto& r : records) {
    if (transcript_) PrintRecord(transcript_, r);
    PrintRecord(stderr, r);
  }
  FlushTranscript();
  if (code == SQL_SUCCESS_WITH_INFO) return;
  throw ODBCException(code, ErrorText(records));
}

void ReportOdbcDiagnostics(SQLHANDLE handle, SQLSMALLINT type, SQLRETURN code, bool skip) {
  if (code == SQL_INVALID_HANDLE) {
    std::fprintf(stderr, "Invalid handle!\n");
    throw ODBCException(SQL_INVALID_HANDLE, "Invalid handle");
  }
  auto records = ReadDiagnostics(handle, type, skip);
  for (const auto& r : records) PrintRecord(stderr, r);
  if (code == SQL_SUCCESS_WITH_INFO) return;
  std::fprintf(stderr, "Error \n");
  throw ODBCException(code, code == SQL_NO_DATA ? std::string() : ErrorText(records));
}

}  // namespace tav::dbsetup
