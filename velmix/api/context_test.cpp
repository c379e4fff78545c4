// The contexts the library refuses (no or a missing settings file, an absent,
// stopped or hung service) with their codes and texts, replies of the wrong
// shape, and the library's exported variables.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "velmix/api/exports_test_support.h"
#include "velmix/api/stand_in.h"
#include "velmix/rpc/loopback_test_support.h"
#include "velmix/velmix.h"

using namespace velmixtest;

namespace {

// A listener that accepts and never answers.
class SilentPeer {
 public:
  SilentPeer() {
    const LoopbackListener l = ListenOnLoopback(4);
    fd_ = l.fd;
    port_ = l.port;
  }
  ~SilentPeer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

struct ContextCase {
  const char* name;
  std::vector<std::string> serviceArgs;
  int settings;  // 0 a good file, 1 none (null path), 2 a missing file
  bool stop;     // stop the service before the call
  bool hung;     // point the library at a peer that never answers
  int err;
  std::string message;
};

TEST(ContextTest, RefusedContextsGiveTheirCodesAndTexts) {
  const ContextCase cases[] = {
      {"service too old", {"--version", "25.9.9.9"}, 0, false, false, -1, "Incompatible service version 25.9.9.9"},
      {"service new enough", {"--version", "26.0.0.0"}, 0, false, false, 0, ""},
      {"no settings path", {}, 1, false, false, -3, "Can't get absolute path from "},
      {"settings refused by the service", {}, 2, false, false, 2, "Can't read configuration file "},
      {"service absent", {}, 0, true, false, -1, "Failed to get service version"},
      {"service hung", {}, 0, false, true, -1, "Failed to get service version"},
  };
  setenv("XMLRPCREPLYTIMEOUT", "1", 1);
  for (const ContextCase& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn service(c.serviceArgs);
    ASSERT_TRUE(service.ok());
    std::string path = service.WriteSettings(kSettings);
    if (c.settings == 2) path = service.dir() + "/missing.ini";
    if (c.stop) service.Stop();
    SilentPeer silent;
    if (c.hung) setenv("XMLRPCPORT", std::to_string(silent.port()).c_str(), 1);
    int err = -100;
    VelmixDLLContext* ctx = InitContext(c.settings == 1 ? nullptr : path.c_str(), nullptr, &err);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(ctx == nullptr, c.err != 0);
    const std::string text = GetLastVelmixError(nullptr);
    if (c.settings == 2) {
      EXPECT_EQ(text, c.message + path + ": No such file or directory");
      // The modules are reported all the same, under context id 0.
      ASSERT_EQ(service.RequestCount(), 3);
      WireCheck wire;
      wire.Expect(service.RequestFile(3), "ReportModules", List(0), true);
      EXPECT_TRUE(wire.Run(service.dir()));
    } else if (c.err != 0) {
      EXPECT_EQ(text, c.message);
    }
    if (ctx) FreeContext(ctx);
  }
  unsetenv("XMLRPCREPLYTIMEOUT");
}

}  // namespace

namespace {

// A service that answers each method with a fixed value, to give replies of
// the wrong shape.
class CannedService {
 public:
  explicit CannedService(std::map<std::string, std::string> values) : values_(std::move(values)) {
    const LoopbackListener l = ListenOnLoopback(4);
    fd_ = l.fd;
    setenv("XMLRPCPORT", std::to_string(l.port).c_str(), 1);
    thread_ = std::thread([this] { Serve(); });
  }
  ~CannedService() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      std::string in;
      char buf[4096];
      while (!stop_) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 20) <= 0) continue;
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        size_t end = in.find("</methodCall>");
        if (end == std::string::npos) continue;
        size_t a = in.find("<methodName>") + 12;
        const std::string method = in.substr(a, in.find("</methodName>") - a);
        in.erase(0, end + 15);
        auto it = values_.find(method);
        const std::string value = it != values_.end() ? it->second : "<value><array><data></data></array></value>";
        const std::string body = "<methodResponse><params><param>" + value + "</param></params></methodResponse>";
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      close(c);
    }
  }

  std::map<std::string, std::string> values_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ContextTest, RepliesOfTheWrongShapeRaiseTypeErrors) {
  const std::string path = "/tmp/velmix-canned.ini";
  {
    CannedService service(std::map<std::string, std::string>{{"system.version", "<value><i4>26</i4></value>"}});
    int err = 0;
    EXPECT_EQ(InitContext(path.c_str(), nullptr, &err), nullptr);
    EXPECT_EQ(err, -4);
    EXPECT_STREQ(GetLastVelmixError(nullptr), "Error inside InitContext");
  }
  CannedService service(std::map<std::string, std::string>{
      {"system.version", "<value><array><data><value>26.1.0.0</value></data></array></value>"},
      {"InitContext", "<value><array><data><value><i4>9</i4></value></data></array></value>"},
      {"SetCryptoDefault", "<value>not an array</value>"},
      {"VelmixAddressCtor", "<value><array><data><value>17</value></data></array></value>"},
      {"VelmixCollect",
       "<value><array><data><value></value><value><i4>3</i4></value><value><i4>41</i4></value>"
       "</data></array></value>"},
      {"FreeContext", "<value></value>"},
  });
  int err = -1;
  VelmixDLLContext* ctx = InitContext(path.c_str(), nullptr, &err);
  ASSERT_NE(ctx, nullptr) << GetLastVelmixError(nullptr);
  EXPECT_EQ(err, 0);
  try {
    SetCryptoDefault(ctx, 0, 0);
    ADD_FAILURE() << "no exception";
  } catch (...) {
  }
  VelmixAddress_s a{};
  EXPECT_ANY_THROW(InitVelmixAddress(&a, ctx, "", "", "", "", ""));
  // A count beyond the handles that came with it is refused before allocating.
  VelmixURL url{1, ctx};
  unsigned int count = 10;
  VelmixMessage_s* array = nullptr;
  EXPECT_EQ(VelmixCollect(&url, nullptr, &count, &array), 2);
  EXPECT_STREQ(GetLastVelmixError(ctx), "Invalid message count in the service's reply");
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(array, nullptr);
  // The context still works after the exceptions.
  int v[4];
  EXPECT_EQ(GetServiceVersion(ctx, &v[0], &v[1], &v[2], &v[3]), 0);
  EXPECT_EQ(v[1], 1);
  FreeContext(ctx);
}

}  // namespace

// The library's two exported variables: a caller that links them finds
// them by name, and hDLLModule holds the handle the loader gives for the
// library itself.
TEST(ContextTest, TheExportedVariablesAreThereAndHoldTheModuleHandle) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&InitContext), &info), 0);
  void* self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr) << info.dli_fname;
  EXPECT_EQ(hDLLModule, self);
  // Both are exported by the library, and the names bind to one object.
  EXPECT_NE(dlsym(self, "hDLLModule"), nullptr);
  EXPECT_NE(dlsym(self, "RpcPort"), nullptr);
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "hDLLModule"), static_cast<void*>(&hDLLModule));
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "RpcPort"), static_cast<void*>(&RpcPort));
  EXPECT_EQ(RpcPort, 0);
  dlclose(self);
}
