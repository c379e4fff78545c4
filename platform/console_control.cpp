/*
 * Turns console signals into calls of one handler on a watcher thread. Install blocks the signals,
 * stores the handler and starts Watch, which collects them with sigwait; g_mutex guards the
 * handler and the running flag that both sides share.
 */
#include "platform/console_control.h"

#include <pthread.h>

#include <csignal>
#include <mutex>
#include <thread>

namespace platform {
namespace {

std::mutex g_mutex;
ConsoleControl::Handler g_handler;
std::thread g_watcher;
bool g_running = false;

sigset_t ConsoleSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGUSR2);  // private wake-up for Uninstall
  return set;
}

ConsoleEvent Translate(int sig) {
  switch (sig) {
    case SIGINT:
      return ConsoleEvent::CtrlC;
    case SIGQUIT:
      return ConsoleEvent::Break;
    case SIGHUP:
      return ConsoleEvent::Close;
    default:
      return ConsoleEvent::Shutdown;
  }
}

void Watch() {
  sigset_t set = ConsoleSignals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    ConsoleControl::Handler handler;
    {
      std::lock_guard lock(g_mutex);
      if (!g_running) return;
      // Copied so that the call below runs without holding g_mutex.
      handler = g_handler;
    }
    if (sig == SIGUSR2) continue;
    if (handler) handler(Translate(sig));
  }
}

}  // namespace

void ConsoleControl::BlockSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t set = ConsoleSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ConsoleControl::Install(Handler handler) {
  // Must precede the thread's creation: the watcher inherits the mask, and sigwait needs its
  // signals blocked.
  BlockSignals();
  std::lock_guard lock(g_mutex);
  g_handler = std::move(handler);
  if (!g_running) {
    g_running = true;
    g_watcher = std::thread(Watch);
  }
}

void ConsoleControl::Uninstall() {
  {
    std::lock_guard lock(g_mutex);
    if (!g_running) return;
    // Cleared before the wake-up signal, so Watch sees false and returns. The join waits outside
    // the lock because Watch needs g_mutex to get there.
    g_running = false;
    g_handler = nullptr;
  }
  pthread_kill(g_watcher.native_handle(), SIGUSR2);
  g_watcher.join();
}

}  // namespace platform
