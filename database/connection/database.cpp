#include "database/connection/database.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log/logger.h"
#include "common/text/cp1251.h"
#include "database/connection/connection_text.h"
#include "database/connection/odbc_api.h"
#include "database/connection/registry.h"

using namespace tav::literals;

namespace tav::db {
namespace {

// DDL type names on PostgreSQL, by type code: fixed, whatever the driver's
// type list offers.
const char* const kPostgreSqlTypeNames[8] = {
    "varchar", "integer", "serial", "double precision", "timestamp without time zone", "smallint", "text", "bytea"};

std::string GetInfoText(OdbcApi& api, CDatabase& db, SQLHDBC dbc, SQLUSMALLINT info, SQLSMALLINT size,
                        const std::string& old) {
  std::string buf(static_cast<size_t>(size), '\0');
  SQLSMALLINT len = 0;
  if (!db.CheckResult(api.GetInfo(dbc, info, buf.data(), size, &len))) return old;
  buf.resize(strnlen(buf.c_str(), static_cast<size_t>(size)));
  return buf;
}

}  // namespace

ResultCode CreateDatabase(IDatabase** out) { return CreateDatabase(out, nullptr); }

ResultCode CreateDatabase(IDatabase** out, OdbcApi* api) {
  if (!out) return E_POINTER;
  *out = new CDatabase(api);
  return S_OK;
}

namespace {

// Every connection of the process, for a stop's cancel.
std::recursive_mutex g_connections_mutex;
std::vector<CDatabase*>& Connections() {
  static auto* all = new std::vector<CDatabase*>();  // outlives every connection
  return *all;
}

}  // namespace

CDatabase::CDatabase(OdbcApi* api)
    : watch_([this](const std::string& host, int32_t seconds) { OnHostSilent(host, seconds); }),
      watched_api_(api ? *api : OdbcApi::Default(), watch_),
      api_(&watched_api_) {
  RegisterRecordsetFactories();
  RegisterRecordFactories();
  RegisterTableFactories();
  RegisterRecordOutputFactories();
  RegisterMergeFactories();
  std::lock_guard lock(g_connections_mutex);
  Connections().push_back(this);
}

CDatabase::~CDatabase() {
  {
    std::lock_guard lock(g_connections_mutex);
    auto& all = Connections();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
  }
  // The socket goes with the handles: the watchdog no longer touches it.
  watch_.Detach();
}

void CDatabase::Destroy(unsigned flags) {
  if (flags & 1)
    delete this;
  else
    this->~CDatabase();
}

void CDatabase::Release() { Destroy(1); }

void CDatabase::LogInfo(const char* text) {
  if (ILogger* log = GetLogger()) log->Write(kLogInfo, kLogDatabase, text);
}

namespace {
std::atomic<int32_t> g_host_timeout{0};
std::atomic<bool> g_refuse_reopening{false};
}  // namespace

void CDatabase::SetHostTimeout(int32_t seconds) {
  g_host_timeout = seconds > 0 ? seconds : 0;
  HostWatch::SetBound(g_host_timeout);
}

void CDatabase::RefuseReopening(bool refuse) { g_refuse_reopening = refuse; }

SQLRETURN CDatabase::ConnectToSource() {
  // The PostgreSQL driver's connections get the TCP options that bound
  // how long a silent host goes unnoticed, unless the data source sets
  // them: a connection string then.
  std::string conn = host_choice_ >= 0 ? ConnectionTextForHost(dsn_, static_cast<size_t>(host_choice_),
                                                                g_host_timeout.load(), &ReadDataSourceKey)
                                       : ConnectionTextWithHostOptions(dsn_, g_host_timeout.load(), &ReadDataSourceKey);
  // A data source name with '=' is a whole connection string (DSN=...;
  // Database=...;); the user and password are added to it.
  if (conn.empty() && dsn_.find('=') == std::string::npos) {
    return api_->Connect(dbc_.get(), (SQLCHAR*)dsn_.c_str(), SQL_NTS, (SQLCHAR*)user_.c_str(), SQL_NTS,
                         (SQLCHAR*)password_.c_str(), SQL_NTS);
  }
  if (conn.empty()) conn = dsn_;
  if (!conn.empty() && conn.back() != ';') conn += ';';
  // The PostgreSQL driver reads a braced user with its braces (the role
  // "{tav}"), so the user goes bare; one that a bare value cannot carry (a
  // ';' ends it, a leading '{' starts a braced one) makes no connection,
  // never one as the role before its ';'.
  if (user_.find(';') != std::string::npos || (!user_.empty() && user_.front() == '{')) {
    std::fill(conn.begin(), conn.end(), '\0');
    return SQL_ERROR;
  }
  if (!user_.empty()) conn += "UID=" + user_ + ";";
  if (!password_.empty()) {
    // Braced, with '}' doubled, so no character of it can end the value.
    std::string braced;
    for (char ch : password_) braced += ch == '}' ? std::string("}}") : std::string(1, ch);
    conn += "PWD={" + braced + "};";
    std::fill(braced.begin(), braced.end(), '\0');
  }
  SQLCHAR out[1024];
  SQLSMALLINT out_len = 0;
  SQLRETURN rc = api_->DriverConnect(dbc_.get(), (SQLCHAR*)conn.c_str(), SQL_NTS, out, sizeof out, &out_len);
  std::fill(conn.begin(), conn.end(), '\0');
  std::memset(out, 0, sizeof out);
  return rc;
}

ResultCode CDatabase::Open(const char*) {
  CLockGuard guard(&lock_);
  ++generation_;
  LogInfo("Аллокация дескриптора окружения ODBC"_cp.data());
  if (!CheckResult(env_.Allocate(*api_, SQL_NULL_HANDLE))) return E_FAIL;
  LogInfo("Установка версии ODBC в SQL_OV_ODBC3"_cp.data());
  if (!CheckResult(api_->SetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                                    SQL_IS_INTEGER)))
    return E_FAIL;
  LogInfo("Аллокация дескриптора подключения"_cp.data());
  if (!CheckResult(dbc_.Allocate(*api_, env_.get()))) return E_FAIL;
  // A host that does not answer a connection is given no longer than a
  // silent host is given (the PostgreSQL driver waits this long for each
  // host of its list before it tries the next).
  const int32_t bound = g_host_timeout.load();
  const uintptr_t login_timeout = bound > 0 && bound < 15 ? static_cast<uintptr_t>(bound) : 15;
  if (ILogger* log = GetLogger())
    log->Write1(kLogInfo, kLogDatabase, "Установка таймаута для подключения в %1 сек"_cp.data(),
                std::to_string(login_timeout).c_str());
  if (!CheckResult(api_->SetConnectAttr(dbc_.get(), SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(login_timeout),
                                        SQL_IS_UINTEGER)))
    return E_FAIL;
  LogInfo("Установка соединения с БД"_cp.data());
  if (!CheckResult(ConnectToSource())) {
    // An outage: kept past the day's log limit, as its end is.
    if (ILogger* log = GetLogger()) log->Write(kLogError | kLogKept, kLogDatabase, "Не удалось открыть базу данных"_cp.data());
    return E_FAIL;
  }
  gone_ = false;
  read_only_session_ = false;
  if (quiet_.exchange(false) && logger_)
    logger_->Write(kLogInfo | kLogKept, kLogDatabase, "Соединение с базой данных восстановлено"_cp.data());
  LogInfo("База данных успешно открыта"_cp.data());

  dbms_name_ = GetInfoText(*api_, *this, dbc_.get(), SQL_DBMS_NAME, 64, dbms_name_);
  database_name_ = GetInfoText(*api_, *this, dbc_.get(), SQL_DATABASE_NAME, 512, database_name_);
  driver_version_ = GetInfoText(*api_, *this, dbc_.get(), SQL_DRIVER_VER, 64, driver_version_);
  if (ILogger* log = GetLogger())
    log->Write2(kLogInfo, kLogDatabase, "ODBC Driver : %1 version %2", dbms_name_.c_str(), driver_version_.c_str());
  if (dbms_name_ == "ACCESS")
    CheckResult(api_->SetConnectAttr(dbc_.get(), 65501, reinterpret_cast<SQLPOINTER>(1), SQL_IS_INTEGER));
  open_quote_ = '[';
  close_quote_ = ']';
  if (dbms_name_ == "PARADOX" || dbms_name_ == "Paradox") open_quote_ = close_quote_ = '`';
  views_ = false;
  SQLUINTEGER create_view = 0;
  api_->GetInfo(dbc_.get(), SQL_CREATE_VIEW, &create_view, sizeof create_view, nullptr);
  views_ = (create_view & SQL_CV_CREATE_VIEW) != 0;
  dialect_ = DialectOf(dbms_name_);
  if (dialect_ == Dialect::kPostgreSql) {
    ApplyPostgreSqlSettings();
    if (!AcceptDatabase() && !OpenAcceptedHost()) {
      api_->Disconnect(dbc_.get());
      if (ILogger* log = GetLogger())
        log->Write(kLogError | kLogKept, kLogDatabase, "Не удалось открыть базу данных"_cp.data());
      return E_FAIL;
    }
    WatchHost();
    // A session opened while the database takes no writes refuses them for
    // its whole life: it is opened again before the next work.
    if (std::string detail; IsReadOnly(detail)) read_only_session_ = true;
  }

  ResultCode rc = LoadTypeInfo();
  if (dialect_ == Dialect::kPostgreSql) {
    std::string list;
    for (int i = 0; i < 8; ++i) {
      type_names_[i] = kPostgreSqlTypeNames[i];
      list += (i ? ", " : "") + std::to_string(i) + "=" + type_names_[i];
    }
    if (ILogger* log = GetLogger()) log->Write1(kLogInfo, kLogDatabase, "Типы столбцов для PostgreSQL: %1"_cp.data(), list.c_str());
  }
  open_ = true;
  return rc;
}

namespace {
std::atomic<int32_t> g_lock_timeout{0};
}  // namespace

void CDatabase::SetLockTimeout(int32_t seconds) { g_lock_timeout = seconds > 0 ? seconds : 0; }

void CDatabase::ApplyPostgreSqlSettings() {
  // The session settings the layer relies on, whatever the data source
  // says; a statement that meets a lock waits a bounded time, so a table
  // another session locked fails one request, not every one behind it.
  const std::string lock_timeout = "SET lock_timeout TO '" + std::to_string(g_lock_timeout.load()) + "s'";
  const char* const settings[] = {"SET client_encoding TO 'WIN1251'", "SET standard_conforming_strings TO on",
                                  lock_timeout.c_str()};
  StatementHandle stmt;
  if (!CheckResult(stmt.Allocate(*api_, dbc_.get()))) return;
  for (const char* sql : settings) {
    SQLRETURN rc = api_->ExecDirect(stmt.get(), (SQLCHAR*)sql, SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) CollectStatementErrors(stmt.get(), false);
    api_->FreeStmt(stmt.get(), SQL_CLOSE);
  }
}

void CDatabase::WatchHost() {
  if (HostWatch::Bound() <= 0) return;
  // The connection's two ports as the server sees them; none on a unix
  // socket (the server's own machine), which is not watched.
  StatementHandle stmt;
  if (!SQL_SUCCEEDED(stmt.Allocate(*api_, dbc_.get()))) return;
  const char* sql = "SELECT inet_client_port(), inet_server_port()";
  SQLINTEGER ports[2] = {0, 0};
  SQLLEN ind[2] = {SQL_NULL_DATA, SQL_NULL_DATA};
  if (SQL_SUCCEEDED(api_->ExecDirect(stmt.get(), (SQLCHAR*)sql, SQL_NTS)) && SQL_SUCCEEDED(api_->Fetch(stmt.get()))) {
    api_->GetData(stmt.get(), 1, SQL_C_SLONG, &ports[0], 0, &ind[0]);
    api_->GetData(stmt.get(), 2, SQL_C_SLONG, &ports[1], 0, &ind[1]);
  }
  api_->FreeStmt(stmt.get(), SQL_CLOSE);
  if (ind[0] == SQL_NULL_DATA || ind[1] == SQL_NULL_DATA) return;
  if (!watch_.Attach(static_cast<uint16_t>(ports[0]), static_cast<uint16_t>(ports[1]))) return;
  if (ILogger* log = GetLogger())
    log->Write2(kLogInfo, kLogDatabase, "Database host %1 is watched: silent for %2 s, its connections are closed",
                watch_.Host().c_str(), std::to_string(HostWatch::Bound()).c_str());
}

namespace {

// The highest timeline the server has written to, per database system
// (its identifier), kept in the timeline file when there is one.
struct TimelineStore {
  std::mutex mutex;
  std::string path;
  bool loaded = false;
  std::map<std::string, uint64_t> highest;

  void Load() {
    if (loaded) return;
    loaded = true;
    if (path.empty()) return;
    std::ifstream in(path);
    std::string system;
    uint64_t timeline = 0;
    while (in >> system >> timeline)
      if (timeline > highest[system]) highest[system] = timeline;
  }
  bool Save() const {
    if (path.empty()) return true;
    const std::string temporary = path + ".new";
    {
      std::ofstream out(temporary, std::ios::trunc);
      for (const auto& [system, timeline] : highest) out << system << ' ' << timeline << '\n';
      out.flush();
      if (!out) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
  }
};

TimelineStore& Timelines() {
  static auto* store = new TimelineStore();  // outlives every connection
  return *store;
}

}  // namespace

void CDatabase::SetTimelineFile(const std::string& path) {
  TimelineStore& store = Timelines();
  std::lock_guard lock(store.mutex);
  store.path = path;
  store.loaded = false;
  store.highest.clear();
}

bool CDatabase::AcceptDatabase() {
  backend_pid_ = 0;
  // The system and its timeline: the control file's, or, on a primary,
  // that of the log it writes now (a promotion's new timeline shows there
  // at once, in the control file only after its first checkpoint). No
  // right beyond a plain login's is needed.
  const char* sql =
      "SELECT s.system_identifier::text, greatest(c.timeline_id::bigint, CASE WHEN pg_is_in_recovery() THEN 0 "
      "ELSE ('x' || substr(pg_walfile_name(pg_current_wal_lsn()), 1, 8))::bit(32)::bigint END)::text, "
      "pg_backend_pid(), coalesce(host(inet_server_addr()), 'local') || ':' || coalesce(inet_server_port(), 0)::text "
      "FROM pg_control_system() s, pg_control_checkpoint() c";
  char system[32] = {}, timeline_text[24] = {}, host[80] = {};
  SQLINTEGER pid = 0;
  SQLLEN ind[4] = {SQL_NULL_DATA, SQL_NULL_DATA, SQL_NULL_DATA, SQL_NULL_DATA};
  bool read = false;
  {
    StatementHandle stmt;
    if (!CheckResult(stmt.Allocate(*api_, dbc_.get()))) return false;
    if (SQL_SUCCEEDED(api_->ExecDirect(stmt.get(), (SQLCHAR*)sql, SQL_NTS)) && SQL_SUCCEEDED(api_->Fetch(stmt.get()))) {
      api_->GetData(stmt.get(), 1, SQL_C_CHAR, system, sizeof system, &ind[0]);
      api_->GetData(stmt.get(), 2, SQL_C_CHAR, timeline_text, sizeof timeline_text, &ind[1]);
      api_->GetData(stmt.get(), 3, SQL_C_SLONG, &pid, 0, &ind[2]);
      api_->GetData(stmt.get(), 4, SQL_C_CHAR, host, sizeof host, &ind[3]);
      read = ind[0] != SQL_NULL_DATA && ind[1] != SQL_NULL_DATA;
    } else {
      CollectStatementErrors(stmt.get(), false);
    }
    api_->FreeStmt(stmt.get(), SQL_CLOSE);
  }
  if (!read) {
    // A server that cannot say (an older one): nothing to compare.
    if (ILogger* log = GetLogger())
      log->Write(kLogWarning, kLogDatabase, "The database's timeline could not be read: it is not compared");
    return true;
  }
  if (ind[2] != SQL_NULL_DATA) backend_pid_ = pid;
  {
    std::lock_guard identity(identity_mutex_);
    identity_ = std::string(system) + "@" + host;
  }
  const uint64_t timeline = std::strtoull(timeline_text, nullptr, 10);
  TimelineStore& store = Timelines();
  std::lock_guard lock(store.mutex);
  store.Load();
  const auto it = store.highest.find(system);
  const uint64_t highest = it == store.highest.end() ? 0 : it->second;
  if (timeline < highest) {
    if (ILogger* log = GetLogger()) {
      const std::string line = "Database host " + std::string(host) + " refused: its timeline " +
                               std::to_string(timeline) + " is lower than timeline " + std::to_string(highest) +
                               " of the database system " + system +
                               " this server has written to (an old primary); the data source's next host is tried";
      log->Write1(kLogError | kLogKept, kLogDatabase, "%1", line.c_str());
    }
    return false;
  }
  if (timeline > highest) {
    store.highest[system] = timeline;
    if (!store.Save())
      if (ILogger* log = GetLogger())
        log->Write1(kLogError | kLogKept, kLogDatabase, "The timeline file %1 could not be written",
                    store.path.c_str());
    // A new timeline of a system already written to: a promotion.
    if (highest > 0)
      if (ILogger* log = GetLogger())
        log->Write3(kLogInfo | kLogKept, kLogDatabase, "Database host %1: database system %2 on timeline %3 from now on",
                    host, system, timeline_text);
  }
  return true;
}

bool CDatabase::OpenAcceptedHost() {
  const size_t hosts = DataSourceHosts(dsn_, &ReadDataSourceKey).size();
  bool accepted = false;
  for (size_t i = 0; i < hosts && !accepted; ++i) {
    api_->Disconnect(dbc_.get());
    host_choice_ = static_cast<int32_t>(i);
    accepted = CheckResult(ConnectToSource());
    if (accepted) {
      ApplyPostgreSqlSettings();
      accepted = AcceptDatabase();
    }
  }
  host_choice_ = -1;
  return accepted;
}

void CDatabase::CancelPendingWork() {
  // One watch per process, from the first stop on until the process ends:
  // the work a cancel ended may go on and meet the same wait again.
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  std::thread([] {
    std::map<CDatabase*, uint32_t> seen;
    for (;;) {
      {
        // Held while a connection is cancelled: it is not destroyed meanwhile.
        std::lock_guard lock(g_connections_mutex);
        std::map<CDatabase*, uint32_t> now;
        // A copy: a cancel's own session joins the list meanwhile.
        const std::vector<CDatabase*> all = Connections();
        for (CDatabase* db : all) {
          if (!db->watch_.Pending()) continue;
          const uint32_t calls = db->watch_.Calls();
          now[db] = calls;
          // Only a call that went on since the last look: one that ends
          // by itself within a moment is left to end.
          const auto it = seen.find(db);
          if (it != seen.end() && it->second == calls) db->CancelPendingCall();
        }
        seen.swap(now);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }).detach();
}

void CDatabase::CancelPendingCall() {
  // A host that does not answer takes no cancel: its watch cuts it.
  if (!watch_.HostAnswers(2)) return;
  bool by_statement = false, by_session = false;
  watch_.WithPendingCall([&](SQLHSTMT stmt) {
    if (stmt) {
      by_statement = SQL_SUCCEEDED(watched_api_.Inner().Cancel(stmt));
    } else {
      by_session = true;
    }
  });
  if (by_session && backend_pid_.load() > 0) {
    // A call on the connection (a commit that waits): its session is
    // cancelled from a session of its own on the same database.
    by_session = false;
    CDatabase helper(&watched_api_.Inner());
    helper.SetDSN(dsn_.c_str());
    helper.SetUser(user_.c_str());
    helper.SetPassword(password_.c_str());
    std::string ours, theirs;
    {
      std::lock_guard identity(identity_mutex_);
      ours = identity_;
    }
    const bool opened = helper.Open("") == S_OK;
    {
      std::lock_guard identity(helper.identity_mutex_);
      theirs = helper.identity_;
    }
    // Only on the session's own database server.
    if (opened && !ours.empty() && ours == theirs) {
      StatementHandle stmt;
      const std::string sql = "SELECT pg_cancel_backend(" + std::to_string(backend_pid_.load()) + ")";
      if (SQL_SUCCEEDED(stmt.Allocate(helper.Api(), helper.GetConnectionHandle())))
        by_session = SQL_SUCCEEDED(helper.Api().ExecDirect(stmt.get(), (SQLCHAR*)sql.c_str(), SQL_NTS));
    }
    helper.Close();
  }
  if (!by_statement && !by_session) return;
  stop_cancelled_ = true;
  if (logger_)
    logger_->Write1(kLogWarning | kLogKept, kLogDatabase,
                    "The stop cancels the database work in progress (DSN '%1')", dsn_.c_str());
}

void CDatabase::OnHostSilent(const std::string& host, int32_t seconds) {
  // The watchdog's thread, while the connection's own may wait in the
  // driver: only what needs no lock.
  MarkConnectionGone();
  const std::string line = "Database host " + host + " did not answer for " + std::to_string(seconds) +
                           " s: its connection is closed and opened again";
  {
    std::lock_guard identity(identity_mutex_);
    cut_cause_ = line;
  }
  if (logger_) logger_->Write1(kLogError | kLogKept, kLogDatabase, "%1", line.c_str());
}

void CDatabase::NoteCutCause() {
  std::string cause;
  {
    std::lock_guard identity(identity_mutex_);
    cause.swap(cut_cause_);
  }
  // The work of this thread that met the cut fails for it.
  if (!cause.empty()) NoteDatabaseRefusal(cause);
}

namespace {
thread_local std::string t_database_refusal;
}  // namespace

std::string CDatabase::DatabaseRefusal() { return t_database_refusal; }
bool CDatabase::IsDatabaseRefusalState(const std::string& sqlstate) {
  return sqlstate == kReadOnlySqlState || (sqlstate.size() == 5 && sqlstate.compare(0, 2, "53") == 0) ||
         IsConnectionLostState(sqlstate);
}
void CDatabase::NoteDatabaseRefusal(const std::string& text) {
  // A cause already noted (a host watch's cut) is not replaced by the
  // driver's words for the same loss.
  if (!t_database_refusal.empty() && text.rfind("Database host ", 0) != 0) return;
  // The server's own line, without what the driver adds after it.
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == ';' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
  t_database_refusal = line;
}
void CDatabase::ClearDatabaseRefusal() { t_database_refusal.clear(); }

bool CDatabase::IsReadOnly(std::string& detail) {
  CLockGuard guard(&lock_);
  detail.clear();
  if (dialect_ != Dialect::kPostgreSql || !dbc_) return false;
  StatementHandle stmt;
  if (!SQL_SUCCEEDED(stmt.Allocate(*api_, dbc_.get()))) return false;
  const char* sql = "SELECT current_setting('transaction_read_only'), pg_is_in_recovery()::text";
  char read_only[16] = {}, recovery[16] = {};
  SQLLEN ind[2] = {SQL_NULL_DATA, SQL_NULL_DATA};
  if (SQL_SUCCEEDED(api_->ExecDirect(stmt.get(), (SQLCHAR*)sql, SQL_NTS)) && SQL_SUCCEEDED(api_->Fetch(stmt.get()))) {
    api_->GetData(stmt.get(), 1, SQL_C_CHAR, read_only, sizeof read_only, &ind[0]);
    api_->GetData(stmt.get(), 2, SQL_C_CHAR, recovery, sizeof recovery, &ind[1]);
  }
  api_->FreeStmt(stmt.get(), SQL_CLOSE);
  const bool in_recovery = ind[1] != SQL_NULL_DATA && std::strcmp(recovery, "true") == 0;
  const bool refuses = ind[0] != SQL_NULL_DATA && std::strcmp(read_only, "on") == 0;
  if (in_recovery)
    detail = "a standby in recovery: pg_is_in_recovery() is true";
  else if (refuses)
    detail = "transaction_read_only is on";
  return in_recovery || refuses;
}

ResultCode CDatabase::LoadTypeInfo() {
  for (auto& name : type_names_) name.clear();
  StatementHandle handle;
  if (!CheckResult(handle.Allocate(*api_, dbc_.get()))) return E_FAIL;
  SQLHSTMT stmt = handle.get();
  SQLCHAR type_name[30] = {};
  SQLINTEGER column_size = 0, auto_unique = 0;
  SQLLEN ind[3] = {};
  auto fail = [&] {
    CollectStatementErrors(stmt, false);
    return E_FAIL;
  };
  if (api_->BindCol(stmt, 1, SQL_C_CHAR, type_name, sizeof type_name, &ind[0]) != SQL_SUCCESS ||
      api_->BindCol(stmt, 3, SQL_C_SLONG, &column_size, 0, &ind[1]) != SQL_SUCCESS ||
      api_->BindCol(stmt, 12, SQL_C_SLONG, &auto_unique, 0, &ind[2]) != SQL_SUCCESS)
    return fail();
  // Runs one type query; accept(row) names the type code for a row, or -1.
  auto query = [&](SQLSMALLINT sql_type, auto accept) {
    if (api_->GetTypeInfo(stmt, sql_type) != SQL_SUCCESS) return false;
    for (;;) {
      type_name[0] = 0;
      column_size = auto_unique = 0;
      SQLRETURN rc = api_->Fetch(stmt);
      if (rc == SQL_NO_DATA) break;
      if (rc != SQL_SUCCESS) return false;
      int code = accept();
      if (code >= 0) type_names_[code] = reinterpret_cast<const char*>(type_name);
    }
    api_->CloseCursor(stmt);
    return true;
  };
  bool ok = query(SQL_VARCHAR, [&] { return 0; }) && query(SQL_INTEGER, [&] { return auto_unique == 0 ? 1 : 2; }) &&
            query(SQL_DOUBLE, [&] { return 3; }) && (!type_names_[3].empty() || query(SQL_FLOAT, [&] { return 3; })) &&
            query(SQL_TYPE_TIMESTAMP, [&] { return column_size > 16 ? 4 : -1; }) &&
            query(SQL_TINYINT, [&] { return auto_unique == 0 ? 5 : -1; }) &&
            (!type_names_[5].empty() || query(SQL_SMALLINT, [&] { return auto_unique == 0 ? 5 : -1; })) &&
            query(SQL_LONGVARCHAR, [&] { return 6; }) &&
            query(SQL_LONGVARBINARY, [&] { return column_size > 254 ? 7 : -1; });
  if (!ok) return fail();
  return S_OK;
}

const std::string& CDatabase::GetTypeName(int32_t type_code) const {
  static const std::string empty;
  return type_code >= 0 && type_code < 8 ? type_names_[type_code] : empty;
}

CDatabase::KeptStatement* CDatabase::FindKeptStatement(const std::string& key) {
  CLockGuard guard(&lock_);
  const auto it = kept_statements_.find(key);
  return it == kept_statements_.end() ? nullptr : it->second.get();
}

CDatabase::KeptStatement* CDatabase::KeepStatement(const std::string& key, std::unique_ptr<KeptStatement> kept) {
  CLockGuard guard(&lock_);
  std::unique_ptr<KeptStatement>& slot = kept_statements_[key];
  slot = std::move(kept);
  return slot.get();
}

void CDatabase::Close() {
  CLockGuard guard(&lock_);
  ++generation_;
  watch_.Detach();
  if (dbc_) api_->Disconnect(dbc_.get());
  dbc_.Free();
  env_.Free();
  if (open_) LogInfo("База данных успешно закрыта"_cp.data());
  open_ = false;
}

bool CDatabase::CheckConnection() {
  CLockGuard guard(&lock_);
  if (!dbc_) return false;
  StatementHandle stmt;
  if (!SQL_SUCCEEDED(stmt.Allocate(*api_, dbc_.get()))) return false;
  std::string sql = AdaptSqlFor(dialect_, "SELECT 'checking connection'");
  bool ok = SQL_SUCCEEDED(api_->ExecDirect(stmt.get(), (SQLCHAR*)sql.c_str(), SQL_NTS)) &&
            SQL_SUCCEEDED(api_->Fetch(stmt.get()));
  api_->FreeStmt(stmt.get(), SQL_CLOSE);
  return ok;
}

namespace {
// How long a connection whose session refuses writes waits between two
// tries of a new one: each try opens a session.
constexpr std::chrono::seconds kReadOnlyTryPause{1};
}  // namespace

bool CDatabase::WritableSessionOpens() {
  CDatabase probe(&watched_api_.Inner());
  probe.SetDSN(dsn_.c_str());
  probe.SetUser(user_.c_str());
  probe.SetPassword(password_.c_str());
  const bool writable = probe.Open("") == S_OK && probe.IsOpen() && !probe.IsReadOnlySession();
  probe.Close();
  return writable;
}

bool CDatabase::ReopenReadOnlySession() {
  CLockGuard guard(&lock_);
  // A connection found gone is reopened as such, by the next statement.
  if (!read_only_session_ || level_ > 0 || !open_ || gone_ || g_refuse_reopening.load()) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_read_only_try_) return false;
  next_read_only_try_ = now + kReadOnlyTryPause;
  // A session that takes writes again (a setting reloaded, a refusal that
  // was not the session's) stays as it is.
  if (std::string detail; !IsReadOnly(detail)) {
    read_only_session_ = false;
    return false;
  }
  // While the database refuses writes the old session stays: the work
  // meets the database's own refusal, never a connection a data source
  // that asks for a writable host could not open.
  if (!WritableSessionOpens()) return false;
  if (ILogger* log = GetLogger())
    log->Write1(kLogInfo, kLogDatabase, "The database session (DSN '%1') refuses writes that the database takes now: "
                "it is opened again", dsn_.c_str());
  Close();
  (void)Open(dsn_.c_str());  // open also when the type list could not be read
  if (open_) return true;
  // Gone, as after a loss: the next statement tries again, and the outage
  // has been told once.
  MarkConnectionGone();
  quiet_ = true;
  return false;
}

void CDatabase::EnterOperation() {
  CLockGuard guard(&lock_);
  if (operations_++ == 0 && level_ <= 0) (void)ReopenReadOnlySession();
}

bool CDatabase::Reconnect() {
  CLockGuard guard(&lock_);
  NoteCutCause();
  MarkConnectionGone();
  Close();
  // A process that stops does not wait for a host to answer again.
  if (g_refuse_reopening.load()) {
    quiet_ = true;
    return false;
  }
  (void)Open(dsn_.c_str());  // open also when the type list could not be read
  const bool opened = open_;
  // The outage has been told once (what showed it and this failed
  // reopening): the attempts that follow are not logged.
  if (!opened) quiet_ = true;
  return opened;
}

bool CDatabase::IsConnectionDead() {
  CLockGuard guard(&lock_);
  if (!dbc_ || gone_) return true;
  SQLUINTEGER dead = SQL_CD_FALSE;
  if (!SQL_SUCCEEDED(api_->GetConnectAttr(dbc_.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))) {
    return !CheckConnection();
  }
  return dead == SQL_CD_TRUE;
}

ResultCode CDatabase::SetLogger(ILogger* logger) {
  if (!logger) return E_POINTER;
  CLockGuard guard(&lock_);
  logger_ = logger;
  return S_OK;
}

ResultCode CDatabase::BeginTrans() {
  lock_.Lock();
  if (level_ <= 0) {
    // The outermost transaction of work outside an accessor operation.
    if (operations_ == 0) (void)ReopenReadOnlySession();
    lost_ = lost_connection_ = false;
    // A cancel of a statement outside a transaction is not this one's.
    stop_cancelled_ = false;
    if (!CheckResult(api_->SetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER))) {
      lock_.Unlock();
      return E_FAIL;
    }
  }
  ++level_;
  if (ILogger* log = GetLogger()) log->Write1(kLogInfo, kLogDatabase, "BeginTrans [level - %1]", std::to_string(level_).c_str());
  return S_OK;
}

ResultCode CDatabase::CommitTrans() { return EndTransaction(true); }
ResultCode CDatabase::Rollback() { return EndTransaction(false); }

ResultCode CDatabase::EndTransaction(bool commit) {
  CLockGuard guard(&lock_);
  if (level_ <= 0) return S_OK;
  ResultCode result = S_OK;
  if (level_ == 1) {
    // A lost transaction can only be rolled back, and its commit fails.
    bool lost = lost_;
    if (!CheckResult(api_->EndTran(SQL_HANDLE_DBC, dbc_.get(), commit && !lost ? SQL_COMMIT : SQL_ROLLBACK))) {
      result = E_FAIL;
      for (const std::string& state : states_) {
        if (!IsConnectionLostState(state)) continue;
        MarkConnectionGone();
        lost_connection_ = true;
      }
    }
    api_->SetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                         SQL_IS_UINTEGER);
    if (lost && commit) {
      result = E_FAIL;
      if (ILogger* log = GetLogger())
        log->Write(kLogError, kLogDatabase, "Транзакция потеряна: изменения отменены"_cp.data());
    }
    if (stop_cancelled_.exchange(false) && logger_) {
      // What the stop's cancel made of the transaction: a commit the
      // database kept while it waited for a synchronous standby, or a
      // rollback.
      const bool kept = commit && !lost && Succeeded(result);
      logger_->Write1(kLogWarning | kLogKept, kLogDatabase,
                      kept ? "The transaction the stop cancelled was committed on the database (DSN '%1'); its "
                             "replication to a synchronous standby was not confirmed"
                           : "The transaction the stop cancelled was rolled back (DSN '%1')",
                      dsn_.c_str());
    }
    // What the connection's loss ended is reported as no connection.
    if (Failed(result) && commit && lost_connection_) result = E_DB_NO_CONNECTION;
    lost_ = lost_connection_ = false;
  }
  if (ILogger* log = GetLogger())
    log->Write1(kLogInfo, kLogDatabase, commit ? "CommitTrans [level - %1]" : "Rollback [level - %1]",
                    std::to_string(level_).c_str());
  --level_;
  lock_.Unlock();  // the hold of the matching BeginTrans; the guard leaves the other
  return result;
}

void CDatabase::MarkTransactionLost(bool connection_lost) {
  CLockGuard guard(&lock_);
  if (connection_lost) NoteCutCause();
  if (level_ <= 0) return;
  lost_ = true;
  if (connection_lost && !lost_connection_) {
    lost_connection_ = true;
    ++transaction_losses_;
  }
}

void CDatabase::CollectDiagnostics() {
  ClearErrors();
  ReadDiagRecords(*api_, SQL_HANDLE_DBC, dbc_.get(), GetLogger());
}

void CDatabase::ClearErrors() { ClearLists(); }

void CDatabase::CollectStatementErrors(SQLHSTMT stmt, bool append) {
  if (!append) ClearErrors();
  ReadDiagRecords(*api_, SQL_HANDLE_STMT, stmt, GetLogger());
}

void CDatabase::CollectErrors(SQLHSTMT stmt) {
  CollectDiagnostics();
  CollectStatementErrors(stmt, true);
}

// Accessor creation by name.
template <class Map>
static auto Create(Map& map, IDatabase* db, const char* name) -> decltype(map.begin()->second(db)) {
  auto it = map.find(std::string(name ? name : ""));
  if (it == map.end()) return nullptr;
  return it->second(db);
}

IRecordset* CDatabase::CreateRecordset(const char* name) { return Create(recordsets_, this, name); }
IRecord* CDatabase::CreateRecord(const char* name) { return Create(records_, this, name); }
ITable* CDatabase::CreateTable(const char* name) { return Create(tables_, this, name); }
IRecordOutput* CDatabase::CreateRecordOutput(const char* name) { return Create(record_outputs_, this, name); }
IMerge* CDatabase::CreateMerge(const char* name) { return Create(merges_, this, name); }

void CDatabase::RegisterRecordsetFactories() {
  recordsets_.clear();
  AddRecordsetFactories(recordsets_);
}
void CDatabase::RegisterRecordFactories() {
  records_.clear();
  AddRecordFactories(records_);
}
void CDatabase::RegisterTableFactories() {
  tables_.clear();
  AddTableFactories(tables_);
}
void CDatabase::RegisterRecordOutputFactories() {
  record_outputs_.clear();
  AddRecordOutputFactories(record_outputs_);
}
void CDatabase::RegisterMergeFactories() {
  merges_.clear();
  AddMergeFactories(merges_);
}

}  // namespace tav::db
