/*
 * Decides from a time passed in whether a once-a-day job is due, and runs it. The due check and
 * the run derive today's scheduled time through the same parser, so while the time of day is
 * malformed nothing runs.
 */
#include "objects/system/daily_task.h"

#include <utility>

namespace tav {
namespace {

// Two decimal digits at text[at]; -1 when there are none.
int TwoDigits(const std::string& text, size_t at) {
  if (at + 2 > text.size()) return -1;
  const char a = text[at];
  const char b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

constexpr int64_t kDay = 24 * eutil::CDateTimeSpan::kPerHour;

}  // namespace

CDailyTask::CDailyTask(const eutil::CDateTime& last_run, const std::string& time_of_day, Handler handler)
    : m_lastRun(last_run), m_handler(std::move(handler)), m_timeOfDay(time_of_day) {}

bool CDailyTask::ScheduledOn(const eutil::CDateTime& now, eutil::CSystemTime* at) const {
  if (m_timeOfDay.size() != 8 || m_timeOfDay[2] != ':' || m_timeOfDay[5] != ':') return false;
  const int hour = TwoDigits(m_timeOfDay, 0);
  const int minute = TwoDigits(m_timeOfDay, 3);
  const int second = TwoDigits(m_timeOfDay, 6);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
  *at = eutil::CSystemTime(now.GetYear(), now.GetMonth(), now.GetDay(), hour, minute, second, 0);
  return true;
}

bool CDailyTask::IsDue(const eutil::CDateTime& now) const {
  eutil::CSystemTime scheduled;
  if (!ScheduledOn(now, &scheduled)) return false;
  // Exactly 24 hours is enough, as only a smaller difference is turned away.
  if ((now - m_lastRun).GetTotalCentiseconds() < kDay) return false;
  return scheduled.Compare(now, eutil::CDateTime::kByCentisecond) <= 0;
}

bool CDailyTask::RunIfDue(const eutil::CDateTime& now) {
  eutil::CSystemTime scheduled;
  if (!IsDue(now) || !ScheduledOn(now, &scheduled)) return false;
  if (m_handler) m_handler();
  // With 03:00:00 scheduled, a pass at 03:00:07 stores 03:00:00, so tomorrow's pass at 03:00:05 is
  // due. Storing the pass time would make the run slip later day by day.
  m_lastRun = scheduled;
  return true;
}

}  // namespace tav
