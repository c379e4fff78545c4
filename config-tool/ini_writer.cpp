#include "config-tool/ini_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

}  // namespace

std::string BackupFileName(const std::string& output) {
  const size_t slash = output.find_last_of("/\\");
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = output.rfind('.');
  if (dot == std::string::npos || dot <= name) return output + ".bak";
  return output.substr(0, dot) + ".bak";
}

bool WritePrivateFile(const std::string& path, const std::string& content, std::string* error) {
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + " " + tmp + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  };
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("open");
  ::fchmod(fd, 0600);
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return fail("write");
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return fail("fsync");
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename");
  return true;
}

bool BackupOutputIni(const std::string& output, std::string* error) {
  std::ifstream in(output, std::ios::binary);
  if (!in) return true;
  std::stringstream s;
  s << in.rdbuf();
  return WritePrivateFile(BackupFileName(output), s.str(), error);
}

std::string FormatOutputIni(const ConfigSchema& records) {
  std::map<std::string, int32_t> first;
  for (const auto& r : records) {
    if (r.noWrite || r.value.empty()) continue;
    auto [it, added] = first.emplace(r.section, r.order);
    if (!added) it->second = std::min(it->second, r.order);
  }
  std::vector<std::pair<std::string, int32_t>> sections(first.begin(), first.end());
  std::stable_sort(sections.begin(), sections.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::string out;
  bool first_section = true;
  for (const auto& [section, order] : sections) {
    if (!first_section) out += "\r\n";
    first_section = false;
    out += "[" + section + "]\r\n";
    for (const auto& r : records) {
      if (r.section != section || r.noWrite) continue;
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
