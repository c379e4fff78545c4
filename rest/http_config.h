// What the REST server reads at its start: the port and the two session
// limits from the settings' section "REST API", the listen address of
// [Common], and from the application
// configuration (TavServer's own INI file loaded into it) the sizes of the
// HTTP server ("httpserver.maxQueued", "httpserver.maxThreads"), whether
// request heads are logged ("httpserver.logHeaders", off unless set) and
// whether it serves HTTPS (any key whose first component is exactly
// "openSSL").
//
// Called on the main thread at start-up; the result is a plain value.
#pragma once

#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Util/LayeredConfiguration.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "common/settings/settings.h"
#include "common/time/date_time.h"

namespace tav::rest {

// "MaxSessionTime" 0: the longest life a session can have (about 496 days).
inline constexpr int64_t kUnlimitedSessionTime = 4286327296;
// The sizes when the configuration names none: four worker threads per
// processor (most of a REST request's time is the wait for the main
// thread), at least 16 and at most 64, and four queued connections per
// thread.
int DefaultMaxThreads();
int DefaultMaxQueued();
// How long a client has for a request head (and a kept-alive connection for
// its next one) before its connection is closed.
inline constexpr std::chrono::milliseconds kRequestHeadDeadline{5000};
// How long a client has for a request's body once its head is in.
inline constexpr std::chrono::milliseconds kRequestBodyDeadline{10000};
// The requests one user may have in progress at once (from its login
// check to its answer): a quarter of the worker threads, at least one.
int MaxRequestsPerUser(int max_threads);
// The requests all users together may have in progress: a user's request
// beyond its first only while they are fewer than half the worker threads,
// a user's first while they are fewer than the workers heads may hold
// (MaxHeadsInProgress). So however many users are at their share, a
// quarter of the workers stays for the first requests of the others.
int MaxRequestsOfUsers(int max_threads);
// The Basic logins that may wait for their password check or be checked
// at once, whatever their names and addresses: half the worker threads, at
// least one. A waiting login holds its worker, so with one user's share
// beside them a quarter of the workers stays for everybody else.
int MaxLoginsInProgress(int max_threads);
// The login and session checks that may be under way at once, those left
// behind by their workers (their database does not answer) among them: as
// many as the worker threads.
int MaxChecksInProgress(int max_threads);
// How long a worker thread without a connection stays before it ends.
inline constexpr int kIdleWorkerSeconds = 2;
// The worker threads that heads, bodies and answers in progress may not
// hold: a quarter, at least one (none with a single thread).
int MaxHeadsInProgress(int max_threads);
// The TLS suites offered when "openSSL.server.cipherList" names none:
// forward-secret key exchange with an AEAD cipher only (TLS 1.3's own suites
// are all of that kind and are set apart).
inline constexpr const char* kDefaultCipherList =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";

eutil::CDateTimeSpan MaxSessionTimeOf(uint16_t hours);
eutil::CDateTimeSpan IdleTimeoutOf(uint16_t minutes);

// Adds the file to the configuration with priority 0, by its extension
// ("ini", "properties", "xml", "json", in any case), and sets
// "application.configDir" to its directory (with a trailing separator).
// Another extension throws Poco::InvalidArgumentException "Unsupported
// configuration file type"; an unreadable file throws the reader's exception.
void LoadApplicationConfiguration(Poco::Util::LayeredConfiguration& config, const std::string& path);

struct RestServerConfig {
  uint16_t port = 8080;
  // The settings' listen address; "0.0.0.0" (every address) when none is set.
  std::string address = "0.0.0.0";
  eutil::CDateTimeSpan maxSessionTime;
  eutil::CDateTimeSpan idleTimeout;
  bool https = false;
  bool logHeaders = false;
  // The HTTP server's parameters: the two sizes, the keep-alive wait of the
  // head deadline, the idle time of a worker, the library's defaults otherwise.
  Poco::Net::HTTPServerParams::Ptr params;
};

// Reads the configuration. A size that is no integer throws
// Poco::SyntaxException; a negative queue or fewer than one thread is
// refused by the HTTP library (Poco::AssertionViolationException).
RestServerConfig ReadRestServerConfig(const CSettings& settings, const Poco::Util::AbstractConfiguration& config);

}  // namespace tav::rest
