/*
 * Converts between civil dates, the standard day and time counts, and Unix seconds. All
 * conversions go through a day count from 1 January 1970 in the proleptic Gregorian calendar, and
 * standard dates are that count shifted so 28 December 1800 is day 0.
 */
#include "util/std_date.h"

namespace zov {

namespace {
// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int y, int m, int d) {
  // Counting years from March puts the leap day at the end of each year; 146097 is the number of
  // days in 400 Gregorian years.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, int& y, int& m, int& d) {
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Example: StdDate(1800, 12, 29) is 1.
const int64_t kStdEpoch = DaysFromCivil(1800, 12, 28);
}  // namespace

int32_t StdDate(int year, int month, int day) {
  return static_cast<int32_t>(DaysFromCivil(year, month, day) - kStdEpoch);
}

int32_t StdTime(int hour, int minute, int second, int hundredths) {
  // Example: StdTime(0, 0, 1) is 100 + 1 = 101.
  return ((hour * 60 + minute) * 60 + second) * 100 + hundredths + 1;
}

int32_t StdDate(const DateTime& t) {
  return StdDate(t.year, t.month, t.day);
}
int32_t StdTime(const DateTime& t) {
  return StdTime(t.hour, t.minute, t.second, t.millisecond / 10);
}

void CivilFromStdDate(int32_t stdDate, int& year, int& month, int& day) {
  CivilFromDays(stdDate + kStdEpoch, year, month, day);
}

int64_t UnixFromCivil(int year, int month, int day, int hour, int minute, int second) {
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

DateTime CivilFromUnix(int64_t s) {
  // Floor division: s = -1 gives days = -1 and rem = 86399, which is 23:59:59 on 31 December 1969.
  int64_t days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
  int64_t rem = s - days * 86400;
  DateTime t;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rem / 3600);
  t.minute = static_cast<int>(rem % 3600 / 60);
  t.second = static_cast<int>(rem % 60);
  // Day 0, 1 January 1970, was a Thursday and gives 4, so 0 is Sunday; adding 11 keeps a negative
  // remainder non-negative.
  t.dayOfWeek = static_cast<int>(((days % 7) + 11) % 7);
  return t;
}

}  // namespace zov
