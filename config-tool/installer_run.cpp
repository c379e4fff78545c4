/*
 * Turns the parameter records into one run of the database installer and brings its output and
 * exit code back to the caller. The command builder yields the arguments, a printable form and the
 * password lines together, and Start feeds those lines to the child before it launches the reader
 * thread. That thread passes lines through a queue guarded by one mutex and one condition
 * variable, a line at a time, so the caller's pace holds back the reader. Callers take events with
 * Next until the finished one, then call WaitInstaller for the code.
 */
#include "config-tool/installer_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/path/data_dir.h"
#include "common/text/cp1251.h"
#include "config-tool/config_load.h"
#include "config-tool/result_codes.h"

extern char** environ;

using namespace tav::literals;

namespace tav::config {
namespace {

// Start removes these two variables from the environment it hands to the child.
constexpr const char* kPasswordEnv = "TAVDBSETUP_PASSWORD";
constexpr const char* kArchPasswordEnv = "TAVDBSETUP_ARCHPASSWORD";

}  // namespace

// At most one question is asked, in the order create, erase, non-empty: with createDB and eraseDB
// both set, just the create text appears. The texts go through "%s" so that a percent sign in them
// could not act as a format.
int ConfirmDbActions(const ConfigSchema& records, ProgressLog& log) {
  if (IsTrueText(ParamValue(records, "Config", "createDB")))
    return log.AskWarning(
        "%s",
        "Вы выбрали создавать объект базы данных на сервере СУБД. \nЭто может привести к потере данных. \n"
        "Базы данных с именами TAVCLI или TAVCLIMAIN и TAVCLIARCH могут быть стёрты, в зависимости от выбранной "
        "конфигурации.\nВы действительно хотите создать новый объект базы данных ?"_cp.data());
  if (IsTrueText(ParamValue(records, "Config", "eraseDB")))
    return log.AskWarning(
        "%s",
        "Вы выбрали очистить существующую базу данных на сервере СУБД. \nЭто может привести к потере данных. \n"
        "Содержимое баз данных, указанных в выбранном вами ODBC DSN будут стёрты.\nВы действительно хотите "
        "очистить базы данных ?"_cp.data());
  if (IsTrueText(ParamValue(records, "Config", "initNonEmptyDB")))
    return log.AskWarning(
        "%s",
        "Вы разрешили инициализировать существующую непустую базу данных на вашем сервере СУБД. \nЭто может "
        "привести к ошибкам при инициализации в случае конфликтов имён объектов базы данных. \nВ таких случаях "
        "вам придётся разрешать самостоятельно проблемы установки базы данных.\nОшибки инициализации можно будет "
        "проверить в журнале создания объектов БД ТАВ после установки.\nВы разрешаете инициализировать "
        "существующую непустую базу данных?"_cp.data());
  return 0;
}

// args and display grow side by side and have to stay in step: args is what runs, display is what
// people read. Passwords go to input alone, so display can be logged.
InstallerCommand BuildInstallerCommandLine(const ConfigSchema& records, Action action, TargetVersion version,
                                       const std::string& program_dir, const std::string& transcript) {
  auto value = [&](const char* section, const char* name) { return ParamValue(records, section, name); };
  const bool install = action == Action::kInstall;
  const bool one_db = IsTrueText(value("Config", "oneDB"));
  InstallerCommand c;
  c.program = program_dir + "/tavdbsetup";
  c.args.push_back(c.program);
  c.display = "\"" + c.program + "\"";
  // Quoting touches display only. The arguments reach the child as a vector without a shell, so
  // "main dsn" needs no quotes there: the argument is --dsn=main dsn, shown as "--dsn=main dsn" in
  // quotes.
  auto add = [&](const std::string& arg, bool quoted) {
    c.args.push_back(arg);
    c.display += quoted ? " \"" + arg + "\"" : " " + arg;
  };
  add(install ? "--install" : "--upgrade", false);
  add("-e", false);
  add("--out=" + transcript, true);
  add("--version=" + std::to_string(version.major) + "." + std::to_string(version.minor), false);
  add(std::string("--dbmode=") + (one_db ? "united" : "split"), false);
  // The create, erase and non-empty switches and the definitions belong to an install; an upgrade
  // leaves them out even when the records set them.
  if (install) {
    if (IsTrueText(value("Config", "createDB"))) add("--create", false);
    if (IsTrueText(value("Config", "initNonEmptyDB"))) add("--init-nonempty-db", false);
    if (IsTrueText(value("Config", "eraseDB"))) add("--force-erase-db", false);
    for (const std::string& define : std::vector<std::string>{
             "DATABASE=TAVCLI", "DBMAIN=TAVCLIMAIN", "DBARCH=TAVCLIARCH", "zul_id=" + value("Common", "zul_code")}) {
      c.args.push_back("-D");
      c.args.push_back(define);
      c.display += " -D " + define;
    }
  }
  add("--dsn=" + value("Common", "main_dsn"), true);
  if (!value("Common", "main_user").empty()) add("--user=" + value("Common", "main_user"), true);
  // A switch and its line are added together, so an empty password yields neither. The main
  // password comes before the archive one, and this order is the only thing that tells the two
  // lines apart.
  if (!value("Common", "main_pwd").empty()) {
    add("--password-stdin", false);
    c.input += value("Common", "main_pwd") + "\n";
  }
  // In united mode the archive values are left out even when filled in. In split mode the archive
  // source is passed even when empty.
  if (!one_db) {
    add("--archdsn=" + value("Common", "arch_dsn"), true);
    if (!value("Common", "arch_user").empty()) add("--archuser=" + value("Common", "arch_user"), true);
    if (!value("Common", "arch_pwd").empty()) {
      add("--archpassword-stdin", false);
      c.input += value("Common", "arch_pwd") + "\n";
    }
  }
  return c;
}

// When neither folder has an executable, the answer is still the install directory, so a failed
// start refers to the path there.
std::string InstallerProgramDir(const std::string& install_dir) {
  if (::access((install_dir + "/tavdbsetup").c_str(), X_OK) == 0) return install_dir;
  const std::string own = ProgramDir();
  if (!own.empty() && ::access((own + "/tavdbsetup").c_str(), X_OK) == 0) return own;
  return install_dir;
}

std::string InstallerScriptDir(const std::string& install_dir) {
  // With an error code object the check does not throw; a folder that cannot be examined counts as
  // absent.
  std::error_code ec;
  if (std::filesystem::is_directory(install_dir + "/db", ec)) return install_dir + "/db";
  const std::string data = InstalledDataDir();
  if (!data.empty() && std::filesystem::is_directory(data + "/db", ec)) return data + "/db";
  return install_dir + "/db";
}

void LineSplitter::Feed(const char* data, size_t size, const std::function<void(const std::string&)>& line) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '\n') {
      pending_ += data[i];
      continue;
    }
    // The "\r" is dropped only once its "\n" has come, so a pair split between two reads is still
    // recognised; a "\r" elsewhere stays in the line.
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    line(pending_);
    pending_.clear();
  }
}

void LineSplitter::Finish(const std::function<void(const std::string&)>& line) {
  // Output that ended with a line feed leaves nothing pending, so no extra empty line is reported.
  if (!pending_.empty()) line(pending_);
  pending_.clear();
}

// Destroying a running object blocks until the child ends. The reader has to be joined before its
// std::thread member goes, since destroying a joinable thread terminates the program.
InstallerProcess::~InstallerProcess() {
  if (pid_ > 0) WaitInstaller();
  if (reader_.joinable()) reader_.join();
}

// One object serves one run: discard_ is never reset, and assigning a new thread over a joinable
// reader_ would terminate the program.
int InstallerProcess::Start(const InstallerCommand& command, const std::string& working_dir) {
  int out[2], in[2];
  // Close-on-exec keeps the original pipe ends out of the child. With a copy of in[1] it would
  // hold its own input open and never see the end of it.
  if (::pipe2(out, O_CLOEXEC) != 0) return errno;
  if (::pipe2(in, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(out[0]);
    ::close(out[1]);
    return e;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates made here lose the close-on-exec flag and so survive into the program. Standard
  // output and error share one pipe, which keeps their lines in the order written.
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  // The directory changes in the child alone and before the program is executed, so a relative
  // program path would be looked up from working_dir.
  posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

  // The child gets the passwords of the records only, never one inherited.
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view v(*e);
    // The "=" is part of the comparison, so a variable whose name merely begins with one of these
    // is passed on.
    if (v.rfind(std::string(kPasswordEnv) + "=", 0) == 0 || v.rfind(std::string(kArchPasswordEnv) + "=", 0) == 0)
      continue;
    env.push_back(*e);
  }
  env.push_back(nullptr);
  std::vector<char*> argv;
  // The pointers borrow the strings of command.args, which outlive the spawn call.
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, command.program.c_str(), &actions, nullptr, argv.data(), env.data());
  // The child's ends are closed here next, whether or not the spawn worked: while this process
  // held out[1], the reader would never get an end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    // posix_spawn returns the error number itself. pid_ is still -1, so there is nothing to wait
    // for later.
    return rc;
  }
  pid_ = pid;
  // The password lines are short: they fit in the pipe at once.
  const std::string& input = command.input;
  size_t done = 0;
  // A write may take part of the data, so done marks where to go on. A child that closed its input
  // early ends the loop with EPIPE, provided SIGPIPE is ignored as main does; closing in[1] then
  // ends the child's input.
  while (done < input.size()) {
    const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(in[1]);
  const int fd = out[0];
  // The thread owns fd from here and closes it when the pipe ends.
  reader_ = std::thread([this, fd] { PipeReader(fd); });
  return 0;
}

void InstallerProcess::PipeReader(int fd) {
  LineSplitter splitter;
  // Each line waits until the user-interface thread has taken it.
  auto send = [this](const std::string& line) {
    std::unique_lock lock(mutex_);
    // After discarding begins the pipe is still read to its end, but lines are dropped without
    // waiting.
    if (discard_) return;
    events_.push_back(Event{false, line});
    changed_.notify_all();
    // The queue thus holds one line at most; a slow caller stops the reading, and a full pipe then
    // stops the child.
    changed_.wait(lock, [this] { return events_.empty() || discard_; });
  };
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    splitter.Feed(buffer, static_cast<size_t>(n), send);
  }
  // The unfinished last line has to go out before the end event, which promises that no line
  // follows.
  splitter.Finish(send);
  ::close(fd);
  std::lock_guard lock(mutex_);
  events_.push_back(Event{true, {}});
  changed_.notify_all();
}

// An empty result means the time ran out, not the end. After the finished event nothing more is
// queued, so a further call without limit would block forever.
std::optional<InstallerProcess::Event> InstallerProcess::Next(int wait_ms) {
  std::unique_lock lock(mutex_);
  auto ready = [this] { return !events_.empty(); };
  if (wait_ms < 0)
    changed_.wait(lock, ready);
  else if (!changed_.wait_for(lock, std::chrono::milliseconds(wait_ms), ready))
    return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  // Wakes the reader, which waits for the empty queue before it sends the next line.
  changed_.notify_all();
  return e;
}

// Take the events up to the finished one first: the child is awaited before discarding starts, and
// a child blocked on a full pipe cannot exit.
int InstallerProcess::WaitInstaller() {
  int code = kResultWaitFailed;
  if (pid_ > 0) {
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, 0);
    while (r < 0 && errno == EINTR);
    // An exit with 15 gives 15, while a child ended by a signal has no exit status and gives
    // kResultNoExitCode.
    if (r == pid_) code = WIFEXITED(status) ? WEXITSTATUS(status) : kResultNoExitCode;
    // Prevents a second wait for the same child; a repeated call returns kResultWaitFailed.
    pid_ = -1;
  }
  // Lines not taken yet must not hold the reader.
  {
    std::lock_guard lock(mutex_);
    discard_ = true;
    events_.clear();
    changed_.notify_all();
  }
  if (reader_.joinable()) reader_.join();
  return code;
}

}  // namespace tav::config
