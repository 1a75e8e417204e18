// The host clock and a small random generator.
#include "common/clock.h"

#include <sys/time.h>

#include <ctime>
#include <random>

namespace {
// Reads the host clock as local time and narrows it to DOS date and time records, and draws random
// numbers from one generator shared by the whole process. Until it is seeded, that generator
// yields the same sequence in every run.
std::mt19937 generator;

struct tm LocalNow(long* microseconds) {
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  if (microseconds != nullptr) *microseconds = tv.tv_usec;
  struct tm local {};
  time_t seconds = tv.tv_sec;
  ::localtime_r(&seconds, &local);
  return local;
}
}  // namespace

DosDate GetDate() {
  struct tm t = LocalNow(nullptr);
  return DosDate{static_cast<std::uint16_t>(t.tm_year + 1900),
                 static_cast<std::uint8_t>(t.tm_mon + 1), static_cast<std::uint8_t>(t.tm_mday),
                 static_cast<std::uint8_t>(t.tm_wday)};
}

DosTime GetTime() {
  long micro = 0;
  struct tm t = LocalNow(&micro);
  // Hundredths of a second: 987654 microseconds give 98.
  return DosTime{static_cast<std::uint8_t>(t.tm_hour), static_cast<std::uint8_t>(t.tm_min),
                 static_cast<std::uint8_t>(t.tm_sec), static_cast<std::uint8_t>(micro / 10000)};
}

void SeedRandom() {
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  generator.seed(static_cast<std::uint32_t>(tv.tv_sec * 1000003u + tv.tv_usec));
}

std::uint32_t RandomBelow(std::uint32_t n) {
  // Without this, n - 1 would wrap to 4294967295 and the draw would span the full range.
  if (n == 0) return 0;
  return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(generator);
}
