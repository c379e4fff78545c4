// The command line of TavConfig: the options record, its parser, the usage
// text and the target version. Parsed once on the main thread at start.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tav::config {

enum class Action : uint16_t { kNone = 0, kInstall = 1, kUpgrade = 2, kConfigure = 3 };

struct TargetVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
};

// Overrides: "Section.key" → value, ordered byte-wise; the first occurrence
// of a key wins.
using OverrideMap = std::map<std::string, std::string>;

struct CommandLine {
  bool elevate = false;
  std::string installDir;
  std::string inputIni;
  std::string outputIni;
  std::string installLog;
  TargetVersion version;
  bool versionGiven = false;
  bool backup = false;
  Action action = Action::kNone;
  OverrideMap overrides;
  // Without a terminal (or with --headless) no screen is used; --edits names
  // a file of edits applied in place of the parameter editor.
  bool headless = false;
  std::string editsFile;
};

// false when the command line is refused (an option missing its value, a
// --dbmode= other than united or split, a request for help); parsing stops
// there. An argument that names no option is ignored.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out);

// Every argument, the program path first, each followed by one blank.
std::string JoinCommandLine(const std::vector<std::string>& args);

// "major.minor…": the numbers at the start of the text before and after the
// first "."; 0.0 for an empty text, a text without "." or a part that does
// not start with a digit.
TargetVersion ParseTargetVersion(const std::string& value);

// The version of this build, the default target version.
TargetVersion ReadProductVersion();

// The usage text, every line ended by "\n".
const std::string& UsageText();

}  // namespace tav::config
