// Error categories, exception classes and exit codes of TavDbSetup.
//
// Every failure of an installer run is one of three exceptions whose code is
// the exit code (options and procedure errors) or the ODBC return code that
// failed; the program entry prints it once and turns it into an exit code
// that fits in 8 bits (ExitCodeOf). Categories are process-wide singletons
// and compare by identity. Any thread may use them.
#pragma once

#include <string>
#include <system_error>

namespace tav::dbsetup {

// Exit codes of the program. The ODBC failures that return codes -1 and -2
// exit with kExitOdbcError and kExitInvalidHandle; a failed environment
// allocation with kExitNoEnvironment. 254 and 255 stay free for the
// configuration tool, which uses them when it cannot read an exit code.
enum ExitCode : int {
  kExitOk = 0,
  kExitWrongParameters = 1,
  kExitNotEmpty = 4,
  kExitBadTarget = 5,  // also: a database that cannot be cleared
  kExitTranscript = 10,
  kExitNoDbScript = 11,
  kExitNoInstallScript = 12,
  kExitNoUpgradeScript = 14,
  kExitNewerDatabase = 15,
  kExitNoDatabaseName = 16,  // PostgreSQL creation: the new database has no name
  kExitBadScript = 17,       // a script holds a NUL byte, or did not leave its version rows
  kExitUnknownError = 42,
  kExitStdException = 100,   // also SQL_NO_DATA (a cancelled connection prompt)
  kExitNoEnvironment = 249,  // the ODBC environment cannot be allocated
  kExitOdbcError = 250,      // an ODBC call failed with SQL_ERROR (-1)
  kExitInvalidHandle = 251,  // an ODBC call returned SQL_INVALID_HANDLE (-2)
};

// The exit code of an ODBC return code that ended the run.
int ExitCodeOfOdbc(int odbc_code);

class TavDbSetupOptions_error_category : public std::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int ev) const override;
};
class TavDbSetup_error_category : public std::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int ev) const override;
};
class ODBC_error_category : public std::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int ev) const override;
};

const std::error_category& OptionsCategory();
const std::error_category& SetupCategory();
const std::error_category& OdbcCategory();

#define TAV_DBSETUP_EXCEPTION(Class, Category) \
  class Class : public std::system_error { \
   public: \
    explicit Class(int code); \
    Class(int code, const char* text); \
    Class(int code, const std::string& text); \
    ~Class() override; \
  };
TAV_DBSETUP_EXCEPTION(TavDbSetupOptionsException, OptionsCategory)
TAV_DBSETUP_EXCEPTION(TavDbSetupException, SetupCategory)
TAV_DBSETUP_EXCEPTION(ODBCException, OdbcCategory)
#undef TAV_DBSETUP_EXCEPTION

// "class <name>" for the Error line: the installer's own classes by their
// plain names, other exceptions by their demangled qualified type name.
std::string ExceptionClassName(const std::exception& e);

// Writes "Error: class <name>, <what>.\n" to standard error.
void PrintErrorLine(const std::exception& e);

}  // namespace tav::dbsetup
