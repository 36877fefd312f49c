#pragma once
// Standard date: day count with 28 December 1800 as day 0. Standard time: hundredths of a
// second after midnight plus 1 (midnight is 1; 0 means no time).
#include <cstdint>

#include "platform/clock.h"

namespace zov {

int32_t StdDate(int year, int month, int day);
int32_t StdTime(int hour, int minute, int second, int hundredths = 0);
int32_t StdDate(const DateTime& t);
int32_t StdTime(const DateTime& t);
// Civil date of a standard date.
void CivilFromStdDate(int32_t stdDate, int& year, int& month, int& day);
// Unix seconds (UTC) of a civil date and time.
int64_t UnixFromCivil(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// Civil date and time (UTC) of Unix seconds.
DateTime CivilFromUnix(int64_t unixSeconds);

}  // namespace zov
