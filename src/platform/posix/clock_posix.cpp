/*
 * Reads the system's real-time and monotonic clocks and turns a POSIX time into the port's
 * DateTime. Local time goes through localtime_r after the constructor's tzset, UTC through
 * gmtime_r, and the milliseconds are cut from the nanoseconds. SleepMs sleeps again through
 * interrupting signals.
 */
#include "platform/posix/clock_posix.h"

#include <time.h>

#include <cerrno>

namespace zov {

namespace {

DateTime FromTm(const tm& t, long nanos) {
  DateTime d;
  d.year = t.tm_year + 1900;
  d.month = t.tm_mon + 1;
  d.day = t.tm_mday;
  d.hour = t.tm_hour;
  d.minute = t.tm_min;
  // A leap second shows as the last second of its minute.
  d.second = t.tm_sec > 59 ? 59 : t.tm_sec;
  // Integer division drops the rest: 999999999 ns gives 999 ms, never 1000.
  d.millisecond = static_cast<int>(nanos / 1000000);
  d.dayOfWeek = t.tm_wday;
  return d;
}

timespec Now(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return ts;
}

}  // namespace

// localtime_r need not read the time zone by itself.
ClockPosix::ClockPosix() {
  tzset();
}

DateTime ClockPosix::NowLocal() {
  timespec ts = Now(CLOCK_REALTIME);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  return FromTm(t, ts.tv_nsec);
}

DateTime ClockPosix::NowUtc() {
  timespec ts = Now(CLOCK_REALTIME);
  tm t{};
  gmtime_r(&ts.tv_sec, &t);
  return FromTm(t, ts.tv_nsec);
}

int64_t ClockPosix::UnixNow() {
  return Now(CLOCK_REALTIME).tv_sec;
}

int64_t ClockPosix::UtcOffsetAt(int64_t unixSeconds) {
  time_t when = static_cast<time_t>(unixSeconds);
  tm t{};
  // A time localtime_r cannot convert gives an offset of 0 (UTC).
  if (localtime_r(&when, &t) == nullptr) return 0;
  // Seconds east of UTC: 3600 one hour ahead, -18000 five hours behind.
  return t.tm_gmtoff;
}

void ClockPosix::SleepMs(uint32_t milliseconds) {
  // 1500 ms splits into {1 s, 500000000 ns}.
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep writes the time still left into `left`, so a sleep cut short by a signal goes on for
  // only the rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int64_t ClockPosix::MonotonicMs() {
  timespec ts = Now(CLOCK_MONOTONIC);
  // 12 s and 345678901 ns give 12345 ms.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace zov
