// Time stamps: the BBS's seconds since 1970 against calendar fields, both ways.
#include <time.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "vantomir/formats/time_stamp.h"

namespace {

// Checks the conversion between signed 32-bit seconds since 1970 and calendar fields in both
// directions. Fixed moments and month lengths pin the rule, then month boundaries and a sweep
// compare StampToCalendar with the host's gmtime_r and timegm, and feed the result back through
// CalendarToStamp. The last test brackets a clock read between two stamps.
CalendarTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  CalendarTime t;
  t.year = static_cast<std::uint16_t>(y);
  t.month = static_cast<std::uint16_t>(mo);
  t.day = static_cast<std::uint16_t>(d);
  t.hour = static_cast<std::uint16_t>(h);
  t.minute = static_cast<std::uint16_t>(mi);
  t.second = static_cast<std::uint16_t>(s);
  return t;
}

::testing::AssertionResult SameTime(const CalendarTime& a, const CalendarTime& b) {
  if (a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
      a.minute == b.minute && a.second == b.second) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << a.year << "-" << a.month << "-" << a.day << " " << a.hour << ":" << a.minute << ":"
         << a.second << " vs " << b.year << "-" << b.month << "-" << b.day << " " << b.hour << ":"
         << b.minute << ":" << b.second;
}

// The host's proleptic calendar, which agrees with the divisible-by-4 rule from 1901 to 2099.
CalendarTime Reference(std::int32_t stamp) {
  time_t t = stamp;
  struct tm tm {};
  gmtime_r(&t, &tm);
  // The host counts years from 1900 and months from 0: stamp 0 arrives as year 70, month 0 and
  // must become 1970, month 1.
  return At(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

TEST(TimeStamp, KnownMomentsConvertBothWays) {
  struct Case {
    std::int32_t stamp;
    CalendarTime time;
  };
  const Case cases[] = {
      {0, At(1970, 1, 1)},
      {86399, At(1970, 1, 1, 23, 59, 59)},
      {86400, At(1970, 1, 2)},
      {31535999, At(1970, 12, 31, 23, 59, 59)},
      {31536000, At(1971, 1, 1)},
      {68169600, At(1972, 2, 29)},
      {68255999, At(1972, 2, 29, 23, 59, 59)},
      {68256000, At(1972, 3, 1)},
      {857545449, At(1997, 3, 5, 7, 4, 9)},
      {951782400, At(2000, 2, 29)},
      {951868800, At(2000, 3, 1)},
      {2147483647, At(2038, 1, 19, 3, 14, 7)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(SameTime(StampToCalendar(c.stamp), c.time)) << c.stamp;
    EXPECT_EQ(CalendarToStamp(c.time), c.stamp) << c.stamp;
  }
}

TEST(TimeStamp, YearAndMonthLengthsFollowTheDivisibleByFourRule) {
  EXPECT_EQ(YearSeconds(1970), 31536000);
  EXPECT_EQ(YearSeconds(1972), 31622400);
  EXPECT_EQ(YearSeconds(2000), 31622400);
  // The plain rule makes 2100 a leap year of 366 * 86400 seconds, unlike the Gregorian calendar.
  // No stamp is affected, as the largest one falls in January 2038.
  EXPECT_EQ(YearSeconds(2100), 31622400);
  EXPECT_EQ(MonthSeconds(2, 1973), 28 * 86400);
  EXPECT_EQ(MonthSeconds(2, 1972), 29 * 86400);
  EXPECT_EQ(MonthSeconds(2, 2000), 29 * 86400);
  const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int m = 1; m <= 12; ++m) {
    EXPECT_EQ(MonthSeconds(static_cast<std::uint16_t>(m), 1999), days[m - 1] * 86400) << m;
  }
}

TEST(TimeStamp, EveryMonthBoundaryFrom1970To2038MatchesTheCalendar) {
  for (int y = 1970; y <= 2038; ++y) {
    for (int m = 1; m <= 12; ++m) {
      // 1 January 2038 is the last month start that fits in 31 bits; the range ends on the 19th of
      // that month.
      if (y == 2038 && m > 1) break;
      struct tm tm {};
      tm.tm_year = y - 1900;
      tm.tm_mon = m - 1;
      tm.tm_mday = 1;
      // timegm takes the fields as UTC, so the expected value does not shift with the host's time
      // zone as it would with mktime.
      auto expected = static_cast<std::int32_t>(timegm(&tm));
      ASSERT_EQ(CalendarToStamp(At(y, m, 1)), expected) << y << "-" << m;
      ASSERT_TRUE(SameTime(StampToCalendar(expected), At(y, m, 1))) << y << "-" << m;
      // The second before a boundary tests the end of the previous month. Stamp 0 is left out
      // because its predecessor would be negative.
      if (expected > 0) {
        ASSERT_TRUE(SameTime(StampToCalendar(expected - 1), Reference(expected - 1)))
            << y << "-" << m;
      }
    }
  }
}

TEST(TimeStamp, SweepOverTheWholeRangeRoundTrips) {
  // A prime step visits every second of the minute and every hour over the range.
  for (std::int64_t s = 0; s <= 2147483647; s += 7919) {
    // The loop counter has 64 bits so that the step past 2147483647 ends the loop instead of
    // overflowing; inside the loop the value fits in 32 bits.
    auto stamp = static_cast<std::int32_t>(s);
    CalendarTime t = StampToCalendar(stamp);
    ASSERT_TRUE(SameTime(t, Reference(stamp))) << stamp;
    ASSERT_EQ(CalendarToStamp(t), stamp);
  }
}

TEST(TimeStamp, NowReadsTheClockAsOneCalendarMoment) {
  // The order matters: the calendar is read between the two stamps, so its own stamp may equal
  // either of them but not lie outside.
  TimeStamp before = NowStamp();
  CalendarTime now = NowCalendar();
  std::uint8_t weekday = TodayWeekday();
  TimeStamp after = NowStamp();
  EXPECT_GE(now.year, 2000);
  EXPECT_LE(before, CalendarToStamp(now));
  EXPECT_LE(CalendarToStamp(now), after);
  // The same day unless midnight passed between the reads.
  if (StampToCalendar(before).day == StampToCalendar(after).day) {
    // Whole days since 1970 plus 4, modulo 7: day 0 gives 4 for Thursday, so Sunday is 0 and
    // Saturday 6.
    EXPECT_EQ(weekday, (CalendarToStamp(now) / 86400 + 4) % 7);  // 1 January 1970: Thursday
  }
}
