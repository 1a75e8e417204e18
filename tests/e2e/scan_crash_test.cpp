// vantomir -S killed at moments spread over a large scan, then run again (a scan, or a toss
// first as the next mail event would): every local message goes out exactly once, no stored
// message is ever seen empty or cut short, and no exported file comes back into a base.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/e2e/background_program.h"
#include "tests/e2e/bbs_fixture.h"
#include "tests/support/kill_moments.h"
#include "tests/support/mail_audit.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

constexpr int kAreas = 4;
constexpr int kLocalPerArea = 400;
constexpr int kNetmail = 200;
constexpr int kKills = 12;
constexpr unsigned kSeed = 20261222;

struct Side {
  std::string base;
  std::string directory;  // from the drive root
};

class KilledScanTest : public BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    std::vector<bbs::AreaSpec> areas;
    for (int a = 1; a <= kAreas; ++a) {
      std::string area = "AREA" + std::to_string(a);
      areas.push_back(EchoArea(area, bbs::kAreaNewMail));
      AddBase({area, "BBS/ECHO/" + area}, kLocalPerArea, 0);
    }
    bbs::WriteAreas(tree_, areas);
    AddBase({"EMAIL", "BBS/NETMAIL"}, kNetmail, bbs::kMsgNetmail);
  }

  void AddBase(const Side& side, int count, std::uint8_t flags) {
    bbs::Bytes hdr, dat;
    for (int n = 1; n <= count; ++n) {
      bbs::RecordSpec r;
      r.fromName1 = r.fromName2 = r.fromName3 = "SYSOP";
      r.toName1 = r.toName2 = r.toName3 = "FRANK LANE";
      r.subject = side.base + "-" + std::to_string(n);
      r.flags = flags;
      r.entryTime = 1700000000;
      r.orig = {2, 250, 10, 0};
      r.dest = {1, 100, 200, 0};
      std::vector<std::string> lines = audit::MessageLines(r.subject, 1 + n % 7);
      bbs::Bytes rec = bbs::AppendLocalMessage(dat, r, lines);
      hdr.insert(hdr.end(), rec.begin(), rec.end());
      expected_[r.subject] = lines;
      local_[side.base].push_back(r.subject);
    }
    bbs::WriteFile(Host("BBS/MSGS/" + side.base + ".HDR"), hdr);
    bbs::WriteFile(Host("BBS/MSGS/" + side.base + ".DAT"), dat);
    sides_.push_back(side);
  }

  std::unique_ptr<BackgroundProgram> Start(const std::string& root, const std::string& action) {
    return std::make_unique<BackgroundProgram>(VANTOMIR_BINARY, std::vector<std::string>{action},
                                               root + "/BBS", EnvList{{"QUILLMAR_DRIVE_C", root}});
  }

  // A fresh copy of the tree: the scan changes the bases and the area list in place.
  class Copy {
   public:
    explicit Copy(const std::string& from) {
      std::filesystem::copy(from, dir_.path(), std::filesystem::copy_options::recursive);
    }
    const std::string& path() const { return dir_.path(); }

   private:
    support::TempDir dir_{"vantomir-scan-crash-copy"};
  };

  std::chrono::microseconds ScanDuration() {
    Copy copy(dir_.path());
    auto start = std::chrono::steady_clock::now();
    RunResult r = Start(copy.path(), "-S")->Finish();
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return took;
  }

  // At any moment: every stored message whole, every local message out at most once, every
  // record whole and the bases holding each local message once (never one taken back in).
  // After a run to the end: every local message out exactly once and its record sent, and
  // nothing of the scan's own left in the directories.
  void Check(const std::string& root, const std::string& when, bool ranToTheEnd) {
    for (const Side& side : sides_) {
      std::string dir = root + "/" + side.directory;
      audit::StoredContents files = audit::ReadStoredDirectory(dir, expected_);
      for (const auto& p : files.problems) ADD_FAILURE() << when << ": " << p;
      audit::BaseContents base = audit::ReadBase(root + "/BBS/MSGS", side.base, expected_);
      for (const auto& p : base.problems) ADD_FAILURE() << when << ": " << p;
      for (const std::string& s : local_[side.base]) {
        int out = files.count.count(s) ? files.count.at(s) : 0;
        EXPECT_EQ(base.count[s], 1) << when << ": " << s << " in its base";
        if (ranToTheEnd) {
          EXPECT_EQ(out, 1) << when << ": " << s << " exported";
        } else {
          EXPECT_LE(out, 1) << when << ": " << s << " exported";
        }
      }
      if (ranToTheEnd) {
        for (std::size_t k = 0; k < base.records; ++k) {
          EXPECT_NE(audit::RecordFlags(base, k) & bbs::kMsgSent, 0)
              << when << ": " << audit::RecordSubject(base, k) << " not marked sent";
        }
        EXPECT_TRUE(audit::FindNoCase(dir, "vantomir.tmp").empty()) << when;
      }
    }
    if (ranToTheEnd) {
      EXPECT_TRUE(audit::FindNoCase(root + "/BBS/DATA", "VANTOMIR.SCN").empty()) << when;
    }
  }

  std::vector<Side> sides_;
  std::map<std::string, std::vector<std::string>> local_;  // base -> subjects to export
  audit::Expected expected_;
};

TEST_F(KilledScanTest, KilledScansExportEveryMessageExactlyOnce) {
  std::chrono::microseconds whole = ScanDuration();
  // Kill k falls at a random moment of the k-th stretch of a whole scan, each on a fresh copy
  // of the tree; every other time a toss runs before the scan that finishes the work.
  for (const support::KillMoment& kill : support::SpreadKills(whole, kKills, kSeed)) {
    bool tossFirst = kill.number % 2 == 0;
    const std::string& when = kill.when;
    Copy tree(dir_.path());
    auto run = Start(tree.path(), "-S");
    run->Let(kill.at);
    run->Kill();
    run->Finish();
    Check(tree.path(), when, false);
    if (tossFirst) {
      RunResult toss = Start(tree.path(), "-T")->Finish();
      EXPECT_EQ(toss.exitCode, 0) << when << "\n" << toss.output;
      Check(tree.path(), when + ", then a toss", false);
    }
    RunResult again = Start(tree.path(), "-S")->Finish();
    EXPECT_EQ(again.exitCode, 0) << when << "\n" << again.output;
    Check(tree.path(), when + ", then a whole scan", true);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace e2e
