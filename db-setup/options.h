// The command line of TavDbSetup: the options record, its parser, the usage
// text and the checks of macro values. Parsed once on the main thread; the
// record is copied into the Installer and never changed afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "db-setup/db_version.h"

namespace tav::dbsetup {

enum class Operation : uint16_t { kInstall = 0, kUpgrade = 1 };
enum class DbMode : uint16_t { kUnited = 0, kSplit = 1 };

struct InstallerOptions {
  bool create = false;
  Operation operation = Operation::kInstall;
  DbVersion version;
  DbMode dbMode = DbMode::kUnited;
  std::string dsn;
  std::string user;
  std::string password;
  std::string archDsn;
  std::string archUser;
  std::string archPassword;
  std::string out = "out.txt";
  bool echoSql = false;
  bool initNonEmptyDb = false;
  bool forceEraseDb = false;
  bool silent = false;
  std::map<std::string, std::string> defines;  // byte-wise, case-sensitive names
  // Passwords may also come from standard input, one line each (main first),
  // so that they need not stand on the command line.
  bool passwordFromStdin = false;
  bool archPasswordFromStdin = false;
};

// Environment variables that supply a password the command line leaves empty.
inline constexpr const char* kPasswordEnv = "TAVDBSETUP_PASSWORD";
inline constexpr const char* kArchPasswordEnv = "TAVDBSETUP_ARCHPASSWORD";

// Macros naming the database that a creation script creates, per kind.
inline constexpr const char* kDatabaseMacroFull = "DATABASE";
inline constexpr const char* kDatabaseMacroMain = "DBMAIN";
inline constexpr const char* kDatabaseMacroArch = "DBARCH";

// true when every argument was accepted. Writes "Unknown parameter %s\n" for
// an unknown option and a line naming a macro whose value is refused.
bool ParseOptions(int argc, const char* const* argv, InstallerOptions& options);

// Writes the usage text (options, password sources, exit codes) to standard error.
void PrintUsage();

// Whether a macro value may reach SQL: values are substituted into script
// text, so each must be a plain literal value that cannot end a literal or
// an identifier, start a comment or add a statement. zul_id must be a
// participant code (up to 7 letters, digits or "_"); the database name macros
// must be plain identifiers; any other value may hold letters (cp1251 ones
// too), digits, blanks and . _ - : , @ + / but no "--".
bool IsSafeMacroValue(const std::string& name, const std::string& value);

}  // namespace tav::dbsetup
