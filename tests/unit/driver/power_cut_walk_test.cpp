// Walks a toss, a scan and a purge through a power cut before every change they make to the
// disk, and one after the run's end: the disk keeps only what was flushed (all unflushed changes
// lost, or all but those of one file or directory), and the next mail event, run on what is
// left, must lose nothing, store or export nothing twice, and count every message right.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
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
enum class Next { kToss, kScanThenToss, kTossThenScan, kPurged, kPurgedBeforeScan, kStillNewMail };

enum Disturbance : unsigned {
  kNone = 0,
  kNoUnnamedFiles = 1,    // the file system refuses O_TMPFILE
  kNumberTaken = 2,       // another program takes the number of the scan's second name
  kThreeFileSystems = 4,  // BBS/DATA and BBS/MSGS each on a file system of its own
};

struct CutCase {
  const char* name;
  std::function<void(walk::MailTreeTest&)> prepare;
  std::vector<std::string> cutRun;
  Next next;
  unsigned disturbances = kNone;
  bool twice = false;  // the run that takes up each cut is walked through its cuts too
};

// The name of the stored message after `hostPath`'s (12.MSG after 11.msg), in its directory.
std::string NextNumberName(const std::string& hostPath) {
  std::size_t slash = hostPath.rfind('/');
  int number = std::atoi(hostPath.c_str() + slash + 1);
  return hostPath.substr(0, slash + 1) + std::to_string(number + 1) + ".MSG";
}

class PowerCutWalk : public walk::MailTreeTest, public ::testing::WithParamInterface<CutCase> {
 protected:
  // Every way the disk may hold the tree after the cut: all unflushed changes lost, or all but
  // those of one file or directory reached it.
  struct Layout {
    Disk::Model model;
    Disk::Unflushed lost;
    std::string Describe() const {
      if (model == Disk::Model::kAllLost) return "every unflushed change lost";
      if (lost.writesKept > 0) {
        return "of " + lost.name + " only the first " + std::to_string(lost.writesKept) +
               " unflushed writes kept";
      }
      return "only the unflushed changes of " + lost.name + " lost";
    }
  };

  static std::vector<Layout> Layouts(const Disk& disk) {
    std::vector<Layout> out = {{Disk::Model::kAllLost, {}}};
    for (const Disk::Unflushed& u : disk.UnflushedAtCut())
      out.push_back({Disk::Model::kOneLost, u});
    return out;
  }

  // A purge cut between its new mark and the delete of the message the old mark names leaves
  // that one tossed message above the mark: it is tossed again. Once the purge has said done:,
  // nothing is.
  static int PurgeDoubles(const CutCase& c) {
    return c.next == Next::kPurged || c.next == Next::kPurgedBeforeScan ? 1 : 0;
  }

  // The mark word of GENERAL's HI_WATER.MRK: 1 where there is none, or a shorter file.
  int MarkOfGeneral() const {
    std::string file = audit::FindNoCase(Host("BBS/ECHO/GENERAL"), "HI_WATER.MRK");
    bbs::Bytes bytes = file.empty() ? bbs::Bytes() : bbs::ReadFile(file);
    return bytes.size() < 2 ? 1 : static_cast<std::int16_t>(bbs::Word(bytes, 0));
  }

  // The event run on a cut tree first, which takes up what the cut run left.
  static std::vector<std::string> RecoveryRun(const CutCase& c) {
    return c.next == Next::kScanThenToss || c.next == Next::kStillNewMail
               ? std::vector<std::string>{"-S"}
               : std::vector<std::string>{"-T"};
  }

  // Walks `c` through every cut, and the run that takes up each cut through every cut of its
  // own (every unflushed change lost, each time); `check` runs the next events.
  void WalkTwice(const CutCase& c, const std::function<void(const std::string&)>& check) {
    for (long n = 1; n <= kWalkLimit; ++n) {
      MakeTree();
      c.prepare(*this);
      Disk first(drive_->root(), n);
      Outcome cut = Run(c.cutRun);
      bool duringRun = first.cut();
      first.Release();
      for (long m = 1; m <= kWalkLimit; ++m) {
        first.LayOut(Disk::Model::kAllLost, {});
        if (std::getenv("POWER_CUT_TRACE") != nullptr)
          std::fprintf(stderr, "recovery #%ld/%ld\n", n, m);
        Disk second(drive_->root(), m);
        Outcome recovery = Run(RecoveryRun(c));
        bool recoveryCut = second.cut();
        second.Release();
        second.LayOut(Disk::Model::kAllLost, {});
        doublesAllowed_ = duringRun ? PurgeDoubles(c) : 0;
        // Counts the recovery made again are no longer noted once it has ended.
        if (!recoveryCut) {
          EXPECT_EQ(CountsLeftNoted(), 0) << "cut #" << n << ", then after #" << m;
        }
        check("power cut before change #" + std::to_string(n) +
              (duringRun ? "" : " (after the run's end)") + ", then before change #" +
              std::to_string(m) + " of the run that takes it up" +
              (recoveryCut ? "" : " (after its end)") + ", every unflushed change lost");
        if (HasFailure()) return;
        if (!recoveryCut) break;
      }
      if (!duringRun) return;
    }
    FAIL() << c.name << ": the run never stops changing the disk";
  }

  // Walks `c` through every cut; `check` runs the next events and looks at the tree.
  void Walk(const CutCase& c, const std::function<void(const std::string&)>& check) {
    for (long n = 1; n <= kWalkLimit; ++n) {
      MakeTree();
      c.prepare(*this);
      Disk disk(drive_->root(), n);
      if (c.disturbances & kNoUnnamedFiles) disk.RefuseUnnamedFiles();
      if (c.disturbances & kThreeFileSystems) {
        disk.PutOnItsOwnFileSystem("BBS/DATA");
        disk.PutOnItsOwnFileSystem("BBS/MSGS");
      }
      if (c.disturbances & kNumberTaken) {
        disk.BeforeFirstName([](const std::string& path) {
          // A message of the packer's own, sent already: no toss takes it in.
          bbs::StoredSpec m;
          m.subject = "ANOTHER PROGRAM'S";
          m.attribute = bbs::kAttrLocal | bbs::kAttrSent;
          bbs::WriteFile(NextNumberName(path), bbs::StoredMessage(m));
        });
      }
      Outcome cut = Run(c.cutRun);
      bool duringRun = disk.cut();
      disk.Release();
      std::string at = duringRun
                           ? "power cut before change #" + std::to_string(n)
                           : "power cut after the run's end (" + std::to_string(disk.changes()) +
                                 " changes, exit " + std::to_string(cut.exitCode) + ")";
      doublesAllowed_ = duringRun ? PurgeDoubles(c) : 0;
      // Once the run has said it is done, a cut undoes nothing of it: not even a mark goes back.
      int markAtEnd = MarkOfGeneral();
      for (const Layout& layout : Layouts(disk)) {
        disk.LayOut(layout.model, layout.lost);
        if (!duringRun) {
          EXPECT_EQ(MarkOfGeneral(), markAtEnd)
              << at << ", " << layout.Describe() << ": the mark of GENERAL";
          // Counts left noted would be made again by a later toss, over what the BBS has
          // changed since.
          EXPECT_EQ(CountsLeftNoted(), 0) << at << ", " << layout.Describe();
        }
        check(at + ", " + layout.Describe());
        if (HasFailure() && std::getenv("WALK_ALL") == nullptr) return;
      }
      if (!duringRun) return;
    }
    FAIL() << c.name << ": the run never stops changing the disk";
  }

  // The MailWaiting counts the toss's journal (DATA\VANTOMIR.TOS) still holds: in a journal whose
  // tag word is 0xFFFA, kind 'T' at 2 and counted byte at 8 set, the counts of every 64-byte record
  // of type 'C' (how many at 1) among those the long at 4 counts.
  int CountsLeftNoted() const {
    for (const auto& entry : std::filesystem::directory_iterator(Host("BBS/DATA"))) {
      std::string name = entry.path().filename().string();
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (name != "vantomir.tos") continue;
      bbs::Bytes bytes = bbs::ReadFile(entry.path().string());
      if (bytes.size() < 64 || bbs::Word(bytes, 0) != 0xFFFA || bytes[2] != 'T' || bytes[8] == 0)
        return 0;
      int counts = 0;
      std::size_t records = bbs::Long(bytes, 4);
      for (std::size_t i = 1; i <= records && (i + 1) * 64 <= bytes.size(); ++i) {
        if (bytes[i * 64] == 'C') counts += bytes[i * 64 + 1];
      }
      return counts;
    }
    return 0;
  }

  // GENERAL's mail cannot go out (every number is taken): it stays unsent, and the area stays on
  // the new-mail list for the scan after the purge that frees the numbers.
  void CheckNewMailKept(const std::string& when) {
    bbs::Bytes areas = bbs::ReadFile(Host("BBS/DATA/MBASES.DAT"));
    ASSERT_GE(areas.size(), bbs::kAreaRecordSize) << when;
    EXPECT_NE(bbs::Word(areas, bbs::kAreaFlagsOffset) & bbs::kAreaNewMail, 0) << when;
    audit::BaseContents base = audit::ReadBase(Host("BBS/MSGS"), "GENERAL", mail_.echomail);
    for (std::size_t k = 0; k < base.records; ++k) {
      if (audit::RecordSubject(base, k).rfind("EXPORT-E", 0) != 0) continue;
      EXPECT_EQ(audit::RecordFlags(base, k) & bbs::kMsgSent, 0) << when;
    }
  }

  void CheckAfter(const CutCase& c, const std::string& when) {
    if (c.next == Next::kStillNewMail) {
      Outcome again = Run({"-S"});
      EXPECT_EQ(again.exitCode, kExitStoreFailed) << when << ", the next scan\n" << again.console;
      CheckNewMailKept(when + ", the next scan");
      return;
    }
    if (c.next == Next::kPurged) CheckExportsKept(when + ", after the purge");
    if (c.next == Next::kPurged || c.next == Next::kPurgedBeforeScan) {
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
  }

  void ExpectRan(const Outcome& o, const std::string& when) {
    EXPECT_EQ(o.exitCode, 0) << when << "\n" << o.console;
  }
};

TEST_P(PowerCutWalk, TheNextEventLosesNothingAndDoublesNothing) {
  const CutCase& c = GetParam();
  Walk(c, [&](const std::string& when) { CheckAfter(c, when); });
}

class PowerCutTwiceWalk : public PowerCutWalk {};

// A cut of the run that takes up a cut leaves work to redo, never work lost.
TEST_P(PowerCutTwiceWalk, ACutOfTheRunThatTakesUpACutLosesNothing) {
  const CutCase& c = GetParam();
  WalkTwice(c, [&](const std::string& when) { CheckAfter(c, when); });
}

void ToToss(walk::MailTreeTest& t) {
  t.AddMailToToss();
}
void Nothing(walk::MailTreeTest&) {}
void LastNumberTaken(walk::MailTreeTest& t) {
  bbs::StoredSpec m;
  m.subject = "ANOTHER PROGRAM'S";
  m.attribute = bbs::kAttrLocal | bbs::kAttrSent;
  bbs::WriteFile(t.Host("BBS/ECHO/GENERAL/32767.MSG"), bbs::StoredMessage(m));
  bbs::WriteFile(t.Host("BBS/ECHO/GENERAL/HI_WATER.MRK"), {0xFF, 0x7F});  // tossed up to it
}
void ToPurge(walk::MailTreeTest& t) {
  t.TossScanAndAddLaterEchomail();
}
// Tossed and not yet scanned: the mark names a tossed message, which the purge deletes last.
void ToPurgeBeforeTheScan(walk::MailTreeTest& t) {
  t.AddMailToToss();
  ASSERT_EQ(t.Run({"-T"}).exitCode, 0);
  t.AddLaterEchomail();
}

// Tossed once: the journal says where each base ended; then more mail to toss.
void ToTossAgain(walk::MailTreeTest& t) {
  ToPurgeBeforeTheScan(t);
}

const CutCase kCuts[] = {
    {"Toss", ToToss, {"-T"}, Next::kToss, kNone, true},
    {"TossAfterAToss", ToTossAgain, {"-T"}, Next::kToss},
    {"TossKeepingNetmail", ToToss, {"-T", "-D"}, Next::kToss, kNone, true},
    {"Scan", Nothing, {"-S"}, Next::kScanThenToss, kNone, true},
    {"ScanBeforeToss", ToToss, {"-S"}, Next::kTossThenScan},
    {"ScanWithoutUnnamedFiles", Nothing, {"-S"}, Next::kScanThenToss, kNoUnnamedFiles},
    {"ScanWhileANumberIsTaken", Nothing, {"-S"}, Next::kScanThenToss, kNumberTaken},
    {"ScanWithoutUnnamedFilesWhileANumberIsTaken",
     Nothing,
     {"-S"},
     Next::kScanThenToss,
     kNoUnnamedFiles | kNumberTaken},
    {"ScanWithEveryNumberTaken", LastNumberTaken, {"-S"}, Next::kStillNewMail},
    {"TossOnThreeFileSystems", ToToss, {"-T"}, Next::kToss, kThreeFileSystems},
    {"TossKeepingNetmailOnThreeFileSystems", ToToss, {"-T", "-D"}, Next::kToss, kThreeFileSystems},
    {"ScanOnThreeFileSystems", Nothing, {"-S"}, Next::kScanThenToss, kThreeFileSystems},
    {"ScanWithoutUnnamedFilesOnThreeFileSystems",
     Nothing,
     {"-S"},
     Next::kScanThenToss,
     kNoUnnamedFiles | kThreeFileSystems},
    {"PurgeOnThreeFileSystems", ToPurge, {"-P"}, Next::kPurged, kThreeFileSystems},
    {"Purge", ToPurge, {"-P"}, Next::kPurged, kNone, true},
    {"PurgeFileByFile", ToPurge, {"-P", "-F"}, Next::kPurged},
    {"PurgeBeforeTheScan", ToPurgeBeforeTheScan, {"-P"}, Next::kPurgedBeforeScan, kNone, true},
    {"PurgeFileByFileBeforeTheScan", ToPurgeBeforeTheScan, {"-P", "-F"}, Next::kPurgedBeforeScan},
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<CutCase> WalkedTwice() {
  std::vector<CutCase> out;
  for (const CutCase& c : kCuts) {
    if (c.twice) out.push_back(c);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Events, PowerCutWalk, ::testing::ValuesIn(kCuts),
                         [](const auto& p) { return std::string(p.param.name); });
INSTANTIATE_TEST_SUITE_P(Events, PowerCutTwiceWalk, ::testing::ValuesIn(WalkedTwice()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
