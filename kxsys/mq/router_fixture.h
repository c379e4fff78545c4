// Test fixture: the stand-in router (tools/mq-router/mq_router.py) as a
// child process, its control channel, and the library's log lines caught
// through the default log's custom logger.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "kxsys/kx_log.h"
#include "kxsys/kx_mq.h"
#include "kxsys/kx_printf.h"
#include "platform/socket.h"

namespace kxsys::mq::testing {

// Guards g_log_lines, since the library may log from several threads. The lines are not cleared
// between tests, so Logged can also find a line from an earlier test in the same process.
inline std::mutex g_log_mutex;
inline std::vector<std::string> g_log_lines;

// Stores a line as category, a bar and the text; a null category becomes an empty one.
inline KxERR CatchLog(int, const char* category, const char* format, va_list args) {
  char text[2048];
  KxSysVSNPrintf(text, sizeof text, format, args);
  std::lock_guard<std::mutex> g(g_log_mutex);
  g_log_lines.push_back(std::string(category ? category : "") + "|" + text);
  return 0;
}

inline bool Logged(const std::string& part) {
  std::lock_guard<std::mutex> g(g_log_mutex);
  for (const std::string& l : g_log_lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

inline std::string AllLog() {
  std::lock_guard<std::mutex> g(g_log_mutex);
  std::string out;
  for (const std::string& l : g_log_lines) out += l + "\n";
  return out;
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef TAV_PYTHON3
    GTEST_SKIP() << "the stand-in router needs Python 3";
#else
    KxSysLogSetCustLogger(KX_LOG_DEFAULT, &CatchLog, nullptr);
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    // The child reads its stdin from the first pipe and writes its stdout to the second.
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      const std::string script = std::string(TAV_SOURCE_DIR) + "/tools/mq-router/mq_router.py";
      execl(TAV_PYTHON3, TAV_PYTHON3, script.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit ends the child without running the exit handlers it
      // inherited from the test process.
      _exit(127);
    }
    // With the parent's copy of the write end closed, a router that dies early gives end of file
    // below instead of a read that hangs.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    FILE* f = fdopen(out[0], "r");
    unsigned client = 0, control = 0;
    // Blocks until the router has printed its ports; "PORT 5000 CONTROL 5001" gives client 5000
    // and control 5001.
    ASSERT_EQ(fscanf(f, "PORT %u CONTROL %u", &client, &control), 2);
    fclose(f);
    port_ = static_cast<uint16_t>(client);
    control_ = platform::TcpSocketCreate();
    sockaddr_in a{};
    ASSERT_TRUE(platform::ResolveIPv4("127.0.0.1", static_cast<uint16_t>(control), &a));
    ASSERT_EQ(connect(control_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(KxMQStartup(), 0u);
#endif
  }

  void TearDown() override {
    KxMQCleanup();
    platform::SocketClose(control_);
    close(stdin_);
    // TearDown also runs after a skipped or failed SetUp, when pid_ may still be -1, and kill with
    // -1 would signal every process it may reach. waitpid then reaps the child.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // One command to the router; its JSON answer.
  std::string Command(const std::string& json) {
    const std::string line = json + "\n";
    EXPECT_EQ(platform::SocketSend(control_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // Reading byte by byte stops exactly at the newline; a closed connection returns what has
    // arrived so far.
    std::string answer;
    char ch = 0;
    while (platform::SocketReceive(control_, &ch, 1) == 1 && ch != '\n') answer += ch;
    return answer;
  }

  // Waits until the frames the router received from the application
  // contain the text (a list of system types, "16405, 16405").
  void WaitForFrames(const std::string& app, const std::string& part) {
    // 500 tries with 10 ms pauses give the router at least five seconds.
    for (int i = 0; i < 500; ++i) {
      if (Command(R"({"cmd":"frames","app":")" + app + "\"}").find(part) != std::string::npos) return;
      usleep(10000);
    }
    ADD_FAILURE() << "the router never saw " << part;
  }

  // The extra text must bring its own leading semicolon: "asker" and port 5000 give
  // "APPNAME=asker;PORT=5000", and extra follows directly.
  std::string ConnString(const std::string& app, const std::string& extra = "") {
    return "APPNAME=" + app + ";PORT=" + std::to_string(port_) + extra;
  }

  // A connected handle for the application.
  uint32_t Connect(const std::string& app, const std::string& extra = "") {
    uint32_t h = 0;
    EXPECT_EQ(KxMQCreateConnection(&h), 0u);
    // Starts at a value other than the expected 0, so the check also shows that the call wrote it.
    int fatal = -1;
    EXPECT_EQ(KxMQConnectEx(h, ConnString(app, extra).c_str(), 3000, &fatal), 0u) << AllLog();
    EXPECT_EQ(fatal, 0);
    return h;
  }

  uint16_t port_ = 0;
  int control_ = -1;
  int stdin_ = -1;
  pid_t pid_ = -1;
};

}  // namespace kxsys::mq::testing
