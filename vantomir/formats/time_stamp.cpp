// Seconds since 1970 in local time and back, with the divisible-by-4 leap rule of the BBS.
#include "vantomir/formats/time_stamp.h"

#include "common/host/clock.h"

namespace {

constexpr std::uint16_t kEpochYear = 1970;
constexpr std::int32_t kMinuteSeconds = 60;
constexpr std::int32_t kHourSeconds = 3600;
constexpr std::int32_t kDaySeconds = 86400;
constexpr std::int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsLeapYear(std::uint16_t year) {
  return year % 4 == 0;
}

// Every four years from 1970 on hold one leap year, so all such spans are this long.
constexpr std::int32_t kFourYearSeconds = 3 * kCommonYearSeconds + kLeapYearSeconds;

}  // namespace

std::int32_t YearSeconds(std::uint16_t year) {
  return IsLeapYear(year) ? kLeapYearSeconds : kCommonYearSeconds;
}

std::int32_t MonthSeconds(std::uint16_t month, std::uint16_t year) {
  if (month < 1 || month > 12) return 0;
  std::int32_t days = kMonthDays[month - 1];
  if (month == 2 && IsLeapYear(year)) days = 29;
  return days * kDaySeconds;
}

CalendarTime StampToCalendar(TimeStamp stamp) {
  CalendarTime t;
  std::int32_t rest = stamp;
  t.year = kEpochYear;
  if (rest > 0) {
    std::int32_t spans = rest / kFourYearSeconds;
    rest -= spans * kFourYearSeconds;
    t.year = static_cast<std::uint16_t>(t.year + 4 * spans);
  }
  while (rest >= YearSeconds(t.year)) {
    rest -= YearSeconds(t.year);
    ++t.year;
  }
  t.month = 1;
  // December always ends the walk: what is left is less than a year.
  while (t.month < 12 && rest >= MonthSeconds(t.month, t.year)) {
    rest -= MonthSeconds(t.month, t.year);
    ++t.month;
  }
  t.day = static_cast<std::uint16_t>(rest / kDaySeconds + 1);
  rest %= kDaySeconds;
  t.hour = static_cast<std::uint16_t>(rest / kHourSeconds);
  rest %= kHourSeconds;
  t.minute = static_cast<std::uint16_t>(rest / kMinuteSeconds);
  t.second = static_cast<std::uint16_t>(rest % kMinuteSeconds);
  return t;
}

TimeStamp CalendarToStamp(const CalendarTime& time) {
  // Unsigned, so that a moment past 2038 wraps as the 32-bit sums of the BBS do.
  std::uint32_t sum = 0;
  for (std::uint16_t year = kEpochYear; year < time.year; ++year) {
    sum += static_cast<std::uint32_t>(YearSeconds(year));
  }
  for (std::uint16_t month = 1; month < time.month && month <= 12; ++month) {
    sum += static_cast<std::uint32_t>(MonthSeconds(month, time.year));
  }
  sum += (static_cast<std::uint32_t>(time.day) - 1u) * static_cast<std::uint32_t>(kDaySeconds);
  sum += static_cast<std::uint32_t>(time.hour) * static_cast<std::uint32_t>(kHourSeconds);
  sum += static_cast<std::uint32_t>(time.minute) * static_cast<std::uint32_t>(kMinuteSeconds);
  sum += time.second;
  return static_cast<TimeStamp>(sum);
}

CalendarTime NowCalendar() {
  DosDate date = GetDate();
  DosTime clock = GetTime();
  CalendarTime t;
  t.year = date.year;
  t.month = date.month;
  t.day = date.day;
  t.hour = clock.hour;
  t.minute = clock.minute;
  t.second = clock.second;
  return t;
}

TimeStamp NowStamp() {
  return CalendarToStamp(NowCalendar());
}

std::uint8_t TodayWeekday() {
  return GetDate().weekday;
}
