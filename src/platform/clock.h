#pragma once
// Dates, times and pauses come through this port so tests can run in any month.
#include <cstdint>

namespace zov {

struct DateTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int dayOfWeek = 4;  // 0 = Sunday
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime NowLocal() = 0;
  virtual DateTime NowUtc() = 0;
  // Seconds since 1970-01-01 UTC.
  virtual int64_t UnixNow() = 0;
  // Offset of local time from UTC, in seconds, at the given instant.
  virtual int64_t UtcOffsetAt(int64_t unixSeconds) = 0;
  virtual void SleepMs(uint32_t milliseconds) = 0;
  virtual int64_t MonotonicMs() = 0;
};

}  // namespace zov
