// Walks a toss, a scan and a purge through a power cut before every change they make to the
// disk, and one after the run's end: the disk keeps only what was flushed (all unflushed changes
// lost, or all but those of one file or directory), and the next mail event, run on what is
// left, must lose nothing, store or export nothing twice, and count every message right.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/power_cut.h"
#include "tests/unit/driver/walk_tree.h"

namespace {

using Disk = support::PowerCutDisk;
using walk::Outcome;

// A walk longer than this means the run never stops changing the disk.
constexpr long kWalkLimit = 3000;

// One mail event walked through its cuts: how the tree is made ready, what runs under the cut,
// and what the next event must leave.
enum class Next { kToss, kScanThenToss, kTossThenScan, kPurged };

struct CutCase {
  const char* name;
  std::function<void(walk::MailTreeTest&)> prepare;
  std::vector<std::string> cutRun;
  Next next;
};

class PowerCutWalk : public walk::MailTreeTest, public ::testing::WithParamInterface<CutCase> {
 protected:
  // Every way the disk may hold the tree after the cut: all unflushed changes lost, or all but
  // those of one file or directory reached it.
  struct Layout {
    Disk::Model model;
    Disk::Unflushed lost;
    std::string Describe() const {
      return model == Disk::Model::kAllLost
                 ? "every unflushed change lost"
                 : "only the unflushed changes of " + lost.name + " lost";
    }
  };

  static std::vector<Layout> Layouts(const Disk& disk) {
    std::vector<Layout> out = {{Disk::Model::kAllLost, {}}};
    for (const Disk::Unflushed& u : disk.UnflushedAtCut())
      out.push_back({Disk::Model::kOneLost, u});
    return out;
  }

  // Walks `c` through every cut; `check` runs the next events and looks at the tree.
  void Walk(const CutCase& c, const std::function<void(const std::string&)>& check) {
    for (long n = 1; n <= kWalkLimit; ++n) {
      MakeTree();
      c.prepare(*this);
      Disk disk(drive_->root(), n);
      Outcome cut = Run(c.cutRun);
      bool duringRun = disk.cut();
      disk.Release();
      std::string at = duringRun
                           ? "power cut before change #" + std::to_string(n)
                           : "power cut after the run's end (" + std::to_string(disk.changes()) +
                                 " changes, exit " + std::to_string(cut.exitCode) + ")";
      for (const Layout& layout : Layouts(disk)) {
        disk.LayOut(layout.model, layout.lost);
        check(at + ", " + layout.Describe());
        if (HasFailure() && std::getenv("WALK_ALL") == nullptr) return;
      }
      if (!duringRun) return;
    }
    FAIL() << c.name << ": the run never stops changing the disk";
  }

  void ExpectRan(const Outcome& o, const std::string& when) {
    EXPECT_EQ(o.exitCode, 0) << when << "\n" << o.console;
  }
};

TEST_P(PowerCutWalk, TheNextEventLosesNothingAndDoublesNothing) {
  const CutCase& c = GetParam();
  Walk(c, [&](const std::string& when) {
    if (c.next == Next::kPurged) {
      CheckExportsKept(when + ", after the purge");
      CheckEchomailWaiting(when + ", after the purge");
    }
    if (c.next == Next::kScanThenToss) {
      Outcome again = Run({"-S"});
      ExpectRan(again, when + ", the next scan");
      CheckScan(true, when + ", the next scan");
    }
    Outcome toss = Run({"-T"});
    ExpectRan(toss, when + ", the next toss");
    CheckToss(true, when + ", the next toss");
    if (c.next == Next::kScanThenToss) {
      // The scan's own files must not come back into the bases.
      CheckBase("GENERAL", mail_.echomail, mail_.localEchomail, true, when + ", toss after");
      CheckBase("EMAIL", mail_.netmail, mail_.localNetmail, true, when + ", toss after");
    }
    if (c.next == Next::kTossThenScan) {
      Outcome scan = Run({"-S"});
      ExpectRan(scan, when + ", the scan after the toss");
      CheckScan(true, when + ", the scan after the toss");
    }
  });
}

void ToToss(walk::MailTreeTest& t) {
  t.AddMailToToss();
}
void Nothing(walk::MailTreeTest&) {}
void ToPurge(walk::MailTreeTest& t) {
  t.TossScanAndAddLaterEchomail();
}

const CutCase kCuts[] = {
    {"Toss", ToToss, {"-T"}, Next::kToss},
    {"TossKeepingNetmail", ToToss, {"-T", "-D"}, Next::kToss},
    {"Scan", Nothing, {"-S"}, Next::kScanThenToss},
    {"ScanBeforeToss", ToToss, {"-S"}, Next::kTossThenScan},
    {"Purge", ToPurge, {"-P"}, Next::kPurged},
    {"PurgeFileByFile", ToPurge, {"-P", "-F"}, Next::kPurged},
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Events, PowerCutWalk, ::testing::ValuesIn(kCuts),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
