// tav-password-hash: reads one password line from standard input and
// prints its salted stored form (the form of the user table's password
// column). The password itself is never printed.
// Exit codes: 0 printed; 1 no password on standard input (or an argument).
#include <iostream>
#include <string>

#include "common/security/password_hash.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string arg = argv[1];
    const bool help = arg == "--help" || arg == "-h";
    (help ? std::cout : std::cerr) << "usage: tav-password-hash < PASSWORD-LINE\n"
                                   << "prints the salted stored form of the password read from standard input"
                                   << std::endl;
    return help ? 0 : 1;
  }
  std::string password;
  if (!std::getline(std::cin, password) || password.empty()) {
    std::cerr << "tav-password-hash: no password on standard input" << std::endl;
    return 1;
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  std::cout << tav::security::HashPassword(password) << std::endl;
  password.assign(password.size(), '\0');
  return 0;
}
