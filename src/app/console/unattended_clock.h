#pragma once
// The clock of the unattended program: real dates and times, but the pauses that exist only so
// a person can see a window change are skipped, so an unattended install runs at the speed of
// the machine.
#include "platform/clock.h"

namespace zov::console {

class UnattendedClock : public Clock {
 public:
  explicit UnattendedClock(Clock& real) : real_(real) {}
  DateTime NowLocal() override { return real_.NowLocal(); }
  DateTime NowUtc() override { return real_.NowUtc(); }
  int64_t UnixNow() override { return real_.UnixNow(); }
  int64_t UtcOffsetAt(int64_t t) override { return real_.UtcOffsetAt(t); }
  void SleepMs(uint32_t) override {}
  int64_t MonotonicMs() override { return real_.MonotonicMs(); }

 private:
  Clock& real_;
};

}  // namespace zov::console
