// CDatabase: the server's connection to one ODBC data source (the main or
// the archive database), its lock, its nested transactions, what it learns
// of the driver when it opens, and the factories that create every table
// accessor by name.
//
// The caller of CreateDatabase owns the object and ends it with Release
// after Close; every accessor created on it must be released first.
// Threads: all work on the connection is serialised by its re-entrant
// connection lock; Open, Close, CheckConnection, SetLogger and the
// transaction operations take it themselves, a transaction holds it from
// the outermost BeginTrans to the outermost CommitTrans or Rollback. The
// getters, the three setters and the Create... operations take no lock.
//
// Reconnection: a connection found lost is reopened only while no
// transaction is open. Inside a transaction the loss (and any failure that
// makes the driver drop the transaction) marks the transaction lost: its
// later statements fail, and its end is a rollback reported as failure.
// An outage is logged once: the failure that showed it and the first
// reopening that failed; from then on the connection and its accessors
// write nothing until a reopening succeeds, which is logged.
//
// A commit whose answer is lost with the connection (on PostgreSQL) is
// answered by what became of it: the transaction's id is taken just
// before the COMMIT, and once a session is open again (within the host
// watch's bound) the database is asked for its status. Committed: the
// commit succeeds; rolled back: it fails as a lost connection; not known
// within the bound: it fails as a lost connection whose outcome is
// unknown (CommitOutcomeUnknown), with a text that says so.
//
// A session that refuses writes (one opened while the database was
// read-only, or one that met a read-only refusal) is opened again before
// the next work outside a transaction, whoever's it is: the outermost
// accessor operation or the outermost BeginTrans tries it first. The old
// session stays until a new one is open that takes writes, so while the
// database is still read-only the work goes on with it and meets the
// database's own refusal, not a missing connection.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result_codes.h"
#include "common/sync/lock.h"
#include "database/connection/handle.h"
#include "database/connection/host_watch.h"
#include "database/connection/odbc_handle.h"
#include "database/connection/timeline_guard.h"
#include "database/connection/write_noting_api.h"
#include "database/sql/dialect.h"

class ILogger;

namespace tav::db {

class OdbcApi;
class IRecordset;
class IRecord;
class ITable;
class IRecordOutput;
class IMerge;

// Result codes of the interface: none of its operations throws.
class IDatabase {
 public:
  // S_OK; E_FAIL when a handle, an attribute or the connection itself is
  // refused (the driver's records are logged in category DBMS) or when the
  // type list cannot be read.
  [[nodiscard]] virtual ResultCode Open(const char* dsn) = 0;
  virtual void Close() = 0;
  virtual void Release() = 0;
  virtual bool IsOpen() = 0;
  virtual bool CheckConnection() = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // S_OK; E_FAIL when the driver refuses to leave autocommit (no level is
  // taken then).
  [[nodiscard]] virtual ResultCode BeginTrans() = 0;
  // S_OK (also without an open transaction); E_FAIL when the driver's
  // commit fails or the transaction was lost (it is rolled back then).
  [[nodiscard]] virtual ResultCode CommitTrans() = 0;
  // S_OK; E_FAIL when the driver's rollback fails.
  [[nodiscard]] virtual ResultCode Rollback() = 0;
  // S_OK; E_POINTER for no logger.
  [[nodiscard]] virtual ResultCode SetLogger(ILogger* logger) = 0;
  virtual std::string GetDBMSName() = 0;
  virtual std::string GetDatabaseName() = 0;
  virtual std::string GetDSN() = 0;
  virtual void SetDSN(const char* dsn) = 0;
  virtual std::string GetUser() = 0;
  virtual void SetUser(const char* user) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const char* password) = 0;
  virtual SQLHDBC GetConnectionHandle() = 0;
  virtual void CollectErrors(SQLHSTMT stmt) = 0;
  virtual const char* GetNextSqlState() = 0;
  virtual const char* GetNextErrorText() = 0;
  virtual int32_t GetNextNativeError() = 0;
  // The accessor registered under the name, or null for an unknown name.
  virtual IRecordset* CreateRecordset(const char* name) = 0;
  virtual IRecord* CreateRecord(const char* name) = 0;
  virtual ITable* CreateTable(const char* name) = 0;
  virtual IRecordOutput* CreateRecordOutput(const char* name) = 0;
  virtual IMerge* CreateMerge(const char* name) = 0;

 protected:
  ~IDatabase() = default;
};

// Creates a connection over the real driver manager (or over api): S_OK, or
// E_POINTER for no out.
[[nodiscard]] ResultCode CreateDatabase(IDatabase** out);
[[nodiscard]] ResultCode CreateDatabase(IDatabase** out, OdbcApi* api);

class CDatabase : public IDatabase, public CHandle {
 public:
  using RecordsetFactory = IRecordset* (*)(IDatabase*);
  using RecordFactory = IRecord* (*)(IDatabase*);
  using TableFactory = ITable* (*)(IDatabase*);
  using RecordOutputFactory = IRecordOutput* (*)(IDatabase*);
  using MergeFactory = IMerge* (*)(IDatabase*);
  using RecordsetMap = std::map<std::string, RecordsetFactory>;
  using RecordMap = std::map<std::string, RecordFactory>;
  using TableMap = std::map<std::string, TableFactory>;
  using RecordOutputMap = std::map<std::string, RecordOutputFactory>;
  using MergeMap = std::map<std::string, MergeFactory>;

  explicit CDatabase(OdbcApi* api = nullptr);
  virtual ~CDatabase();

  // IDatabase
  ResultCode Open(const char* dsn) override;
  void Close() override;
  void Release() override;
  bool IsOpen() override { return open_; }
  bool CheckConnection() override;
  void Lock() override { lock_.Lock(); }
  void Unlock() override { lock_.Unlock(); }
  ResultCode BeginTrans() override;
  ResultCode CommitTrans() override;
  ResultCode Rollback() override;
  ResultCode SetLogger(ILogger* logger) override;
  std::string GetDBMSName() override { return dbms_name_; }
  std::string GetDatabaseName() override { return database_name_; }
  std::string GetDSN() override { return dsn_; }
  void SetDSN(const char* dsn) override { dsn_ = dsn ? dsn : ""; }
  std::string GetUser() override { return user_; }
  void SetUser(const char* user) override { user_ = user ? user : ""; }
  std::string GetPassword() override { return password_; }
  void SetPassword(const char* password) override { password_ = password ? password : ""; }
  SQLHDBC GetConnectionHandle() override { return dbc_.get(); }
  void CollectErrors(SQLHSTMT stmt) override;
  const char* GetNextSqlState() override { return CHandle::GetNextSqlState(); }
  const char* GetNextErrorText() override { return CHandle::GetNextErrorText(); }
  int32_t GetNextNativeError() override { return CHandle::GetNextNativeError(); }
  IRecordset* CreateRecordset(const char* name) override;
  IRecord* CreateRecord(const char* name) override;
  ITable* CreateTable(const char* name) override;
  IRecordOutput* CreateRecordOutput(const char* name) override;
  IMerge* CreateMerge(const char* name) override;

  // CDatabase alone
  virtual void Destroy(unsigned flags);
  virtual void ClearErrors();
  virtual void CollectStatementErrors(SQLHSTMT stmt, bool append);
  [[nodiscard]] virtual ResultCode LoadTypeInfo();

  // CHandle: the connection handle's records.
  void CollectDiagnostics() override;

  // What the accessors read of the connection. No logger while an outage
  // that was already logged goes on.
  ILogger* GetLogger() const { return quiet_ ? nullptr : logger_; }
  char OpenQuote() const { return open_quote_; }
  char CloseQuote() const { return close_quote_; }
  bool HasViews() const { return views_; }
  const std::string& GetDriverVersion() const { return driver_version_; }
  const std::string& GetTypeName(int32_t type_code) const;
  Dialect GetDialect() const { return dialect_; }
  OdbcApi& Api() const { return *api_; }
  // Whether the connection is known gone (a statement met its loss, or it
  // is not open) or the driver already knows that it is: asked without a
  // round trip to the server (SQL_ATTR_CONNECTION_DEAD); a driver that
  // cannot say is asked with the connection-check statement.
  bool IsConnectionDead();
  // A statement met the loss of the connection: it counts as dead until it
  // is reopened.
  void MarkConnectionGone() {
    if (!gone_.exchange(true)) ++losses_;
  }
  // Whether the connection went away and has not been reopened since.
  bool IsGone() const { return gone_; }
  // A statement's write was refused as read-only (SQLSTATE 25006), or
  // the session was opened while the database refused writes: a session
  // opened during a read-only moment (a database set to take no writes
  // while its sessions were ended) keeps refusing after it, whatever the
  // database takes by then.
  void MarkReadOnlySession() { read_only_session_ = true; }
  bool IsReadOnlySession() const { return read_only_session_; }
  // Outside a transaction, a session so marked is replaced by a new one
  // once the database takes writes again: a session that says it takes
  // writes by now loses the mark and stays; otherwise a session of its own
  // is opened first, and only when that one takes writes is the
  // connection closed and opened again; else the old session stays.
  // Tried at most once a second per connection (a try opens a session).
  // True when the connection was opened again; false: nothing to do, a
  // transaction is open, the database still refuses writes, too soon, or
  // the opening failed (the connection is gone then, as after a loss).
  bool ReopenReadOnlySession();
  // Around each accessor operation (RunOperation), under the connection's
  // lock: the outermost one outside a transaction tries the reopening
  // above before its work. Operations nested in it do not, so no
  // statement of the outer one is cut.
  void EnterOperation();
  void LeaveOperation() { --operations_; }
  // How many times the connection was found gone so far: work that sees it
  // change met an outage.
  uint32_t LossCount() const { return losses_; }
  // How many open transactions the loss of the connection cost so far (a
  // loss outside one costs nothing: the statement runs again on the
  // reopened connection).
  uint32_t TransactionLossCount() const { return transaction_losses_; }
  // Closes and opens the connection again with its stored data source;
  // never inside a transaction (the caller checks). False when the opening
  // failed.
  bool Reconnect();
  // Counts the openings and closings of the connection: a statement kept
  // from an earlier generation went with its connection.
  uint32_t Generation() const { return generation_.load(); }
  int32_t GetTransactionLevel() const { return level_; }

  // A statement of the open transaction failed in a way that lost the
  // transaction (connection_lost: the connection went away).
  void MarkTransactionLost(bool connection_lost);
  bool IsTransactionLost() const { return level_ > 0 && lost_; }
  bool IsTransactionConnectionLost() const { return level_ > 0 && lost_connection_; }

  // Statement objects kept under a key for the life of this object (the
  // counter draws keep theirs prepared): made by the caller at first use
  // and used under the connection's lock; a statement of theirs from a
  // connection since closed is left to it (see Generation).
  class KeptStatement {
   public:
    virtual ~KeptStatement() = default;
  };
  KeptStatement* FindKeptStatement(const std::string& key);
  KeptStatement* KeepStatement(const std::string& key, std::unique_ptr<KeptStatement> kept);

  // The factory maps, for the registration of each accessor family.
  RecordsetMap& RecordsetFactories() { return recordsets_; }
  RecordMap& RecordFactories() { return records_; }
  TableMap& TableFactories() { return tables_; }
  RecordOutputMap& RecordOutputFactories() { return record_outputs_; }
  MergeMap& MergeFactories() { return merges_; }

  // The seconds every statement of a PostgreSQL session opened after the
  // call waits for a lock another session holds before it fails with
  // SQLSTATE 55P03 (0: no bound, the default). Process-wide; set once at
  // start-up, before the databases open.
  static void SetLockTimeout(int32_t seconds);
  // The seconds within which the server's connections notice a database
  // host that went silent (0: not watched, the default): the PostgreSQL
  // driver's libpq TCP options (keepalives, tcp_user_timeout) set on each
  // connection that does not set them itself, and the host watch of each
  // TCP connection. Process-wide; set once at start-up, before the
  // databases open.
  static void SetHostTimeout(int32_t seconds);
  // From now on a lost connection is not reopened (the process stops):
  // the operation that met the loss fails at once, whatever the host does
  // (false: reopened again, as at a start). Any thread.
  static void RefuseReopening(bool refuse = true);
  // The stopping thread: from now on, a driver call a connection of the
  // process waits in for half a second or more (a lock another session
  // holds, a commit a lost synchronous standby never confirms) is
  // cancelled, so the work ends and the server can stop; a host that does
  // not answer is left to its watch. Logged per cancel. Returns at once.
  static void CancelPendingWork();

  // The file in which what the server has written to on each database
  // system (the highest timeline, the host and its WAL position there) is
  // kept across restarts; empty (the default): kept for the process
  // alone. Process-wide; set once at start-up, before the databases open.
  static void SetTimelineFile(const std::string& path);
  // Reads the timeline file now: false, with what is wrong with it, for a
  // file that is there but is not a regular file, cannot be read or does
  // not parse. Its memory lost, no connection is accepted until the file
  // is set again (it is never written over).
  static bool LoadTimelineFile(std::string& problem);
  // The same, with what to do when the file's owner keeps the server out
  // (empty otherwise).
  static bool LoadTimelineFile(std::string& problem, std::string& remedy);
  // Why the last opening accepted no host of the data source (an old
  // primary, a split brain, a host that lacks what was written, the
  // timeline file unreadable), with what to do; empty otherwise. While no
  // host is accepted, a reopening is tried at a pace that slows from a
  // second to 30 s; one asked for sooner fails at once.
  const std::string& GuardRefusal() const { return refusal_; }
  // Whether that refusal is one no waiting mends (the data source names
  // the host alone, or its database was made new): a start ends for good.
  bool GuardRefusalLasts() const { return !refusal_.empty() && refusal_lasts_; }
  // The role of the connection's database ("main": its mark row is in
  // "system", "archive": in "archsystem"), by which the timeline file keeps
  // the database it writes to and tells one made new; without one (a
  // tool's connection) a database is known by its identity alone, for the
  // process. Set before Open.
  void SetGuardRole(const std::string& role) { guard_role_ = role; }

  // What the database answered when a statement on this thread met a
  // refusal of the database itself (SQLSTATE 25006: a read-only database,
  // a standby; class 53: no space or resources left) or the loss of its
  // connection (the driver's words, or the host watch's line when the
  // watch cut it) since the thread's last request began; empty otherwise.
  // The first one noted stays. Work that failed answers its operator with
  // it.
  static std::string DatabaseRefusal();
  static void NoteDatabaseRefusal(const std::string& text);
  static void ClearDatabaseRefusal();
  // Whether a failure of the SQLSTATE is such a refusal.
  static bool IsDatabaseRefusalState(const std::string& sqlstate);
  // Whether work on this thread since its last request began failed
  // because no host of a data source is accepted (GuardRefusal), a state
  // only an administrator ends: DatabaseRefusal then says so ("The
  // database (DSN '...') is refused and waits for an administrator: ...").
  // Cleared with ClearDatabaseRefusal.
  static bool NoHostAccepted();
  // Whether a commit on this thread since its last request began lost its
  // answer with the connection and what became of it could not be learned
  // (DatabaseRefusal then says so); cleared with ClearDatabaseRefusal.
  static bool CommitOutcomeUnknown();

  // Whether the database refuses writes: PostgreSQL's transaction_read_only
  // or a server in recovery (a standby). False for other servers and
  // when it cannot be asked; what it said goes into detail.
  bool IsReadOnly(std::string& detail);

 private:
  void RegisterRecordsetFactories();
  void RegisterRecordFactories();
  void RegisterTableFactories();
  void RegisterRecordOutputFactories();
  void RegisterMergeFactories();
  [[nodiscard]] ResultCode EndTransaction(bool commit);
  void LogInfo(const char* text);
  SQLRETURN ConnectToSource();
  void ApplyPostgreSqlSettings();
  void WatchHost();
  void OnHostSilent(const std::string& host, int32_t seconds);
  // The connection text of the data source (with a host choice, that
  // host of its list alone; any_session: a standby too), without the user
  // and password; empty when there is nothing to add to a plain data
  // source name.
  std::string SourceText(int32_t host_choice, bool any_session) const;
  // The key by which the silence of the host at index of the data
  // source's list is remembered for the process (its address).
  std::string SilenceKey(size_t index) const;
  // The user and password added to a connection text; false (nothing
  // added) for a user that a bare value cannot carry.
  bool AddCredentials(std::string& conn) const;
  bool CredentialsFit() const;
  // Before an opening: every host of the data source's list asked what it
  // shows, each on a connection of its own, while the opening goes on.
  void StartSurvey(size_t hosts, uint32_t login_timeout);
  // After an opening on PostgreSQL: whether the host reached may be
  // written to, judged by what the other listed hosts show and what the
  // server wrote to before (see JudgeHost); its system, timeline, host
  // and position are remembered. A refusal is logged.
  bool AcceptDatabase();
  // After a refusal: the data source's hosts that the survey found
  // acceptable (every host when none answered it), one by one, each
  // alone, until one is accepted. False when none is.
  bool OpenAcceptedHost();
  // After a commit on a host of a list (at most every two seconds): the
  // WAL position it has flushed is remembered as written to.
  void NoteWrittenPosition();
  // At an opening the guard accepted on a host that takes writes: the
  // database's identity (made when it has none) and this server's mark row
  // raised above the counter given, without waiting for another session's
  // lock on it. The counter it holds now; 0 when nothing was raised.
  std::string MakeIdentity(const std::string& table);
  uint64_t RaiseOpeningMark(const std::string& table, const std::string& identity, uint64_t above);
  // Whether the transaction's commit raises the mark (the guard has a
  // database whose row it raises, the session takes writes).
  bool RaisesMark() const;
  // After the statement that raised (or tried to raise) the mark in a
  // transaction: what its row held (locked: another session holds it;
  // present false: no row), said and mended as it must be. The counter
  // raised, 0 when none.
  uint64_t SettleMark(uint64_t expected, bool raised, bool locked, bool present, const std::string& value);
  // The session that holds the mark's row, as PostgreSQL tells it.
  std::string MarkHolder();
  void NoteMark(uint64_t mark);
  // What a commit runs to take its id and raise the mark, per connection:
  // the session's statement, prepared on the server once (PREPARE) and run
  // by a plain EXECUTE, which the driver sends with its savepoint in one
  // round trip; the values of the last counter asked, sealed.
  struct MarkStatement {
    StatementHandle stmt;
    uint32_t generation = 0;
    std::string table;
    std::string name;  // of the session's prepared statement; empty: not prepared
    std::string row, identity;
    uint64_t counter = 0;  // the counter expected there, and its value and the next one's
    std::string expected, next;
    std::string sql;  // this commit's statement
  };
  // The statement of this commit (with_server: the first of an opening,
  // which reads the server too); prepared first when the session has none
  // (failed: that failed, said in states_). Null when there is no mark to
  // raise.
  MarkStatement* PreparedMark(bool with_server, bool& failed);
  // After a commit's statement that did not raise the mark in a writing
  // transaction: what the row holds, looked at (and raised when it can be
  // now). False when the statement failed.
  bool LookAtMark(MarkStatement& m, uint64_t& raised);
  // The stop's cancel of the driver call pending on the connection: a
  // statement through the driver, a call on the connection (a commit)
  // through pg_cancel_backend from a session of its own on the session's
  // own database server (CancelSession: true when it was cancelled there).
  // After kCancelTries cancels that did not end it, CutPendingCall closes
  // the connection's socket (when its host is watched).
  void CancelPendingCall();
  bool CancelSession();
  void CutPendingCall();
  static constexpr int32_t kCancelTries = 4;

  // The transaction an outermost commit is about to end, as PostgreSQL
  // knows it: its id (empty when it was given none: it wrote nothing),
  // the server process of its session and the database server it runs on
  // ("<system>@<start time>").
  struct CommitMark {
    std::string xid;
    int32_t pid = 0;
    std::string server;
  };
  // Takes the mark, inside the transaction, just before its COMMIT (one
  // statement). A failure that loses the transaction (its connection
  // too) marks it lost; any failure leaves the mark empty. When the guard
  // raises a replication mark in the database, the same statement raises
  // it (raised: its counter; 0 when not raised).
  void TakeCommitMark(CommitMark& mark, uint64_t& raised);
  // After a COMMIT whose answer was lost with the connection, at level 0
  // under the lock: reopens the connection within the bound and asks what
  // became of the transaction. S_OK when it was committed on the server it
  // ran on; E_DB_NO_CONNECTION otherwise (with CommitOutcomeUnknown set
  // when that is not known).
  [[nodiscard]] ResultCode AnswerLostCommit(const CommitMark& mark);
  // What the database says of the marked transaction on the session now
  // open: "committed", "aborted", "in progress" (its commit too while it
  // waits for a synchronous standby), "future" (an id the server has not
  // given yet) or empty when it could not be asked (lost:
  // the session went away meanwhile); same_server: the session is on the
  // server the transaction ran on, same_system: on a server of its
  // database system, writable: on one that is not in recovery.
  std::string AskTransactionStatus(const CommitMark& mark, bool& same_server, bool& same_system, bool& writable,
                                   bool& lost, std::string& error);
  // The marked transaction's own session, still open on the server (the
  // transaction in progress there): ended (ended true, rolled back) while
  // it waits for its client, whose COMMIT never reached it; left as it is
  // while its commit is under way. Its wait event ("SyncRep": the commit
  // waits for a synchronous standby's confirmation), empty for none.
  std::string EndMarkedSession(const CommitMark& mark, bool& ended);
  // Whether a lost connection is no longer reopened (RefuseReopening).
  static bool ReopeningRefused();
  // The commit's outcome is not known: the thread's refusal is the text.
  static void NoteCommitOutcomeUnknown(const std::string& text);
  // No host is accepted: the thread's refusal says so (NoHostAccepted).
  void NoteNoHostAccepted();
  // The server of the sessions of one opening, kept for the marks.
  uint32_t mark_generation_ = 0;
  int32_t mark_pid_ = 0;
  std::string mark_server_;

  bool open_ = false;
  bool views_ = false;
  char open_quote_ = 0;
  char close_quote_ = 0;
  std::string driver_version_;
  std::string dbms_name_;
  std::string database_name_;
  std::string type_names_[8];
  std::string dsn_;
  std::string user_;
  std::string password_;
  // The watch of the connection's host and the driver calls it sees,
  // which every call goes through: declared before the handles, which
  // free themselves through it.
  HostWatch watch_;
  WatchedOdbcApi watched_api_;
  // Over the watched calls: whether the open transaction may have written.
  WriteNotingOdbcApi noting_api_;
  EnvironmentHandle env_;
  ConnectionHandle dbc_;
  int32_t level_ = 0;
  ILogger* logger_ = nullptr;
  CLock lock_;
  RecordsetMap recordsets_;
  RecordMap records_;
  TableMap tables_;
  RecordOutputMap record_outputs_;
  MergeMap merges_;

  OdbcApi* api_;
  Dialect dialect_ = Dialect::kSqlServer;
  bool lost_ = false;
  bool lost_connection_ = false;
  std::atomic<uint32_t> generation_{0};
  // Declared after the handles and the generation: destroyed before them.
  std::map<std::string, std::unique_ptr<KeptStatement>> kept_statements_;
  std::atomic<bool> gone_{false};
  std::atomic<bool> read_only_session_{false};
  // The accessor operations in progress (under the lock), and when the
  // next reopening of a read-only session may be tried.
  int32_t operations_ = 0;
  std::chrono::steady_clock::time_point next_read_only_try_{};
  // Whether a session of its own on the data source opens and takes
  // writes.
  bool WritableSessionOpens();
  std::atomic<uint32_t> losses_{0};
  std::atomic<uint32_t> transaction_losses_{0};
  std::atomic<bool> quiet_{false};
  // The host of the data source's list the next opening reaches alone
  // (-1: the whole list, as the driver picks).
  int32_t host_choice_ = -1;
  // The server process of the session, for a cancel; 0 when unknown.
  std::atomic<int32_t> backend_pid_{0};
  // The database system and host of the session ("<system>@<host>").
  std::mutex identity_mutex_;
  std::string identity_;
  // The stop cancelled work of the connection: its transaction's end says
  // what became of it.
  std::atomic<bool> stop_cancelled_{false};
  // What cut the connection (its host watch's line), until the owner's
  // thread notes it as the cause of the work that failed.
  std::string cut_cause_;
  void NoteCutCause();

  // The replication guard (false for the stop's own session that cancels
  // another: it only needs to know where it is).
  bool guard_ = true;
  // The data source lists several hosts.
  bool listed_hosts_ = false;
  // What the hosts of the list show, asked at the opening, by the list's
  // index (none: no answer).
  std::shared_ptr<HostSurvey> survey_;
  std::chrono::steady_clock::time_point survey_until_{};
  std::vector<std::optional<HostState>> surveyed_;
  std::string refusal_;
  // The host accepted at the last opening, for the positions noted after
  // commits.
  HostState accepted_;
  std::chrono::steady_clock::time_point position_read_{};
  // The parameter table of this server's mark row on the accepted host,
  // the role and the database's identity (empty: none is raised).
  std::string mark_table_;
  std::string mark_role_;
  std::string mark_identity_;
  // The role the owner gave the connection (empty: none).
  std::string guard_role_;
  // The last refusal is one no waiting mends.
  bool refusal_lasts_ = false;
  // The mark's row was held by another session at the last commit that
  // tried it (said once), and the commits made without it since.
  bool mark_held_ = false;
  uint32_t unmarked_commits_ = 0;
  std::unique_ptr<MarkStatement> mark_statement_;
  // The names of the mark's prepared statements: one more each time.
  uint32_t mark_prepares_ = 0;
  // While the guard accepts no host: the pause before the next opening
  // (doubling up to the longest), and when it may be tried.
  static constexpr std::chrono::milliseconds kFirstRefusedPause{1000};
  static constexpr std::chrono::milliseconds kLongestRefusedPause{30000};
  std::chrono::milliseconds refused_pause_{0};
  std::chrono::steady_clock::time_point next_refused_try_{};
};

// The connection behind an accessor's IDatabase pointer.
inline CDatabase* AsDatabase(IDatabase* db) { return static_cast<CDatabase*>(db); }

}  // namespace tav::db
