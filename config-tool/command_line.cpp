/*
 * Turns the argument list into a CommandLine and supplies the texts shown when that fails.
 * ParseCommandLine sorts arguments by whether they contain "=": bare options, some of which take
 * the next argument, and name=value pairs. Property settings from both groups end up in the same
 * overrides. Unknown options are skipped, so false is returned only for a missing value, a bad
 * --dbmode or a request for help.
 */
#include "config-tool/command_line.h"

#include <charconv>

#include "tav_version.h"

namespace tav::config {
namespace {

// Reads digits up to the first other character, so "12-beta" gives 12. Without a leading digit, or
// when the number does not fit 32 bits, from_chars leaves n at 0.
uint32_t LeadingNumber(const std::string& s) {
  uint32_t n = 0;
  std::from_chars(s.data(), s.data() + s.size(), n);
  return n;
}

// Splits at the first "=", so a value may hold more of them: "Db.conn=a=b" sets Db.conn to "a=b".
// A text without a name or without "=" is dropped silently.
void AddOverride(CommandLine& o, const std::string& text) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return;
  o.overrides.emplace(text.substr(0, eq), text.substr(eq + 1));
}

}  // namespace

// Takes the first two parts: "2.15.3" gives 2 and 15, as the second number ends at the next dot. A
// value without a dot gives the default version.
TargetVersion ParseTargetVersion(const std::string& value) {
  const size_t dot = value.find('.');
  if (value.empty() || dot == std::string::npos) return {};
  return {LeadingNumber(value.substr(0, dot)), LeadingNumber(value.substr(dot + 1))};
}

// The version the program was built with, used unless --version gives another.
TargetVersion ReadProductVersion() { return {TAV_VERSION_MAJOR, TAV_VERSION_MINOR}; }

// Meant for messages: arguments are not quoted, so one with spaces cannot be told from two.
std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += a + " ";
  return s;
}

// Fields read before a refusal stay set in o, so the caller has to look at the result. When
// several actions are given, the last one counts.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& o) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty()) continue;
    const size_t eq = arg.find('=');
    // An argument that starts with "=" has no name; it goes through the bare options, matches none
    // and is ignored.
    if (eq == std::string::npos || eq == 0) {
      if (arg == "--install" || arg == "-0") {
        o.action = Action::kInstall;
      } else if (arg == "--upgrade" || arg == "-1") {
        o.action = Action::kUpgrade;
      } else if (arg == "--configure" || arg == "-8") {
        o.action = Action::kConfigure;
      } else if (arg == "--create" || arg == "-C") {
        o.overrides.emplace("Config.createDB", "1");
      } else if (arg == "--elevate" || arg == "-E") {
        o.elevate = true;
      } else if (arg == "--headless") {
        o.headless = true;
      } else if (arg == "-i" || arg == "-o") {
        // The next argument is taken as the file name whatever it looks like, and ++i keeps it
        // from being parsed as an option.
        if (i + 1 >= args.size()) return false;
        (arg == "-i" ? o.inputIni : o.outputIni) = args[++i];
      } else if (arg == "-b") {
        o.backup = true;
      } else if (arg == "-P") {
        if (i + 1 >= args.size()) return false;
        // The separate form, "-P Db.host=srv"; the joined form has an "=" in the argument itself
        // and is handled further down.
        AddOverride(o, args[++i]);
      } else if (arg == "-?" || arg == "/?" || arg == "--help") {
        // Help is answered like an error: the caller shows the usage text and ends the run.
        return false;
      }
      // An argument that names no option is ignored.
      continue;
    }
    const std::string name = arg.substr(0, eq);
    const std::string value = arg.substr(eq + 1);
    if (name.rfind("-P", 0) == 0) {
      // The joined form: "-PDb.host=srv" is cut to "Db.host=srv" and split again there, since name
      // still carries the "-P".
      AddOverride(o, arg.substr(2));
    } else if (name == "--installdir") {
      o.installDir = value;
      // Paths are later built by adding "/" and a name, so a closing separator is taken off, one
      // at most.
      if (!o.installDir.empty() && (o.installDir.back() == '/' || o.installDir.back() == '\\')) o.installDir.pop_back();
    } else if (name == "--installlog") {
      o.installLog = value;
    } else if (name == "--version") {
      o.version = ParseTargetVersion(value);
      // Kept apart because a value that cannot be parsed gives the same version as none.
      o.versionGiven = true;
    } else if (name == "--dbmode") {
      // Stored as the property Config.oneDB, the same way -P would set it. Another value is
      // refused, unlike an unknown name, since it would leave the database mode undecided.
      if (value == "united")
        o.overrides.emplace("Config.oneDB", "1");
      else if (value == "split")
        o.overrides.emplace("Config.oneDB", "0");
      else
        return false;
    } else if (name == "--edits") {
      o.editsFile = value;
    }
    // Other names are ignored.
  }
  return true;
}

// The exit codes are listed here as plain text, so a change to the result constants has to be
// repeated by hand.
const std::string& UsageText() {
  static const std::string text =
      "Usage:\"TavConfig (parameter | parameter value)+\n"
      "\n"
      "Parameters:\n"
      "--installdir=INSTALLDIR Installation root directory\n"
      "--installlog=MsiLogFileLocation Installation log file\n"
      "--create | -C   Create the database on the server before installing\n"
      "--install | -0      install TAV Client\n"
      "--upgrade | -1      upgrade existing TAV Client\n"
      "--configure | -8    configure existing TAV Client\n"
      "--elevate | -E      run only with elevated system plriviliges\n"
      "--dbmode=(united|split)     DB mode you use, one DB or main DB and archive DB\n"
      "-i <input configuration file>   Read configuration from file\n"
      "-o <output configuration file>  Save configuration to file\n"
      "-b  make backup copy of the output file if it exists.\n"
      "-P <property name>=<property value>  Set value of a property\n"
      "--headless          no terminal screens (also without a terminal): the editor takes the values as they are\n"
      "--edits=<file>      without screens: apply the edits of the file (lines Section.key=value, \"cancel\",\n"
      "                    \"answer=yes\" to accept the database warnings)\n"
      "\n"
      "Exit codes (after an installer run: TavDbSetup's exit code as it is):\n"
      "0    success, also when a database warning was declined\n"
      "1    command line refused, no action or no installation directory\n"
      "2    the input configuration file does not exist, or TavDbSetup is not there\n"
      "3    install or configure without an output configuration file\n"
      "4    the output configuration file could not be written\n"
      "13   the backup of the output file could not be made\n"
      "100  the configuration was cancelled, or its values were refused\n"
      "246  --elevate without administrator rights\n"
      "254  TavDbSetup ended without an exit code\n"
      "255  waiting for TavDbSetup failed\n"
      "other system error codes  TavDbSetup could not be started\n"
      "other  TavDbSetup's exit code\n";
  return text;
}

}  // namespace tav::config
