// vantomir -T killed at moments spread over a large toss, and run again each time: every message
// is in its base exactly once, netmail stays in its directory until it is in the base, and every
// record is whole.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <regex>

#include "tests/e2e/background_program.h"
#include "tests/e2e/bbs_fixture.h"
#include "tests/support/kill_moments.h"
#include "tests/support/mail_audit.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

constexpr int kAreas = 4;
constexpr int kEchoPerArea = 400;
constexpr int kNetmail = 200;
constexpr int kKills = 24;
constexpr unsigned kSeed = 20240601;

class KilledTossTest : public BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    std::vector<bbs::AreaSpec> areas;
    for (int a = 1; a <= kAreas; ++a) {
      std::string area = "AREA" + std::to_string(a);
      areas.push_back(EchoArea(area));
      for (int n = 2; n < 2 + kEchoPerArea; ++n) {
        std::string subject = area + "-" + std::to_string(n);
        Put("BBS/ECHO/" + area + "/" + std::to_string(n) + ".MSG", subject, "All", 0, 0);
        toss_[area].push_back(subject);
      }
    }
    bbs::WriteAreas(tree_, areas);
    for (int n = 1; n <= kNetmail; ++n) {
      std::string subject = "NET-" + std::to_string(n);
      Put("BBS/NETMAIL/" + std::to_string(n) + ".MSG", subject, "John Smith", 250, 10);
      toss_["EMAIL"].push_back(subject);
    }
  }

  void Put(const std::string& file, const std::string& subject, const std::string& to,
           std::uint16_t destNet, std::uint16_t destNode) {
    expected_[subject] = audit::PutStoredMessage(Host(file), subject, to, destNet, destNode, 4);
  }

  std::unique_ptr<BackgroundProgram> StartToss(const std::string& root) {
    return std::make_unique<BackgroundProgram>(VANTOMIR_BINARY, std::vector<std::string>{"-T"},
                                               root + "/BBS", EnvList{{"QUILLMAR_DRIVE_C", root}});
  }

  // A fresh copy of the tree to toss in. The toss only reads and deletes stored messages, so
  // they are linked rather than copied; users.dat, which it changes in place, is copied.
  class Copy {
   public:
    explicit Copy(const std::string& from) {
      namespace fs = std::filesystem;
      fs::copy(from, dir_.path(),
               fs::copy_options::recursive | fs::copy_options::create_hard_links);
      fs::remove(dir_.Host("BBS/DATA/users.dat"));
      fs::copy_file(from + "/BBS/DATA/users.dat", dir_.Host("BBS/DATA/users.dat"));
    }
    const std::string& path() const { return dir_.path(); }

   private:
    support::TempDir dir_{"vantomir-crash-copy"};
  };

  // How long one whole toss of this tree takes here.
  std::chrono::microseconds TossDuration() {
    Copy copy(dir_.path());
    auto start = std::chrono::steady_clock::now();
    RunResult r = StartToss(copy.path())->Finish();
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return took;
  }

  // What must hold at any moment: every record whole, inside its .DAT file and holding its own
  // lines, no message in its base twice, and every netmail message in the base or still in the
  // netmail directory. A record cut by a kill can only be the last of its file, which readers
  // pass over and the next append cuts off. After a run to the end, moreover, every message is
  // in its base exactly once and no netmail is left.
  void Check(const std::string& root, const std::string& when, bool ranToTheEnd) {
    std::map<std::string, audit::BaseContents> bases;
    for (const auto& [base, subjects] : toss_) {
      bases[base] = audit::ReadBase(root + "/BBS/MSGS", base, expected_);
      for (const auto& p : bases[base].problems) {
        if (!ranToTheEnd && p.find("partial record") != std::string::npos) continue;
        ADD_FAILURE() << when << ": " << p;
      }
      for (const auto& s : subjects) {
        int stored = bases[base].count[s];
        EXPECT_LE(stored, 1) << when << ": " << s << " stored twice";
        if (ranToTheEnd) {
          EXPECT_GE(stored, 1) << when << ": " << s << " lost";
        }
      }
    }
    audit::StoredContents waiting = audit::ReadStoredDirectory(root + "/BBS/NETMAIL", expected_);
    for (const auto& p : waiting.problems) ADD_FAILURE() << when << ": " << p;
    for (const auto& s : toss_["EMAIL"]) {
      EXPECT_TRUE(bases["EMAIL"].count[s] > 0 || waiting.waiting[s] > 0)
          << when << ": " << s << " lost";
    }
    if (ranToTheEnd) {
      EXPECT_TRUE(waiting.count.empty()) << when;
    }
  }

  // The whole records in all bases of the tree under `root`.
  std::size_t RecordsInBases(const std::string& root) {
    std::size_t records = 0;
    for (const auto& [base, subjects] : toss_) {
      std::string lower = base;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string hdr = root + "/BBS/MSGS/" + lower + ".hdr";
      if (std::filesystem::exists(hdr)) records += bbs::RecordCount(bbs::ReadFile(hdr));
    }
    return records;
  }

  std::map<std::string, std::vector<std::string>> toss_;  // base -> subjects to toss
  audit::Expected expected_;
};

TEST_F(KilledTossTest, KilledTossesStoreEveryMessageExactlyOnceAndLeaveEveryRecordWhole) {
  std::chrono::microseconds whole = TossDuration();
  // Kill k falls at a random moment of the k-th stretch of a whole toss, each on a fresh copy
  // of the tree, which is then tossed again to the end.
  for (const support::KillMoment& kill : support::SpreadKills(whole, kKills, kSeed)) {
    const std::string& when = kill.when;
    Copy tree(dir_.path());
    auto run = StartToss(tree.path());
    run->Let(kill.at);
    run->Kill();
    run->Finish();
    Check(tree.path(), when, false);
    std::size_t before = RecordsInBases(tree.path());
    RunResult again = StartToss(tree.path())->Finish();
    EXPECT_EQ(again.exitCode, 0) << when << "\n" << again.output;
    // The summary counts what the run stored, not what it found the killed one had stored.
    std::smatch imported;
    ASSERT_TRUE(
        std::regex_search(again.output, imported, std::regex("done: toss ([0-9]+) imported")))
        << again.output;
    EXPECT_EQ(std::stoul(imported[1]), RecordsInBases(tree.path()) - before) << when;
    Check(tree.path(), when + ", then a whole toss", true);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace e2e
