#include "server/brasko_app.h"

#include <Poco/Exception.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "common/errors/exceptions.h"
#include "common/log/log_tally.h"
#include "common/errors/retry.h"
#include "common/sync/lock_manager.h"
#include "common/text/cp1251.h"
#include "database/connection/database.h"
#include "database/connection/handle.h"
#include "net/cache/message_part_cache.h"
#include "net/message_context.h"
#include "net/net.h"
#include "objects/base/tav_db.h"
#include "objects/documents/arch_mover.h"
#include "objects/lists/data_object.h"
#include "objects/lists/handbook_lists.h"
#include "objects/revision/revision.h"
#include "objects/revision/revision_state.h"
#include "objects/system/net_config.h"
#include "objects/system/param.h"
#include "objects/users/profile.h"
#include "requests/centre/server_query.h"
#include "requests/frame/net_module.h"
#include "requests/frame/replies.h"
#include "requests/sessions/password_checks.h"
#include "rest/http_server.h"
#include "tav_version.h"
#include "transport/connection_pool.h"
#include "transport/message_type_dictionary.h"
#include "transport/tav_connection_sink.h"

using namespace tav::literals;

namespace {

std::atomic<CBraskoApp*> g_app{nullptr};

// Beside the message-part cache in the working folder: the highest
// timeline of each database system the server has written to, so that an
// old primary started again is never written to, after a restart too.
constexpr const char* kTimelineFile = "db_timeline";

// The rights checks of the operator sinks read the users from the user cache.
// A read that failed (the database away) is no answer about the user: it
// is thrown on, so that the request is answered with its code.
class CProfileDirectory final : public trs::UserDirectory {
 public:
  bool FindUser(const std::string& name, tavdata::CUserStruct& user) const override {
    std::optional<tavdata::CUserStruct> found;
    try {
      found = tav::Profile::Instance()->FindUser(name);
    } catch (const CTavException&) {
      throw;
    } catch (const std::exception&) {
      return false;
    }
    if (!found) return false;
    user = *found;
    std::memset(user.password, 0, sizeof user.password);
    std::memset(user.passwords, 0, sizeof user.passwords);
    return true;
  }
  bool ChangeStamp(uint64_t& stamp) const override {
    try {
      stamp = tav::Profile::Instance()->ChangeStamp();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
};
CProfileDirectory g_directory;

CLogHandle SessionLog() { return CLogHandle{CLogger::Instance(), kLogSession}; }

// Whether a failure of a file or folder is one that passes by itself: no
// space or no inodes left, a quota, the system's tables of open files or
// its memory full. A start that met one may work later.
bool PassesByItself(int error) {
  return error == ENOSPC || error == EDQUOT || error == ENFILE || error == EMFILE || error == ENOMEM;
}

// The first line of a file that only its owner may read; false otherwise,
// with the reason (the system's text when a call failed) and its error
// number (0 when the file's mode is the reason).
bool ReadSecretFile(const std::string& path, std::string& value, std::string& reason, int& error) {
  error = 0;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = errno;
    reason = std::string("cannot be read (") + std::strerror(error) + ")";
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    reason = "is readable by others than its owner (mode must be 0600)";
    return false;
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = errno != 0 ? errno : EIO;
    reason = std::string("cannot be read (") + std::strerror(error) + ")";
    return false;
  }
  if (!std::getline(in, value)) {
    reason = "cannot be read (it holds no line)";
    return false;
  }
  if (!value.empty() && value.back() == '\r') value.pop_back();
  return true;
}

// One line of a driver's, a service's or the system's text: line ends,
// tabs and other control characters become blanks, runs of blanks one.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Why a connection could not be opened: the first diagnostic record of the
// driver ("[SQLSTATE] message"), in cp1251 or, for a person's terminal,
// in UTF-8 with every letter the database sent.
std::string OpenFailureOf(tav::db::IDatabase* database, bool utf8) {
  // A host the replication guard refused: why, and what to do.
  if (const auto* connection = dynamic_cast<const tav::db::CDatabase*>(database);
      connection && !connection->GuardRefusal().empty())
    return utf8 ? tav::text::Cp1251ToUtf8(connection->GuardRefusal()) : connection->GuardRefusal();
  const auto* handle = dynamic_cast<const tav::db::CHandle*>(database);
  if (!handle) return "no reason given";
  const std::vector<std::string>& messages = utf8 ? handle->Utf8Messages() : handle->Messages();
  for (size_t i = 0; i < messages.size(); ++i)
    if (!messages[i].empty())
      return "[" + (i < handle->SqlStates().size() ? handle->SqlStates()[i] : std::string()) + "] " +
             OneLine(messages[i]);
  return "no reason given";
}

// The mail service's port as the mail library takes it: XMLRPCPORT when it
// has 1 to 15 characters (read as atoi does), else 12069.
int MailServicePort() {
  const char* value = std::getenv("XMLRPCPORT");
  const size_t length = value ? std::strlen(value) : 0;
  return length >= 1 && length <= 15 ? std::atoi(value) : 12069;
}

// What the server sees itself at the mail service's port when the mail
// library got no version from the service there (the library's own lines
// on the standard error stream, above the start's, say what it met).
std::string MailPortSeen() {
  const int port = MailServicePort();
  const std::string where = "127.0.0.1:" + std::to_string(port);
  if (port <= 0 || port > 65535) return "the mail service's port " + where + " (XMLRPCPORT) is no port";
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int error = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  if (error == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, 2000);
    socklen_t length = sizeof error;
    if (n == 0)
      error = ETIMEDOUT;
    else if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
      error = errno;
  }
  ::close(fd);
  if (error == 0)
    return "a program takes connections at " + where +
           " but gave no service version: it is not the mail service, or the service does not answer";
  if (error == ECONNREFUSED) return "nothing listens at " + where + ", the mail service's port (XMLRPCPORT)";
  return "no connection to the mail service's port " + where + " (" + std::strerror(error) + ")";
}

// The data source named by a DSN setting, which may be a whole connection
// text: only its DSN part (a password in it is never echoed).
std::string DsnNameOf(const std::string& setting) {
  if (setting.find('=') == std::string::npos) return setting;
  std::istringstream parts(setting);
  for (std::string part; std::getline(parts, part, ';');) {
    const size_t eq = part.find('=');
    if (eq == std::string::npos) continue;
    std::string key = part.substr(0, eq);
    while (!key.empty() && key.front() == ' ') key.erase(0, 1);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (key.size() == 3 && std::toupper(static_cast<unsigned char>(key[0])) == 'D' &&
        std::toupper(static_cast<unsigned char>(key[1])) == 'S' &&
        std::toupper(static_cast<unsigned char>(key[2])) == 'N')
      return part.substr(eq + 1);
  }
  return {};
}

// A file or folder name as an administrator finds it: absolute.
std::string AbsoluteName(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(name, ec);
  return ec ? name : path.lexically_normal().string();
}

// The owner of a file that is not this process's user ("root", or the
// number when the user has no name); empty when the file is ours or is
// not there.
std::string OtherOwnerOf(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || st.st_uid == ::geteuid()) return {};
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(st.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
  return "user id " + std::to_string(st.st_uid);
}

// Whether an open failed for a cause only an administrator mends: a data
// source or driver the driver manager does not know (class IM), a login
// refused (class 28), a database that does not exist (3D000). The
// PostgreSQL driver reports what its server refused at the connection as
// 08001 with the server's own text, so that text is asked too: every
// refusal of the login PostgreSQL sends as class 28 (a password or another
// authentication that failed, a role without LOGIN, a pg_hba.conf line
// that rejects, no pg_hba.conf line at all) and a role or database that
// does not exist. A database that takes no connections now (ALLOW_CONNECTIONS
// false) or a role at its CONNECTION LIMIT may take one later: not matched.
bool OpenRefusedForGood(tav::db::IDatabase* database) {
  const auto* handle = dynamic_cast<const tav::db::CHandle*>(database);
  if (!handle) return false;
  // The server's words for a database that does not exist, in whatever
  // language its lc_messages gives them: the driver reports them as 08001.
  if (handle->DatabaseMissing()) return true;
  const std::vector<std::string>& states = handle->SqlStates();
  const std::vector<std::string>& messages = handle->Messages();
  for (size_t i = 0; i < states.size(); ++i) {
    const std::string& s = states[i];
    if (s.rfind("IM", 0) == 0 || s.rfind("28", 0) == 0 || s == "3D000") return true;
    const std::string& m = i < messages.size() ? messages[i] : std::string();
    for (const char* refusal : {"authentication failed for user", "is not permitted to log in",
                                "pg_hba.conf rejects connection", "no pg_hba.conf entry"})
      if (m.find(refusal) != std::string::npos) return true;
    if (m.find("FATAL") != std::string::npos && m.find("does not exist") != std::string::npos) return true;
  }
  return false;
}

// Writes a few bytes into a file of the folder and drops it: 0 when the
// folder took them, else the system's error number (no space or inodes
// left, say). The file has no name where the file system allows it, so a
// kill on the way leaves nothing behind.
int WriteProbe(const char* folder) {
  int fd = ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  std::string named;
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    named = std::string(folder) + "/.write-check-" + std::to_string(::getpid());
    fd = ::open(named.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  }
  if (fd < 0) return errno;
  const char bytes[64] = {};
  int error = 0;
  const ssize_t n = ::write(fd, bytes, sizeof bytes);
  if (n != static_cast<ssize_t>(sizeof bytes))
    error = n < 0 ? errno : ENOSPC;
  else if (::fsync(fd) != 0)
    error = errno;
  ::close(fd);
  if (!named.empty()) ::unlink(named.c_str());
  return error;
}

// The settings file is missing or cannot be read: the settings then take
// their defaults (empty when the file can be read).
std::string IniProblemOf(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) return "the settings file " + path + " does not exist";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "the settings file " + path + " cannot be read (" + std::strerror(errno) + ")";
  return {};
}

}  // namespace

// ---- the object -----------------------------------------------------------

CBraskoApp* CBraskoApp::Get() { return g_app.load(); }
void CBraskoApp::Set(CBraskoApp* app) { g_app.store(app); }

CBraskoApp::CBraskoApp()
    : log_{CLogger::Instance(), kLogKernel},
      settings_(CSettings::Instance()),
      http_server_(std::make_unique<tav::rest::HTTPServer>(this)) {
  // The program's own product version (its first three parts).
  major_ = TAV_VERSION_MAJOR;
  minor_ = TAV_VERSION_MINOR;
  build_ = TAV_VERSION_PATCH;
  BuildDispatchMap();
  ReadRestBounds();
}

void CBraskoApp::ReadRestBounds() {
  // A test seam: "REPLY,RUNNING" in milliseconds shortens a REST request's
  // bound and the further wait for one the main thread has begun, so that
  // a test of what lies past them takes seconds. Anything else is ignored.
  const char* text = std::getenv("TAVSERVER_TEST_REST_BOUNDS");
  if (text == nullptr) return;
  unsigned long reply = 0, running = 0;
  char end = 0;
  if (std::sscanf(text, "%lu,%lu%c", &reply, &running, &end) != 2 || reply == 0 || running == 0 ||
      reply > tav::rest::kRestReplyTimeoutMs || running > tav::rest::kRestRunningWaitMs)
    return;
  rest_reply_ms_ = uint32_t(reply);
  rest_running_ms_ = uint32_t(running);
}

CBraskoApp::~CBraskoApp() {
  http_server_.reset();
  CSettings::DestroyInstance();
  settings_ = nullptr;
}

uint16_t CBraskoApp::GetListenPort() const { return pool_ ? pool_->BoundPort(0) : 0; }

void CBraskoApp::ApplyPasswordSources() {
  // The database passwords may come from the environment or from a file
  // that only the server's user can read, instead of the INI file.
  struct Source {
    const char* variable;
    const char* file_variable;
    std::string* target;
  };
  const Source sources[] = {{"TAVSERVER_DB_PASSWORD", "TAVSERVER_DB_PASSWORD_FILE", &settings_->DbPassword},
                            {"TAVSERVER_ARCH_PASSWORD", "TAVSERVER_ARCH_PASSWORD_FILE", &settings_->ArchivePassword}};
  bool archive_given = false;
  for (const Source& s : sources) {
    const bool archive = s.target == &settings_->ArchivePassword;
    if (const char* value = std::getenv(s.variable); value && *value) {
      *s.target = value;
      archive_given = archive_given || archive;
      continue;
    }
    if (const char* path = std::getenv(s.file_variable); path && *path) {
      std::string value, reason;
      int error = 0;
      if (!ReadSecretFile(path, value, reason, error)) {
        // No space or no files left passes by itself: a start that may work
        // later, not a refusal.
        if (PassesByItself(error)) throw CTavException(E_FAIL, std::string("password file ") + path + " " + reason);
        throw CStartRefused(std::string("password file ") + path + " " + reason);
      }
      *s.target = value;
      std::fill(value.begin(), value.end(), '\0');
      archive_given = archive_given || archive;
    }
  }
  // One database for both (the archive's data source is the main one) and
  // the same login (no archive user, or the main one): the archive's
  // connection is the main one's, so it takes the main password, from
  // wherever that came. The archive password of the INI file is then the
  // copy the configuration tool writes, which a later change of the main
  // password leaves behind; only an archive password from the environment
  // or a file of its own is taken instead.
  const bool one_login = settings_->ArchiveUser.empty() || settings_->ArchiveUser == settings_->DbUser;
  if (!archive_given && one_login && !settings_->Dsn.empty() && settings_->ArchiveDsn == settings_->Dsn) {
    settings_->ArchivePassword = settings_->DbPassword;
    if (settings_->ArchiveUser.empty()) settings_->ArchiveUser = settings_->DbUser;
  }
}

bool CBraskoApp::OpenDatabase(tav::db::IDatabase* database, const char* title_format) {
  const std::string dsn = database->GetDSN();
  if (Failed(database->Open(dsn.c_str()))) {
    const std::string opened = std::string(database == archive_db_ ? "the archive database" : "the main database") +
                               (DsnNameOf(dsn).empty() ? " (no DSN set)" : " (DSN '" + DsnNameOf(dsn) + "')") +
                               " cannot be opened: ";
    const std::string what = opened + OpenFailureOf(database, false);
    const std::string said = tav::text::Cp1251ToUtf8(opened) + OpenFailureOf(database, true);
    // A database that is not reachable yet may be later, and so may a
    // host the replication guard refused (once the new primary answers, or
    // the old one is fenced); a data source, a login or a database that
    // does not exist is not, however often the server starts.
    // A refusal no waiting mends (a host the data source names alone, a
    // database made new) is no start to try again either.
    const auto* connection = dynamic_cast<const tav::db::CDatabase*>(database);
    const bool guarded = connection && !connection->GuardRefusal().empty();
    if (guarded) return connection->GuardRefusalLasts() ? StartRefused(what, said) : StartFailed(what, said);
    return OpenRefusedForGood(database) ? StartRefused(what, said) : StartFailed(what, said);
  }
  SessionLog().Info(title_format, database->GetDBMSName(), database->GetDatabaseName());
  // A standby (or a database set read-only) takes no writes: every login
  // and every change would fail. It may take them later, once promoted.
  std::string detail;
  if (auto* connection = dynamic_cast<tav::db::CDatabase*>(database); connection && connection->IsReadOnly(detail)) {
    const std::string which = database == archive_db_ ? "the archive database" : "the main database";
    log_.Kept().Error("%1 %2 is read-only (%3): the server needs a database it can write", which,
                      DsnNameOf(dsn).empty() ? std::string() : "(DSN '" + DsnNameOf(dsn) + "')", detail);
    return StartFailed(which + (DsnNameOf(dsn).empty() ? "" : " (DSN '" + DsnNameOf(dsn) + "')") +
                       " is read-only (" + detail +
                       "): the server needs a database it can write; start it again once the standby is promoted, "
                       "or name the primary in the DSN");
  }
  return true;
}

bool CBraskoApp::OpenMainDb() {
  if (auto* connection = dynamic_cast<tav::db::CDatabase*>(main_db_)) connection->SetGuardRole("main");
  main_db_->SetDSN(settings_->Dsn.c_str());
  main_db_->SetUser(settings_->DbUser.c_str());
  main_db_->SetPassword(settings_->DbPassword.c_str());
  return OpenDatabase(main_db_, "Основная База Данных - %1 на %2"_cp.data());
}

bool CBraskoApp::OpenArchiveDb() {
  if (auto* connection = dynamic_cast<tav::db::CDatabase*>(archive_db_)) connection->SetGuardRole("archive");
  archive_db_->SetDSN(settings_->ArchiveDsn.c_str());
  archive_db_->SetUser(settings_->ArchiveUser.c_str());
  archive_db_->SetPassword(settings_->ArchivePassword.c_str());
  return OpenDatabase(archive_db_, "Архивная База Данных - %1 на %2"_cp.data());
}

bool CBraskoApp::CreateDatabases() {
  tav::CTAVDb::CreateDatabases();
  if (!tav::CTAVDb::IsCreated() || !tav::CTAVDb::GetMain() || !tav::CTAVDb::GetArchive()) return false;
  tav::CDbObject::SetDatabases(tav::CTAVDb::GetMain(), tav::CTAVDb::GetArchive());
  tav::InstallParamSource();
  main_db_ = tav::CTAVDb::GetMainDatabase();
  archive_db_ = tav::CTAVDb::GetArchiveDatabase();
  return true;
}

bool CBraskoApp::InitSteps() {
  const CLogHandle session = SessionLog();
  startup_step_ = "the settings cannot be read";
  settings_->Load(ini_path_);
  ini_problem_ = IniProblemOf(settings_->IniPath);
  startup_step_ = "a database password cannot be read";
  ApplyPasswordSources();
  startup_step_ = "the log cannot be opened";
  CLogger::Instance()->TellLossesOnStderr(false);
  failed_log_writes_ = CLogger::Instance()->FailedWrites();
  if (!OpenLog()) return false;
  CLogger::Instance()->SetDailyLimit(static_cast<uint64_t>(settings_->LogDailyLimit) * 1024 * 1024);
  log_.logger = CLogger::Instance();
  // Counts of repeated lines are written a minute after they begin.
  CLogTally::StartTimer();
  if (::geteuid() == 0) {
    // What a start as root makes (the day's log file, the cache folder, a
    // crash report) is root's, and the server's own user cannot open it
    // afterwards.
    log_.Warning("TavServer runs as root (user id 0): the files it makes belong to root");
    std::cerr << "tavserver: warning: running as root; the files it makes (" << AbsoluteName(CLogger::Instance()->GetFilePath())
              << ", " << AbsoluteName(CMessagePartCache::kDirectory) << "/, " << AbsoluteName(kTimelineFile)
              << ") belong to root, and the server's own user cannot open them afterwards until they are given back "
                 "to it (chown); run the server as a user of its own"
              << std::endl;
  }
  // A value the settings refused (a number key that is not wholly a
  // number) would run the server on something nobody wrote: no start.
  if (!settings_->RefusedValues().empty()) {
    std::string refused;
    for (const std::string& text : settings_->RefusedValues()) {
      log_.Error("Settings of %1: %2", settings_->IniPath, text);
      refused += (refused.empty() ? "" : ", ") + text;
    }
    return StartRefused("the settings file " + settings_->IniPath + " is refused: " + refused);
  }
  tav::db::CDatabase::SetLockTimeout(settings_->LockTimeout);
  tav::db::CDatabase::SetHostTimeout(settings_->DbHostTimeout);
  tav::db::CDatabase::RefuseReopening(false);
  tav::db::CDatabase::SetTimelineFile(kTimelineFile);
  // What the server has written to, read before any database opens: a
  // file it cannot read as it wrote it is a memory lost, which only an
  // administrator can judge.
  if (std::string problem, remedy; !tav::db::CDatabase::LoadTimelineFile(problem, remedy)) {
    // A file the server's user may not read (one a start as root made) is
    // its owner's matter, not a memory lost.
    const std::string what =
        "the timeline file " + AbsoluteName(kTimelineFile) + " " + problem +
        (remedy.empty() ? ": what this server has written to on a replicated database is not known; make sure the "
                          "old primary is fenced, then remove the file (docs/replication.md)"
                        : "; " + remedy);
    log_.Kept().Error("%1", what);
    return StartRefused(what);
  }

  (void)CMessagePartCache::Instance();
  if (!CheckCacheFolder()) return false;
  net_ = &CNet::Instance();
  pool_ = CConnectionPool::Instance();
  queue_ = &CMainQueue::Instance();
  trs::BuildMessageTypeDictionary();
  tav::CRevision::SetDescriber(&trs::GetMessageTypeText);
  TAVConnectionSink::SetUserDirectory(&g_directory);

  if (!CheckLogRoom()) return false;
  session.Kept().Info("--- Старт ---------------------------------------------------"_cp);
  session.Kept().Info("- TavServer %1 [%2 %3] - Технологический участок ТАВ"_cp, TAV_VERSION_TEXT4, __DATE__, __TIME__);
  // A log file system without space (its inodes free, so the day's file
  // was made) takes no line, and while the server runs nothing says so: the
  // start's first lines must be in the file.
  if (!CheckLogWritten()) return false;
  session.Info("- PID %1 - main TID %2", std::to_string(static_cast<uint32_t>(::getpid())),
               std::to_string(static_cast<uint32_t>(::syscall(SYS_gettid))));
  session.Info("- INI file: %1 -", ini_path_);
  session.Info("app:init");
  session.Info("app:init database module");
  session.Info("Создание объектов для работы с БД"_cp);
  startup_step_ = "the database objects cannot be made";
  if (!CreateDatabases()) return StartFailed(startup_step_);
  session.Info("Инициализация основной БД"_cp);
  if (!OpenMainDb()) return false;
  session.Info("Инициализация архивной БД"_cp);
  if (!OpenArchiveDb()) return false;
  session.Info("Инициализация http сервера"_cp);
  startup_step_ = "the REST server cannot start";
  http_server_->Start(*settings_);
  http_started_ = true;
  AddDailyTask(eutil::CSystemTime::Today(), settings_->RefreshTime, [this] { RequestHandbooks(); });
  return true;
}

bool CBraskoApp::StartFailed(std::string what, std::string said) {
  if (startup_failure_.empty()) {
    startup_failure_ = std::move(what);
    startup_failure_said_ = std::move(said);
  }
  return false;
}

bool CBraskoApp::StartRefused(std::string what, std::string said) {
  if (startup_failure_.empty()) {
    startup_failure_ = std::move(what);
    startup_failure_said_ = std::move(said);
    startup_refused_ = true;
  }
  return false;
}

int CBraskoApp::StartFailureExitCode() const {
  // Every setting took its default when the file was missing or unreadable:
  // whatever failed after, only the file mends it.
  return startup_refused_ || !ini_problem_.empty() ? kExitRefused : kExitStartFailed;
}

bool CBraskoApp::OpenLog() {
  log_tried_ = true;
  // The log directory is made when it does not exist yet (a fresh working
  // directory); a directory that cannot be made fails the open below.
  std::error_code made;
  if (!settings_->LogDir.empty()) std::filesystem::create_directories(settings_->LogDir, made);
  try {
    OpenServerLog(settings_->LogDir, "tav");
  } catch (const CTavException&) {
    // A file system without space or inodes passes by itself (another
    // program's files removed, the next start is up): exit 2, not 4.
    const std::string folder = AbsoluteName(settings_->LogDir.empty() ? "." : settings_->LogDir);
    if (made) {
      const std::string what = "the log folder " + folder + " cannot be made (" + made.message() + ")";
      return PassesByItself(made.value()) ? StartFailed(what) : StartRefused(what);
    }
    const std::string file = AbsoluteName(CLogger::Instance()->GetFilePath());
    const int error = CLogger::Instance()->LastOpenError();
    std::string reason = error != 0 ? std::strerror(error) : "unknown reason";
    if (std::string owner = OtherOwnerOf(file); !owner.empty())
      reason += "; the file belongs to " + owner;
    else if (owner = OtherOwnerOf(folder); !owner.empty())
      reason += "; the folder belongs to " + owner;
    const std::string what = "the log file " + file + " cannot be opened (" + reason + ")";
    return PassesByItself(error) ? StartFailed(what) : StartRefused(what);
  }
  log_opened_ = true;
  return true;
}

bool CBraskoApp::CheckLogWritten() {
  CLogger* logger = CLogger::Instance();
  logger->Flush();
  const std::string file = AbsoluteName(logger->GetFilePath());
  // A write that failed during the start, even one the file took again
  // afterwards, lost lines of it.
  int error = logger->LastWriteError();
  if (int last = 0; error == 0 && logger->FailedWrites(&last) != failed_log_writes_) error = last ? last : EIO;
  if (error != 0) {
    log_opened_ = false;
    const std::string what = "the log file " + file + " cannot be written (" + std::strerror(error) + ")";
    return PassesByItself(error) ? StartFailed(what) : StartRefused(what);
  }
  return true;
}

bool CBraskoApp::CheckLogRoom() {
  const std::string file = AbsoluteName(CLogger::Instance()->GetFilePath());
  // A file system that takes the first lines may still be too full for the
  // rest of what the start writes: it needs room for all of it (measured
  // before the lines gathered so far go in).
  const std::string folder = std::filesystem::path(file).parent_path().string();
  struct statvfs fs {};
  const bool measured = ::statvfs(folder.c_str(), &fs) == 0;
  const uint64_t free_bytes =
      static_cast<uint64_t>(::geteuid() == 0 ? fs.f_bfree : fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
  if (!CheckLogWritten()) return false;
  if (!measured || free_bytes >= kStartLogBytes) return true;
  log_.Kept().Error("The log's file system has %1 bytes free; a start needs %2", std::to_string(free_bytes),
                    std::to_string(kStartLogBytes));
  // Not even that line went in: the log cannot be written at all.
  if (!CheckLogWritten()) return false;
  return StartFailed("the log file " + file + " cannot take the start's lines (" + std::to_string(free_bytes) +
                     " bytes free on its file system, a start needs " + std::to_string(kStartLogBytes / 1024) +
                     " KiB)");
}

bool CBraskoApp::CheckCacheFolder() {
  // The cache keeps the parts of a long message from the centre until the
  // last one has come; a folder the server cannot write would lose them
  // without a word, the mails unconfirmed and sent again without end.
  const std::string folder = AbsoluteName(CMessagePartCache::kDirectory);
  const auto refused = [&](const std::string& what, const std::string& name, int error) {
    std::string reason = std::strerror(error);
    if (const std::string owner = OtherOwnerOf(name); !owner.empty()) reason += "; it belongs to " + owner;
    const std::string text = "the message-part cache " + what + " " + name + " cannot be written (" + reason + ")";
    // The log, to which the standard error stream's line points, says it too.
    log_.Kept().Error("%1", text);
    // No space or no inodes left passes by itself.
    return PassesByItself(error) ? StartFailed(text) : StartRefused(text);
  };
  struct stat st {};
  if (::stat(CMessagePartCache::kDirectory, &st) != 0) {
    // A folder the cache could not make (it makes it when it is missing):
    // the reason of making it.
    int error = errno;
    if (error == ENOENT && ::mkdir(CMessagePartCache::kDirectory, 0700) != 0) error = errno;
    if (error != ENOENT || ::stat(CMessagePartCache::kDirectory, &st) != 0) return refused("folder", folder, error);
  }
  if (!S_ISDIR(st.st_mode)) return refused("folder", folder, ENOTDIR);
  if (::access(CMessagePartCache::kDirectory, R_OK | W_OK | X_OK) != 0) return refused("folder", folder, errno);
  // The rights say nothing of space: a small write shows the folder takes one.
  const int probe = WriteProbe(CMessagePartCache::kDirectory);
  // Full of the server's own parts (a long list that came while the disk
  // filled): a stop does not empty it, so refusing the start would refuse
  // it for ever. The start goes on; a part with no room waits for it, the
  // other mails flow, and a list that can never fit is refused whole.
  const bool fullOfOwnParts = (probe == ENOSPC || probe == EDQUOT) && CMessagePartCache::Instance().Size() > 0;
  if (probe != 0 && !fullOfOwnParts) return refused("folder", folder, probe);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(CMessagePartCache::kDirectory, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    if (::access(entry.path().c_str(), R_OK | W_OK) != 0)
      return refused("file", AbsoluteName(entry.path().string()), errno);
  }
  if (fullOfOwnParts)
    log_.Kept().Warning(
        "the message-part cache folder %1 is full (%2) with the parts of %3 message(s) still coming: "
        "the start goes on; a part that finds no room waits until there is",
        folder, std::strerror(probe), std::to_string(CMessagePartCache::Instance().Size()));
  return true;
}

std::string CBraskoApp::StartupFailureLine() const {
  // In UTF-8: the server's own texts are cp1251, a database's words may
  // hold letters cp1251 lacks and come as the database sent them.
  using tav::text::Cp1251ToUtf8;
  std::string line = "tavserver: start-up failed: ";
  if (!ini_problem_.empty()) line += Cp1251ToUtf8(ini_problem_) + ", so every setting took its default; then ";
  line += !startup_failure_said_.empty() ? startup_failure_said_
          : startup_failure_.empty()     ? std::string("see the log")
                                         : Cp1251ToUtf8(startup_failure_);
  if (log_opened_) {
    line += "; log: " + Cp1251ToUtf8(AbsoluteName(CLogger::Instance()->GetFilePath()));
  } else if (log_tried_) {
    line += "; no log";
  } else {
    // The failure came before the log was opened: nothing was written to
    // it (nor anywhere else), this line is the only report.
    line += "; not logged (the failure came before the log in " +
            Cp1251ToUtf8(AbsoluteName(settings_->LogDir.empty() ? "." : settings_->LogDir)) + " was opened)";
  }
  return line;
}

bool CBraskoApp::Init() {
  startup_failure_.clear();
  startup_failure_said_.clear();
  startup_refused_ = false;
  if (InitServer()) return true;
  if (startup_failure_.empty()) startup_failure_ = "see the log";
  std::cerr << StartupFailureLine() << std::endl;
  return false;
}

bool CBraskoApp::InitServer() {
  try {
    if (!InitSteps()) return false;
  } catch (const CStartRefused& e) {
    // Before the log is open the line goes to the standard error stream
    // alone (an unopened log would start a file in the working folder).
    if (log_opened_) log_.Error("Не удалось стартовать мидсервер. ОШИБКА: %1"_cp, e.what());
    return StartRefused(startup_step_ + ": " + OneLine(e.what()));
  } catch (const Poco::Exception& e) {
    if (log_opened_) log_.Error("Не удалось стартовать мидсервер. ОШИБКА: %1"_cp, e.displayText());
    return StartFailed(startup_step_ + ": " + OneLine(e.displayText()));
  } catch (const std::exception& e) {
    if (log_opened_) log_.Error("Не удалось стартовать мидсервер. ОШИБКА: %1"_cp, e.what());
    return StartFailed(startup_step_ + ": " + OneLine(e.what()));
  }

  // Every table and view the server uses, in each database, with the
  // role's rights on it: a missing or refused one is named before any of
  // them is used.
  try {
    startup_step_ = "the databases' tables and views cannot be checked";
    CheckRelations();
  } catch (const CStartRefused& e) {
    return StartRefused(OneLine(e.what()));
  } catch (const std::exception& e) {
    return StartFailed(startup_step_ + " (" + OneLine(e.what()) + ")");
  }

  try {
    startup_step_ = "the main database's version check failed";
    CheckMainDb();
    startup_step_ = "the archive database's version check failed";
    CheckArchiveDb();
    // A move that stopped between its two commits left a document in both
    // databases: only its main copy stays.
    startup_step_ = "the documents left in both databases cannot be resolved";
    (void)tav::ResolveArchiveDuplicates();
    startup_step_ = "the participant code cannot be read or written";
    InitCompanyCode();
    startup_step_ = "the agreement counter cannot be read or written";
    InitAgreementCounter();
    startup_step_ = "the free document counter cannot be read or written";
    InitFreedocCounter();
    startup_step_ = "the revision cannot be read";
    InitRevision();
  } catch (const CStartRefused& e) {
    return StartRefused(startup_step_ + " (" + OneLine(e.what()) + "; the log has the details)");
  } catch (const std::exception& e) {
    return StartFailed(startup_step_ + " (" + OneLine(e.what()) + "; the log has the details)");
  } catch (...) {
    return StartFailed(startup_step_ + " (the log has the details)");
  }

  // The server needs its users before it starts: the first administrator
  // is added before the first start.
  try {
    tav::CUserList users;
    if (!users.Load(""))
      return StartRefused("the main database has no user: add the first administrator before the first start");
  } catch (const std::exception& e) {
    return StartFailed(std::string("the users cannot be read: ") + OneLine(e.what()));
  } catch (...) {
    return StartFailed("the users cannot be read");
  }

  const CLogHandle session = SessionLog();
  session.Info("app:start net module");
  tav::FillNetConfig(*settings_, *net_);
  if (!net_->Init(tav::CTAVDb::GetMainDatabase(), CLogger::Instance(), queue_)) {
    log_.Error("Не удалось инициализировать транспорт ЭДО."_cp);
    std::string cause = OneLine(net_->StartFailure());
    // The library says only that the version call failed: what the server
    // sees at the port tells a service that is not there from one that
    // does not answer as the service does.
    if (cause.find("Failed to get service version") != std::string::npos)
      if (const std::string seen = MailPortSeen(); !seen.empty()) cause += "; " + seen;
    return StartFailed("the network module cannot be started" + (cause.empty() ? "" : " (" + cause + ")"));
  }
  SetRequestNet(net_->Module());
  net_->StartThreads();
  session.Info("Модуль Net инициализирован."_cp);
  session.Info("app:send version info to server");
  ComposeResultPtr version = std::make_shared<CComposeResult>();
  if (Failed(net_->SendVersionInfo(major_, minor_, version))) {
    log_.Error("Не удалось сформировать сообщение о версии клиента."_cp);
    return StartFailed("the version message to the centre cannot be made");
  }
  if (Failed(net_->PostCommand(version))) {
    log_.Error("Не удалось отправить сообщение о версии клиента."_cp);
    return StartFailed("the version message to the centre cannot be sent");
  }
  session.Info("Сообщение о версии отослано на сервер."_cp);

  if (settings_->RequestHandbooksOnStart) {
    session.Info("app:request handbooks");
    RequestHandbooks();
  }

  session.Info("app:start local transports");
  // Operators' passwords are derived off the main thread.
  CPasswordChecks::Instance().Start();
  TAVConnectionSink::SetRequestSizeRule(&RequestSizeAllowed);
  pool_->SetStrangerLimit(static_cast<size_t>(std::max(0, settings_->MaxConnectionsBeforeLogin)));
  pool_->SetLoginDeadline(static_cast<uint32_t>(std::max(0, settings_->LoginTimeout)) * 1000u);
  pool_->SetListenAddress(settings_->ListenAddress);
  if (Failed(pool_->Listen(static_cast<uint16_t>(settings_->Port))))
    return StartFailed("the operator port cannot be bound" + (pool_->LastListenFailure().empty()
                                                                  ? " (" + std::to_string(settings_->Port) + ")"
                                                                  : " (" + pool_->LastListenFailure() + ")"));

  try {
    stop_event_ = std::make_unique<CStopEvent>(settings_->StopEventName);
  } catch (const std::exception& e) {
    log_.Error("app: stop event '%1' cannot be made: %2", settings_->StopEventName, e.what());
    return StartFailed("the stop event '" + settings_->StopEventName + "' cannot be made: " + e.what());
  }
  session.Info("app: initialized OK!");
  session.Info("===============================");
  // Every line of the start is in the file, or the start failed. From here
  // on a failed write is said on the standard error stream by the log
  // itself; until now the start's own line said it.
  if (!CheckLogWritten()) return false;
  CLogger::Instance()->TellLossesOnStderr(true);
  return true;
}

// ---- daily tasks ----------------------------------------------------------

void CBraskoApp::AddDailyTask(const eutil::CSystemTime& last_run, const std::string& time_of_day,
                              tav::CDailyTask::Handler handler) {
  daily_tasks_.emplace_back(last_run, time_of_day, std::move(handler));
}

void CBraskoApp::RunDailyTasks() {
  const eutil::CSystemTime now = eutil::CSystemTime::Now();
  for (tav::CDailyTask& task : daily_tasks_) {
    try {
      (void)task.RunIfDue(now);
    } catch (const std::exception& e) {
      log_.Error("Daily task %1 failed: %2", task.m_timeOfDay, e.what());
    }
  }
}

// ---- main loop --------------------------------------------------------------

void CBraskoApp::Run() {
  for (;;) {
    if (RunOnce() == S_K_SHUTDOWN) return;
  }
}

ResultCode CBraskoApp::RunOnce() {
  uint32_t code = 0;
  CSignalSource source;
  uint32_t cookie = 0;
  IData* payload = nullptr;
  std::string text;
  CMainQueue& queue = queue_ ? *queue_ : CMainQueue::Instance();
  if (queue.Pop(code, source, cookie, payload, text) == S_OK) {
    if (!text.empty() && net_ && net_->Module() && net_->IsBehindGivenBack(text)) {
      // Handed over after a message given back for the database: applied
      // after it, so it is given back behind it, unapplied.
      if (source.dwSource == kSourceNet) (void)CNetContextRegistry::Take(cookie);
      if (payload) payload->Release();
      (void)net_->PostAgainInOrder(text);
      RunDailyTasks();
      return last_result_;
    }
    // A try of a mail that waited for a cause that passes: what it writes
    // (the network module's lines of the try first) is held until it is
    // known whether it said anything new; given back for the same cause
    // again, it writes nothing (the module counts it).
    std::optional<CLineHold> retry_lines;
    if (!text.empty() && net_ && net_->Module()) {
      retry_lines.emplace(kRetryLines);
      if (!net_->TakeRetryLines(text, *retry_lines)) retry_lines.reset();
    }
    ResultCode result = E_FAIL;
    tav::db::CDatabase::ClearDatabaseRefusal();
    losses_at_dispatch_ = tav::CDbObject::ConnectionLosses();
    transaction_losses_at_dispatch_ = tav::CDbObject::TransactionLosses();
    try {
      result = Dispatch(code, &source, cookie, payload);
    } catch (...) {
      // Dispatch answers every failure itself; nothing may end the loop.
      result = E_FAIL;
    }
    last_result_ = result;
    if (payload) payload->Release();
    if (result == E_OUTOFMEMORY) log_.Error("Недостаточно памяти"_cp);
    // A message of the centre is confirmed once it was applied or refused
    // for good; one whose processing failed comes again, and one that met
    // the database away is processed again once it is back.
    if (!text.empty() && net_ && net_->Module()) {
      if (give_back_ || MetDatabaseOutage(!leave_unconfirmed_))
        (void)net_->PostAgainInOrder(text);
      else if (!leave_unconfirmed_)
        (void)net_->PostConfirm(text);
    }
    if (retry_lines && net_->GivenBackAsBefore(text)) retry_lines->DropUnkept();
    retry_lines.reset();
  }
  RunDailyTasks();
  return last_result_;
}

// Either database away now, or a transaction lost with its connection
// since the dispatch, or, when the processing did not finish, any lost
// connection or one the driver knows dead that nothing marked gone yet (a
// statement's failure need not say so). A loss found by a statement
// outside a transaction is made good by running it again on the reopened
// connection, and a processing that finished after one is not processed a
// second time.
bool CBraskoApp::MetDatabaseOutage(bool finished) const {
  return tav::CDbObject::AnyGone() || tav::CDbObject::TransactionLosses() != transaction_losses_at_dispatch_ ||
         (!finished &&
          (tav::CDbObject::ConnectionLosses() != losses_at_dispatch_ || tav::CDbObject::AnyConnectionDead()));
}

ResultCode CBraskoApp::Dispatch(uint32_t code, const CSignalSource* source, uint32_t cookie, IData* payload) {
  leave_unconfirmed_ = false;
  give_back_ = false;
  // What this entry meets is judged alone.
  tav::retry::ForgetMet();
  auto it = dispatch_map_.find(code);
  DispatchHandler handler = it == dispatch_map_.end() || !it->second ? &CBraskoApp::OnUnknownRequest : it->second;
  std::string failure;
  try {
    return (this->*handler)(source, cookie, payload);
  } catch (const CTavException& e) {
    // A result code let through by a handler: answered with its own text.
    failure = e.what();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  if (source && source->dwSource == kSourceNet) LeaveUnconfirmed();
  // What an operator's request made fail is its session's bad input: the
  // first line of the kind, then a count.
  auto* sink = source ? dynamic_cast<TAVConnectionSink*>(source->sink) : nullptr;
  if (sink)
    sink->BadInputLog().Write(sink->ClientLog(log_), kLogError, "Uncaught exception while processing signal %1 [%2]",
                              trs::GetMessageTypeName(code), failure);
  else
    log_.Error("Uncaught exception while processing signal %1 [%2]", trs::GetMessageTypeName(code), failure);
  ReplyDispatchError(source, cookie, failure);
  return E_FAIL;
}

void CBraskoApp::ReplyDispatchError(const CSignalSource* source, uint32_t cookie, const std::string& text) {
  auto* sink = source ? dynamic_cast<TAVConnectionSink*>(source->sink) : nullptr;
  if (sink) {
    sink->ReplyError(new CGenericErrorReply(cookie, text), E_FAIL);
    sink->BadInputLog().Write(sink->ClientLog(log_), kLogError,
                              "Ошибка при выполнении запроса, запрос не удовлетворён. Ошибка %1."_cp, text);
    return;
  }
  log_.Error("Ошибка при выполнении запроса, запрос не удовлетворён. Ошибка %1."_cp, text);
}

void CBraskoApp::Shutdown(bool fatal) {
  if (fatal)
    fatal_stop_ = true;
  else
    stop_requested_ = true;
  // A connection lost from now on is not reopened: a host that went
  // silent would hold the stop for a connection time-out per attempt.
  tav::db::CDatabase::RefuseReopening();
  std::lock_guard lock(shutdown_mutex_);
  if (shutdown_closed_) return;
  log_.Kept().Info("shutdown started");
  // A statement that waits on a host that still answers (a lock held by
  // another session, a commit a lost synchronous standby never confirms)
  // would hold the main thread, and the stop, without end.
  tav::db::CDatabase::CancelPendingWork();
  (void)CMainQueue::Instance().Post(6, kSourceServer, trs::eSysShutdownQuery, 0, nullptr, std::string());
  if (stop_event_) stop_event_->Set();
}

void CBraskoApp::StopServices() {
  log_.Info("stopping REST service...");
  if (http_started_) http_server_->Stop();
  log_.Info("stopping net...");
  SetRequestNet(nullptr);
  if (net_ && net_->Module()) (void)net_->StopNet();
  log_.Info("stopping transport...");
  if (pool_) pool_->Stop();
}

int CBraskoApp::Cleanup() {
  SetRequestNet(nullptr);
  if (net_) {
    // Stops, releases and destroys the module, then the net object.
    CNet::FreeInstance();
    net_ = nullptr;
    CMessagePartCache::Destroy();
  }
  if (http_started_) {
    http_server_->Stop();
    http_started_ = false;
  }
  CPasswordChecks::Instance().Stop();
  if (pool_) {
    pool_->Stop();
    // With every producer stopped, the queue is emptied while the pool that
    // the closed connections' sinks refer to still exists.
    DrainQueue();
    CConnectionPool::Release();
    pool_ = nullptr;
  }
  CLockManager::Instance().Clear();
  TAVConnectionSink::SetUserDirectory(nullptr);
  tav::Profile::Destroy();
  tav::CDbObject::SetDatabases(nullptr, nullptr);
  tav::CTAVDb::ReleaseDatabases();
  main_db_ = archive_db_ = nullptr;
  DrainQueue();  // what a start-up that failed before the pool left
  {
    // A stop signal from now on finds nothing to do: no line is written
    // through the logger released below.
    std::lock_guard lock(shutdown_mutex_);
    shutdown_closed_ = true;
  }
  // Every count still held (of sessions, addresses and strangers) before the stop's line.
  CLogTally::StopTimer();
  // A log that was never opened starts no file (in the working folder).
  if (log_opened_) SessionLog().Kept().Info("--- Стоп ----------------------------------------------------"_cp);
  CLogger::Release();
  log_.logger = CLogger::Instance();
  return 0;
}

void CBraskoApp::DrainQueue() {
  // The producers have stopped. What is left goes undispatched, except that
  // the sink of a closed connection, which only its disconnect entry still
  // names, is released. A mark queued behind everything ends the walk.
  constexpr uint32_t kDrainMark = 0xD7A1u;
  CMainQueue& queue = CMainQueue::Instance();
  if (queue.Post(0, kSourceServer, 0, kDrainMark, nullptr, std::string()) == S_OK) {
    for (;;) {
      uint32_t code = 0;
      CSignalSource source;
      uint32_t cookie = 0;
      IData* payload = nullptr;
      std::string text;
      if (queue.Pop(code, source, cookie, payload, text) != S_OK) break;
      if (payload) payload->Release();
      if (code == 0 && source.dwSource == kSourceServer && cookie == kDrainMark) break;
      if (code == trs::eSysDisconnectQuery) (void)OnSysDisconnectQuery(&source, cookie, nullptr);
    }
  }
  queue.Clear();
}

// ---- REST login check -------------------------------------------------------

namespace {

// A REST session's view of its user: the id and the stored password form
// (salted, so every password set gives a new one).
tav::rest::RestIdentity RestIdentityOf(const tavdata::CUserStruct& row, uint64_t confirmed) {
  return tav::rest::RestIdentity{row.id, std::string(row.password, strnlen(row.password, sizeof row.password)),
                                 confirmed};
}

}  // namespace

bool CBraskoApp::IsRestIdentityConfirmed(const tav::rest::RestIdentity& identity) const {
  return tav::Profile::Instance()->ChangeStamp() == identity.confirmed;
}

bool CBraskoApp::IsRestIdentityCurrent(const std::string& user, tav::rest::RestIdentity& identity) {
  tav::Profile* profile = tav::Profile::Instance();
  // Taken before the read: a change during it shows at the next request.
  const uint64_t stamp = profile->ChangeStamp();
  if (stamp == identity.confirmed) return true;
  const std::optional<tavdata::CUserStruct> row = profile->FindUser(user);
  if (!row || tav::Profile::IsFrozen(&*row)) return false;
  const tav::rest::RestIdentity now = RestIdentityOf(*row, stamp);
  if (now.id != identity.id || now.passwordStamp != identity.passwordStamp) return false;
  identity.confirmed = stamp;
  return true;
}

tav::rest::RestIdentity CBraskoApp::CheckRestLogin(const std::string& user, const std::string& password,
                                                   const std::function<bool()>& wanted) {
  tav::Profile* profile = tav::Profile::Instance();
  ResultCode rc = S_OK;
  try {
    rc = profile->CheckLogin(user, password, wanted);
  } catch (const CTavException& e) {
    if (!tav::db::CDatabase::NoHostAccepted()) throw;
    rc = e.GetCode();
  }
  // Nobody waits for the check any more: it was no try, and asks nothing more.
  if (wanted && !wanted()) ThrowResult(E_Q_ERROR_CONNABORTED);
  if (rc == E_K_LOGIN_FROZEN) {
    log_.Error("Логин пользователя заблокирован"_cp);
    ThrowResult(rc);
  }
  if (rc == E_K_PWD_EXPIRED) {
    log_.Error("Пароль пользователя требует смены"_cp);
    ThrowResult(rc);
  }
  // Refused until an administrator acts (no host of the database
  // accepted): said so, not as a database that is merely away.
  if (Failed(rc) && tav::db::CDatabase::NoHostAccepted())
    throw CTavException(rc, tav::db::CDatabase::DatabaseRefusal());
  if (Failed(rc)) ThrowResult(rc);
  std::optional<tavdata::CUserStruct> row = profile->FindUser(user);
  if (!row) ThrowResult(E_K_WRONG_PASSWORD);
  // A user signs with a certificate when the record names its owner (the
  // SNILS from the certificate's subject) or the certificate list gave it a
  // subject text. Only such a user needs the network module here: the others
  // log in by password alone, as at a workstation, also while the module is
  // switched off or the mail service is down.
  const bool has_certificate = row->snils[0] != '\0' || row->sign[0] != '\0';
  if (has_certificate && !row->ready) ThrowResult(E_K_CERT_UNAVAILABLE);
  if (!settings_->AllowMultipleLogins && (static_cast<uint32_t>(row->perms) & TAVConnectionSink::kAdminRight) == 0 &&
      CConnectionPool::Instance()->FindSinkByUser(user) != nullptr)
    ThrowResult(E_K_ALREADY_LOGGEDIN);
  // The stamp after the login's own write of the row.
  const tav::rest::RestIdentity identity = RestIdentityOf(*row, 0);
  if (!has_certificate) return identity;
  if (net_ == nullptr || net_->Module() == nullptr) ThrowResult(E_K_CERT_UNAVAILABLE);
  const ResultCode loaded = net_->LoadUserCertificate(row->engine);
  if (Failed(loaded)) ThrowResult(loaded);
  return identity;
}
