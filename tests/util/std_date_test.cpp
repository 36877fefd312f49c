/*
 * Checks StdDate's day numbering and its round trip through CivilFromStdDate, StdTime's count of
 * hundredths from 1 at midnight, and Unix-second conversion across a month end.
 */
#include "util/std_date.h"

#include <gtest/gtest.h>

namespace zov {
namespace {

TEST(StdDate, DayZeroAndKnownDays) {
  EXPECT_EQ(StdDate(1800, 12, 28), 0);
  EXPECT_EQ(StdDate(1801, 1, 1), 4);
  int y, m, d;
  CivilFromStdDate(StdDate(2026, 12, 12), y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20261212);
}

TEST(StdTime, MidnightIsOne) {
  EXPECT_EQ(StdTime(0, 0, 0), 1);
  // 10:09:51 is 36591 seconds, so 3659100 hundredths plus the 1 for midnight.
  EXPECT_EQ(StdTime(10, 9, 51), (10 * 3600 + 9 * 60 + 51) * 100 + 1);
}

TEST(StdDate, UnixRoundTrip) {
  DateTime t = CivilFromUnix(UnixFromCivil(2026, 2, 28, 23, 59, 59) + 1);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.dayOfWeek, 0);  // 1 March 2026 is a Sunday
}

}  // namespace
}  // namespace zov
