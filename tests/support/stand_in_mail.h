// Tests only: the mail settings of one participant of the stand-in mail and
// crypto service (its ticker, address, mailbox and signing key), and the
// small helpers of the tests that run the real tavserver against it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace tavtest {

inline std::string StandInSettings(const std::string& ticker, const std::string& email, const std::string& mailbox,
                                   const std::string& key) {
  return "[self]\nticker=" + ticker + "\nservice=TAV\nemail=" + email + "\n[recvParam]\nurl=imap://standin/" + ticker +
         "\nmailbox=" + mailbox + "\n[sendParam]\nurl=smtp://standin/send\n[profile0]\nkind=0\ndn=CN=" + ticker +
         ",O=Member,SNILS=12345678901\nticker=" + ticker + "\nready=1\nsignTreasury=ST\nkey=" + key + "\n";
}

// The text without its trailing line ends and blanks.
inline std::string TrimEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Polls until done holds or the bound passes; the last answer of done.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace tavtest
