// The run of TavDbSetup: the database-action warnings, the argument vector
// built from the parameter records, the child process with its output on a
// pipe, the reader thread that hands each line to the user-interface thread,
// and the exit code. Passwords reach the child on its standard input, never
// on its command line. Start, Next and WaitInstaller run on the user-interface
// thread; the reader thread only reads the pipe and hands lines over.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/settings/config_param.h"
#include "config-tool/command_line.h"
#include "config-tool/progress_log.h"

namespace tav::config {

// Asks the first database-action warning that applies; 0 to go on, 1 when
// the user declined.
int ConfirmDbActions(const ConfigSchema& records, ProgressLog& log);

struct InstallerCommand {
  std::string program;            // D/tavdbsetup
  std::vector<std::string> args;  // argv, the program first
  std::string display;            // the command line as shown in the log
  std::string input;              // the password lines for standard input
};

// program_dir: the folder of tavdbsetup (InstallerProgramDir).
InstallerCommand BuildInstallerCommandLine(const ConfigSchema& records, Action action, TargetVersion version,
                                       const std::string& program_dir, const std::string& transcript);

// Where the installer run takes tavdbsetup and its working directory: the
// install directory D (D/tavdbsetup, D/db) where those are there, else the
// installed layout (tavdbsetup beside this program, the "db" folder of the
// installation's data folder); D's own when neither is.
std::string InstallerProgramDir(const std::string& install_dir);
std::string InstallerScriptDir(const std::string& install_dir);

// Splits the bytes of a pipe into lines at "\n", without a "\r" before it;
// a line may span reads.
class LineSplitter {
 public:
  void Feed(const char* data, size_t size, const std::function<void(const std::string&)>& line);
  // The rest after the last line feed, when there is one.
  void Finish(const std::function<void(const std::string&)>& line);

 private:
  std::string pending_;
};

class InstallerProcess {
 public:
  struct Event {
    bool finished = false;  // the pipe ended (after every line)
    std::string line;
  };

  InstallerProcess() = default;
  ~InstallerProcess();
  InstallerProcess(const InstallerProcess&) = delete;
  InstallerProcess& operator=(const InstallerProcess&) = delete;

  // Starts the program in working_dir; 0, or the errno of the failure.
  int Start(const InstallerCommand& command, const std::string& working_dir);
  // The next line or the end; waits up to wait_ms (-1: without limit).
  std::optional<Event> Next(int wait_ms);
  // Waits for the child: its exit code, 254 when it ended without one (a
  // signal), 255 when the wait failed. Joins the reader.
  int WaitInstaller();

 private:
  void PipeReader(int fd);

  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Event> events_;
  bool discard_ = false;  // WaitInstaller() began: lines are no longer taken
};

}  // namespace tav::config
