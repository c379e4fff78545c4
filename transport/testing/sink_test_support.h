// Tests only: a sink that captures the packages it is asked to send
// instead of writing them to a connection, a user directory of a few
// records, and a capture of the process-wide log in a directory of its own
// (the lines' texts, without date, time, level and category).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/log/logger.h"
#include "transport/package.h"
#include "transport/tav_connection_sink.h"

namespace tav::test {

// The header's fields unpacked, so tests can compare them by reference.
struct CapturedHeader {
  uint32_t cookie = 0;
  uint32_t type = 0;
  uint16_t subtype = 0;
  ResultCode rc = 0;
};

struct CapturedPackage {
  CapturedHeader header;
  std::string bytes;
};

class CCapturingSink : public TAVConnectionSink {
 public:
  using TAVConnectionSink::TAVConnectionSink;
  void SendReply(const trs::DataHeader* header, IData* payload, bool release) override {
    CapturedPackage package;
    package.header = {header->cookie, header->type, header->subtype, header->rc};
    if (payload && payload->GetData())
      package.bytes.assign(static_cast<const char*>(payload->GetData()), payload->GetSize());
    sent.push_back(package);
    if (release && payload) payload->Release();
  }
  void CloseConnection() override { ++closed; }
  std::vector<CapturedPackage> sent;
  int closed = 0;  // CloseConnection calls
};

class CFakeUserDirectory : public trs::UserDirectory {
 public:
  // A user with these rights; returns the record to adjust further.
  tavdata::CUserStruct& Add(const std::string& name, uint32_t perms) {
    tavdata::CUserStruct& user = users_[name];
    std::strncpy(user.name, name.c_str(), sizeof(user.name) - 1);
    user.perms = static_cast<int32_t>(perms);
    return user;
  }
  bool FindUser(const std::string& name, tavdata::CUserStruct& user) const override {
    auto it = users_.find(name);
    if (it == users_.end()) return false;
    user = it->second;
    return true;
  }

 private:
  std::map<std::string, tavdata::CUserStruct> users_;
};

// Opens the process-wide log in a temporary directory for the test's life.
class InstanceLogCapture {
 public:
  InstanceLogCapture() {
    char tmpl[] = "/tmp/tavlog_XXXXXX";
    dir_ = mkdtemp(tmpl);
    CLogger::Instance()->Close();
    EXPECT_EQ(CLogger::Instance()->Open((dir_ + "/").c_str(), "tav"), S_OK);
  }
  ~InstanceLogCapture() {
    CLogger::Instance()->Close();
    const std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }
  // The texts of the lines written so far.
  std::vector<std::string> Texts() const {
    CLogger::Instance()->Flush();
    std::ifstream in(CLogger::Instance()->GetFilePath(), std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line.size() > kHeadSize ? line.substr(kHeadSize) : std::string());
    }
    return out;
  }
  // The whole lines (level and category words included).
  std::vector<std::string> Lines() const {
    CLogger::Instance()->Flush();
    std::ifstream in(CLogger::Instance()->GetFilePath(), std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line.size() > 20 ? line.substr(20) : std::string());
    }
    return out;
  }

 private:
  static constexpr size_t kHeadSize = 20 + 8 + 10;
  std::string dir_;
};

}  // namespace tav::test
