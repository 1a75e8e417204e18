// Date, time of day and the random generator of the host.
#pragma once

#include <cstdint>
#include <string>

struct DosDate {
  std::uint16_t year;
  std::uint8_t month;
  std::uint8_t day;
  std::uint8_t weekday;  // 0 = Sunday
};

struct DosTime {
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
  std::uint8_t hundredths;
};

// Local wall-clock time.
DosDate GetDate();
DosTime GetTime();

// Milliseconds of a clock that only goes forward, for how long a run took.
std::int64_t MonotonicMilliseconds();

// Waits about `milliseconds`.
void SleepMilliseconds(int milliseconds);

// Local date and time as "YYYY-MM-DD HH:MM:SS".
std::string LocalTimeStamp();

// Seeds once from the time of day.
void SeedRandom();
// 0 to n-1; 0 when n is 0.
std::uint32_t RandomBelow(std::uint32_t n);
