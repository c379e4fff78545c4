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

// The row of the parameter table ("system" of a main database,
// "archsystem" of an archive one) that the earlier build raised as its
// replication mark: read once, to take over what that build kept.
extern const char* const kMarkRowName;
// The row of the database's own identity (a random value the server gives
// a database at its first opening, in "system", else "archsystem"): it
// travels with the data (a dump restored into another cluster or under
// another name is the same database), and a database made new has another.
extern const char* const kIdentityRowName;

// The secret of one server (kept in its timeline file) and what it seals:
// its own row of each parameter table ("replication_mark_<12 hex>", named
// after the secret) holds "<counter>-<seal>", the counter this server last
// raised there sealed with the database's identity and the table, so that
// no other writer and no hand edit can make a value this server would
// take as its own.
class MarkSeal {
 public:
  // New random values: a secret (64 hex digits) and an identity (32).
  static std::string NewKey();
  static std::string NewIdentity();
  static bool IsKey(const std::string& text);
  static bool IsIdentity(const std::string& text);
  explicit MarkSeal(std::string key);
  const std::string& RowName() const { return row_; }
  std::string Token(const std::string& identity, const std::string& table, uint64_t counter) const;
  // The counter of a value this seal made for the identity and the table;
  // 0 for any other value.
  uint64_t CounterOf(const std::string& value, const std::string& identity, const std::string& table) const;

 private:
  std::string Seal(const std::string& identity, const std::string& table, uint64_t counter) const;
  std::string key_;
  std::string row_;
};

// The role of a connection's database by its parameter table: "main" for
// "system", "archive" for "archsystem".
std::string RoleOfTable(const std::string& table);
std::string TableOfRole(const std::string& role);

// What the server has written to on one database system: the highest
// timeline, the host it wrote to there and the WAL position that host had
// reached (empty and 0 when not known); and the marks the earlier build
// kept for each database of the system by its name, until this build
// takes them over.
struct WrittenSystem {
  uint64_t timeline = 0;
  std::string host;
  uint64_t position = 0;
  std::map<std::string, uint64_t> marks;
};
// By system identifier.
using WrittenSystems = std::map<std::string, WrittenSystem>;

// The database the server writes to in one role: its identity and the
// counter of the mark it last committed there.
struct MarkedDatabase {
  std::string identity;
  uint64_t counter = 0;
  bool operator==(const MarkedDatabase& o) const { return identity == o.identity && counter == o.counter; }
};

// What the timeline file keeps.
struct TimelineMemory {
  WrittenSystems systems;
  // By role ("main", "archive"; "@<identity>": a connection's without a
  // role, never written).
  std::map<std::string, MarkedDatabase> databases;
  // The secret of the marks (empty: none yet).
  std::string key;
};

// The timeline file's text: one line per system, "<system identifier>
// <timeline> <host> <position>" (the host "-" when not known), followed by
// the earlier build's marks as fields "<database>=<mark>" (the name with
// '%', '=', blanks and bytes outside printable ASCII written as "%XX") while
// they are not taken over; then one line per role, "<role> <identity>
// <counter>"; then "key <secret>". The two- and four-field system lines of
// earlier versions are read too. False, with what is wrong, for a text that
// is empty, holds a NUL byte or a line of another form, a number out of
// range, or marks without their key.
bool ParseTimelineText(const std::string& text, TimelineMemory& out, std::string& problem);
std::string TimelineText(const TimelineMemory& memory);

// Reads the file without waiting on it (a FIFO or a device in its place
// is refused, never read). True with nothing for a file that does not
// exist; false with what is wrong ("is not a regular file (a folder)",
// "cannot be read (Permission denied)", "is empty", ...).
// A file the server's user may not read is named with its owner: "cannot be
// opened (Permission denied): it belongs to root (user id 0), the server runs
// as tav (user id 1001)".
bool ReadTimelineFile(const std::string& path, TimelineMemory& out, std::string& problem);
// Writes the file whole, for the server's user alone (it holds the
// secret): a new file beside it, flushed to the disk and renamed over it.
// False with the system's reason (with the owner of what is in the way
// when it is a refused permission).
bool WriteTimelineFile(const std::string& path, const TimelineMemory& memory, std::string& reason);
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
// the session and what its parameter tables hold (none: a server older
// than 13, which cannot tell a transaction that wrote): the identity, the
// earlier build's mark and this server's own mark row of the role.
struct HostState {
  std::string host;
  std::string started;
  std::string system;
  uint64_t timeline = 0;
  bool in_recovery = false;
  uint64_t position = 0;
  int32_t backend_pid = 0;
  std::string database;
  // The table of the database's identity and of the earlier build's mark
  // ("system", else "archsystem"; empty: none the role may read), and that
  // mark (0: none).
  std::string mark_table;
  uint64_t mark = 0;
  std::string identity;
  // The role's own parameter table ("system" or "archsystem"; empty: none),
  // and this server's mark row there (its value; present false: no row).
  std::string role_table;
  bool own_row = false;
  std::string own_value;
  // A parameter table there that the session's role may not read or write
  // as the guard does (its name), and the session's role.
  std::string unreadable;
  std::string user;
  // The index in the data source's list of a host asked alone; -1 otherwise.
  int32_t index = -1;

  // One server, however it is reached (two addresses of one machine, a
  // floating address beside the node's own): its system, the start of its
  // server to the microsecond and its timeline.
  bool SameServer(const HostState& other) const {
    return system == other.system && started == other.started && timeline == other.timeline;
  }
};

// What a host is asked besides its state: the role of the connection
// ("main", "archive"; empty: the table found, "system" first) and the name
// of this server's own mark row.
struct GuardRows {
  std::string role;
  std::string row;
};

// The statement that reads a host's state (no right beyond a login's is
// needed on PostgreSQL 15): system identifier, timeline, session's server
// process, address, recovery, position, start time, database and what the
// role may do with each parameter table, as text but the process.
extern const char* const kHostStateSql;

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
  // A refusal no waiting mends: the data source names the host alone, or
  // its database was made new (a start ends for good, not to be tried
  // again).
  bool lasting = false;
};

// What the judgement needs of the server's memory: the line of the host's
// system (null: nothing written to there), the database of the
// connection's role (null: none known yet), the seal, and the timeline
// file as an administrator names it (empty: kept for the process alone).
struct GuardMemory {
  // The connection's role ("main", "archive").
  std::string role;
  const WrittenSystem* written = nullptr;
  const MarkedDatabase* database = nullptr;
  const MarkSeal* seal = nullptr;
  std::string file;
};

// The host as the connection reached it, judged by what the other hosts
// of the data source's list showed (those that answered; the host itself
// among them is passed over) and what the server wrote to.
// A host of a lower timeline than written to is refused; a writable host
// of a lower timeline than another listed host of its system. Once the
// server knows the role's database: a database that is not it (another
// identity, none, its parameter table unreadable) is refused as made new;
// a copy of it whose row lacks the mark last written there (an older
// mark, a value this server never sealed, no row) is refused as lacking
// what was written, whatever its timeline, position and address. A
// writable host beside another of the same timeline (a split brain) is
// refused unless it is the host written to on that timeline, and, with
// several hosts listed (by_list), a writable host of the timeline written
// to that is not the host written to there; before the first mark, a
// writable host behind the position written to on its timeline.
Verdict JudgeHost(const HostState& host, const std::vector<HostState>& listed, const GuardMemory& memory,
                  bool by_list);

// A value from a row anyone may have written, fit for a log line:
// printable ASCII alone, quoted, cut short.
std::string QuotedValue(const std::string& value);

// What a mark row's value is to this server: its counter (0 when it is
// none of the server's making: the reason then says what it is, a value
// quoted log-safe).
uint64_t ReadMark(const HostState& host, const MarkedDatabase& database, const MarkSeal& seal, std::string& what);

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
  static std::shared_ptr<HostSurvey> Start(std::vector<Host> hosts, uint32_t login_timeout, GuardRows rows);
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
// result closed afterwards), with the rows of the parameter tables the
// role uses. False when the statement fails or answers no row; the caller
// reads the diagnostics then.
bool ReadHostState(OdbcApi& api, SQLHSTMT stmt, const GuardRows& rows, HostState& out);

}  // namespace tav::db
