// The status rules and the steps that the centre's notifications share
// across the document kinds (agreement, freedoc, amendment): how a sent or
// accepted status moves on, and the one body of a delivery report, of a
// fixed target status and of a damaged document, configured per kind by a
// small table and by the kind's own overloads (number, time stamp, event
// row, what follows the update, change notice).
//
// Private to the notification handlers (net_notify_*.cpp); used inside
// CNetNotifyQuery::Execute on the main thread only.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "common/errors/exceptions.h"
#include "common/text/log_text.h"
#include "common/time/date_time.h"
#include "objects/documents/agreement.h"
#include "objects/documents/amendment.h"
#include "objects/documents/freedoc.h"
#include "objects/documents/status_table.h"
#include "requests/deliveries/net_notify_query.h"

namespace notify_steps {

inline std::string Field(const char* field, size_t size) { return std::string(field, ::strnlen(field, size)); }

// The damaged status of an agreement; it has no name and no transition.
constexpr int32_t kAgreementFailed = 0x07E00080;

inline int32_t Bits(int32_t status, uint32_t mask, uint32_t add) {
  return static_cast<int32_t>((static_cast<uint32_t>(status) & mask) | add);
}
inline int32_t Phase(int32_t status) { return static_cast<int32_t>((static_cast<uint32_t>(status) >> 21) & 0x1F); }
inline bool Has(int32_t status, int32_t bit) { return (status & bit) != 0; }

// The status after "accepted by the centre" (the accepted code of a sent
// one, the delivered code of an accepted one); none where nothing follows.
inline std::optional<int32_t> AcceptedStatusOf(int32_t s) {
  if (Has(s, tav::kStatusSentBit)) return Bits(s, 0xFFE11F5Fu, 0x00010040u);
  if (Has(s, tav::kStatusOkBit)) return Bits(s, 0xFFE09FFFu, 0x00008000u);
  return std::nullopt;
}
inline std::optional<int32_t> RejectedOf(int32_t s) {
  if (Has(s, tav::kStatusSentBit)) return Bits(s, 0xFFE05F3Fu, 0x00004020u);
  return std::nullopt;
}

inline bool IsZero(const SYSTEMTIME& t) {
  static const SYSTEMTIME zero{};
  return std::memcmp(&t, &zero, sizeof t) == 0;
}

[[noreturn]] inline void ThrowAbsent() { throw CTavException(E_ABSENT); }
[[noreturn]] inline void ThrowFail() { throw CTavException(E_FAIL); }

inline std::string NumberOf(tav::CAgreement& agreement) { return agreement.GetAgrNum(); }
inline std::string NumberOf(tav::CFreedoc& freedoc) { return freedoc.GetDocNum(); }
inline std::string NumberOf(tav::CAmendment& amendment) { return amendment.GetAmdNum(); }

inline void Stamp(tav::CAgreement& agreement) { agreement.StampTimes(); }
inline void Stamp(tav::CFreedoc& freedoc) { freedoc.StampModifyTime(); }
inline void Stamp(tav::CAmendment& amendment) { amendment.StampModifyTime(); }

}  // namespace notify_steps

// A delivery report: the next status, where there is one and the
// transitions allow it, is set, stamped and journalled; otherwise the kind's
// warning (when asked for). The change notice goes out either way.
template <class Doc>
void CNetNotifyQuery::ApplyDeliveryReport(Doc& doc, std::optional<int32_t> next, const SDeliveryReport& report,
                                          bool warn) {
  const std::string number = LogSafeText(notify_steps::NumberOf(doc));
  if (next && doc.IsTransitionAllowed(*next)) {
    doc.SetStatus(*next);
    if constexpr (std::is_same_v<Doc, tav::CAgreement>) {
      if (report.bump_version) doc.BumpVersion();
    }
    notify_steps::Stamp(doc);
    if (report.clear_request) doc.GetRecord()->request = 0;
    doc.Update();
    AfterUpdate(doc);
    WriteStatusEvent(doc, *next);
    Log().Info(report.applied, number, doc.GetStatusName());
  } else if (warn && !report.refused.empty()) {
    Log().Warning(report.refused, number, doc.GetStatusName());
  }
  BroadcastChange(doc);
}

// A fixed target status: set where the transitions allow it, the kind's
// damaged status (and the error) where not; `keep` leaves the document as
// it is and only journals and logs. `before_update(allowed)` writes the
// kind's other fields, `after_update(allowed)` what follows the update.
template <class Doc, class Before, class After>
void CNetNotifyQuery::ApplyFixedStatus(Doc& doc, const SFixedStatus& rule, bool keep, Before before_update,
                                       After after_update) {
  const std::string number = LogSafeText(notify_steps::NumberOf(doc));
  if (!keep) {
    const bool allowed = doc.IsTransitionAllowed(rule.target);
    if (allowed) {
      doc.SetStatus(rule.target);
    } else {
      Log().Error(rule.refused, number);
      doc.SetStatus(rule.failed);
    }
    before_update(allowed);
    doc.Update();
    after_update(allowed);
  }
  WriteStatusEvent(doc, rule.event != 0 ? rule.event : doc.GetStatus());
  Log().Info(rule.applied, number, doc.GetStatusName());
  BroadcastChange(doc);
}

// A document the centre reports damaged: the damaged status without a
// transition check, journalled under the notification's number.
template <class Doc>
void CNetNotifyQuery::MarkFailed(Doc& doc, int32_t failed, int32_t event_kind, std::string_view text) {
  doc.SetStatus(failed);
  notify_steps::Stamp(doc);
  doc.Update();
  AfterUpdate(doc);
  WriteNotifyEvent(event_kind, static_cast<uint32_t>(failed));
  Log().Info(text, LogSafeText(notify_steps::NumberOf(doc)), doc.GetStatusName());
  BroadcastChange(doc);
}
