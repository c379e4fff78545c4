// Log statements of the message-queue client: each statement is a trace
// point of the default log of its own (registered at its first call), so a
// line can be switched off in the trace section without a rebuild. LOG
// starts on, TRACE starts off. Safe on any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "kxsys/kx_log.h"

#define KXMQ_POINT_(suffix, fn, ...) \
  do { \
    static std::atomic<int32_t*> kxmq_point_{nullptr}; \
    int32_t* kxmq_switch_ = kxmq_point_.load(std::memory_order_acquire); \
    if (kxmq_switch_ == nullptr) \
      kxmq_point_.store(trcheckEx_##fn##suffix(__VA_ARGS__), std::memory_order_release); \
    else if (*kxmq_switch_) \
      fn(__VA_ARGS__); \
  } while (0)

// KXMQ_LOG(KxLogErrorWithCodeEx, code, "kxmq-cli", "format", ...)
#define KXMQ_LOG(fn, ...) KXMQ_POINT_(_, fn, __VA_ARGS__)
#define KXMQ_TRACE(fn, ...) KXMQ_POINT_(_0, fn, __VA_ARGS__)

namespace kxsys::mq {
inline constexpr const char* kCategory = "kxmq-cli";
// The handle as log lines print it ("mq-conn 0x%p").
inline const void* HandlePtr(uint32_t handle) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(handle)); }
}  // namespace kxsys::mq
