// Console control events: SIGINT, SIGTERM, SIGQUIT and SIGHUP are blocked in every
// thread and taken by one watcher thread, which calls the installed handler
// (never from signal context). SIGPIPE is ignored for the whole process.
//
// Install() must run on the main thread before any other thread starts, so
// that every later thread inherits the blocked mask. Uninstall() stops the
// watcher; both are called from the main thread only.
#pragma once

#include <functional>

namespace platform {

enum class ConsoleEvent { CtrlC = 0, Break = 1, Close = 2, Logoff = 5, Shutdown = 6 };

class ConsoleControl {
 public:
  using Handler = std::function<void(ConsoleEvent)>;

  static void Install(Handler handler);
  static void Uninstall();
  // Blocks the console signals and ignores SIGPIPE in the calling thread
  // without starting a watcher (for programs that only need the mask).
  static void BlockSignals();
};

}  // namespace platform
