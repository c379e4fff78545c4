/*
 * Turns argv into an InstallerOptions record and prints the usage text. ParseOptions walks the
 * arguments once, left to right, writing into the record as it goes, so a later option overrides
 * an earlier one for the same field and a refused command line leaves the record partly filled.
 * Macro definitions, whichever option brings them, pass through Define, which stores a value only
 * after IsSafeMacroValue accepts it. A refusal comes back as false, while a malformed version
 * number leaves as an exception from ParseVersion.
 */
#include "db-setup/options.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace tav::dbsetup {
namespace {

// Splits at the first "=": "A=B.C" gives A and "B.C", and a bare "A" defines A as empty. "A=B=C"
// becomes A and "B=C" and is then refused, since "=" is not a permitted character. ok is cleared
// on refusal and otherwise left alone; clearing it ends the caller's loop.
void Define(InstallerOptions& o, const std::string& definition, bool& ok) {
  size_t eq = definition.find('=');
  std::string name = definition.substr(0, eq);
  std::string value = eq == std::string::npos ? std::string() : definition.substr(eq + 1);
  if (!IsSafeMacroValue(name, value)) {
    std::fprintf(stderr, "The value of macro %s is not a plain literal value\n", name.c_str());
    ok = false;
    return;
  }
  o.defines[name] = value;
}

// Takes unsigned char because std::isalnum is undefined for negative values, which cp1251 letters
// become where plain char is signed.
bool IsIdentifierChar(unsigned char c) { return std::isalnum(c) || c == '_'; }

}  // namespace

bool IsSafeMacroValue(const std::string& name, const std::string& value) {
  if (name == "zul_id") {
    if (value.size() > 7) return false;
    for (unsigned char c : value)
      if (!IsIdentifierChar(c)) return false;
    return true;
  }
  if (name == kDatabaseMacroFull || name == kDatabaseMacroMain || name == kDatabaseMacroArch) {
    // The first character has a stricter rule than the rest: "tav_1" passes, "1tav" does not.
    if (value.empty() || value.size() > 63 || std::isdigit(static_cast<unsigned char>(value[0]))) return false;
    for (unsigned char c : value)
      if (!IsIdentifierChar(c)) return false;
    return true;
  }
  // A single "-" is permitted below, so the pair that opens an SQL comment has to be caught here:
  // "a-b" passes, "a -- b" does not.
  if (value.find("--") != std::string::npos) return false;
  for (unsigned char c : value) {
    // The test is made per byte and expects cp1251. In UTF-8 the letter "К" is the bytes D0 9A,
    // and 9A is refused in the C locale.
    bool letter = std::isalnum(c) || c >= 0xC0 || c == 0xA8 || c == 0xB8;  // cp1251 letters, Ё, ё
    // "/" is listed but "*" is not, so no block comment can open; quotes, ";" and "$" are refused
    // because they are not in the list.
    if (!letter && !std::strchr(" ._-:,@+/", c)) return false;
  }
  return true;
}

bool ParseOptions(int argc, const char* const* argv, InstallerOptions& o) {
  // dbMode alone is reset; the other fields keep what the caller passed in until an option sets
  // them.
  o.dbMode = DbMode::kUnited;
  bool ok = true;
  for (int i = 1; i < argc && ok; ++i) {
    const std::string arg = argv[i];
    if (arg.empty() || arg[0] != '-') continue;
    if (arg.rfind("--", 0) == 0) {
      // Only the first "=" separates, so a password may contain more of them. For "--dsn=tav" eq
      // is 5: the name is the 3 characters from position 2, the value starts at 6.
      size_t eq = arg.find('=', 2);
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
      if (name == "create") {
        // The one switch whose value is read: "false" and "0" turn it off, anything else, even
        // "no" or nothing, turns it on.
        o.create = !(value == "false" || value == "0");
      } else if (name == "install") {
        o.operation = Operation::kInstall;
      } else if (name == "upgrade") {
        o.operation = Operation::kUpgrade;
      } else if (name == "version") {
        if (value.empty()) return false;
        o.version = ParseVersion(value);
      } else if (name == "dbmode") {
        if (value == "united")
          o.dbMode = DbMode::kUnited;
        else if (value == "split")
          o.dbMode = DbMode::kSplit;
        else
          return false;
      } else if (name == "dsn" || name == "archdsn" || name == "out" || name == "ZULID" || name == "define") {
        // These options refuse an empty value, whereas --user= and --password= accept one. --ZULID
        // is rewritten as a zul_id definition, so it shares the check and the map entry with -D
        // zul_id=.
        if (value.empty()) return false;
        if (name == "dsn")
          o.dsn = value;
        else if (name == "archdsn")
          o.archDsn = value;
        else if (name == "out")
          o.out = value;
        else if (name == "ZULID")
          Define(o, "zul_id=" + value, ok);
        else
          Define(o, value, ok);
      } else if (name == "user") {
        o.user = value;
      } else if (name == "password") {
        o.password = value;
      } else if (name == "archuser") {
        o.archUser = value;
      } else if (name == "archpassword") {
        o.archPassword = value;
      } else if (name == "echoSQL") {
        o.echoSql = true;
      } else if (name == "init-nonempty-db") {
        o.initNonEmptyDb = true;
      } else if (name == "force-erase-db") {
        o.forceEraseDb = true;
      } else if (name == "silent") {
        o.silent = true;
      } else if (name == "password-stdin") {
        o.passwordFromStdin = true;
      } else if (name == "archpassword-stdin") {
        o.archPasswordFromStdin = true;
      } else {
        std::fprintf(stderr, "Unknown parameter %s\n", arg.c_str());
        return false;
      }
      continue;
    }
    const std::string name = arg.substr(1);
    if (name == "0") {
      o.operation = Operation::kInstall;
    } else if (name == "1") {
      o.operation = Operation::kUpgrade;
    } else if (name == "C") {
      o.create = true;
    } else if (name == "e") {
      o.echoSql = true;
    } else if (name == "I") {
      o.initNonEmptyDb = true;
    } else if (name == "X") {
      o.forceEraseDb = true;
    } else if (name == "S") {
      o.silent = true;
    } else if (name == "v" || name == "d" || name == "ad" || name == "o" || name == "D") {
      // -ad selects split mode by itself, which --archdsn does not; a later --dbmode=united
      // switches back.
      if (name == "ad") o.dbMode = DbMode::kSplit;
      if (i + 1 >= argc) return false;
      // The next argument is the value whatever it looks like: "-d -S" sets the DSN to "-S" and
      // leaves silent off. Advancing i keeps it from being parsed again as an option.
      const std::string value = argv[++i];
      if (name == "v")
        o.version = ParseVersion(value);
      else if (name == "d")
        o.dsn = value;
      else if (name == "ad")
        o.archDsn = value;
      else if (name == "o")
        o.out = value;
      else
        Define(o, value, ok);
    } else if (name == "u" || name == "p" || name == "au" || name == "ap") {
      // A trailing -u, -p, -au or -ap without a value ends parsing with success and leaves its
      // field as it was. No earlier refusal is lost, since the loop stops once ok is false.
      if (i + 1 >= argc) return true;
      const std::string value = argv[++i];
      if (name == "u")
        o.user = value;
      else if (name == "p")
        o.password = value;
      else if (name == "au")
        o.archUser = value;
      else
        o.archPassword = value;
    } else {
      std::fprintf(stderr, "Unknown parameter %s\n", arg.c_str());
      return false;
    }
  }
  return ok;
}

void PrintUsage() {
  // options_test.cpp checks some of these lines by index, trailing blanks included, up to the
  // second line of --define. A line inserted before that point shifts the indexes the test uses.
  static const char* const kLines[] = {
      "Usage:",
      "TavDbSetup (short_form_param | long_form_pparam)+",
      "Parameters:",
      "--ZULID=<ticker>    Set ZUL ID in the new database",
      "--create | -C   Create the database on the server before installing",
      "--install | -0      install new DB",
      "--upgrade | -1      upgrade existing DB ",
      "--version=<version string> | -v <version string>      version string is like 3.14",
      "--dbmode=(united|split)     DB mode you use, one DB or main DB and archive DB",
      "--dsn=<DSN> | -d <DSN>      ODBC DSN to use to connect to main or full database",
      "--user=<username> | -u <username>       Database user name ",
      "--password=<password> | -p <password>       Database password",
      "--archdsn=<DSN> | -ad <DSN>      ODBC DSN to use to connect to archive database",
      "--archuser=<username> | -au <username>       Archive database user name ",
      "--archpassword=<password> | -ap <password>       Archive database password",
      "--out=<output file> | -o <output file>      Print output to file (default is out.txt)",
      "--echoSQL | -e      Print SQL statements in the output file",
      "--force-erase-db | -X   Erase of DB during installation if it is not empty",
      "--init-nonempty-db | -I Init a DB even if it is not empty (may fail if TAV tables are already in this DB)",
      "--silent | -S   Silent, script mode, don't interact with a user",
      "",
      "--define=<macro definition> | -D <macro definition> Define variable substituded by $(var) syntax",
      "                                                    <macro definition>  is VARNAME=VALUE ",
      "--password-stdin | --archpassword-stdin   Read the (archive) database password from standard input, one line "
      "each",
      "Passwords left empty are taken from the environment variables TAVDBSETUP_PASSWORD and TAVDBSETUP_ARCHPASSWORD.",
      "Scripts are read from the current directory: db_<kind>.sql, create_<kind>_<version>.sql,",
      "upgrade_<kind>_<from>_to_<to>.sql with <kind> full (united mode), main or arch (split mode).",
      "Exit codes:",
      "  0   done (also when there was nothing to do)",
      "  1   wrong parameters",
      "  4   the database is not empty and holds no TAV version",
      "  5   target version unknown or incorrect, DSN missing, or the database cannot be cleared",
      "  10  the output file cannot be opened or written, or it is one of the scripts",
      "  11  a database creation script cannot be opened",
      "  12  an install script cannot be opened",
      "  14  an upgrade script cannot be opened",
      "  15  the database holds a newer version than the target",
      "  16  the name of the database to create is not defined (-D DATABASE=, DBMAIN=, DBARCH=)",
      "  17  a script holds a NUL byte, or did not leave the version rows of the version it installs",
      "  42  unknown error",
      "  100 other error (a version that is not a number, no memory; a cancelled connection prompt)",
      "  249 the ODBC environment cannot be allocated",
      "  250 an ODBC call failed (a failing SQL batch among them)",
      "  251 an ODBC call was given an invalid handle",
  };
  for (const char* line : kLines) std::fprintf(stderr, "%s\n", line);
}

}  // namespace tav::dbsetup
