// tav-first-admin: makes the first administrator of a database that has no
// user yet, over the main data source of a TavServer configuration (its
// [Common] DSN, User and Pwd; TAVSERVER_DB_PASSWORD overrides Pwd as it does
// for the server). The password is generated here, printed once on standard
// output and stored only in its salted form.
// Exit codes: 0 made; 1 command line refused; 2 the configuration or the
// database could not be read or written; 3 the database already has users.
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/security/password_hash.h"
#include "common/settings/settings.h"
#include "database/connection/database.h"
#include "database/connection/odbc_handle.h"
#include "database/sql/dialect.h"

namespace {

constexpr int kMade = 0, kUsage = 1, kFailed = 2, kHasUsers = 3;
constexpr const char* kProgram = "tav-first-admin";

// Every right of the users' table and no other bit (0x311AB): view 0x1,
// edit 0x2, sign 0x8, handbooks 0x20, archive 0x80, administration 0x100,
// execution marks 0x1000, FK agreements 0x10000, FK statements 0x20000;
// the local run's administrator has the same (scripts/exchange).
constexpr int32_t kAdminPerms = 0x1 | 0x2 | 0x8 | 0x20 | 0x80 | 0x100 | 0x1000 | 0x10000 | 0x20000;

void Usage(std::ostream& out) {
  out << "usage: " << kProgram << " [--login NAME] INI\n"
      << "makes the first administrator (login NAME, default admin) of the main database that the\n"
      << "TavServer configuration INI names, with a generated password printed once\n"
      << "exit codes: 0 made; 1 command line refused; 2 configuration or database failed;\n"
      << "            3 the database already has users\n";
}

// Login names as operators type them: letters, digits and . _ -.
bool IsLoginName(std::string_view name) {
  if (name.empty() || name.size() > 30) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// Sixteen letters and digits from the system's random source, with at least
// one capital, one small letter and one digit.
std::string GeneratePassword() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::random_device source;
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  for (;;) {
    std::string password;
    for (int i = 0; i < 16; ++i) password += kAlphabet[pick(source)];
    const auto has = [&](auto test) { return std::any_of(password.begin(), password.end(), test); };
    if (has(::isupper) && has(::islower) && has(::isdigit)) return password;
  }
}

std::string Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// The driver's first record of a statement, for the error line.
std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {}, text[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length))) return "";
  return "[" + std::string(reinterpret_cast<char*>(state)) + "] " + reinterpret_cast<char*>(text);
}

class Failure {
 public:
  explicit Failure(std::string what) : what_(std::move(what)) {}
  const std::string& what() const { return what_; }

 private:
  std::string what_;
};

using Statement = tav::db::OdbcHandle<SQL_HANDLE_STMT>;

// A parameter given as text, with the SQL type of its column.
struct Param {
  std::string text;
  SQLSMALLINT type = SQL_VARCHAR;
};

// Runs one statement with its parameters bound; the statement stays open
// for a fetch.
void Run(tav::db::IDatabase& db, Statement& st, const std::string& sql, std::initializer_list<Param> params) {
  SQLHDBC dbc = db.GetConnectionHandle();
  if (!SQL_SUCCEEDED(st.Allocate(tav::db::OdbcApi::Default(), dbc)))
    throw Failure("no statement: " + Diagnostic(SQL_HANDLE_DBC, dbc));
  std::string text = tav::db::AdaptSqlFor(tav::db::DialectOf(db.GetDBMSName()), sql);
  SQLRETURN rc = SQLPrepare(st.get(), reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
  std::vector<SQLLEN> lengths(params.size());
  SQLUSMALLINT n = 0;
  for (const Param& p : params) {
    if (!SQL_SUCCEEDED(rc)) break;
    lengths[n] = static_cast<SQLLEN>(p.text.size());
    rc = SQLBindParameter(st.get(), n + 1, SQL_PARAM_INPUT, SQL_C_CHAR, p.type, std::max<size_t>(p.text.size(), 1), 0,
                          const_cast<char*>(p.text.data()), 0, &lengths[n]);
    ++n;
  }
  if (SQL_SUCCEEDED(rc)) rc = SQLExecute(st.get());
  if (!SQL_SUCCEEDED(rc)) throw Failure(Diagnostic(SQL_HANDLE_STMT, st.get()));
}

int MakeAdministrator(const std::string& ini, const std::string& login) {
  struct stat st {};
  if (::stat(ini.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(ini.c_str(), R_OK) != 0) {
    std::cerr << kProgram << ": the configuration " << ini << " is missing or not readable" << std::endl;
    return kFailed;
  }
  CSettings settings;
  settings.Load(ini);
  if (const char* password = std::getenv("TAVSERVER_DB_PASSWORD"); password && *password)
    settings.DbPassword = password;
  if (settings.Dsn.empty()) {
    std::cerr << kProgram << ": " << ini << " names no data source ([Common] DSN)" << std::endl;
    return kFailed;
  }

  tav::db::IDatabase* db = nullptr;
  if (Failed(tav::db::CreateDatabase(&db))) return kFailed;
  db->SetDSN(settings.Dsn.c_str());
  db->SetUser(settings.DbUser.c_str());
  db->SetPassword(settings.DbPassword.c_str());
  std::fill(settings.DbPassword.begin(), settings.DbPassword.end(), '\0');
  int code = kFailed;
  std::string password;
  if (Failed(db->Open(settings.Dsn.c_str()))) {
    std::cerr << kProgram << ": the data source " << settings.Dsn << " cannot be opened";
    for (const char* text = db->GetNextErrorText(); text && *text; text = db->GetNextErrorText())
      std::cerr << ": " << text;
    std::cerr << std::endl;
  } else {
    try {
      if (Failed(db->BeginTrans())) throw Failure("no transaction");
      Statement count;
      Run(*db, count, "SELECT COUNT(*) FROM [user]", {});
      SQLINTEGER users = -1;
      SQLLEN indicator = 0;
      if (!SQL_SUCCEEDED(SQLFetch(count.get())) ||
          !SQL_SUCCEEDED(SQLGetData(count.get(), 1, SQL_C_SLONG, &users, 0, &indicator)))
        throw Failure(Diagnostic(SQL_HANDLE_STMT, count.get()));
      count.Free();
      if (users != 0) {
        std::cerr << kProgram << ": the database of " << db->GetDSN() << " already has " << users
                  << " users; a first administrator is made only in a database without any" << std::endl;
        code = kHasUsers;
        (void)db->Rollback();
      } else {
        password = GeneratePassword();
        const std::string now = Now();
        Statement insert;
        Run(*db, insert,
            "INSERT INTO [user] (id, name, password, perms, snils, e_mail, fio, phone, modify_time, is_frozen, "
            "pwd_modify_time, login_errors) VALUES (1, ?, ?, " +
                std::to_string(kAdminPerms) + ", '', '', 'Administrator', '', ?, 0, ?, 0)",
            {{login}, {tav::security::HashPassword(password)}, {now, SQL_TYPE_TIMESTAMP}, {now, SQL_TYPE_TIMESTAMP}});
        insert.Free();
        if (Failed(db->CommitTrans())) throw Failure("the commit failed");
        code = kMade;
      }
    } catch (const Failure& failure) {
      (void)db->Rollback();
      // No table of users (PostgreSQL's and SQL Server's "no such table"):
      // the database was made but not installed yet.
      const std::string& what = failure.what();
      if (what.rfind("[42P01]", 0) == 0 || what.rfind("[42S02]", 0) == 0)
        std::cerr << kProgram << ": the database of " << db->GetDSN()
                  << " is not installed yet (it has no table of users): install it first (tavconfig --install, or "
                     "tavdbsetup --install), then run "
                  << kProgram << " again (" << what.substr(0, what.find('\n')) << ")" << std::endl;
      else
        std::cerr << kProgram << ": the administrator could not be stored in " << db->GetDSN() << ": " << what
                  << std::endl;
    }
    db->Close();
  }
  db->Release();
  if (code == kMade)
    std::cout << "administrator '" << login << "', password: " << password << "\n"
              << "(shown only now: note it, and change it after the first login)" << std::endl;
  std::fill(password.begin(), password.end(), '\0');
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::string login = "admin", ini;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(std::cout);
      return kMade;
    }
    if (arg == "--login" && i + 1 < argc) {
      login = argv[++i];
    } else if (arg.rfind("--login=", 0) == 0) {
      login = arg.substr(8);
    } else if (ini.empty() && !arg.empty() && arg[0] != '-') {
      ini = arg;
    } else {
      Usage(std::cerr);
      return kUsage;
    }
  }
  if (ini.empty() || !IsLoginName(login)) {
    if (!IsLoginName(login)) std::cerr << kProgram << ": a login is 1 to 30 letters, digits, '.', '_' or '-'\n";
    Usage(std::cerr);
    return kUsage;
  }
  return MakeAdministrator(ini, login);
}
