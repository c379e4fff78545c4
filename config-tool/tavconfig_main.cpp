// TavConfig: completes and writes TavServer's configuration and runs the
// database installer, on a terminal or without one.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config-tool/app.h"
#include "config-tool/headless.h"
#include "config-tool/terminal_ui.h"

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  tav::config::CommandLine probe;
  tav::config::ParseCommandLine(args, probe);
  const bool terminal = !probe.headless && probe.editsFile.empty() && ::isatty(STDIN_FILENO) &&
                        ::isatty(STDOUT_FILENO) && tav::config::TerminalAvailable();
  if (!terminal) {
    tav::config::HeadlessFrontend ui(probe.editsFile);
    return tav::config::CTavConfigApp(ui, args).Run();
  }
  tav::config::TerminalFrontend ui;
  return tav::config::CTavConfigApp(ui, args).Run();
}
