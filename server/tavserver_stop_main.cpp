// tavserver-stop NAME: sets the named stop event of the TavServer that was
// started with -ENAME, which then stops in order.
// Exit codes: 0 the event was set; 1 no name was given.
#include <iostream>
#include <string>

#include "platform/named_event.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]).empty() || argv[1][0] == '-') {
    std::cout << "Usage: tavserver-stop NAME" << std::endl;
    return 1;
  }
  platform::NamedEvent event(argv[1]);
  event.Set();
  return 0;
}
