#include "database/connection/timeline_guard.h"

#include <fcntl.h>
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

constexpr size_t kLargestFile = 1 << 20;

bool AllDigits(const std::string& text, size_t most) {
  return !text.empty() && text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool AllHex(const std::string& text, size_t most) {
  return !text.empty() && text.size() <= most && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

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

bool PlainByte(unsigned char c) { return c > ' ' && c < 0x7F && c != '%' && c != '='; }

std::string EncodedName(const std::string& name) { return PercentEncoded(name, PlainByte); }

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
    i += 2;
  }
  return !out.empty();
}

}  // namespace timeline_guard

using namespace timeline_guard;

const char* const kMarkRowName = "replication_mark";

uint64_t ParseWalPosition(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return 0;
  const std::string high = text.substr(0, slash), low = text.substr(slash + 1);
  if (!AllHex(high, 8) || !AllHex(low, 8)) return 0;
  return (std::stoull(high, nullptr, 16) << 32) | std::stoull(low, nullptr, 16);
}

std::string WalPositionText(uint64_t position) {
  char text[24];
  std::snprintf(text, sizeof text, "%X/%X", static_cast<unsigned>(position >> 32),
                static_cast<unsigned>(position & 0xFFFFFFFFu));
  return text;
}

bool ParseTimelineText(const std::string& text, WrittenSystems& out, std::string& problem) {
  out.clear();
  if (text.find('\0') != std::string::npos) {
    problem = "holds NUL bytes";
    return false;
  }
  size_t at = 0, number = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> fields = Fields(line);
    if (fields.empty()) continue;
    bool ok = (fields.size() == 2 || fields.size() >= 4) && AllDigits(fields[0], 20) && AllDigits(fields[1], 10);
    WrittenSystem system;
    if (ok) {
      errno = 0;
      const unsigned long long identifier = std::strtoull(fields[0].c_str(), nullptr, 10);
      system.timeline = std::strtoull(fields[1].c_str(), nullptr, 10);
      ok = errno == 0 && identifier > 0 && system.timeline > 0 && system.timeline <= 0xFFFFFFFFull;
    }
    if (ok && fields.size() >= 4) {
      system.host = fields[2] == "-" ? std::string() : fields[2];
      system.position = ParseWalPosition(fields[3]);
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
    if (!ok) {
      out.clear();
      problem = "does not parse (line " + std::to_string(number) + ")";
      return false;
    }
    WrittenSystem& kept = out[fields[0]];
    if (system.timeline > kept.timeline) kept = system;
  }
  if (out.empty()) {
    problem = "is empty";
    return false;
  }
  return true;
}

std::string TimelineText(const WrittenSystems& systems) {
  std::string text;
  for (const auto& [system, written] : systems) {
    text += system + ' ' + std::to_string(written.timeline) + ' ' + (written.host.empty() ? "-" : written.host) + ' ' +
            WalPositionText(written.position);
    for (const auto& [database, mark] : written.marks)
      if (mark > 0) text += ' ' + EncodedName(database) + '=' + std::to_string(mark);
    text += '\n';
  }
  return text;
}

bool ReadTimelineFile(const std::string& path, WrittenSystems& out, std::string& problem) {
  out.clear();
  // Without waiting: a FIFO opens at once and is refused by its kind.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;  // nothing written to yet
    const int error = errno;
    problem = "cannot be opened (" + ErrnoText(error) + ")";
    if (error == EACCES || error == EPERM)
      if (const std::string owner = OwnerNote(path); !owner.empty()) problem += ": " + owner;
    return false;
  }
  struct stat st {};
  std::string text;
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

bool WriteTimelineFile(const std::string& path, const WrittenSystems& systems, std::string& reason) {
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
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
  int error = 0;
  if (::fstat(fd, &st) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = EINVAL;  // a FIFO or a device left in its place is never written into
  else if (!WriteAll(fd, TimelineText(systems)) || ::fsync(fd) != 0)
    error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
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
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return true;
}

namespace timeline_guard {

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
  if (::lstat(path.c_str(), &st) == 0) return path;
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return ::stat(folder.c_str(), &st) == 0 ? folder : std::string();
}

}  // namespace timeline_guard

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
    if (::getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  struct stat st {};
  const std::string owned = OwnedPath(path, st);
  const std::string user = UserName(::geteuid());
  if (owned.empty() || st.st_uid == ::geteuid())
    return "let the server's user " + user + " read and write it (chmod u+rw " + path + ")";
  return "give it to the server's user (chown " + user + " " + owned + "), as a start as root leaves it root's";
}

const char* const kHostStateSql =
    "SELECT s.system_identifier::text, greatest(c.timeline_id::bigint, CASE WHEN pg_is_in_recovery() THEN 0 "
    "ELSE ('x' || substr(pg_walfile_name(pg_current_wal_lsn()), 1, 8))::bit(32)::bigint END)::text, "
    "pg_backend_pid(), coalesce(host(inet_server_addr()), 'local') || ':' || "
    "coalesce(inet_server_port()::text, current_setting('port')), pg_is_in_recovery()::text, "
    "(CASE WHEN pg_is_in_recovery() THEN coalesce(pg_last_wal_replay_lsn(), '0/0'::pg_lsn) "
    "ELSE pg_current_wal_flush_lsn() END)::text, pg_postmaster_start_time()::text, current_database()::text, "
    "CASE WHEN current_setting('server_version_num')::integer < 130000 THEN '' "
    "WHEN to_regclass('system') IS NOT NULL THEN 'system' WHEN to_regclass('archsystem') IS NOT NULL "
    "THEN 'archsystem' ELSE '' END "
    "FROM pg_control_system() s, pg_control_checkpoint() c";

namespace timeline_guard {

// The mark's value as the server writes it, 0 for none or another text.
uint64_t MarkValue(const char* text) {
  const std::string value = text;
  return AllDigits(value, 18) ? std::strtoull(value.c_str(), nullptr, 10) : 0;
}

}  // namespace timeline_guard

std::string MarkReadSql(const std::string& table) {
  return "SELECT value FROM " + table + " WHERE name = '" + kMarkRowName + "'";
}

bool ReadHostState(OdbcApi& api, SQLHSTMT stmt, HostState& out) {
  char system[32] = {}, timeline[24] = {}, host[80] = {}, recovery[8] = {}, position[24] = {}, started[64] = {},
       database[256] = {}, table[16] = {};
  SQLINTEGER pid = 0;
  SQLLEN ind[9] = {SQL_NULL_DATA, SQL_NULL_DATA, SQL_NULL_DATA, SQL_NULL_DATA, SQL_NULL_DATA,
                   SQL_NULL_DATA, SQL_NULL_DATA, SQL_NULL_DATA, SQL_NULL_DATA};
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
    api.GetData(stmt, 9, SQL_C_CHAR, table, sizeof table, &ind[8]);
    read = ind[0] != SQL_NULL_DATA && ind[1] != SQL_NULL_DATA;
  }
  api.FreeStmt(stmt, SQL_CLOSE);
  if (!read) return false;
  out.database = ind[7] != SQL_NULL_DATA ? database : "";
  out.mark_table = ind[8] != SQL_NULL_DATA ? table : "";
  out.mark = 0;
  if (!out.mark_table.empty()) {
    const std::string sql = MarkReadSql(out.mark_table);
    char value[256] = {};
    SQLLEN value_ind = SQL_NULL_DATA;
    if (SQL_SUCCEEDED(api.ExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) && SQL_SUCCEEDED(api.Fetch(stmt)))
      api.GetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &value_ind);
    api.FreeStmt(stmt, SQL_CLOSE);
    if (value_ind != SQL_NULL_DATA) out.mark = MarkValue(value);
  }
  out.system = system;
  out.timeline = std::strtoull(timeline, nullptr, 10);
  out.backend_pid = ind[2] != SQL_NULL_DATA ? pid : 0;
  out.host = ind[3] != SQL_NULL_DATA ? host : "";
  out.in_recovery = ind[4] != SQL_NULL_DATA && std::strcmp(recovery, "true") == 0;
  out.position = ind[5] != SQL_NULL_DATA ? ParseWalPosition(position) : 0;
  out.started = ind[6] != SQL_NULL_DATA ? started : "";
  return true;
}

Verdict JudgeHost(const HostState& h, const std::vector<HostState>& listed, const WrittenSystem* written,
                  bool by_list) {
  Verdict v;
  const std::string timeline = std::to_string(h.timeline);
  const std::string restore_remedy =
      "; after a restore of a backup made on purpose, stop the server, remove the line of the database system " +
      h.system +
      " from db_timeline and start it (the agreement and document numbers given since the backup are "
      "then given again: look at what the centre already holds)";
  const std::string old_primary_remedy =
      "fence the old primary: stop it and make it a standby of the new one (pg_rewind -R; " + std::string(kPage) +
      "); the server takes the new primary once that answers" + restore_remedy;
  const auto refuse = [&v, &h](std::string cause, std::string why, std::string remedy) {
    v.accepted = false;
    v.why = std::move(why);
    v.remedy = std::move(remedy);
    v.once_a_minute_key = cause + " " + h.system + " " + h.host;
    return v;
  };
  if (written && h.timeline < written->timeline)
    return refuse("lower",
                  "Database host " + h.host + " refused: its timeline " + timeline + " is lower than timeline " +
                      std::to_string(written->timeline) + " of the database system " + h.system +
                      " this server has written to (an old primary)",
                  old_primary_remedy);
  // A standby takes no writes: nothing of its own to judge.
  if (h.in_recovery) return v;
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

  // What this server last wrote to the host's database: the host holds it,
  // or it is not the host written to, whatever its numbers and address.
  const uint64_t* kept = nullptr;
  if (written && !h.database.empty())
    if (const auto it = written->marks.find(h.database); it != written->marks.end()) kept = &it->second;
  if (kept) {
    const uint64_t mark = *kept;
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
    // It holds every write of this server. A writable twin that holds them
    // too (one rewound onto it and started writable) is told from it only
    // by the host written to, below; one that lacks them is refused at its
    // own opening.
    bool holding = false;
    for (const HostState& x : listed)
      if (x.system == h.system && !x.SameServer(h) && !x.in_recovery && x.timeline == h.timeline &&
          x.database == h.database && x.mark >= mark)
        holding = true;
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
  }

  const bool written_here = written && written->timeline == h.timeline && !written->host.empty();
  if (written_here && written->host != h.host && (twin || by_list)) {
    refuse("split",
           "Database host " + h.host + " refused: it takes writes on timeline " + timeline +
               " of the database system " + h.system + ", as host " + written->host +
               " does, which this server has written to (two primaries: a split brain)",
           "fence " + h.host + ": stop it and make it a standby of " + written->host +
               " (pg_rewind -R, or a new base backup; " + kPage + "); if the primary moved to " + h.host +
               " without a promotion, stop the server, remove the line of the database system " + h.system +
               " from db_timeline and start it");
    v.once_a_minute_key = "split " + h.system + " " + h.host + " " + written->host;
    return v;
  }
  if (twin && !written_here) {
    const std::string& first = std::min(h.host, twin->host);
    const std::string& second = std::max(h.host, twin->host);
    v.accepted = false;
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
  if (written && written->timeline == h.timeline && written->position > 0 && h.position > 0 &&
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
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::optional<HostState>> states;
  // The hosts waited for (the others are asked in the background).
  std::vector<bool> waited_for;
  std::vector<bool> answered;
  std::vector<std::string> keys;
  size_t pending = 0;
  bool waited = false;
  std::chrono::steady_clock::time_point started{};
};

namespace timeline_guard {

// The hosts that gave no answer within a wait, for the process, by key.
struct Silence {
  bool silent = false;
  bool asking = false;
  std::chrono::steady_clock::time_point asked{};
};
std::mutex g_silence_mutex;
std::map<std::string, Silence>& Silences() {
  static auto* all = new std::map<std::string, Silence>();  // outlives every survey's threads
  return *all;
}

void AskHost(const std::shared_ptr<HostSurvey::Shared>& shared, size_t index, std::string text,
             uint32_t login_timeout) {
  OdbcApi& api = OdbcApi::Default();
  std::optional<HostState> state;
  // Nothing asked (no text, no handle): not silent either.
  bool answered = true;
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
        if (ReadHostState(api, stmt, read)) {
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
  if (shared->waited_for[index]) --shared->pending;
  shared->done.notify_all();
}

}  // namespace timeline_guard

std::shared_ptr<HostSurvey> HostSurvey::Start(std::vector<Host> hosts, uint32_t login_timeout) {
  auto shared = std::make_shared<Shared>();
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
  for (size_t i = 0; i < count; ++i) {
    if (!ask[i]) continue;
    // A host that holds its thread past the wait leaves it to end by itself.
    std::thread(AskHost, shared, i, std::move(hosts[i].text), login_timeout).detach();
  }
  return std::shared_ptr<HostSurvey>(new HostSurvey(std::move(shared)));
}

HostSurvey::~HostSurvey() = default;

std::vector<std::optional<HostState>> HostSurvey::Wait(std::chrono::steady_clock::time_point until, bool (*stop)()) {
  std::unique_lock lock(shared_->mutex);
  if (!shared_->waited) {
    while (shared_->pending > 0 && std::chrono::steady_clock::now() < until && !(stop && stop())) {
      const auto slice = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
      shared_->done.wait_until(lock, slice);
    }
    // Who gave no answer by now is silent until it answers.
    if (shared_->pending > 0 && !(stop && stop())) {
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
  const auto it = Silences().find(key);
  return it != Silences().end() && it->second.silent;
}

void HostSurvey::ForgetSilences() {
  std::lock_guard silence_lock(g_silence_mutex);
  for (auto& [key, silence] : Silences()) silence.silent = false;
}

}  // namespace tav::db
