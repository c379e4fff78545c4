// The module report a context sends: the process's command line with every
// secret option value masked, seen in the request on the wire.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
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
#include "velmix/velmix.h"

using namespace velmixtest;

namespace {

// The module report carries the process's command line with the value of
// every option that carries a secret masked. The process is this test
// program run once more with such options: it opens and frees a context.
TEST(ModuleReport, SecretOptionValuesAreMasked) {
  if (const char* settings = std::getenv("VELMIX_REPORT_SETTINGS")) {
    int err = 0;
    if (VelmixDLLContext* ctx = InitContext(settings, &CountingAlloc, &err)) FreeContext(ctx);
    return;
  }
  StandIn service;
  ASSERT_TRUE(service.ok());
  const std::string settings = service.WriteSettings(kSettings);
  const pid_t child = fork();
  if (child == 0) {
    setenv("VELMIX_REPORT_SETTINGS", settings.c_str(), 1);
    execl("/proc/self/exe", "exports_child", "--gtest_filter=ModuleReport.SecretOptionValuesAreMasked", "-Pmail-secret",
          "--password=db-secret", "pin:4321", "-Uoperator", "TavServer.ini", nullptr);
    _exit(127);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string report;
  for (int i = 1; i <= service.RequestCount(); ++i) {
    std::ifstream in(service.RequestFile(i), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("ReportModules") != std::string::npos) report = text;
  }
  ASSERT_FALSE(report.empty());
  EXPECT_NE(report.find("-P*** --password=*** pin:*** -Uoperator TavServer.ini"), std::string::npos) << report;
  for (const char* secret : {"mail-secret", "db-secret", "4321"}) EXPECT_EQ(report.find(secret), std::string::npos);
}

}  // namespace
