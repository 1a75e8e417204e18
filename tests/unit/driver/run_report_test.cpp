// What the run tells of an area whose line holds several actions.
#include "vantomir/driver/run_report.h"

#include <gtest/gtest.h>

#include <string>

#include "common/host/console.h"
#include "vantomir/run_state.h"

namespace {

// The netmail pass's toss, scan and purge share one line: the reason under it is the first
// action's, unless a later one kept the reason of its own failure rather than offering one.
TEST(AreaLineTest, TheReasonUnderALineOfSeveralActionsIsTheOneThatStands) {
  struct Case {
    const char* what;
    const char* tossReason;  // kept by the toss; nullptr: the toss failed nothing
    const char* scanReason;
    bool scanKeeps;  // the scan kept its reason (else it only offered it)
    const char* said;
  };
  const Case cases[] = {
      {"the scan offers after the toss kept", "  (toss)", "  (scan)", false, "  (toss)\n"},
      {"the scan keeps after the toss kept", "  (toss)", "  (scan)", true, "  (scan)\n"},
      {"the scan offers after a toss that failed nothing", nullptr, "  (scan)", false,
       "  (scan)\n"},
      {"the toss kept no words", "", "  (scan)", false, "  (scan)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunState run;
    RunReport report;
    AreaLine line;
    AreaOutcome toss;
    if (c.tossReason != nullptr) {
      toss.storeFailed = toss.reasonReplaces = true;
      toss.failureReason = c.tossReason;
    }
    AreaOutcome scan;
    scan.storeFailed = true;
    scan.failureReason = c.scanReason;
    scan.reasonReplaces = c.scanKeeps;
    AddUpArea(run, report, RunAction::kToss, toss, line);
    AddUpArea(run, report, RunAction::kScan, scan, line);
    ConsoleFlush();
    ::testing::internal::CaptureStdout();
    EndAreaLine(report, line);
    ConsoleFlush();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string("\n") + c.said);
    EXPECT_TRUE(report.StoreFailed);
    EXPECT_EQ(report.Totals.Toss.Areas + report.Totals.Scan.Areas, 2);
  }
}

}  // namespace
