// The connection's answer to a commit whose own answer the loss of the
// connection took (CDatabase, PostgreSQL): the transaction's id taken
// before the COMMIT, and what the database says of it once a session is
// open again.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/log/logger.h"
#include "database/connection/database.h"
#include "database/connection/diagnostics.h"
#include "database/connection/odbc_api.h"

namespace tav::db {
namespace {

// How long the outcome is sought when no host bound is set (the bound's
// default).
constexpr int32_t kOutcomeBound = 10;

// The transaction's id (0 when it has none yet: nothing written), the
// session's server process and the database server it runs on.
const char* const kMarkWithServerSql =
    "SELECT pg_current_xact_id_if_assigned()::text, pg_backend_pid(), "
    "(SELECT system_identifier FROM pg_control_system())::text || '@' || pg_postmaster_start_time()::text";
const char* const kMarkSql = "SELECT pg_current_xact_id_if_assigned()::text";

bool AllDigits(const char* text) {
  const size_t n = std::strlen(text);
  return n > 0 && n <= 20 && std::all_of(text, text + n, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void CDatabase::TakeCommitMark(CommitMark& mark, uint64_t& raised) {
  mark = CommitMark{};
  raised = 0;
  // The server is the same for every session of one opening.
  const bool known = mark_generation_ == generation_.load() && !mark_server_.empty();
  // The replication mark's raise rides in the same statement: the id
  // comes first, then the value raised.
  bool failed = false;
  MarkStatement* marking = RaisesMark() ? PreparedMark(!known, failed) : nullptr;
  const SQLUSMALLINT server_column = marking ? 3 : 2;
  StatementHandle direct;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  char xid[32] = {}, server[160] = {}, up[256] = {};
  SQLINTEGER pid = 0;
  SQLLEN ind[4] = {SQL_NULL_DATA, SQL_NULL_DATA, SQL_NULL_DATA, SQL_NULL_DATA};
  bool ok = !failed;
  if (marking) {
    stmt = marking->stmt.get();
    if (ok) ok = SQL_SUCCEEDED(api_->ExecDirect(stmt, (SQLCHAR*)marking->sql.c_str(), SQL_NTS));
  } else {
    ok = CheckResult(direct.Allocate(*api_, dbc_.get()));
    stmt = direct.get();
    if (ok) ok = SQL_SUCCEEDED(api_->ExecDirect(stmt, (SQLCHAR*)(known ? kMarkSql : kMarkWithServerSql), SQL_NTS));
  }
  ok = ok && SQL_SUCCEEDED(api_->Fetch(stmt));
  if (ok) {
    api_->GetData(stmt, 1, SQL_C_CHAR, xid, sizeof xid, &ind[0]);
    if (marking) api_->GetData(stmt, 2, SQL_C_CHAR, up, sizeof up, &ind[3]);
    if (!known) {
      api_->GetData(stmt, server_column, SQL_C_SLONG, &pid, 0, &ind[1]);
      api_->GetData(stmt, server_column + 1, SQL_C_CHAR, server, sizeof server, &ind[2]);
    }
  } else if (stmt != SQL_NULL_HSTMT && !failed) {
    CollectStatementErrors(stmt, false);
  }
  if (stmt != SQL_NULL_HSTMT) api_->FreeStmt(stmt, SQL_CLOSE);
  // What a statement met: a failure that may have ended the transaction
  // (the connection's loss among them) loses it; what the mark's own
  // statement met is the mark's (its table refused): the driver rolled
  // back only the statement.
  const auto met = [&] {
    bool connection = IsConnectionDead();
    bool loses = states_.empty();
    for (const std::string& state : states_) {
      if (IsConnectionLostState(state)) connection = true;
      if (SqlStateLosesTransaction(state)) loses = true;
      // A session without the prepared statement: prepared again at the
      // next commit.
      if (state == "26000" && marking) marking->name.clear();
    }
    if (connection) MarkConnectionGone();
    const bool lost = connection || loses;
    if (lost) MarkTransactionLost(connection);
    return lost;
  };
  if (!ok) {
    // The id is then taken alone and the transaction commits without the
    // mark.
    if (marking && !met()) {
      const std::string kept = mark_table_;
      mark_table_.clear();
      TakeCommitMark(mark, raised);
      mark_table_ = kept;
    } else if (!marking) {
      (void)met();
    }
    return;
  }
  if (!known) {
    mark_generation_ = generation_.load();
    mark_pid_ = ind[1] != SQL_NULL_DATA ? pid : 0;
    mark_server_ = ind[2] != SQL_NULL_DATA ? server : "";
  }
  const bool wrote = ind[0] != SQL_NULL_DATA && AllDigits(xid);
  if (wrote) {
    mark.xid = xid;
    mark.pid = mark_pid_;
    mark.server = mark_server_;
  }
  if (!marking || !wrote) return;
  // Raised as it stood: the common case, one statement. Else what its row
  // holds is looked at: held by another session, gone, or not what this
  // server last wrote there.
  if (ind[3] != SQL_NULL_DATA) {
    raised = SettleMark(marking->counter, true, false, true, "");
    return;
  }
  if (!LookAtMark(*marking, raised)) {
    raised = 0;
    // Only the look failed: the transaction commits without the mark.
    if (met()) mark = CommitMark{};
  }
}

std::string CDatabase::AskTransactionStatus(const CommitMark& mark, bool& same_server, bool& same_system,
                                            bool& writable, bool& lost, std::string& error) {
  same_server = same_system = writable = lost = false;
  error.clear();
  StatementHandle stmt;
  if (!SQL_SUCCEEDED(stmt.Allocate(*api_, dbc_.get()))) {
    lost = IsConnectionDead();
    return "";
  }
  // The id is the server's own number, checked to be digits alone.
  // A commit that waits for a synchronous standby's confirmation is still
  // in progress, as long as its session's COMMIT would not have answered.
  const std::string sql = "SELECT pg_xact_status('" + mark.xid +
                          "'::xid8), (SELECT system_identifier FROM pg_control_system())::text || '@' || "
                          "pg_postmaster_start_time()::text, pg_is_in_recovery()::text";
  char status[32] = {}, server[160] = {}, recovery[8] = {};
  SQLLEN ind[3] = {SQL_NULL_DATA, SQL_NULL_DATA, SQL_NULL_DATA};
  const bool ok = SQL_SUCCEEDED(api_->ExecDirect(stmt.get(), (SQLCHAR*)sql.c_str(), SQL_NTS)) &&
                  SQL_SUCCEEDED(api_->Fetch(stmt.get()));
  std::string answer;
  if (ok) {
    api_->GetData(stmt.get(), 1, SQL_C_CHAR, status, sizeof status, &ind[0]);
    api_->GetData(stmt.get(), 2, SQL_C_CHAR, server, sizeof server, &ind[1]);
    api_->GetData(stmt.get(), 3, SQL_C_CHAR, recovery, sizeof recovery, &ind[2]);
    writable = ind[2] != SQL_NULL_DATA && std::strcmp(recovery, "false") == 0;
    same_server = ind[1] != SQL_NULL_DATA && !mark.server.empty() && mark.server == server;
    const std::string reached = ind[1] != SQL_NULL_DATA ? server : "";
    same_system = !mark.server.empty() && mark.server.substr(0, mark.server.find('@')) ==
                                              reached.substr(0, reached.find('@'));
    // NULL: an id too old for the server to know (not one of now).
    if (ind[0] != SQL_NULL_DATA) answer = status;
  } else {
    // Read here without the log's error lines: an id the server has not
    // given yet is an answer, not a failure.
    for (const DiagRecord& r : ReadDiagnostics(*api_, SQL_HANDLE_STMT, stmt.get())) {
      if (r.state == "22023" && r.message.find("in the future") != std::string::npos) answer = "future";
      if (IsConnectionLostState(r.state)) lost = true;
      if (error.empty()) error = "[" + r.state + "] " + r.message.substr(0, r.message.find('\n'));
    }
    if (answer.empty() && !lost) lost = IsConnectionDead();
  }
  api_->FreeStmt(stmt.get(), SQL_CLOSE);
  return answer;
}

std::string CDatabase::EndMarkedSession(const CommitMark& mark, bool& ended) {
  ended = false;
  // Only that process while it still runs that transaction (a process
  // number given again to another session is never touched), and only
  // while it waits for its client: its COMMIT never reached it. One whose
  // commit is under way (waiting for a synchronous standby) is left to
  // end as it would have.
  const uint64_t full = std::stoull(mark.xid);
  const std::string sql =
      "SELECT coalesce(wait_event, ''), CASE WHEN state LIKE 'idle in transaction%' THEN "
      "pg_terminate_backend(pid, 1000)::text ELSE '' END FROM pg_stat_activity WHERE pid = " +
      std::to_string(mark.pid) + " AND backend_xid = '" + std::to_string(full & 0xFFFFFFFFull) + "'::xid";
  StatementHandle stmt;
  if (!SQL_SUCCEEDED(stmt.Allocate(*api_, dbc_.get()))) return "";
  char wait[64] = {}, terminated[8] = {};
  SQLLEN ind[2] = {SQL_NULL_DATA, SQL_NULL_DATA};
  if (SQL_SUCCEEDED(api_->ExecDirect(stmt.get(), (SQLCHAR*)sql.c_str(), SQL_NTS)) &&
      SQL_SUCCEEDED(api_->Fetch(stmt.get()))) {
    api_->GetData(stmt.get(), 1, SQL_C_CHAR, wait, sizeof wait, &ind[0]);
    api_->GetData(stmt.get(), 2, SQL_C_CHAR, terminated, sizeof terminated, &ind[1]);
  }
  api_->FreeStmt(stmt.get(), SQL_CLOSE);
  ended = ind[1] != SQL_NULL_DATA && std::strcmp(terminated, "true") == 0;
  if (ended && logger_)
    logger_->Write3(kLogWarning | kLogKept, kLogDatabase,
                    "Transaction %1 (DSN '%2') was still in progress in its own session (process %3), whose "
                    "connection is gone and whose COMMIT never reached it: that session is ended",
                    mark.xid.c_str(), dsn_.c_str(), std::to_string(mark.pid).c_str());
  return ind[0] != SQL_NULL_DATA ? wait : "";
}

ResultCode CDatabase::AnswerLostCommit(const CommitMark& mark) {
  const int32_t bound = HostWatch::Bound() > 0 ? HostWatch::Bound() : kOutcomeBound;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(bound);
  if (logger_)
    logger_->Write2(kLogWarning | kLogKept, kLogDatabase,
                    "The connection to the database (DSN '%1') was lost while transaction %2 was being committed: "
                    "the database is asked what became of it",
                    dsn_.c_str(), mark.xid.c_str());
  std::string why = "no session could be opened";
  bool ended = false;
  auto pause = std::chrono::milliseconds(50);
  for (;;) {
    if (ReopeningRefused()) {
      why = "the server stops";
      break;
    }
    if ((open_ && !gone_) || Reconnect()) {
      bool same = false, system = false, writable = false, lost = false;
      std::string error;
      const std::string status = AskTransactionStatus(mark, same, system, writable, lost, error);
      if (status == "committed" && same) {
        if (logger_)
          logger_->Write2(kLogInfo | kLogKept, kLogDatabase,
                          "Transaction %1 (DSN '%2') was committed: its work is answered as done", mark.xid.c_str(),
                          dsn_.c_str());
        return S_OK;
      }
      // Rolled back, or never seen, on its system: a server of the same
      // system that gave the id to another transaction never had this
      // one's commit either.
      if ((status == "aborted" || status == "future") && system) {
        if (logger_)
          logger_->Write2(kLogInfo | kLogKept, kLogDatabase,
                          "Transaction %1 (DSN '%2') was not committed: its work is answered as failed",
                          mark.xid.c_str(), dsn_.c_str());
        return E_DB_NO_CONNECTION;
      }
      if (!status.empty() && !system) {
        why = "the database server reached belongs to another database system";
      } else if (status == "committed") {
        // On another server of its system (a standby promoted, a restart
        // after a crash) the id may have been given again to another
        // transaction. From a server that takes writes that answer is
        // final: the one the transaction ran on is no longer the primary of
        // its system (or no longer the same server), so no host asked later
        // can tell more; a standby's is not, as the primary may answer
        // again.
        why = "the database server reached is not the one it ran on, where its id may be another transaction's";
        if (writable) break;
      } else if (status == "in progress") {
        why = "it was still in progress";
        if (same && mark.pid > 0 && !ended) {
          const std::string wait = EndMarkedSession(mark, ended);
          if (wait == "SyncRep") why = "its commit still waited for the confirmation of a synchronous standby";
          // Ended just now: asked again at once.
          if (ended) continue;
        }
      } else {
        why = error.empty() ? "its status could not be read" : "its status could not be read: " + error;
      }
      if (lost) MarkConnectionGone();
    }
    if (std::chrono::steady_clock::now() + pause >= until) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(500));
  }
  const std::string text =
      "The outcome is not known: the commit was sent to the database, but the connection was lost before its answer, "
      "and within " +
      std::to_string(bound) + " s it could not be learned whether it was stored (" + why + ").";
  NoteCommitOutcomeUnknown(text);
  if (logger_)
    logger_->Write3(kLogError | kLogKept, kLogDatabase, "Transaction %1 (DSN '%2'): %3", mark.xid.c_str(),
                    dsn_.c_str(), text.c_str());
  return E_DB_NO_CONNECTION;
}

}  // namespace tav::db
