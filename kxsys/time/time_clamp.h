// Clock fields to a KxTIME value: a leap second (60 or more) is stored as
// 59.999. Used by KxTimeGetCurrent; a plain function of its arguments.
#pragma once

#include "kxsys/kx_time.h"

namespace kxsys::time {

inline KxTIME FromClockFields(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  KxTIME t{};
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint8_t>(month);
  t.day = static_cast<uint8_t>(day);
  t.hour = static_cast<uint8_t>(hour);
  t.minute = static_cast<uint8_t>(minute);
  if (second >= 60) {
    second = 59;
    millisecond = 999;
  }
  t.second = static_cast<uint8_t>(second);
  t.reserved = 0;
  t.millisecond = static_cast<uint16_t>(millisecond);
  return t;
}

}  // namespace kxsys::time
