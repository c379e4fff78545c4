/*
 * Builds lookup maps from constant rows and answers from them whether a status change is allowed
 * and what a code is called. Separate bit arithmetic derives the status that follows a notice or a
 * rejection, without consulting those maps. Both builders must run before the lookups.
 */
#include "objects/documents/status_table.h"

namespace tav {

void BuildStatusNames(StatusNameMap& names, std::span<const StatusNameRow> rows) {
  // emplace keeps the first name when two rows carry the same code.
  names.clear();
  for (const StatusNameRow& row : rows) names.emplace(row.code, std::string(row.name));
}

void BuildStatusTransitions(StatusTransitionMap& pairs, std::span<const StatusPairRow> rows) {
  pairs.clear();
  for (const StatusPairRow& row : rows) pairs.emplace(row.from, row.to);
}

std::string StatusNameIn(const StatusNameMap& names, int32_t code) {
  auto it = names.find(code);
  return it == names.end() ? std::string() : it->second;
}

bool IsTransitionIn(const StatusTransitionMap& pairs, int32_t current, int32_t next) {
  if (next == current) return true;
  auto [first, last] = pairs.equal_range(current);
  for (auto it = first; it != last; ++it)
    if (it->second == next) return true;
  return false;
}

std::optional<int32_t> NoticeStatusOf(int32_t current, int32_t accept_ok) {
  const uint32_t c = static_cast<uint32_t>(current);
  // SENT is tested first, so accept_ok plays no part here: 0x10020020 becomes 0x10010040.
  if (current & kStatusSentBit) return static_cast<int32_t>((c & 0xFFE11F5Fu) | 0x00010040u);
  if ((current & kStatusOkBit) && current != accept_ok) return static_cast<int32_t>((c & 0xFFE09FFFu) | 0x00008000u);
  return std::nullopt;
}

std::optional<int32_t> RejectedStatusOf(int32_t current) {
  if (!(current & kStatusSentBit)) return std::nullopt;
  // For example, 0x10020020 loses SENT and becomes 0x10004020.
  return static_cast<int32_t>((static_cast<uint32_t>(current) & 0xFFE05F3Fu) | 0x00004020u);
}

}  // namespace tav
