// The open-file limit raised to the hard one.
#include "common/host/open_file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <vector>

#include "common/host/syscalls.h"
#include "tests/support/fault_injection.h"

namespace {

struct rlimit fakeLimit;
std::vector<struct rlimit> limitsSet;
int FakeGetrlimit(int, struct rlimit* limit) {
  *limit = fakeLimit;
  return 0;
}
int FakeSetrlimit(int, const struct rlimit* limit) {
  limitsSet.push_back(*limit);
  return 0;
}

// The soft limit on open files goes up to the hard one, and only when it is below it.
TEST(OpenFileLimitTest, TheSoftLimitGoesUpToTheHardOne) {
  support::ScopedSysCalls sys;
  Sys().getrlimit = FakeGetrlimit;
  Sys().setrlimit = FakeSetrlimit;
  const struct {
    rlim_t soft, hard;
    bool raised;
  } cases[] = {{1024, 524288, true}, {4096, 4096, false}, {1024, RLIM_INFINITY, true}};
  for (const auto& c : cases) {
    limitsSet.clear();
    fakeLimit = {c.soft, c.hard};
    RaiseOpenFileLimit();
    ASSERT_EQ(limitsSet.size(), c.raised ? 1u : 0u) << c.soft << "/" << c.hard;
    if (c.raised) {
      EXPECT_EQ(limitsSet[0].rlim_cur, c.hard);
      EXPECT_EQ(limitsSet[0].rlim_max, c.hard);
    }
  }
}

}  // namespace
