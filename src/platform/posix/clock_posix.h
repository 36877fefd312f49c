#pragma once
// The system clock: local time through the time-zone database, UTC, pauses and a monotonic
// counter.
#include "platform/clock.h"

namespace zov {

class ClockPosix : public Clock {
 public:
  ClockPosix();
  DateTime NowLocal() override;
  DateTime NowUtc() override;
  int64_t UnixNow() override;
  int64_t UtcOffsetAt(int64_t unixSeconds) override;
  void SleepMs(uint32_t milliseconds) override;
  int64_t MonotonicMs() override;
};

}  // namespace zov
