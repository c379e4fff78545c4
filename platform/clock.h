// The one wall clock of the process. Everything that needs "now" asks
// platform::Clock::Get(); tests install a ManualClock to move time across
// midnight or the hour. Get() and the clocks are safe on any thread;
// Install() is meant for tests and start-up, before other threads run.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/system_time.h"

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Local calendar time, milliseconds included, day of week filled.
  virtual SYSTEMTIME LocalTime() const = 0;
  // Coordinated universal time.
  virtual SYSTEMTIME UtcTime() const = 0;
  // Milliseconds since the Unix epoch (UTC).
  virtual int64_t EpochMilliseconds() const = 0;

  // The clock in use (the system clock unless a test installed another).
  // Get and Install always have default visibility: the shared library that
  // links this layer statically exports them, so the program and the library
  // bind to one definition and share one installed clock, even when the
  // library hides everything else.
  [[gnu::visibility("default")]] static const Clock& Get();
  // Installs a clock; nullptr restores the system clock. Returns the previous one.
  [[gnu::visibility("default")]] static const Clock* Install(const Clock* clock);
};

class SystemClock final : public Clock {
 public:
  SYSTEMTIME LocalTime() const override;
  SYSTEMTIME UtcTime() const override;
  int64_t EpochMilliseconds() const override;
};

// A clock that stands still until moved. Local and UTC time are the same.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(const SYSTEMTIME& start);
  SYSTEMTIME LocalTime() const override;
  SYSTEMTIME UtcTime() const override;
  int64_t EpochMilliseconds() const override;

  void Set(const SYSTEMTIME& t);
  void Advance(int64_t milliseconds);

 private:
  mutable std::mutex mutex_;
  int64_t epoch_ms_;
};

// Conversions between a broken-down time (taken as UTC) and epoch milliseconds.
int64_t ToEpochMilliseconds(const SYSTEMTIME& t);
SYSTEMTIME FromEpochMilliseconds(int64_t ms);

// Installs a clock for the lifetime of the guard (tests).
class ScopedClock {
 public:
  explicit ScopedClock(const Clock& clock) : previous_(Clock::Install(&clock)) {}
  ~ScopedClock() { Clock::Install(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  const Clock* previous_;
};

}  // namespace platform
