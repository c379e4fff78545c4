// The shape shared by the three document status machines (agreements,
// amendments, freedocs): a constant table of statuses with their names, a
// constant table of allowed (current, new) pairs, and the ordered views of
// both that the lookups walk. A status code is a 32-bit field whose top
// nibble names the document kind and whose other bits name the step and the
// branch of the workflow; the bit masks used by the notification rules are
// below. The views are built from the constant tables before main and are
// read-only afterwards, so every lookup is safe on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tav {

struct StatusNameRow {
  int32_t code;
  std::string_view name;
};

struct StatusPairRow {
  int32_t from;
  int32_t to;
};

using StatusNameMap = std::map<int32_t, std::string>;
using StatusTransitionMap = std::multimap<int32_t, int32_t>;

// Empties the map and inserts the rows one by one, in their order.
void BuildStatusNames(StatusNameMap& names, std::span<const StatusNameRow> rows);
void BuildStatusTransitions(StatusTransitionMap& pairs, std::span<const StatusPairRow> rows);

// The name of a code; the empty text for a code without one.
std::string StatusNameIn(const StatusNameMap& names, int32_t code);

// A status may always be stored again unchanged; any other change is
// allowed exactly when the table holds the pair (current, next).
bool IsTransitionIn(const StatusTransitionMap& pairs, int32_t current, int32_t next);

// The bits of a status code that the notification rules read.
inline constexpr int32_t kStatusSignedBit = 0x00040000;
inline constexpr int32_t kStatusSentBit = 0x00020000;
inline constexpr int32_t kStatusOkBit = 0x00010000;
inline constexpr int32_t kStatusClosedBit = 0x04000000;

// The OK status of a SENT status: (C AND 0xFFE11F5F) OR 0x00010040 when C
// carries the SENT bit; else, for an OK status other than accept_ok, its
// DELIVERED status: (C AND 0xFFE09FFF) OR 0x00008000; else none. The
// result may be a code without a status; the caller checks the table.
std::optional<int32_t> NoticeStatusOf(int32_t current, int32_t accept_ok);
// The REJECTED status of a SENT status: (C AND 0xFFE05F3F) OR 0x00004020;
// none when C does not carry the SENT bit.
std::optional<int32_t> RejectedStatusOf(int32_t current);

}  // namespace tav
