/*
 * Runs one installation or upgrade from the command line to the exit code. Run does the work in a
 * fixed order: parse, check, fetch passwords, build the connection strings, connect, execute,
 * close the transcript. It reports failure either by throwing or by returning a nonzero code, and
 * RunProgram brings both to a single exit code, printing the message of what was thrown.
 * DefaultScriptDir stands apart and only picks a folder.
 */
#include "db-setup/program.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/path/data_dir.h"
#include "db-setup/errors.h"
#include "db-setup/installer.h"
#include "db-setup/options.h"

namespace tav::dbsetup {
namespace {

// One password line from standard input, hidden on a terminal; empty at
// the end of the input, so a closed pipe never blocks.
std::string ReadPassword(const char* label) {
  if (::isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "%s: ", label);
    std::fflush(stderr);
  }
  std::string line;
  // A failed read drops whatever was read, and the empty result lets TakePasswords turn to the
  // environment.
  if (!ReadInputLine(line, true)) line.clear();
  return line;
}

void TakePasswords(InstallerOptions& o) {
  // Both passwords come from the same stream, so the main one must be read first. A line read here
  // replaces the command line's password even when empty; the environment then fills what is still
  // empty.
  if (o.passwordFromStdin) o.password = ReadPassword("Password");
  if (o.archPasswordFromStdin) o.archPassword = ReadPassword("Archive password");
  if (o.password.empty())
    if (const char* p = std::getenv(kPasswordEnv)) o.password = p;
  if (o.archPassword.empty())
    if (const char* p = std::getenv(kArchPasswordEnv)) o.archPassword = p;
}

std::string BuildConnectionString(const std::string& dsn, const std::string& user, const std::string& password) {
  std::string s = ConnectionStringPart("DSN", dsn);
  // An empty user or password leaves its key out altogether. DSN "tav" with password "a;b" and no
  // user gives "DSN=tav;PWD={a;b};".
  if (!user.empty()) s += ConnectionUserPart(user);
  if (!password.empty()) s += ConnectionStringPart("PWD", password);
  return s;
}

int Run(int argc, const char* const* argv, const std::string& script_dir) {
  InstallerOptions options;
  if (!ParseOptions(argc, argv, options)) throw TavDbSetupOptionsException(kExitWrongParameters, "Wrong parameters.");
  // Zero in either part is refused, so "3.0" fails here, as does "3", which parses as 0.0.
  if (options.version.major == 0 || options.version.minor == 0)
    throw TavDbSetupOptionsException(kExitBadTarget, "Target version is unknown or incorrect.");
  if (options.dsn.empty()) throw TavDbSetupOptionsException(kExitBadTarget, "ODBC DSN must be specified.");
  const bool split = options.dbMode == DbMode::kSplit;
  if (split && options.archDsn.empty())
    throw TavDbSetupOptionsException(kExitBadTarget, "ODBC DSN of archive DB must be specified.");
  // Comes after the checks, so a bad command line fails without waiting for input, and before the
  // Installer is built from the options.
  TakePasswords(options);

  auto installer = std::make_unique<Installer>(options);
  installer->SetScriptDirectory(script_dir);
  installer->PromptConnection(BuildConnectionString(options.dsn, options.user, options.password), false);
  if (split)
    installer->PromptConnection(BuildConnectionString(options.archDsn, options.archUser, options.archPassword), true);
  if (int r = installer->Connect()) return r;
  const int r = options.operation == Operation::kUpgrade ? installer->Upgrade() : installer->Install();
  // Called even when the run failed, but the run's own code takes precedence: 12 stays 12, and 0
  // gives way to a transcript error.
  const int transcript = installer->CloseTranscript();
  return r != 0 ? r : transcript;
}

}  // namespace

std::string DefaultScriptDir() {
  std::error_code ec;
  // With ec, a directory that cannot be opened gives an empty range instead of an exception. The
  // extension is compared with case, so ".SQL" does not count.
  for (const auto& entry : std::filesystem::directory_iterator(".", ec))
    if (entry.path().extension() == ".sql") return ".";
  const std::string data = InstalledDataDir();
  // Without the empty check, a missing data folder would make this look at "/db" in the root.
  if (!data.empty() && std::filesystem::is_directory(data + "/db", ec)) return data + "/db";
  return ".";
}

int RunProgram(int argc, const char* const* argv, const std::string& script_dir) {
  int code = kExitOk;
  try {
    code = Run(argc, argv, script_dir);
  } catch (const std::system_error& e) {
    const auto& category = e.code().category();
    // A std::system_error from elsewhere, such as a filesystem error, has another category; its
    // value is no exit code of this program, so it ends as the general one.
    if (category == OptionsCategory() || category == SetupCategory() || category == OdbcCategory()) {
      PrintErrorLine(e);
      if (category == OptionsCategory()) PrintUsage();
      code = category == OdbcCategory() ? ExitCodeOfOdbc(e.code().value()) : e.code().value();
    } else {
      PrintErrorLine(e);
      code = kExitStdException;
    }
  } catch (const std::exception& e) {
    PrintErrorLine(e);
    code = kExitStdException;
  } catch (...) {
    std::fprintf(stderr, "Unknown error happened.\n");
    code = kExitUnknownError;
  }
  std::fflush(stderr);
  // A script run may end with a driver's code outside 8 bits.
  return code >= 0 && code <= 255 ? code : ExitCodeOfOdbc(code);
}

}  // namespace tav::dbsetup
