#include "rest/http_config.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/processors.h"

namespace {

using tav::rest::LoadApplicationConfiguration;
using tav::rest::ReadRestServerConfig;

class HttpConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rest_config_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  tav::rest::RestServerConfig Read(const std::string& ini) {
    Poco::Util::LayeredConfiguration::Ptr config = new Poco::Util::LayeredConfiguration();
    LoadApplicationConfiguration(*config, Write("TavServer.ini", ini));
    return ReadRestServerConfig(settings_, *config);
  }

  std::string dir_;
  CSettings settings_;
};

TEST_F(HttpConfig, DefaultsAndSessionLimits) {
  settings_.SetHttpPort(8090);
  settings_.SetMaxSessionTime(10);
  settings_.SetIdleTimeout(5);
  const auto config = Read("[REST API]\nHttpPort=8090\n");
  EXPECT_EQ(config.port, 8090);
  EXPECT_EQ(config.maxSessionTime.GetTotalCentiseconds(), 3600000);
  EXPECT_EQ(config.idleTimeout.GetTotalCentiseconds(), 30000);
  EXPECT_FALSE(config.https);
  // Four threads per processor within 16 to 64, four queued connections per
  // thread; kept-alive connections wait as long as a head may take.
  const int threads = std::clamp(4 * int(platform::UsableProcessors()), 16, 64);
  EXPECT_EQ(config.params->getMaxThreads(), threads);
  EXPECT_EQ(config.params->getMaxQueued(), 4 * threads);
  EXPECT_EQ(config.params->getKeepAliveTimeout().totalMilliseconds(), 5000);
  EXPECT_FALSE(config.logHeaders);
  EXPECT_EQ(tav::rest::MaxHeadsInProgress(16), 12);
  EXPECT_EQ(tav::rest::MaxHeadsInProgress(3), 2);
  EXPECT_EQ(tav::rest::MaxHeadsInProgress(1), 1);
  EXPECT_EQ(tav::rest::MaxSessionTimeOf(0).GetTotalCentiseconds(), 4286327296);
  EXPECT_EQ(tav::rest::IdleTimeoutOf(0).GetTotalCentiseconds(), 0);
}

TEST_F(HttpConfig, SizesAndTheHttpsSwitch) {
  auto config = Read("[httpserver]\nmaxQueued=5\nmaxThreads=3\n[openSSL.server]\nprivateKeyFile=k.pem\n");
  EXPECT_EQ(config.params->getMaxQueued(), 5);
  EXPECT_EQ(config.params->getMaxThreads(), 3);
  EXPECT_TRUE(config.https);
  // The switch is case-sensitive.
  EXPECT_FALSE(Read("[OpenSSL.server]\nprivateKeyFile=k.pem\n").https);
  EXPECT_FALSE(Read("[openSSLx]\na=1\n").https);
}

TEST_F(HttpConfig, ConfigDirIsTheFilesDirectory) {
  Poco::Util::LayeredConfiguration::Ptr config = new Poco::Util::LayeredConfiguration();
  LoadApplicationConfiguration(*config, Write("TavServer.ini", "[a]\nb=${application.configDir}cert.pem\n"));
  EXPECT_EQ(config->getString("a.b"), dir_ + "/cert.pem");
}

TEST_F(HttpConfig, RefusedFilesAndValues) {
  Poco::Util::LayeredConfiguration::Ptr config = new Poco::Util::LayeredConfiguration();
  try {
    LoadApplicationConfiguration(*config, Write("TavServer.cfg", "[a]\nb=1\n"));
    FAIL();
  } catch (const Poco::InvalidArgumentException& e) {
    EXPECT_NE(e.displayText().find("Unsupported configuration file type"), std::string::npos);
  }
  EXPECT_THROW(Read("[httpserver]\nmaxThreads=many\n"), Poco::SyntaxException);
  EXPECT_THROW(Read("[httpserver]\nmaxThreads=0\n"), Poco::AssertionViolationException);
}

}  // namespace
