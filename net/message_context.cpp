/*
 * Copies a parsed header into the fixed-size fields of a context, joins the confirmation text, and
 * holds contexts in a process-wide map until they are taken over. Add moves a context into the map
 * and returns its handle, Take moves it out again, and Peek only lends a pointer. One mutex guards
 * the map and the handle counter together.
 */
#include "net/message_context.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "common/time/date_time.h"
#include "formats/header/message_info.h"
#include "kxsys/kx_time.h"

namespace {

std::mutex g_registry_mutex;
std::unordered_map<uint32_t, std::unique_ptr<CNetMessageContext>> g_registry;
uint32_t g_next_handle = 0;

// Cuts the text to N - 1 bytes and zeroes the rest, so the field is terminated and keeps nothing
// of a longer earlier value: "REL" in an 8-byte field is followed by five zero bytes.
template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  const size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, N - n);
}

void CopyTime(SYSTEMTIME& field, KxTIME time) {
  if (KxTimeIsNULL(&time)) return;
  // The last argument counts hundredths: 999 / 10 gives 99, which reads back as 990 ms.
  const eutil::CSystemTime checked(time.year, time.month, time.day, time.hour, time.minute, time.second,
                                   time.millisecond / 10);
  field = checked.Get();
}

}  // namespace

void FromMessageInfo(CNetMessageContext& c, const tav::MessageInfo& info) {
  CopyText(c.msgId, info.GetId());
  CopyText(c.relatedId, info.GetRelatedId());
  c.type = info.GetType();
  c.subtype = info.GetSubtype();
  CopyText(c.objNum, info.GetObjectNumber());
  c.infoType = info.GetInfoType();
  c.recordCount = info.GetRecordCount();
  c.partNumber = info.GetPartNumber();
  c.partCount = info.GetPartCount();
  CopyTime(c.time1, info.GetTime1());
  CopyTime(c.time2, info.GetTime2());
}

std::string ConfirmationText(const CNetMessageContext& context) {
  // strnlen stops at the array's end, so an id that fills msgId without a terminator is not read
  // past it.
  std::string text(context.msgId, strnlen(context.msgId, sizeof context.msgId));
  text += ':';
  text += context.mailMsgId;
  return text;
}

uint32_t CNetContextRegistry::Add(std::unique_ptr<CNetMessageContext> context) {
  if (!context) return 0;
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  // After 4294967295 the counter wraps to 0, which is skipped, as is a handle still registered.
  do {
    ++g_next_handle;
  } while (g_next_handle == 0 || g_registry.count(g_next_handle) != 0);
  g_registry.emplace(g_next_handle, std::move(context));
  return g_next_handle;
}

std::unique_ptr<CNetMessageContext> CNetContextRegistry::Take(uint32_t handle) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  const auto it = g_registry.find(handle);
  if (it == g_registry.end()) return nullptr;
  std::unique_ptr<CNetMessageContext> context = std::move(it->second);
  g_registry.erase(it);
  return context;
}

// The registry keeps ownership, so the pointer is valid only until Take removes the handle.
const CNetMessageContext* CNetContextRegistry::Peek(uint32_t handle) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  const auto it = g_registry.find(handle);
  return it == g_registry.end() ? nullptr : it->second.get();
}

size_t CNetContextRegistry::Count() {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  return g_registry.size();
}
