// The remote syslog sender of a log: every line becomes one UDP datagram
// in the BSD syslog format (RFC 3164: "<PRI>Mmm dd hh:mm:ss host app: line"
// with a terminating NUL) sent to a collector. Configured from the log's
// INI section at Open; its fields do not change after Init, so Send may run
// on several threads at once.
#pragma once

#include <netinet/in.h>

#include <string>

#include "kxsys/core/error_codes.h"
#include "kxsys/core/rc.h"
#include "kxsys/kx_ini.h"
#include "kxsys/kx_log_types.h"
#include "kxsys/trace/trace.h"

namespace kxsys::log {

inline constexpr size_t kDatagramRoom = 1016;

class KX_INTERNAL RemoteLogImpl final : public RcImpl<IRc>, public trace::SysLogSpamFilter {
 public:
  explicit RemoteLogImpl(int filter) : filter_(filter) {}
  ~RemoteLogImpl() override;
  KxError Init(const char* section, KxIniHandle ini);
  KxError Send(const KxLogTime* time, int severity, const char* line);
  // The datagram of one line, its NUL included in the returned size.
  size_t Build(char* out, const KxLogTime& time, int severity, const char* line) const;
  const std::string& HostName() const { return host_; }
  const std::string& AppName() const { return app_; }

 private:
  std::string host_;
  std::string app_;
  sockaddr_in destination_{};
  int socket_ = -1;
  bool initialized_ = false;
  int filter_ = 0;
};

// Parses a severity filter word ("error", "warning", "info"); -1 otherwise.
KX_INTERNAL int RemoteFilterFromText(const char* text);

KX_INTERNAL KxERR RemoteWriter(KxLogHandle log, const KxLogTime* time, int severity, const char* line);
KX_INTERNAL KxERR RemoteFlusher(KxLogHandle log);

}  // namespace kxsys::log
