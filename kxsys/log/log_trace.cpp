// The trace-point checks of a log (KxLogImpl::CheckTrace): whether a trace
// point of a category and format is on, read from the log's trace INI
// section once and then kept in the shared trace store. Any thread may ask;
// the log lock guards the store and the INI writes.
#include <cstdio>

#include "kxsys/kx_errors.h"
#include "kxsys/log/log_impl.h"

namespace kxsys::log {

int32_t* KxLogImpl::CheckTrace(unsigned severity, const char* category, const char* format, unsigned initial) {
  platform::CriticalSectionGuard guard(lock_);
  if (category == nullptr) category = "";
  if (no_trace_) return initial != 0 ? trace::AlwaysOn() : trace::AlwaysOff();
  if (store_ == nullptr) return nullptr;
  auto line = [this](int sev, const char* cat, const char* fmt, auto... args) { Line(sev, cat, fmt, args...); };
  int32_t stored_severity = -1;
  int32_t* entry = store_->Find(category, format, section_, &stored_severity);
  if (entry != nullptr && stored_severity != -1) return entry;
  char section[512];
  int n = std::snprintf(section, sizeof section, "%s:trace%s%s", section_.c_str(), *category ? ":" : "", category);
  if (n < 0 || n > 255) {
    line(3, "kxsyslog", "Error in %s (%d)", __FILE__, __LINE__);
    return nullptr;
  }
  static const char* const kWords[] = {"info", "warning", "error"};
  if (severity > 2) {
    line(2, "KxTrace", "Unexpected severity used;severity %d;category '%s';fmt '%s'", static_cast<int>(severity),
         category, format);
    return nullptr;
  }
  KxIniHandle ini = trace_ini_handle();
  int32_t value = entry != nullptr ? *entry : KxIniCustGetInt(ini, section, format, -1);
  if (value == -1) {
    if (KxError e = KxIniCustWriteInt(ini, section, format, static_cast<int32_t>(initial)); e != kOk)
      line(2, "KxTrace", "%s;Couldn't save initial trace state to the INI;severity %d;category '%s';fmt '%s'",
           KxErrGetDescrStr(e), static_cast<int>(severity), category, format);
    value = static_cast<int32_t>(initial);
  }
  bool on;
  if (value == 0) {
    on = false;
  } else if (value == 2) {
    on = true;
  } else if (value == 1) {
    const char* word = kWords[severity];
    int32_t switch_severity = -1;
    int32_t* sw = store_->Find(category, word, section_, &switch_severity);
    int32_t sv = sw != nullptr ? *sw : KxIniCustGetInt(ini, section, word, -1);
    if (sv == -1) {
      if (KxError e = KxIniCustWriteInt(ini, section, word, 1); e != kOk)
        line(2, "KxTrace",
             "%s;Couldn't save initial severity trace state to the INI;severity %d;category '%s';fmt '%s'",
             KxErrGetDescrStr(e), static_cast<int>(severity), category, format);
      sv = 1;
    }
    if (sw == nullptr || switch_severity == -1) {
      bool full = false;
      store_->Store(category, word, section_, sv, static_cast<int32_t>(severity), &full);
    }
    on = sv != 0;
  } else {
    line(2, "KxTrace", "Bad trace value %d for fmt '%s'", value, format);
    return nullptr;
  }
  bool full = false;
  int32_t* result = store_->Store(category, format, section_, on ? 1 : 0, static_cast<int32_t>(severity), &full);
  if (full) {
    KxLogImpl* target = DefaultLog() != nullptr ? DefaultLog() : this;
    target->Line(2, "", "Cannot store trace in shared memory: no memory");
  }
  return result;
}

}  // namespace kxsys::log
