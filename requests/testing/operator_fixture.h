// Tests only: operator requests on the real server. A database of its own
// (the participant AB1), three operator sessions in the connection pool
// that capture what they are sent (the requester, another operator, a
// third), a user directory with one user per right, payloads made the way
// the connection makes them, and the server log's texts.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "common/payload/data.h"
#include "common/sync/lock_manager.h"
#include "common/text/cp1251.h"
#include "objects/base/object_test_support.h"
#include "requests/frame/handbook_flags.h"
#include "requests/frame/signal.h"
#include "transport/connection_pool.h"
#include "transport/testing/sink_test_support.h"

namespace tav::test {

template <size_t N>
void Put(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::strncpy(field, text, N - 1);
}

// A payload as the connection hands it over: one reference, released with
// the holder.
template <class X>
class Payload {
 public:
  explicit Payload(uint32_t size = sizeof(X)) : data_(new CData<X>()) { EXPECT_EQ(data_->Allocate(size), S_OK); }
  // A zero-terminated text payload.
  static Payload Text(const std::string& text) {
    Payload p(static_cast<uint32_t>(text.size() + 1));
    std::memcpy(p.data_->GetData(), text.c_str(), text.size() + 1);
    return p;
  }
  Payload(Payload&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
  ~Payload() {
    if (data_) data_->Release();
  }
  Payload(const Payload&) = delete;
  Payload& operator=(const Payload&) = delete;

  X* operator->() { return static_cast<X*>(data_->GetData()); }
  X& operator*() { return *static_cast<X*>(data_->GetData()); }
  IData* get() { return data_; }

 private:
  CData<X>* data_;
};

class OperatorDbTest : public ObjectDbTest {
 protected:
  void SetUp() override {
    ObjectDbTest::SetUp();
    Sql("UPDATE system SET value = 'AB1' WHERE name = 'zul_id';");
    TAVConnectionSink::SetUserDirectory(&users_);
    users_.Add("editor", TAVConnectionSink::kEditRight | TAVConnectionSink::kHandbookEditRight);
    users_.Add("other", TAVConnectionSink::kEditRight | TAVConnectionSink::kHandbookEditRight);
    users_.Add("third", TAVConnectionSink::kEditRight | TAVConnectionSink::kHandbookEditRight);
    users_.Add("admin", TAVConnectionSink::kAdminRight);
    users_.Add("viewer", TAVConnectionSink::kViewRight);
    sink_.SetUserName("editor");
    other_.SetUserName("other");
    third_.SetUserName("third");
    for (CCapturingSink* s : {&sink_, &other_, &third_}) CConnectionPool::Instance()->AddSink(s);
    source_.sink = &sink_;
    other_source_.sink = &other_;
    HandbookModifiedFlags::ClearAll();
  }
  void TearDown() override {
    for (CCapturingSink* s : {&sink_, &other_, &third_}) CConnectionPool::Instance()->RemoveSink(s);
    CLockManager::Instance().Clear();
    HandbookModifiedFlags::ClearAll();
    TAVConnectionSink::SetUserDirectory(nullptr);
    if (HasFailure()) {
      for (const std::string& t : log_capture_.Texts()) std::cerr << text::Cp1251ToUtf8(t) << "\n";
    }
    ObjectDbTest::TearDown();
  }

  // Builds the request from the source with the payload, runs it and
  // answers the source's last package.
  template <class Query, class... Args>
  CapturedPackage Run(CSignalSource& source, uint32_t cookie, Args&&... args) {
    Query query(&source, cookie, std::forward<Args>(args)...);
    query.Execute();
    auto* sink = static_cast<CCapturingSink*>(source.sink);
    EXPECT_FALSE(sink->sent.empty());
    return sink->sent.empty() ? CapturedPackage{} : sink->sent.back();
  }

  // The log lines written since the last call.
  std::vector<std::string> NewLogTexts() {
    std::vector<std::string> all = log_capture_.Texts();
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
  }
  void SkipLog() { (void)NewLogTexts(); }

  static std::string Cp(std::string_view text) { return std::string(text); }
  static std::string WithZero(std::string_view text) { return std::string(text) + '\0'; }

  InstanceLogCapture log_capture_;
  CFakeUserDirectory users_;
  CCapturingSink sink_;
  CCapturingSink other_;
  CCapturingSink third_;
  CSignalSource source_;
  CSignalSource other_source_;

 private:
  size_t seen_ = 0;
};

}  // namespace tav::test
