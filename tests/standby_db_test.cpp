// The server on a replicated PostgreSQL: a primary and its standby of the
// test's own, set up in the replication page's order with its settings (initdb,
// the page's pg_hba.conf lines for the replication role, synchronous
// replication named, the primary restarted, pg_basebackup -R as that role,
// the standby's name), the real tavserver on the replication page's data source that
// names both hosts, operators played by the workstation tool; each
// promotion followed by what the replication page says follows it, and an old
// primary's return by the replication page's steps (a checkpoint, pg_rewind -R and
// the replication role's primary_conninfo, the recovery checked, then named
// as the synchronous standby). The primary frozen (every process
// stopped, as a machine that hangs) and the standby promoted: served again
// within a minute of the fault, without a restart, every acknowledged
// agreement on the promoted one; a new standby made of it, then that
// primary killed (kill -9, every process) and the standby promoted: the
// same. A start over a standby is refused with its line and exit code 2; a
// write that meets a database turned read-only is answered with the
// database's text (the login's too); a stop while a request waits on a
// frozen host ends within the service unit's stop time-out. An old primary
// started writable again after the promotion gets nothing, after a blip of
// the new one and after a restart of the server; a stop while a commit
// waits for a lost synchronous standby ends at once. Servers that did not
// see the promotion, an old primary rewound without -R (two primaries), a
// timeline file that cannot be read or written: no acknowledged insert on
// the old primary. A twin promoted from the same point behind the list or a
// moved address, and a restore to an earlier point, lack the mark the
// server raised and get nothing; one server at two addresses is one host;
// a silent listed host costs the start one wait; while no host is accepted
// the openings keep a slowing pace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/security/password_hash.h"
#include "tests/support/file_text.h"
#include "tests/support/free_port.h"
#include "tests/support/private_db.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/stand_in_mail.h"
#include "tests/support/tavserver_process.h"
#include "velmix/api/stand_in.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tavtest::CommandOutput;
using tavtest::TavServerProcess;

const char* const kOwnCode = "LOC01";
const char* const kPassword = "Adm1n-pass";
// The unit's TimeoutStopSec.
constexpr std::chrono::seconds kUnitStopBound{30};
// How soon after the fault the operators must be served again.
constexpr std::chrono::seconds kServedAgainBound{60};

using tavtest::ReadAll;

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

std::string PgBin() {
  const std::string found = CommandOutput("ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1");
  return found.substr(0, found.find('\n'));
}

// Runs the command as the cluster's owner (postgres when we are root).
int AsOwner(const std::string& command) {
  const std::string line = ::geteuid() == 0 ? "runuser -u postgres -- " + command : command;
  return std::system((line + " >/dev/null 2>&1").c_str());
}

std::string ReadmeReplicationLines();
std::string ReadmePrimarySettings();
std::string ReadmeStandbyName(const std::string& host);
std::string ReadmeAfterPromotion();
std::string ReadmeRewind();
std::string ReadmeReplicationRole();

// One PostgreSQL cluster on 127.0.0.1 and a port of its own.
class Node {
 public:
  Node(const fs::path& dir, uint16_t port) : dir_(dir), port_(port) {
    fs::create_directories(dir_);
    if (::geteuid() == 0) (void)std::system(("chown postgres '" + dir_.string() + "'").c_str());
  }
  ~Node() { Kill(); }
  uint16_t Port() const { return port_; }
  std::string Data() const { return (dir_ / "data").string(); }

  // A fresh primary. Its pg_hba.conf keeps initdb's lines for databases;
  // replication connections are let in by the replication page's lines
  // alone (their hosts the loopback, their method initdb's trust), which
  // the copies take with the data folder.
  bool InitPrimary() {
    // WAL segments of 1 MB, not 16: the copies of a test's nodes hold only
    // what was written, as many tests run side by side.
    if (AsOwner(PgBin() + "/initdb -D '" + Data() + "' -U tav -A trust -E WIN1251 --locale=C --no-sync --wal-segsize=1") != 0)
      return false;
    std::istringstream hba(ReadAll(Data() + "/pg_hba.conf"));
    std::string kept, line;
    while (std::getline(hba, line)) {
      std::istringstream fields(line);
      std::string type, database;
      fields >> type >> database;
      if (type.empty() || type[0] == '#' || database != "replication") kept += line + "\n";
    }
    std::string page = ReadmeReplicationLines();
    ReplaceAll(page, "db1.example.net", "127.0.0.1/32");
    ReplaceAll(page, "db2.example.net", "127.0.0.1/32");
    ReplaceAll(page, "scram-sha-256", "trust");
    std::ofstream(Data() + "/pg_hba.conf", std::ios::binary) << kept << page;
    std::ofstream(Data() + "/postgresql.conf", std::ios::app)
        << "listen_addresses = '127.0.0.1'\nunix_socket_directories = '" << dir_.string()
        << "'\nfsync = off\nshared_buffers = 16MB\nmin_wal_size = 2MB\nport = " << port_ << "\n";
    return Start("");
  }
  // The replication page's settings of a primary, and the restart that takes them.
  bool PrimarySettings() {
    std::ofstream(Data() + "/postgresql.conf", std::ios::app) << ReadmePrimarySettings();
    running_ = AsOwner(PgBin() + "/pg_ctl -D '" + Data() + "' -l '" + (dir_ / "log").string() +
                       "' -w -t 60 restart") == 0;
    return running_;
  }
  // From now on its commits wait for the standby of the name.
  bool Synchronous(const std::string& standby) {
    return Psql("ALTER SYSTEM SET synchronous_standby_names = '" + standby + "';\nSELECT pg_reload_conf();",
                "postgres") == "t" &&
           WaitSynchronous();
  }
  // Until the node has a synchronous standby (within a bound only a hung
  // cluster reaches).
  bool WaitSynchronous() const {
    for (int i = 0; i < 600; ++i) {
      if (Psql("SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync'", "postgres") == "1") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Until one of its sessions waits for a synchronous standby's
  // confirmation (and, with a condition, one that meets it), within a
  // bound only a hung cluster reaches.
  bool WaitsForAStandby(const std::string& condition = "") const {
    for (int i = 0; i < 600; ++i) {
      if (Psql("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'SyncRep'" + condition, "postgres") != "0")
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // A standby of the primary of the name, streaming from it.
  bool StandbyOf(const Node& primary, const std::string& name) {
    std::error_code ec;
    fs::remove_all(Data(), ec);
    if (AsOwner(PgBin() + "/pg_basebackup -h 127.0.0.1 -p " + std::to_string(primary.Port()) +
                " -U replicator -D '" + Data() + "' -R -X stream -c fast") != 0)
      return false;
    std::string conf = ReadAll(Data() + "/postgresql.conf");
    ReplaceAll(conf, "unix_socket_directories = '" + primary.dir_.string() + "'",
               "unix_socket_directories = '" + dir_.string() + "'");
    std::ofstream(Data() + "/postgresql.conf", std::ios::binary)
        << conf << "port = " << port_ << "\n"
        << ReadmeStandbyName(name);
    return Start("");
  }
  bool Start(const std::string& options) {
    running_ = AsOwner(PgBin() + "/pg_ctl -D '" + Data() + "' -l '" + (dir_ / "log").string() + "' -w -t 60" +
                       (options.empty() ? "" : " -o '" + options + "'") + " start") == 0;
    return running_;
  }
  // The replication page's rewind of this node, stopped, onto the primary given
  // (standby_option false: without its -R, as the page once had it),
  // then the node's own port, folder and name set again (the rewind copies
  // the primary's settings files) and, with -R, the page's primary_conninfo
  // of the replication role (the rewind wrote its own role's, which the
  // page's pg_hba.conf lines do not let stream): what the command said,
  // empty when it worked.
  std::string Rewind(const Node& primary, bool standby_option) {
    std::string command = ReadmeRewind();
    while (!command.empty() && command.back() == '\n') command.pop_back();
    ReplaceAll(command, "/var/lib/postgresql/15/main", Data());
    ReplaceAll(command, "host=db2.example.net", "host=127.0.0.1 port=" + std::to_string(primary.Port()));
    ReplaceAll(command, "user=postgres", "user=tav");
    if (!standby_option) ReplaceAll(command, " -R ", " ");
    const std::string owner = ::geteuid() == 0 ? "runuser -u postgres -- " : "";
    const tavtest::CommandResult r = tavtest::RunCommand(owner + PgBin() + "/" + command + " 2>&1");
    if (r.code != 0) return r.out.empty() ? "failed" : r.out;
    std::ofstream(Data() + "/postgresql.conf", std::ios::app)
        << "port = " << port_ << "\nunix_socket_directories = '" << dir_.string() << "'\n"
        << ReadmeStandbyName("db1");
    if (standby_option) {
      std::string conninfo = ReadmeReplicationRole();
      ReplaceAll(conninfo, "host=db2.example.net", "host=127.0.0.1 port=" + std::to_string(primary.Port()));
      std::ofstream(Data() + "/postgresql.auto.conf", std::ios::app) << conninfo;
    }
    return "";
  }
  // The promotion and what the replication page says follows it.
  bool Promote() {
    return AsOwner(PgBin() + "/pg_ctl -D '" + Data() + "' -w -t 60 promote") == 0 &&
           Psql(ReadmeAfterPromotion(), "postgres") == "t";
  }
  // A base backup of this node, taken now, in a folder of its own.
  bool BaseBackup(const std::string& folder) const {
    return AsOwner(PgBin() + "/pg_basebackup -h 127.0.0.1 -p " + std::to_string(port_) + " -U replicator -D '" +
                   folder + "' -X stream -c fast") == 0;
  }
  // The node, stopped, replaced by the backup restored to the point where
  // it ends and promoted there: a new timeline that lacks what came after.
  bool RestoreToPoint(const std::string& backup) {
    if (running_) Kill();
    std::error_code ec;
    fs::remove_all(Data(), ec);
    fs::rename(backup, Data(), ec);
    if (ec) return false;
    std::ofstream(Data() + "/postgresql.conf", std::ios::app)
        << "restore_command = '/bin/false'\nrecovery_target = 'immediate'\nrecovery_target_action = 'promote'\nsynchronous_standby_names = ''\n";
    std::ofstream(Data() + "/recovery.signal");
    if (::geteuid() == 0) (void)std::system(("chown postgres '" + Data() + "/recovery.signal'").c_str());
    if (!Start("")) return false;
    for (int i = 0; i < 600; ++i) {
      if (Psql("SELECT pg_is_in_recovery()", "postgres") == "f") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Restarted with lines added to its settings.
  bool RestartWith(const std::string& lines) {
    std::ofstream(Data() + "/postgresql.conf", std::ios::app) << lines;
    running_ = AsOwner(PgBin() + "/pg_ctl -D '" + Data() + "' -l '" + (dir_ / "log").string() +
                       "' -w -t 60 restart") == 0;
    return running_;
  }
  // Stopped and started again on another port: another host's address.
  bool MoveTo(uint16_t port) {
    if (running_ && !StopFast()) return false;
    port_ = port;
    std::ofstream(Data() + "/postgresql.conf", std::ios::app) << "port = " << port_ << "\n";
    return Start("");
  }
  // The postmaster's end (fast: its sessions ended), its folder kept.
  bool StopFast() {
    running_ = false;
    return AsOwner(PgBin() + "/pg_ctl -D '" + Data() + "' -m fast -w -t 60 stop") == 0;
  }
  // Every process of the cluster gets the signal.
  void Signal(const char* signal) {
    const std::string pid = Field(0);
    if (!pid.empty()) (void)std::system(("kill -" + std::string(signal) + " " + pid + " $(pgrep -P " + pid + ")").c_str());
  }
  // kill -9 of every process (a stopped one too), and its shared memory
  // segment removed, as no postmaster starts again in this folder.
  void Kill() {
    if (!running_) return;
    const std::string shm = Field(6);
    // The postmaster and its children, waited for until each is gone (and
    // reaped: a postmaster started in the folder again checks the pid).
    const std::string pid = Field(0);
    std::istringstream pids(pid.empty() ? "" : pid + "\n" + CommandOutput("pgrep -P " + pid));
    Signal("KILL");
    running_ = false;
    for (std::string one; std::getline(pids, one);)
      for (int i = 0; i < 100 && !one.empty() && fs::exists("/proc/" + one); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string id = shm.substr(shm.find_last_of(' ') + 1);
    if (!id.empty()) (void)std::system(("ipcrm -m " + id + " 2>/dev/null").c_str());
  }
  // psql's unaligned tuples (without the last line end), "ERROR..." when it fails.
  std::string Psql(const std::string& sql, const std::string& database = "tav") const {
    const std::string file = (dir_ / "in.sql").string();
    std::ofstream(file, std::ios::binary) << sql;
    std::string out = CommandOutput(PgBin() + "/psql -X -q -tA -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " +
                                    std::to_string(port_) + " -U tav -d " + database + " -f '" + file +
                                    "' 2>&1 || echo ERROR");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

 private:
  // A line of postmaster.pid (0: the pid, 6: the shared memory key and id).
  std::string Field(int line) const {
    std::istringstream in(ReadAll(Data() + "/postmaster.pid"));
    std::string text;
    for (int i = 0; i <= line && std::getline(in, text); ++i) {
    }
    return text;
  }
  fs::path dir_;
  uint16_t port_;
  bool running_ = false;
};

// A host on loopback that takes connections and never answers (as one
// whose packets are held): the port it listens on while the object lives.
class SilentHost {
 public:
  SilentHost() : port_(tavtest::FreePort()) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(fd_, 64) == 0;
  }
  ~SilentHost() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentHost(const SilentHost&) = delete;
  SilentHost& operator=(const SilentHost&) = delete;
  bool ok() const { return ok_; }
  uint16_t Port() const { return port_; }

 private:
  uint16_t port_;
  int fd_ = -1;
  bool ok_ = false;
};

// What tav-workstation printed, and its exit code.
tavtest::CommandResult Workstation(uint16_t port, const std::string& verbs, int timeout = 90) {
  return tavtest::RunCommand("ASAN_OPTIONS=detect_leaks=0 " + std::string(TAV_BINARY_DIR) +
                             "/tools/workstation/tav-workstation --port " + std::to_string(port) +
                             " --user admin --password " + kPassword + " --timeout " + std::to_string(timeout) + " " +
                             verbs + " 2>&1");
}

std::string Offer() { return std::string(TAV_SOURCE_DIR) + "/tools/workstation/offer.json"; }

// The offer of one operator's intent: the same fields, a tag of its own in
// srgdoc, so psql finds an intent stored twice (one agreement the operator
// wanted, two numbers).
std::string TaggedOffer(std::string& tag) {
  static int intents = 0;
  tag = "intent-" + std::to_string(++intents);
  std::string json = ReadAll(Offer());
  ReplaceAll(json, "\"DOC-S\"", "\"" + tag + "\"");
  const std::string path = tavtest::ProcessScratch() + "offer-" + tag + ".json";
  std::ofstream(path, std::ios::binary) << json;
  return path;
}

// A block of the page on a standby (docs/replication.md): the indented
// lines after the first blank line that follows the first line of the page
// that holds the marker, without their indentation.
std::string ReadmeBlock(const std::string& marker) {
  std::istringstream in(ReadAll(std::string(TAV_SOURCE_DIR) + "/docs/replication.md"));
  std::string text, line, indent;
  bool section = false, found = false, blank = false;
  while (std::getline(in, line)) {
    if (line.rfind("# A standby that takes over", 0) == 0) section = true;
    if (!section) continue;
    if (!found) {
      found = line.find(marker) != std::string::npos;
      continue;
    }
    if (!blank) {
      blank = line.empty();
      continue;
    }
    if (line.empty()) break;
    if (indent.empty()) indent = line.substr(0, line.find_first_not_of(' '));
    if (indent.size() < 4 || line.rfind(indent, 0) != 0) break;
    text += line.substr(indent.size()) + "\n";
  }
  return text;
}

// The pg_hba.conf lines of the replication role, the primary's settings,
// the standby's name, the data source and what follows a promotion, as the
// replication page gives them.
std::string ReadmeReplicationLines() { return ReadmeBlock("1. Install the database on `db1`"); }
std::string ReadmePrimarySettings() { return ReadmeBlock("2. On `db1`, these lines"); }
std::string ReadmeStandbyName(const std::string& host) {
  std::string block = ReadmeBlock("4. On `db2`, its name");
  ReplaceAll(block, "'db2'", "'" + host + "'");
  return block;
}
std::string ReadmeDataSource() { return ReadmeBlock("5. The section of"); }
std::string ReadmeAfterPromotion() { return ReadmeBlock("The administrator promotes"); }
// The old primary's return: the checkpoint on the new one, the rewind and
// the role it streams as, the recovery asked, the standby named.
std::string ReadmeCheckpoint() { return ReadmeBlock("1. On `db2`, a checkpoint first"); }
std::string ReadmeRewind() { return ReadmeBlock("2. On `db1`, stopped, as the database's owner"); }
std::string ReadmeReplicationRole() { return ReadmeBlock("stream as the replication role"); }
std::string ReadmeRecoveryCheck() { return ReadmeBlock("3. Start `db1`, and ask it"); }
std::string ReadmeNameStandby() { return ReadmeBlock("Only then, on `db2`"); }

class Standby : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
    if (PgBin().empty()) GTEST_SKIP() << "no PostgreSQL server binaries";
    char tmpl[] = "/tmp/tavstandby_XXXXXX";
    base_ = ::mkdtemp(tmpl);
    fs::permissions(base_, fs::perms(0755));
    a_ = std::make_unique<Node>(base_ / "a", tavtest::FreePort());
    b_ = std::make_unique<Node>(base_ / "b", tavtest::FreePort());
    ASSERT_NE(ReadmeReplicationLines().find("host  replication  replicator  db1.example.net"), std::string::npos);
    ASSERT_NE(ReadmeReplicationRole().find("primary_conninfo = 'host=db2.example.net user=replicator"),
              std::string::npos);
    ASSERT_TRUE(a_->InitPrimary()) << ReadAll(base_ / "a" / "log");
    ASSERT_EQ(a_->Psql("CREATE ROLE replicator WITH REPLICATION LOGIN;", "postgres"), "");
    ASSERT_EQ(a_->Psql("CREATE DATABASE tav ENCODING 'WIN1251' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;",
                       "postgres"),
              "");
    ASSERT_EQ(a_->Psql(tavtest::FullSchemaScript(kOwnCode)).find("ERROR"), std::string::npos);
    ASSERT_EQ(a_->Psql("INSERT INTO \"user\" (id, name, password, perms, snils, e_mail, fio, phone, modify_time, "
                       "is_frozen, pwd_modify_time, login_errors) VALUES (1, 'admin', '" +
                       tav::security::HashPassword(kPassword) +
                       "', 201215, '', 'e', 'f', 'p', '2026-01-01 00:00:00', 0, NULL, 0);"),
              "");
    // The replication page's order: the primary's settings (its commits wait for
    // db2 from now on), the copy, the standby's name.
    ASSERT_NE(ReadmePrimarySettings().find("synchronous_standby_names = 'db2'"), std::string::npos);
    ASSERT_TRUE(a_->PrimarySettings());
    ASSERT_TRUE(b_->StandbyOf(*a_, "db2")) << ReadAll(base_ / "b" / "log");
    ASSERT_TRUE(a_->WaitSynchronous()) << a_->Psql("SELECT * FROM pg_stat_replication", "postgres");
    ASSERT_EQ(a_->Psql("SELECT application_name || '|' || sync_state FROM pg_stat_replication", "postgres"),
              "db2|sync");

    // The replication page's data source on both hosts, and one on the standby alone.
    const std::string section = ReadmeDataSource();
    ASSERT_NE(section.find("pqopt=port=5432,5432 target_session_attrs=read-write"), std::string::npos) << section;
    std::string both = section, standby_only = section;
    ReplaceAll(both, "db1.example.net,db2.example.net", "127.0.0.1,127.0.0.1");
    ReplaceAll(both, "port=5432,5432", "port=" + std::to_string(a_->Port()) + "," + std::to_string(b_->Port()));
    ReplaceAll(standby_only, "[tav]", "[tav_standby]");
    ReplaceAll(standby_only, "db1.example.net,db2.example.net", "127.0.0.1");
    ReplaceAll(standby_only, "port=5432,5432 target_session_attrs=read-write", "port=" + std::to_string(b_->Port()));
    // A second participant's database on the same pair.
    std::string second = both;
    ReplaceAll(second, "[tav]", "[tav2]");
    ReplaceAll(second, "Database=tav\n", "Database=tav2\n");
    const std::string driver = CommandOutput(
        "ls /usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so /usr/lib/*/odbc/psqlodbca.so 2>/dev/null | head -1");
    std::ofstream(base_ / "odbcinst.ini") << "[PostgreSQL ANSI]\nDriver=" << driver.substr(0, driver.find('\n'))
                                          << "\nThreading=0\n";
    std::ofstream(base_ / "odbc.ini") << both << "\n" << standby_only << "\n" << second;
    setenv("ODBCSYSINI", base_.c_str(), 1);
    setenv("ODBCINI", (base_ / "odbc.ini").c_str(), 1);
  }
  void TearDown() override {
    server_.reset();
    a_.reset();
    b_.reset();
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    std::error_code ec;
    if (!base_.empty()) fs::remove_all(base_, ec);
  }

  // Inserts agreements one workstation run each; the numbers answered.
  static void InsertOn(const TavServerProcess& server, std::vector<std::string>& acknowledged, int count) {
    for (int i = 0; i < count; ++i) {
      std::string tag;
      const tavtest::CommandResult r = Workstation(server.Port(), "new-agreement " + TaggedOffer(tag));
      ASSERT_EQ(r.code, 0) << r.out << server.Log();
      acknowledged.push_back(r.out.substr(0, r.out.find('\n')));
    }
  }
  void Insert(int count) { InsertOn(*server_, acknowledged_, count); }
  // The seconds from the fault until an operator's new agreement is
  // accepted again (its number kept as acknowledged); -1 when it is not
  // within two bounds. The operator tries the one agreement again after
  // each refusal; told that the outcome is not known, the operator looks
  // for the agreement the refusal names first (again while the server
  // cannot say) and sends it again only once it is not there.
  static double ServedAgainOn(const TavServerProcess& server, std::vector<std::string>& acknowledged,
                              Clock::time_point fault) {
    std::string tag;
    const std::string offer = TaggedOffer(tag);
    std::string look_for;
    while (Clock::now() - fault < 2 * kServedAgainBound) {
      if (!look_for.empty()) {
        const tavtest::CommandResult found = Workstation(server.Port(), "agreement " + look_for);
        if (found.code == 0) {
          acknowledged.push_back(look_for);
          return std::chrono::duration<double>(Clock::now() - fault).count();
        }
        if (found.out.find("E_ABSENT") == std::string::npos) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          continue;
        }
        look_for.clear();
      }
      const tavtest::CommandResult r = Workstation(server.Port(), "new-agreement " + offer);
      if (r.code == 0) {
        acknowledged.push_back(r.out.substr(0, r.out.find('\n')));
        return std::chrono::duration<double>(Clock::now() - fault).count();
      }
      const size_t at = r.out.find("Look for agreement ");
      if (r.out.find("The outcome is not known") != std::string::npos && at != std::string::npos) {
        const size_t from = at + std::strlen("Look for agreement ");
        look_for = r.out.substr(from, r.out.find(' ', from) - from);
        std::printf("the outcome of %s is not known: %s\n", tag.c_str(), look_for.c_str());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return -1;
  }
  double ServedAgainAfter(Clock::time_point fault) { return ServedAgainOn(*server_, acknowledged_, fault); }
  // Every acknowledged agreement is on the node.
  static void ExpectOn(const Node& node, const std::vector<std::string>& acknowledged,
                       const std::string& database = "tav") {
    std::string numbers;
    for (const std::string& n : acknowledged) numbers += (numbers.empty() ? "('" : "'),('") + n;
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(node.Psql("SELECT string_agg(n, ' ') FROM (VALUES " + numbers +
                            "')) v(n) WHERE n NOT IN (SELECT agrnum FROM agr)",
                        database),
              "")
        << "acknowledged but missing on " << database;
    // And no intent of an operator stored twice.
    EXPECT_EQ(node.Psql("SELECT coalesce(string_agg(srgdoc || ' x' || n, ' '), '') FROM (SELECT o.srgdoc, count(*) "
                        "AS n FROM agr a JOIN option o ON o.agrnum = a.agrnum WHERE o.srgdoc LIKE 'intent-%' "
                        "GROUP BY o.srgdoc HAVING count(*) > 1) d",
                        database),
              "")
        << "an agreement stored twice on " << database;
  }
  void ExpectAcknowledgedOn(const Node& node) { ExpectOn(node, acknowledged_); }
  // Ends every session of the server's databases on the node (a blip of
  // its sessions; the node stays up).
  static void EndSessions(const Node& node) {
    ASSERT_EQ(node.Psql("SELECT count(pg_terminate_backend(pid)) >= 0 FROM pg_stat_activity WHERE datname IN "
                        "('tav', 'tav2')",
                        "postgres"),
              "t");
  }
  // The database system the nodes share.
  std::string System() const { return a_->Psql("SELECT system_identifier FROM pg_control_system()", "postgres"); }
  std::string HostOf(const Node& node) const { return "127.0.0.1:" + std::to_string(node.Port()); }
  // The primary's machine fails (every process killed) and the standby is
  // promoted: the server is served again.
  void LoseThePrimary() {
    a_->Kill();
    const auto killed = Clock::now();
    ASSERT_TRUE(b_->Promote());
    ASSERT_GE(ServedAgainAfter(killed), 0) << server_->Log();
  }
  // The old primary's return by the replication page's steps, onto b: the checkpoint,
  // the rewind with -R, the recovery asked, the standby named.
  void ReturnAsStandby() {
    ASSERT_EQ(b_->Psql(ReadmeCheckpoint(), "postgres"), "");
    ASSERT_EQ(a_->Rewind(*b_, true), "");
    ASSERT_TRUE(a_->Start("")) << ReadAll(base_ / "a" / "log");
    ASSERT_EQ(a_->Psql(ReadmeRecoveryCheck(), "postgres"), "t");
    ASSERT_EQ(b_->Psql(ReadmeNameStandby(), "postgres"), "t");
    ASSERT_TRUE(b_->WaitSynchronous()) << b_->Psql("SELECT * FROM pg_stat_replication", "postgres");
  }

  // The old primary rewound onto b without -R and started: writable on b's
  // timeline, a second primary.
  void StartTheOldPrimaryRewoundWithoutTheStandbyOption() {
    ASSERT_EQ(b_->Psql(ReadmeCheckpoint(), "postgres"), "");
    ASSERT_EQ(a_->Rewind(*b_, false), "");
    ASSERT_TRUE(a_->Start("")) << ReadAll(base_ / "a" / "log");
    ASSERT_EQ(a_->Psql("SELECT pg_is_in_recovery()", "postgres"), "f");
  }

  // One more data source of the README's form: its name, its hosts and
  // their ports, and its database.
  void AddDataSource(const std::string& name, const std::string& hosts, const std::string& ports,
                     const std::string& database = "tav") {
    std::string section = ReadmeDataSource();
    ReplaceAll(section, "[tav]", "[" + name + "]");
    ReplaceAll(section, "Database=tav\n", "Database=" + database + "\n");
    ReplaceAll(section, "db1.example.net,db2.example.net", hosts);
    ReplaceAll(section, "port=5432,5432", "port=" + ports);
    std::ofstream(base_ / "odbc.ini", std::ios::app) << "\n" << section;
  }
  // How many times a line begins with the text.
  static size_t Count(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  fs::path base_;
  std::unique_ptr<Node> a_, b_;
  std::unique_ptr<TavServerProcess> server_;
  std::vector<std::string> acknowledged_;
  std::vector<std::string> mounts_;
};

TEST_F(Standby, ThePromotedStandbyServesAfterAFrozenAndAKilledPrimaryAndAStandbyIsNoStart) {
  const auto started = Clock::now();
  // A start over the standby, as the main or as the archive database.
  struct Refusal {
    const char* main;
    const char* archive;
    const char* said;
  };
  const Refusal refusals[] = {
      {"tav_standby", "tav_standby", "the main database (DSN 'tav_standby') is read-only (a standby in recovery"},
      {"tav", "tav_standby", "the archive database (DSN 'tav_standby') is read-only (a standby in recovery"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.said);
    TavServerProcess refused(r.main);
    const fs::path ini = fs::path(refused.Dir()) / "TavServer.ini";
    std::string text = ReadAll(ini);
    ReplaceAll(text, std::string("Archive DSN=") + r.main, std::string("Archive DSN=") + r.archive);
    std::ofstream(ini, std::ios::binary) << text;
    EXPECT_FALSE(refused.Start());
    EXPECT_TRUE(WIFEXITED(refused.StartStatus()) && WEXITSTATUS(refused.StartStatus()) == 2)
        << refused.StartStatus() << refused.Output();
    EXPECT_NE(refused.Output().find(std::string("tavserver: start-up failed: ") + r.said), std::string::npos)
        << refused.Output();
    EXPECT_NE(refused.Output().find("; log: "), std::string::npos) << refused.Output();
  }

  server_ = std::make_unique<TavServerProcess>("tav");
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  const pid_t pid = server_->Pid();
  Insert(3);

  // The primary's machine hangs: every process of it stopped, for good.
  a_->Signal("STOP");
  const auto frozen = Clock::now();
  ASSERT_TRUE(b_->Promote());
  const double after_freeze = ServedAgainAfter(frozen);
  std::printf("frozen primary: served again %.1f s after the fault\n", after_freeze);
  EXPECT_GE(after_freeze, 0) << server_->Log();
  EXPECT_LT(after_freeze, std::chrono::duration<double>(kServedAgainBound).count()) << server_->Log();
  EXPECT_EQ(server_->Pid(), pid);
  EXPECT_TRUE(server_->Running());
  Insert(2);
  ExpectAcknowledgedOn(*b_);
  EXPECT_NE(server_->Log().find("Database host 127.0.0.1:" + std::to_string(a_->Port()) + " did not answer for 10 s"),
            std::string::npos)
      << server_->Log();

  // The frozen one goes; a new standby is made of the promoted one, and
  // its commits wait for it.
  a_->Kill();
  ASSERT_TRUE(a_->StandbyOf(*b_, "db1")) << ReadAll(base_ / "a" / "log");
  ASSERT_TRUE(b_->Synchronous("db1"));
  Insert(3);

  // Now that primary is killed, every process at once.
  b_->Kill();
  const auto killed = Clock::now();
  ASSERT_TRUE(a_->Promote());
  const double after_kill = ServedAgainAfter(killed);
  std::printf("killed primary: served again %.1f s after the fault\n", after_kill);
  EXPECT_GE(after_kill, 0) << server_->Log();
  EXPECT_LT(after_kill, 30.0) << server_->Log();
  EXPECT_EQ(server_->Pid(), pid);
  ExpectAcknowledgedOn(*a_);

  // The database turns read-only under a logged-in operator: the insert
  // is answered with the database's text, and so is the next login,
  // whose update of the user row it refuses too.
  {
    const fs::path out = fs::path(server_->Dir()) / "ws.txt";
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 " + std::string(TAV_BINARY_DIR) +
                                "/tools/workstation/tav-workstation --port " + std::to_string(server_->Port()) +
                                " --user admin --password " + kPassword + " > '" + out.string() + "' 2>&1";
    FILE* ws = ::popen(command.c_str(), "w");
    ASSERT_NE(ws, nullptr);
    std::fprintf(ws, "users\n");
    std::fflush(ws);
    for (int i = 0; i < 600 && ReadAll(out).find("admin") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(a_->Psql("ALTER SYSTEM SET default_transaction_read_only = on;\nSELECT pg_reload_conf();", "postgres"),
              "t");
    // A session takes a reload before its next command but one: a read
    // first.
    std::fprintf(ws, "agreements\nnew-agreement %s\n", Offer().c_str());
    ::pclose(ws);
    const std::string said = ReadAll(out);
    EXPECT_NE(said.find("error 0x80004005: "), std::string::npos) << said;
    EXPECT_NE(said.find("cannot execute"), std::string::npos) << said;
    EXPECT_NE(said.find("in a read-only transaction"), std::string::npos) << said;
    const std::string log = server_->Log();
    const size_t line = log.find("Создать новый договор не удалось. RC: 2147500037, Ошибка: ");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.substr(line, log.find('\n', line) - line).find("in a read-only transaction"), std::string::npos)
        << log.substr(line, 200);
    // The login's answer is its code alone; its line in the log is the
    // database's text, not a wrong user's.
    const size_t before = server_->Log().size();
    const tavtest::CommandResult login = Workstation(server_->Port(), "users");
    EXPECT_EQ(login.code, 1) << login.out;
    const std::string login_log = server_->Log().substr(before);
    EXPECT_NE(login_log.find("Kernel    ERROR: cannot execute UPDATE in a read-only transaction"), std::string::npos)
        << login_log;
    EXPECT_EQ(login_log.find("Неверный пользователь или логин"), std::string::npos) << login_log;
    ASSERT_EQ(a_->Psql("ALTER SYSTEM RESET default_transaction_read_only;\nSELECT pg_reload_conf();", "postgres"), "t");
  }

  // A stop while a request waits on a frozen host ends within the unit's
  // bound.
  a_->Signal("STOP");
  std::thread waiting([&] { (void)Workstation(server_->Port(), "new-agreement " + Offer()); });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto stop = Clock::now();
  const int status = server_->Stop();
  const double stopped = std::chrono::duration<double>(Clock::now() - stop).count();
  waiting.join();
  std::printf("stop during the wait: %.1f s\n", stopped);
  EXPECT_LT(stopped, std::chrono::duration<double>(kUnitStopBound).count()) << server_->Log();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  a_->Kill();
  std::printf("wall time %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
}

// The old primary comes back as a writable primary after the promotion (a
// reboot of its machine), first in the data source's list: neither a blip
// of the new primary nor a restart of the server writes to it, and the
// refusal names the host and both timelines; a start while the new primary
// is away is refused and says why and what to do. The old primary returns
// by the replication page's steps as the new one's synchronous standby. Then it is
// lost while an insert's commit waits for it: a stop cancels the wait and
// ends at once with exit code 0, saying what became of the transaction.
TEST_F(Standby, AnOldPrimaryStartedAgainGetsNothingAndAStopEndsAWaitForALostStandby) {
  const auto started = Clock::now();
  server_ = std::make_unique<TavServerProcess>("tav");
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  Insert(2);

  // The primary's machine fails; the standby is promoted.
  LoseThePrimary();
  Insert(1);
  const size_t before_return = acknowledged_.size();
  const std::string old_rows = "SELECT count(*) FROM agr";
  ASSERT_EQ(b_->Psql(old_rows), std::to_string(before_return));

  // Its machine reboots: the old primary starts writable, on its own (it
  // takes writes at once: no standby waited for).
  ASSERT_TRUE(a_->Start("-c synchronous_standby_names="));
  ASSERT_EQ(a_->Psql("SELECT pg_is_in_recovery()", "postgres"), "f");
  const std::string on_old_before = a_->Psql(old_rows);

  // A blip of the new primary: every session of it ends, and it is away
  // for 2 s. Inserts meanwhile may fail, none is acknowledged elsewhere.
  ASSERT_TRUE(b_->StopFast());
  const auto blip = Clock::now();
  const tavtest::CommandResult during = Workstation(server_->Port(), "new-agreement " + Offer(), 20);
  if (during.code == 0) acknowledged_.push_back(during.out.substr(0, during.out.find('\n')));
  std::this_thread::sleep_until(blip + std::chrono::seconds(2));
  ASSERT_TRUE(b_->Start(""));
  ASSERT_GE(ServedAgainAfter(Clock::now()), 0) << server_->Log();
  Insert(2);

  // A restart of the server: what it has seen is kept. With the new
  // primary away meanwhile, the start is refused, saying why and what to
  // do, and the unit starts it again.
  const int restart = server_->Stop();
  EXPECT_TRUE(WIFEXITED(restart) && WEXITSTATUS(restart) == 0) << restart;
  const std::string identity = b_->Psql("SELECT value FROM system WHERE name = 'database_id'");
  ASSERT_EQ(identity.size(), 32u) << identity;
  ASSERT_TRUE(b_->StopFast());
  EXPECT_FALSE(server_->Start());
  EXPECT_TRUE(WIFEXITED(server_->StartStatus()) && WEXITSTATUS(server_->StartStatus()) == 2)
      << server_->StartStatus();
  EXPECT_NE(server_->Output().find("tavserver: start-up failed: the main database (DSN 'tav') cannot be opened: "
                                   "Database host " + HostOf(*a_) + " refused: its timeline 1 is lower than timeline "
                                   "2 of the database system " + System() + " this server has written to (an old "
                                   "primary): no host of the data source is accepted; fence the old primary: stop "
                                   "it and make it a standby of the new one (pg_rewind -R; docs/replication.md); the server takes "
                                   "the new primary once that answers; after a "
                                   "restore of a backup made on purpose, stop the server, remove the line of the "
                                   "database system " + System() + " from db_timeline, with those of its database " +
                                   identity + " (sed -i '/^" + System() + " /d; / " + identity + " /d' " +
                                   server_->Dir() + "/db_timeline), and start it (the agreement "
                                   "and document numbers given since the backup are then given again: look at what "
                                   "the centre already holds); log: "),
            std::string::npos)
      << server_->Output();
  ASSERT_TRUE(b_->Start(""));
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  Insert(2);

  ExpectAcknowledgedOn(*b_);
  EXPECT_EQ(a_->Psql(old_rows), on_old_before) << "written to the old primary";
  EXPECT_EQ(b_->Psql(old_rows), std::to_string(acknowledged_.size())) << "each acknowledged insert once";
  const std::string log = server_->Log();
  const std::string refused = "Database host 127.0.0.1:" + std::to_string(a_->Port()) +
                              " refused: its timeline 1 is lower than timeline 2 of the database system ";
  const size_t first = log.find(refused);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(refused, first + 1), std::string::npos) << "refused after the restart too";
  EXPECT_NE(log.find("this server has written to (an old primary); the data source's next host is tried"),
            std::string::npos);

  // The old primary returns by the replication page's steps, the synchronous standby
  // of the new one: what is written from now on reaches it.
  ASSERT_TRUE(a_->StopFast());
  ReturnAsStandby();
  Insert(1);
  EXPECT_EQ(b_->Psql(old_rows), std::to_string(acknowledged_.size()));
  bool replayed = false;
  for (int i = 0; i < 200 && !replayed; ++i) {
    replayed = a_->Psql(old_rows) == std::to_string(acknowledged_.size());
    if (!replayed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(replayed) << a_->Psql(old_rows);

  // Its synchronous standby is lost: a commit waits for it without end.
  // The stop cancels the wait.
  a_->Kill();
  std::thread waiting([&] { (void)Workstation(server_->Port(), "new-agreement " + Offer(), 60); });
  EXPECT_TRUE(b_->WaitsForAStandby()) << server_->Log();
  const auto stop = Clock::now();
  const int status = server_->Stop();
  const double stopped = std::chrono::duration<double>(Clock::now() - stop).count();
  waiting.join();
  std::printf("stop during a wait for a lost synchronous standby: %.1f s\n", stopped);
  EXPECT_LT(stopped, 15.0) << server_->Log();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string stop_log = server_->Log();
  EXPECT_NE(stop_log.find("The stop cancels the database work in progress (DSN 'tav')"), std::string::npos)
      << stop_log;
  // What became of the write: PostgreSQL's own words.
  EXPECT_NE(stop_log.find("canceling wait for synchronous replication due to user request"), std::string::npos)
      << stop_log;
  std::printf("wall time %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
}

// Two participants on one pair of hosts: the first runs through the
// promotion, the second is stopped during it (as a server away all the
// while), and the old primary comes back writable, first in the list. The
// second, started afterwards, takes the new primary by what the listed
// hosts show; a blip of the new primary's sessions moves neither. A
// timeline file the second cannot read as it wrote it refuses its start at
// once, with exit code 4 and the file and what to do named; removed, the
// server takes the new primary by what the hosts show alone.
TEST_F(Standby, ServersThatDidNotSeeThePromotionWriteOnlyToTheNewPrimary) {
  const auto started = Clock::now();
  ASSERT_EQ(a_->Psql("CREATE DATABASE tav2 TEMPLATE tav;", "postgres"), "");
  server_ = std::make_unique<TavServerProcess>("tav");
  TavServerProcess second("tav2");
  std::vector<std::string> second_acknowledged;
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  ASSERT_TRUE(second.Start()) << second.Output() << second.Log();
  Insert(1);
  InsertOn(second, second_acknowledged, 1);
  const int stopped = second.Stop();
  EXPECT_TRUE(WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0) << stopped;

  LoseThePrimary();
  // The old primary's machine reboots: writable, first in the list.
  ASSERT_TRUE(a_->Start("-c synchronous_standby_names="));
  ASSERT_EQ(a_->Psql("SELECT pg_is_in_recovery()", "postgres"), "f");
  const std::string rows = "SELECT count(*) FROM agr";
  const std::string on_old = a_->Psql(rows), on_old_second = a_->Psql(rows, "tav2");

  ASSERT_TRUE(second.Start()) << second.Output() << second.Log();
  InsertOn(second, second_acknowledged, 2);
  EndSessions(*b_);
  ASSERT_GE(ServedAgainAfter(Clock::now()), 0) << server_->Log();
  ASSERT_GE(ServedAgainOn(second, second_acknowledged, Clock::now()), 0) << second.Log();
  EXPECT_NE(second.Log().find("Database host " + HostOf(*a_) + " refused: its timeline 1 is lower than timeline 2 of "
                              "host " + HostOf(*b_) + " of the same database system " + System() +
                              " (an old primary); the data source's next host is tried"),
            std::string::npos)
      << second.Log();

  // The second's memory unreadable: no start, whatever the hosts show.
  second.Stop();
  const fs::path file = fs::path(second.Dir()) / "db_timeline";
  struct Broken {
    const char* name;
    const char* problem;
  } broken[] = {{"a folder", "is not a regular file (a folder)"},
                {"garbage", "does not parse (line 1)"},
                {"empty", "is empty"},
                {"NUL bytes", "holds NUL bytes"},
                {"a FIFO", "is not a regular file (a FIFO)"}};
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.name);
    std::error_code ec;
    fs::remove_all(file, ec);
    const std::string name = b.name;
    if (name == "a folder") {
      fs::create_directory(file);
    } else if (name == "a FIFO") {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      std::ofstream(file, std::ios::binary) << (name == "garbage" ? std::string("zzz\n")
                                                : name == "empty"   ? std::string()
                                                                    : std::string(8, '\0'));
    }
    EXPECT_FALSE(second.Start());
    EXPECT_TRUE(WIFEXITED(second.StartStatus()) && WEXITSTATUS(second.StartStatus()) == 4) << second.StartStatus();
    EXPECT_NE(second.Output().find("tavserver: start-up failed: the timeline file " + file.string() + " " +
                                   b.problem +
                                   ": what this server has written to on a replicated database is not known; make "
                                   "sure the old primary is fenced, then remove the file (docs/replication.md); log: "),
              std::string::npos)
        << second.Output();
  }
  std::error_code ec;
  fs::remove_all(file, ec);
  ASSERT_TRUE(second.Start()) << second.Output() << second.Log();
  InsertOn(second, second_acknowledged, 1);

  ExpectAcknowledgedOn(*b_);
  ExpectOn(*b_, second_acknowledged, "tav2");
  EXPECT_EQ(a_->Psql(rows), on_old) << "written to the old primary";
  EXPECT_EQ(a_->Psql(rows, "tav2"), on_old_second) << "written to the old primary";
  EXPECT_EQ(b_->Psql(rows), std::to_string(acknowledged_.size()));
  EXPECT_EQ(b_->Psql(rows, "tav2"), std::to_string(second_acknowledged.size()));
  second.Stop();
  a_->Kill();
  std::printf("wall time %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
}

// The working folder full when the server follows the promotion: the
// timeline file cannot be written, which is said once, and is not written
// at the stop either. The old primary comes back writable, the disk is
// freed, and the next start takes the new primary by what the hosts show
// and writes the file at its first opening.
TEST_F(Standby, ATimelineFileThatCouldNotBeWrittenAtThePromotionLetsNothingOnTheOldPrimary) {
  const auto started = Clock::now();
  // A small file system of the test's own for the working folder, and one
  // for the log beside it, in a mount namespace of the test's own.
  const fs::path work = base_ / "work";
  fs::create_directories(work);
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tavtest", work.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "no mount namespace or tmpfs mount here (needs root): " << std::strerror(errno);
  mounts_.push_back(work.string());
  server_ = std::make_unique<TavServerProcess>("tav", "", "", "", work.string());
  const fs::path log = fs::path(server_->Dir()) / "log";
  fs::create_directories(log);
  ASSERT_EQ(::mount("tavtestlog", log.c_str(), "tmpfs", 0, "size=16m"), 0) << std::strerror(errno);
  mounts_.push_back(log.string());
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  Insert(1);
  const fs::path file = fs::path(server_->Dir()) / "db_timeline";
  const std::string system = System();
  ASSERT_EQ(ReadAll(file).rfind(system + " 1", 0), 0u) << ReadAll(file);
  (void)std::system(("dd if=/dev/zero of='" + (work / "fill").string() + "' bs=64k 2>/dev/null").c_str());

  LoseThePrimary();
  Insert(1);
  const int stopped = server_->Stop();
  EXPECT_TRUE(WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0) << stopped;
  const std::string failed = "The timeline file db_timeline could not be written (No space left on device): it is "
                             "tried again at each opening of a database connection and at the stop";
  const std::string full_log = server_->Log();
  const size_t said = full_log.find(failed);
  EXPECT_NE(said, std::string::npos) << full_log;
  EXPECT_EQ(full_log.find(failed, said + 1), std::string::npos) << "said once";
  EXPECT_EQ(ReadAll(file).rfind(system + " 1 ", 0), 0u) << ReadAll(file);

  ASSERT_TRUE(a_->Start("-c synchronous_standby_names="));
  const std::string rows = "SELECT count(*) FROM agr";
  const std::string on_old = a_->Psql(rows);
  fs::remove(work / "fill");
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  Insert(2);
  EXPECT_EQ(ReadAll(file).rfind(system + " 2 " + HostOf(*b_) + " ", 0), 0u) << ReadAll(file);
  ExpectAcknowledgedOn(*b_);
  EXPECT_EQ(a_->Psql(rows), on_old) << "written to the old primary";
  EXPECT_EQ(b_->Psql(rows), std::to_string(acknowledged_.size()));
  server_->Stop();
  a_->Kill();
  std::printf("wall time %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
}

// The old primary rewound without -R starts writable on the new primary's
// timeline: two primaries of one system on one timeline. After a blip of
// the server's sessions on the new one the server writes only to it and
// names the split brain in its log; a server that has written to neither
// on that timeline refuses both and says so at its start.
TEST_F(Standby, AnOldPrimaryRewoundWithoutTheStandbyOptionIsASplitBrainRefusedByName) {
  const auto started = Clock::now();
  server_ = std::make_unique<TavServerProcess>("tav");
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  Insert(1);
  LoseThePrimary();

  ASSERT_NO_FATAL_FAILURE(StartTheOldPrimaryRewoundWithoutTheStandbyOption());
  const std::string rows = "SELECT count(*) FROM agr";
  const std::string on_old = a_->Psql(rows);

  EndSessions(*b_);
  ASSERT_GE(ServedAgainAfter(Clock::now()), 0) << server_->Log();
  Insert(2);
  const std::string system = System();
  const std::string log = server_->Log();
  EXPECT_NE(log.find("Database host " + HostOf(*a_) + " refused: it takes writes on timeline 2 of the database "
                     "system " + system + ", as host " + HostOf(*b_) +
                     " does, which this server has written to (two primaries: a split brain); the data source's "
                     "next host is tried"),
            std::string::npos)
      << log;

  // A server with no memory of either.
  TavServerProcess fresh("tav");
  EXPECT_FALSE(fresh.Start());
  EXPECT_TRUE(WIFEXITED(fresh.StartStatus()) && WEXITSTATUS(fresh.StartStatus()) == 2) << fresh.StartStatus();
  const std::string first = std::min(HostOf(*a_), HostOf(*b_)), last = std::max(HostOf(*a_), HostOf(*b_));
  EXPECT_NE(fresh.Output().find("tavserver: start-up failed: the main database (DSN 'tav') cannot be opened: "
                                "Database hosts " + first + " and " + last + " both take writes on timeline 2 of "
                                "the database system " + system + " (two primaries: a split brain), and this server "
                                "has written to neither on it: both are refused: no host of the data source is "
                                "accepted; fence the one that must not take writes"),
            std::string::npos)
      << fresh.Output();

  ExpectAcknowledgedOn(*b_);
  EXPECT_EQ(a_->Psql(rows), on_old) << "written to the old primary";
  EXPECT_EQ(b_->Psql(rows), std::to_string(acknowledged_.size()));
  const int stopped = server_->Stop();
  EXPECT_TRUE(WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0) << stopped;
  a_->Kill();
  std::printf("wall time %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
}

// A primary with two standbys, both promoted from the same point (a double
// promotion): the server writes to one, which is lost, and the other takes
// its address after a WAL switch of its own, so that its timeline, its
// position and its address all look like those of the host written to. A
// server on the README's list and one on that address alone both refuse
// it, saying what it lacks and what to do: nothing is written to it, no
// agreement number is given twice.
TEST_F(Standby, ATwinPromotedFromTheSamePointGetsNothingBehindAListedOrAMovedAddress) {
  const auto started = Clock::now();
  const std::string system = System();
  Node c(base_ / "c", tavtest::FreePort());
  ASSERT_TRUE(c.StandbyOf(*a_, "db3")) << ReadAll(base_ / "c" / "log");
  server_ = std::make_unique<TavServerProcess>("tav");
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  Insert(2);
  const std::string rows = "SELECT count(*) FROM agr";
  bool replayed = false;
  for (int i = 0; i < 200 && !replayed; ++i) {
    replayed = c.Psql(rows) == std::to_string(acknowledged_.size());
    if (!replayed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(replayed) << c.Psql(rows);

  LoseThePrimary();
  ASSERT_TRUE(c.Promote());
  const std::string timeline = "SELECT timeline_id FROM pg_control_checkpoint()";
  ASSERT_EQ(b_->Psql("CHECKPOINT; " + timeline, "postgres"), "2");
  ASSERT_EQ(c.Psql("CHECKPOINT; " + timeline, "postgres"), "2");
  // A server on B's address alone, beside the one on the list.
  TavServerProcess single("tav_standby");
  std::vector<std::string> single_acknowledged;
  ASSERT_TRUE(single.Start()) << single.Output() << single.Log();
  InsertOn(single, single_acknowledged, 2);
  Insert(2);
  const std::string on_twin = c.Psql(rows);

  // B is lost; C takes its address, its WAL position ahead.
  b_->Kill();
  ASSERT_EQ(c.Psql("SELECT pg_switch_wal() IS NOT NULL", "postgres"), "t");
  ASSERT_TRUE(c.MoveTo(b_->Port())) << ReadAll(base_ / "c" / "log");
  for (TavServerProcess* server : {server_.get(), &single}) {
    for (int i = 0; i < 3; ++i) {
      const tavtest::CommandResult r = Workstation(server->Port(), "new-agreement " + Offer(), 30);
      EXPECT_NE(r.code, 0) << r.out;
    }
    const std::string log = server->Log();
    EXPECT_NE(log.find("Database host " + HostOf(*b_) + " refused: it lacks what this server wrote to the database "
                       "tav of the database system " + system + " on timeline 2: its replication_mark in system "
                       "is "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("(a copy that took writes beside the host this server wrote to: a standby promoted from the "
                       "same point as it, a restore of a backup, or another server behind the host's address); the "
                       "data source's next host is tried"),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(c.Psql(rows), on_twin) << "written to the twin";
  single.Stop();
  c.Kill();
  std::printf("wall time %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
}

// One server listening on two addresses, both listed: one host, served,
// no Error. A listed host that takes connections and never answers (its
// packets held): the start waits for it once, and a blip of the primary's
// sessions costs about what it costs without it. Then no host is accepted
// (the old primary back writable, the new one away) while four operators
// insert: openings keep a slowing pace, the refusal's line comes once, no
// opening is told as opened or restored; the new primary back, they are
// served again.
TEST_F(Standby, OneServerAtTwoAddressesIsOneHostASilentHostCostsOnceAndRefusalsKeepTheirPace) {
  const auto started = Clock::now();
  ASSERT_TRUE(a_->RestartWith("listen_addresses = '127.0.0.1,127.0.0.2'\n")) << ReadAll(base_ / "a" / "log");
  ASSERT_TRUE(a_->WaitSynchronous());
  const std::string pa = std::to_string(a_->Port()), pb = std::to_string(b_->Port());
  AddDataSource("tav_twice", "127.0.0.1,127.0.0.2", pa + "," + pa);
  // A host that takes the connection and never answers.
  const SilentHost silent;
  ASSERT_TRUE(silent.ok()) << std::strerror(errno);
  AddDataSource("tav_silent", "127.0.0.1,127.0.0.1,127.0.0.1", std::to_string(silent.Port()) + "," + pa + "," + pb);

  {
    TavServerProcess twice("tav_twice");
    ASSERT_TRUE(twice.Start()) << twice.Output() << twice.Log();
    std::vector<std::string> acknowledged;
    InsertOn(twice, acknowledged, 1);
    EndSessions(*a_);
    ASSERT_GE(ServedAgainOn(twice, acknowledged, Clock::now()), 0) << twice.Log();
    const std::string log = twice.Log();
    EXPECT_EQ(log.find("split brain"), std::string::npos) << log;
    EXPECT_EQ(log.find(" refused: "), std::string::npos) << log;
    ExpectOn(*a_, acknowledged);
    twice.Stop();
  }

  // The start and a blip, without the silent host and with it.
  double start_time[2] = {0, 0}, blip_time[2] = {0, 0};
  const char* const sources[2] = {"tav", "tav_silent"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(sources[i]);
    TavServerProcess server(sources[i]);
    const auto start = Clock::now();
    ASSERT_TRUE(server.Start()) << server.Output() << server.Log();
    start_time[i] = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<std::string> acknowledged;
    InsertOn(server, acknowledged, 1);
    EndSessions(*a_);
    blip_time[i] = ServedAgainOn(server, acknowledged, Clock::now());
    ASSERT_GE(blip_time[i], 0) << server.Log();
    EndSessions(*a_);
    ASSERT_GE(ServedAgainOn(server, acknowledged, Clock::now()), 0) << server.Log();
    ExpectOn(*a_, acknowledged);
    server.Stop();
  }
  std::printf("start: %.1f s, with a silent listed host %.1f s; a blip answered after %.1f s, with it %.1f s\n",
              start_time[0], start_time[1], blip_time[0], blip_time[1]);
  // The bound is DbHostTimeout's 10 s: the start waits for the silent host
  // once (its main and archive connections were two waits before), a blip
  // not at all.
  EXPECT_LT(start_time[1], start_time[0] + 10 + 8);
  EXPECT_LT(blip_time[1], blip_time[0] + 5);

  // No host accepted under load.
  server_ = std::make_unique<TavServerProcess>("tav");
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  Insert(1);
  LoseThePrimary();
  ASSERT_TRUE(a_->Start("-c synchronous_standby_names="));
  const std::string on_old = a_->Psql("SELECT count(*) FROM agr");
  ASSERT_TRUE(b_->StopFast());
  const size_t before = server_->Log().size();
  // The sessions the old primary took (each opening makes one, and one
  // for the host's survey).
  const std::string sessions = "SELECT sessions FROM pg_stat_database WHERE datname = 'tav'";
  const long sessions_before = std::atol(a_->Psql(sessions, "postgres").c_str());
  const auto load = Clock::now();
  std::vector<std::thread> operators;
  for (int i = 0; i < 4; ++i)
    operators.emplace_back([&] {
      while (Clock::now() - load < std::chrono::seconds(8))
        (void)Workstation(server_->Port(), "new-agreement " + Offer(), 20);
    });
  for (std::thread& t : operators) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - load).count();
  const std::string during = server_->Log().substr(before);
  const long openings = (std::atol(a_->Psql(sessions, "postgres").c_str()) - sessions_before) / 2;
  // The guard's own lines (the requests' lines that name the refusal as
  // their cause are bounded apart).
  const size_t refusals = Count(during, "Database  Database host " + HostOf(*a_) +
                                            " refused: its timeline 1 is lower than timeline 2");
  std::printf("no host accepted: %ld openings in %.1f s under 4 operators, %zu refusal lines\n", openings, seconds,
              refusals);
  EXPECT_LE(static_cast<double>(openings), 2 * seconds) << during;
  // The line (once a minute) and the outage's own line.
  EXPECT_LE(refusals, 2u) << during;
  EXPECT_EQ(during.find("База данных успешно открыта"), std::string::npos) << during;
  EXPECT_EQ(during.find("Соединение с базой данных восстановлено"), std::string::npos) << during;
  EXPECT_EQ(a_->Psql("SELECT count(*) FROM agr"), on_old) << "written to the old primary";
  ASSERT_TRUE(b_->Start(""));
  ASSERT_GE(ServedAgainAfter(Clock::now()), 0) << server_->Log();
  ExpectAcknowledgedOn(*b_);
  server_->Stop();
  a_->Kill();
  std::printf("wall time %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
}

// The primary restored from a base backup to the point where the backup
// ends and promoted there (timeline 2), after the server had written past
// that point: the server refuses it, saying what it lacks and what to do,
// and gives no agreement number again.
TEST_F(Standby, ARestoreToAnEarlierPointGetsNothingAndNoNumberIsGivenAgain) {
  const auto started = Clock::now();
  const std::string system = System();
  server_ = std::make_unique<TavServerProcess>("tav");
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  Insert(1);
  const std::string backup = (base_ / "a" / "backup").string();
  ASSERT_TRUE(a_->BaseBackup(backup));
  Insert(2);
  ASSERT_TRUE(b_->StopFast());
  ASSERT_TRUE(a_->RestoreToPoint(backup)) << ReadAll(base_ / "a" / "log");
  ASSERT_EQ(a_->Psql("CHECKPOINT; SELECT timeline_id FROM pg_control_checkpoint()", "postgres"), "2");
  const std::string rows = "SELECT count(*) FROM agr";
  const std::string restored = a_->Psql(rows);
  ASSERT_EQ(restored, "1");
  for (int i = 0; i < 3; ++i) {
    const tavtest::CommandResult r = Workstation(server_->Port(), "new-agreement " + Offer(), 30);
    EXPECT_NE(r.code, 0) << r.out;
  }
  EXPECT_EQ(a_->Psql(rows), restored) << "a number given again";
  const std::string log = server_->Log();
  EXPECT_NE(log.find("Database host " + HostOf(*a_) + " refused: it lacks what this server wrote to the database tav "
                     "of the database system " + system + " on timeline 2: its replication_mark in system is "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("(a copy promoted after an earlier point than this server's last writes: a restore to a point, "
                     "or a standby that had not received them (asynchronous replication)); the data source's next "
                     "host is tried"),
            std::string::npos)
      << log;
  server_->Stop();
  a_->Kill();
  std::printf("wall time %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
}

// ---- a lost commit's outcome, the stop, a silent host, no host accepted ----

// The old primary rewound without -R, writable beside the new one (a split
// brain, refused), and the new primary's commits made to wait for it (the
// trap the replication page warns of), with the network module on: a
// signed offer's post answered late, so that the module's commit that marks
// it sent waits for the standby that never comes. The stop cancels that
// wait on the new primary (the old one, first in the list, takes the
// data source's sessions) and ends within 15 s, saying which transaction
// was left unconfirmed. A second time the new primary takes no new session
// of the database (a pg_hba.conf line rejects it), so nothing can cancel
// the wait: the stop closes the connection instead and ends as soon, the
// commit told as not known.
TEST_F(Standby, AStopEndsWhileTheNetworkModulesCommitWaitsForAnAbsentSynchronousStandby) {
  const auto started = Clock::now();
  velmixtest::StandIn service;
  ASSERT_TRUE(service.ok());
  const std::string mail = service.WriteSettings(tavtest::StandInSettings(kOwnCode, "", kOwnCode, "z0"), "own.ini");
  server_ = std::make_unique<TavServerProcess>("tav", mail);
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  Insert(2);
  LoseThePrimary();
  ASSERT_NO_FATAL_FAILURE(StartTheOldPrimaryRewoundWithoutTheStandbyOption());
  EndSessions(*b_);
  ASSERT_GE(ServedAgainAfter(Clock::now()), 0) << server_->Log();
  const std::string hba = ReadAll(b_->Data() + "/pg_hba.conf");
  const char* const rounds[] = {"cancelled", "closed"};
  for (size_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(rounds[round]);
    if (round == 1) {
      ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
    }
    const size_t before = server_->Log().size();
    // The offer signed: its post is answered late, and meanwhile the
    // commits are made to wait for the old primary, which never streams.
    ASSERT_TRUE(service.FailNext("late", "PostMessageTo", 4));
    const tavtest::CommandResult signed_offer =
        Workstation(server_->Port(), "status " + acknowledged_[round] + " OFFER_SIGNED");
    ASSERT_EQ(signed_offer.code, 0) << signed_offer.out << server_->Log();
    ASSERT_EQ(b_->Psql("ALTER SYSTEM SET synchronous_standby_names = 'db1';\nSELECT pg_reload_conf();", "postgres"),
              "t");
    ASSERT_TRUE(b_->WaitsForAStandby(" AND query = 'COMMIT'")) << server_->Log();
    if (round == 1) {
      std::ofstream(b_->Data() + "/pg_hba.conf", std::ios::binary) << "host tav all 127.0.0.1/32 reject\n" << hba;
      ASSERT_EQ(b_->Psql("SELECT pg_reload_conf()", "postgres"), "t");
    }
    const auto stop = Clock::now();
    const int status = server_->Stop();
    const double stopped = std::chrono::duration<double>(Clock::now() - stop).count();
    std::printf("stop while the network module's commit waits for an absent synchronous standby (%s): %.1f s\n",
                rounds[round], stopped);
    const std::string log = server_->Log().substr(before);
    EXPECT_LT(stopped, 15.0) << log;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The commit left unconfirmed, by its transaction.
    if (round == 0) {
      EXPECT_NE(log.find("The stop cancels the database work in progress (DSN 'tav')"), std::string::npos) << log;
      EXPECT_NE(log.find("The transaction the stop cancelled was committed on the database (DSN 'tav', transaction "),
                std::string::npos)
          << log;
    } else {
      EXPECT_NE(log.find("The stop could not cancel the database work in progress (DSN 'tav'): its connection is "
                         "closed"),
                std::string::npos)
          << log;
      EXPECT_NE(log.find("(DSN 'tav'): The outcome is not known: the commit was sent to the database, but the "
                         "connection was lost before its answer, and within 10 s it could not be learned whether it "
                         "was stored (the server stops)."),
                std::string::npos)
          << log;
    }
    std::ofstream(b_->Data() + "/pg_hba.conf", std::ios::binary) << hba;
    ASSERT_EQ(b_->Psql("ALTER SYSTEM SET synchronous_standby_names = '';\nSELECT pg_reload_conf();", "postgres"), "t");
  }
  a_->Kill();
  std::printf("wall time %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
}

// An operator's workstation session that stays logged in: the verbs
// written to it one by one, what it printed read back.
class OperatorSession {
 public:
  OperatorSession(const TavServerProcess& server, const fs::path& out) : out_(out) {
    ws_ = ::popen(("ASAN_OPTIONS=detect_leaks=0 " + std::string(TAV_BINARY_DIR) +
                   "/tools/workstation/tav-workstation --port " + std::to_string(server.Port()) + " --user admin " +
                   "--password " + kPassword + " --timeout 60 > '" + out.string() + "' 2>&1")
                      .c_str(),
                  "we");  // a process started later (a database server) holds no end of its input
  }
  ~OperatorSession() { Close(); }
  bool ok() const { return ws_ != nullptr; }
  // The verb sent; true once the session printed the text expected.
  bool Send(const std::string& verb, const std::string& expected = "") {
    std::fprintf(ws_, "%s\n", verb.c_str());
    std::fflush(ws_);
    for (int i = 0; i < 600 && !expected.empty() && Said().find(expected) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return expected.empty() || Said().find(expected) != std::string::npos;
  }
  // Waits for the session's end.
  void Close() {
    if (ws_) ::pclose(ws_);
    ws_ = nullptr;
  }
  std::string Said() const { return ReadAll(out_); }

 private:
  fs::path out_;
  FILE* ws_ = nullptr;
};

// The primary lost while a commit waits for the standby's confirmation
// (the standby's processes held, so it takes the commit's record without
// confirming it): the server's own write for an operator's request (the
// revision of a document's lock), whose answer the connection's loss took.
// The commit is on the promoted standby, which is not the server it ran
// on, so its outcome is not known as soon as that one answers: the
// operators are served within 2 s of the promotion, and nothing
// acknowledged is lost.
TEST_F(Standby, AFailoverWithACommitInFlightServesAgainSoonAfterThePromotion) {
  const auto started = Clock::now();
  server_ = std::make_unique<TavServerProcess>("tav");
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  Insert(2);
  OperatorSession operating(*server_, fs::path(server_->Dir()) / "ws.txt");
  ASSERT_TRUE(operating.ok());
  ASSERT_TRUE(operating.Send("users", "admin"));
  b_->Signal("STOP");
  operating.Send("status " + acknowledged_.front() + " OFFER_SIGNED");
  ASSERT_TRUE(a_->WaitsForAStandby()) << server_->Log();
  const auto lost = Clock::now();
  a_->Kill();
  b_->Signal("CONT");
  ASSERT_TRUE(b_->Promote());
  const auto promoted = Clock::now();
  const double served = ServedAgainAfter(promoted);
  operating.Close();
  std::printf("a commit in flight at the failover: promoted %.1f s after the loss, served again %.1f s after the "
              "promotion\n",
              std::chrono::duration<double>(promoted - lost).count(), served);
  EXPECT_GE(served, 0) << server_->Log();
  EXPECT_LT(served, 2.0) << server_->Log();
  // The commit in flight, asked of the promoted standby: not known.
  const std::string log = server_->Log();
  EXPECT_NE(log.find("(DSN 'tav'): The outcome is not known: the commit was sent to the database, but the connection "
                     "was lost before its answer, and within 10 s it could not be learned whether it was stored (the "
                     "database server reached is not the one it ran on, where its id may be another transaction's)."),
            std::string::npos)
      << log;
  Insert(1);
  ExpectAcknowledgedOn(*b_);
  server_->Stop();
  std::printf("wall time %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
}

// A listed host that takes connections and never answers, named by the
// data sources of both the main and an archive database: the start waits
// for it once. Then no host is accepted (the old primary back writable,
// the new one away): the operator is told that the database is refused and
// waits for an administrator, and the Error lines of the refused requests
// name that cause, at most once a minute, however many operators try.
TEST_F(Standby, ASilentHostCostsTheStartOnceAndARefusedDatabaseIsSaidAsSuch) {
  const auto started = Clock::now();
  ASSERT_EQ(a_->Psql("CREATE DATABASE tav_arch TEMPLATE tav;", "postgres"), "");
  const std::string pa = std::to_string(a_->Port()), pb = std::to_string(b_->Port());
  const SilentHost silent;
  ASSERT_TRUE(silent.ok()) << std::strerror(errno);
  // The data sources of the pair and of the pair behind the silent host,
  // each for the main and for the archive database.
  const std::string listed = std::to_string(silent.Port()) + "," + pa + "," + pb;
  AddDataSource("tav_main", "127.0.0.1,127.0.0.1", pa + "," + pb);
  AddDataSource("tav_arch", "127.0.0.1,127.0.0.1", pa + "," + pb, "tav_arch");
  AddDataSource("tav_silent", "127.0.0.1,127.0.0.1,127.0.0.1", listed);
  AddDataSource("tav_silent_arch", "127.0.0.1,127.0.0.1,127.0.0.1", listed, "tav_arch");
  double start_time[2] = {0, 0};
  const char* const sources[2][2] = {{"tav_main", "tav_arch"}, {"tav_silent", "tav_silent_arch"}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(sources[i][0]);
    TavServerProcess server(sources[i][0]);
    const fs::path ini = fs::path(server.Dir()) / "TavServer.ini";
    std::string text = ReadAll(ini);
    ReplaceAll(text, std::string("Archive DSN=") + sources[i][0], std::string("Archive DSN=") + sources[i][1]);
    std::ofstream(ini, std::ios::binary) << text;
    const auto start = Clock::now();
    ASSERT_TRUE(server.Start()) << server.Output() << server.Log();
    start_time[i] = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<std::string> acknowledged;
    InsertOn(server, acknowledged, 1);
    ExpectOn(*a_, acknowledged);
    server.Stop();
  }
  std::printf("start with a main and an archive database: %.1f s, with a silent listed host %.1f s\n",
              start_time[0], start_time[1]);
  // DbHostTimeout's 10 s, once for both databases (each its own wait before).
  EXPECT_LT(start_time[1], start_time[0] + 10 + 6);

  // No host accepted, with an operator logged in and four more trying.
  server_ = std::make_unique<TavServerProcess>("tav");
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  Insert(1);
  LoseThePrimary();
  OperatorSession operating(*server_, fs::path(server_->Dir()) / "ws.txt");
  ASSERT_TRUE(operating.ok());
  ASSERT_TRUE(operating.Send("users", "admin"));
  ASSERT_TRUE(a_->Start("-c synchronous_standby_names="));
  ASSERT_TRUE(b_->StopFast());
  const size_t before = server_->Log().size();
  const auto load = Clock::now();
  std::vector<std::thread> operators;
  for (int i = 0; i < 4; ++i)
    operators.emplace_back([&] {
      while (Clock::now() - load < std::chrono::seconds(8))
        (void)Workstation(server_->Port(), "new-agreement " + Offer(), 20);
    });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  operating.Send("new-agreement " + Offer());
  // REST says so too, at its login's check.
  const std::string rest = CommandOutput("curl -s -w ' %{http_code}' -u admin:" + std::string(kPassword) +
                                         " 'http://127.0.0.1:" + std::to_string(server_->HttpPort()) +
                                         "/docs/agreement/" + acknowledged_.front() + "'");
  for (std::thread& t : operators) t.join();
  operating.Close();
  const std::string said = operating.Said();
  const std::string refused = "The database (DSN 'tav') is refused and waits for an administrator: Database host " +
                              HostOf(*a_) + " refused: its timeline 1 is lower than timeline 2";
  EXPECT_NE(said.find(refused), std::string::npos) << said;
  EXPECT_NE(said.find("fence the old primary"), std::string::npos) << said;
  EXPECT_NE(rest.find(refused), std::string::npos) << rest;
  EXPECT_EQ(rest.substr(rest.size() - 4), " 503") << rest;
  const std::string during = server_->Log().substr(before);
  const size_t lines = Count(during, "Создать новый договор не удалось. RC: 2147680257, Ошибка: ");
  const size_t named = Count(during, "Создать новый договор не удалось. RC: 2147680257, Ошибка: " + refused);
  std::printf("no host accepted: %zu Error lines of refused inserts in %.1f s, %zu of them naming the refusal\n",
              lines, std::chrono::duration<double>(Clock::now() - load).count(), named);
  EXPECT_EQ(lines, named) << during;
  EXPECT_GE(named, 1u) << during;
  EXPECT_LE(named, 2u) << during;
  ASSERT_TRUE(b_->Start(""));
  ASSERT_GE(ServedAgainAfter(Clock::now()), 0) << server_->Log();
  ExpectAcknowledgedOn(*b_);
  server_->Stop();
  a_->Kill();
  std::printf("wall time %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
}

// ---- The server's own mark and the database's own identity ------------------
//
// What the server keeps as proof that a host holds its writes is a row of
// its own, sealed with a secret of its timeline file, and the database is
// known by an identity that travels with its data: a twin another server
// wrote to or whose row was raised by hand, an older dump restored into
// another cluster and the database left behind by a move get nothing; a
// whole move after a clean stop is taken; a database made new is told as
// such and refused for good; each refusal's remedy, done as written, lets
// the next start in; an edited row is said at the first write and written
// again; a row another session holds holds no operator.
class StandbyGuard : public Standby {
 protected:
  // The data source of the replication page's form named `name` for the
  // database on the node alone, replacing one of that name.
  void SetSource(const std::string& name, const Node& node, const std::string& database) {
    std::istringstream in(ReadAll(base_ / "odbc.ini"));
    std::string kept, line;
    bool skipping = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == '[') skipping = line == "[" + name + "]";
      if (!skipping) kept += line + "\n";
    }
    std::string section = ReadmeDataSource();
    ReplaceAll(section, "[tav]", "[" + name + "]");
    ReplaceAll(section, "db1.example.net,db2.example.net", "127.0.0.1");
    ReplaceAll(section, "port=5432,5432", "port=" + std::to_string(node.Port()));
    ReplaceAll(section, "Database=tav\n", "Database=" + database + "\n");
    std::ofstream(base_ / "odbc.ini", std::ios::binary) << kept << "\n" << section;
  }
  // A plain dump of the database on the node (pg_dump as the server's
  // role), restored into a database made empty on another node.
  static void DumpInto(const Node& from, const std::string& database, const Node& to, const std::string& into) {
    const std::string dump = tavtest::ProcessScratch() + "dump-" + database + ".sql";
    ASSERT_EQ(std::system((PgBin() + "/pg_dump -h 127.0.0.1 -p " + std::to_string(from.Port()) + " -U tav -d " +
                           database + " -f '" + dump + "' 2>&1").c_str()),
              0);
    ASSERT_EQ(to.Psql("CREATE DATABASE " + into + " ENCODING 'WIN1251' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;",
                      "postgres"),
              "");
    ASSERT_EQ(to.Psql(ReadAll(dump), into).find("ERROR"), std::string::npos);
  }
  // The command a refusal names ("(sed -i '...' FILE)"), run as the
  // administrator types it.
  static bool RunRemedy(const std::string& text) {
    const size_t at = text.find("(sed -i '");
    const size_t end = at == std::string::npos ? at : text.find("), and start it", at);
    if (end == std::string::npos) return false;
    return std::system(text.substr(at + 1, end - at - 1).c_str()) == 0;
  }
  // The agreements on the node's database.
  static std::string Agreements(const Node& node, const std::string& database = "tav") {
    return node.Psql("SELECT count(*) FROM agr", database);
  }
  // Every acknowledged number once on the node, and none of another
  // server's there too: no number given to two agreements.
  static void ExpectNoNumberTwice(const Node& node, const std::vector<std::string>& ours,
                                  const std::string& database = "tav") {
    std::string numbers;
    for (const std::string& n : ours) numbers += (numbers.empty() ? "('" : "'),('") + n;
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(node.Psql("SELECT count(*) FROM (VALUES " + numbers + "')) v(n) JOIN agr a ON a.agrnum = v.n", database),
              "0")
        << "a number this server gave is also on " << database;
  }
  // The median seconds of four operators' new agreements over the span,
  // and how many were answered.
  static std::pair<double, size_t> Pace(const TavServerProcess& server, std::chrono::seconds span) {
    std::mutex mutex;
    std::vector<double> took;
    std::vector<std::thread> operators;
    const auto start = Clock::now();
    for (int i = 0; i < 4; ++i)
      operators.emplace_back([&] {
        while (Clock::now() - start < span) {
          const auto began = Clock::now();
          const tavtest::CommandResult r = Workstation(server.Port(), "new-agreement " + Offer(), 30);
          const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
          std::lock_guard lock(mutex);
          if (r.code == 0) took.push_back(seconds);
        }
      });
    for (std::thread& t : operators) t.join();
    if (took.empty()) return {1e9, 0};
    std::sort(took.begin(), took.end());
    return {took[took.size() / 2], took.size()};
  }
};

// A with two standbys B and C, both promoted from one point; the server
// writes to B while a second server (its folder, its timeline file, a
// data source naming C alone) writes to C; B is lost and C takes its
// address. C holds writes of another server's, whose mark is not this
// server's: nothing is written to it, and neither once this server's row
// there, or the earlier build's, is raised by hand.
TEST_F(StandbyGuard, ATwinASecondServerWroteToOrWhoseRowWasRaisedByHandGetsNothing) {
  const auto started = Clock::now();
  const std::string system = System();
  Node c(base_ / "c", tavtest::FreePort());
  ASSERT_TRUE(c.StandbyOf(*a_, "db3")) << ReadAll(base_ / "c" / "log");
  server_ = std::make_unique<TavServerProcess>("tav");
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  Insert(2);
  bool replayed = false;
  for (int i = 0; i < 200 && !replayed; ++i) {
    replayed = Agreements(c) == std::to_string(acknowledged_.size());
    if (!replayed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(replayed) << Agreements(c);
  LoseThePrimary();
  ASSERT_TRUE(c.Promote());
  SetSource("tav_c", c, "tav");
  TavServerProcess other("tav_c");
  std::vector<std::string> others;
  ASSERT_TRUE(other.Start()) << other.Output() << other.Log();
  for (int round = 0; round < 3; ++round) {
    InsertOn(other, others, 1);
    Insert(1);
  }
  other.Stop();
  ExpectAcknowledgedOn(*b_);
  ExpectOn(c, others);
  const std::string row = b_->Psql("SELECT name FROM system WHERE name LIKE 'replication_mark_%'");
  const std::string b_value = b_->Psql("SELECT value FROM system WHERE name = '" + row + "'");
  ASSERT_NE(b_value.find('-'), std::string::npos) << b_value;

  b_->Kill();
  ASSERT_TRUE(c.MoveTo(b_->Port())) << ReadAll(base_ / "c" / "log");
  // Then this server's row on C raised past B's by hand (its seal kept),
  // and the earlier build's row with it.
  const uint64_t counter = std::strtoull(b_value.c_str(), nullptr, 10);
  const std::string forged = std::to_string(counter + 100) + b_value.substr(b_value.find('-'));
  struct Step {
    const char* what;
    std::string sql;
    std::string said;
  } steps[] = {
      {"written to by a second server", "",
       "Database host " + HostOf(*b_) + " refused: it lacks what this server wrote to the database tav of the "
       "database system " + system + " on timeline 2: its replication_mark in system is "},
      {"its row raised by hand",
       "UPDATE system SET value = '" + forged + "' WHERE name = '" + row +
           "'; UPDATE system SET value = '999999' WHERE name = 'replication_mark';",
       "its replication_mark in system is '" + forged + "' (row " + row +
           "), which is no mark this server wrote, where mark "},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (!step.sql.empty()) {
      ASSERT_EQ(c.Psql(step.sql), "");
    }
    const std::string on_c = Agreements(c);
    // Refused openings keep their slowing pace: tried until one says it.
    const auto since = Clock::now();
    bool said = false;
    for (int i = 0; !said && (i < 3 || Clock::now() - since < kServedAgainBound); ++i) {
      const tavtest::CommandResult r = Workstation(server_->Port(), "new-agreement " + Offer(), 30);
      EXPECT_NE(r.code, 0) << r.out;
      said = i >= 2 && server_->Log().find(step.said) != std::string::npos;
      if (!said && i >= 2) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(said) << server_->Log();
    EXPECT_EQ(Agreements(c), on_c) << "written to the twin";
  }
  server_->Stop();
  c.Kill();
  std::printf("wall time %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
}

// The server's database on a data source that names its host alone. A
// dump taken while it writes, restored into a new cluster after more
// writes and a clean stop, the data source pointed at it: refused for
// good (exit 4), nothing given again. A dump taken after the clean stop
// (the whole database moved), under another name: taken without a word.
// Pointed back at the database left behind after writing to the moved
// one: refused for good, nothing given again. Then the remedy of the only
// host, done as written, lets the next start in.
TEST_F(StandbyGuard, AnOlderDumpAndTheDatabaseLeftBehindGetNothingAndAWholeMoveIsTaken) {
  const auto started = Clock::now();
  Node d(base_ / "d", tavtest::FreePort());
  ASSERT_TRUE(d.InitPrimary()) << ReadAll(base_ / "d" / "log");
  SetSource("tav_moving", *a_, "tav");
  server_ = std::make_unique<TavServerProcess>("tav_moving");
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  Insert(2);
  DumpInto(*a_, "tav", d, "tav_old");
  Insert(3);
  ASSERT_EQ(server_->Stop(), 0);
  const std::string identity = a_->Psql("SELECT value FROM system WHERE name = 'database_id'");
  ASSERT_EQ(identity.size(), 32u) << identity;

  const auto refused_for_good = [&](const std::string& cause) {
    EXPECT_FALSE(server_->Start());
    EXPECT_TRUE(WIFEXITED(server_->StartStatus()) && WEXITSTATUS(server_->StartStatus()) == 4)
        << server_->StartStatus() << server_->Output();
    EXPECT_NE(server_->Output().find("refused: it lacks what this server wrote to the database "), std::string::npos)
        << server_->Output();
    EXPECT_NE(server_->Output().find(cause), std::string::npos) << server_->Output();
    EXPECT_NE(server_->Output().find("it is the data source's only host: point the data source at the host that "
                                     "holds mark "),
              std::string::npos)
        << server_->Output();
  };
  // The older dump in a new cluster.
  SetSource("tav_moving", d, "tav_old");
  const std::string on_old_dump = Agreements(d, "tav_old");
  refused_for_good("(a copy of it in another database system: a restore of a backup or of a dump, or the database "
                   "left behind when it was moved)");
  EXPECT_EQ(Agreements(d, "tav_old"), on_old_dump) << "a number given again";

  // The whole database, after the clean stop, under another name.
  DumpInto(*a_, "tav", d, "tav_moved");
  SetSource("tav_moving", d, "tav_moved");
  const size_t before_move = server_->Log().size();
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  EXPECT_EQ(server_->Log().find(" refused: ", before_move), std::string::npos) << server_->Log().substr(before_move);
  std::vector<std::string> moved;
  InsertOn(*server_, moved, 2);
  ExpectOn(d, acknowledged_, "tav_moved");
  ExpectOn(d, moved, "tav_moved");
  ASSERT_EQ(server_->Stop(), 0);

  // Back to the database left behind.
  SetSource("tav_moving", *a_, "tav");
  const std::string left_behind = Agreements(*a_);
  refused_for_good("(a copy that took writes beside the host this server wrote to");
  EXPECT_EQ(Agreements(*a_), left_behind) << "a number given again";
  ExpectNoNumberTwice(*a_, moved);

  // Going on with it on purpose: the remedy as written.
  ASSERT_TRUE(RunRemedy(server_->Output())) << server_->Output();
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  Insert(1);
  server_->Stop();
  std::printf("wall time %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
}

// The database made new under the server (created and installed again,
// or created again empty): the start is refused for good (exit 4) with
// words that say so and what to do for a new installation on purpose,
// never the fencing advice; that step as written, then the installation
// the next start asks for, lets the server in. A timeline file of the
// earlier build's one line: its marks are taken over without a word; one
// whose mark the database lacks is refused, and the line's removal as
// the refusal says it lets the next start in.
TEST_F(StandbyGuard, ADatabaseMadeNewIsRefusedForGoodAndEachRemedyAsWrittenLetsTheNextStartIn) {
  const auto started = Clock::now();
  server_ = std::make_unique<TavServerProcess>("tav");
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  Insert(1);
  ASSERT_EQ(server_->Stop(), 0);
  const std::string identity = a_->Psql("SELECT value FROM system WHERE name = 'database_id'");
  const std::string file = server_->Dir() + "/db_timeline";
  const std::string install =
      tavtest::FullSchemaScript(kOwnCode) +
      "\nINSERT INTO \"user\" (id, name, password, perms, snils, e_mail, fio, phone, modify_time, is_frozen, "
      "pwd_modify_time, login_errors) VALUES (1, 'admin', '" +
      tav::security::HashPassword(kPassword) + "', 201215, '', 'e', 'f', 'p', '2026-01-01 00:00:00', 0, NULL, 0);";
  const auto make_new = [&](bool installed) {
    ASSERT_EQ(a_->Psql("DROP DATABASE tav;", "postgres"), "");
    ASSERT_EQ(a_->Psql("CREATE DATABASE tav ENCODING 'WIN1251' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;",
                       "postgres"),
              "");
    if (installed) {
      ASSERT_EQ(a_->Psql(install).find("ERROR"), std::string::npos);
    }
    // What was acknowledged went with the database.
    acknowledged_.clear();
  };
  struct Case {
    const char* what;
    bool installed;
    std::string cause;
  } cases[] = {
      {"created and installed again", true,
       "it has no database_id row in system (a database made new: created or installed again)"},
      {"created again, empty", false, "it has no table system (a database made new: created again, and not installed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string kept = ReadAll(file);
    const std::string known = kept.substr(kept.find("\nmain ") + 6, 32);
    make_new(c.installed);
    EXPECT_FALSE(server_->Start());
    EXPECT_TRUE(WIFEXITED(server_->StartStatus()) && WEXITSTATUS(server_->StartStatus()) == 4)
        << server_->StartStatus() << server_->Output();
    const std::string out = server_->Output();
    EXPECT_NE(out.find("tavserver: start-up failed: the main database (DSN 'tav') cannot be opened: Database host " +
                       HostOf(*a_) + " refused: the database tav is not the one this server wrote to (database_id " +
                       known + "): " + c.cause +
                       ": no host of the data source is accepted; point the data source at the database this server "
                       "wrote to; if this one was made new on purpose (a new installation: docs/install.md), stop the "
                       "server, remove the lines of the database " + known + " from db_timeline (sed -i '/ " + known +
                       " /d' " + file + "), and start it"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("fence"), std::string::npos) << out;
    ASSERT_TRUE(RunRemedy(out)) << out;
    if (!c.installed) {
      // The next cause, the installation, with its own words.
      EXPECT_FALSE(server_->Start());
      EXPECT_TRUE(WIFEXITED(server_->StartStatus()) && WEXITSTATUS(server_->StartStatus()) == 4)
          << server_->StartStatus();
      EXPECT_NE(server_->Output().find("holds none of the "), std::string::npos) << server_->Output();
      ASSERT_EQ(a_->Psql(install).find("ERROR"), std::string::npos);
    }
    ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
    Insert(1);
    ASSERT_EQ(server_->Stop(), 0);
    EXPECT_NE(a_->Psql("SELECT value FROM system WHERE name = 'database_id'"), identity);
  }

  // The earlier build's file: one line of the system, its database's mark
  // beside it, and the database's row of that build.
  const std::string system = System();
  ASSERT_EQ(a_->Psql("INSERT INTO system (name, value) VALUES ('replication_mark', '7');"), "");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << system << " 1 " << HostOf(*a_) << " 0/0 tav=7\n";
  const size_t before = server_->Log().size();
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  EXPECT_EQ(server_->Log().find(" refused: ", before), std::string::npos) << server_->Log().substr(before);
  Insert(1);
  ASSERT_EQ(server_->Stop(), 0);
  EXPECT_EQ(ReadAll(file).find("tav=7"), std::string::npos) << "taken over: " << ReadAll(file);
  EXPECT_NE(ReadAll(file).find("\nmain "), std::string::npos) << ReadAll(file);
  // One whose mark the database lacks.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << system << " 1 " << HostOf(*a_) << " 0/0 tav=99\n";
  EXPECT_FALSE(server_->Start());
  EXPECT_TRUE(WIFEXITED(server_->StartStatus()) && WEXITSTATUS(server_->StartStatus()) == 2)
      << "another listed host may be promoted: " << server_->StartStatus();
  const std::string out = server_->Output();
  EXPECT_NE(out.find("its replication_mark in system is 7, below mark 99 this server last wrote there"),
            std::string::npos)
      << out;
  const std::string step = "stop the server, remove the line of the database system " + system + " from db_timeline";
  EXPECT_NE(out.find(step), std::string::npos) << out;
  // The line removed as it is named; the file keeps what else it holds.
  ASSERT_EQ(std::system(("sed -i '/^" + system + " /d' '" + file + "'").c_str()), 0);
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  Insert(1);
  ExpectAcknowledgedOn(*a_);
  server_->Stop();
  std::printf("wall time %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
}

// The mark's row set to 0, to text, and deleted by hand while the server
// writes: said at the first write that meets it, the operators served, the
// row written again, so a blip of the primary's sessions is served too.
// The row held by another session's transaction, with LockTimeout 1 and
// 0 (no bound): the operators keep their pace (the median within twice
// the control's) and log in, and the log names the session once.
TEST_F(StandbyGuard, AnEditedRowIsSaidAtOnceAndAHeldOneHoldsNoOperator) {
  const auto started = Clock::now();
  server_ = std::make_unique<TavServerProcess>("tav");
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  Insert(1);
  const std::string row = a_->Psql("SELECT name FROM system WHERE name LIKE 'replication_mark_%'");
  ASSERT_FALSE(row.empty());
  struct Edit {
    const char* what;
    std::string sql;
    std::string said;
  } edits[] = {
      {"set to 0", "UPDATE system SET value = '0' WHERE name = '" + row + "'",
       ") holds '0', which is no mark this server wrote (its last there is "},
      {"set to text", "UPDATE system SET value = 'abc' WHERE name = '" + row + "'",
       ") holds 'abc', which is no mark this server wrote (its last there is "},
      {"deleted", "DELETE FROM system WHERE name = '" + row + "'",
       ") was deleted by another session: this server's mark "},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    ASSERT_EQ(a_->Psql(e.sql + ";"), "");
    const size_t before = server_->Log().size();
    Insert(1);
    const std::string after = server_->Log().substr(before);
    EXPECT_EQ(Count(after, "Error   Database  The replication_mark row of system (DSN 'tav') (" + row + e.said), 1u)
        << after;
    EndSessions(*a_);
    ASSERT_GE(ServedAgainAfter(Clock::now()), 0) << server_->Log();
    EXPECT_EQ(server_->Log().find(" refused: ", before), std::string::npos) << server_->Log().substr(before);
  }
  ASSERT_EQ(server_->Stop(), 0);

  const std::string rows = "SELECT string_agg(name, ' ' ORDER BY name) FROM system WHERE name LIKE 'replication_mark_%'";
  for (const int timeout : {1, 0}) {
    SCOPED_TRACE(timeout);
    // A server of its own (its own secret, so a row of its own).
    const std::string before = " " + a_->Psql(rows) + " ";
    TavServerProcess server("tav");
    server.AddCommonSettings("LockTimeout=" + std::to_string(timeout) + "\r\n");
    ASSERT_TRUE(server.Start()) << server.Output() << server.Log();
    std::string own;
    std::istringstream names(a_->Psql(rows));
    for (std::string name; names >> name;)
      if (before.find(" " + name + " ") == std::string::npos) own = name;
    ASSERT_FALSE(own.empty()) << a_->Psql(rows);
    const auto [control, control_count] = Pace(server, std::chrono::seconds(5));
    // An administrator's transaction holds the row meanwhile.
    const std::string holder = (base_ / "holder.sql").string();
    std::ofstream(holder) << "BEGIN;\nSELECT value FROM system WHERE name = '" << own
                          << "' FOR UPDATE;\nSELECT pg_sleep(9);\nCOMMIT;\n";
    const std::string command = PgBin() + "/psql -X -q -h 127.0.0.1 -p " + std::to_string(a_->Port()) +
                                " -U tav -d tav -f '" + holder + "' >/dev/null 2>&1";
    std::thread session([&] { (void)std::system(command.c_str()); });
    struct Joined {
      std::thread& thread;
      ~Joined() {
        if (thread.joinable()) thread.join();
      }
    } joined{session};
    bool held = false;
    for (int i = 0; i < 100 && !held; ++i) {
      held = a_->Psql("SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND query LIKE "
                      "'SELECT pg_sleep(9)%'",
                      "postgres") == "1";
      if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(held);
    const auto [during, during_count] = Pace(server, std::chrono::seconds(5));
    session.join();
    std::printf("LockTimeout=%d: median %.3f s (%zu agreements) while the row is held, %.3f s (%zu) without\n",
                timeout, during, during_count, control, control_count);
    EXPECT_GT(during_count, 0u);
    EXPECT_LE(during, 2 * control);
    const std::string log = server.Log();
    EXPECT_EQ(Count(log, "The replication_mark row of system (DSN 'tav') is held by another session (process "), 1u)
        << log;
    EXPECT_NE(log.find(", application 'psql', user 'tav'): writing transactions are committed without raising the "
                       "mark until it is free"),
              std::string::npos)
        << log;
    std::vector<std::string> numbers;
    InsertOn(server, numbers, 1);
    server.Stop();
    EXPECT_NE(server.Log().find(") is free again: "), std::string::npos) << server.Log();
  }
  a_->Kill();
  std::printf("wall time %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
}


}  // namespace
