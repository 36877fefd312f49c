#pragma once
// Dates, times and pauses from the Windows system clock and time zone.
#include "platform/clock.h"

namespace zov {

class ClockWin32 : public Clock {
 public:
  DateTime NowLocal() override;
  DateTime NowUtc() override;
  int64_t UnixNow() override;
  int64_t UtcOffsetAt(int64_t unixSeconds) override;
  void SleepMs(uint32_t milliseconds) override;
  int64_t MonotonicMs() override;
};

}  // namespace zov
