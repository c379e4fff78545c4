// Whether the terminal that TERM names is known to the terminal database.
#include <ncurses.h>
#include <term.h>

#include <cstdlib>
#include <cstring>

#include "config-tool/terminal_ui.h"

namespace tav::config {

bool TerminalAvailable() {
  const char* term = std::getenv("TERM");
  if (!term || !*term || std::strcmp(term, "dumb") == 0) return false;
  int error = 0;
  if (setupterm(term, 1, &error) != OK) return false;
  del_curterm(cur_term);
  cur_term = nullptr;
  return true;
}

}  // namespace tav::config
