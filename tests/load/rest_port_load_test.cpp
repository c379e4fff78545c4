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

}  // namespace
