// The Debian packages tav and tav-dev, built by CPack from this build tree's
// programs and unpacked into a scratch folder: their version (the commit's,
// a later commit's greater) and changelog, file lists, control files and
// computed dependencies, lintian's verdict, the manual pages (the settings
// file's with every key the server reads), the hardening of the server's
// program; the maintainer scripts over that folder (DPKG_ROOT),
// with the commands that would change this machine's users recorded
// instead of run; then, from the unpacked layout alone, the installer fills
// a database of the private PostgreSQL server, the configuration tool
// writes the configuration and installs another database without a screen
// over the example data source, the first-administrator command makes the
// administrator, the server starts over it, the administrator logs in over
// TCP and REST with the password printed, reads a preamble text from the
// installation's data folder, and the stop command ends the server with exit
// code 0. Last, the unit passes systemd-analyze and its security check.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/private_db.h"

namespace {

namespace fs = std::filesystem;

using Ran = tavtest::CommandResult;

// A shell line, its exit code and both its outputs.
Ran Shell(const std::string& line) { return tavtest::RunCommand("( " + line + " ) 2>&1"); }

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ReadFile(const fs::path& path) {
  std::stringstream s;
  s << std::ifstream(path, std::ios::binary).rdbuf();
  return s.str();
}

unsigned Mode(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "curl", "deb-systemd-helper", "dpkg-statoverride"})
      if (Shell(std::string("command -v ") + tool).code != 0) GTEST_SKIP() << tool << " is not installed";
    std::string tmpl = "/tmp/tavpkg_XXXXXX";
    scratch_ = ::mkdtemp(tmpl.data());
    root_ = scratch_ / "root";
  }
  void TearDown() override {
    std::error_code ec;
    if (!scratch_.empty() && !std::getenv("TAV_KEEP_SERVER_DIR")) fs::remove_all(scratch_, ec);
  }

  // Runs a program of the unpacked package with its own libraries, under
  // the test's odbc.ini.
  std::string Env() const {
    return "env ASAN_OPTIONS=detect_leaks=0 LD_LIBRARY_PATH=" + Quote(libdir_.string()) +
           " ODBCSYSINI=" + Quote(tavtest::PrivateDb().dir) + " ODBCINI=" + Quote(odbc_ini_) + " ";
  }
  std::string Bin(const std::string& program) const { return Quote((root_ / "usr/bin" / program).string()); }

  // A maintainer script over the unpacked folder; the commands that create
  // users and hand files to them only write their command lines to calls.
  Ran Script(const std::string& name, const std::string& args) const {
    const fs::path stubs = scratch_ / "stubs";
    if (!fs::exists(stubs)) {
      fs::create_directories(stubs);
      for (const char* tool : {"addgroup", "adduser", "chown", "systemctl", "deb-systemd-invoke"}) {
        std::ofstream(stubs / tool) << "#!/bin/sh\necho \"" << tool << " $*\" >>\"" << (scratch_ / "calls").string()
                                    << "\"\n";
        fs::permissions(stubs / tool, fs::perms::owner_all);
      }
      // No user or group tav exists yet.
      std::ofstream(stubs / "getent") << "#!/bin/sh\nexit 2\n";
      fs::permissions(stubs / "getent", fs::perms::owner_all);
    }
    return Shell(Env() + "DPKG_ROOT=" + Quote(root_.string()) +
                 " DPKG_MAINTSCRIPT_PACKAGE=tav DPKG_MAINTSCRIPT_NAME=" + name + " PATH=" + Quote(stubs.string()) +
                 ":\"$PATH\" sh " + Quote((control_ / name).string()) + " " + args);
  }

  fs::path scratch_, root_, control_, libdir_;
  std::string odbc_ini_;
};

TEST_F(PackageTest, TheUnpackedPackageInstallsConfiguresAndRunsAParticipant) {
  // The packages, from the programs already built here.
  const Ran built = Shell("cd " + Quote(TAV_BINARY_DIR) + " && cpack -G DEB -B " + Quote(scratch_.string()));
  ASSERT_EQ(built.code, 0) << built.out;
  // cpack's staging copy of the installed tree is half a gigabyte of a
  // sanitizer build's programs the test never reads again.
  {
    std::error_code ec;
    fs::remove_all(scratch_ / "_CPack_Packages", ec);
  }
  // The version of a commit of this tree, as the packages' build gives it.
  const auto version_of = [](const std::string& commit) {
    std::string v = Shell("cmake -DTAV_SOURCE_DIR=" + Quote(TAV_SOURCE_DIR) + " -DTAV_COMMIT=" + commit +
                          " -DTAV_VERSION=3.15.0 -P " + Quote(std::string(TAV_SOURCE_DIR) + "/cmake/TavPackageVersion.cmake"))
                        .out;
    return v.substr(0, v.find('\n'));
  };
  const std::string version = version_of("HEAD");
  const bool in_git = Shell("git -C " + Quote(TAV_SOURCE_DIR) + " rev-parse --verify -q HEAD~1").code == 0;
  if (in_git) {
    // Each build names its commit as a snapshot of the release, and a later
    // commit's build upgrades an earlier one's (here also when both were
    // made in one second).
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(version, parts, std::regex(R"(3\.15\.0\+git([0-9]{8}\.[0-9]{6}\.[0-9]+\.[0-9a-f]{7})-1)")))
        << version;
    const std::string earlier = version_of("HEAD~1");
    EXPECT_NE(earlier, version);
    EXPECT_EQ(Shell("dpkg --compare-versions " + Quote(version) + " gt " + Quote(earlier)).code, 0)
        << version << " " << earlier;
    EXPECT_EQ(Shell("dpkg --compare-versions " + Quote(version) + " gt 3.15.0").code, 0) << version;
    // The builds that named the commit in the Debian revision
    // (3.15.0-1+git...), of this commit or an earlier one, are upgraded by it.
    const std::string last_form = "3.15.0-1+git" + earlier.substr(10, earlier.size() - 12);
    for (const std::string& old_form : {"3.15.0-1+git" + parts[1].str(), last_form})
      EXPECT_EQ(Shell("dpkg --compare-versions " + Quote(version) + " gt " + Quote(old_form)).code, 0)
          << version << " " << old_form;
    // dpkg itself takes this version over the earlier form's as an upgrade
    // (two packages of nothing but the versions, in a dpkg root of the test).
    const fs::path up = scratch_ / "upgrade";
    fs::create_directories(up / "root/var/lib/dpkg/updates");
    fs::create_directories(up / "root/var/lib/dpkg/info");
    std::ofstream(up / "root/var/lib/dpkg/status");
    for (const std::string& v : {last_form, version}) {
      fs::create_directories(up / v / "DEBIAN");
      std::ofstream(up / v / "DEBIAN/control") << "Package: tav\nVersion: " << v
                                                << "\nArchitecture: all\nMaintainer: T <t@example.org>\nDescription: v\n";
      ASSERT_EQ(Shell("dpkg-deb -b " + Quote((up / v).string()) + " " + Quote((up / (v + ".deb")).string())).code, 0);
      const Ran installed = Shell("dpkg --root=" + Quote((up / "root").string()) + " --force-script-chrootless -i " +
                                  Quote((up / (v + ".deb")).string()));
      ASSERT_EQ(installed.code, 0) << installed.out;
      if (v == version) {
        EXPECT_NE(installed.out.find("Unpacking tav (" + version + ") over (" + last_form + ")"), std::string::npos)
            << installed.out;
        EXPECT_EQ(installed.out.find("downgrad"), std::string::npos) << installed.out;
      }
    }
  }
  std::string deb, dev;
  for (const auto& e : fs::directory_iterator(scratch_)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("tav_" + version + "_", 0) == 0 && e.path().extension() == ".deb") deb = e.path().string();
    if (name.rfind("tav-dev_" + version + "_", 0) == 0 && e.path().extension() == ".deb") dev = e.path().string();
  }
  ASSERT_FALSE(deb.empty()) << version << "\n" << built.out;
  ASSERT_FALSE(dev.empty()) << version << "\n" << built.out;
  for (const std::string& package : {deb, dev}) {
    EXPECT_EQ(Shell("dpkg-deb -f " + Quote(package) + " Version").out, version + "\n");
    // The changelog's first entry is this build's.
    const std::string name = package == deb ? "tav" : "tav-dev";
    const std::string changelog =
        Shell("dpkg-deb --fsys-tarfile " + Quote(package) + " | tar -xO ./usr/share/doc/" + name +
              "/changelog.Debian.gz | gzip -dc")
            .out;
    EXPECT_EQ(changelog.substr(0, changelog.find('\n') + 1), "tav (" + version + ") bookworm; urgency=medium\n");
    // The entry lists what is new since the package before it, the build of
    // this commit's first parent, whose entry follows: the subjects of the
    // commits this one brought (itself, or what a merge merged), as git
    // lists them. dpkg-parsechangelog --since that package's version shows
    // this entry alone, as apt-listchanges would on that upgrade.
    if (in_git) {
      const std::string git = "git -C " + Quote(TAV_SOURCE_DIR) + " ";
      const auto first_line = [](std::string text) { return text.substr(0, text.find('\n')); };
      const std::string head = first_line(Shell(git + "rev-parse HEAD").out);
      const std::string since = first_line(Shell(git + "log -1 --format=%H HEAD -- server/debian/changelog.in").out);
      const bool parent_after_release = Shell(git + "merge-base --is-ancestor HEAD~1 " + since).code != 0;
      const bool later = std::stoll(Shell(git + "log -1 --format=%ct HEAD").out) >
                         std::stoll(Shell(git + "log -1 --format=%ct HEAD~1").out);
      const size_t end = changelog.find("\n -- ");
      const std::string entry = std::regex_replace(changelog.substr(0, end), std::regex(R"(\n {4})"), " ");
      std::vector<std::string> items;
      for (size_t at = entry.find("\n  * "); at != std::string::npos; at = entry.find("\n  * ", at + 1))
        items.push_back(entry.substr(at + 5, entry.find('\n', at + 1) - at - 5));
      std::vector<std::string> expected = {"Built from commit " + head + "."};
      std::stringstream brought(Shell(git + "log --no-merges --format=%s HEAD~1..HEAD ^" + since).out);
      for (std::string subject; std::getline(brought, subject);) expected.push_back(subject);
      if (head != since && parent_after_release && later) {
        EXPECT_EQ(items, expected) << changelog.substr(0, 4000);
        const std::string next = changelog.substr(end);
        EXPECT_NE(next.find("\n\ntav (" + version_of("HEAD~1") + ") bookworm; urgency=medium\n"), std::string::npos)
            << next.substr(0, 2000);
        const fs::path plain = scratch_ / (name + ".changelog");
        std::ofstream(plain) << changelog;
        const Ran since_installed = Shell("dpkg-parsechangelog -l " + Quote(plain.string()) + " --since " +
                                          Quote(version_of("HEAD~1")) + " -S Changes | grep '^tav ('");
        EXPECT_EQ(since_installed.out, "tav (" + version + ") bookworm; urgency=medium\n") << since_installed.out;
      } else {
        // This commit's own subject is there in any case.
        ASSERT_GE(expected.size(), 1u);
        EXPECT_NE(std::find(items.begin(), items.end(), expected[0]), items.end()) << entry;
      }
      // The versions descend, entry by entry, down to the release's.
      std::smatch heading;
      std::string rest = changelog, above;
      int entries = 0;
      while (std::regex_search(rest, heading, std::regex(R"((^|\n)tav \(([^)]+)\) bookworm)"))) {
        const std::string v = heading[2];
        if (!above.empty()) {
          EXPECT_EQ(Shell("dpkg --compare-versions " + Quote(above) + " gt " + Quote(v)).code, 0) << above << " " << v;
        }
        above = v;
        ++entries;
        rest = heading.suffix();
      }
      EXPECT_EQ(above, "3.15.0");
      EXPECT_GE(entries, 2);
      // So do the dates, the release's entry last, as Python's e-mail
      // module reads them.
      const fs::path plain = scratch_ / (name + ".dates");
      std::ofstream(plain) << changelog;
      const Ran dates = Shell(
          "/usr/bin/python3 -c \"import sys, email.utils as e; d = [e.parsedate_to_datetime(l[4:].split('  ')[-1]) "
          "for l in open(sys.argv[1]) if l.startswith(' -- ')]; "
          "print(len(d), sum(1 for a, b in zip(d, d[1:]) if a <= b))\" " +
          Quote(plain.string()));
      EXPECT_EQ(dates.out, std::to_string(entries) + " 0\n") << dates.out;
    }
  }

  const Ran list = Shell("dpkg-deb -c " + Quote(deb));
  ASSERT_EQ(list.code, 0) << list.out;
  for (const char* file : {"./usr/bin/tavserver",
                           "./usr/bin/tavserver-stop",
                           "./usr/bin/tavdbsetup",
                           "./usr/bin/tavconfig",
                           "./usr/bin/tav-workstation",
                           "./usr/bin/tav-password-hash",
                           "./usr/bin/tav-first-admin",
                           "libkxsys.so.3.15.0",
                           "libkxsys.so.3 -> ",
                           "libvelmix.so.3.15.0",
                           "libvelmix.so.3 -> ",
                           "./usr/share/tav/db/create_full_3.15.sql",
                           "./usr/share/tav/db/create_main_3.15.sql",
                           "./usr/share/tav/db/create_arch_3.15.sql",
                           "./usr/share/tav/db/db_full.sql",
                           "./usr/share/tav/preambles/agrtxt.txt",
                           "./usr/share/tav/preambles/anonymagrtxt.txt",
                           "./usr/share/tav/odbc.ini.example",
                           "./usr/lib/systemd/system/tavserver.service",
                           "./etc/tav/TavServer.ini.example",
                           "./usr/share/doc/tav/copyright",
                           "./usr/share/doc/tav/changelog.Debian.gz",
                           "./usr/share/doc/tav/README.md",
                           "./usr/lib/tmpfiles.d/tav.conf",
                           "./usr/share/man/man8/tavserver.8.gz",
                           "./usr/share/man/man8/tavserver-stop.8.gz",
                           "./usr/share/man/man8/tavdbsetup.8.gz",
                           "./usr/share/man/man8/tavconfig.8.gz",
                           "./usr/share/man/man8/tav-first-admin.8.gz",
                           "./usr/share/man/man1/tav-workstation.1.gz",
                           "./usr/share/man/man1/tav-password-hash.1.gz",
                           "./usr/share/man/man5/TavServer.ini.5.gz"})
    EXPECT_NE(list.out.find(file), std::string::npos) << file << " is not in the package:\n" << list.out;
  // The README's pages beside it, so that its links to docs/ hold there too.
  for (const auto& page : fs::directory_iterator(fs::path(TAV_SOURCE_DIR) / "docs"))
    if (page.path().extension() == ".md") {
      EXPECT_NE(list.out.find("./usr/share/doc/tav/docs/" + page.path().filename().string() + "\n"),
                std::string::npos)
          << page.path().filename() << " is not in the package:\n"
          << list.out;
    }
  // Nothing of the tests, benchmarks, fuzz targets or stand-ins, nor what
  // only building against the libraries needs.
  for (const char* pattern : {"_test", "bench", "fuzz", "velmix-service", "centre", "mq-router", "workstation.py",
                              "password_hash", "lsan", ".py", "./usr/include", "libkxsys.so ->", "libvelmix.so ->"})
    EXPECT_EQ(list.out.find(pattern), std::string::npos) << pattern << " is in the package:\n" << list.out;
  const Ran dev_list = Shell("dpkg-deb -c " + Quote(dev));
  ASSERT_EQ(dev_list.code, 0) << dev_list.out;
  for (const char* file :
       {"./usr/include/kxsys/kxsys.h", "./usr/include/kxsys/kx_msg.h", "libkxsys.so -> libkxsys.so.3",
        "libvelmix.so -> libvelmix.so.3", "./usr/share/doc/tav-dev/copyright", "./usr/share/doc/tav-dev/changelog.Debian.gz"})
    EXPECT_NE(dev_list.out.find(file), std::string::npos) << file << " is not in tav-dev:\n" << dev_list.out;
  for (const char* pattern : {"./usr/bin", "libkxsys.so.3.15.0", "libvelmix.so.3.15.0", "./etc"})
    EXPECT_EQ(dev_list.out.find(pattern), std::string::npos) << pattern << " is in tav-dev:\n" << dev_list.out;
  EXPECT_EQ(Shell("dpkg-deb -f " + Quote(dev) + " Depends").out, "tav (= " + version + ")\n");
  // Each package's synopsis is its own.
  const std::string synopsis = Shell("dpkg-deb -f " + Quote(deb) + " Description | head -1").out;
  const std::string dev_synopsis = Shell("dpkg-deb -f " + Quote(dev) + " Description | head -1").out;
  EXPECT_NE(synopsis, dev_synopsis);
  EXPECT_NE(dev_synopsis.find("development"), std::string::npos) << dev_synopsis;

  const Ran depends = Shell("dpkg-deb -f " + Quote(deb) + " Depends");
  ASSERT_EQ(depends.code, 0) << depends.out;
  // Found by dpkg-shlibdeps from the programs' own links, with the driver
  // that unixODBC loads at run time and the tool that makes the user.
  for (const char* package : {"libpocofoundation80", "libpoconetssl80", "libssl3", "libodbc2", "libncursesw6", "libc6",
                              "odbc-postgresql", "adduser"})
    EXPECT_NE(depends.out.find(package), std::string::npos) << package << " missing from " << depends.out;
  // Each package once.
  {
    std::map<std::string, int> named;
    std::stringstream fields(depends.out);
    for (std::string field; std::getline(fields, field, ',');) {
      field.erase(0, field.find_first_not_of(" \n"));
      ++named[field.substr(0, field.find_first_of(" (\n"))];
    }
    for (const auto& [package, count] : named) EXPECT_EQ(count, 1) << package << " in " << depends.out;
  }
  const auto control_file = [&](const std::string& name) {
    return Shell("dpkg-deb --ctrl-tarfile " + Quote(deb) + " | tar -xO ./" + name).out;
  };
  EXPECT_EQ(control_file("conffiles"), "/etc/tav/TavServer.ini.example\n");
  // The libraries' users depend on this package from this version on, and
  // the loader's cache is rebuilt once per dpkg run.
  EXPECT_EQ(control_file("shlibs"), "libkxsys 3 tav (>= " + version + ")\nlibvelmix 3 tav (>= " + version + ")\n");
  EXPECT_EQ(control_file("triggers"), "activate-noawait ldconfig\n");
  const std::string maintainer = Shell("dpkg-deb -f " + Quote(deb) + " Maintainer").out;
  EXPECT_TRUE(std::regex_search(maintainer, std::regex(R"(^[^<>]+ <[^@<>\s]+@[^@<>\s]+\.[a-z]+>\n$)"))) << maintainer;
  EXPECT_EQ(maintainer.find("root@"), std::string::npos) << maintainer;
  EXPECT_EQ(maintainer.find("localhost"), std::string::npos) << maintainer;

  // What a Debian administrator checks: lintian finds no error in either
  // package (warnings remain).
  if (Shell("command -v lintian").code == 0) {
    // (Its temporary files in the test's folder, which goes with the test.)
    const Ran lintian = Shell("TMPDIR=" + Quote(scratch_.string()) + " lintian --fail-on error --tag-display-limit 0 " +
                              Quote(deb) + " " + Quote(dev));
    EXPECT_EQ(lintian.code, 0) << lintian.out;
    EXPECT_FALSE(std::regex_search(lintian.out, std::regex(R"((^|\n)E: )"))) << lintian.out;
    // Nor anything about the version's form.
    EXPECT_FALSE(std::regex_search(lintian.out, std::regex(R"((^|\n)[EW]: \S+: [\w-]*(version|revision)[\w-]*)")))
        << lintian.out;
  }

  ASSERT_EQ(Shell("dpkg-deb -x " + Quote(deb) + " " + Quote(root_.string())).code, 0);
  control_ = scratch_ / "control";
  ASSERT_EQ(Shell("dpkg-deb -e " + Quote(deb) + " " + Quote(control_.string())).code, 0);
  for (const auto& e : fs::recursive_directory_iterator(root_ / "usr/lib"))
    if (e.path().filename() == "libkxsys.so.3") libdir_ = e.path().parent_path();
  ASSERT_FALSE(libdir_.empty());

  // The manual page as man shows it from the package's folder.
  if (Shell("command -v man").code == 0) {
    const Ran page = Shell("MANWIDTH=80 man -M " + Quote((root_ / "usr/share/man").string()) + " 8 tavserver | col -b");
    EXPECT_EQ(page.code, 0) << page.out;
    for (const char* text : {"TAVSERVER(8)", "NAME", "SYNOPSIS", "EXIT STATUS", "/etc/tav/TavServer.ini",
                             "/var/log/tav", "TavServer.ini(5)"})
      EXPECT_NE(page.out.find(text), std::string::npos) << text << "\n" << page.out;
    // The exit codes are the table of the log's page: 2 and 4 name each cause.
    const std::string flat = std::regex_replace(page.out, std::regex(R"(\s+)"), " ");
    const size_t two = flat.find(" 2 start-up failed but may work later");
    const size_t four = flat.find(" 4 start-up refused for a cause only an administrator mends");
    ASSERT_NE(two, std::string::npos) << flat;
    ASSERT_NE(four, std::string::npos) << flat;
    const std::string passing = flat.substr(two, flat.find(" 3 stopped after", two) - two);
    for (const char* cause : {"the database not reachable yet", "a port held by another program",
                              "ALLOW_CONNECTIONS false", "CONNECTION LIMIT",
                              "a file system without space or free inodes for the log, cache/ or a password file"})
      EXPECT_NE(passing.find(cause), std::string::npos) << cause << "\n" << passing;
    const std::string causes = flat.substr(four, flat.find(" killed by a signal ", four) - four);
    for (const char* cause : {"a setting that is not valid", "a settings file that is missing or cannot be read",
                              "a database user with a ; or a leading {", "a data source or database that does not exist",
                              "a login the database refuses", "a role without LOGIN", "pg_hba.conf",
                              "a database without a user", "a database that lacks a table or view the server uses",
                              "a password file", "log folder", "cache/ folder"})
      EXPECT_NE(causes.find(cause), std::string::npos) << cause << "\n" << causes;
    // As the log's page has them, row by row.
    const std::string readme = ReadFile(std::string(TAV_SOURCE_DIR) + "/docs/log.md");
    const size_t row = readme.find("\n| 4 | ");
    ASSERT_NE(row, std::string::npos);
    const std::string text = readme.substr(row + 7, readme.find(" |\n", row) - row - 7);
    EXPECT_NE(flat.find(std::regex_replace(text, std::regex("`"), "")), std::string::npos) << text << "\n" << flat;

    // The settings file's page lists every key the server reads, each
    // under its section: the keys as the server's readers name them.
    const Ran settings = Shell("MANWIDTH=200 man -M " + Quote((root_ / "usr/share/man").string()) +
                               " 5 TavServer.ini | col -b");
    EXPECT_EQ(settings.code, 0) << settings.out;
    std::map<std::string, std::string> spans;  // section -> its part of the page
    {
      std::stringstream lines(settings.out);
      std::string section;
      for (std::string line; std::getline(lines, line);) {
        std::smatch heading;
        if (std::regex_match(line, heading, std::regex(R"(   (\[[^\]]+\]|[A-Z][a-z].*))"))) section = heading[1];
        spans[section] += std::regex_replace(line, std::regex(R"(\s+)"), " ") + "\n";
      }
    }
    std::vector<std::pair<std::string, std::string>> keys;  // [section], key
    const std::string source = TAV_SOURCE_DIR;
    {
      const std::string reader = ReadFile(source + "/common/settings/settings.cpp");
      const std::map<std::string, std::string> sections = {{"kCommon", "[Common]"},
                                                           {"kRestApi", "[REST API]"},
                                                           {"kPasswordPolicy", "[Password Policy]"}};
      const std::regex call(R"re(Read(Int|Key|WideNumber)\((k\w+), "([^"]+)")re");
      for (auto it = std::sregex_iterator(reader.begin(), reader.end(), call); it != std::sregex_iterator(); ++it) {
        if ((*it)[2] == "kPreambles") continue;
        ASSERT_TRUE(sections.count((*it)[2])) << (*it)[0];
        keys.emplace_back(sections.at((*it)[2]), (*it)[3]);
      }
      const std::regex preamble(R"re(Read(Surety)?Preamble\("([^"]+)")re");
      for (auto it = std::sregex_iterator(reader.begin(), reader.end(), preamble); it != std::sregex_iterator(); ++it) {
        keys.emplace_back("[Preambles]", (*it)[2]);
        if (!(*it)[1].matched)
          for (const char* n : {"1", "4"}) keys.emplace_back("[Preambles]", (*it)[2].str() + n);
      }
      const std::string rest = ReadFile(source + "/rest/http_config.cpp");
      const std::regex http(R"re(config\.get\w+\("httpserver\.(\w+)")re");
      for (auto it = std::sregex_iterator(rest.begin(), rest.end(), http); it != std::sregex_iterator(); ++it)
        keys.emplace_back("[httpserver]", (*it)[1]);
      const std::string tls = ReadFile(source + "/rest/http_server.cpp");
      const std::regex tls_key(R"re(config\.get\w+\(kTls \+ "([\w.]+)")re");
      for (auto it = std::sregex_iterator(tls.begin(), tls.end(), tls_key); it != std::sregex_iterator(); ++it)
        keys.emplace_back("[openSSL.server]", (*it)[1]);
    }
    EXPECT_GE(keys.size(), 70u) << "the readers were not read as expected";
    for (const auto& [section, key] : keys) {
      const std::string& span = spans[section];
      EXPECT_TRUE(std::regex_search(span, std::regex("(^|[ ,])" + std::regex_replace(key, std::regex(R"([.])"), "\\.") +
                                                     "[ ,\n]")))
          << section << " " << key << " is not on the page\n" << span;
    }
    EXPECT_NE(spans["[Common]"].find("Default 10; 0: not watched"), std::string::npos) << spans["[Common]"];
  }

  // The log clean-up, with the package's own rule over a folder of the
  // test: a day file last written 31 days ago goes, one of 29 days stays.
  if (Shell("command -v systemd-tmpfiles").code == 0) {
    const std::string rule = ReadFile(root_ / "usr/lib/tmpfiles.d/tav.conf");
    const fs::path logs = scratch_ / "aged-logs";
    fs::create_directories(logs);
    std::string local = rule;
    ASSERT_NE(local.find("\ne /var/log/tav "), std::string::npos) << rule;
    local.replace(local.find("\ne /var/log/tav ") + 3, 12, logs.string());
    std::ofstream(scratch_ / "tav-tmpfiles.conf") << local;
    for (const char* name : {"tav2026.11.01.log", "tav2026.11.30.log"}) std::ofstream(logs / name) << "x\r\n";
    ASSERT_EQ(Shell("touch -d '31 days ago' " + Quote((logs / "tav2026.11.01.log").string()) + " && touch -d '29 days ago' " +
                    Quote((logs / "tav2026.11.30.log").string()))
                  .code,
              0);
    const Ran cleaned = Shell("systemd-tmpfiles --clean " + Quote((scratch_ / "tav-tmpfiles.conf").string()));
    EXPECT_EQ(cleaned.code, 0) << cleaned.out;
    EXPECT_FALSE(fs::exists(logs / "tav2026.11.01.log"));
    EXPECT_TRUE(fs::exists(logs / "tav2026.11.30.log"));
  }

  // The server's program as packaged: bound at load with its relocations
  // read-only afterwards, buffers on the stack guarded, and, where the
  // build optimises, glibc's checked string and memory functions.
  if (Shell("command -v readelf").code == 0) {
    const std::string server = Quote((root_ / "usr/bin/tavserver").string());
    const std::string dynamic = Shell("readelf -d -W " + server).out;
    EXPECT_TRUE(std::regex_search(dynamic, std::regex(R"(\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\)\s+Flags:.* NOW)")))
        << dynamic;
    EXPECT_NE(Shell("readelf -l -W " + server).out.find("GNU_RELRO"), std::string::npos);
    const std::string symbols = Shell("readelf --dyn-syms -W " + server).out;
    EXPECT_NE(symbols.find(" __stack_chk_fail"), std::string::npos) << "no stack protector";
#if defined(__OPTIMIZE__)
    EXPECT_TRUE(std::regex_search(symbols, std::regex(R"( __[a-z_]+_chk(@|\s|$))"))) << "no fortified calls";
#endif
#if !defined(__SANITIZE_ADDRESS__)
    // A sanitizer build's programs load at a fixed address on purpose.
    EXPECT_NE(Shell("readelf -h " + server).out.find("DYN (Position-Independent Executable"), std::string::npos);
#endif
  }

  // The test's own databases, each behind a data source of its own: one
  // for the installer alone, one for the configuration tool's install run,
  // over which the server then runs. The second is the package's example
  // data source, pointed at the private server.
  const std::string direct = tavtest::CreateTestDatabase("tavpkg_direct");
  const std::string database = tavtest::CreateTestDatabase("tavpkg");
  const std::string empty = tavtest::CreateTestDatabase("tavpkg_empty");
  {
    const std::string base = ReadFile(tavtest::PrivateDb().dir + "/odbc.ini");
    const auto section_of = [](const std::string& text, const std::string& dsn) {
      std::string section = text.substr(text.find("\n[tav]\n") + 1);
      if (const size_t next = section.find("\n[", 1); next != std::string::npos) section.resize(next + 1);
      section.replace(0, 5, "[" + dsn + "]");
      return section;
    };
    const auto value = [](const std::string& section, const std::string& key) {
      const size_t p = section.find("\n" + key + "=") + key.size() + 2;
      return section.substr(p, section.find('\n', p) - p);
    };
    const auto set = [](std::string& section, const std::string& key, const std::string& text) {
      const size_t p = section.find("\n" + key + "=");
      ASSERT_NE(p, std::string::npos) << key << " is not in " << section;
      section.replace(p + key.size() + 2, section.find('\n', p + 1) - p - key.size() - 2, text);
    };
    const std::string server = section_of("\n" + base, "pkgdirect");
    std::string installer = server;
    set(installer, "Database", direct);
    std::string example = section_of(ReadFile(root_ / "usr/share/tav/odbc.ini.example"), "pkgdsn");
    for (const char* key : {"Servername", "Port", "Username"}) set(example, key, value(server, key));
    set(example, "Database", database);
    odbc_ini_ = (scratch_ / "odbc.ini").string();
    // A database server that is not running: nothing listens at the
    // address the data source names.
    std::string stopped = section_of("\n" + example, "pkgstopped");
    set(stopped, "Port", "1");
    // A database made but not installed.
    std::string uninstalled = section_of("\n" + example, "pkgempty");
    set(uninstalled, "Database", empty);
    // The server's database again, its connections written down by the
    // driver (each with the password it was given).
    std::string logged = section_of("\n" + example, "pkgone");
    set(logged, "CommLog", "1");
    std::ofstream(odbc_ini_) << base << "\n" << installer << "\n" << example << "\n" << stopped << "\n"
                             << uninstalled << "\n" << logged;
  }

  // The first configuration: the package's postinst writes the INI from the
  // example and makes the service's folders.
  // The administrator gave the log folder another owner and mode with
  // dpkg-statoverride before the installation.
  const fs::path conf = root_ / "etc/tav/TavServer.ini";
  for (const char* script : {"postinst", "prerm", "postrm"})
    EXPECT_EQ(Shell("sh -n " + Quote((control_ / script).string())).code, 0) << script;
  fs::create_directories(root_ / "var/lib/dpkg");
  std::ofstream(root_ / "var/lib/dpkg/statoverride") << "root adm 0770 /var/log/tav\n";
  Ran configured = Script("postinst", "configure");
  ASSERT_EQ(configured.code, 0) << configured.out;
  std::string calls = ReadFile(scratch_ / "calls");
  EXPECT_NE(calls.find("addgroup --quiet --system tav\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("adduser --quiet --system --ingroup tav --home /var/lib/tav"), std::string::npos) << calls;
  EXPECT_NE(calls.find("chown root:tav " + conf.string() + "\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("chown tav:tav " + (root_ / "var/lib/tav").string() + "\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("chown root:adm " + (root_ / "var/log/tav").string() + "\n"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("systemctl"), std::string::npos) << "the unit is left alone: " << calls;
  EXPECT_EQ(Mode(root_ / "var/lib/tav"), 0750u);
  EXPECT_EQ(Mode(root_ / "var/log/tav"), 0770u);
  EXPECT_EQ(Mode(conf), 0640u);
  EXPECT_NE(ReadFile(conf).find("Log=/var/log/tav"), std::string::npos) << ReadFile(conf);
  EXPECT_EQ(fs::canonical(root_ / "var/lib/tav/TavServer.ini"), fs::canonical(conf));
  // The administrator enables the unit ("systemctl enable tavserver") and
  // narrows the data folder; an upgrade keeps the configuration, the
  // folder and the enable link as they were left.
  const fs::path wants = root_ / "etc/systemd/system/multi-user.target.wants/tavserver.service";
  fs::create_directories(wants.parent_path());
  fs::create_symlink("/usr/lib/systemd/system/tavserver.service", wants);
  fs::permissions(root_ / "var/lib/tav", fs::perms::owner_all);
  std::ofstream(conf, std::ios::app) << "; edited\r\n";
  const std::string edited = ReadFile(conf);
  fs::remove(scratch_ / "calls");
  configured = Script("postinst", "configure 3.15.0");
  ASSERT_EQ(configured.code, 0) << configured.out;
  EXPECT_EQ(ReadFile(conf), edited);
  EXPECT_EQ(Mode(root_ / "var/lib/tav"), 0700u);
  EXPECT_EQ(Mode(root_ / "var/log/tav"), 0770u);
  calls = ReadFile(scratch_ / "calls");
  EXPECT_EQ(calls.find("chown"), std::string::npos) << calls;
  EXPECT_TRUE(fs::is_symlink(wants));
  fs::permissions(root_ / "var/lib/tav", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // A configuration tool that fails fails the installation, with its code.
  fs::rename(conf, scratch_ / "kept.ini");
  fs::rename(root_ / "etc/tav/TavServer.ini.example", scratch_ / "example.ini");
  const Ran failed = Script("postinst", "configure");
  EXPECT_EQ(failed.code, 2) << failed.out;
  EXPECT_NE(failed.out.find("tavconfig failed with exit code 2"), std::string::npos) << failed.out;
  EXPECT_FALSE(fs::exists(conf));
  fs::rename(scratch_ / "example.ini", root_ / "etc/tav/TavServer.ini.example");
  fs::rename(scratch_ / "kept.ini", conf);

  // A database by the installer alone, from the data folder (its working
  // folder holds no script), by the command of the packaged page on
  // installing a server, as written.
  const std::string var = (root_ / "var/lib/tav").string();
  const std::string transcript = (root_ / "var/log/tav/install.txt").string();
  {
    const std::string readme = ReadFile(root_ / "usr/share/doc/tav/docs/install.md");
    std::smatch step;
    ASSERT_TRUE(std::regex_search(readme, step, std::regex(R"(\n +(TAVDBSETUP_PASSWORD=SECRET tavdbsetup --install [^\n]+)\n)")))
        << readme;
    std::string command = step[1];
    const auto put = [&](const std::string& from, const std::string& to) {
      const size_t p = command.find(from);
      ASSERT_NE(p, std::string::npos) << from << " is not in " << command;
      command.replace(p, from.size(), to);
    };
    put("tavdbsetup", Env() + Bin("tavdbsetup"));
    put("-d DSN", "-d pkgdirect");
    put("zul_id=CODE", "zul_id=LOC02");
    put("/var/log/tav/install.txt", Quote(transcript));
    const Ran installed = Shell("cd " + Quote(var) + " && " + command + " </dev/null");
    ASSERT_EQ(installed.code, 0) << command << "\n" << installed.out << ReadFile(transcript);
  }
  EXPECT_EQ(tavtest::Psql(direct, "SELECT value FROM system WHERE name = 'zul_id';"), "LOC02");
  // The first administrator of a database made but not installed yet: the
  // command names the install step.
  {
    const fs::path ini = scratch_ / "empty_db.ini";
    std::ofstream(ini) << "[Common]\r\nDSN=pkgempty\r\n";
    const Ran refused = Shell(Env() + Bin("tav-first-admin") + " " + Quote(ini.string()));
    EXPECT_EQ(refused.code, 2) << refused.out;
    EXPECT_NE(refused.out.find("is not installed yet"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("tavdbsetup --install"), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find("password:"), std::string::npos) << refused.out;
  }

  // The administrator's configuration and database in one run of the
  // configuration tool without a screen: the unpacked installer beside it,
  // the scripts from the data folder.
  uint16_t port = tavtest::FreePort(), http_port = tavtest::FreePort();
  // The configuration as the package leaves it: root's, readable by the
  // service's group only (here the group of the user nobody, as the stubbed
  // maintainer scripts made no group). The tool run as root keeps both.
  const bool as_root = ::geteuid() == 0;
  const gid_t service_group = 65534;
  if (as_root) {
    ASSERT_EQ(::chown(conf.c_str(), 0, service_group), 0);
  }
  fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const Ran edited_conf =
      Shell(Env() + Bin("tavconfig") + " --install --headless --installdir=" + Quote(var) + " -i " +
            Quote(conf.string()) + " -o " + Quote(conf.string()) +
            " -P Common.zul_code=LOC01 -P Common.DSN=pkgdsn '-PCommon.Archive DSN=pkgdsn'" +
            // The mail account as docs/install.md gives it: the mail sections'
            // keys, and for an install run the [Common] ones it asks for.
            " -P sendParam.login=LOC01 -P sendParam.password=standin -P recvParam.login=LOC01"
            " -P recvParam.password=standin '-PCommon.Mail User=LOC01' '-PCommon.Mail Password=standin'" +
            " -P Common.RequestHandbooksOnStart=0 -P Common.Port=" + std::to_string(port) +
            " '-PREST API.HttpPort=" + std::to_string(http_port) + "' -P Common.Log=" +
            Quote((root_ / "var/log/tav").string()));
  ASSERT_EQ(edited_conf.code, 0) << edited_conf.out;
  {
    struct stat st {};
    ASSERT_EQ(::stat(conf.c_str(), &st), 0);
    EXPECT_EQ(Mode(conf), 0640u);
    if (as_root) {
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(st.st_gid, service_group);
    }
  }
  EXPECT_NE(edited_conf.out.find("current directory for DbSetup " + (root_ / "usr/share/tav/db").string()),
            std::string::npos)
      << edited_conf.out;
  EXPECT_EQ(tavtest::Psql(database, "SELECT value FROM system WHERE name = 'zul_id';"), "LOC01");
  {
    const std::string written = ReadFile(conf);
    for (const char* section : {"[sendParam]\r\n", "[recvParam]\r\n"}) {
      const size_t at = written.find(section);
      ASSERT_NE(at, std::string::npos) << written;
      const std::string body = written.substr(at, written.find("\r\n[", at + 1) - at);
      EXPECT_NE(body.find("\r\nlogin=LOC01\r\n"), std::string::npos) << body;
      EXPECT_EQ(body.find("CHANGEME"), std::string::npos) << body;
    }
  }
  // The first administrator, by the package's own command over the
  // configuration: the password is printed once and stored only salted. A
  // data source that does not exist is named and nothing is printed.
  {
    const fs::path wrong = scratch_ / "wrong_dsn.ini";
    std::ofstream(wrong) << "[Common]\r\nDSN=pkgnosuchdsn\r\n";
    const Ran refused = Shell(Env() + Bin("tav-first-admin") + " " + Quote(wrong.string()));
    EXPECT_EQ(refused.code, 2) << refused.out;
    EXPECT_NE(refused.out.find("pkgnosuchdsn"), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find("password:"), std::string::npos) << refused.out;
  }
  const Ran admin = Shell(Env() + Bin("tav-first-admin") + " " + Quote(conf.string()));
  ASSERT_EQ(admin.code, 0) << admin.out;
  std::smatch printed;
  ASSERT_TRUE(std::regex_search(admin.out, printed, std::regex(R"(administrator 'admin', password: (\S+)\n)")))
      << admin.out;
  const std::string password = printed[1];
  EXPECT_GE(password.size(), 12u);
  const std::string stored = tavtest::Psql(database, "SELECT password FROM \"user\" WHERE name = 'admin';");
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored.find(password), std::string::npos) << stored;
  // Once only: a database with a user keeps its users.
  const Ran again = Shell(Env() + Bin("tav-first-admin") + " " + Quote(conf.string()));
  EXPECT_EQ(again.code, 3) << again.out;
  EXPECT_EQ(again.out.find("password:"), std::string::npos) << again.out;
  EXPECT_EQ(tavtest::Psql(database, "SELECT count(*) || ' ' || max(password) FROM \"user\";"), "1 " + stored);

  // The server from the unpacked folder, as the unit starts it.
  const std::string event = "tavpkg-" + std::to_string(::getpid());
  const fs::path out = scratch_ / "tavserver.out";
  const std::string log_dir = (root_ / "var/log/tav").string();
  auto log = [&] { return Shell("cat " + Quote(log_dir) + "/*.log 2>/dev/null | iconv -f cp1251 -t utf-8").out; };
  // As the unit runs it: as the service's user (here nobody, whose group
  // the configuration was given above), which owns its two folders and
  // reads the configuration through its group alone.
  // The data source file stands in for the system's: the driver manager
  // reads a user's data sources only from a file of that user's own.
  if (as_root) {
    fs::permissions(scratch_, fs::perms::others_exec, fs::perm_options::add);
    ASSERT_EQ(Shell("chown -R " + std::to_string(service_group) + ":" + std::to_string(service_group) + " " +
                    Quote(var) + " " + Quote(log_dir) + " " + Quote(odbc_ini_))
                  .code,
              0);
  }
  pid_t pid = -1;
  bool started = false;
  for (int attempt = 0; !started; ++attempt) {
    pid = ::fork();
    if (pid == 0) {
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      ::setenv("LD_LIBRARY_PATH", libdir_.c_str(), 1);
      ::setenv("ODBCSYSINI", tavtest::PrivateDb().dir.c_str(), 1);
      ::setenv("ODBCINI", odbc_ini_.c_str(), 1);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) ::_exit(126);
      if (as_root && (::setgroups(0, nullptr) != 0 || ::setgid(service_group) != 0 || ::setuid(service_group) != 0))
        ::_exit(125);
      if (::chdir(var.c_str()) != 0) ::_exit(126);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      const std::string program = (root_ / "usr/bin/tavserver").string(), name = "-E" + event;
      ::execl(program.c_str(), program.c_str(), conf.c_str(), name.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    bool ended = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
         !started && !ended && std::chrono::steady_clock::now() < until;) {
      started = ReadFile(out).find("TavServer started.") != std::string::npos;
      ended = !started && ::waitpid(pid, nullptr, WNOHANG) == pid;
      if (!started && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (started) break;
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    // A port another test took between the probe and the bind: fresh ones.
    const std::string text = log();
    const bool taken = text.find("Address already in use") != std::string::npos ||
                       text.find("Не удалось привязать слушающий сокет TCP к порту.") != std::string::npos;
    if (!ended || !taken || attempt == 3) FAIL() << ReadFile(out) << text;
    port = tavtest::FreePort();
    http_port = tavtest::FreePort();
    const Ran repicked = Shell(Env() + Bin("tavconfig") + " --configure --headless --installdir=" + Quote(var) +
                               " -i " + Quote(conf.string()) + " -o " + Quote(conf.string()) + " -P Common.Port=" +
                               std::to_string(port) + " '-PREST API.HttpPort=" + std::to_string(http_port) + "'");
    ASSERT_EQ(repicked.code, 0) << repicked.out;
    Shell("rm -f " + Quote(log_dir) + "/*.log");
  }
  if (as_root) {
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    EXPECT_NE(status.find("\nUid:\t" + std::to_string(service_group) + "\t"), std::string::npos)
        << "the server runs as the service's user: " << status;
  }

  const std::string ws = Env() + Bin("tav-workstation") + " --port " + std::to_string(port) +
                         " --user admin --password " + Quote(password) + " ";
  const Ran users = Shell(ws + "users");
  EXPECT_EQ(users.code, 0) << users.out;
  EXPECT_NE(users.out.find("admin"), std::string::npos) << users.out;
  // The agreement preamble: no file beside the INI, so the data folder's.
  const Ran preamble = Shell(ws + "send eParamStringQuery '\"\\u0001\\u0000\\u0000\\u0000\"' | iconv -f utf-8 -t cp1251");
  const std::string shipped = ReadFile(root_ / "usr/share/tav/preambles/agrtxt.txt");
  EXPECT_FALSE(shipped.empty());
  EXPECT_NE(preamble.out.find(shipped), std::string::npos) << preamble.out;
  const Ran rest = Shell("curl -s -o /dev/null -w '%{http_code}' -u " + Quote("admin:" + password) +
                         " http://127.0.0.1:" + std::to_string(http_port) + "/dicts/currencies");
  EXPECT_EQ(rest.out, "200");

  const Ran stop = Shell(Env() + Bin("tavserver-stop") + " " + event);
  EXPECT_EQ(stop.code, 0) << stop.out;
  int status = -1;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       ::waitpid(pid, &status, WNOHANG) != pid;) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ReadFile(out);

  // Start-ups that fail, from the unpacked layout: a line on the standard
  // error stream that says what failed (the log has its own), and the exit
  // code that tells the unit whether a restart may mend it: 2 for a start
  // that may work later, 4 for one only an administrator mends.
  {
    const std::string ini = ReadFile(conf);
    // The configuration with one [Common] key set (added when missing).
    const auto with = [&](const std::string& key, const std::string& value) {
      std::string text = ini;
      const size_t p = text.find("\n" + key + "=");
      if (p == std::string::npos)
        text.insert(text.find("[Common]\r\n") + 10, key + "=" + value + "\r\n");
      else
        text.replace(p + 1, text.find('\r', p) - p - 1, key + "=" + value);
      return text;
    };
    tavtest::PortHolder holder(port);
    ASSERT_TRUE(holder.held());
    struct Case {
      const char* what;
      std::string ini;  // empty: no file
      std::string said, logged;
      int code;
    } cases[] = {
        {"missing settings file", "", "the settings file " + (scratch_ / "failing.ini").string() + " does not exist",
         "", 4},
        {"data source that does not exist", with("DSN", "pkgnosuchdsn"),
         "the main database (DSN 'pkgnosuchdsn') cannot be opened: [IM002]", "", 4},
        {"database server not running", with("DSN", "pkgstopped"),
         "the main database (DSN 'pkgstopped') cannot be opened: [08", "", 2},
        {"number with a typo", with("Port", "72l1"), "[Common] Port = '72l1' is not a number", "", 4},
        {"operator port held by another program", with("ListenAddress", "127.0.0.1"),
         "the operator port cannot be bound (127.0.0.1:" + std::to_string(port) + ": Address already in use)",
         "TCP listener 127.0.0.1:" + std::to_string(port) + ": Address already in use", 2},
    };
    const fs::path failing = scratch_ / "failing.ini";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      fs::remove(failing);
      if (!c.ini.empty()) std::ofstream(failing, std::ios::binary) << c.ini;
      Shell("rm -f " + Quote(log_dir) + "/*.log");
      const Ran failed = Shell("cd " + Quote(var) + " && " + Env() + Bin("tavserver") + " " + Quote(failing.string()) +
                               " -E" + event + " 2>&1 >/dev/null");
      EXPECT_EQ(failed.code, c.code) << failed.out;
      EXPECT_NE(failed.out.find("tavserver: start-up failed: "), std::string::npos) << failed.out;
      EXPECT_NE(failed.out.find(c.said), std::string::npos) << c.said << "\n" << failed.out;
      if (!c.logged.empty()) {
        EXPECT_NE(log().find(c.logged), std::string::npos) << c.logged << "\n" << log();
      }
    }

    // A start over the configuration (or one edited), as root or as the
    // service's user; its standard error stream. The operator port is held
    // above, so a start that gets past its log, its cache folder and both
    // databases fails there.
    const std::string bound = "the operator port cannot be bound";
    const auto start = [&](const std::string& text, const std::string& prefix, const std::string& env) {
      std::ofstream(failing, std::ios::binary | std::ios::trunc) << text;
      if (as_root) (void)::chown(failing.c_str(), 0, service_group);
      fs::permissions(failing, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
      return Shell("cd " + Quote(var) + " && " + prefix + Env() + env + " sh -c " +
                   Quote("echo $$ >" + Quote((scratch_ / "started.pid").string()) + "; exec " + Bin("tavserver") + " " +
                         Quote(failing.string()) + " -E" + event) +
                   " 2>&1 >/dev/null");
    };
    // One key of a configuration set, or removed (an empty value).
    const auto edit = [](std::string text, const std::string& key, const std::string& value) {
      const size_t p = text.find("\n" + key + "=");
      if (p != std::string::npos) text.erase(p + 1, text.find("\r\n", p) + 1 - p);
      if (!value.empty()) text.insert(text.find("[Common]\r\n") + 10, key + "=" + value + "\r\n");
      return text;
    };

    // One database (the archive's data source the main one, one login):
    // one change of the password is all it takes, in the password file the
    // unit offers (over the package's own INI, whose APwd is a copy, or
    // over one without Pwd, AUser and APwd) or in the INI through the
    // configuration tool, which keeps its copy in APwd as it was: the
    // archive's connection takes the main password too, as the driver's
    // record of each connection shows.
    const std::string one = edit(edit(ini, "DSN", "pkgone"), "Archive DSN", "pkgone");
    const fs::path secret = scratch_ / "db_password";
    std::ofstream(secret) << "pkg-one-secret\n";
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    const std::string text = edit(edit(edit(one, "Pwd", ""), "APwd", ""), "AUser", "");
    std::string changed;
    {
      const fs::path copy = scratch_ / "one.ini";
      std::ofstream(copy, std::ios::binary) << edit(edit(edit(one, "Pwd", "pkg-old"), "APwd", "pkg-old"), "AUser", "tav");
      const Ran configured = Shell(Env() + Bin("tavconfig") + " --configure --headless --installdir=" + Quote(var) +
                                   " -i " + Quote(copy.string()) + " -o " + Quote(copy.string()) +
                                   " -P Common.Pwd=pkg-changed");
      ASSERT_EQ(configured.code, 0) << configured.out;
      changed = ReadFile(copy);
    }
    const struct {
      const char* what;
      std::string ini, env, password;
    } ones[] = {
        {"the password file over the package's INI",
         edit(edit(edit(one, "Pwd", "change-me"), "APwd", "change-me"), "AUser", "tav"),
         "TAVSERVER_DB_PASSWORD_FILE=" + Quote(secret.string()), "pkg-one-secret"},
        {"the password file, no password in the INI", text, "TAVSERVER_DB_PASSWORD_FILE=" + Quote(secret.string()),
         "pkg-one-secret"},
        {"Pwd changed by the configuration tool", changed, "", "pkg-changed"},
    };
    for (const auto& c : ones) {
      SCOPED_TRACE(c.what);
      const Ran started_one = start(c.ini, "", c.env);
      EXPECT_EQ(started_one.code, 2) << started_one.out;
      EXPECT_NE(started_one.out.find(bound), std::string::npos) << started_one.out;
      const std::string pid = ReadFile(scratch_ / "started.pid").substr(0, ReadFile(scratch_ / "started.pid").find('\n'));
      const Ran record = Shell("cat /tmp/psqlodbc_*[a-z]" + pid + ".log; rm -f /tmp/psqlodbc_*[a-z]" + pid + ".log");
      std::stringstream lines(record.out);
      int connections = 0;
      for (std::string line; std::getline(lines, line);) {
        if (line.find("PQconnectdbParams") == std::string::npos) continue;
        ++connections;
        EXPECT_NE(line.find("password='" + c.password + "'"), std::string::npos) << line;
      }
      EXPECT_GE(connections, 2) << record.out;
    }
    {
      // A password file that cannot be read: the failure comes before the
      // log is opened, is said on the standard error stream alone, and
      // leaves no file in the working folder.
      Shell("rm -f " + Quote(var) + "/*.log");
      const Ran early = start(text, "", "TAVSERVER_DB_PASSWORD_FILE=" + Quote((scratch_ / "no_such_password").string()));
      EXPECT_EQ(early.code, 4) << early.out;
      EXPECT_NE(early.out.find("a database password cannot be read"), std::string::npos) << early.out;
      EXPECT_NE(early.out.find("; not logged (the failure came before the log in " + log_dir), std::string::npos)
          << early.out;
      EXPECT_EQ(Shell("ls " + Quote(var) + "/*.log").code, 2) << Shell("ls -l " + Quote(var)).out;
    }

    // A start as root, then as the service's user: what the root start
    // made is root's, the service's start names the file (then the
    // folder) and the system's reason, until docs/install.md's chown gives
    // them back.
    if (as_root) {
      Shell("rm -rf " + Quote(var + "/cache") + " " + Quote(log_dir) + "/*.log");
      const Ran by_root = start(ini, "", "");
      EXPECT_EQ(by_root.code, 2) << by_root.out;
      EXPECT_NE(by_root.out.find("running as root; the files it makes"), std::string::npos) << by_root.out;
      EXPECT_NE(by_root.out.find("belong to root"), std::string::npos) << by_root.out;
      std::string day;
      for (const auto& e : fs::directory_iterator(log_dir))
        if (e.path().extension() == ".log") day = e.path().string();
      ASSERT_FALSE(day.empty());
      ASSERT_TRUE(fs::is_directory(var + "/cache"));
      const std::string service = "setpriv --reuid=" + std::to_string(service_group) +
                                  " --regid=" + std::to_string(service_group) + " --clear-groups ";
      // A refusal an administrator must mend.
      const Ran log_refused = start(ini, service, "");
      EXPECT_EQ(log_refused.code, 4) << log_refused.out;
      EXPECT_NE(log_refused.out.find("the log file " + day + " cannot be opened (Permission denied; the file belongs to root)"),
                std::string::npos)
          << log_refused.out;
      ASSERT_EQ(::chown(day.c_str(), service_group, service_group), 0);
      // The timeline file the root start wrote holds the secret of the
      // marks, for its owner alone.
      const std::string timeline = var + "/db_timeline";
      if (fs::exists(timeline)) {
        const Ran timeline_refused = start(ini, service, "");
        EXPECT_EQ(timeline_refused.code, 4) << timeline_refused.out;
        EXPECT_NE(timeline_refused.out.find("the timeline file " + timeline +
                                            " cannot be opened (Permission denied): it belongs to root (user id 0, "
                                            "mode 600)"),
                  std::string::npos)
            << timeline_refused.out;
        ASSERT_EQ(::chown(timeline.c_str(), service_group, service_group), 0);
      }
      const Ran cache_refused = start(ini, service, "");
      EXPECT_EQ(cache_refused.code, 4) << cache_refused.out;
      EXPECT_NE(cache_refused.out.find("the message-part cache folder " + var +
                                       "/cache cannot be written (Permission denied; it belongs to root)"),
                std::string::npos)
          << cache_refused.out;
      const std::string owner = std::to_string(service_group) + ":" + std::to_string(service_group);
      ASSERT_EQ(Shell("chown -R " + owner + " " + Quote(log_dir) + " " + Quote(var)).code, 0);
      const Ran mended = start(ini, service, "");
      EXPECT_EQ(mended.code, 2) << mended.out;
      EXPECT_NE(mended.out.find(bound), std::string::npos) << mended.out;
    }
  }

  // Remove keeps the configuration, the data and the logs, and masks the
  // unit whose file is gone; purge takes them, the administrator's enable
  // link and the mask.
  const fs::path mask = root_ / "etc/systemd/system/tavserver.service";
  ASSERT_EQ(Script("postrm", "remove").code, 0);
  EXPECT_TRUE(fs::exists(conf));
  EXPECT_TRUE(fs::exists(root_ / "var/log/tav/install.txt"));
  EXPECT_FALSE(fs::is_empty(root_ / "var/log/tav"));
  EXPECT_TRUE(fs::is_symlink(wants));
  EXPECT_TRUE(fs::is_symlink(mask) && fs::read_symlink(mask) == "/dev/null");
  // What the package's files tell the administrator to put under /etc/tav
  // (the password files at the paths the unit names, a preamble beside the
  // configuration) and what tavconfig leaves there (its backup, the
  // temporary file of a killed run): a purge leaves none of them, and so no
  // file under /etc/tav. dpkg removes the conffile before the script runs.
  const fs::path etc = root_ / "etc/tav";
  {
    const std::string unit_text = ReadFile(root_ / "usr/lib/systemd/system/tavserver.service");
    std::smatch named;
    for (const char* variable : {"TAVSERVER_DB_PASSWORD_FILE", "TAVSERVER_ARCH_PASSWORD_FILE"}) {
      ASSERT_TRUE(std::regex_search(unit_text, named, std::regex(std::string(variable) + "=(/etc/tav/[^\\s]+)")))
          << variable << "\n" << unit_text;
      std::ofstream(root_ / named[1].str().substr(1)) << "secret\n";
    }
    fs::create_directories(etc / "preambles");
    std::ofstream(etc / "preambles/agrtxt.txt") << "agreement\n";
    std::ofstream(etc / "TavServer.bak") << "[Common]\r\nPwd=old\r\n";
    std::ofstream(etc / "TavServer.ini.tmp4242") << "[Common]\r\nPwd=half\r\n";
  }
  ASSERT_TRUE(fs::exists(etc / "db_password"));
  ASSERT_TRUE(fs::exists(etc / "arch_password"));
  fs::remove(etc / "TavServer.ini.example");
  const Ran purged = Script("postrm", "purge");
  ASSERT_EQ(purged.code, 0) << purged.out;
  EXPECT_FALSE(fs::exists(conf));
  EXPECT_FALSE(fs::exists(etc)) << Shell("find " + Quote(etc.string())).out;
  EXPECT_EQ(purged.out, "");
  EXPECT_FALSE(fs::exists(root_ / "var/lib/tav"));
  EXPECT_FALSE(fs::exists(root_ / "var/log/tav"));
  EXPECT_FALSE(fs::is_symlink(wants));
  EXPECT_FALSE(fs::is_symlink(mask));
  // A file the package does not name is the administrator's: it stays, and
  // the purge says why /etc/tav does, naming each such file by its path
  // (one among the preambles too). A drop-in of the unit (systemctl edit)
  // stays, named with what it does then.
  fs::create_directories(etc / "preambles");
  std::ofstream(etc / "TavServer.ini") << "[Common]\r\n";
  std::ofstream(etc / "notes.txt") << "mine\n";
  std::ofstream(etc / "preambles/agrtxt.txt") << "agreement\n";
  std::ofstream(etc / "preambles/own agreement.txt") << "mine\n";
  const fs::path dropins = root_ / "etc/systemd/system/tavserver.service.d";
  fs::create_directories(dropins);
  std::ofstream(dropins / "override.conf") << "[Service]\nEnvironment=XMLRPCPORT=12070\n";
  const Ran kept = Script("postrm", "purge");
  ASSERT_EQ(kept.code, 0) << kept.out;
  EXPECT_FALSE(fs::exists(etc / "TavServer.ini"));
  EXPECT_FALSE(fs::exists(etc / "preambles/agrtxt.txt"));
  EXPECT_TRUE(fs::exists(etc / "notes.txt"));
  EXPECT_TRUE(fs::exists(etc / "preambles/own agreement.txt"));
  EXPECT_TRUE(fs::exists(dropins / "override.conf"));
  EXPECT_NE(kept.out.find("tav: " + etc.string() + " is kept: it holds files the package does not name: " +
                          (etc / "notes.txt").string() + " " + (etc / "preambles/own agreement.txt").string() + "\n"),
            std::string::npos)
      << kept.out;
  EXPECT_NE(kept.out.find("tav: " + dropins.string() +
                          " is kept: the administrator's drop-in of the unit (systemctl edit tavserver), which applies "
                          "again if the package is installed again; remove it to be rid of it: " +
                          (dropins / "override.conf").string() + "\n"),
            std::string::npos)
      << kept.out;
  fs::remove_all(dropins);

  // The unit as installed, its program where the package was unpacked.
  if (Shell("command -v systemd-analyze").code != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  const fs::path unit = scratch_ / "tavserver.service";
  std::string text = ReadFile(root_ / "usr/lib/systemd/system/tavserver.service");
  const std::string exec = "ExecStart=/usr/bin/tavserver ";
  ASSERT_NE(text.find(exec), std::string::npos) << text;
  text.replace(text.find(exec), exec.size(), "ExecStart=" + (root_ / "usr/bin/tavserver").string() + " ");
  std::ofstream(unit) << text;
  const Ran verified = Shell("systemd-analyze verify " + Quote(unit.string()));
  EXPECT_EQ(verified.code, 0) << verified.out;
  EXPECT_EQ(verified.out, "");
  // The sandbox: an exposure of 5 or below ("OK" or "MEDIUM"), judged from
  // the file alone.
  const Ran security = Shell("systemd-analyze security --offline=yes --no-pager " + Quote(unit.string()));
  std::smatch level;
  ASSERT_TRUE(std::regex_search(security.out, level, std::regex(R"(Overall exposure level for \S+: ([0-9.]+))")))
      << security.out;
  EXPECT_LE(std::stod(level[1]), 5.0) << security.out;
  // The one capability it needs, for the operator port 702 below 1024.
  for (const char* line :
       {"\nAmbientCapabilities=CAP_NET_BIND_SERVICE\n", "\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE\n",
        "\nRestartPreventExitStatus=1 4\n", "\nRestart=on-failure\n", "\nStartLimitIntervalSec=0\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // Restarted without end, after a pause a starting database has time in.
  EXPECT_EQ(text.find("StartLimitBurst="), std::string::npos) << text;
  std::smatch pause;
  ASSERT_TRUE(std::regex_search(text, pause, std::regex(R"(\nRestartSec=([0-9]+)\n)"))) << text;
  EXPECT_GE(std::stoi(pause[1]), 15) << text;
}

}  // namespace
