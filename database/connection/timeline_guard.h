// The replication guard of the server's connections: what the server
// remembers of each database system it has written to (kept in the
// timeline file), what each host of a data source's list shows when it
// is asked, and the judgement of a host by both. A connection asks for
// the judgement after each opening on PostgreSQL (CDatabase::Open) and
// writes only to a host the judgement accepts.
//
// The judgement and the file's text are pure functions; the file's read
// and write touch only the file and its folder; a survey's threads make
// connections of their own over the real driver manager and touch nothing
// of their caller's. Any thread.
#pragma once

#include <sql.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tav::db {

class OdbcApi;

// A WAL position in PostgreSQL's form ("16/B374D848"); 0 for none or for a
// text that is not one.
uint64_t ParseWalPosition(const std::string& text);
std::string WalPositionText(uint64_t position);

// The name of the row of the parameter table ("system" on a main
// database, "archsystem" on an archive one) whose value the server raises
// at each opening on a host that takes writes and in each transaction
// that wrote: a host that holds the value this server last raised it to
// holds every write it committed before.
extern const char* const kMarkRowName;

// What the server has written to on one database system: the highest
// timeline, the host it wrote to there and the WAL position that host had
// reached (empty and 0 when not known), and the mark it last raised in
// each database of the system, by the database's name.
struct WrittenSystem {
  uint64_t timeline = 0;
  std::string host;
  uint64_t position = 0;
  std::map<std::string, uint64_t> marks;
};
// By system identifier.
using WrittenSystems = std::map<std::string, WrittenSystem>;

// The timeline file's text: one line per system, "<system identifier>
// <timeline>", then the host ("-" when not known) and the position
// ("<system> <timeline> <host> <position>"), then a field "<database>=<mark>"
// per database marked (the name with '%', '=', blanks and bytes outside
// printable ASCII written as "%XX"); the two- and four-field forms of
// earlier versions are read too. False, with what is wrong, for a text
// that is empty, holds a NUL byte or a line of another form, or a number
// out of range.
bool ParseTimelineText(const std::string& text, WrittenSystems& out, std::string& problem);
std::string TimelineText(const WrittenSystems& systems);

// Reads the file without waiting on it (a FIFO or a device in its place
// is refused, never read). True with nothing for a file that does not
// exist; false with what is wrong ("is not a regular file (a folder)",
// "cannot be read (Permission denied)", "is empty", ...).
// A file the server's user may not read is named with its owner: "cannot be
// opened (Permission denied): it belongs to root (user id 0), the server runs
// as tav (user id 1001)".
bool ReadTimelineFile(const std::string& path, WrittenSystems& out, std::string& problem);
// Writes the file whole: a new file beside it, flushed to the disk and
// renamed over it. False with the system's reason (with the owner of what
// is in the way when it is a refused permission).
bool WriteTimelineFile(const std::string& path, const WrittenSystems& systems, std::string& reason);
// For a permission refused on the path (or, when it does not exist, on its
// folder): who owns it and who the server runs as, and the command that
// gives it to the server's user; empty when it cannot be told.
std::string OwnerNote(const std::string& path);
std::string OwnerRemedy(const std::string& path);

// What one host showed: its address as it sees itself ("127.0.0.1:5432";
// "local:5432" over a unix socket) with the start time of its server
// (which tells two servers behind one address apart), its database
// system, its timeline, whether it is in recovery (a standby) and its WAL
// position (flushed on a primary, replayed on a standby); the database of
// the session, its parameter table (empty: none, or a server older than
// 13, which cannot tell a transaction that wrote) and the mark found there
// (0: none).
struct HostState {
  std::string host;
  std::string started;
  std::string system;
  uint64_t timeline = 0;
  bool in_recovery = false;
  uint64_t position = 0;
  int32_t backend_pid = 0;
  std::string database;
  std::string mark_table;
  uint64_t mark = 0;
  // The index in the data source's list of a host asked alone; -1 otherwise.
  int32_t index = -1;

  // One server, however it is reached (two addresses of one machine, a
  // floating address beside the node's own): its system, the start of its
  // server to the microsecond and its timeline.
  bool SameServer(const HostState& other) const {
    return system == other.system && started == other.started && timeline == other.timeline;
  }
};

// The statement that reads a host's state (no right beyond a login's is
// needed on PostgreSQL 15): system identifier, timeline, session's server
// process, address, recovery, position, start time, database and its
// parameter table, as text but the process.
extern const char* const kHostStateSql;
// The statement that reads the mark of the parameter table.
std::string MarkReadSql(const std::string& table);

// The verdict on a host that a connection reached.
struct Verdict {
  bool accepted = true;
  // Why it is refused (the host and what it conflicts with), or, for a
  // host accepted beside a split brain, what was seen; empty when there is
  // nothing to say.
  std::string why;
  // What the administrator does about a refusal.
  std::string remedy;
  // The line is written at most once a minute for its key (the cause, the
  // system and the hosts).
  std::string once_a_minute_key;
};

// The host as the connection reached it, judged by what the other hosts
// of the data source's list showed (those that answered; the host itself
// among them is passed over) and what the server wrote to on its system.
// A host of a lower timeline than written to is refused; a writable host
// of a lower timeline than another listed host of its system; a writable
// host beside another of the same timeline (a split brain) unless it is
// the host written to on that timeline, and, with several hosts listed
// (by_list), a writable host of the timeline written to that is not the
// host written to there; a writable host behind the position written to
// on its timeline.
Verdict JudgeHost(const HostState& host, const std::vector<HostState>& listed, const WrittenSystem* written,
                  bool by_list);

// What the hosts of a data source's list show, each asked on a
// connection of its own (connection texts that reach each host alone,
// credentials included), all at once, each given the login time-out.
//
// A host that gave no answer by the end of a wait is silent for the
// process (by its key: its address, whatever data source names it) and is not waited for
// again while it stays so: it is asked again in the background at most
// once per login time-out, and the first answer ends its silence.
class HostSurvey {
 public:
  struct Host {
    std::string key;
    std::string text;
  };
  static std::shared_ptr<HostSurvey> Start(std::vector<Host> hosts, uint32_t login_timeout);
  ~HostSurvey();
  // The states of the hosts that answered by the time all that are waited
  // for did or the bound passed (or stop answered true, looked at every
  // tenth of a second), in the list's order; a host that gave no answer (or
  // whose text is empty) has none. The first call waits; later ones answer
  // at once.
  std::vector<std::optional<HostState>> Wait(std::chrono::steady_clock::time_point until,
                                             bool (*stop)() = nullptr);
  // Whether the host of the key is silent for the process now.
  static bool IsSilent(const std::string& key);
  // Forgets every silence (tests).
  static void ForgetSilences();

  struct Shared;

 private:
  explicit HostSurvey(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// Reads the host's state on an allocated statement of a connection (its
// result closed afterwards). False when the statement fails or answers
// no row; the caller reads the diagnostics then.
bool ReadHostState(OdbcApi& api, SQLHSTMT stmt, HostState& out);

}  // namespace tav::db
