// tavserver: the program entry of TavServer. Installs the process guards
// (crash report, console signals taken by one thread), builds the
// application, reads the command line, starts the server, runs the main
// loop until a stop and cleans up.
//
// Exit codes (CBraskoApp::kExit...): 0 after a regular stop; 1 when the
// command line is refused; 2 when start-up failed but may work later (the
// database not reachable yet, a port held; the reason is in the log and on
// the standard error stream); 3 after a stop that nobody asked for, caused
// by a fatal error (the network module gave up on the mail service, the
// database failed); 4 when start-up was refused for a cause only an
// administrator mends (a setting that is not valid, a missing or
// unreadable settings file, a data source that does not exist, a database
// without a user, one that lacks a table or view the server uses or whose
// role may not use one as the server does, a log that cannot be opened for
// another reason than a file system without space or inodes, which is 2). The unit restarts 2 and 3 and never 1 or 4.
#include <malloc.h>

#include <exception>
#include <iostream>
#include <memory>
#include <thread>

#include "common/log/logger.h"
#include "platform/console_control.h"
#include "platform/crash_report.h"
#include "server/brasko_app.h"
#include "server/command_line.h"
#include "transport/message_type_dictionary.h"

namespace {

void ConsoleCtrlHandler(platform::ConsoleEvent event) {
  if (event == platform::ConsoleEvent::Logoff) return;
  if (CBraskoApp* app = CBraskoApp::Get()) {
    std::cout << "Stop signal received (ctrl-c)" << std::endl;
    app->Shutdown();
  }
}

void StopSignalThreadProc(CBraskoApp* app) {
  try {
    CStopEvent* stop = app->GetStopEvent();
    if (!stop || !stop->Wait()) return;
    std::cout << "Stop signal received (global event)" << std::endl;
    app->Shutdown();
  } catch (...) {
    std::cout << "Stop signal thread exited due to exception" << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The heap keeps freed memory up to a bound instead of giving it back at
  // once: a list read in slices frees its driver's few megabytes of result
  // every turn and takes them again at the next, and each time the pages
  // came back from the system they were faulted in anew (a quarter of a
  // million faults for a list of a million agreements). Blocks above
  // 32 MB (a large list's rows and reply) stay mapped apart, so they still
  // grow without a copy and go back whole.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  platform::CrashReport::Install("TavServer.dmp");
  // Before any other thread: every later thread inherits the blocked mask.
  platform::ConsoleControl::Install(&ConsoleCtrlHandler);

  // The settings may log before the server knows its log folder: such
  // lines wait for the log instead of starting a file in the working folder.
  CLogger::Instance()->HoldUntilOpen();
  auto app = std::make_unique<CBraskoApp>();
  if (!ParseCommandLine(argc, argv, *CSettings::Instance(), *app, std::cout)) {
    platform::ConsoleControl::Uninstall();
    return CBraskoApp::kExitCommandLine;
  }
  CBraskoApp::Set(app.get());

  int code = CBraskoApp::kExitStartFailed;
  if (!app->Init()) {
    code = app->StartFailureExitCode();
  } else {
    std::thread stop_thread(&StopSignalThreadProc, app.get());
    std::cout << "TavServer started." << std::endl;
    app->Run();
    app->GetStopEvent()->Set();
    stop_thread.join();
    code = app->StoppedAfterFatalError() ? CBraskoApp::kExitFatalError : 0;
  }
  const int cleaned = app->Cleanup();
  if (code == 0) code = cleaned;

  CBraskoApp::Set(nullptr);
  platform::ConsoleControl::Uninstall();
  app.reset();
  trs::ClearMessageTypeDictionary();
  return code;
}
