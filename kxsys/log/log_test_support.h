// Fixture pieces shared by the log tests: a private directory, an INI file
// with one log section, and reading back what the log wrote.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kxsys/ini/ini.h"
#include "kxsys/log/log_api.h"
#include "kxsys/log/log_impl.h"
#include "platform/clock.h"
#include "platform/system_log.h"

namespace kxsys::log::testing {

namespace fs = std::filesystem;

inline SYSTEMTIME At(int y, int mo, int d, int h, int mi, int s, int ms) {
  SYSTEMTIME t{};
  t.wYear = static_cast<uint16_t>(y);
  t.wMonth = static_cast<uint16_t>(mo);
  t.wDay = static_cast<uint16_t>(d);
  t.wHour = static_cast<uint16_t>(h);
  t.wMinute = static_cast<uint16_t>(mi);
  t.wSecond = static_cast<uint16_t>(s);
  t.wMilliseconds = static_cast<uint16_t>(ms);
  return t;
}

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Write with a format and arguments, returning the log's result.
inline KxERR WriteTo(KxLogImpl* log, int severity, const char* category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  KxERR e = log->Write(severity, category, format, args);
  va_end(args);
  return e;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kxlog_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    previous_sink_ = platform::InstallSystemLogSink([this](const platform::SystemLogRecord& r) {
      std::lock_guard<std::mutex> lock(records_mutex_);
      records_.push_back(r);
    });
  }
  void TearDown() override {
    for (KxLogHandle h : logs_) KxLogCustClose(h);
    for (KxIniHandle h : inis_) KxIniCustClose(h);
    platform::InstallSystemLogSink(previous_sink_);
    fs::remove_all(dir_);
  }
  // Writes the INI with [section] holding the given lines and opens it.
  KxIniHandle Ini(const std::string& section, const std::string& lines) {
    std::string path = (dir_ / (section + ".ini")).string();
    std::ofstream(path, std::ios::binary) << "[" << section << "]\n" << lines;
    KxIniHandle h = 0;
    EXPECT_EQ(KxIniCustOpen(&h, path.c_str()), 0u);
    inis_.push_back(h);
    return h;
  }
  KxERR Open(const std::string& section, const std::string& lines, KxLogHandle* h) {
    KxIniHandle ini = Ini(section, lines);
    KxERR e = KxLogCustOpenEx(h, section.c_str(), ini);
    if (e == 0) logs_.push_back(*h);
    return e;
  }
  void CloseLog(KxLogHandle h) {
    KxLogCustClose(h);
    std::erase(logs_, h);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir_))
      if (e.path().extension() != ".ini") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<platform::SystemLogRecord> Records() {
    std::lock_guard<std::mutex> lock(records_mutex_);
    return records_;
  }

  fs::path dir_;
  std::vector<KxLogHandle> logs_;
  std::vector<KxIniHandle> inis_;
  std::mutex records_mutex_;
  std::vector<platform::SystemLogRecord> records_;
  platform::SystemLogSink previous_sink_;
};

}  // namespace kxsys::log::testing
