// TossArea when a stored message that is there cannot be read: the area stops at it, below the
// mark, and the next toss takes it in.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/dos/dos_error.h"
#include "common/host/console.h"
#include "common/host/syscalls.h"
#include "tests/support/fault_injection.h"
#include "tests/support/outcomes.h"
#include "tests/support/temp_drive.h"
#include "tools/bbs_builder.h"
#include "vantomir/toss/toss_area.h"
#include "vantomir/toss/toss_run.h"

namespace {

// The opens of one host file (a path ending in `refused`) fail as for a file this user may not
// read, which permission bits alone cannot make for a test run as root.
std::string refused;
int OpenRefused(const char* path, int flags, mode_t mode) {
  std::string p = path;
  if (p.size() >= refused.size() &&
      p.compare(p.size() - refused.size(), refused.size(), refused) == 0) {
    errno = EACCES;
    return -1;
  }
  return RealSysCalls().open(path, flags, mode);
}

class TossAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok()) << drive_.problem();
    bbs::MakeDirs(drive_.Host("MSGS"));
    bbs::MakeDirs(drive_.Host("ECHO"));
    bbs::MakeDirs(drive_.Host("DATA"));
    for (int n = 2; n <= 4; ++n) {
      bbs::StoredSpec m;
      m.from = "Far Away";
      m.to = "All";
      m.subject = "Echo " + std::to_string(n);
      m.text = "Text.\r";
      bbs::WriteFile(drive_.Host("ECHO/" + std::to_string(n) + ".msg"), bbs::StoredMessage(m));
    }
  }

  static void StartArea(RunSettings& run, AreaInRun& area) {
    run.Config.MsgsPath = "C:\\MSGS\\";
    run.Config.DataPath = "C:\\DATA\\";
    area.Record.BaseName = "GENERAL";
    area.Record.MsgDirectory = "C:\\ECHO\\";
  }

  std::vector<std::string> Subjects() const {
    bbs::Bytes hdr = bbs::ReadFile(drive_.Host("MSGS/general.hdr"));
    std::vector<std::string> subjects;
    for (std::size_t k = 0; k < bbs::RecordCount(hdr); ++k) {
      subjects.push_back(bbs::ParseBaseRecord(hdr, k).subject);
    }
    return subjects;
  }
  bbs::Bytes Mark() const { return bbs::ReadFile(drive_.Host("ECHO/hi_water.mrk")); }

  support::TempDrive drive_;
  support::ScopedSysCalls sys_;
};

TEST_F(TossAreaTest, MessageThatCannotBeOpenedStopsTheAreaBelowTheMark) {
  RunSettings run;
  AreaInRun area;
  StartArea(run, area);
  // No permission at all, so read-only too: an entry that is refused is not passed over for
  // its read-only bit.
  const std::string third = drive_.Host("ECHO/3.msg");
  ASSERT_EQ(::chmod(third.c_str(), 0), 0);
  std::string console;
  AreaOutcome tossed;
  {
    support::ScopedSysCalls sys;
    refused = "/ECHO/3.msg";
    Sys().open = OpenRefused;
    ::testing::internal::CaptureStdout();
    TossRun toss;
    DosFile usersIndex;  // the netmail pass's, closed for an echomail area
    tossed = TossArea(run, area, usersIndex, toss);
    support::AddOutcome(tossed, FinishTossRun(run, toss));
    ConsoleLineEnd();  // off a terminal the line goes out whole
    console = ::testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(console, "   3 read failed\n");
  // The reason as the host layer gives it, which depends on the user the test runs as.
  EXPECT_EQ(tossed.failureReason.rfind("  (" + third + ": ", 0), 0u) << tossed.failureReason;
  EXPECT_TRUE(tossed.storeFailed);
  EXPECT_EQ(tossed.counts.Done, 1);
  EXPECT_EQ(tossed.counts.Failed, 1);
  EXPECT_EQ(tossed.counts.KeptBack, 1);
  EXPECT_EQ(tossed.counts.Skipped, 0);
  EXPECT_EQ(Subjects(), std::vector<std::string>{"Echo 2"});
  EXPECT_EQ(Mark(), (bbs::Bytes{2, 0})) << "the mark stays below 3, the note is gone";
  EXPECT_TRUE(bbs::FileExists(third));

  ASSERT_EQ(::chmod(third.c_str(), 0644), 0);
  RunSettings next;
  AreaInRun nextArea;
  StartArea(next, nextArea);
  ::testing::internal::CaptureStdout();
  TossRun toss;
  DosFile usersIndex;
  AreaOutcome again = TossArea(next, nextArea, usersIndex, toss);
  support::AddOutcome(again, FinishTossRun(next, toss));
  ConsoleLineEnd();
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(again.storeFailed);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"Echo 2", "Echo 3", "Echo 4"}));
  EXPECT_EQ(Mark(), (bbs::Bytes{4, 0}));
}

// A journal of a stopped toss that cannot be read stops the toss before anything is stored,
// with what refused it under the area's line; the run's start answers with the same failure.
TEST_F(TossAreaTest, JournalThatCannotBeReadStopsTheTossWithWhy) {
  RunSettings run;
  AreaInRun area;
  StartArea(run, area);
  const std::string journal = drive_.Host("DATA/vantomir.tos");
  bbs::WriteFile(journal, bbs::Bytes{});
  support::ScopedSysCalls sys;
  refused = "/DATA/vantomir.tos";
  Sys().open = OpenRefused;
  ::testing::internal::CaptureStdout();
  TossRun toss;
  DosFile usersIndex;
  AreaOutcome tossed = TossArea(run, area, usersIndex, toss);
  ConsoleLineEnd();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " store failed\n");
  EXPECT_TRUE(tossed.storeFailed);
  EXPECT_EQ(tossed.counts.Done, 0);
  EXPECT_TRUE(Subjects().empty());
  // The words depend on the user the test runs as.
  EXPECT_EQ(tossed.failureReason.rfind("  (" + journal + ": ", 0), 0u) << tossed.failureReason;

  TossRun again;
  DosStatus begun = BeginTossRun(run, again);
  ASSERT_FALSE(begun.Ok());
  EXPECT_TRUE(again.unreadable);
  EXPECT_FALSE(again.begun);
  EXPECT_EQ(begun.Failure().Reason(), tossed.failureReason);
}

}  // namespace
