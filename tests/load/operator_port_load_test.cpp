// Strangers on the operator port, each attack for a few seconds against a
// real tavserver while a normal operator keeps logging in and reading: the
// server must answer the operator within a second, stay within its memory
// bound, give back its threads and descriptors once the attackers close,
// and keep its log small.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
