// tavserver-stop NAME: sets the named stop event of the TavServer that was
// started with -ENAME, which then stops in order.
// Exit codes: 0 the event was set; 1 no name was given; 2 no server of that
// name runs (or its event cannot be reached): the reason on standard error.
#include <iostream>
#include <string>

#include "platform/named_event.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]).empty() || argv[1][0] == '-') {
    std::cout << "Usage: tavserver-stop NAME" << std::endl;
    return 1;
  }
  std::string error;
  if (!platform::NamedEvent::SetExisting(argv[1], &error)) {
    std::cerr << "tavserver-stop: " << error << std::endl;
    return 2;
  }
  return 0;
}
