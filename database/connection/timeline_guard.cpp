/*
 * Decides whether a PostgreSQL host may take this server's writes, by comparing what the host
 * reports of itself with what the server remembers having written. The memory is a small text
 * file, parsed all or nothing and replaced through a temporary file and a rename. A secret key in
 * it seals the counters the server leaves in a parameter table, so a stale copy or a row changed
 * by hand shows itself. HostSurvey asks the listed hosts in parallel on detached threads, each
 * filling a HostState through ReadHostState. JudgeHost then turns one host, the other hosts'
 * states and the memory into a Verdict with a reason and a remedy. Two locks are in play, and a
 * survey's own mutex is taken before the process-wide one for silent hosts.
 */
#include "database/connection/timeline_guard.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/text/percent_text.h"
#include "database/connection/odbc_api.h"

namespace tav::db {
namespace timeline_guard {

// One mebibyte, 1048576 bytes. ReadTimelineFile tests it against the size the file reports and
// again against the bytes read, since a file can grow between the two.
constexpr size_t kLargestFile = 1 << 20;

// The length limit is what keeps the later strtoull calls in range: nineteen digits reach at most
// 9999999999999999999, which fits in 64 bits, while twenty may not. Empty text is refused.
bool AllDigits(const std::string& text, size_t most) {
  return !text.empty() && text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool AllHex(const std::string& text, size_t most) {
  return !text.empty() && text.size() <= most && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

// Splits at runs of spaces and tabs, so leading, trailing and doubled blanks give no empty fields.
// A caller can therefore count fields to tell the forms of a line apart.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size()) break;
    const size_t end = std::min(line.find_first_of(" \t", at), line.size());
    out.push_back(line.substr(at, end - at));
    at = end;
  }
  return out;
}

std::string ErrnoText(int error) { return std::strerror(error); }

std::string FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

// A single write may take less than it was given, so the rest is offered again from where it
// stopped. On false, errno tells the reason to the caller; a write of zero bytes sets none, hence
// the EIO.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The page on replication, as the package installs it beside the README.
const char* const kPage = "docs/replication.md";

// The bytes a database name may keep unescaped in the file. A blank would split the field in
// Fields, '=' separates the name from its mark and '%' opens an escape, so these are written as
// escapes, as are control bytes and everything from 0x7F up.
bool PlainByte(unsigned char c) { return c > ' ' && c < 0x7F && c != '%' && c != '='; }

std::string EncodedName(const std::string& name) { return PercentEncoded(name, PlainByte); }

// The strict inverse of EncodedName: "a%20b" gives "a b", while a raw byte that should have been
// escaped, a cut escape such as "%2" or an empty result is refused. On false, out may hold a part
// of the name.
bool DecodedName(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      if (!PlainByte(static_cast<unsigned char>(text[i]))) return false;
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !AllHex(text.substr(i + 1, 2), 2)) return false;
    out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
    // Steps over the two hex digits; the loop's own increment steps over the '%'.
    i += 2;
  }
  return !out.empty();
}

}  // namespace timeline_guard

using namespace timeline_guard;

// This bare name is itself a row, holding a plain number that ReadHostState reads into mark. It is
// also the start of the sealed row's name, which MarkSeal completes with a suffix drawn from its
// key.
const char* const kMarkRowName = "replication_mark";
const char* const kIdentityRowName = "database_id";

namespace timeline_guard {

std::string Hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Gives two hex digits a byte, or an empty string when the generator fails; IsKey and IsIdentity
// both refuse that empty string. The raw bytes are overwritten before the buffer is released, as
// they may be a key.
std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1) return {};
  const std::string out = Hex(buffer.data(), bytes);
  std::fill(buffer.begin(), buffer.end(), 0);
  return out;
}

bool LowerHex(const std::string& text, size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Gives the 64 lower-case hex digits of an HMAC-SHA256, or an empty string when the library fails.
// Callers cut it to the length they need.
std::string Hmac(const std::string& key, const std::string& message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length))
    return {};
  return Hex(mac, length);
}

}  // namespace timeline_guard

// 32 random bytes make the 64 digits IsKey asks for, and 16 bytes the 32 digits of IsIdentity. The
// sizes have to change together, or the server would refuse its own values when it reads them
// back.
std::string MarkSeal::NewKey() { return RandomHex(32); }
std::string MarkSeal::NewIdentity() { return RandomHex(16); }
bool MarkSeal::IsKey(const std::string& text) { return LowerHex(text, 64); }
bool MarkSeal::IsIdentity(const std::string& text) { return LowerHex(text, 32); }

MarkSeal::MarkSeal(std::string key) : key_(std::move(key)) {
  // The row's name tells this server's row from another's, and gives
  // nothing of the secret away.
  row_ = std::string(kMarkRowName) + "_" + Hmac(key_, "row").substr(0, 12);
}

// The message ties the counter to one database identity, one table and one row name, so a value
// copied into another database or table does not verify there. The leading "mark" keeps these
// messages apart from the "row" message that names the row. Changing the layout or the cut to 32
// digits makes every mark already written unreadable.
std::string MarkSeal::Seal(const std::string& identity, const std::string& table, uint64_t counter) const {
  return Hmac(key_, "mark\n" + identity + "\n" + table + "\n" + row_ + "\n" + std::to_string(counter)).substr(0, 32);
}

// The value as stored in the row: counter 42 becomes "42-" followed by 32 hex digits. CounterOf
// takes it apart at the first dash.
std::string MarkSeal::Token(const std::string& identity, const std::string& table, uint64_t counter) const {
  return std::to_string(counter) + "-" + Seal(identity, table, counter);
}

// Returns the counter when the seal fits this identity and table, and 0 for anything else, so 0
// can never be a real mark. A leading zero is refused, which leaves one spelling for a counter and
// shuts out "0" itself. The empty part before a dash at the front is already refused by AllDigits.
uint64_t MarkSeal::CounterOf(const std::string& value, const std::string& identity,
                             const std::string& table) const {
  const size_t dash = value.find('-');
  if (dash == std::string::npos || !AllDigits(value.substr(0, dash), 19) || value[0] == '0' ||
      !LowerHex(value.substr(dash + 1), 32))
    return 0;
  const uint64_t counter = std::strtoull(value.substr(0, dash).c_str(), nullptr, 10);
  // Compared in constant time: the seal is the secret's work.
  const std::string expected = Seal(identity, table, counter);
  // Differences are gathered over all 32 digits instead of stopping at the first, so the time
  // taken does not tell how many leading digits were right.
  unsigned char differ = 0;
  for (size_t i = 0; i < 32; ++i) differ |= static_cast<unsigned char>(expected[i] ^ value[dash + 1 + i]);
  return differ == 0 ? counter : 0;
}

// The two tables and two roles map one to one, and TableOfRole is the inverse. Anything else gives
// an empty string, which callers read as no such table or role.
std::string RoleOfTable(const std::string& table) {
  return table == "system" ? "main" : table == "archsystem" ? "archive" : "";
}
std::string TableOfRole(const std::string& role) {
  return role == "main" ? "system" : role == "archive" ? "archsystem" : "";
}

// Reads PostgreSQL's "high/low" hex form into one number: "1/A0" is (1 << 32) | 160 = 4294967456.
// Text that does not parse gives 0, as "0/0" does, so a caller that must tell them apart has to
// look at the text too.
uint64_t ParseWalPosition(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return 0;
  const std::string high = text.substr(0, slash), low = text.substr(slash + 1);
  if (!AllHex(high, 8) || !AllHex(low, 8)) return 0;
  return (std::stoull(high, nullptr, 16) << 32) | std::stoull(low, nullptr, 16);
}

// The inverse of ParseWalPosition, without padding: 4294967456 gives "1/A0". The longest result is
// 17 characters and its terminator, which the buffer holds.
std::string WalPositionText(uint64_t position) {
  char text[24];
  std::snprintf(text, sizeof text, "%X/%X", static_cast<unsigned>(position >> 32),
                static_cast<unsigned>(position & 0xFFFFFFFFu));
  return text;
}

// Fills out from the file's text or leaves it empty with problem set; a half-read memory is never
// handed on, since a lost line would let a stale host pass. Blank lines are skipped, and lines may
// come in any order because the key is checked against the databases after the loop.
bool ParseTimelineText(const std::string& text, TimelineMemory& out, std::string& problem) {
  out = TimelineMemory{};
  if (text.find('\0') != std::string::npos) {
    problem = "holds NUL bytes";
    return false;
  }
  size_t at = 0, number = 0;
  // Captures by reference, so the message names the line reached at the moment of the failure and
  // everything parsed before it is dropped.
  const auto fail = [&out, &problem, &number] {
    out = TimelineMemory{};
    problem = "does not parse (line " + std::to_string(number) + ")";
    return false;
  };
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    // For a last line without a newline this lands past the end of the text, which ends the loop.
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> fields = Fields(line);
    if (fields.empty()) continue;
    if (fields[0] == "key") {
      // "key <secret>", once.
      if (fields.size() != 2 || !MarkSeal::IsKey(fields[1]) || !out.key.empty()) return fail();
      out.key = fields[1];
      continue;
    }
    if (fields[0] == "main" || fields[0] == "archive") {
      // "<role> <identity> <counter>", once a role.
      MarkedDatabase database;
      if (fields.size() != 3 || !MarkSeal::IsIdentity(fields[1]) || !AllDigits(fields[2], 19)) return fail();
      database.identity = fields[1];
      database.counter = std::strtoull(fields[2].c_str(), nullptr, 10);
      // Zero means "no mark" everywhere else, so it cannot be a remembered counter. emplace
      // reports a role that is already there, and a second line for it fails the whole file.
      if (database.counter == 0 || !out.databases.emplace(fields[0], database).second) return fail();
      continue;
    }
    // A system line has either two fields, "<system> <timeline>", or at least four, with host and
    // WAL position added and then any number of marks. Exactly three are refused, because a host
    // comes with its position.
    bool ok = (fields.size() == 2 || fields.size() >= 4) && AllDigits(fields[0], 20) && AllDigits(fields[1], 10);
    WrittenSystem system;
    if (ok) {
      // The identifier may have twenty digits and overflow, which strtoull reports through errno
      // alone and never clears on success. The timeline's ten digits cannot overflow, so it is
      // held to 32 bits by the comparison.
      errno = 0;
      const unsigned long long identifier = std::strtoull(fields[0].c_str(), nullptr, 10);
      system.timeline = std::strtoull(fields[1].c_str(), nullptr, 10);
      ok = errno == 0 && identifier > 0 && system.timeline > 0 && system.timeline <= 0xFFFFFFFFull;
    }
    if (ok && fields.size() >= 4) {
      // A dash stands for an unknown host, which keeps the position in the fourth field.
      // TimelineText writes it the same way.
      system.host = fields[2] == "-" ? std::string() : fields[2];
      system.position = ParseWalPosition(fields[3]);
      // The parser gives 0 for bad text too, so a zero position passes only when it is spelled
      // "0/0".
      ok = system.position > 0 || fields[3] == "0/0";
    }
    for (size_t f = 4; ok && f < fields.size(); ++f) {
      // "<database>=<mark>"
      const size_t eq = fields[f].rfind('=');
      std::string database;
      ok = eq != std::string::npos && DecodedName(fields[f].substr(0, eq), database) &&
           AllDigits(fields[f].substr(eq + 1), 19);
      if (ok) {
        const uint64_t mark = std::strtoull(fields[f].substr(eq + 1).c_str(), nullptr, 10);
        ok = mark > 0 && system.marks.emplace(database, mark).second;
      }
    }
    if (!ok) return fail();
    // Several lines for one system are allowed and the highest timeline wins: after "7 3", a line
    // "7 2" changes nothing, and of two lines with the same timeline the first stays.
    WrittenSystem& kept = out.systems[fields[0]];
    if (system.timeline > kept.timeline) kept = system;
  }
  // A file that is there but holds nothing is an error, unlike a missing file, which
  // ReadTimelineFile takes as a server that has written nowhere yet.
  if (out.systems.empty() && out.databases.empty() && out.key.empty()) {
    problem = "is empty";
    return false;
  }
  // Marks whose seal cannot be checked are no memory.
  if (!out.databases.empty() && out.key.empty()) {
    out = TimelineMemory{};
    problem = "does not parse (the marks of its databases have no key line)";
    return false;
  }
  return true;
}

// Writes the form ParseTimelineText reads back. Marks of 0 are left out because the parser refuses
// them, and names go through EncodedName so that blanks and '=' in them cannot break the line. The
// result holds the key in clear text.
std::string TimelineText(const TimelineMemory& memory) {
  std::string text;
  for (const auto& [system, written] : memory.systems) {
    text += system + ' ' + std::to_string(written.timeline) + ' ' + (written.host.empty() ? "-" : written.host) + ' ' +
            WalPositionText(written.position);
    for (const auto& [database, mark] : written.marks)
      if (mark > 0) text += ' ' + EncodedName(database) + '=' + std::to_string(mark);
    text += '\n';
  }
  // The roles of the server's connections; what a connection without one
  // knew is the process's alone.
  for (const auto& [role, database] : memory.databases)
    if (role == "main" || role == "archive")
      text += role + ' ' + database.identity + ' ' + std::to_string(database.counter) + '\n';
  if (!memory.key.empty()) text += "key " + memory.key + '\n';
  return text;
}

// True means out can be relied on, including the empty memory of a file that does not exist. On
// false, problem completes a sentence about the file, and out is left empty.
bool ReadTimelineFile(const std::string& path, TimelineMemory& out, std::string& problem) {
  out = TimelineMemory{};
  // Without waiting: a FIFO opens at once and is refused by its kind.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;  // nothing written to yet
    // Kept aside because building the message and looking up the owner make calls that may change
    // errno.
    const int error = errno;
    problem = "cannot be opened (" + ErrnoText(error) + ")";
    if (error == EACCES || error == EPERM)
      if (const std::string owner = OwnerNote(path); !owner.empty()) problem += ": " + owner;
    return false;
  }
  struct stat st {};
  std::string text;
  // The checks are made on the open descriptor, so what is judged is the very object read below,
  // even if the path is replaced meanwhile.
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    problem = "cannot be read (" + ErrnoText(errno) + ")";
  } else if (!S_ISREG(st.st_mode)) {
    problem = "is not a regular file (" + FileKind(st.st_mode) + ")";
    ok = false;
  } else if (static_cast<uint64_t>(st.st_size) > kLargestFile) {
    problem = "is too large (" + std::to_string(st.st_size) + " bytes)";
    ok = false;
  }
  while (ok) {
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = "cannot be read (" + ErrnoText(errno) + ")";
      ok = false;
    }
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kLargestFile) {
      problem = "is too large";
      ok = false;
    }
  }
  ::close(fd);
  return ok && ParseTimelineText(text, out, problem);
}

// Writes the whole memory to a new file, flushes it and renames it over the old one, so a crash
// leaves either the old text or the new one, not a mixture. The temporary name is fixed, so two
// calls for one path must not overlap. On false, the old file stays as it was and reason says why.
bool WriteTimelineFile(const std::string& path, const TimelineMemory& memory, std::string& reason) {
  const std::string temporary = path + ".new";
  // For the server's user alone: it holds the secret of the marks.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    reason = ErrnoText(error);
    if (error == EACCES || error == EPERM) {
      // What is in the way: a new file left by another user, or the folder.
      struct stat left {};
      const std::string owner = OwnerNote(::lstat(temporary.c_str(), &left) == 0 ? temporary : path);
      if (!owner.empty()) reason += "; " + owner;
    }
    return false;
  }
  struct stat st {};
  // Holds the first failure, and the steps after it are skipped. The mode is set once more with
  // fchmod because the mode given to open applies only when the file is created, not to one left
  // from before. The flush must come before the rename, or the new name could reach the disk ahead
  // of its contents.
  int error = 0;
  if (::fstat(fd, &st) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = EINVAL;  // a FIFO or a device left in its place is never written into
  else if (::fchmod(fd, 0600) != 0 || !WriteAll(fd, TimelineText(memory)) || ::fsync(fd) != 0)
    error = errno;
  // A close can report a write error that came late, so it counts as well, but without hiding an
  // earlier one.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    // st is still zeroed when fstat failed, so the leftover is removed only once it is known to be
    // a regular file.
    if (S_ISREG(st.st_mode)) ::unlink(temporary.c_str());
    reason = ErrnoText(error);
    if (error == EACCES || error == EPERM)
      if (const std::string owner = OwnerNote(path); !owner.empty()) reason += "; " + owner;
    return false;
  }
  // The rename itself reaches the disk with the folder's entry.
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place here, so a folder that cannot be opened or flushed does not
  // turn the result into a failure.
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return true;
}

namespace timeline_guard {

// Falls back to the number when the user has no entry or the lookup fails. The name points into
// buffer, so it is copied into the result before buffer goes away.
std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return std::to_string(uid);
}

// The path itself when it is there, else its folder.
std::string OwnedPath(const std::string& path, struct stat& st) {
  // lstat looks at a symbolic link itself, not at its target. When nothing is there the folder is
  // tried: "db_timeline" gives ".", "/x" gives "/" and "a/b" gives "a". An empty result means
  // neither could be looked at, and st is then of no use.
  if (::lstat(path.c_str(), &st) == 0) return path;
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return ::stat(folder.c_str(), &st) == 0 ? folder : std::string();
}

}  // namespace timeline_guard

// Gives a clause for the end of an error message, such as "it belongs to root (user id 0, mode
// 600), the server runs as tav (user id 1000)". When the path is missing the clause speaks of its
// folder. Empty when neither can be looked at.
std::string OwnerNote(const std::string& path) {
  struct stat st {};
  const std::string owned = OwnedPath(path, st);
  if (owned.empty()) return {};
  const uid_t self = ::geteuid();
  char mode[8];
  std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
  return std::string(owned == path ? "it" : "its folder " + owned) + " belongs to " + UserName(st.st_uid) +
         " (user id " + std::to_string(st.st_uid) + ", mode " + mode + "), the server runs as " + UserName(self) +
         " (user id " + std::to_string(self) + ")";
}

std::string OwnerRemedy(const std::string& relative) {
  // Named as the administrator types it, from any folder.
  std::string path = relative;
  if (!path.empty() && path.front() != '/') {
    char cwd[4096];
    // If the working directory cannot be had, the path stays relative, which still makes a usable
    // hint.
    if (::getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  struct stat st {};
  const std::string owned = OwnedPath(path, st);
  const std::string user = UserName(::geteuid());
  // When the server's user already owns it, or the owner is unknown, a change of owner would not
  // help, so the advice is about the mode.
  if (owned.empty() || st.st_uid == ::geteuid())
    return "let the server's user " + user + " read and write it (chmod u+rw " + path + ")";
  return "give it to the server's user (chown " + user + " " + owned + "), as a start as root leaves it root's";
}

// What the role may do with a parameter table: "" none there (or a server
// older than 13, which cannot tell a transaction that wrote), "w" read and
// write, "r" read only, "-" not even read.
#define TAV_TABLE_RIGHTS(t)                                                                                         \
  "CASE WHEN current_setting('server_version_num')::integer < 130000 OR to_regclass('" t "') IS NULL THEN '' "     \
  "WHEN has_table_privilege(to_regclass('" t "'), 'SELECT') AND has_table_privilege(to_regclass('" t               \
  "'), 'INSERT') AND has_table_privilege(to_regclass('" t "'), 'UPDATE') THEN 'w' WHEN has_table_privilege("       \
  "to_regclass('" t "'), 'SELECT') THEN 'r' ELSE '-' END"

// ReadHostState reads these eleven columns by position, so both must change together. The
// checkpoint's timeline can lag behind after a promotion, so the greater of it and the one in the
// current WAL file's name is taken: a name starting "00000002" gives 2. That name and the flush
// position cannot be asked for during recovery, hence the CASEs. A connection over a local socket
// has no server address and shows as "local".
const char* const kHostStateSql =
    "SELECT s.system_identifier::text, greatest(c.timeline_id::bigint, CASE WHEN pg_is_in_recovery() THEN 0 "
    "ELSE ('x' || substr(pg_walfile_name(pg_current_wal_lsn()), 1, 8))::bit(32)::bigint END)::text, "
    "pg_backend_pid(), coalesce(host(inet_server_addr()), 'local') || ':' || "
    "coalesce(inet_server_port()::text, current_setting('port')), pg_is_in_recovery()::text, "
    "(CASE WHEN pg_is_in_recovery() THEN coalesce(pg_last_wal_replay_lsn(), '0/0'::pg_lsn) "
    "ELSE pg_current_wal_flush_lsn() END)::text, pg_postmaster_start_time()::text, current_database()::text, " 
    TAV_TABLE_RIGHTS("system") ", " TAV_TABLE_RIGHTS("archsystem") ", current_user::text "
    "FROM pg_control_system() s, pg_control_checkpoint() c";

#undef TAV_TABLE_RIGHTS

namespace timeline_guard {

// The earlier build's mark as it wrote it, 0 for none or another text.
uint64_t MarkValue(const char* text) {
  // Takes bare digits only, so a sealed value such as "42-..." counts as 0 here. Eighteen digits
  // always fit.
  const std::string value = text;
  return AllDigits(value, 18) ? std::strtoull(value.c_str(), nullptr, 10) : 0;
}

}  // namespace timeline_guard

// Makes a value from the database fit for one log line: at most 40 bytes, with quotes, control and
// non-ASCII bytes shown as '?'. Three dots mark a value that was cut.
std::string QuotedValue(const std::string& value) {
  std::string out;
  for (char c : value.substr(0, 40)) out += (c >= ' ' && c < 0x7F && c != '\'') ? c : '?';
  return "'" + out + (value.size() > 40 ? "...'" : "'");
}

// Runs up to two statements on the one handle: the host's own state, then the rows of its
// parameter tables. False means the system identifier or the timeline could not be read. Tables
// that cannot be used do not fail the call; they are named in out.unreadable, and JudgeHost
// decides what that means.
bool ReadHostState(OdbcApi& api, SQLHSTMT stmt, const GuardRows& rows, HostState& out) {
  char system[32] = {}, timeline[24] = {}, host[80] = {}, recovery[8] = {}, position[24] = {}, started[64] = {},
       database[256] = {}, rights[2][8] = {}, user[256] = {};
  SQLINTEGER pid = 0;
  SQLLEN ind[11];
  // Starting every indicator as NULL makes a column that was never fetched look like a missing
  // value instead of an empty one.
  std::fill(std::begin(ind), std::end(ind), SQL_NULL_DATA);
  bool read = false;
  if (SQL_SUCCEEDED(api.ExecDirect(stmt, (SQLCHAR*)kHostStateSql, SQL_NTS)) && SQL_SUCCEEDED(api.Fetch(stmt))) {
    api.GetData(stmt, 1, SQL_C_CHAR, system, sizeof system, &ind[0]);
    api.GetData(stmt, 2, SQL_C_CHAR, timeline, sizeof timeline, &ind[1]);
    api.GetData(stmt, 3, SQL_C_SLONG, &pid, 0, &ind[2]);
    api.GetData(stmt, 4, SQL_C_CHAR, host, sizeof host, &ind[3]);
    api.GetData(stmt, 5, SQL_C_CHAR, recovery, sizeof recovery, &ind[4]);
    api.GetData(stmt, 6, SQL_C_CHAR, position, sizeof position, &ind[5]);
    api.GetData(stmt, 7, SQL_C_CHAR, started, sizeof started, &ind[6]);
    api.GetData(stmt, 8, SQL_C_CHAR, database, sizeof database, &ind[7]);
    api.GetData(stmt, 9, SQL_C_CHAR, rights[0], sizeof rights[0], &ind[8]);
    api.GetData(stmt, 10, SQL_C_CHAR, rights[1], sizeof rights[1], &ind[9]);
    api.GetData(stmt, 11, SQL_C_CHAR, user, sizeof user, &ind[10]);
    read = ind[0] != SQL_NULL_DATA && ind[1] != SQL_NULL_DATA;
  }
  // Closes the cursor whether or not the query worked, since the same handle runs the second
  // statement below.
  api.FreeStmt(stmt, SQL_CLOSE);
  if (!read) return false;
  out.database = ind[7] != SQL_NULL_DATA ? database : "";
  // The tables the role uses: the identity's ("system", else "archsystem")
  // and the role's own.
  const std::string on_system = ind[8] != SQL_NULL_DATA ? rights[0] : "";
  const std::string on_archive = ind[9] != SQL_NULL_DATA ? rights[1] : "";
  const auto rights_of = [&](const std::string& table) { return table == "system" ? on_system : on_archive; };
  // An empty right means the table is not there, or the server is too old to be asked. The
  // identity is looked for in "system" first and in "archsystem" only when the former is absent.
  const std::string identity_table = !on_system.empty() ? "system" : !on_archive.empty() ? "archsystem" : "";
  out.role_table = rows.role.empty() ? identity_table : TableOfRole(rows.role);
  if (!out.role_table.empty() && rights_of(out.role_table).empty()) out.role_table.clear();
  out.unreadable.clear();
  // Names the first table that lacks full rights, the identity's before the role's. Without the
  // right to read and write them the second query is not tried.
  for (const std::string& table : {identity_table, out.role_table})
    if (!table.empty() && rights_of(table) != "w" && out.unreadable.empty()) out.unreadable = table;
  out.user = ind[10] != SQL_NULL_DATA ? user : "";
  out.mark_table = identity_table;
  out.mark = 0;
  out.identity.clear();
  out.own_row = false;
  out.own_value.clear();
  if (!identity_table.empty() && out.unreadable.empty()) {
    const std::string r = out.role_table.empty() ? std::string() : out.role_table;
    // One row with four columns: the identity, the plain mark, this server's own row and whether
    // that row exists. EXISTS is asked apart from the value so that a row holding NULL is not
    // taken for a missing one. With no role table or row name the last two are constants, which
    // keeps the column count.
    const std::string sql =
        "SELECT (SELECT value FROM " + identity_table + " WHERE name = '" + kIdentityRowName + "'), (SELECT value FROM " +
        identity_table + " WHERE name = '" + kMarkRowName + "'), " +
        (r.empty() || rows.row.empty()
             ? std::string("NULL, false")
             : "(SELECT value FROM " + r + " WHERE name = '" + rows.row + "'), EXISTS (SELECT 1 FROM " + r +
                   " WHERE name = '" + rows.row + "')");
    char identity[256] = {}, legacy[256] = {}, own[256] = {}, present[8] = {};
    SQLLEN row_ind[4] = {SQL_NULL_DATA, SQL_NULL_DATA, SQL_NULL_DATA, SQL_NULL_DATA};
    bool rows_read = false;
    if (SQL_SUCCEEDED(api.ExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) && SQL_SUCCEEDED(api.Fetch(stmt))) {
      api.GetData(stmt, 1, SQL_C_CHAR, identity, sizeof identity, &row_ind[0]);
      api.GetData(stmt, 2, SQL_C_CHAR, legacy, sizeof legacy, &row_ind[1]);
      api.GetData(stmt, 3, SQL_C_CHAR, own, sizeof own, &row_ind[2]);
      api.GetData(stmt, 4, SQL_C_CHAR, present, sizeof present, &row_ind[3]);
      rows_read = true;
    }
    api.FreeStmt(stmt, SQL_CLOSE);
    if (!rows_read) {
      out.unreadable = identity_table;
    } else {
      if (row_ind[0] != SQL_NULL_DATA) out.identity = identity;
      if (row_ind[1] != SQL_NULL_DATA) out.mark = MarkValue(legacy);
      // A boolean may arrive as "1" or as "t", so both are taken. The recovery flag needs no such
      // care, because the first statement casts it to text.
      out.own_row = row_ind[3] != SQL_NULL_DATA && (present[0] == '1' || present[0] == 't');
      if (out.own_row && row_ind[2] != SQL_NULL_DATA) out.own_value = own;
    }
  }
  // An empty mark_table also stands for "no table", so JudgeHost has to look at unreadable before
  // it.
  if (!out.unreadable.empty()) out.mark_table.clear();
  out.system = system;
  out.timeline = std::strtoull(timeline, nullptr, 10);
  out.backend_pid = ind[2] != SQL_NULL_DATA ? pid : 0;
  out.host = ind[3] != SQL_NULL_DATA ? host : "";
  out.in_recovery = ind[4] != SQL_NULL_DATA && std::strcmp(recovery, "true") == 0;
  out.position = ind[5] != SQL_NULL_DATA ? ParseWalPosition(position) : 0;
  out.started = ind[6] != SQL_NULL_DATA ? started : "";
  return true;
}

// Returns 0 both for a missing row and for a value whose seal does not fit; h.own_row tells the
// two apart. The text in what is set in every case and goes into the refusal. h.role_table must
// not be empty, which JudgeHost sees to before it calls.
uint64_t ReadMark(const HostState& h, const MarkedDatabase& database, const MarkSeal& seal, std::string& what) {
  if (!h.own_row) {
    what = "its " + std::string(kMarkRowName) + " in " + h.role_table + " is missing (row " + seal.RowName() + ")";
    return 0;
  }
  const uint64_t counter = seal.CounterOf(h.own_value, database.identity, h.role_table);
  what = counter > 0 ? "its " + std::string(kMarkRowName) + " in " + h.role_table + " is " + std::to_string(counter) +
                           " (row " + seal.RowName() + ")"
                     : "its " + std::string(kMarkRowName) + " in " + h.role_table + " is " + QuotedValue(h.own_value) +
                           " (row " + seal.RowName() + "), which is no mark this server wrote";
  return counter;
}

namespace timeline_guard {

// The step that makes the server forget what it remembers of a system
// (its line) and of a database (its roles' lines), as the administrator
// runs it on the file.
std::string ForgetStep(const GuardMemory& memory, const std::string& system, const std::string& identity) {
  // For system 7001 the sed script is "/^7001 /d", and with an identity "/ <identity> /d" is
  // added. The blanks belong to the patterns: without the one after 7001, the line of a system
  // 70015 would go too. They fit the single blanks TimelineText puts between fields.
  std::string what = "remove the line of the database system " + system + " from db_timeline";
  std::string script = "/^" + system + " /d";
  if (!identity.empty()) {
    what += ", with those of its database " + identity;
    script += "; / " + identity + " /d";
  }
  return "stop the server, " + what + " (sed -i '" + script + "' " + (memory.file.empty() ? "db_timeline" : memory.file) +
         "), and start it";
}

// The same for a database alone.
std::string ForgetDatabaseStep(const GuardMemory& memory, const std::string& identity) {
  // Leaves the system's line in place, so the server still refuses a lower timeline of that system
  // after the restart.
  return "stop the server, remove the lines of the database " + identity + " from db_timeline (sed -i '/ " + identity +
         " /d' " + (memory.file.empty() ? "db_timeline" : memory.file) + "), and start it";
}

const char* const kNumbersAgain =
    " (the agreement and document numbers given after that point are then given again: look at what the centre "
    "already holds)";

}  // namespace timeline_guard

// The order of the tests carries the meaning: timelines first, then what the database holds, then
// which of two writable hosts was written to, and the WAL position last. accepted is cleared in
// two places, by refuse and in the split where neither host was written to. A verdict may be
// accepted and still carry a why, which is then a notice about a second primary.
Verdict JudgeHost(const HostState& h, const std::vector<HostState>& listed, const GuardMemory& memory,
                  bool by_list) {
  Verdict v;
  const WrittenSystem* written = memory.written;
  // Without the key no seal can be checked, so the remembered database counts only together with
  // the seal.
  const MarkedDatabase* known = memory.seal ? memory.database : nullptr;
  const std::string timeline = std::to_string(h.timeline);
  // The host's database is the one this server writes to in its role:
  // forgetting the system forgets it too.
  const std::string own_identity = known && h.identity == known->identity ? known->identity : std::string();
  const std::string restore_remedy =
      "; after a restore of a backup made on purpose, " + ForgetStep(memory, h.system, own_identity) +
      " (the agreement and document numbers given since the backup are then given again: look at what the centre "
      "already holds)";
  const std::string old_primary_remedy =
      by_list ? "fence the old primary: stop it and make it a standby of the new one (pg_rewind -R; " +
                    std::string(kPage) + "); the server takes the new primary once that answers" + restore_remedy
              : "fence the old primary: stop it and make it a standby of the new one (pg_rewind -R; " +
                    std::string(kPage) + "), and point the data source at the new one" + restore_remedy;
  // Fills v and returns a copy of it. Some callers drop the copy, adjust v afterwards and return
  // that, which works because v is captured by reference.
  const auto refuse = [&v, &h, by_list](std::string cause, std::string why, std::string remedy) {
    v.accepted = false;
    v.why = std::move(why);
    v.remedy = std::move(remedy);
    v.once_a_minute_key = cause + " " + h.system + " " + h.host;
    // Named alone, the host stays what it is, however long the start waits.
    v.lasting = !by_list;
    return v;
  };
  // Comes before the recovery test, so a standby on an old timeline is refused too: with timeline
  // 5 written to, a host on 4 is turned away whatever its mode.
  if (written && h.timeline < written->timeline)
    return refuse("lower",
                  "Database host " + h.host + " refused: its timeline " + timeline + " is lower than timeline " +
                      std::to_string(written->timeline) + " of the database system " + h.system +
                      " this server has written to (an old primary)",
                  old_primary_remedy);
  // A standby takes no writes: nothing of its own to judge.
  if (h.in_recovery) return v;
  // higher is the host of the same system with the greatest timeline above this one, standbys
  // included. twin is the first other host that takes writes on the same timeline. SameServer
  // leaves out this host's own entry in the list.
  const HostState* higher = nullptr;
  const HostState* twin = nullptr;
  for (const HostState& x : listed) {
    if (x.system != h.system || x.SameServer(h)) continue;
    if (x.timeline > h.timeline && (!higher || x.timeline > higher->timeline)) higher = &x;
    if (!x.in_recovery && x.timeline == h.timeline && !twin) twin = &x;
  }
  if (higher)
    return refuse("higher",
                  "Database host " + h.host + " refused: its timeline " + timeline + " is lower than timeline " +
                      std::to_string(higher->timeline) + " of host " + higher->host + " of the same database system " +
                      h.system + " (an old primary)",
                  old_primary_remedy);

  if (known) {
    // The database this server writes to in the role is known by its
    // identity: another one (or none) was made new; a copy of it holds the
    // mark last written there, sealed, or lacks what was written.
    const std::string database = "the database " + h.database;
    // Stays empty when the database is the remembered one. The cases go from what cannot be read,
    // through missing tables and a missing identity row, to a different identity, so the message
    // names the first thing that is wrong.
    std::string made_new;
    if (!h.unreadable.empty())
      made_new = "cannot be told to be the one this server wrote to (database_id " + known->identity +
                 "): the role " + h.user + " may not read and write its table " + h.unreadable;
    else if (h.mark_table.empty() || h.role_table.empty())
      made_new = "is not the one this server wrote to (database_id " + known->identity + "): it has no table " +
                 (h.mark_table.empty() || TableOfRole(memory.role).empty() ? std::string("system")
                                                                            : TableOfRole(memory.role)) +
                 " (a database made new: created again, and not installed)";
    else if (h.identity.empty())
      made_new = "is not the one this server wrote to (database_id " + known->identity + "): it has no " +
                 std::string(kIdentityRowName) + " row in " + h.mark_table +
                 " (a database made new: created or installed again)";
    else if (h.identity != known->identity)
      made_new = "is not the one this server wrote to (database_id " + known->identity + "): its " +
                 std::string(kIdentityRowName) + " in " + h.mark_table + " is " + QuotedValue(h.identity) +
                 " (a database made new: created or installed again)";
    if (!made_new.empty()) {
      refuse("new", "Database host " + h.host + " refused: " + database + " " + made_new,
             !h.unreadable.empty()
                 ? "give the role " + h.user + " its rights on " + h.unreadable + " again (GRANT SELECT, INSERT, UPDATE ON " +
                       h.unreadable + " TO " + h.user + "; docs/install.md)"
                 : "point the data source at the database this server wrote to; if this one was made new on purpose "
                   "(a new installation: docs/install.md), " +
                       ForgetDatabaseStep(memory, known->identity));
      // No waiting makes it that database.
      v.lasting = true;
      return v;
    }
    std::string what;
    const uint64_t mark = ReadMark(h, *known, *memory.seal, what);
    // With 42 remembered, a row sealed at 41 is an older copy, and a missing row reads as 0 and is
    // treated alike. A row changed to a bare "99" also reads as 0, but it exists, so it counts as
    // edited. A mark of 42 or more passes.
    if (mark < known->counter) {
      const std::string kept = std::to_string(known->counter);
      // A value this server never sealed was written by hand (or by
      // another server); a missing row is what a copy from before the
      // mark lacks, as a lower mark is.
      const bool edited = mark == 0 && h.own_row;
      // Where the copy probably comes from: no written timeline for this system means another
      // database system, the same timeline means a copy that went on beside the original, and a
      // different one means a promotion from an earlier point.
      const std::string cause =
          edited ? "a row changed by hand, or a copy another server raised"
          : !written
              ? "a copy of it in another database system: a restore of a backup or of a dump, or the database left "
                "behind when it was moved"
          : written->timeline == h.timeline
              ? "a copy that took writes beside the host this server wrote to: a standby promoted from the same "
                "point as it, a restore of a backup, or another server behind the host's address"
              : "a copy promoted after an earlier point than this server's last writes: a restore to a point, or a "
                "standby that had not received them (asynchronous replication)";
      const std::string holds = "the host that holds mark " + kept + " (SELECT value FROM " + h.role_table +
                                " WHERE name = '" + memory.seal->RowName() + "' answers '" + kept + "-...' there)";
      const std::string forget = ForgetStep(memory, h.system, known->identity);
      std::string remedy;
      if (edited && by_list)
        remedy = "find " + holds +
                 " and fence this one: stop it and make it a standby of that one (pg_rewind -R, or a new base backup; " +
                 kPage + "); if this host holds what this server wrote and only its row was changed by hand, " + forget;
      else if (edited)
        remedy = "if its row was changed by hand and no other copy of the database took writes, " + forget +
                 "; otherwise point the data source at " + holds;
      else if (by_list)
        remedy = "find " + holds +
                 " and fence this one: stop it and make it a standby of that one (pg_rewind -R, or a new base backup; " +
                 kPage +
                 "); if no host holds it (lost with the writes it alone held, as under asynchronous replication, or "
                 "this copy was restored on purpose), " +
                 forget + kNumbersAgain;
      else
        remedy = "it is the data source's only host: point the data source at " + holds +
                 "; if there is none (lost with the writes it alone held, as under asynchronous replication, or "
                 "this copy was restored on purpose), " +
                 forget + kNumbersAgain;
      return refuse(edited ? "edited" : "lacks",
                    "Database host " + h.host + " refused: it lacks what this server wrote to the database " +
                        h.database + " of the database system " + h.system + " on timeline " + timeline + ": " + what +
                        (edited ? ", where" : ", below") + " mark " + kept + " this server last wrote there (" + cause +
                        ")",
                    remedy);
    }
    // It holds every write of this server. A writable twin that holds them
    // too (one rewound onto it and started writable) is told from it only
    // by the host written to, below; one that lacks them is refused at its
    // own opening.
    bool holding = false;
    // Looks for another writable host on this timeline whose sealed mark is just as good. If there
    // is one, the marks cannot choose between the two, and the tests on the written host below
    // decide.
    for (const HostState& x : listed) {
      std::string ignored;
      if (x.system == h.system && !x.SameServer(h) && !x.in_recovery && x.timeline == h.timeline &&
          x.identity == known->identity && ReadMark(x, *known, *memory.seal, ignored) >= known->counter)
        holding = true;
    }
    // This host alone holds the writes, so it is accepted at once, even if its address differs
    // from the remembered one. A twin only adds the notice.
    if (!holding) {
      if (twin) {
        v.once_a_minute_key = "split " + h.system + " " + twin->host + " " + h.host;
        v.why = "Database hosts " + h.host + " and " + twin->host + " both take writes on timeline " + timeline +
                " of the database system " + h.system + " (two primaries: a split brain): this server writes only to " +
                h.host + ", which holds what it wrote; fence " + twin->host + ": stop it and make it a standby of " +
                h.host + " (pg_rewind -R, or a new base backup; " + kPage + ")";
      }
      return v;
    }
  } else {
    // What the earlier build last wrote to the host's database (its mark
    // by the database's name): the host holds it, or it is not the host
    // written to, whatever its numbers and address.
    const uint64_t* kept = nullptr;
    // Without a sealed memory the plain marks are used, kept by database name. A database with no
    // mark remembered skips this part and is judged by host and position below.
    if (written && !h.database.empty())
      if (const auto it = written->marks.find(h.database); it != written->marks.end()) kept = &it->second;
    if (kept) {
      const uint64_t mark = *kept;
      // Works like the sealed test, but on a plain number: with 42 remembered, a host showing 41
      // or no row at all is refused, and one showing 42 goes on.
      if (h.mark < mark) {
        const std::string found =
            h.mark_table.empty() ? std::string("it has no parameter table")
            : h.mark == 0        ? "it has no " + std::string(kMarkRowName) + " row in " + h.mark_table
                          : "its " + std::string(kMarkRowName) + " in " + h.mark_table + " is " + std::to_string(h.mark);
        const std::string what =
            written->timeline == h.timeline
                ? "a copy that took writes beside the host this server wrote to: a standby promoted from the same "
                  "point as it, a restore of a backup, or another server behind the host's address"
                : "a copy promoted after an earlier point than this server's last writes: a restore to a point, or a "
                  "standby that had not received them (asynchronous replication)";
        return refuse(
            "lacks",
            "Database host " + h.host + " refused: it lacks what this server wrote to the database " + h.database +
                " of the database system " + h.system + " on timeline " + timeline + ": " + found + ", below mark " +
                std::to_string(mark) + " this server last wrote there (" + what + ")",
            "find the host that holds mark " + std::to_string(mark) + " (SELECT value FROM " +
                (h.mark_table.empty() ? std::string("system") : h.mark_table) + " WHERE name = '" + kMarkRowName +
                "') and fence this one: stop it and make it a standby of that one (pg_rewind -R, or a new base backup; " +
                kPage +
                "); if that host is lost with the writes it alone held (asynchronous replication), or the "
                "database was restored to an earlier point on purpose, stop the server, remove the line of the "
                "database system " +
                h.system +
                " from db_timeline and start it (the agreement and document numbers "
                "given after that point are then given again: look at what the centre already holds)");
      }
      bool holding = false;
      for (const HostState& x : listed)
        if (x.system == h.system && !x.SameServer(h) && !x.in_recovery && x.timeline == h.timeline &&
            x.database == h.database && x.mark >= mark)
          holding = true;
      if (!holding) {
        if (twin) {
          v.once_a_minute_key = "split " + h.system + " " + twin->host + " " + h.host;
          v.why = "Database hosts " + h.host + " and " + twin->host + " both take writes on timeline " + timeline +
                  " of the database system " + h.system +
                  " (two primaries: a split brain): this server writes only to " + h.host +
                  ", which holds what it wrote; fence " + twin->host + ": stop it and make it a standby of " + h.host +
                  " (pg_rewind -R, or a new base backup; " + kPage + ")";
        }
        return v;
      }
    }
  }

  // True when the remembered host is known and was written to on this very timeline. After a
  // promotion the timelines differ, so the old address no longer speaks against the new primary.
  const bool written_here = written && written->timeline == h.timeline && !written->host.empty();
  // A changed address alone is no ground for refusal when the host was named alone and has no
  // twin: the same server may simply have moved. In a list, or with a twin, it counts as a second
  // primary.
  if (written_here && written->host != h.host && (twin || by_list)) {
    refuse("split",
           "Database host " + h.host + " refused: it takes writes on timeline " + timeline +
               " of the database system " + h.system + ", as host " + written->host +
               " does, which this server has written to (two primaries: a split brain)",
           "fence " + h.host + ": stop it and make it a standby of " + written->host +
               " (pg_rewind -R, or a new base backup; " + kPage + "); if the primary moved to " + h.host +
               " without a promotion, " + ForgetStep(memory, h.system, std::string()));
    // Replaces the key set by refuse. When the written host's own verdict has this one as its
    // twin, it builds the same text, so the pair shares one key.
    v.once_a_minute_key = "split " + h.system + " " + h.host + " " + written->host;
    return v;
  }
  // Nothing tells the two hosts apart here, so both are refused. Putting the names in order gives
  // the same key and text whichever of them is being judged.
  if (twin && !written_here) {
    const std::string& first = std::min(h.host, twin->host);
    const std::string& second = std::max(h.host, twin->host);
    v.accepted = false;
    v.lasting = !by_list;
    v.once_a_minute_key = "split " + h.system + " " + first + " " + second;
    v.why = "Database hosts " + first + " and " + second + " both take writes on timeline " + timeline +
            " of the database system " + h.system +
            " (two primaries: a split brain), and this server has written to neither on it: both are refused";
    v.remedy =
        "fence the one that must not take writes: stop it and make it a standby of the other (pg_rewind -R, "
        "or a new base backup; " +
        std::string(kPage) + ")";
    return v;
  }
  // A last test for when there is no sealed mark to go by. A position of 0 on either side means it
  // is unknown, and the comparison is skipped.
  if (!known && written && written->timeline == h.timeline && written->position > 0 && h.position > 0 &&
      h.position < written->position)
    return refuse(
        "behind",
        "Database host " + h.host + " refused: its WAL position " + WalPositionText(h.position) +
            " is behind position " + WalPositionText(written->position) + " this server has written to on timeline " +
            timeline + " of the database system " + h.system + " (a copy that lacks what was written)",
        "find the host this server wrote to and fence this one (" + std::string(kPage) + ")" + restore_remedy);
  if (twin) {
    // This is the host written to: it alone is written to.
    v.once_a_minute_key = "split " + h.system + " " + twin->host + " " + h.host;
    v.why = "Database hosts " + h.host + " and " + twin->host + " both take writes on timeline " + timeline +
            " of the database system " + h.system + " (two primaries: a split brain): this server writes only to " +
            h.host + ", which it has written to; fence " + twin->host + ": stop it and make it a standby of " + h.host +
            " (pg_rewind -R, or a new base backup; " + kPage + ")";
  }
  return v;
}

// ---- the survey -------------------------------------------------------------

struct HostSurvey::Shared {
  // Guards the fields the threads change. It is needed even though each thread writes its own
  // index, because a vector of bool packs several flags into one byte. rows is set before the
  // first thread starts and is read without the lock.
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::optional<HostState>> states;
  // The hosts waited for (the others are asked in the background).
  std::vector<bool> waited_for;
  std::vector<bool> answered;
  std::vector<std::string> keys;
  // The number of hosts waited for that have not answered; Wait ends when it reaches 0. Hosts
  // asked in the background are not counted.
  size_t pending = 0;
  // Set by the first Wait. Later calls return at once with whatever has come in by then.
  bool waited = false;
  GuardRows rows;
  std::chrono::steady_clock::time_point started{};
};

namespace timeline_guard {

// The hosts that gave no answer within a wait, for the process, by key.
struct Silence {
  // All three fields are guarded by g_silence_mutex. A silent host is no longer waited for, asking
  // is set while a question is under way, and asked holds the time of the last one, which spaces
  // out further tries.
  bool silent = false;
  bool asking = false;
  std::chrono::steady_clock::time_point asked{};
};
std::mutex g_silence_mutex;
std::map<std::string, Silence>& Silences() {
  static auto* all = new std::map<std::string, Silence>();  // outlives every survey's threads
  return *all;
}

// Runs on a detached thread and may outlive the survey that started it, so it holds Shared by its
// own pointer and works on its own copy of the connection text and its own ODBC handles. Nothing
// is locked while it talks to the host.
void AskHost(const std::shared_ptr<HostSurvey::Shared>& shared, size_t index, std::string text,
             uint32_t login_timeout) {
  OdbcApi& api = OdbcApi::Default();
  std::optional<HostState> state;
  // Nothing asked (no text, no handle): not silent either.
  bool answered = true;
  // A failed connection is judged by the time it took. The limit is 800 ms for each second of the
  // login time-out, so with 5 seconds a refusal after 1 second is an answer, and a failure after 4
  // seconds or more is silence.
  const auto began = std::chrono::steady_clock::now();
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!text.empty() && SQL_SUCCEEDED(api.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) &&
      SQL_SUCCEEDED(
          api.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), SQL_IS_INTEGER)) &&
      SQL_SUCCEEDED(api.AllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    api.SetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(login_timeout)),
                       SQL_IS_UINTEGER);
    SQLCHAR out[1024];
    SQLSMALLINT out_len = 0;
    const bool connected =
        SQL_SUCCEEDED(api.DriverConnect(dbc, (SQLCHAR*)text.c_str(), SQL_NTS, out, sizeof out, &out_len));
    // The driver writes the completed connection string here, which may hold the password, so it
    // is cleared at once. The text itself is cleared further down.
    std::memset(out, 0, sizeof out);
    // A refusal well within the time-out is an answer too (nothing
    // listens there, the login is refused); one that took the whole
    // time-out is none.
    answered = connected || std::chrono::steady_clock::now() - began <
                                std::chrono::milliseconds(static_cast<int64_t>(login_timeout) * 800);
    if (connected) {
      SQLHSTMT stmt = SQL_NULL_HSTMT;
      if (SQL_SUCCEEDED(api.AllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
        HostState read;
        // Reads into a local, so a state that could not be read stays without a value. The host
        // still counts as having answered, since the connection was made.
        if (ReadHostState(api, stmt, shared->rows, read)) {
          read.index = static_cast<int32_t>(index);
          state = read;
        }
        api.FreeHandle(SQL_HANDLE_STMT, stmt);
      }
      api.Disconnect(dbc);
    }
  }
  std::fill(text.begin(), text.end(), '\0');
  if (dbc != SQL_NULL_HDBC) api.FreeHandle(SQL_HANDLE_DBC, dbc);
  if (env != SQL_NULL_HENV) api.FreeHandle(SQL_HANDLE_ENV, env);
  // The survey's mutex is taken first and g_silence_mutex inside it, the same order as in Wait.
  // Taking them the other way round anywhere could deadlock.
  std::lock_guard lock(shared->mutex);
  {
    std::lock_guard silence_lock(g_silence_mutex);
    Silence& silence = Silences()[shared->keys[index]];
    silence.asking = false;
    // No answer within the whole time-out: silent until one comes.
    silence.silent = !answered;
  }
  shared->states[index] = std::move(state);
  shared->answered[index] = true;
  // Must match the count made in Start: lowering it for a background host would end the wait early
  // or wrap the unsigned number below zero.
  if (shared->waited_for[index]) --shared->pending;
  shared->done.notify_all();
}

}  // namespace timeline_guard

// Asks the hosts not known as silent, and those are the ones Wait waits for. A silent host is
// asked again in the background when no question to it is under way and a time-out has passed
// since the last, so a dead host does not delay each survey. Indexes in the results are those of
// hosts.
std::shared_ptr<HostSurvey> HostSurvey::Start(std::vector<Host> hosts, uint32_t login_timeout, GuardRows rows) {
  auto shared = std::make_shared<Shared>();
  shared->rows = std::move(rows);
  const size_t count = hosts.size();
  shared->states.resize(count);
  shared->waited_for.assign(count, false);
  shared->answered.assign(count, false);
  shared->started = std::chrono::steady_clock::now();
  std::vector<bool> ask(count, false);
  {
    std::lock_guard silence_lock(g_silence_mutex);
    for (size_t i = 0; i < count; ++i) {
      shared->keys.push_back(hosts[i].key);
      Silence& silence = Silences()[hosts[i].key];
      if (!silence.silent) {
        ask[i] = shared->waited_for[i] = true;
        ++shared->pending;
      } else if (!silence.asking && shared->started - silence.asked >= std::chrono::seconds(login_timeout)) {
        // Asked again, once per time-out, and not waited for.
        ask[i] = true;
      }
      if (ask[i]) {
        silence.asking = true;
        silence.asked = shared->started;
      }
    }
  }
  // The threads start after g_silence_mutex is released and the per-host vectors are complete. The
  // text is moved out, so no copy of it stays behind in hosts.
  for (size_t i = 0; i < count; ++i) {
    if (!ask[i]) continue;
    // A host that holds its thread past the wait leaves it to end by itself.
    std::thread(AskHost, shared, i, std::move(hosts[i].text), login_timeout).detach();
  }
  return std::shared_ptr<HostSurvey>(new HostSurvey(std::move(shared)));
}

// Does not wait for the threads: those still running keep Shared alive and store their results
// there.
HostSurvey::~HostSurvey() = default;

// Returns a copy of the states known when it ends, without a value for hosts that have not
// answered or could not be read. An answer that comes later does not change the copy.
std::vector<std::optional<HostState>> HostSurvey::Wait(std::chrono::steady_clock::time_point until, bool (*stop)()) {
  std::unique_lock lock(shared_->mutex);
  if (!shared_->waited) {
    while (shared_->pending > 0 && std::chrono::steady_clock::now() < until && !(stop && stop())) {
      // Wakes at least every 100 ms, as nothing else would notice that stop has begun to return
      // true.
      const auto slice = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
      shared_->done.wait_until(lock, slice);
    }
    // Who gave no answer by now is silent until it answers.
    if (shared_->pending > 0 && !(stop && stop())) {
      // Skipped when stop ended the wait, because the hosts were then not given their full time. A
      // thread that answers later overwrites the flag in AskHost, so a slow host is waited for
      // again in the next survey.
      std::lock_guard silence_lock(g_silence_mutex);
      for (size_t i = 0; i < shared_->states.size(); ++i)
        if (shared_->waited_for[i] && !shared_->answered[i]) Silences()[shared_->keys[i]].silent = true;
    }
  }
  shared_->waited = true;
  return shared_->states;
}

bool HostSurvey::IsSilent(const std::string& key) {
  std::lock_guard silence_lock(g_silence_mutex);
  // Uses find, so asking about an unknown host does not create an entry for it.
  const auto it = Silences().find(key);
  return it != Silences().end() && it->second.silent;
}

// Clears the silent flag alone, so the next Start waits for these hosts again. Questions already
// under way are left to finish.
void HostSurvey::ForgetSilences() {
  std::lock_guard silence_lock(g_silence_mutex);
  for (auto& [key, silence] : Silences()) silence.silent = false;
}

}  // namespace tav::db
