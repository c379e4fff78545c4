/*
 * Turns parameter records into INI text and replaces files on disk so that a reader finds either
 * the old content or the new, whole. FormatOutputIni builds the text in memory and
 * WritePrivateFile puts it in place; the backup takes the same route with the bytes of the
 * existing file. Each write resolves a symbolic link first, clears leftovers of ended writers,
 * fills a temporary file named after the process number, and renames it last. No state is kept
 * between calls; that process number is what ties a temporary file to its writer.
 */
#include "config-tool/ini_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace tav::config {
namespace {

std::string Trimmed(const std::string& s) {
  const char* blanks = " \t\r\n";
  const size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// The temporary file a writer of that process uses beside path.
std::string TemporaryNameOf(const std::string& path, pid_t pid) { return path + ".tmp" + std::to_string(pid); }

// The file a path names: the target of a symbolic link (as the package's
// working folder links TavServer.ini to /etc/tav), so that replacing it keeps
// the link; the path itself otherwise.
std::string FileBehind(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  // With a null second argument realpath allocates the result itself, so it has to be freed here
  // once copied.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string target = resolved;
  std::free(resolved);
  return target;
}

}  // namespace

void RemoveStaleTemporaries(const std::string& link) {
  const std::string path = FileBehind(link);
  const size_t slash = path.rfind('/');
  // "/etc/tav/TavServer.ini" gives dir "/etc/tav" and prefix "TavServer.ini.tmp"; a bare name is
  // looked up in ".", and a file directly under the root in "/".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    // At most nine digits, so the largest number, 999999999, fits a 32-bit pid_t and std::stol
    // cannot throw.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    // Signal 0 only asks whether the process exists. Only ESRCH counts as gone: EPERM means it
    // runs under another user. pid > 0 keeps 0 away from kill, where it would mean the caller's
    // process group.
    const bool gone = pid == ::getpid() || (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH);
    if (!gone) continue;
    struct stat st;
    const std::string full = dir + "/" + name;
    // lstat does not follow links, so a link or folder that happens to bear such a name stays.
    if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(full.c_str());
  }
  ::closedir(d);
}

std::string BackupFileName(const std::string& output) {
  const size_t slash = output.find_last_of("/\\");
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = output.rfind('.');
  // A dot counts only after the first character of the file name: "/etc/tav.d/TavServer" has its
  // dot in the folder part, and ".ini" starts with it, so both get ".bak" appended.
  if (dot == std::string::npos || dot <= name) return output + ".bak";
  return output.substr(0, dot) + ".bak";
}

bool WritePrivateFile(const std::string& link, const std::string& content, std::string* error) {
  const std::string path = FileBehind(link);
  const std::string tmp = TemporaryNameOf(path, ::getpid());
  RemoveStaleTemporaries(path);
  auto fail = [&](const char* what) {
    // The message is built before the unlink, which may change errno.
    if (error) *error = std::string(what) + " " + tmp + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  };
  // A file replaced keeps its owner, group and mode (without the rights of
  // others: it holds passwords); a new file is its writer's, mode 0600.
  struct stat old;
  const bool replaces = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  const mode_t mode = replaces ? (old.st_mode & 0770) : 0600;
  // O_EXCL refuses an existing name, which is why a leftover with this process's number has to be
  // removed beforehand. The file starts as 0600 whatever its final mode, so nobody else can open
  // it while it is being filled.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("open");
  auto fail_open = [&](const char* what) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return fail(what);
  };
  struct stat now;
  if (::fstat(fd, &now) != 0) return fail_open("stat");
  // Ownership comes before the mode: group rights are granted only once the group is the old
  // file's. Without a difference fchown is not called, so a writer that owns the file needs no
  // privilege.
  if (replaces && (now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
    return fail_open("chown");
  // fchmod is not subject to the umask, unlike the mode given to open.
  if (::fchmod(fd, mode) != 0) return fail_open("chmod");
  size_t done = 0;
  while (done < content.size()) {
    // write may take fewer bytes than offered; the loop goes on from done, and repeats a call that
    // a signal interrupted.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_open("write");
    }
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) return fail_open("fsync");
  if (::close(fd) != 0) return fail("close");
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename");
  return true;
}

bool BackupOutputIni(const std::string& output, std::string* error) {
  std::ifstream in(output, std::ios::binary);
  if (!in) return true;
  std::stringstream s;
  s << in.rdbuf();
  // The mode comes from an earlier backup, or is 0600 for a new one, not from the output file. An
  // empty output file gives an empty backup.
  return WritePrivateFile(BackupFileName(output), s.str(), error);
}

std::string FormatOutputIni(const ConfigSchema& records) {
  // Smallest order among the written records of each section: orders 12 and 5 give 5.
  std::map<std::string, int32_t> first;
  for (const auto& r : records) {
    // The raw value is tested here, so one of blanks only still brings in its section, though its
    // line is dropped below.
    if (r.noWrite || r.value.empty()) continue;
    auto [it, added] = first.emplace(r.section, r.order);
    if (!added) it->second = std::min(it->second, r.order);
  }
  std::vector<std::pair<std::string, int32_t>> sections(first.begin(), first.end());
  // The map yields sections by name, and the stable sort keeps that sequence for equal orders.
  std::stable_sort(sections.begin(), sections.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::string out;
  bool first_section = true;
  for (const auto& [section, order] : sections) {
    if (!first_section) out += "\r\n";
    first_section = false;
    out += "[" + section + "]\r\n";
    for (const auto& r : records) {
      if (r.section != section || r.noWrite) continue;
      // Trimmed before line breaks are replaced, so a trailing one vanishes instead of becoming a
      // space; "a\r\nb" becomes "a  b".
      std::string v = Trimmed(r.value);
      // A line break inside a value would start a line of its own.
      std::replace_if(
          v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
      if (!v.empty()) out += r.iniKey + "=" + v + "\r\n";
    }
  }
  return out;
}

bool WriteOutputIni(const std::string& path, const ConfigSchema& records) {
  return WritePrivateFile(path, FormatOutputIni(records));
}

}  // namespace tav::config
