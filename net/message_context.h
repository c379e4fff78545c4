// Helpers of the received-message context (CNetMessageContext): filling it
// from a parsed header, the confirmation text of a delivery, and the
// registry through which a copy travels in a main-queue entry's 32-bit
// cookie to the request that takes it over.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/tav_net.h"
#include "platform/system_time.h"

namespace tav {
class MessageInfo;
}

// Fills msgId to time2 of the context from a parsed header. A header time
// that is not null is converted with its milliseconds kept in whole
// hundredths; a null one leaves the field as it was. A time the calendar
// refuses throws eutil::CArgumentException naming the field.
void FromMessageInfo(CNetMessageContext& context, const tav::MessageInfo& info);

// The confirmation text of a delivery: the message id, ":" and the mail
// message id.
std::string ConfirmationText(const CNetMessageContext& context);

// Main-queue entries carry a 32-bit cookie; a delivered context travels in
// it as a handle of this registry. The poster adds the context and puts the
// handle into the entry; the request that handles the entry takes the
// context back out and owns it from then on. Handles start at 1 (0 is no
// context) and are never reused while their context is registered.
// Threads: every operation may be called from any thread (one mutex).
class CNetContextRegistry {
 public:
  static uint32_t Add(std::unique_ptr<CNetMessageContext> context);
  // The context of the handle, removed from the registry; null for 0 or an
  // unknown handle.
  static std::unique_ptr<CNetMessageContext> Take(uint32_t handle);
  // The registered context of the handle without taking it, or null.
  static const CNetMessageContext* Peek(uint32_t handle);
  static size_t Count();
};
