// Strangers and clients with an account on the operator port, each attack
// for a few seconds against a real tavserver while a normal operator keeps
// logging in and reading: the server must answer the operator within a
// second, stay within its memory bound, give back its threads and
// descriptors once the attackers close, and keep its log small.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text/cp1251.h"
#include "platform/processors.h"
#include "tests/load/load_harness.h"

namespace {

using namespace std::chrono_literals;
using trstest::RawClient;

constexpr auto kAttackLength = 3s;

// A package header announcing size payload bytes, and the data header of type.
std::string Head(uint32_t size, uint32_t type) {
  std::string p(trs::kPackageHeadersSize, '\0');
  std::memcpy(p.data() + 4, &size, 4);
  std::memcpy(p.data() + 12, &type, 4);
  return p;
}

// Writes the bytes; false once the server closed the connection.
bool WriteSome(RawClient& c, const std::string& bytes) { return c.ok() && c.Write(bytes); }

// An attack that holds the connections `open` made until it is told to
// stop, then closes them.
std::function<void(const std::atomic<bool>&)> Hold(std::vector<std::unique_ptr<RawClient>>& open) {
  return [&open](const std::atomic<bool>& stop) {
    while (!stop) std::this_thread::sleep_for(50ms);
    open.clear();
  };
}

class OperatorPortLoad : public tavload::LoadTest {};

// One write of 5,000 logins with a wrong password, then close, from two
// connections at a time, five times a second.
TEST_F(OperatorPortLoad, LoginBurstThenClose) {
  std::string burst;
  for (uint32_t i = 0; i < 5000; ++i)
    burst += RawClient::Request(i + 1, trs::eLoginQuery, tavtest::TavServerProcess::LoginPayload("stranger", "x"));
  const uint16_t port = target_->Port();
  const tavload::Report r = target_->Attack(kAttackLength, [&](const std::atomic<bool>& stop) {
    while (!stop) {
      const auto next = std::chrono::steady_clock::now() + 200ms;
      std::vector<std::thread> threads;
      for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
          RawClient c(port);
          WriteSome(c, burst);
        });
      for (std::thread& t : threads) t.join();
      std::this_thread::sleep_until(next);
    }
  });
  target_->ExpectBounds(r);
}

// Login packages of 1 MB from 16 connections, sent again as soon as one is done.
TEST_F(OperatorPortLoad, BigLoginPackagesFromSixteenConnections) {
  const std::string big = RawClient::Request(
      1, trs::eLoginQuery, tavtest::TavServerProcess::LoginPayload("stranger", "x") + std::string(1 << 20, 'x'));
  const uint16_t port = target_->Port();
  const tavload::Report r = target_->Attack(kAttackLength, [&](const std::atomic<bool>& stop) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
      threads.emplace_back([&] {
        while (!stop) {
          RawClient c(port);
          while (!stop && WriteSome(c, big)) {
          }
        }
      });
    for (std::thread& t : threads) t.join();
  });
  target_->ExpectBounds(r);
}

// 500 connections each announce a 1 MB package and send nothing more.
TEST_F(OperatorPortLoad, FiveHundredConnectionsAnnounceOneMegabyte) {
  const uint16_t port = target_->Port();
  std::vector<std::unique_ptr<RawClient>> open;
  const tavload::Report r = target_->Attack(kAttackLength, Hold(open), false, [&] {
    for (int i = 0; i < 500; ++i) {
      open.push_back(std::make_unique<RawClient>(port));
      WriteSome(*open.back(), Head(1 << 20, trs::eLoginQuery).substr(0, 8));
    }
  });
  target_->ExpectBounds(r);
}

// 1,000 connections that never send a byte.
TEST_F(OperatorPortLoad, ThousandIdleConnections) {
  const uint16_t port = target_->Port();
  std::vector<std::unique_ptr<RawClient>> open;
  const tavload::Report r = target_->Attack(kAttackLength, Hold(open), false, [&] {
    for (int i = 0; i < 1000; ++i) open.push_back(std::make_unique<RawClient>(port));
  });
  target_->ExpectBounds(r);
}

// Another operator who logs in, then sends reads and never reads a reply,
// beside a stranger who sends requests before login and never reads the
// refusals.
TEST_F(OperatorPortLoad, ClientsThatNeverRead) {
  const uint16_t port = target_->Port();
  const std::string login = RawClient::Request(
      1, trs::eLoginQuery, tavtest::TavServerProcess::LoginPayload(target_->Other(), target_->Password()));
  std::string reads;
  for (uint32_t i = 0; i < 1000; ++i)
    reads += RawClient::Request(i + 2, trs::eGetParamQuery, std::string("zul_id") + '\0');
  std::string refused;
  for (uint32_t i = 0; i < 1000; ++i) refused += RawClient::Request(i + 2, trs::eGetParamQuery);
  const tavload::Report r = target_->Attack(kAttackLength, [&](const std::atomic<bool>& stop) {
    // Small receive buffers: the replies stay with the server. Each writer
    // blocks once the server stops reading; the end of the attack shuts the
    // sockets down under it.
    RawClient op(port, 4096), stranger(port, 4096);
    auto writer = [&](RawClient& c, const std::string& first, const std::string& rest) {
      if (!c.Write(first)) return;
      while (!stop && c.Write(rest)) {
      }
    };
    std::thread op_thread([&] { writer(op, login, reads); });
    std::thread stranger_thread([&] { writer(stranger, "", refused); });
    while (!stop) std::this_thread::sleep_for(50ms);
    ::shutdown(op.Handle(), SHUT_RDWR);
    ::shutdown(stranger.Handle(), SHUT_RDWR);
    op_thread.join();
    stranger_thread.join();
  });
  target_->ExpectBounds(r);
}

// Connects and logs in as name; false when the server refused.
bool LogIn(RawClient& c, const std::string& name, const std::string& password) {
  return c.ok() && tavload::LoadTarget::Ask(c, 1, trs::eLoginQuery, tavtest::TavServerProcess::LoginPayload(name, password));
}

// Whether the server's log holds the text (UTF-8) within a few seconds
// (lines below Error reach the file a quarter of a second after they are made).
bool LogShows(tavtest::TavServerProcess& server, const std::string& text) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    if (server.Log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Ten seconds of bad input, on a day whose log is already past its limit:
// a stranger's packages of a class no request has (22 bytes, 2,000 a
// write), a user's codes the server does not know, requests it may not
// make and requests whose payload breaks its size. The log grows by little,
// and a login, a failed login and a refused right are still written.
TEST(OperatorPortLog, BadInputIsCountedAndTheLinesThatMatterPassTheDailyLimit) {
  if (!tavtest::TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
  tavload::LoadTarget target("LogDailyLimit=1\r\n");
  target.SetLogPrefill(3 << 19);  // 1.5 MB: past the limit of 1 MB
  ASSERT_TRUE(target.Start()) << target.Why();
  tavtest::TavServerProcess::AddUser(target.Db(), 3, "chief", tav::security::HashPassword(target.Password()), 0x1 | 0x100);
  std::string unknown_class;
  for (uint32_t i = 0; i < 2000; ++i) unknown_class += RawClient::Request(i, 0x04000001u);
  std::string bad_requests;
  for (uint32_t i = 0; i < 500; ++i) {
    bad_requests += RawClient::Request(10 + i, 0x01010009u);                       // not in the table
    bad_requests += RawClient::Request(10 + i, 0x03000005u);                       // an administrator's
    bad_requests += RawClient::Request(10 + i, trs::eInsertAgrQuery, std::string(100, 'x'));  // too short
  }
  const uint16_t port = target.Port();
  const std::string other = target.Other(), password = target.Password();
  const tavload::Report r = target.Attack(10s, [&](const std::atomic<bool>& stop) {
    // A write that the server does not take within two seconds gives up, so the attack sees its stop.
    auto bounded = [](RawClient& c) {
      const timeval t{2, 0};
      setsockopt(c.Handle(), SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
      c.SetReceiveTimeout(5);
    };
    std::thread stranger([&] {
      while (!stop) {
        RawClient c(port);
        bounded(c);
        while (!stop && c.Write(unknown_class)) {
        }
      }
    });
    std::thread user([&] {
      while (!stop) {
        RawClient c(port);
        bounded(c);
        if (!LogIn(c, other, password)) {
          // Refused while the previous session of the user is still ending.
          std::this_thread::sleep_for(50ms);
          continue;
        }
        // The answers are read and dropped, so the server keeps reading.
        std::thread drain([&] {
          trstest::RawPackage p;
          while (c.Read(p)) {
          }
        });
        while (!stop && c.Write(bad_requests)) {
        }
        ::shutdown(c.Handle(), SHUT_RDWR);
        drain.join();
      }
    });
    stranger.join();
    user.join();
  });
  target.ExpectBounds(r);

  tavtest::TavServerProcess& server = target.Server();
  RawClient chief(port);
  chief.SetReceiveTimeout(5);
  EXPECT_TRUE(LogIn(chief, "chief", password));
  RawClient wrong(port);
  wrong.SetReceiveTimeout(5);
  ASSERT_TRUE(wrong.ok());
  EXPECT_FALSE(tavload::LoadTarget::Ask(wrong, 1, trs::eLoginQuery, tavtest::TavServerProcess::LoginPayload("chief", "wrong")));
  RawClient refused(port);
  refused.SetReceiveTimeout(5);
  ASSERT_TRUE(LogIn(refused, other, password));
  ASSERT_TRUE(refused.Write(RawClient::Request(2, 0x03000005u)));
  trstest::RawPackage answer;
  ASSERT_TRUE(refused.Read(answer));
  const uint32_t rc = answer.header.rc;
  EXPECT_EQ(rc, 0x80070005u) << "refused: not an administrator";
  EXPECT_TRUE(LogShows(server, "Пользователь chief вошел в систему.")) << server.Log().substr(3 << 19);
  EXPECT_TRUE(LogShows(server, "Пользователю chief не удалось войти в систему."));
  EXPECT_TRUE(LogShows(server, "Пользователь other не имеет прав администратора"));
  EXPECT_TRUE(LogShows(server, "Сообщение повторилось ещё ")) << "the bad input was counted";
}

// How many times the text (UTF-8) is in the log.
size_t LogCount(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// A stranger's flood of class-4 packages, a user's thousand codes of that
// class (each its own text), then the administrator's two failed logins
// from one address: sixteen of the user's lines and one count of the rest;
// the second failed login is counted, and the count (naming the user and
// the address) is in the log at the stop.
TEST(OperatorPortLog, RepeatedFailedLoginAfterAFloodIsWrittenAtTheStopAndAThousandKindsLeaveSixteenLines) {
  if (!tavtest::TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
  tavload::LoadTarget target("LogDailyLimit=1\r\n");
  ASSERT_TRUE(target.Start()) << target.Why();
  tavtest::TavServerProcess::AddUser(target.Db(), 3, "chief", tav::security::HashPassword(target.Password()), 0x1 | 0x100);
  const uint16_t port = target.Port();
  {
    std::string flood;
    for (uint32_t i = 0; i < 2000; ++i) flood += RawClient::Request(i, 0x04000001u);
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < until) {
      RawClient c(port);
      for (int i = 0; i < 20 && WriteSome(c, flood); ++i) {
      }
    }
  }
  {
    RawClient user(port);
    // The flood's packages still being read and refused on two cores can
    // hold the login's answer for some seconds.
    user.SetReceiveTimeout(30);
    ASSERT_TRUE(LogIn(user, target.Other(), target.Password()));
    std::string codes;
    for (uint32_t i = 0; i < 1000; ++i) codes += RawClient::Request(i, 0x04000100u + i);
    ASSERT_TRUE(user.Write(codes));
    // A request answered after them: the thousand were read.
    ASSERT_TRUE(tavload::LoadTarget::Ask(user, 5000, trs::eGetParamQuery, std::string("zul_id") + '\0'));
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Each refusal is waited for, so both tries are in before the stop
    // (on two cores the flood's leftovers can hold them some seconds).
    RawClient wrong(port);
    wrong.SetReceiveTimeout(30);
    ASSERT_TRUE(wrong.ok());
    ASSERT_TRUE(wrong.Write(
        RawClient::Request(1, trs::eLoginQuery, tavtest::TavServerProcess::LoginPayload("chief", "wrong"))));
    trstest::RawPackage answer;
    bool answered = false;
    while (!answered && wrong.Read(answer))
      if ((answer.header.type >> 24) == trs::scReply && answer.header.cookie == 1u) answered = true;
    ASSERT_TRUE(answered) << "the failed login is answered";
    const uint32_t rc = answer.header.rc;  // a packed field: copied before it is compared
    EXPECT_NE(rc, 0u);
  }
  tavtest::TavServerProcess& server = target.Server();
  EXPECT_TRUE(LogShows(server, "Пользователю chief не удалось войти в систему."));
  server.Stop();
  const std::string log = server.Log();
  EXPECT_EQ(LogCount(log, "От пользователя other получено недопустимое сообщение ["), 16u);
  EXPECT_EQ(LogCount(log, "Не записано сообщений других видов: 984 (видов: 984)"), 1u);
  EXPECT_EQ(LogCount(log, "Сообщение повторилось ещё 1 раз с адреса 127.0.0.1: Пользователю chief не удалось войти в систему."), 1u)
      << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

// Connect-and-close from 2,000 loopback addresses, then failed logins
// with a new user name each try from one address and from 2,000, on a day's
// limit of 1 MB: the log grows by a few kilobytes a second at most, and the
// administrator's login and failed login are written after them.
TEST(OperatorPortLog, StrangersOfManyAddressesAndNamesShareOneBudget) {
  if (!tavtest::TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
  tavload::LoadTarget target("LogDailyLimit=1\r\n");
  ASSERT_TRUE(target.Start()) << target.Why();
  tavtest::TavServerProcess::AddUser(target.Db(), 3, "chief", tav::security::HashPassword(target.Password()), 0x1 | 0x100);
  const uint16_t port = target.Port();
  auto address = [](int i) { return "127.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1); };
  // Each phase for about two seconds, from four threads, and on a busy
  // machine until it made at least a few dozen tries (within 20 s), so the
  // budget is measured against a flood whatever the machine's speed.
  auto phase = [&](const std::function<void(int)>& one) {
    std::atomic<int> next{0};
    const auto begun = std::chrono::steady_clock::now();
    const auto until = begun + 2s, latest = begun + 20s;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (;;) {
          const auto now = std::chrono::steady_clock::now();
          if (now >= latest || (now >= until && next.load() >= 24)) break;
          one(next++);
        }
      });
    for (std::thread& t : threads) t.join();
    return next.load();
  };
  auto failed_login = [&](const std::string& from, int i) {
    RawClient c(port, from);
    c.SetReceiveTimeout(5);
    trstest::RawPackage p;
    if (c.ok() && c.Write(RawClient::Request(1, trs::eLoginQuery,
                                             tavtest::TavServerProcess::LoginPayload("x" + std::to_string(i), "wrong"))))
      (void)c.Read(p);
  };
  const int64_t before = target.Measure().log_bytes;
  const auto start = std::chrono::steady_clock::now();
  const int closes = phase([&](int i) { RawClient c(port, address(i % 2000)); });
  const int one_address = phase([&](int i) { failed_login("127.2.0.1", i); });
  const int many = phase([&](int i) { failed_login(address(i % 2000), 100000 + i); });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // What the last lines below Error still wait for in memory.
  std::this_thread::sleep_for(500ms);
  const int64_t grown = target.Measure().log_bytes - before;
  std::printf("%d connect-and-close, %d failed logins from one address, %d from many: log +%lld bytes in %.1f s\n",
              closes, one_address, many, (long long)grown, seconds);
  EXPECT_GT(closes, 2000);
  EXPECT_GT(one_address + many, 20);
  EXPECT_LT(double(grown), 4096 * seconds) << "the log grew by more than a few kilobytes a second";

  tavtest::TavServerProcess& server = target.Server();
  RawClient chief(port);
  chief.SetReceiveTimeout(5);
  EXPECT_TRUE(LogIn(chief, "chief", target.Password()));
  RawClient wrong(port, "127.3.0.1");
  wrong.SetReceiveTimeout(5);
  ASSERT_TRUE(wrong.ok());
  EXPECT_FALSE(
      tavload::LoadTarget::Ask(wrong, 1, trs::eLoginQuery, tavtest::TavServerProcess::LoginPayload("chief", "wrong")));
  EXPECT_TRUE(LogShows(server, "Пользователь chief вошел в систему."));
  EXPECT_TRUE(LogShows(server, "Пользователю chief не удалось войти в систему."));
  server.Stop();
  EXPECT_EQ(LogCount(server.Log(), "Сообщения клиентов до входа в систему не записаны: "), 1u)
      << "one count of what strangers caused";
}

// Failed logins of the administrator's name (a user that exists) from
// 2,000 loopback addresses in turn, on the operator port and as REST Basic
// logins at once, beside a brute force on it from one more address (4
// tries a second), for 60 s on a day's limit of 1 MB: the log grows by at
// most 4 KB a second, the flood's failed logins are a few lines and a
// count a minute (written at the stop at the latest), the brute force's
// address is named in the log with its tries, and the administrator's
// login and his failed login after it are both written.
TEST(OperatorPortLog, FailedLoginsOfTheAdministratorsNameFromTwoThousandAddressesLeaveHisLines) {
  if (!tavtest::TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
  tavload::LoadTarget target("LogDailyLimit=1\r\n");
  ASSERT_TRUE(target.Start()) << target.Why();
  tavtest::TavServerProcess::AddUser(target.Db(), 3, "admin", tav::security::HashPassword(target.Password()),
                                     0x1 | 0x100);
  const uint16_t port = target.Port();
  const uint16_t http_port = target.HttpPort();
  auto address = [](int i) { return "127.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1); };
  const std::string wrong =
      RawClient::Request(1, trs::eLoginQuery, tavtest::TavServerProcess::LoginPayload("admin", "wrong"));
  const std::string rest_wrong =
      "GET /sys/parameter/zul_id HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic YWRtaW46d3Jvbmc=\r\n"  // admin:wrong
      "Connection: close\r\n\r\n";
  std::atomic<int> next{0};
  std::atomic<int> tries{0};
  std::atomic<int> rest_tries{0};
  std::atomic<int> brute_tries{0};
  const std::string brute = "127.0.1.78";
  const int64_t before = target.Measure().log_bytes;
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + 60s;
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t)
    threads.emplace_back([&] {
      while (std::chrono::steady_clock::now() < until) {
        RawClient c(port, address(next++ % 2000));
        c.SetReceiveTimeout(5);
        trstest::RawPackage p;
        if (c.ok() && c.Write(wrong) && c.Read(p)) ++tries;
      }
    });
  for (int t = 0; t < 1; ++t)
    threads.emplace_back([&] {
      while (std::chrono::steady_clock::now() < until) {
        RawClient c(http_port, address(next++ % 2000));
        c.SetReceiveTimeout(5);
        char byte;
        if (c.ok() && c.Write(rest_wrong) && ::recv(c.Handle(), &byte, 1, 0) == 1) ++rest_tries;
      }
    });
  threads.emplace_back([&] {
    for (auto next = start; next < until; next += 250ms) {
      std::this_thread::sleep_until(next);
      RawClient c(port, brute);
      c.SetReceiveTimeout(5);
      trstest::RawPackage p;
      if (c.ok() && c.Write(wrong) && c.Read(p)) ++brute_tries;
    }
  });
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // What the last lines below Error still wait for in memory.
  std::this_thread::sleep_for(500ms);
  const int64_t grown = target.Measure().log_bytes - before;
  std::printf("%d failed logins on the operator port, %d over REST, %d from %s: log +%lld bytes in %.1f s\n",
              tries.load(), rest_tries.load(), brute_tries.load(), brute.c_str(), (long long)grown, seconds);
  // Each try from the next of the addresses: on two busy cores the checks
  // of the passwords take about a thousand in the time, from as many.
  EXPECT_GT(tries.load(), 500) << "tries from hundreds of addresses";
  EXPECT_LT(double(grown), 4096 * seconds) << "the log grew by more than 4 KB a second";

  tavtest::TavServerProcess& server = target.Server();
  RawClient admin(port);
  admin.SetReceiveTimeout(5);
  EXPECT_TRUE(LogIn(admin, "admin", target.Password()));
  RawClient again(port);
  again.SetReceiveTimeout(5);
  EXPECT_FALSE(LogIn(again, "admin", "wrong"));
  // A few of the flood's lines a minute, then a count of the rest.
  const std::string failed = "Пользователю admin не удалось войти в систему.";
  EXPECT_LE(LogCount(server.Log(), failed), 20u) << "the flood's failed logins are counted, not written";
  const std::string in = "Пользователь admin вошел в систему.";
  EXPECT_TRUE(LogShows(server, in)) << "the administrator's login is written";
  const std::string log = server.Log();
  const size_t at = log.rfind(in);
  EXPECT_TRUE(at != std::string::npos && log.find(failed, at) != std::string::npos)
      << "his failed login after it is written" << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  server.Stop();
  const std::string stopped = server.Log();
  const size_t counts = LogCount(stopped, "Неудачные попытки входа в систему не записаны: ");
  EXPECT_GE(counts, 1u);
  EXPECT_LE(counts, 2u) << "a count a minute";
  // The brute force's tries, as the lines that name its address tell them:
  // its address's own count, or the count of those not written.
  int named = 0;
  std::istringstream lines(stopped);
  for (std::string line; std::getline(lines, line);) {
    const std::string again = "Сообщение повторилось ещё ";
    const size_t at = line.find(again);
    if (at != std::string::npos &&
        line.find(" раз с адреса " + brute + ": " + failed) != std::string::npos)
      named += std::atoi(line.c_str() + at + again.size());
    const size_t listed = line.find(" " + brute + " (");
    if (line.find("Неудачные попытки входа в систему не записаны: ") != std::string::npos && listed != std::string::npos)
      named += std::atoi(line.c_str() + listed + brute.size() + 3);
  }
  std::printf("the brute force's address named with %d of its %d tries\n", named, brute_tries.load());
  EXPECT_GE(named, brute_tries.load() - 1) << "the brute force's address is named with its tries"
                                           << stopped.substr(stopped.size() > 3000 ? stopped.size() - 3000 : 0);
}

// Eight sessions with an account each write 2,000 requests for a list of
// a hundred agreements (about 28 KB a reply: 450 MB if every reply were
// kept) and never read, while another operator adds agreements.
TEST_F(OperatorPortLoad, EightSessionsThatListAndNeverRead) {
  const std::string hash = tav::security::HashPassword(target_->Password());
  tavtest::TavServerProcess::AddUser(target_->Db(), 3, "editor", hash, 0x1 | 0x2);
  for (int i = 0; i < 8; ++i) tavtest::TavServerProcess::AddUser(target_->Db(), 10 + i, "reader" + std::to_string(i), hash, 0x1);
  const uint16_t port = target_->Port();
  const tavdata::CAgreementStruct draft = tavtest::TavServerProcess::DraftAgreement("ZUL01");
  const std::string insert(reinterpret_cast<const char*>(&draft), sizeof draft);
  RawClient editor(port);
  editor.SetReceiveTimeout(5);
  ASSERT_TRUE(LogIn(editor, "editor", target_->Password()));
  for (uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(tavload::LoadTarget::Ask(editor, 100 + i, trs::eInsertAgrQuery, insert));
  std::string lists;
  for (uint32_t i = 0; i < 2000; ++i) lists += RawClient::Request(1000 + i, trs::eAgrsQuery, std::string(1, '\0'));
  {
    // What one list costs the server to hold.
    RawClient probe(port);
    probe.SetReceiveTimeout(5);
    ASSERT_TRUE(LogIn(probe, "reader0", target_->Password()));
    ASSERT_TRUE(probe.Write(RawClient::Request(7, trs::eAgrsQuery, std::string(1, '\0'))));
    size_t bytes = 0;
    trstest::RawPackage p;
    while (probe.Read(p) && p.header.cookie == 7 && (bytes += p.payload.size()) < (25u << 10)) {
    }
    ASSERT_GE(bytes, 25u << 10) << "a list of at least 25 KB";
  }
  std::vector<std::unique_ptr<RawClient>> readers;
  const tavload::Report r = target_->Attack(5s, [&](const std::atomic<bool>& stop) {
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i)
      writers.emplace_back([&, i] {
        if (!LogIn(*readers[i], "reader" + std::to_string(i), target_->Password())) return;
        // Blocks once the server stops reading; the end of the attack shuts the socket down under it.
        while (!stop && readers[i]->Write(lists)) {
        }
      });
    for (uint32_t i = 0; !stop; ++i) {
      tavload::LoadTarget::Ask(editor, 200 + i, trs::eInsertAgrQuery, insert);
      std::this_thread::sleep_for(200ms);
    }
    for (auto& c : readers) ::shutdown(c->Handle(), SHUT_RDWR);
    for (std::thread& t : writers) t.join();
    readers.clear();
  }, false, [&] {
    for (int i = 0; i < 8; ++i) readers.push_back(std::make_unique<RawClient>(port, 4096));
  });
  target_->ExpectBounds(r);
}

// 160 connections, each logging in with a wrong password again as soon as
// it is refused (the refusal closes the connection).
TEST_F(OperatorPortLoad, OneHundredSixtyWrongPasswordsAtOnce) {
  const uint16_t port = target_->Port();
  const std::string wrong = RawClient::Request(1, trs::eLoginQuery,
                                               tavtest::TavServerProcess::LoginPayload(target_->Other(), "wrong"));
  std::atomic<int> refusals{0};
  const tavload::Report r = target_->Attack(5s, [&](const std::atomic<bool>& stop) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 160; ++t)
      threads.emplace_back([&] {
        while (!stop) {
          RawClient c(port);
          c.SetReceiveTimeout(2);
          trstest::RawPackage p;
          if (c.ok() && c.Write(wrong) && c.Read(p) && p.header.rc != 0) ++refusals;
        }
      });
    for (std::thread& t : threads) t.join();
  });
  target_->ExpectBounds(r);
  EXPECT_GT(refusals.load(), 0) << "the attack was answered";
}


// A pile of unread logins: eight senders log in under a new name each
// time (names no user has), never read the refusal and keep each
// connection for ten seconds, rate logins a second together, each from
// address(i) for the i-th; the administrator (chief) logs in once a second
// meanwhile from 127.0.0.1, for length. How many of his logins got in,
// each within two seconds, of how many.
struct Pile {
  const char* name;
  std::function<std::string(int)> address;
  int rate;
  std::chrono::seconds length;
};
std::pair<int, int> AdministratorBesideAPile(tavload::LoadTarget& target, const Pile& pile) {
  const uint16_t port = target.Port();
  const auto period = std::chrono::microseconds(8 * 1000000 / pile.rate);
  constexpr auto kKept = 10s;
  // What the test process may hold at once (its descriptors are bounded).
  constexpr size_t kHeldBound = 1500;
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 8; ++t)
    senders.emplace_back([&, t] {
      std::deque<std::pair<std::chrono::steady_clock::time_point, std::unique_ptr<RawClient>>> held;
      auto next = std::chrono::steady_clock::now();
      for (int n = 0; !stop; ++n) {
        // A sender held up (its connect waited) does not make up for it.
        next = std::max(next + period, std::chrono::steady_clock::now() - period);
        std::this_thread::sleep_until(next);
        const int i = sent++;
        auto c = std::make_unique<RawClient>(port, pile.address(i));
        if (c->ok() && c->Write(RawClient::Request(1, trs::eLoginQuery,
                                                   tavtest::TavServerProcess::LoginPayload(
                                                       "s" + std::to_string(t) + "n" + std::to_string(n), "wrong"))))
          held.emplace_back(std::chrono::steady_clock::now(), std::move(c));
        while (!held.empty() &&
               (held.size() > kHeldBound || std::chrono::steady_clock::now() - held.front().first > kKept))
          held.pop_front();
      }
    });
  int tries = 0, answered = 0;
  double worst = 0;
  int64_t most_fds = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto next = start + 1s; std::chrono::steady_clock::now() < start + pile.length; next += 1s) {
    std::this_thread::sleep_until(next);
    most_fds = std::max(most_fds, target.Measure().fds);
    const auto begun = std::chrono::steady_clock::now();
    RawClient chief(port);
    chief.SetReceiveTimeout(2);
    const bool in = LogIn(chief, "chief", target.Password());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    ++tries;
    if (in && seconds <= 2.0) ++answered;
    worst = std::max(worst, seconds);
  }
  stop = true;
  for (std::thread& t : senders) t.join();
  const double rate = sent / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %.0f logins a second; the administrator in %d of %d, the slowest %.2f s; at most %lld descriptors\n",
              pile.name, rate, answered, tries, worst, (long long)most_fds);
  // What the strangers' closed connections held goes as they close, not
  // once the pile has passed: the server keeps about two descriptors for
  // each of the 256 strangers it holds at most (their sockets and
  // wake-ups), whatever the pile's length.
  EXPECT_LT(most_fds, 1500) << pile.name;
  return {answered, tries};
}

// A server whose administrator (chief) has logged in from 127.0.0.1, his
// workstation, before the pile comes.
class OperatorPortStrangers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tavtest::TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
    ASSERT_TRUE(target_.Start()) << target_.Why();
    tavtest::TavServerProcess::AddUser(target_.Db(), 3, "chief", tav::security::HashPassword(target_.Password()),
                                       0x1 | 0x100);
    RawClient chief(target_.Port());
    chief.SetReceiveTimeout(5);
    ASSERT_TRUE(LogIn(chief, "chief", target_.Password()));
  }
  tavload::LoadTarget target_;
};

// Piles from one other address and then from 2,000, each 15 s at about
// 1,300 a second (a share of that where the test has few processors: the
// senders take them from the server): at least 95 of 100 of his logins
// get in.
// Logins a second of a pile, of all eight senders, up to `most`: a share
// of the processors the test has (160 a second each), as the senders take
// them from the server and each login of the pile costs the server a
// password check as a user's would.
int PileRate(int most) { return std::min(most, 160 * static_cast<int>(platform::UsableProcessors())); }

TEST_F(OperatorPortStrangers, UnreadLoginsLeaveTheAdministratorHisWay) {
  const int rate = PileRate(1300);
  const Pile piles[] = {
      {"one address", [](int) { return std::string("127.4.0.1"); }, rate, 15s},
      {"2,000 addresses",
       [](int i) { return "127.5." + std::to_string(i % 2000 / 200) + "." + std::to_string(i % 200 + 1); }, rate, 15s},
  };
  for (const Pile& pile : piles) {
    const auto [answered, tries] = AdministratorBesideAPile(target_, pile);
    EXPECT_GE(answered * 100, tries * 95) << pile.name;
    EXPECT_TRUE(target_.Server().Running());
  }
}

// The pile from his own address (another process on his workstation, or
// an office behind one NAT address), about 800 a second for 20 s (a share
// of that where the test has few processors): its names are not his, so
// his logins are read and checked as from anywhere else; at least 18 of
// his 20 get in.
TEST_F(OperatorPortStrangers, UnreadLoginsFromHisOwnAddressLeaveTheAdministratorHisWay) {
  const Pile pile{"his own address", [](int) { return std::string("127.0.0.1"); }, PileRate(800), 20s};
  const auto [answered, tries] = AdministratorBesideAPile(target_, pile);
  EXPECT_GE(answered * 10, tries * 9) << pile.name;
  EXPECT_TRUE(target_.Server().Running());
}

// A name no user has against a user's name with a wrong password, on the
// operator port: the same answer, and neither its place in the queue of
// checks nor its time tells them apart.
class OperatorPortNames : public ::testing::Test {
 protected:
  static constexpr int kQueued = 100;
  static constexpr const char* kNobody = "nobody-at-all";

  void SetUp() override {
    if (!tavtest::TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
    ASSERT_TRUE(target_.Start()) << target_.Why();
    // kQueued users of their own, for checks that each take a turn.
    tavtest::Psql(target_.Db(),
                  "INSERT INTO \"user\" (id, name, password, perms, snils, e_mail, fio, phone, modify_time, "
                  "is_frozen, pwd_modify_time, login_errors) SELECT 100 + i, 'q' || i, '" +
                      tav::security::HashPassword(target_.Password()) +
                      "', 1, '', 'e', 'f', 'p', '2026-01-01 00:00:00', 0, NULL, 0 FROM generate_series(1, " +
                      std::to_string(kQueued) + ") AS i;");
  }
  // A login sent; its answer's code and the seconds from the sending.
  struct Timed {
    std::unique_ptr<RawClient> client;
    std::chrono::steady_clock::time_point sent;
  };
  Timed Send(const std::string& name, const std::string& source) {
    Timed t{std::make_unique<RawClient>(target_.Port(), source), {}};
    t.client->SetReceiveTimeout(30);
    t.sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(t.client->Write(
        RawClient::Request(1, trs::eLoginQuery, tavtest::TavServerProcess::LoginPayload(name, "wrong"))));
    return t;
  }
  static std::pair<ResultCode, double> Answer(Timed& t) {
    trstest::RawPackage p;
    if (!t.client->Read(p)) return {0, -1};
    const ResultCode rc = p.header.rc;
    return {rc, std::chrono::duration<double>(std::chrono::steady_clock::now() - t.sent).count()};
  }
  tavload::LoadTarget target_;
};

// kQueued wrong passwords of users' names queued from one address, then
// from another a name no user has and a user's name, together: the name
// no user has is answered no sooner than half the user's name's time (a
// refusal that skipped the queue came after a few milliseconds, the
// user's after the whole queue). Measured once more before it fails.
TEST_F(OperatorPortNames, ANameNoUserHasWaitsInTheQueueAsAUsersName) {
  auto measure = [&] {
    std::vector<Timed> queue;
    for (int i = 1; i <= kQueued; ++i) queue.push_back(Send("q" + std::to_string(i), "127.6.0.1"));
    Timed nobody = Send(kNobody, "127.7.0.1");
    Timed user = Send(target_.Other(), "127.7.0.1");
    std::pair<ResultCode, double> of_nobody, of_user;
    std::thread reader([&] { of_nobody = Answer(nobody); });
    of_user = Answer(user);
    reader.join();
    for (Timed& t : queue) EXPECT_EQ(Answer(t).first, 0x80010001u);
    EXPECT_EQ(of_nobody.first, 0x80010001u);
    EXPECT_EQ(of_user.first, 0x80010001u);
    std::printf("behind %d checks: a name no user has answered after %.3f s, a user's name after %.3f s\n", kQueued,
                of_nobody.second, of_user.second);
    return of_nobody.second >= 0 && of_user.second >= 0 && of_nobody.second * 2 >= of_user.second;
  };
  if (!measure()) {
    EXPECT_TRUE(measure()) << "a name no user has skipped the queue of checks";
  }
}

// Idle, pairs of the two logins one after the other (each pair's order
// alternating): the medians and the 90th percentiles of their times are
// within half and twice each other, with 2 ms to spare. Measured once
// more before it fails.
TEST_F(OperatorPortNames, IdleANameNoUserHasTakesTheTimeOfAUsersName) {
  constexpr int kPairs = 40;
  auto measure = [&] {
    std::vector<double> nobody, user;
    for (int i = 0; i < 2 * kPairs; ++i) {
      const bool of_nobody = (i % 2 == 0) == (i / 2 % 2 == 0);
      Timed t = Send(of_nobody ? kNobody : target_.Other(), "127.8.0.1");
      const auto [rc, seconds] = Answer(t);
      EXPECT_EQ(rc, 0x80010001u);
      (of_nobody ? nobody : user).push_back(seconds);
    }
    auto at = [](std::vector<double> v, double share) {
      std::sort(v.begin(), v.end());
      return v[std::min(v.size() - 1, size_t(share * double(v.size())))];
    };
    bool close = true;
    for (const double share : {0.5, 0.9}) {
      const double a = at(nobody, share), b = at(user, share);
      std::printf("idle, at %.0f%%: a name no user has %.1f ms, a user's name %.1f ms\n", share * 100, a * 1000,
                  b * 1000);
      close = close && a * 2 + 0.002 >= b && b * 2 + 0.002 >= a;
    }
    return close;
  };
  if (!measure()) {
    EXPECT_TRUE(measure()) << "the times tell the names apart";
  }
}

}  // namespace
