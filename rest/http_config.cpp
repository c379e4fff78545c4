#include "rest/http_config.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <Poco/Util/IniFileConfiguration.h>
#include <Poco/Util/JSONConfiguration.h>
#include <Poco/Util/MapConfiguration.h>
#include <Poco/Util/PropertyFileConfiguration.h>
#include <Poco/Util/XMLConfiguration.h>

#include <algorithm>
#include <thread>

#include "platform/processors.h"

namespace tav::rest {

eutil::CDateTimeSpan MaxSessionTimeOf(uint16_t hours) {
  return eutil::CDateTimeSpan(hours == 0 ? kUnlimitedSessionTime : int64_t(hours) * eutil::CDateTimeSpan::kPerHour);
}

eutil::CDateTimeSpan IdleTimeoutOf(uint16_t minutes) {
  return eutil::CDateTimeSpan(int64_t(minutes) * eutil::CDateTimeSpan::kPerMinute);
}

int DefaultMaxThreads() {
  const int cores = int(platform::UsableProcessors());
  return std::clamp(4 * cores, 16, 64);
}

int DefaultMaxQueued() { return 4 * DefaultMaxThreads(); }

int MaxHeadsInProgress(int max_threads) {
  if (max_threads <= 1) return 1;
  return max_threads - std::max(1, max_threads / 4);
}

int MaxRequestsPerUser(int max_threads) { return std::max(1, max_threads / 4); }

int MaxRequestsOfUsers(int max_threads) { return std::max(1, max_threads / 2); }

int MaxLoginsInProgress(int max_threads) { return std::max(1, max_threads / 2); }

int MaxChecksInProgress(int max_threads) { return std::max(1, max_threads); }

void LoadApplicationConfiguration(Poco::Util::LayeredConfiguration& config, const std::string& path) {
  const Poco::Path file(path);
  const std::string ext = file.getExtension();
  Poco::Util::AbstractConfiguration::Ptr loaded;
  if (Poco::icompare(ext, "ini") == 0) {
    loaded = new Poco::Util::IniFileConfiguration(path);
  } else if (Poco::icompare(ext, "properties") == 0) {
    loaded = new Poco::Util::PropertyFileConfiguration(path);
  } else if (Poco::icompare(ext, "xml") == 0) {
    loaded = new Poco::Util::XMLConfiguration(path);
  } else if (Poco::icompare(ext, "json") == 0) {
    loaded = new Poco::Util::JSONConfiguration(path);
  } else {
    throw Poco::InvalidArgumentException("Unsupported configuration file type", ext);
  }
  config.add(loaded, 0, false);
  Poco::Util::AbstractConfiguration::Ptr dirs = new Poco::Util::MapConfiguration();
  dirs->setString("application.configDir", Poco::Path(file).makeAbsolute().parent().toString());
  config.add(dirs, 0, false);
}

RestServerConfig ReadRestServerConfig(const CSettings& settings, const Poco::Util::AbstractConfiguration& config) {
  RestServerConfig out;
  out.port = settings.GetHttpPort();
  out.address = settings.ListenAddress.empty() ? "0.0.0.0" : settings.ListenAddress;
  out.maxSessionTime = MaxSessionTimeOf(settings.GetMaxSessionTime());
  out.idleTimeout = IdleTimeoutOf(settings.GetIdleTimeout());
  Poco::Util::AbstractConfiguration::Keys roots;
  config.keys(roots);
  for (const std::string& root : roots)
    if (root == "openSSL") out.https = true;
  out.params = new Poco::Net::HTTPServerParams();
  out.params->setMaxQueued(config.getInt("httpserver.maxQueued", DefaultMaxQueued()));
  out.params->setMaxThreads(config.getInt("httpserver.maxThreads", DefaultMaxThreads()));
  out.params->setKeepAliveTimeout(Poco::Timespan(kRequestHeadDeadline.count() * 1000));
  out.params->setThreadIdleTime(Poco::Timespan(kIdleWorkerSeconds, 0));
  out.logHeaders = config.getBool("httpserver.logHeaders", false);
  return out;
}

}  // namespace tav::rest
