// CDailyTask: one entry of the application's list of work that runs once a
// day (the server registers one, the handbook refresh): when it last ran,
// what it runs and the time of day it runs at.
//
// A task runs on a pass of the main loop when at least 24 whole hours have
// passed since m_lastRun and today's date at m_timeOfDay is not later than
// now; m_lastRun then becomes today's date at m_timeOfDay (the scheduled
// time, not the moment of the pass). Registered with m_lastRun = today at
// 00:00, a task first runs on the day after start-up.
//
// Entries are copied into the application's list and live with it; each
// owns its text and its time value. Main thread only: registered at
// start-up, run from the main loop, with the time passed in by the caller
// (the server's clock), so nothing here reads the clock.
#pragma once

#include <functional>
#include <string>

#include "common/time/date_time.h"

namespace tav {

class CDailyTask {
 public:
  // An operation of the application object; its result is not used.
  using Handler = std::function<void()>;

  // m_lastRun: an own copy of last_run; time_of_day: "hh:mm:ss".
  CDailyTask(const eutil::CDateTime& last_run, const std::string& time_of_day, Handler handler);

  // Today's date of now at m_timeOfDay; false when m_timeOfDay is not a
  // time of day of the form hh:mm:ss.
  bool ScheduledOn(const eutil::CDateTime& now, eutil::CSystemTime* at) const;
  bool IsDue(const eutil::CDateTime& now) const;
  // Runs the handler when the task is due and moves m_lastRun to the
  // scheduled time of this run; true when it ran. The handler's exception
  // leaves m_lastRun as it was.
  bool RunIfDue(const eutil::CDateTime& now);

  eutil::CSystemTime m_lastRun;
  Handler m_handler;
  std::string m_timeOfDay;
};

}  // namespace tav
