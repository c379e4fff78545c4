#include "config-tool/command_line.h"

#include <gtest/gtest.h>

namespace tav::config {
namespace {

struct ParseCase {
  std::vector<std::string> args;
  bool accepted;
  Action action;
  std::string oneDb;  // override of Config.oneDB, "-" when none
};

TEST(CommandLine, OptionsAndRefusals) {
  const ParseCase cases[] = {
      {{"-?"}, false, Action::kNone, "-"},
      {{"--install", "/?"}, false, Action::kInstall, "-"},
      {{"--help"}, false, Action::kNone, "-"},
      {{"--dbmode=UNITED"}, false, Action::kNone, "-"},
      {{"--dbmode="}, false, Action::kNone, "-"},
      {{"-i"}, false, Action::kNone, "-"},
      {{"-P"}, false, Action::kNone, "-"},
      {{"--install", "--upgrade", "-8"}, true, Action::kConfigure, "-"},
      {{"-0", "--dbmode=split", "-P", "Config.oneDB=1"}, true, Action::kInstall, "0"},
      {{"-1", "-PConfig.oneDB=1", "--dbmode=split"}, true, Action::kUpgrade, "1"},
      {{"-0", "-o"}, false, Action::kInstall, "-"},
      {{"-1", "--dbmode=split", "--help", "-8"}, false, Action::kUpgrade, "0"},
      // An argument that names no option is ignored without a message, an
      // unknown name before "=" too; names are compared case-sensitively.
      {{"--bogus", "-0"}, true, Action::kInstall, "-"},
      {{"-0", "whatever", "=x", "-x=1"}, true, Action::kInstall, "-"},
      {{"-0", "--foo=bar", "--dbmode=split"}, true, Action::kInstall, "0"},
      {{"-0", "--Install", "--Configure", "--DBMODE=bogus"}, true, Action::kInstall, "-"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"tavconfig"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CommandLine o;
    SCOPED_TRACE(JoinCommandLine(args));
    EXPECT_EQ(ParseCommandLine(args, o), c.accepted);
    EXPECT_EQ(o.action, c.action);
    auto it = o.overrides.find("Config.oneDB");
    EXPECT_EQ(it == o.overrides.end() ? "-" : it->second, c.oneDb);
  }
}

TEST(CommandLine, ValuesOverridesAndPaths) {
  CommandLine o;
  ASSERT_TRUE(ParseCommandLine(
      {"tavconfig", "-P", "Common.Port=703", "-PCommon.Port=704", "-P", "=x", "-P", "noeq", "--installdir=C:\\Tav\\",
       "-i", "-o", "-o", "out.ini", "-b", "--create", "-E", "--installlog=inst.log", "--version=4.1.0166"},
      o));
  EXPECT_EQ(o.overrides.at("Common.Port"), "703");
  EXPECT_EQ(o.overrides.count("Config.createDB"), 1u);
  EXPECT_EQ(o.overrides.size(), 2u);
  EXPECT_EQ(o.installDir, "C:\\Tav");
  EXPECT_EQ(o.inputIni, "-o");  // -i takes the next argument, whatever it is
  EXPECT_EQ(o.outputIni, "out.ini");
  EXPECT_TRUE(o.backup && o.elevate);
  EXPECT_EQ(o.installLog, "inst.log");
  EXPECT_EQ(o.version.major, 4u);
  EXPECT_EQ(o.version.minor, 1u);
  CommandLine d;
  ASSERT_TRUE(ParseCommandLine({"tavconfig", "--installdir=/opt/tav/"}, d));
  EXPECT_EQ(d.installDir, "/opt/tav");
}

TEST(CommandLine, TargetVersion) {
  const std::pair<std::string, std::pair<uint32_t, uint32_t>> cases[] = {
      {"3.15.0166", {3, 15}}, {"315", {0, 0}}, {"", {0, 0}}, {"x.y", {0, 0}}, {"4.", {4, 0}}, {"12.7abc", {12, 7}},
  };
  for (const auto& [text, expected] : cases) {
    const TargetVersion v = ParseTargetVersion(text);
    EXPECT_EQ(v.major, expected.first) << text;
    EXPECT_EQ(v.minor, expected.second) << text;
  }
  EXPECT_EQ(ReadProductVersion().major, 3u);
  EXPECT_EQ(ReadProductVersion().minor, 15u);
  EXPECT_EQ(UsageText().rfind("Usage:\"TavConfig (parameter | parameter value)+\n\nParameters:\n", 0), 0u);
}

}  // namespace
}  // namespace tav::config
