// The library context behind every exported function: the XML-RPC client of
// the service, the caller's allocate function, the service's context id and
// the call lock; the last-error store (one slot per context, one per
// thread) and the frame every export runs in. Contexts are created by
// InitContext and destroyed by FreeContext or when the library unloads.
// Any thread may use a context; its calls are serialised by the call lock,
// in the order they came (one thread's calls in a row never keep another
// thread's call waiting behind more than the call before it).
// The module lock guards the registry, the per-thread table and the slots;
// it is never held while a call lock is taken, nor the reverse.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmix/rpc/xmlrpc_client.h"
#include "velmix/velmix.h"

namespace Quoryx {

struct LastErrorRecord {
  uint64_t stamp = 0;  // monotonic nanoseconds; later records are strictly newer
  std::string text;
  uint32_t writer = 0;  // thread id
};

uint64_t NextStamp();
uint32_t CurrentThreadId();

// Stores a non-empty text with the context (and drops the calling thread's
// entry) or, without a context, for the calling thread. 0 when the text is
// empty, 2 when it was stored.
int RecordLastError(const std::string& text, VelmixDLLContext* ctx);

// Absolute, lexically canonical form of a path; empty after recording why.
std::string MakeAbsolutePath(const char* path, VelmixDLLContext* ctx);

// The process's arguments joined by blanks as the module report sends them,
// the value of every option that carries a secret replaced by "***": the
// mail password option "-P<value>", and "name=value" or "name:value" (with
// or without leading dashes) whose name holds "password", "passwd",
// "passphrase", "secret" or "pin", in any case.
std::string MaskedCommandLine(const std::vector<std::string>& args);

// Diagnostic frame of one running export on this thread.
struct DiagnosticFrame {
  const char* file;
  int line;
  const char* signature;
  const char* label;
  DiagnosticFrame* outer;
};

// Scope object at the start of every export: pushes the export's frame for
// the terminate report and pops it on every way out.
class ExportFrame {
 public:
  ExportFrame(const char* file, int line, const char* signature, const char* name);
  ~ExportFrame();
  ExportFrame(const ExportFrame&) = delete;
  ExportFrame& operator=(const ExportFrame&) = delete;

  // The frames of the calling thread, innermost first, as the terminate
  // report writes them; empty without frames.
  static std::string FrameText();

 private:
  DiagnosticFrame frame_;
};

#define VELMIX_EXPORT_FRAME(name) ::Quoryx::ExportFrame velmixFrame_(__FILE__, __LINE__, __PRETTY_FUNCTION__, name)

}  // namespace Quoryx

namespace Quoryx {

// A lock granted in the order it was asked for.
class TurnLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    const uint64_t mine = next_++;
    turn_.wait(guard, [&] { return serving_ == mine; });
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ = 0;
  uint64_t serving_ = 0;
};

}  // namespace Quoryx

struct VelmixDLLContext {
  std::unique_ptr<Quoryx::XmlRpcClient> client;
  Quoryx::LastErrorRecord lastError;
  VelmixAllocateFunction allocate = nullptr;
  int32_t contextId = 0;
  uint32_t processId = 0;
  Quoryx::TurnLock callLock;

  // One call on the service; true when it answered with a result. A fault
  // answer is a failed call.
  bool Call(const char* method, const Quoryx::XmlRpcVariant& params, Quoryx::XmlRpcVariant& reply);
};
