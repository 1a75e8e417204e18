// TimeStamp (seconds since 1970 in local time) and CalendarTime, with the divisible-by-4 rule.
#pragma once

#include <cstdint>

using TimeStamp = std::int32_t;

struct CalendarTime {
  std::uint16_t year = 1970;
  std::uint16_t month = 1;
  std::uint16_t day = 1;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
};

constexpr std::int32_t kCommonYearSeconds = 31536000;
constexpr std::int32_t kLeapYearSeconds = 31622400;

// Length of a year, and of month 1-12 of that year, in seconds.
std::int32_t YearSeconds(std::uint16_t year);
std::int32_t MonthSeconds(std::uint16_t month, std::uint16_t year);

CalendarTime StampToCalendar(TimeStamp stamp);
TimeStamp CalendarToStamp(const CalendarTime& time);

CalendarTime NowCalendar();
TimeStamp NowStamp();
// 0 = Sunday.
std::uint8_t TodayWeekday();
