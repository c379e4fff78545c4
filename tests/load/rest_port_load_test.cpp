// Strangers on the REST port, each attack for a few seconds against a real
// tavserver while a normal operator and a REST client keep reading: both
// must be answered within a second, the server must stay within its memory
// bound, give back its threads and descriptors once the attackers close, and
// keep its log small.
#include <Poco/Base64Encoder.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/security/password_hash.h"
#include "tests/load/load_harness.h"

namespace {

using namespace std::chrono_literals;
using trstest::RawClient;

constexpr auto kAttackLength = 3s;

std::string Basic(const std::string& user, const std::string& password) {
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  encoder.rdbuf()->setLineLength(0);
  encoder << user << ':' << password;
  encoder.close();
  return out.str();
}

// Reads one answer head (the answers of these attacks have no body); false
// when the connection ended first.
bool ReadHead(RawClient& c) {
  std::string head;
  char byte;
  while (head.size() < 65536) {
    if (recv(c.Handle(), &byte, 1, 0) != 1) return false;
    head += byte;
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return true;
  }
  return false;
}

// Runs body on n threads until they return.
void OnThreads(int n, const std::function<void()>& body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) threads.emplace_back(body);
  for (std::thread& t : threads) t.join();
}

class RestPortLoad : public tavload::LoadTest {};

// Sixteen clients that each send a byte of a request head every second and
// never finish it; a client the server closed starts again. The attack runs
// past the head deadline, so every one of them is closed at least once.
TEST_F(RestPortLoad, SixteenSlowClients) {
  const uint16_t port = target_->HttpPort();
  std::atomic<int> closed{0};
  const tavload::Report r = target_->Attack(
      7s,
      [&](const std::atomic<bool>& stop) {
        OnThreads(16, [&] {
          while (!stop) {
            RawClient c(port);
            bool open = c.Write("GET /sys/parameter/zul_id HTTP/1.1\r\nX-Slow: ");
            while (open && !stop) {
              for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(100ms);
              open = c.Write("s");
            }
            if (!open) ++closed;
          }
        });
      },
      true);
  target_->ExpectBounds(r);
  EXPECT_GE(closed.load(), 16) << "the server closes a head that does not end";
}

// Strangers' requests of 80 header fields of 8 KB each, from eight
// connections, again as soon as one is answered.
TEST_F(RestPortLoad, RequestsOfEightyBigHeaderFields) {
  std::string request = "GET /sys/parameter/zul_id HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 80; ++i) request += "X-Big-" + std::to_string(i) + ": " + std::string(8000, 'v') + "\r\n";
  request += "\r\n";
  const uint16_t port = target_->HttpPort();
  std::atomic<int> answered{0};
  const tavload::Report r = target_->Attack(
      kAttackLength,
      [&](const std::atomic<bool>& stop) {
        OnThreads(8, [&] {
          while (!stop) {
            RawClient c(port);
            while (!stop && c.Write(request) && ReadHead(c)) ++answered;
          }
        });
      },
      true);
  target_->ExpectBounds(r);
  EXPECT_GT(answered.load(), 0);
}

// 4,000 logins with wrong passwords, written at once as 500 requests on
// each of eight connections; the answers are read as they come.
TEST_F(RestPortLoad, FourThousandWrongPasswords) {
  const uint16_t port = target_->HttpPort();
  std::atomic<int> refused{0};
  const tavload::Report r = target_->Attack(
      5s,
      [&](const std::atomic<bool>& stop) {
        std::atomic<int> next{0};
        OnThreads(8, [&] {
          std::string requests;
          for (int i = 0; i < 500; ++i)
            requests += "GET /sys/parameter/zul_id HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                        Basic("manager", "guess-" + std::to_string(next++)) + "\r\n\r\n";
          RawClient c(port);
          c.SetReceiveTimeout(1);
          if (!c.Write(requests)) return;
          for (int i = 0; i < 500 && !stop;)
            if (ReadHead(c)) {
              ++refused;
              ++i;
            }
        });
      },
      true);
  target_->ExpectBounds(r);
  std::printf("wrong passwords refused within the attack: %d of 4000\n", refused.load());
  EXPECT_GT(refused.load(), 0);
}

// Sixty-four connections of an operator with an account, each sending a
// whole PUT head with a body of 100,000 bytes announced and then nothing; a
// client whose connection the server closed opens a new one a second
// later. The attack runs past the body deadline, so every one of them is
// closed at least once.
TEST_F(RestPortLoad, SixtyFourBodiesAnnouncedAndNeverSent) {
  const uint16_t port = target_->HttpPort();
  const std::string head = "PUT /docs/agreement/ZUL01.0 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                           Basic(target_->Other(), target_->Password()) +
                           "\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
  std::atomic<int> closed{0};
  const tavload::Report r = target_->Attack(
      12s,
      [&](const std::atomic<bool>& stop) {
        OnThreads(64, [&] {
          while (!stop) {
            RawClient c(port);
            if (!c.Write(head)) continue;
            c.SetReceiveTimeout(1);
            // Whatever comes (a refusal, or nothing before the close) is read; the body never is sent.
            char buffer[4096];
            for (;;) {
              const ssize_t n = recv(c.Handle(), buffer, sizeof buffer, 0);
              if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                ++closed;
                break;
              }
              if (stop) break;
            }
            for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(100ms);
          }
        });
      },
      true);
  target_->ExpectBounds(r);
  EXPECT_GE(closed.load(), 64) << "the server closes a body that does not come";
}

// Sixty-four connections of an operator with an account, each pipelining
// 200 reads of a handbook of about 180 KB and never reading an answer.
TEST_F(RestPortLoad, SixtyFourClientsThatNeverRead) {
  tavtest::Psql(target_->Database(),
                "INSERT INTO bank (code, name, ru_bic, swift_bic, cor_acc, modify_time, active, system) "
                "SELECT 'B' || g, repeat('n', 200) || g, '0445' || g, 'SWIFT' || g, repeat('3', 20), now(), 1, 0 "
                "FROM generate_series(1, 400) g;");
  const uint16_t port = target_->HttpPort();
  std::string requests;
  for (int i = 0; i < 200; ++i)
    requests += "GET /dicts/banks HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                Basic(target_->Other(), target_->Password()) + "\r\n\r\n";
  const tavload::Report r = target_->Attack(
      8s,
      [&](const std::atomic<bool>& stop) {
        OnThreads(64, [&] {
          // A small receive buffer that is never read.
          RawClient c(port, 4096);
          if (!c.Write(requests)) return;
          while (!stop) std::this_thread::sleep_for(50ms);
        });
      },
      true);
  target_->ExpectBounds(r);
}

// Three users with accounts, each at its share of sixty workers: fifteen
// PUTs at once from an address of its own, whose 14-byte bodies come a
// byte every 0.6 s (a PUT answered at once starts again a second later);
// meanwhile a fifth user (not the operator the attack's probes log in
// with: a login of his own at a workstation would refuse him) reads a
// parameter from another address, one
// request after another on a new connection each: at least 95% of the
// reads are answered 200 within 2 s, and none is closed without an answer.
TEST(RestPortShare, ThreeUsersSlowUploadsLeaveAnotherUserHisReads) {
  if (!tavtest::TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
  tavload::LoadTarget target("", "[httpserver]\r\nmaxThreads=60\r\n");
  ASSERT_TRUE(target.Start()) << target.Why();
  const std::string hash = tav::security::HashPassword(target.Password());
  for (int u = 0; u < 3; ++u)
    tavtest::TavServerProcess::AddUser(target.Db(), 10 + u, "uploader" + std::to_string(u), hash, 0x1 | 0x2);
  const uint16_t port = target.HttpPort();
  const std::string body = R"({"m_num":"12"})";
  ASSERT_EQ(body.size(), 14u);
  struct Reads {
    int answered_in_time = 0;
    int late = 0;
    int closed = 0;  // closed with no answer at all
    int total = 0;
  } reads;
  const tavload::Report r = target.Attack(12s, [&](const std::atomic<bool>& stop) {
    std::vector<std::thread> uploaders;
    for (int u = 0; u < 3; ++u)
      for (int i = 0; i < 15; ++i)
        uploaders.emplace_back([&, u] {
          const std::string head = "PUT /docs/agreement/ZUL01.0 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                                   Basic("uploader" + std::to_string(u), target.Password()) +
                                   "\r\nContent-Type: application/json\r\nContent-Length: 14\r\n\r\n";
          while (!stop) {
            RawClient c(port, "127.0.0." + std::to_string(2 + u));
            bool open = c.Write(head);
            for (size_t at = 0; open && at < body.size() && !stop; ++at) {
              // An answer before the body is all sent (a refusal) ends the upload.
              char byte;
              if (::recv(c.Handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0) break;
              for (int t = 0; t < 6 && !stop; ++t) std::this_thread::sleep_for(100ms);
              open = c.Write(body.substr(at, 1));
            }
            c.SetReceiveTimeout(5);
            (void)ReadHead(c);
            for (int t = 0; t < 10 && !stop; ++t) std::this_thread::sleep_for(100ms);
          }
        });
    // The uploads log in and start their bodies first.
    for (int t = 0; t < 15 && !stop; ++t) std::this_thread::sleep_for(100ms);
    const std::string get = "GET /sys/parameter/zul_id HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                            Basic(target.Other(), target.Password()) + "\r\nConnection: close\r\n\r\n";
    while (!stop) {
      const auto start = std::chrono::steady_clock::now();
      RawClient c(port, "127.0.0.1");
      c.SetReceiveTimeout(5);
      std::string head;
      char byte;
      const bool sent = c.Write(get);
      while (sent && head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos &&
             ::recv(c.Handle(), &byte, 1, 0) == 1)
        head += byte;
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ++reads.total;
      if (head.empty())
        ++reads.closed;
      else if (head.rfind("HTTP/1.1 200 ", 0) == 0 && seconds <= 2.0)
        ++reads.answered_in_time;
      else if (++reads.late <= 5)
        std::printf("read %d: %.2f s: %s\n", reads.total, seconds, head.substr(0, head.find('\r')).c_str());
      std::this_thread::sleep_until(start + 100ms);
    }
    for (std::thread& t : uploaders) t.join();
  });
  std::printf("reads: %d of %d answered 200 within 2 s, %d otherwise, %d closed without an answer\n",
              reads.answered_in_time, reads.total, reads.late, reads.closed);
  target.ExpectBounds(r);
  EXPECT_GT(reads.total, 20);
  EXPECT_GE(reads.answered_in_time * 100, reads.total * 95);
  EXPECT_EQ(reads.closed, 0) << "a read closed without a word";
}

}  // namespace
