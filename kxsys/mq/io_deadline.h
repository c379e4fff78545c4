// A deadline on the monotonic clock, used by every timed wait of the
// message-queue client: Start fixes it, Refresh re-reads "now", and the
// remaining time is rounded to the nearest unit. One owner at a time.
#pragma once

#include <chrono>
#include <cstdint>

namespace kxsys::mq {

class IoDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  IoDeadline() = default;
  explicit IoDeadline(uint32_t ms) { Start(ms); }
  void Start(uint32_t ms) {
    now_ = Clock::now();
    deadline_ = now_ + std::chrono::milliseconds(ms);
  }
  void Refresh() { now_ = Clock::now(); }
  bool Expired() const { return now_ >= deadline_; }
  int64_t RemainingMicroseconds() const {
    if (now_ >= deadline_) return 0;
    return std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - now_ + std::chrono::nanoseconds(500))
        .count();
  }
  uint32_t RemainingMilliseconds() const {
    if (now_ >= deadline_) return 0;
    const int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now_ + std::chrono::microseconds(500))
            .count();
    return ms > 0xFFFFFFFELL ? 0xFFFFFFFEu : static_cast<uint32_t>(ms);
  }
  Clock::time_point deadline() const { return deadline_; }

 private:
  Clock::time_point now_{};
  Clock::time_point deadline_{};
};

}  // namespace kxsys::mq
