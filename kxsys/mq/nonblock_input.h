// The non-blocking inputs that the local device's receive loop polls: the
// stand-by input (never ready), the channel input (one packet of the local
// channel) and the multicast input (what the ordered multicast queue
// delivers, as multicast data and status LLMsgs). Each takes at most one
// LLMsg per Process without waiting; inputs are shared by reference count,
// and one thread at a time (the connection's reader) calls Process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "kxsys/kx_lrpcq.h"
#include "kxsys/mq/io_deadline.h"
#include "kxsys/mq/llmsg.h"
#include "kxsys/mq/subqueue_mcast.h"

namespace kxsys::mq {

inline constexpr uint32_t kLLMulticastData = 0x12002;
inline constexpr uint32_t kLLMulticastStatus = 0x12003;

class KX_INTERNAL NonBlockIO {
 public:
  virtual ~NonBlockIO() = default;
  virtual KxError Process(LLMsgHolder* holder) = 0;
  // Readable while the input may have something.
  int WaitHandle() const { return wait_handle_; }

 protected:
  int wait_handle_ = -1;
};

// The process's stand-by input.
KX_INTERNAL std::shared_ptr<NonBlockIO> NullInput();

class KX_INTERNAL ChannelInput : public NonBlockIO {
 public:
  ChannelInput(LrpcqChannel* channel, int handle) : channel_(channel) { wait_handle_ = handle; }
  KxError Process(LLMsgHolder* holder) override;

 private:
  LrpcqChannel* channel_;
};

class KX_INTERNAL InputMulticast : public NonBlockIO {
 public:
  InputMulticast(const std::string& url, uint32_t session, uint64_t first_seq, uint32_t idle_ms);
  KxError Process(LLMsgHolder* holder) override;

 private:
  std::unique_ptr<transport::subqueue> queue_;
  uint32_t idle_ms_;
  IoDeadline idle_;
};

// "%s://%s:%u;session_timeout=%d" of the URL's type, ip and port.
KX_INTERNAL std::string MakeSubscriptionUrl(const std::string& url, int32_t session_timeout);
// ";subcache_buffer=..." and ";subsocket_buffer=..." from a connection string.
KX_INTERNAL std::string MakeSubscriptionOptions(const char* connection_string);
KX_INTERNAL std::shared_ptr<NonBlockIO> CreateInputMulticast(const std::string& url, uint32_t session,
                                                             uint64_t first_seq);
KX_INTERNAL void LogSystemError(const char* category, const std::system_error& e);

}  // namespace kxsys::mq
