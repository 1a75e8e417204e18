// When the crash tests kill a run: one random moment in each of equal stretches of a whole run.
#pragma once

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace support {

struct KillMoment {
  int number;  // counted from 1
  std::chrono::microseconds at;
  std::string when;  // for the failure messages: "kill 3 after 1234 us of 5000"
};

// The same moments for the same seed, so that a failing kill can be run again.
inline std::vector<KillMoment> SpreadKills(std::chrono::microseconds whole, int kills,
                                           unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  std::vector<KillMoment> moments;
  for (int k = 1; k <= kills; ++k) {
    double at = (k - 1 + within(random)) / kills * static_cast<double>(whole.count());
    auto micros = static_cast<long long>(at);
    moments.push_back({k, std::chrono::microseconds(micros),
                       "kill " + std::to_string(k) + " after " + std::to_string(micros) +
                           " us of " + std::to_string(whole.count())});
  }
  return moments;
}

}  // namespace support
