// The host clock and a small random generator.
#include "common/host/clock.h"

#include <cerrno>

#include <cstdio>
#include <ctime>
#include <random>

#include "common/host/syscalls.h"

namespace {
// Reads the host clock in three forms, broken-down local time, forward-only milliseconds and a
// random seed. The date, the time of day and the text stamp all go through LocalNow, which takes
// the clock once per call, so the fields of one result belong to one instant. The generator is the
// only state kept between calls: until SeedRandom has run, RandomBelow gives the same sequence in
// every run.
std::mt19937 generator;

constexpr int kTmYearBase = 1900;
constexpr long kMicrosecondsPerHundredth = 10000;
constexpr std::int64_t kMillisecondsPerSecond = 1000;
constexpr long kNanosecondsPerMillisecond = 1000000;

struct tm LocalNow(long* microseconds) {
  struct timeval tv {};
  // Neither call fails on a working host; were one to, the fields it fills read as zero.
  (void)Sys().gettimeofday(&tv);
  // From the same reading as the seconds below, so the fraction belongs to the second returned.
  if (microseconds != nullptr) *microseconds = tv.tv_usec;
  struct tm local {};
  time_t seconds = tv.tv_sec;
  (void)Sys().localtime_r(&seconds, &local);
  return local;
}
}  // namespace

DosDate GetDate() {
  struct tm t = LocalNow(nullptr);
  return DosDate{static_cast<std::uint16_t>(t.tm_year + kTmYearBase),
                 static_cast<std::uint8_t>(t.tm_mon + 1), static_cast<std::uint8_t>(t.tm_mday),
                 static_cast<std::uint8_t>(t.tm_wday)};
}

DosTime GetTime() {
  long micro = 0;
  struct tm t = LocalNow(&micro);
  return DosTime{static_cast<std::uint8_t>(t.tm_hour), static_cast<std::uint8_t>(t.tm_min),
                 static_cast<std::uint8_t>(t.tm_sec),
                 static_cast<std::uint8_t>(micro / kMicrosecondsPerHundredth)};
}

std::int64_t MonotonicMilliseconds() {
  struct timespec ts {};
  (void)Sys().clock_gettime(CLOCK_MONOTONIC, &ts);  // a failure reads as time zero
  // Widened before multiplying; 5 s and 250000000 ns give 5250.
  return static_cast<std::int64_t>(ts.tv_sec) * kMillisecondsPerSecond +
         ts.tv_nsec / kNanosecondsPerMillisecond;
}

void SleepMilliseconds(int milliseconds) {
  struct timespec wanted {
    // The nanosecond field must stay below one second: 1500 becomes 1 s and 500000000 ns.
    milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L
  };
  // Receives the time still to wait when a signal interrupts, so signals don't shorten the wait;
  // another failure ends it.
  struct timespec left {};
  while (Sys().nanosleep(&wanted, &left) != 0 && errno == EINTR) wanted = left;
}

std::string LocalTimeStamp() {
  struct tm t = LocalNow(nullptr);
  char text[64];  // room for any int the fields may hold
  (void)std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + kTmYearBase,
                      t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

void SeedRandom() {
  struct timeval tv {};
  (void)Sys().gettimeofday(&tv);  // any seed will do
  generator.seed(static_cast<std::uint32_t>(tv.tv_sec * 1000003u + tv.tv_usec));
}

std::uint32_t RandomBelow(std::uint32_t n) {
  // Without this, n - 1 would wrap to the largest 32-bit value.
  if (n == 0) return 0;
  return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(generator);
}
