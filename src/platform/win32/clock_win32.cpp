/*
 * Implements the Clock port with the Windows time functions. It converts between SYSTEMTIME
 * fields, FILETIME 100-nanosecond ticks and Unix seconds, using kUnixEpochIn100ns as the offset
 * between the two epochs.
 */
#include "platform/win32/clock_win32.h"

#include "platform/win32/win_text.h"

namespace zov {

namespace {

constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL;

DateTime FromSystemTime(const SYSTEMTIME& t) {
  DateTime d;
  d.year = t.wYear;
  d.month = t.wMonth;
  d.day = t.wDay;
  d.hour = t.wHour;
  d.minute = t.wMinute;
  // Seconds are capped at 59, so a reported 60 reads as 59.
  d.second = t.wSecond > 59 ? 59 : t.wSecond;
  d.millisecond = t.wMilliseconds;
  d.dayOfWeek = t.wDayOfWeek;
  return d;
}

FILETIME FromUnix(int64_t unixSeconds) {
  // One second is ten million ticks, so Unix 0 maps to kUnixEpochIn100ns ticks.
  const int64_t ticks = unixSeconds * 10000000 + kUnixEpochIn100ns;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return ft;
}

int64_t Ticks(const FILETIME& ft) {
  return static_cast<int64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

}  // namespace

DateTime ClockWin32::NowLocal() {
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  return FromSystemTime(t);
}

DateTime ClockWin32::NowUtc() {
  SYSTEMTIME t;
  ::GetSystemTime(&t);
  return FromSystemTime(t);
}

int64_t ClockWin32::UnixNow() {
  FILETIME ft;
  ::GetSystemTimePreciseAsFileTime(&ft);
  // Integer division drops the sub-second part.
  return (Ticks(ft) - kUnixEpochIn100ns) / 10000000;
}

// Gives seconds ahead of UTC, for example 3600 where local time is one hour ahead. It returns 0,
// the same as UTC itself, when any conversion fails.
int64_t ClockWin32::UtcOffsetAt(int64_t unixSeconds) {
  // The local time the time zone's rules give for that instant, less the instant.
  const FILETIME utc = FromUnix(unixSeconds);
  SYSTEMTIME utcSt, localSt;
  if (!::FileTimeToSystemTime(&utc, &utcSt) ||
      !::SystemTimeToTzSpecificLocalTimeEx(nullptr, &utcSt, &localSt))
    return 0;
  FILETIME local;
  if (!::SystemTimeToFileTime(&localSt, &local)) return 0;
  return (Ticks(local) - Ticks(utc)) / 10000000;
}

void ClockWin32::SleepMs(uint32_t milliseconds) {
  ::Sleep(milliseconds);
}

int64_t ClockWin32::MonotonicMs() {
  // Counts milliseconds since the system started, independent of wall-clock changes.
  return static_cast<int64_t>(::GetTickCount64());
}

}  // namespace zov
