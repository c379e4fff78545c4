#include "kxsys/ini/ini_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kxsys/core/text_util.h"
#include "platform/file_lock.h"

namespace kxsys::ini {

namespace {

constexpr std::string_view kEol = "\r\n";
constexpr int kMaxReopen = 1000;

bool IsBlank(char c) { return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 0x20; }

std::string_view LTrim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}
std::string_view RTrim(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view Trim(std::string_view s) { return RTrim(LTrim(s)); }

// Splits a file's text into lines the way a line buffer of kLineBuffer
// bytes reads them: a line ends after its '\n', a longer one is cut into
// pieces of kLineBuffer - 1 bytes.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}
  bool Next(std::string_view& line) {
    if (rest_.empty()) return false;
    size_t limit = rest_.size() < kLineBuffer - 1 ? rest_.size() : kLineBuffer - 1;
    size_t nl = rest_.substr(0, limit).find('\n');
    size_t n = nl == std::string_view::npos ? limit : nl + 1;
    line = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return true;
  }

 private:
  std::string_view rest_;
};

// "[name]..." with a ']' somewhere: a section header.
bool HeaderName(std::string_view line, std::string_view& name) {
  std::string_view t = LTrim(line);
  if (t.empty() || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string_view::npos) return false;
  name = t.substr(1, close - 1);
  return true;
}

// Any line whose first non-blank character is '[' ends a section.
bool EndsSection(std::string_view line) {
  std::string_view t = LTrim(line);
  return !t.empty() && t.front() == '[';
}

bool KeyLine(std::string_view line, std::string_view& key, std::string_view& value) {
  std::string_view t = Trim(line);
  if (t.empty() || t.front() == ';') return false;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) {
    key = t;
    value = {};
  } else {
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
  }
  return true;
}

std::string Unquote(std::string_view v) {
  if (v.empty() || v.front() != '"' || v.back() != '"') return std::string(v);
  std::string_view inner = v.size() >= 2 ? v.substr(1, v.size() - 2) : std::string_view{};
  std::string r;
  r.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    if ((inner[i] == '\\' || inner[i] == '"') && i + 1 < inner.size() && inner[i + 1] == '"') {
      r += '"';
      ++i;
    } else {
      r += inner[i];
    }
  }
  return r;
}

std::string_view SkipUtf8Signature(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// An open descriptor of the file, locked; closing ends the lock.
class LockedFile {
 public:
  ~LockedFile() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  void Adopt(int fd) {
    Close();
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool ReadAll(int fd, std::string& out) {
  out.clear();
  if (lseek(fd, 0, SEEK_SET) < 0) return false;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(chunk, static_cast<size_t>(n));
  }
}

// Opens the file for reading under a shared lock and reads it. A file that
// was replaced while we waited for the lock is opened again, so the text is
// the latest complete version. False when the file cannot be opened.
bool ReadLocked(const char* path, std::string& text) {
  if (path == nullptr) return false;
  for (int attempt = 0; attempt < kMaxReopen; ++attempt) {
    LockedFile f;
    f.Adopt(::open(path, O_RDONLY | O_CLOEXEC));
    if (f.fd() < 0) return false;
    if (!platform::LockFileRange(f.fd(), platform::FileLockMode::Shared, 0, kLockRange)) return false;
    if (!platform::DescriptorStillNamesPath(f.fd(), path)) continue;
    return ReadAll(f.fd(), text);
  }
  return false;
}

// Calls visit(line) for each line of the first section that matches, up to
// the next line that starts a section; stops early when visit returns true.
template <class Visit>
bool ForSectionLines(std::string_view text, std::string_view section, Visit visit) {
  LineReader lines(SkipUtf8Signature(text));
  std::string_view line, name;
  bool in_section = false;
  while (lines.Next(line)) {
    if (!in_section) {
      if (HeaderName(line, name) && EqualNoCase(name, section)) in_section = true;
      continue;
    }
    if (EndsSection(line)) return false;
    if (visit(line)) return true;
  }
  return false;
}

bool FindValue(std::string_view text, std::string_view section, std::string_view key, std::string& value) {
  return ForSectionLines(text, section, [&](std::string_view line) {
    std::string_view k, v;
    if (!KeyLine(line, k, v) || !EqualNoCase(k, key)) return false;
    value = Unquote(v);
    return true;
  });
}

bool ReadValue(const char* section, const char* key, const char* path, std::string& value) {
  if (section == nullptr || *section == '\0' || key == nullptr) return false;
  std::string text;
  if (!ReadLocked(path, text)) return false;
  return FindValue(text, section, Trim(key), value);
}

// ---- writing ----

std::string Quote(std::string_view value) {
  bool needs = value.find_first_of("\"#;") != std::string_view::npos || (!value.empty() && value.back() == ' ');
  if (!needs) return std::string(value);
  std::string r = "\"";
  for (char c : value) {
    if (c == '"') r += '\\';
    r += c;
  }
  r += '"';
  return r;
}

std::string KeyLineText(std::string_view key, std::string_view value) {
  std::string r(key);
  r += '=';
  r += Quote(value);
  r += kEol;
  return r;
}

// A copied line keeps its text with CR LF as its line end; a piece without
// a line end (the last line, a cut long line) is copied as it is.
void AppendLine(std::string& out, std::string_view t) {
  if (t.ends_with('\n')) {
    t.remove_suffix(1);
    if (t.ends_with('\r')) t.remove_suffix(1);
    out += t;
    out += kEol;
  } else {
    out += t;
  }
}

// Copies one line: leading blanks dropped, empty lines dropped, an empty
// line written before a header that is not the first line written.
void CopyLine(std::string& out, std::string_view line) {
  std::string_view t = LTrim(line);
  if (t.empty()) return;
  if (t.front() == '[' && !out.empty()) out += kEol;
  AppendLine(out, t);
}

// The caller's section text with every line end written as CR LF, and a
// line end after the last entry, so the next header starts its own line.
std::string SectionText(std::string_view text) {
  std::string r;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      if (r.empty() || r.back() != '\r') r += '\r';
      r += '\n';
    } else {
      r += text[i];
    }
  }
  if (!r.empty() && !r.ends_with('\n')) r += kEol;
  return r;
}

struct Change {
  bool section_mode = false;
  std::string_view section;
  std::string_view key;
  const char* value = nullptr;  // key mode; null deletes
  std::string_view text;        // section mode
};

std::string Rebuild(std::string_view body, const Change& c) {
  std::string out;
  out.reserve(body.size() + 64);
  LineReader lines(body);
  std::string_view line, name;
  std::string header = std::string("[").append(c.section).append("]").append(kEol);
  bool found = false;
  while (lines.Next(line)) {
    if (HeaderName(line, name) && EqualNoCase(name, c.section)) {
      found = true;
      if (!c.section_mode) CopyLine(out, line);
      break;
    }
    CopyLine(out, line);
  }
  if (!found) {
    if (c.section_mode || c.value != nullptr) {
      if (!out.empty()) out += kEol;
      out += header;
      out += c.section_mode ? SectionText(c.text) : KeyLineText(c.key, c.value);
    }
    return out;
  }
  if (c.section_mode) {
    if (!out.empty()) out += kEol;
    out += header;
    out += SectionText(c.text);
    while (lines.Next(line)) {
      if (EndsSection(line)) {
        AppendLine(out, LTrim(line));
        break;
      }
    }
  } else {
    bool done = false;
    while (!done && lines.Next(line)) {
      std::string_view k, v;
      if (EndsSection(line)) {
        if (c.value != nullptr) {
          out += KeyLineText(c.key, c.value);
          out += kEol;
          AppendLine(out, LTrim(line));
        } else {
          CopyLine(out, line);
        }
        done = true;
      } else if (KeyLine(line, k, v) && EqualNoCase(k, c.key)) {
        if (c.value != nullptr) out += KeyLineText(c.key, c.value);
        done = true;
      } else {
        CopyLine(out, line);
      }
    }
    if (!done && c.value != nullptr) {
      out += kEol;
      out += KeyLineText(c.key, c.value);
    }
  }
  while (lines.Next(line)) CopyLine(out, line);
  return out;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Removes the temporaries of path that a rewrite killed half-way left
// behind ("<name>~" and six letters or digits, plain files). The caller
// holds the file's lock, so no live rewrite of it owns one.
void RemoveStaleTemporaries(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + "~";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    bool random = true;
    for (char c : name.substr(prefix.size()))
      random = random && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    if (!random) continue;
    const std::string full = dir + "/" + std::string(name);
    struct stat st {};
    if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(full.c_str());
  }
  ::closedir(d);
}

// Writes the new text into a unique temporary file beside the original,
// flushes it to disk and renames it over the original. The original keeps
// its content when anything fails.
bool ReplaceFile(const std::string& path, int original_fd, std::string_view text) {
  RemoveStaleTemporaries(path);
  std::string tmpl = path + "~XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(original_fd, &st) == 0;
  if (ok) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Another owner cannot be kept by an unprivileged writer; the mode is.
    }
    ok = fchmod(fd, st.st_mode & 07777) == 0;
  }
  ok = ok && WriteAll(fd, text) && fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(tmpl.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmpl.c_str());
  return ok;
}

// The file behind a symbolic link is rewritten, not the link.
std::string ResolvedPath(const char* path) {
  char resolved[PATH_MAX];
  if (realpath(path, resolved) != nullptr) return resolved;
  return path;
}

bool Write(const char* path_arg, Change c) {
  if (path_arg == nullptr || c.section.empty()) return false;
  for (int attempt = 0; attempt < kMaxReopen; ++attempt) {
    std::string path = ResolvedPath(path_arg);
    LockedFile f;
    f.Adopt(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (f.fd() < 0) {
      if (errno != ENOENT) return false;                       // read-only, in use or not reachable
      if (!c.section_mode && c.value == nullptr) return true;  // nothing to delete
      f.Adopt(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (f.fd() < 0) {
        if (errno == EEXIST) continue;  // another writer created it first
        return false;
      }
    }
    if (!platform::LockFileRange(f.fd(), platform::FileLockMode::Exclusive, 0, kLockRange)) return false;
    if (!platform::DescriptorStillNamesPath(f.fd(), path.c_str())) continue;  // replaced meanwhile
    std::string text;
    if (!ReadAll(f.fd(), text)) return false;
    std::string_view signature;
    for (std::string_view s :
         {std::string_view("\xEF\xBB\xBF"), std::string_view("\xFE\xFF"), std::string_view("\xFF\xFE")}) {
      if (std::string_view(text).starts_with(s)) {
        signature = std::string_view(text).substr(0, s.size());
        break;
      }
    }
    std::string_view body = std::string_view(text).substr(signature.size());
    if (!c.section_mode && c.value != nullptr) {
      std::string current;
      if (FindValue(body, c.section, c.key, current) && current == c.value) return true;
    }
    std::string out(signature);
    out += Rebuild(body, c);
    return ReplaceFile(path, f.fd(), out);
  }
  return false;
}

}  // namespace

int IniFileGetString(const char* section, const char* key, const char* default_text, char* buffer, int capacity,
                     const char* path) {
  if (buffer == nullptr || capacity < 1 || key == nullptr) return 0;
  std::string value;
  if (ReadValue(section, key, path, value))
    return static_cast<int>(CopyCut(buffer, static_cast<size_t>(capacity), value));
  return static_cast<int>(CopyCut(buffer, static_cast<size_t>(capacity), default_text ? default_text : ""));
}

int32_t IniFileGetInt(const char* section, const char* key, int32_t default_value, const char* path) {
  if (key == nullptr) return default_value;
  std::string value;
  if (!ReadValue(section, key, path, value)) return default_value;
  if (value.size() > 63) value.resize(63);
  if (value.empty()) return default_value;
  return ParseInt32(value.c_str());
}

int IniFileGetSection(const char* section, char* buffer, int capacity, const char* path) {
  if (buffer == nullptr || capacity < 1) return 0;
  buffer[0] = '\0';
  if (capacity > 1) buffer[1] = '\0';
  std::string text;
  if (section == nullptr || *section == '\0' || !ReadLocked(path, text)) return 0;
  std::string list;
  ForSectionLines(text, section, [&](std::string_view line) {
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';') return false;
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) {
      list += t;
    } else {
      list += RTrim(t.substr(0, eq));
      list += '=';
      list += LTrim(t.substr(eq + 1));
    }
    list += '\0';
    return false;
  });
  size_t cap = static_cast<size_t>(capacity);
  if (list.size() + 1 <= cap) {
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    return static_cast<int>(list.size());
  }
  if (cap < 2) return 0;
  std::memcpy(buffer, list.data(), cap - 2);
  buffer[cap - 2] = '\0';
  buffer[cap - 1] = '\0';
  return capacity - 2;
}

int IniFileGetSectionName(int position, char* buffer, int capacity, const char* path) {
  if (buffer == nullptr || capacity < 1 || position < 0) return 0;
  buffer[0] = '\0';
  std::string text;
  if (!ReadLocked(path, text)) return 0;
  LineReader lines(SkipUtf8Signature(text));
  std::string_view line, name;
  int index = 0;
  while (lines.Next(line)) {
    if (!HeaderName(line, name)) continue;
    if (index++ == position) return static_cast<int>(CopyCut(buffer, static_cast<size_t>(capacity), name));
  }
  return 0;
}

bool IniFileWriteString(const char* section, const char* key, const char* value, const char* path) {
  if (section == nullptr || key == nullptr) return false;
  Change c;
  c.section = section;
  c.key = Trim(key);
  c.value = value;
  return Write(path, c);
}

bool IniFileWriteInt(const char* section, const char* key, int32_t value, const char* path) {
  std::string text = std::to_string(value);
  return IniFileWriteString(section, key, text.c_str(), path);
}

bool IniFileWriteSection(const char* section, const char* text, const char* path) {
  if (section == nullptr || text == nullptr) return false;
  Change c;
  c.section_mode = true;
  c.section = section;
  c.text = text;
  return Write(path, c);
}

}  // namespace kxsys::ini
