/*
 * Checks that the wrapper gives POCO's results through its own interface, including how a
 * configured file name combines with the folder of its configuration file. The expected separators
 * and roots are those of a Unix platform, and the search test creates a real folder under the
 * temporary directory.
 */
#include "common/path/path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// How the settings build the full name of a file named in the configuration.
std::string FullName(const std::string& config_file, const std::string& configured) {
  tav::Path result(config_file);
  // Leaves "/opt/tav/"; otherwise append would take TavServer.ini for a folder and give
  // "/opt/tav/TavServer.ini/preamble.txt".
  result.setFileName("");
  tav::Path name;
  if (!name.tryParse(configured)) return {};
  if (name.isAbsolute()) {
    result = name;
  } else {
    result.append(name);
  }
  return result.toString();
}

TEST(PathTest, ConfiguredNamesRelativeToTheConfigurationFile) {
  EXPECT_EQ(FullName("/opt/tav/TavServer.ini", "preamble.txt"), "/opt/tav/preamble.txt");
  EXPECT_EQ(FullName("/opt/tav/TavServer.ini", "texts/preamble.txt"), "/opt/tav/texts/preamble.txt");
  EXPECT_EQ(FullName("/opt/tav/TavServer.ini", "/etc/tav/preamble.txt"), "/etc/tav/preamble.txt");
}

TEST(PathTest, SeparatorsAreNative) {
  EXPECT_EQ(tav::Path::separator(), '/');
  EXPECT_EQ(tav::Path::pathSeparator(), ':');
  // The preset entry shows that listRoots replaces the list's content instead of adding to it.
  std::vector<std::string> roots{"stale"};
  tav::Path::listRoots(roots);
  EXPECT_EQ(roots, std::vector<std::string>{"/"});
}

TEST(PathTest, ForwardsToThePathClass) {
  tav::Path p("/var/log/tav/tav2024.05.23.log");
  EXPECT_TRUE(p.isFile());
  // Counts var, log and tav but not the file name; indexes start at 0, so 1 is "log".
  EXPECT_EQ(p.depth(), 3);
  EXPECT_EQ(p[1], "log");
  EXPECT_EQ(p.getBaseName(), "tav2024.05.23");
  EXPECT_EQ(p.getExtension(), "log");
  EXPECT_EQ(p.parent().toString(), "/var/log/tav/");
  tav::Path copy(p);
  copy.setExtension("old").pushDirectory("x");
  EXPECT_EQ(copy.toString(), "/var/log/tav/x/tav2024.05.23.old");
  EXPECT_EQ(p.toString(), "/var/log/tav/tav2024.05.23.log") << "a copy is independent";
  // The drive has no Unix counterpart and is written as the first segment.
  EXPECT_EQ(tav::Path("C:\\tav\\log\\a.log", tav::Path::PATH_WINDOWS).toString(tav::Path::PATH_UNIX),
            "/C:/tav/log/a.log");
  tav::Path relative("a/b");
  EXPECT_TRUE(relative.isRelative());
  EXPECT_EQ(relative.absolute(tav::Path("/base/")).toString(), "/base/a/b");
  EXPECT_EQ(tav::Path(tav::Path("/d/"), "f.txt").toString(), "/d/f.txt");
  tav::Path a("/a"), b("/b");
  a.swap(b);
  EXPECT_EQ(a.toString(), "/b");
  // "/x" has no directories, so only index 0, the file name, is in range.
  EXPECT_THROW(tav::Path("/x").directory(5), std::exception);
}

TEST(PathTest, FindInAPathList) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tav_path_test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "needle.txt") << "x";
  tav::Path found;
  // The missing first folder is passed over and the search goes on to the next entry.
  EXPECT_TRUE(tav::Path::find("/nonexistent:" + dir.string(), "needle.txt", found));
  EXPECT_EQ(found.toString(), (dir / "needle.txt").string());
  EXPECT_FALSE(tav::Path::find("/nonexistent", "needle.txt", found));
  std::filesystem::remove_all(dir);
}

}  // namespace
