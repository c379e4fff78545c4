#include "platform/system_log.h"

#include <syslog.h>

#include <mutex>

namespace platform {

namespace {
std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}
SystemLogSink& Sink() {
  static SystemLogSink sink;
  return sink;
}
}  // namespace

void ReportSystemLog(const SystemLogRecord& record) {
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    if (Sink()) {
      Sink()(record);
      return;
    }
  }
  int priority = LOG_USER | (record.type == SystemLogType::Error     ? LOG_ERR
                             : record.type == SystemLogType::Warning ? LOG_WARNING
                                                                     : LOG_INFO);
  // The strings of one record travel as one message, separated by "; ",
  // behind the name of the source. openlog is left to the host program.
  std::string text = record.source + ":";
  for (size_t i = 0; i < record.strings.size(); ++i) {
    text += i == 0 ? " " : "; ";
    text += record.strings[i];
  }
  syslog(priority, "%s", text.c_str());
}

SystemLogSink InstallSystemLogSink(SystemLogSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  SystemLogSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

}  // namespace platform
