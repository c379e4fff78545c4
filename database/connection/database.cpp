#include "database/connection/database.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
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
      noting_api_(watched_api_),
      api_(&noting_api_) {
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
bool CDatabase::ReopeningRefused() { return g_refuse_reopening.load(); }

std::string CDatabase::SourceText(int32_t host_choice, bool any_session) const {
  // The PostgreSQL driver's connections get the TCP options that bound
  // how long a silent host goes unnoticed, unless the data source sets
  // them: a connection string then.
  return host_choice >= 0 ? ConnectionTextForHost(dsn_, static_cast<size_t>(host_choice), g_host_timeout.load(),
                                                  &ReadDataSourceKey, any_session)
                          : ConnectionTextWithHostOptions(dsn_, g_host_timeout.load(), &ReadDataSourceKey);
}

std::string CDatabase::SilenceKey(size_t index) const {
  // By the host's address: a silent host is silent whatever data source
  // (whatever database) names it.
  const std::string address = DataSourceHostAddress(dsn_, index, &ReadDataSourceKey);
  return address.empty() ? SourceText(static_cast<int32_t>(index), true) : "host " + address;
}

bool CDatabase::CredentialsFit() const {
  // The PostgreSQL driver reads a braced user with its braces (the role
  // "{tav}"), so the user goes bare; one that a bare value cannot carry (a
  // ';' ends it, a leading '{' starts a braced one) makes no connection,
  // never one as the role before its ';'.
  return user_.find(';') == std::string::npos && (user_.empty() || user_.front() != '{');
}

bool CDatabase::AddCredentials(std::string& conn) const {
  if (!conn.empty() && conn.back() != ';') conn += ';';
  if (!CredentialsFit()) return false;
  if (!user_.empty()) conn += "UID=" + user_ + ";";
  if (!password_.empty()) {
    // Braced, with '}' doubled, so no character of it can end the value.
    std::string braced;
    for (char ch : password_) braced += ch == '}' ? std::string("}}") : std::string(1, ch);
    conn += "PWD={" + braced + "};";
    std::fill(braced.begin(), braced.end(), '\0');
  }
  return true;
}

SQLRETURN CDatabase::ConnectToSource() {
  if (host_choice_ < 0) {
    // A host of the list that is silent for the process is not waited for
    // again: the others are tried alone, in the list's order (each with the
    // data source's own session attributes), unless every one is silent.
    const size_t hosts = DataSourceHosts(dsn_, &ReadDataSourceKey).size();
    std::vector<int32_t> answering;
    bool silent = false;
    for (size_t i = 0; hosts > 1 && i < hosts; ++i) {
      if (HostSurvey::IsSilent(SilenceKey(i)))
        silent = true;
      else
        answering.push_back(static_cast<int32_t>(i));
    }
    if (silent && !answering.empty()) {
      SQLRETURN rc = SQL_ERROR;
      for (int32_t i : answering) {
        host_choice_ = i;
        rc = ConnectToSource();
        host_choice_ = -1;
        if (SQL_SUCCEEDED(rc)) break;
      }
      return rc;
    }
  }
  std::string conn = SourceText(host_choice_, false);
  // A data source name with '=' is a whole connection string (DSN=...;
  // Database=...;); the user and password are added to it.
  if (conn.empty() && dsn_.find('=') == std::string::npos) {
    return api_->Connect(dbc_.get(), (SQLCHAR*)dsn_.c_str(), SQL_NTS, (SQLCHAR*)user_.c_str(), SQL_NTS,
                         (SQLCHAR*)password_.c_str(), SQL_NTS);
  }
  if (conn.empty()) conn = dsn_;
  if (!AddCredentials(conn)) {
    std::fill(conn.begin(), conn.end(), '\0');
    return SQL_ERROR;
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
  // Each host of a list is asked what it shows while the connection is
  // made (the driver takes the first host that suits the data source).
  refusal_.clear();
  surveyed_.clear();
  survey_.reset();
  const size_t hosts = DataSourceHosts(dsn_, &ReadDataSourceKey).size();
  listed_hosts_ = guard_ && hosts > 1;
  if (listed_hosts_ && !CredentialsFit()) {
    // The hosts could not be asked, so none could be judged.
    refusal_ = "the database user name '" + user_ +
               "' holds a ';' or begins with '{', which the driver's connection text cannot carry, so the hosts of "
               "the data source's list cannot be asked what they hold: no host is accepted; use a role name without "
               "them";
    if (logger_) {
      logger_->Write1(kLogError | kLogKept, kLogDatabase, "%1", refusal_.c_str());
      if (!quiet_) logger_->Write(kLogError | kLogKept, kLogDatabase, "Не удалось открыть базу данных"_cp.data());
    }
    NoteNoHostAccepted();
    return E_FAIL;
  }
  if (listed_hosts_) StartSurvey(hosts, static_cast<uint32_t>(login_timeout));
  connecting_ = true;
  database_missing_ = false;
  const bool connected = CheckResult(ConnectToSource());
  connecting_ = false;
  if (!connected) {
    // An outage: kept past the day's log limit, as its end is.
    if (ILogger* log = GetLogger()) log->Write(kLogError | kLogKept, kLogDatabase, "Не удалось открыть базу данных"_cp.data());
    return E_FAIL;
  }
  gone_ = false;
  read_only_session_ = false;

  // What the driver is, learned before the opening is told: a refused
  // host is no opening.
  dbms_name_ = GetInfoText(*api_, *this, dbc_.get(), SQL_DBMS_NAME, 64, dbms_name_);
  database_name_ = GetInfoText(*api_, *this, dbc_.get(), SQL_DATABASE_NAME, 512, database_name_);
  driver_version_ = GetInfoText(*api_, *this, dbc_.get(), SQL_DRIVER_VER, 64, driver_version_);
  dialect_ = DialectOf(dbms_name_);
  if (dialect_ == Dialect::kPostgreSql) {
    ApplyPostgreSqlSettings();
    if (!AcceptDatabase() && !OpenAcceptedHost()) {
      api_->Disconnect(dbc_.get());
      // While no host is accepted, openings are tried at a slowing pace.
      const auto now = std::chrono::steady_clock::now();
      refused_pause_ = std::min<std::chrono::milliseconds>(
          kLongestRefusedPause, refused_pause_.count() == 0 ? kFirstRefusedPause : refused_pause_ * 2);
      next_refused_try_ = now + refused_pause_;
      // Once per outage: the refusal's own lines come at most once a
      // minute per host and cause.
      if (ILogger* log = GetLogger()) {
        log->Write1(kLogError | kLogKept, kLogDatabase, "%1", refusal_.c_str());
        log->Write(kLogError | kLogKept, kLogDatabase, "Не удалось открыть базу данных"_cp.data());
      }
      NoteNoHostAccepted();
      return E_FAIL;
    }
    refused_pause_ = std::chrono::milliseconds(0);
    next_refused_try_ = {};
  }
  if (quiet_.exchange(false) && logger_)
    logger_->Write(kLogInfo | kLogKept, kLogDatabase, "Соединение с базой данных восстановлено"_cp.data());
  LogInfo("База данных успешно открыта"_cp.data());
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
  if (dialect_ == Dialect::kPostgreSql) {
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

// What the server has written to, per database system and per role, kept
// in the timeline file when there is one. An opening writes what it
// changed at once; what commits change (the marks raised, the positions
// noted) is written by a thread of its own at most once a second, off the
// commits' path. What could not be written is written at the next opening
// or closing (and tried by that thread).
struct TimelineStore {
  // The memory; never held across a write of the file or a statement.
  std::mutex mutex;
  // One write of the file at a time, each of a later memory.
  std::mutex write_mutex;
  std::condition_variable wake;
  std::string path;
  bool loaded = false;
  // Why the file could not be read: nothing is accepted, and the file is
  // never written over.
  std::string problem;
  TimelineMemory memory;
  std::unique_ptr<MarkSeal> seal;
  // Changes of the memory, and the last one the file holds.
  uint64_t version = 0;
  uint64_t saved_version = 0;
  bool save_failed = false;
  // What the writer met and the next caller with a log says.
  std::string failure;
  bool failure_unsaid = false;
  bool recovery_unsaid = false;
  std::chrono::steady_clock::time_point saved_at{};
  bool writer_started = false;
  // When each refusal's line was written last, by its key (cause, system, host).
  std::map<std::string, std::chrono::steady_clock::time_point> said;

  // Under mutex.
  bool Load() {
    if (!loaded) {
      loaded = true;
      const bool existed = !path.empty() && ::access(path.c_str(), F_OK) == 0;
      if (!path.empty() && !ReadTimelineFile(path, memory, problem)) memory = TimelineMemory{};
      if (problem.empty() && memory.key.empty()) {
        // The secret of this server's marks, made once; a file of the
        // earlier build gets it at once, so that the lines an
        // administrator removes never leave it empty.
        memory.key = MarkSeal::NewKey();
        if (existed) Changed();
      }
      seal = problem.empty() ? std::make_unique<MarkSeal>(memory.key) : nullptr;
    }
    return problem.empty();
  }
  bool Dirty() const { return !path.empty() && problem.empty() && version != saved_version; }
  void Changed() { ++version; }
  // Under mutex: what the writer met, said by a caller with a log.
  void Tell(ILogger* log) {
    if (!log) return;
    if (failure_unsaid)
      log->Write2(kLogError | kLogKept, kLogDatabase,
                  "The timeline file %1 could not be written (%2): it is tried again at each opening of a database "
                  "connection and at the stop",
                  path.c_str(), failure.c_str());
    if (recovery_unsaid)
      log->Write1(kLogInfo | kLogKept, kLogDatabase, "The timeline file %1 is written again", path.c_str());
    failure_unsaid = recovery_unsaid = false;
  }
  // Writes what the memory holds now unless the file holds it already;
  // not under mutex. A failure is said once, and once more the write that
  // works again.
  void Save(ILogger* log) {
    std::lock_guard write(write_mutex);
    TimelineMemory snapshot;
    std::string file;
    uint64_t taken = 0;
    {
      std::lock_guard lock(mutex);
      if (!Dirty()) {
        Tell(log);
        return;
      }
      snapshot = memory;
      file = path;
      taken = version;
    }
    std::string reason;
    const bool written = WriteTimelineFile(file, snapshot, reason);
    std::fill(snapshot.key.begin(), snapshot.key.end(), '\0');
    std::lock_guard lock(mutex);
    if (file != path) return;  // another file since
    saved_at = std::chrono::steady_clock::now();
    if (written) {
      saved_version = std::max(saved_version, taken);
      if (save_failed) recovery_unsaid = true;
      save_failed = false;
    } else {
      if (!save_failed) {
        failure = reason;
        failure_unsaid = true;
      }
      save_failed = true;
    }
    Tell(log);
  }
  // Under mutex: the writer is told there is something to write (woken
  // only when it waits for that, not at each commit of its second).
  void Nudge() {
    if (!Dirty()) return;
    if (!writer_started) {
      writer_started = true;
      std::thread([this] { Writer(); }).detach();
    }
    if (writer_idle) wake.notify_one();
  }
  bool writer_idle = false;
  void Writer() {
    std::unique_lock lock(mutex);
    for (;;) {
      writer_idle = true;
      wake.wait(lock, [this] { return Dirty(); });
      writer_idle = false;
      // At most once a second: the commits of that second in one write.
      const auto due = saved_at + std::chrono::seconds(1);
      if (std::chrono::steady_clock::now() < due) {
        wake.wait_until(lock, due);
        continue;
      }
      lock.unlock();
      Save(nullptr);
      lock.lock();
    }
  }
  // A refusal's line: at most once a minute for its key.
  bool Due(const std::string& key) {
    if (key.empty()) return true;
    const auto now = std::chrono::steady_clock::now();
    const auto it = said.find(key);
    if (it != said.end() && now - it->second < std::chrono::minutes(1)) return false;
    said[key] = now;
    return true;
  }
  // The file as an administrator names it in a command.
  std::string FileName() const {
    if (path.empty() || path.front() == '/') return path;
    char cwd[4096];
    return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
  }
};

TimelineStore& Timelines() {
  static auto* store = new TimelineStore();  // outlives every connection and its writer
  return *store;
}

std::string TimelineFileRefusal(const TimelineStore& store) {
  return "the timeline file " + store.path + " " + store.problem +
         ": what this server has written to is not known, so no host is accepted (docs/replication.md)";
}

// What the memory keeps a database under: the connection's role ("main",
// "archive"), or, for a connection without one, the database's identity
// (kept for the process alone).
std::string MemoryKey(const std::string& role, const std::string& identity) {
  return !role.empty() ? role : "@" + identity;
}

// What the judgement of a host needs of the memory (under the store's mutex).
GuardMemory MemoryFor(const TimelineStore& store, const HostState& host, const std::string& role) {
  GuardMemory memory;
  memory.role = role;
  if (const auto it = store.memory.systems.find(host.system); it != store.memory.systems.end())
    memory.written = &it->second;
  if (const auto it = store.memory.databases.find(role); it != store.memory.databases.end())
    memory.database = &it->second;
  memory.seal = store.seal.get();
  memory.file = store.FileName();
  return memory;
}

}  // namespace

void CDatabase::SetTimelineFile(const std::string& path) {
  TimelineStore& store = Timelines();
  std::lock_guard write(store.write_mutex);
  std::lock_guard lock(store.mutex);
  store.path = path;
  store.loaded = false;
  store.problem.clear();
  store.memory = TimelineMemory{};
  store.seal.reset();
  store.version = store.saved_version = 0;
  store.save_failed = store.failure_unsaid = store.recovery_unsaid = false;
  store.said.clear();
}

bool CDatabase::LoadTimelineFile(std::string& problem) {
  std::string remedy;
  return LoadTimelineFile(problem, remedy);
}

bool CDatabase::LoadTimelineFile(std::string& problem, std::string& remedy) {
  TimelineStore& store = Timelines();
  bool read = false;
  {
    std::lock_guard lock(store.mutex);
    store.loaded = false;
    store.problem.clear();
    read = store.Load();
    problem = store.problem;
  }
  remedy.clear();
  if (!read && (problem.find("(Permission denied)") != std::string::npos ||
                problem.find("(Operation not permitted)") != std::string::npos))
    remedy = OwnerRemedy(store.path);
  // A file of the earlier build gets its key now.
  if (read) store.Save(nullptr);
  return read;
}

void CDatabase::StartSurvey(size_t hosts, uint32_t login_timeout) {
  std::vector<HostSurvey::Host> texts(hosts);
  for (size_t i = 0; i < hosts; ++i) {
    texts[i].key = SilenceKey(i);
    texts[i].text = SourceText(static_cast<int32_t>(i), true);
    if (!texts[i].text.empty() && !AddCredentials(texts[i].text)) texts[i].text.clear();
  }
  GuardRows rows{guard_role_, ""};
  {
    TimelineStore& store = Timelines();
    std::lock_guard lock(store.mutex);
    if (store.Load()) rows.row = store.seal->RowName();
  }
  // A host that answers is given the login time-out to do so, and a
  // moment for its row.
  survey_until_ = std::chrono::steady_clock::now() + std::chrono::seconds(login_timeout + 2);
  survey_ = HostSurvey::Start(std::move(texts), login_timeout, std::move(rows));
}

bool CDatabase::AcceptDatabase() {
  backend_pid_ = 0;
  mark_table_.clear();
  mark_role_.clear();
  mark_identity_.clear();
  refusal_lasts_ = false;
  accepted_ = HostState{};
  TimelineStore& store = Timelines();
  GuardRows rows{guard_role_, ""};
  {
    std::lock_guard lock(store.mutex);
    if (store.Load()) rows.row = store.seal->RowName();
  }
  HostState own;
  bool read = false;
  {
    StatementHandle stmt;
    if (!CheckResult(stmt.Allocate(*api_, dbc_.get()))) return false;
    read = ReadHostState(*api_, stmt.get(), rows, own);
    if (!read) CollectStatementErrors(stmt.get(), false);
    api_->FreeStmt(stmt.get(), SQL_CLOSE);
  }
  if (!read) {
    // A server that cannot say (an older one): nothing to compare.
    if (ILogger* log = GetLogger())
      log->Write(kLogWarning, kLogDatabase, "The database's timeline could not be read: it is not compared");
    return true;
  }
  backend_pid_ = own.backend_pid;
  {
    std::lock_guard identity(identity_mutex_);
    identity_ = own.system + "@" + own.host;
  }
  if (!guard_) return true;
  if (survey_) {
    surveyed_ = survey_->Wait(survey_until_, [] { return g_refuse_reopening.load(); });
    survey_.reset();
  }
  std::vector<HostState> listed;
  for (const auto& state : surveyed_)
    if (state) listed.push_back(*state);
  // The role the owner gave; a connection without one (a tool's) knows a
  // database by its identity alone, for the process.
  const std::string role = MemoryKey(guard_role_, own.identity);
  std::unique_lock lock(store.mutex);
  if (!store.Load()) {
    refusal_ = TimelineFileRefusal(store);
    refusal_lasts_ = true;
    if (logger_ && store.Due("file " + store.problem))
      logger_->Write1(kLogError | kLogKept, kLogDatabase, "%1", refusal_.c_str());
    return false;
  }
  const Verdict verdict = JudgeHost(own, listed, MemoryFor(store, own, role), listed_hosts_);
  if (!verdict.accepted) {
    refusal_ = verdict.why + ": no host of the data source is accepted; " + verdict.remedy;
    refusal_lasts_ = verdict.lasting;
    // At most once a minute per host and cause, outage or not.
    if (logger_ && store.Due(verdict.once_a_minute_key)) {
      const std::string line = verdict.why + "; the data source's next host is tried";
      logger_->Write1(kLogError | kLogKept, kLogDatabase, "%1", line.c_str());
    }
    return false;
  }
  if (!verdict.why.empty() && logger_ && store.Due(verdict.once_a_minute_key))
    logger_->Write1(kLogError | kLogKept, kLogDatabase, "%1", verdict.why.c_str());
  // What is written to from now on.
  WrittenSystem& written = store.memory.systems[own.system];
  const uint64_t before = written.timeline;
  const WrittenSystem was = written;
  if (own.timeline > written.timeline) {
    std::map<std::string, uint64_t> marks = std::move(written.marks);
    written = WrittenSystem{own.timeline, std::string(), 0, std::move(marks)};
  }
  if (!own.in_recovery && own.timeline == written.timeline) {
    written.host = own.host;
    written.position = std::max(written.position, own.position);
  }
  bool changed = written.timeline != was.timeline || written.host != was.host || written.position != was.position;
  if (!own.in_recovery && !own.role_table.empty() && own.unreadable.empty() && !own.mark_table.empty()) {
    // The host holds what this server wrote to the role's database (or the
    // database is new to it): its mark is raised once more, so that a copy
    // that parted from it before now lacks it.
    const auto known = store.memory.databases.find(role);
    const bool adopting = known == store.memory.databases.end();
    MarkedDatabase database = adopting ? MarkedDatabase{own.identity, 0} : known->second;
    std::string ignored;
    const uint64_t found = database.identity.empty() ? 0 : ReadMark(own, database, *store.seal, ignored);
    if (adopting) {
      // What the earlier build kept of it by its name is taken over.
      if (written.marks.erase(own.database) > 0) changed = true;
    }
    lock.unlock();
    if (database.identity.empty()) database.identity = MakeIdentity(own.mark_table);
    uint64_t raised = 0;
    if (!database.identity.empty())
      raised = RaiseOpeningMark(own.role_table, database.identity, std::max(database.counter, found));
    lock.lock();
    if (!database.identity.empty()) {
      const std::string key = MemoryKey(guard_role_, database.identity);
      MarkedDatabase& kept = store.memory.databases[key];
      const MarkedDatabase old = kept;
      kept.identity = database.identity;
      kept.counter = std::max({kept.identity == old.identity ? old.counter : 0, found, raised});
      if (kept.counter > 0) {
        if (!(kept == old)) changed = true;
        mark_table_ = own.role_table;
        mark_role_ = key;
        mark_identity_ = database.identity;
      } else {
        // Nothing raised and nothing found: nothing to keep of it yet.
        if (old.identity.empty()) store.memory.databases.erase(key);
        else kept = old;
      }
    }
  }
  accepted_ = own;
  if (changed) store.Changed();
  lock.unlock();
  // An opening writes what it changed (and what was not written before).
  store.Save(logger_);
  // A new timeline of a system already written to: a promotion.
  if (own.timeline > before && before > 0 && logger_)
    logger_->Write3(kLogInfo | kLogKept, kLogDatabase, "Database host %1: database system %2 on timeline %3 from now on",
                    own.host.c_str(), own.system.c_str(), std::to_string(own.timeline).c_str());
  return true;
}

std::string CDatabase::MakeIdentity(const std::string& table) {
  // A random value of the server's own; the table is the server's fixed
  // name. A row another session inserts meanwhile is the one read back.
  const std::string fresh = MarkSeal::NewIdentity();
  if (fresh.empty()) return "";
  const std::string sql = "INSERT INTO " + table + " (name, value) VALUES ('" + kIdentityRowName + "', '" + fresh +
                          "') ON CONFLICT (name) DO NOTHING";
  const std::string read = "SELECT value FROM " + table + " WHERE name = '" + kIdentityRowName + "'";
  StatementHandle stmt;
  if (!SQL_SUCCEEDED(stmt.Allocate(*api_, dbc_.get()))) return "";
  if (!SQL_SUCCEEDED(api_->ExecDirect(stmt.get(), (SQLCHAR*)sql.c_str(), SQL_NTS)))
    CollectStatementErrors(stmt.get(), false);
  api_->FreeStmt(stmt.get(), SQL_CLOSE);
  char value[256] = {};
  SQLLEN ind = SQL_NULL_DATA;
  if (SQL_SUCCEEDED(api_->ExecDirect(stmt.get(), (SQLCHAR*)read.c_str(), SQL_NTS)) &&
      SQL_SUCCEEDED(api_->Fetch(stmt.get())))
    api_->GetData(stmt.get(), 1, SQL_C_CHAR, value, sizeof value, &ind);
  api_->FreeStmt(stmt.get(), SQL_CLOSE);
  return ind != SQL_NULL_DATA && MarkSeal::IsIdentity(value) ? value : "";
}

uint64_t CDatabase::RaiseOpeningMark(const std::string& table, const std::string& identity, uint64_t above) {
  std::string next, row;
  {
    TimelineStore& store = Timelines();
    std::lock_guard lock(store.mutex);
    if (!store.seal) return 0;
    next = store.seal->Token(identity, table, above + 1);
    row = store.seal->RowName();
  }
  // Its own transaction: the row is raised, or made when missing; a row
  // another session holds is passed over, never waited for (its own lost
  // commit's session among them), and the holder named.
  const std::string sql =
      "WITH cur AS (SELECT value FROM " + table + " WHERE name = '" + row + "' FOR UPDATE SKIP LOCKED), "
      "up AS (UPDATE " + table + " SET value = '" + next + "' WHERE name = '" + row +
      "' AND EXISTS (SELECT 1 FROM cur) RETURNING value), "
      "ins AS (INSERT INTO " + table + " (name, value) SELECT '" + row + "', '" + next + "' WHERE NOT EXISTS "
      "(SELECT 1 FROM " + table + " WHERE name = '" + row + "') ON CONFLICT (name) DO NOTHING RETURNING value) "
      "SELECT coalesce((SELECT value FROM up), (SELECT value FROM ins)), EXISTS (SELECT 1 FROM " + table +
      " WHERE name = '" + row + "')";
  StatementHandle stmt;
  if (!SQL_SUCCEEDED(stmt.Allocate(*api_, dbc_.get()))) return 0;
  char value[256] = {}, present[8] = {};
  SQLLEN ind[2] = {SQL_NULL_DATA, SQL_NULL_DATA};
  const bool ran = SQL_SUCCEEDED(api_->ExecDirect(stmt.get(), (SQLCHAR*)sql.c_str(), SQL_NTS)) &&
                   SQL_SUCCEEDED(api_->Fetch(stmt.get()));
  if (ran) {
    api_->GetData(stmt.get(), 1, SQL_C_CHAR, value, sizeof value, &ind[0]);
    api_->GetData(stmt.get(), 2, SQL_C_CHAR, present, sizeof present, &ind[1]);
  } else {
    CollectStatementErrors(stmt.get(), false);
  }
  api_->FreeStmt(stmt.get(), SQL_CLOSE);
  if (ind[0] != SQL_NULL_DATA && next == value) return above + 1;
  if (ran && ind[1] != SQL_NULL_DATA && (present[0] == '1' || present[0] == 't')) {
    mark_table_ = table;
    (void)SettleMark(above, false, true, true, "");
  }
  return 0;
}

bool CDatabase::OpenAcceptedHost() {
  const size_t hosts = DataSourceHosts(dsn_, &ReadDataSourceKey).size();
  // The hosts the survey found acceptable, in the list's order; every host
  // when none answered it.
  std::vector<size_t> order;
  std::vector<HostState> listed;
  for (const auto& state : surveyed_)
    if (state) listed.push_back(*state);
  if (listed.empty()) {
    for (size_t i = 0; i < hosts; ++i) order.push_back(i);
  } else {
    TimelineStore& store = Timelines();
    std::lock_guard lock(store.mutex);
    for (const HostState& state : listed) {
      const bool accepted =
          JudgeHost(state, listed, MemoryFor(store, state, MemoryKey(guard_role_, state.identity)), listed_hosts_)
              .accepted;
      if (accepted && state.index >= 0 && static_cast<size_t>(state.index) < hosts)
        order.push_back(static_cast<size_t>(state.index));
    }
  }
  // The first refusal is the one told when none is accepted.
  const std::string first = refusal_;
  const bool first_lasts = refusal_lasts_;
  bool accepted = false;
  for (size_t i : order) {
    api_->Disconnect(dbc_.get());
    host_choice_ = static_cast<int32_t>(i);
    connecting_ = true;
    accepted = CheckResult(ConnectToSource());
    connecting_ = false;
    if (accepted) {
      ApplyPostgreSqlSettings();
      accepted = AcceptDatabase();
    }
    if (accepted) break;
  }
  host_choice_ = -1;
  if (accepted) {
    refusal_.clear();
  } else if (!first.empty()) {
    refusal_ = first;
    refusal_lasts_ = first_lasts;
  }
  return accepted;
}

void CDatabase::NoteWrittenPosition() {
  const auto now = std::chrono::steady_clock::now();
  if (position_read_.time_since_epoch().count() != 0 && now - position_read_ < std::chrono::seconds(2)) return;
  position_read_ = now;
  StatementHandle stmt;
  if (!SQL_SUCCEEDED(stmt.Allocate(*api_, dbc_.get()))) return;
  const char* sql = "SELECT pg_current_wal_flush_lsn()::text";
  char text[24] = {};
  SQLLEN ind = SQL_NULL_DATA;
  if (SQL_SUCCEEDED(api_->ExecDirect(stmt.get(), (SQLCHAR*)sql, SQL_NTS)) && SQL_SUCCEEDED(api_->Fetch(stmt.get())))
    api_->GetData(stmt.get(), 1, SQL_C_CHAR, text, sizeof text, &ind);
  api_->FreeStmt(stmt.get(), SQL_CLOSE);
  const uint64_t position = ind != SQL_NULL_DATA ? ParseWalPosition(text) : 0;
  if (position == 0) return;
  // Kept in the file by its writer, or at the next opening or closing.
  TimelineStore& store = Timelines();
  std::lock_guard lock(store.mutex);
  const auto it = store.memory.systems.find(accepted_.system);
  if (it == store.memory.systems.end() || it->second.timeline != accepted_.timeline ||
      it->second.host != accepted_.host || position <= it->second.position)
    return;
  it->second.position = position;
  store.Changed();
  store.Nudge();
}

void CDatabase::NoteMark(uint64_t mark) {
  TimelineStore& store = Timelines();
  std::lock_guard lock(store.mutex);
  store.Tell(logger_);
  const auto it = store.memory.databases.find(mark_role_);
  if (it == store.memory.databases.end() || it->second.identity != mark_identity_ || mark <= it->second.counter)
    return;
  it->second.counter = mark;
  store.Changed();
  // Written by the file's own thread, at most once a second: after a crash
  // the file may be a second behind the host, whose sealed mark is then
  // taken as this server's own.
  store.Nudge();
}

bool CDatabase::RaisesMark() const {
  // A session that refuses writes wrote nothing (and would refuse the
  // statement itself).
  return !mark_table_.empty() && guard_ && dialect_ == Dialect::kPostgreSql && !gone_ && dbc_ && !read_only_session_;
}

namespace {

std::string Quoted(const std::string& value) { return "'" + value + "'"; }

// Raises the row named over the value expected, in a transaction that
// wrote (it has an id) and only when no other session holds the row: the
// lock is taken without waiting, and only once the id is there (the
// filter on it is the lock's own, looked at before any row is read). The
// transaction's id and the value raised (none: not raised).
std::string RaiseMarkSql(const std::string& table, const std::string& row, const std::string& next,
                         const std::string& expected) {
  return "WITH up AS (UPDATE " + table + " SET value = " + next + " WHERE name = " + row + " AND value = " + expected +
         " AND ctid = (SELECT ctid FROM " + table + " WHERE name = " + row +
         " AND pg_current_xact_id_if_assigned() IS NOT NULL FOR UPDATE SKIP LOCKED) RETURNING value) "
         "SELECT pg_current_xact_id_if_assigned()::text, (SELECT value FROM up)";
}

}  // namespace

CDatabase::MarkStatement* CDatabase::PreparedMark(bool with_server, bool& failed) {
  failed = false;
  if (!mark_statement_) mark_statement_ = std::make_unique<MarkStatement>();
  MarkStatement& m = *mark_statement_;
  {
    TimelineStore& store = Timelines();
    std::lock_guard lock(store.mutex);
    const auto it = store.memory.databases.find(mark_role_);
    if (!store.seal || it == store.memory.databases.end() || it->second.identity != mark_identity_) return nullptr;
    const uint64_t counter = it->second.counter;
    const bool same = m.row == store.seal->RowName() && m.identity == mark_identity_ && m.table == mark_table_ &&
                      !m.next.empty();
    // Sealed once per counter: the value a raise wrote is the next one's
    // expected.
    if (!same || m.counter != counter) {
      m.expected = same && m.counter + 1 == counter ? m.next : store.seal->Token(mark_identity_, mark_table_, counter);
      m.next = store.seal->Token(mark_identity_, mark_table_, counter + 1);
      m.counter = counter;
      m.row = store.seal->RowName();
      m.identity = mark_identity_;
    }
  }
  if (!m.stmt || m.generation != generation_.load() || m.table != mark_table_) {
    // A handle of an earlier opening went with its connection.
    if (m.generation != generation_.load()) m.stmt.Abandon();
    m.stmt = StatementHandle();
    m.name.clear();
    m.generation = generation_.load();
    m.table = mark_table_;
    if (!SQL_SUCCEEDED(m.stmt.Allocate(*api_, dbc_.get()))) {
      m.stmt = StatementHandle();
      return nullptr;
    }
  }
  if (m.name.empty()) {
    // Once per session, at its first commit: prepared statements live as
    // long as their session, whatever becomes of the transaction.
    const std::string name = "tav_mark_" + std::to_string(++mark_prepares_);
    const std::string sql =
        "PREPARE " + name + " (text, text, text) AS " + RaiseMarkSql(mark_table_, "$1", "$2", "$3");
    const bool ok = SQL_SUCCEEDED(api_->ExecDirect(m.stmt.get(), (SQLCHAR*)sql.c_str(), SQL_NTS));
    if (!ok) CollectStatementErrors(m.stmt.get(), false);
    api_->FreeStmt(m.stmt.get(), SQL_CLOSE);
    if (!ok) {
      failed = true;
      return &m;
    }
    m.name = name;
  }
  // The values are the server's own: the row's name and the sealed marks
  // (digits, a dash and hex digits).
  m.sql = with_server ? RaiseMarkSql(mark_table_, Quoted(m.row), Quoted(m.next), Quoted(m.expected)) +
                            ", pg_backend_pid(), (SELECT system_identifier FROM pg_control_system())::text || '@' || "
                            "pg_postmaster_start_time()::text"
                      : "EXECUTE " + m.name + " (" + Quoted(m.row) + ", " + Quoted(m.next) + ", " +
                            Quoted(m.expected) + ")";
  return &m;
}

bool CDatabase::LookAtMark(MarkStatement& m, uint64_t& raised) {
  raised = 0;
  // The row held by this transaction (locked by the commit's statement),
  // by another session (passed over, never waited for) or by none, and
  // what it holds; raised when it is free and holds what was expected.
  const std::string& t = mark_table_;
  const std::string row = Quoted(m.row);
  const std::string sql = "WITH cur AS (SELECT value FROM " + t + " WHERE name = " + row +
                          " FOR UPDATE SKIP LOCKED), up AS (UPDATE " + t + " SET value = " + Quoted(m.next) +
                          " WHERE name = " + row + " AND value = " + Quoted(m.expected) +
                          " AND EXISTS (SELECT 1 FROM cur) RETURNING value) SELECT (SELECT value FROM up), "
                          "(SELECT value FROM cur), (SELECT value FROM " + t + " WHERE name = " + row + ")";
  char up[256] = {}, locked[256] = {}, plain[256] = {};
  SQLLEN ind[3] = {SQL_NULL_DATA, SQL_NULL_DATA, SQL_NULL_DATA};
  SQLHSTMT stmt = m.stmt.get();
  const bool ok =
      SQL_SUCCEEDED(api_->ExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) && SQL_SUCCEEDED(api_->Fetch(stmt));
  if (ok) {
    api_->GetData(stmt, 1, SQL_C_CHAR, up, sizeof up, &ind[0]);
    api_->GetData(stmt, 2, SQL_C_CHAR, locked, sizeof locked, &ind[1]);
    api_->GetData(stmt, 3, SQL_C_CHAR, plain, sizeof plain, &ind[2]);
  } else {
    CollectStatementErrors(stmt, false);
  }
  api_->FreeStmt(stmt, SQL_CLOSE);
  if (!ok) return false;
  const bool held_by_us = ind[1] != SQL_NULL_DATA;
  const bool present = ind[2] != SQL_NULL_DATA;
  raised = SettleMark(m.counter, ind[0] != SQL_NULL_DATA, present && !held_by_us, present,
                      held_by_us ? locked : present ? plain : "");
  return true;
}

uint64_t CDatabase::SettleMark(uint64_t expected, bool raised, bool locked, bool present, const std::string& value) {
  const std::string where = std::string(kMarkRowName) + " row of " + mark_table_ + " (DSN '" + dsn_ + "')";
  if (raised) {
    if (mark_held_ && logger_)
      logger_->Write2(kLogInfo | kLogKept, kLogDatabase,
                      "The %1 is free again: %2 transaction(s) were committed without raising the mark meanwhile",
                      where.c_str(), std::to_string(unmarked_commits_).c_str());
    mark_held_ = false;
    unmarked_commits_ = 0;
    return expected + 1;
  }
  if (locked) {
    // Never waited for: the work goes on without the mark, said once.
    ++unmarked_commits_;
    if (!mark_held_ && logger_) {
      const std::string holder = MarkHolder();
      logger_->Write2(kLogWarning | kLogKept, kLogDatabase,
                      "The %1 is held by another session (%2): writing transactions are committed without raising "
                      "the mark until it is free",
                      where.c_str(), holder.c_str());
    }
    mark_held_ = true;
    return 0;
  }
  // The row is not what this server last wrote there: a later mark of its
  // own is taken as it is; anything else another session changed, which
  // is said, and the row is written again (this session holds it, or it
  // is made anew), as this session's host holds what was written.
  std::string row, identity = mark_identity_;
  uint64_t counter = 0;
  {
    TimelineStore& store = Timelines();
    std::lock_guard lock(store.mutex);
    if (!store.seal) return 0;
    row = store.seal->RowName();
    if (present) counter = store.seal->CounterOf(value, identity, mark_table_);
  }
  const uint64_t from = std::max(expected, counter);
  if (counter <= expected && logger_) {
    const std::string said =
        !present ? "The " + where + " (" + row + ") was deleted by another session: this server's mark " +
                       std::to_string(expected) + " is written there again"
        : counter > 0
            ? "The " + where + " (" + row + ") holds the mark " + std::to_string(counter) +
                  ", which this server wrote before its last mark " + std::to_string(expected) +
                  " there: another session changed it; the mark is written again"
            : "The " + where + " (" + row + ") holds " + QuotedValue(value) +
                  ", which is no mark this server wrote (its last there is " + std::to_string(expected) +
                  "): another session changed it; the mark is written again";
    logger_->Write1(kLogError | kLogKept, kLogDatabase, "%1", said.c_str());
  }
  std::string next;
  {
    TimelineStore& store = Timelines();
    std::lock_guard lock(store.mutex);
    if (!store.seal) return 0;
    next = store.seal->Token(identity, mark_table_, from + 1);
  }
  // The table and the values are the server's own.
  const std::vector<std::string> statements =
      present ? std::vector<std::string>{"UPDATE " + mark_table_ + " SET value = '" + next + "' WHERE name = '" + row +
                                         "'"}
              : std::vector<std::string>{"SET LOCAL lock_timeout TO '1s'",
                                         "INSERT INTO " + mark_table_ + " (name, value) VALUES ('" + row + "', '" +
                                             next + "') ON CONFLICT (name) DO NOTHING"};
  StatementHandle stmt;
  if (!SQL_SUCCEEDED(stmt.Allocate(*api_, dbc_.get()))) return 0;
  SQLLEN rows = 0;
  for (const std::string& sql : statements) {
    rows = 0;
    if (!SQL_SUCCEEDED(api_->ExecDirect(stmt.get(), (SQLCHAR*)sql.c_str(), SQL_NTS))) {
      CollectStatementErrors(stmt.get(), false);
      api_->FreeStmt(stmt.get(), SQL_CLOSE);
      return 0;
    }
    api_->RowCount(stmt.get(), &rows);
    api_->FreeStmt(stmt.get(), SQL_CLOSE);
  }
  return rows == 1 ? from + 1 : 0;
}

std::string CDatabase::MarkHolder() {
  std::string row;
  {
    TimelineStore& store = Timelines();
    std::lock_guard lock(store.mutex);
    if (!store.seal) return "a session that could not be told";
    row = store.seal->RowName();
  }
  // The transaction that locked the row is its xmax; its session holds
  // that transaction's lock.
  const std::string sql =
      "SELECT a.pid::text, coalesce(a.application_name, ''), coalesce(a.usename::text, '') FROM " + mark_table_ +
      " t JOIN pg_locks l ON l.locktype = 'transactionid' AND l.transactionid = t.xmax AND l.granted "
      "JOIN pg_stat_activity a ON a.pid = l.pid WHERE t.name = '" + row + "' LIMIT 1";
  StatementHandle stmt;
  if (!SQL_SUCCEEDED(stmt.Allocate(*api_, dbc_.get()))) return "a session that could not be told";
  char pid[16] = {}, application[128] = {}, user[128] = {};
  SQLLEN ind[3] = {SQL_NULL_DATA, SQL_NULL_DATA, SQL_NULL_DATA};
  if (SQL_SUCCEEDED(api_->ExecDirect(stmt.get(), (SQLCHAR*)sql.c_str(), SQL_NTS)) &&
      SQL_SUCCEEDED(api_->Fetch(stmt.get()))) {
    api_->GetData(stmt.get(), 1, SQL_C_CHAR, pid, sizeof pid, &ind[0]);
    api_->GetData(stmt.get(), 2, SQL_C_CHAR, application, sizeof application, &ind[1]);
    api_->GetData(stmt.get(), 3, SQL_C_CHAR, user, sizeof user, &ind[2]);
  }
  api_->FreeStmt(stmt.get(), SQL_CLOSE);
  if (ind[0] == SQL_NULL_DATA) return "a session that could not be told: its lock is shared or already gone";
  return std::string("process ") + pid + ", application " + QuotedValue(ind[1] != SQL_NULL_DATA ? application : "") +
         ", user " + QuotedValue(ind[2] != SQL_NULL_DATA ? user : "");
}

void CDatabase::CancelPendingWork() {
  // One watch per process, from the first stop on until the process ends:
  // the work a cancel ended may go on and meet the same wait again.
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  std::thread([] {
    // Per connection: the count of its driver calls at the last look, and
    // how many cancels of the call pending since have not ended it.
    struct Seen {
      uint32_t calls = 0;
      int32_t tries = 0;
    };
    std::map<CDatabase*, Seen> seen;
    for (;;) {
      {
        // Held while a connection is cancelled: it is not destroyed meanwhile.
        std::lock_guard lock(g_connections_mutex);
        std::map<CDatabase*, Seen> now;
        // A copy: a cancel's own session joins the list meanwhile.
        const std::vector<CDatabase*> all = Connections();
        for (CDatabase* db : all) {
          if (!db->watch_.Pending()) continue;
          Seen& look = now[db];
          look.calls = db->watch_.Calls();
          // Only a call that went on since the last look: one that ends
          // by itself within a moment is left to end.
          const auto it = seen.find(db);
          if (it == seen.end() || it->second.calls != look.calls) continue;
          look.tries = it->second.tries;
          if (look.tries < kCancelTries) {
            ++look.tries;
            db->CancelPendingCall();
          } else if (look.tries == kCancelTries) {
            // Cancels that do not end the wait (no session of the server's
            // own reaches the session's server): its connection is closed.
            ++look.tries;
            db->CutPendingCall();
          }
        }
        seen.swap(now);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }).detach();
}

bool CDatabase::CancelSession() {
  std::string ours;
  {
    std::lock_guard identity(identity_mutex_);
    ours = identity_;
  }
  if (ours.empty()) return false;
  // Its own database server: the one the data source reaches first, else
  // each host of its list alone (another writable host may come first: a
  // split brain), a silent one passed over.
  const size_t hosts = DataSourceHosts(dsn_, &ReadDataSourceKey).size();
  const int32_t last = hosts > 1 ? static_cast<int32_t>(hosts) - 1 : -1;
  for (int32_t choice = -1; choice <= last; ++choice) {
    if (choice >= 0 && HostSurvey::IsSilent(SilenceKey(static_cast<size_t>(choice)))) continue;
    CDatabase helper(&watched_api_.Inner());
    helper.guard_ = false;
    helper.host_choice_ = choice;
    helper.SetDSN(dsn_.c_str());
    helper.SetUser(user_.c_str());
    helper.SetPassword(password_.c_str());
    const bool opened = helper.Open("") == S_OK;
    std::string theirs;
    {
      std::lock_guard identity(helper.identity_mutex_);
      theirs = helper.identity_;
    }
    bool cancelled = false;
    if (opened && ours == theirs) {
      StatementHandle stmt;
      const std::string sql = "SELECT pg_cancel_backend(" + std::to_string(backend_pid_.load()) + ")";
      if (SQL_SUCCEEDED(stmt.Allocate(helper.Api(), helper.GetConnectionHandle())))
        cancelled = SQL_SUCCEEDED(helper.Api().ExecDirect(stmt.get(), (SQLCHAR*)sql.c_str(), SQL_NTS));
    }
    helper.Close();
    if (opened && ours == theirs) return cancelled;
  }
  return false;
}

void CDatabase::CancelPendingCall() {
  // A host that does not answer takes no cancel: its watch cuts it.
  if (!watch_.HostAnswers(2)) return;
  bool by_statement = false, by_session = false;
  // Set before the cancel goes out: the call may end at it before this
  // thread hears back, and its end is then told as the stop's.
  if (!watch_.Pending()) return;
  stop_cancelled_ = true;
  watch_.WithPendingCall([&](SQLHSTMT stmt) {
    if (stmt) {
      by_statement = SQL_SUCCEEDED(watched_api_.Inner().Cancel(stmt));
    } else {
      by_session = true;
    }
  });
  // A call on the connection (a commit that waits): its session is
  // cancelled from a session of its own on the same database server.
  if (by_session) by_session = backend_pid_.load() > 0 && CancelSession();
  if (!by_statement && !by_session) {
    stop_cancelled_ = false;
    return;
  }
  if (logger_)
    logger_->Write1(kLogWarning | kLogKept, kLogDatabase,
                    "The stop cancels the database work in progress (DSN '%1')", dsn_.c_str());
}

void CDatabase::CutPendingCall() {
  if (!watch_.Pending() || !watch_.Cut()) return;
  // The call fails as a lost connection: a commit's outcome is then told
  // as not known (the server stops).
  MarkConnectionGone();
  if (logger_)
    logger_->Write1(kLogWarning | kLogKept, kLogDatabase,
                    "The stop could not cancel the database work in progress (DSN '%1'): its connection is closed",
                    dsn_.c_str());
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
thread_local bool t_commit_unknown = false;
thread_local bool t_no_host_accepted = false;
}  // namespace

bool CDatabase::NoHostAccepted() { return t_no_host_accepted; }
void CDatabase::NoteNoHostAccepted() {
  // The cause itself, whatever the driver said of the loss before it.
  t_database_refusal = "The database (DSN '" + dsn_ + "') is refused and waits for an administrator: " + refusal_;
  t_no_host_accepted = true;
}

bool CDatabase::CommitOutcomeUnknown() { return t_commit_unknown; }
void CDatabase::NoteCommitOutcomeUnknown(const std::string& text) {
  t_commit_unknown = true;
  t_database_refusal = text;
}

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
void CDatabase::ClearDatabaseRefusal() {
  t_database_refusal.clear();
  t_commit_unknown = false;
  t_no_host_accepted = false;
}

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
  if (guard_ && dialect_ == Dialect::kPostgreSql) {
    // What was not saved yet (a failed write, the marks and positions
    // since the opening) is saved at each closing: at the stop too.
    Timelines().Save(logger_);
  }
  // The kept statements go before their connection.
  mark_statement_.reset();
  if (dbc_) api_->Disconnect(dbc_.get());
  dbc_.Free();
  env_.Free();
  noting_api_.Forget();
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
  // Only whether a session takes writes: no survey waited for.
  probe.guard_ = false;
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
    // A session opened on a standby that has been promoted since was
    // never judged as a host that takes writes: it is opened again, so
    // the guard judges it.
    if (!accepted_.in_recovery || !guard_ || dialect_ != Dialect::kPostgreSql) return false;
    Close();
    (void)Open(dsn_.c_str());
    if (open_) return true;
    MarkConnectionGone();
    quiet_ = true;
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
  // A process that stops does not wait for a host to answer again; while
  // no host is accepted, openings keep their slowing pace.
  if (g_refuse_reopening.load() || std::chrono::steady_clock::now() < next_refused_try_) {
    quiet_ = true;
    // The work fails for the refusal that holds until an administrator
    // acts, not for a database that is merely away.
    if (!g_refuse_reopening.load() && !refusal_.empty()) NoteNoHostAccepted();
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
    (void)noting_api_.Take();  // what ran before is not the transaction's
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
  // A commit whose answer the connection's loss took: what became of it
  // is asked once the transaction is over.
  CommitMark mark;
  bool unanswered = false;
  if (level_ == 1) {
    // Only a transaction that may have written has anything to lose. The
    // replication mark goes with what the transaction wrote, raised in the
    // same statement that takes its id.
    uint64_t raised = 0;
    if (noting_api_.Take() && commit && !lost_ && dialect_ == Dialect::kPostgreSql) TakeCommitMark(mark, raised);
    // A lost transaction can only be rolled back, and its commit fails.
    bool lost = lost_;
    if (lost) raised = 0;
    if (!CheckResult(api_->EndTran(SQL_HANDLE_DBC, dbc_.get(), commit && !lost ? SQL_COMMIT : SQL_ROLLBACK))) {
      result = E_FAIL;
      for (const std::string& state : states_) {
        if (!IsConnectionLostState(state)) continue;
        MarkConnectionGone();
        lost_connection_ = true;
      }
      if (commit && !lost && !mark.xid.empty() && (lost_connection_ || IsConnectionDead())) {
        MarkConnectionGone();
        unanswered = true;
      }
    }
    api_->SetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                         SQL_IS_UINTEGER);
    if (commit && !lost && Succeeded(result) && guard_ && listed_hosts_ && dialect_ == Dialect::kPostgreSql &&
        !gone_)
      NoteWrittenPosition();
    if (raised > 0 && Succeeded(result) && !stop_cancelled_.load()) NoteMark(raised);
    if (lost && commit) {
      result = E_FAIL;
      if (ILogger* log = GetLogger())
        log->Write(kLogError, kLogDatabase, "Транзакция потеряна: изменения отменены"_cp.data());
    }
    if (stop_cancelled_.exchange(false) && logger_) {
      // What the stop's cancel made of the transaction: a commit the
      // database kept while it waited for a synchronous standby, or a
      // rollback; the transaction named by its id when it has one.
      const bool kept = commit && !lost && Succeeded(result);
      const std::string named = mark.xid.empty() ? std::string() : ", transaction " + mark.xid;
      logger_->Write2(kLogWarning | kLogKept, kLogDatabase,
                      kept ? "The transaction the stop cancelled was committed on the database (DSN '%1'%2); its "
                             "replication to a synchronous standby was not confirmed"
                           : "The transaction the stop cancelled was rolled back (DSN '%1'%2)",
                      dsn_.c_str(), named.c_str());
    }
    // What the connection's loss ended is reported as no connection.
    if (Failed(result) && commit && lost_connection_) result = E_DB_NO_CONNECTION;
    lost_ = lost_connection_ = false;
  }
  if (ILogger* log = GetLogger())
    log->Write1(kLogInfo, kLogDatabase, commit ? "CommitTrans [level - %1]" : "Rollback [level - %1]",
                    std::to_string(level_).c_str());
  --level_;
  if (unanswered) result = AnswerLostCommit(mark);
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
