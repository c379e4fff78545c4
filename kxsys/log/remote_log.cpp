#include "kxsys/log/remote_log.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "kxsys/core/text_util.h"
#include "kxsys/log/log_impl.h"

namespace kxsys::log {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The first word of a setting: leading white space skipped, cut at the next.
std::string FirstWord(const char* text) {
  std::string_view s(text);
  size_t b = 0;
  while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  size_t e = b;
  while (e < s.size() && !std::isspace(static_cast<unsigned char>(s[e]))) ++e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

int RemoteFilterFromText(const char* text) {
  if (EqualNoCase(text, "error")) return 2;
  if (EqualNoCase(text, "warning")) return 1;
  if (EqualNoCase(text, "info")) return 0;
  return -1;
}

RemoteLogImpl::~RemoteLogImpl() {
  if (socket_ >= 0) ::close(socket_);
}

KxError RemoteLogImpl::Init(const char* section, KxIniHandle ini) {
  if (initialized_) return kOk;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) {
    ReportLastError("Couldn't get our hostname", 1);
    host[0] = '\0';
  }
  host_ = host;
  char app[261];
  KxIniCustGetStr(ini, app, sizeof app, section, "remote_log_appname", "");
  app_ = app;
  if (app_.empty()) {
    KxError e = ProgramBaseName(&app_);
    if (e != kOk) return e;
  } else if (app_ == ":command_line:") {
    std::string cmd = ProcessCommandLine();
    if (!cmd.empty()) {
      size_t dot = cmd.find('.');
      size_t start = 0;
      size_t slash = cmd.find_last_of("/\\", dot == std::string::npos ? std::string::npos : dot);
      if (slash != std::string::npos) start = slash + 1;
      app_ = cmd.substr(start, 260);
    }
  }
  char ip[256];
  KxIniCustGetStr(ini, ip, sizeof ip, section, "remote_ip", "");
  if (ip[0] == '\0') return kLogInvalidIniValue;
  int32_t port = KxIniCustGetInt(ini, section, "remote_port", 514);
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) {
    ReportLastError("Create DGRAM socket failed", 2);
    return kConnSockError;
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    ::close(socket_);
    socket_ = -1;
    return kConnSockError;
  }
  int32_t send_buffer = KxIniCustGetInt(ini, section, "remote_log_snd_buf", 0);
  if (send_buffer > 0 && setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer) != 0)
    ReportLastError("Couldn't set send bufsize", 1);
  destination_.sin_family = AF_INET;
  destination_.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ip, &destination_.sin_addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(ip, nullptr, &hints, &result) != 0 || result == nullptr) {
      std::string text = std::string("Not valid ip address : ") + ip;
      Report(EINVAL, text.c_str(), 2);
      ::close(socket_);
      socket_ = -1;
      return kLogInvalidIniValue;
    }
    destination_.sin_addr = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
  }
  initialized_ = true;
  return kOk;
}

size_t RemoteLogImpl::Build(char* out, const KxLogTime& t, int severity, const char* line) const {
  static const char kPri[] = {'4', '2', '1', '0'};  // info, warning, error, fatal
  char pri = severity >= 0 && severity <= 3 ? kPri[severity] : '4';
  const char* month = t.month >= 1 && t.month <= 12 ? kMonths[t.month - 1] : "Jan";
  int n = std::snprintf(out, kDatagramRoom + 1, "<1%c>%s %2u %02u:%02u:%02u %s %s: %s", pri, month,
                        static_cast<unsigned>(t.day), static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                        static_cast<unsigned>(t.second), host_.c_str(), app_.c_str(), line);
  if (n < 0) return 0;
  size_t len = static_cast<size_t>(n) < kDatagramRoom ? static_cast<size_t>(n) : kDatagramRoom;
  out[len] = '\0';
  return len + 1;
}

KxError RemoteLogImpl::Send(const KxLogTime* time, int severity, const char* line) {
  if (time == nullptr || line == nullptr) return kWrongArguments;
  if (!initialized_) return kLogNotOpenedYet;
  if (severity < filter_) return kOk;
  char datagram[kDatagramRoom + 1];
  size_t size = Build(datagram, *time, severity, line);
  if (::sendto(socket_, datagram, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&destination_),
               sizeof destination_) < 0) {
    ReportLastError("sending data failed", 1);
    return kConnSockError;
  }
  return kOk;
}

KxError KxLogImpl::ReadRemoteSettings() {
  settings_.remote_mode = 0;
  char text[256];
  KxIniCustGetStr(ini_, text, sizeof text, section_.c_str(), "remote_log", "");
  if (text[0] == '\0') return kOk;
  std::string word = FirstWord(text);
  if (EqualNoCase(word, "no")) {
    settings_.remote_mode = 0;
  } else if (EqualNoCase(word, "only")) {
    settings_.remote_mode = 1;
  } else if (EqualNoCase(word, "both")) {
    settings_.remote_mode = 2;
  } else {
    std::printf("Invalid param '%s' value: '%s'\n", "remote_log", word.c_str());
    return kLogInvalidIniValue;
  }
  if (settings_.remote_mode == 0) return kOk;
  char filter_text[64];
  KxIniCustGetStr(ini_, filter_text, sizeof filter_text, section_.c_str(), "remote_log_filter", "");
  int filter = RemoteFilterFromText(filter_text);
  auto* remote = new (std::nothrow) RemoteLogImpl(filter < 0 ? 0 : filter);
  if (remote == nullptr) return kNoMemory;
  if (KxError e = remote->Init(section_.c_str(), ini_); e != kOk) {
    remote->Release();
    settings_.remote_mode = 0;
    return e;
  }
  if (remote_ != nullptr) remote_->Release();
  remote_ = remote;
  writer_ = RemoteWriter;
  flusher_ = RemoteFlusher;
  return kOk;
}

RemoteLogImpl* KxLogImpl::AcquireRemote() {
  // The writer thread runs while Close holds the log lock and waits for it
  // to end; the sender outlives the thread, so it is read without the lock.
  if (worker_ != nullptr) {
    if (remote_ != nullptr) remote_->AddRef();
    return remote_;
  }
  platform::CriticalSectionGuard guard(lock_);
  if (remote_ != nullptr) remote_->AddRef();
  return remote_;
}

KxERR RemoteWriter(KxLogHandle handle, const KxLogTime* time, int severity, const char* line) {
  RcRef<KxLogImpl> log(AcquireForWriter(handle));
  if (!log) return kLogInvalidHandle;
  RcRef<RemoteLogImpl> remote(log->AcquireRemote());
  if (!remote) return kLogInvalidHandle;
  if (log->RemoteMode() == 2) log->WriteFile(time, severity, line);
  KxError r = remote->Send(time, severity, line);
  if (severity == 2 || severity == 3) log->WriteSecondary(time, severity, line);
  return r;
}

KxERR RemoteFlusher(KxLogHandle handle) {
  RcRef<KxLogImpl> log(AcquireForWriter(handle));
  if (!log) return kLogInvalidHandle;
  if (log->RemoteMode() == 2) log->FlushFile();
  log->FlushSecondary();
  return kOk;
}

}  // namespace kxsys::log
