// The system's log facility (syslog(3)), standing for the Windows event
// log: one record per call with its type, its source name and its strings.
// Tests may install a sink that receives the records instead. Safe on any
// thread; InstallSystemLogSink is meant for tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class SystemLogType { Information, Warning, Error };

struct SystemLogRecord {
  SystemLogType type;
  std::string source;
  std::vector<std::string> strings;
};

void ReportSystemLog(const SystemLogRecord& record);

using SystemLogSink = std::function<void(const SystemLogRecord&)>;
// Installs a sink (empty: the system log again); returns the previous one.
SystemLogSink InstallSystemLogSink(SystemLogSink sink);

}  // namespace platform
