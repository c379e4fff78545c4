// What the REST tests share: a logger that keeps its lines, an application
// with salted stored passwords and a main queue of its own, and a thread
// that plays the main thread (pops each entry, records it and answers
// through the entry's sink with what the test says).
//
// One FakeApp and one FakeMainThread per test; the logger is read from the
// test thread while worker threads write it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/log/logger.h"
#include "common/queue/main_queue.h"
#include "common/records/records.h"
#include "common/security/password_hash.h"
#include "common/settings/settings.h"
#include "rest/http_server.h"
#include "rest/rest_application.h"
#include "transport/message_types.h"
#include "transport/tav_connection_sink.h"

namespace tav::rest::testing {

class CapturingLogger final : public ILogger {
 public:
  ResultCode Open(const char*, const char*) override { return S_OK; }
  void Close() override {}
  void Reserved(uint32_t) override {}
  void SetLevelMask(uint8_t) override {}
  void SetCategoryMask(uint32_t) override {}
  uint8_t GetLevelMask() const override { return 0xFF; }
  uint32_t GetCategoryMask() const override { return 0xFFFFFFFFu; }
  ResultCode Write(uint32_t level, uint16_t, const char* text) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::to_string(level) + " " + text);
    return S_OK;
  }
  ResultCode Write1(uint32_t l, uint16_t c, const char* p, const char* a1) override {
    return Write(l, c, FormatArgs(p, a1).c_str());
  }
  ResultCode Write2(uint32_t l, uint16_t c, const char* p, const char* a1, const char* a2) override {
    return Write(l, c, FormatArgs(p, a1, a2).c_str());
  }
  ResultCode Write3(uint32_t l, uint16_t c, const char* p, const char* a1, const char* a2, const char* a3) override {
    return Write(l, c, FormatArgs(p, a1, a2, a3).c_str());
  }
  bool Has(const std::string& part) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  std::string All() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& line : lines_) out += line + "\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The application: users with ids and salted stored passwords, its own
// main queue.
class FakeApp final : public IRestApplication {
 public:
  FakeApp() { AddUser("ivanov", "secret"); }
  // A new account (a new id, also for a name used before) or a new password.
  void AddUser(const std::string& name, const std::string& password) {
    std::lock_guard lock(mutex_);
    users_[name] = User{++last_id_, tav::security::HashPassword(password), false};
  }
  void SetPassword(const std::string& name, const std::string& password) {
    std::lock_guard lock(mutex_);
    users_.at(name).hash = tav::security::HashPassword(password);
  }
  void Freeze(const std::string& name) {
    std::lock_guard lock(mutex_);
    users_.at(name).frozen = true;
  }
  void Remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    users_.erase(name);
  }
  CLogHandle RestLog() const override { return CLogHandle{const_cast<CapturingLogger*>(&log), kLogCommon}; }
  // Stalled: the users' table does not answer; every check waits until
  // the stall ends.
  void Stall(bool on) {
    {
      std::lock_guard lock(mutex_);
      stalled_ = on;
    }
    stall_.notify_all();
  }
  RestIdentity CheckRestLogin(const std::string& user, const std::string& password,
                              const std::function<bool()>& wanted) override {
    WaitStall();
    // Nobody waits for it any more: no try, as the server's own check does.
    if (!wanted()) {
      ++given_up;
      return {};
    }
    ++tries;
    if (database_away) ThrowResult(E_DB_NO_CONNECTION);
    User found;
    {
      std::lock_guard lock(mutex_);
      const auto it = users_.find(user);
      if (it == users_.end() || it->second.frozen) ThrowResult(E_K_LOGIN_FROZEN);
      found = it->second;
    }
    // The derivation runs outside the users' lock, as the server's own check does.
    if (!tav::security::VerifyPassword(password, found.hash)) ThrowResult(E_K_WRONG_PASSWORD);
    return RestIdentity{found.id, found.hash, 0};
  }
  bool IsRestIdentityCurrent(const std::string& user, RestIdentity& identity) override {
    WaitStall();
    std::lock_guard lock(mutex_);
    const auto it = users_.find(user);
    return it != users_.end() && !it->second.frozen && it->second.id == identity.id &&
           it->second.hash == identity.passwordStamp;
  }
  CMainQueue& RestQueue() override {
    if (queue_gone) throw std::runtime_error("the main queue is gone");
    return queue;
  }
  uint32_t RestReplyTimeoutMs() const override { return timeout_ms; }
  uint32_t RestRunningWaitMs() const override { return running_wait_ms; }

  CapturingLogger log;
  CMainQueue queue;
  uint32_t timeout_ms = 10000;
  uint32_t running_wait_ms = kRestRunningWaitMs;
  // The login cannot be checked: the users' database is away.
  std::atomic<bool> database_away{false};
  // A resource fails before it posts: RestQueue throws.
  std::atomic<bool> queue_gone{false};
  // Logins checked to their end, and those whose caller had given up.
  std::atomic<int> tries{0};
  std::atomic<int> given_up{0};

 private:
  struct User {
    int32_t id = 0;
    std::string hash;
    bool frozen = false;
  };
  void WaitStall() {
    std::unique_lock lock(mutex_);
    stall_.wait(lock, [this] { return !stalled_; });
  }

  std::mutex mutex_;
  std::condition_variable stall_;
  bool stalled_ = false;
  int32_t last_id_ = 0;
  std::map<std::string, User> users_;
};

struct Posted {
  uint32_t code = 0;
  std::string user;
  std::string text;  // the payload's bytes up to the first NUL
  std::string agrnum;
};

// Plays the main thread: pops each entry, records it and replies through
// its sink with what the test's reply function answers.
class FakeMainThread {
 public:
  // Sends the reply (header and payload) for an entry; null payload allowed.
  using Reply = std::function<void(const CMainQueueSource&, uint32_t code, IData* payload)>;

  explicit FakeMainThread(CMainQueue& queue) : queue_(queue) {
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeMainThread() {
    stop_ = true;
    (void)queue_.Post(0, 0, 0, 0, nullptr, "");  // wakes the loop
    thread_.join();
  }
  void SetReply(Reply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  std::vector<Posted> TakePosted() {
    std::lock_guard lock(mutex_);
    return std::exchange(posted_, {});
  }

 private:
  void Run() {
    while (!stop_) {
      uint32_t type = 0;
      CMainQueueSource source;
      uint32_t user_data = 0;
      IData* payload = nullptr;
      std::string text;
      if (queue_.Pop(type, source, user_data, payload, text) != S_OK || source.sink == nullptr) continue;
      Posted p;
      p.code = type;
      p.user = source.sink ? source.sink->GetUserName() : "";
      if (payload && payload->GetData() && payload->GetSize()) {
        const char* bytes = static_cast<const char*>(payload->GetData());
        p.text.assign(bytes, strnlen(bytes, payload->GetSize()));
        if (type == trs::eInsertAgrQuery || type == trs::eUpdateAgrQuery)
          p.agrnum = static_cast<tavdata::CAgreementStruct*>(payload->GetData())->agrnum;
      }
      Reply reply;
      {
        std::lock_guard lock(mutex_);
        posted_.push_back(p);
        reply = reply_;
      }
      if (reply) reply(source, type, payload);
      if (payload) payload->Release();
    }
  }

  CMainQueue& queue_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Reply reply_;
  std::vector<Posted> posted_;
  std::thread thread_;
};

// A NUL-ended text payload (its JSON form is {"m_str": text}).
inline IData* TextPayload(std::string_view text) {
  auto* payload = new RData<tavdata::CStringStruct>();
  const std::string copy(text);
  payload->WriteAt(0, copy.c_str(), uint32_t(copy.size() + 1));
  return payload;
}

// A reply with rc and an optional text payload {"m_str": ...}.
inline void SendText(const CMainQueueSource& source, uint32_t code, ResultCode rc, const char* text) {
  trs::DataHeader header(0, code | 0x06000000u, 0, rc);
  source.sink->SendReply(&header, text != nullptr ? TextPayload(text) : nullptr, true);
}

// A reply as the request framework makes one: its code and a payload it
// owns (null for none); with gives_rows, rows it gives away with their JSON
// when the sink asks, as a list reply does.
class StandInReply : public trs::Reply {
 public:
  StandInReply(uint32_t code, IData* payload, bool gives_rows = false)
      : code_(code), payload_(payload), gives_rows_(gives_rows) {}
  ~StandInReply() override {
    if (payload_) payload_->Release();
  }
  uint32_t GetReplyCookie() const override { return 0; }
  uint32_t GetReplyCode() const override { return code_; }
  void SetReplyResult(ResultCode code) override { rc_ = code; }
  ResultCode GetReplyResult() const override { return rc_; }
  IData* GetReplyPayload() override { return payload_; }
  IData* TakeReplyRows() override { return gives_rows_ ? std::exchange(payload_, nullptr) : nullptr; }

 private:
  uint32_t code_;
  IData* payload_;
  bool gives_rows_;
  ResultCode rc_ = E_FAIL;
};

// A text reply.
class TextReply final : public StandInReply {
 public:
  TextReply(uint32_t code, const char* text) : StandInReply(code, TextPayload(text)) {}
};

// What the shell command writes to its standard output.
inline std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// A REST server on a free loopback port over its own INI file, with the
// fake application and a fake main thread that answers as the test says.
class RestServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rest_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    main_.reset();
    server_.reset();
    std::filesystem::remove_all(dir_);
  }
  void StartServer(const std::string& ini, uint16_t idle_minutes, uint16_t max_hours) {
    const std::string path = dir_ + "/TavServer.ini";
    std::ofstream(path) << ini;
    settings_.IniPath = path;
    settings_.SetHttpPort(0);
    settings_.SetIdleTimeout(idle_minutes);
    settings_.SetMaxSessionTime(max_hours);
    server_ = std::make_unique<HTTPServer>(&app_);
    server_->Start(settings_);
    main_ = std::make_unique<FakeMainThread>(app_.queue);
  }

  std::string dir_;
  CSettings settings_;
  FakeApp app_;
  std::unique_ptr<HTTPServer> server_;
  std::unique_ptr<FakeMainThread> main_;
};

}  // namespace tav::rest::testing
