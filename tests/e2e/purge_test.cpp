// vantomir -P: both purge modes, their console texts, the high-water mark and the drives.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/bbs_fixture.h"

namespace e2e {
namespace {

struct Mode {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const Mode& mode, std::ostream* os) {
  *os << mode.name;
}

class PurgeTest : public BbsTest, public ::testing::WithParamInterface<Mode> {
 protected:
  RunResult Purge() {
    std::vector<std::string> args = GetParam().args;
    args.push_back("-N");
    return Vantomir(args);
  }
  std::string Line(const std::string& padded, const std::string& text) {
    return kBullet + " scanning: " + padded + " - " + text + "\n";
  }
  bool Exists(const std::string& rel) { return bbs::FileExists(Host(rel)); }
  std::uint16_t Mark(const std::string& rel) {
    bbs::Bytes b = bbs::ReadFile(Host(rel));
    return b.size() == 2 ? bbs::Word(b, 0) : 0xFFFF;
  }
};

TEST_P(PurgeTest, DeletesStoredMessagesOnlyAndResetsTheMark) {
  bbs::WriteAreas(tree_, {EchoArea("GENERAL")});
  for (const char* f : {"1.MSG", "2.msg", "12.TXT", "12.BAK", "X1.Msg"}) {
    bbs::WriteText(Host(std::string("BBS/ECHO/GENERAL/") + f), "x");
  }
  // Tossed up to 2: nothing is waiting for the toss.
  bbs::WriteFile(Host("BBS/ECHO/GENERAL/HI_WATER.MRK"), {2, 0});
  RunResult r = Purge();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AfterBanner(r.output), Line(" GENERAL", "gone  "));
  for (const char* gone : {"1.MSG", "2.msg", "X1.Msg"}) {
    EXPECT_FALSE(Exists(std::string("BBS/ECHO/GENERAL/") + gone)) << gone;
  }
  EXPECT_TRUE(Exists("BBS/ECHO/GENERAL/12.TXT"));
  EXPECT_TRUE(Exists("BBS/ECHO/GENERAL/12.BAK"));
  EXPECT_EQ(Mark("BBS/ECHO/GENERAL/HI_WATER.MRK"), 1);
}

TEST_P(PurgeTest, DirectoryWithoutStoredMessagesStillGetsTheMark) {
  bbs::WriteAreas(tree_, {EchoArea("EMPTY")});
  bbs::WriteText(Host("BBS/ECHO/EMPTY/notes.txt"), "x");
  RunResult r = Purge();
  EXPECT_EQ(AfterBanner(r.output), Line("   EMPTY", "no posts   "));
  EXPECT_EQ(Mark("BBS/ECHO/EMPTY/hi_water.mrk"), 1);
}

TEST_P(PurgeTest, ReadOnlyMessageStays) {
  bbs::WriteAreas(tree_, {EchoArea("LOCKED")});
  bbs::WriteText(Host("BBS/ECHO/LOCKED/5.MSG"), "x");
  ::chmod(Host("BBS/ECHO/LOCKED/5.MSG").c_str(), 0444);
  bbs::WriteFile(Host("BBS/ECHO/LOCKED/HI_WATER.MRK"), {5, 0});
  RunResult r = Purge();
  // Neither "gone" nor "no posts": it stayed, and the mark over it too.
  EXPECT_EQ(AfterBanner(r.output),
            Line("  LOCKED", "1 kept") +
                "warning: could not delete 5.MSG in C:\\BBS\\ECHO\\LOCKED\\ (" +
                Host("BBS/ECHO/LOCKED/5.MSG") +
                ": read-only); the mark stays over it, so no toss takes it in again\n");
  EXPECT_TRUE(Exists("BBS/ECHO/LOCKED/5.MSG"));
  EXPECT_EQ(Mark("BBS/ECHO/LOCKED/HI_WATER.MRK"), 5);
}

TEST_P(PurgeTest, MissingDirectory) {
  bbs::WriteAreas(tree_, {{"GHOST", "C:\\BBS\\ECHO\\GHOST\\", 0, 1}});
  RunResult r = Purge();
  bool wildcard = std::string(GetParam().name) == "wildcard";
  EXPECT_EQ(AfterBanner(r.output),
            Line("   GHOST", wildcard ? "" : "no posts   ") +
                "warning: nothing purged: directory C:\\BBS\\ECHO\\GHOST\\ "
                "not found" +
                ReasonLine(Host("BBS/ECHO/GHOST"), "No such file or directory"));
  EXPECT_EQ(r.exitCode, 0);
}

TEST_P(PurgeTest, NetmailDirectoryIsNeverPurged) {
  bbs::WriteAreas(tree_, {});
  bbs::WriteText(Host("BBS/NETMAIL/3.msg"), "x");
  std::vector<std::string> args = GetParam().args;
  RunResult r = Vantomir(args);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(Exists("BBS/NETMAIL/3.msg"));
  EXPECT_FALSE(Exists("BBS/NETMAIL/hi_water.mrk"));
}

// Mail that has not gone its way stays: what the next toss would import (above a trusted mark,
// or all of a directory whose mark is missing or not trusted) and what the scan wrote that the
// packer has not sent (local, not sent). The mark then goes to the highest kept message it
// covered, or 1, so that the next toss imports exactly the kept untossed messages.
struct KeepCase {
  const char* name;
  std::vector<int> tossed;    // from outside, numbers
  std::vector<int> exported;  // local, not yet sent
  std::vector<int> sent;      // local and sent
  int mark;                   // 0: no HI_WATER.MRK
  std::vector<int> kept;
  const char* keptLine;  // "" when nothing is kept
  int newMark;
};

const KeepCase kKeepCases[] = {
    {"AllGoneTheirWay", {2, 3}, {}, {4}, 4, {}, "", 1},
    {"UntossedAboveTheMark",
     {2, 3, 4, 5},
     {},
     {},
     3,
     {4, 5},
     "kept 2 stored messages in C:\\BBS\\ECHO\\KEEP\\: 2 not yet tossed",
     1},
    {"NoMarkKeepsAllButOne",
     {1, 2, 3},
     {},
     {},
     0,
     {2, 3},
     "kept 2 stored messages in C:\\BBS\\ECHO\\KEEP\\: 2 not yet tossed",
     1},
    {"MarkOnAGoneMessage",
     {2, 3},
     {},
     {},
     9,
     {2, 3},
     "kept 2 stored messages in C:\\BBS\\ECHO\\KEEP\\: 2 not yet tossed",
     1},
    {"ExportsNotYetSent",
     {2},
     {3, 4},
     {},
     4,
     {3, 4},
     "kept 2 stored messages in C:\\BBS\\ECHO\\KEEP\\: 2 not yet sent",
     4},
    {"Both",
     {2, 6},
     {3, 4},
     {5},
     5,
     {3, 4, 6},
     "kept 3 stored messages in C:\\BBS\\ECHO\\KEEP\\: 1 not yet tossed, 2 not yet sent",
     4},
};

class PurgeKeepTest : public PurgeTest {
 protected:
  void Put(int number, const std::string& from, std::uint16_t attribute) {
    bbs::StoredSpec m;
    m.from = from;
    m.subject = "Message " + std::to_string(number);
    m.attribute = attribute;
    m.text = "Text of " + std::to_string(number) + ".\r";
    bbs::WriteFile(Host("BBS/ECHO/KEEP/" + std::to_string(number) + ".msg"), bbs::StoredMessage(m));
  }
};

TEST_P(PurgeKeepTest, KeepsMailThatHasNotGoneItsWay) {
  const Mode& mode = GetParam();
  for (const KeepCase& c : kKeepCases) {
    SCOPED_TRACE(std::string(mode.name) + " " + c.name);
    std::filesystem::remove_all(Host("BBS/ECHO/KEEP"));
    bbs::MakeDirs(Host("BBS/ECHO/KEEP"));
    bbs::WriteAreas(tree_, {EchoArea("KEEP")});
    for (int n : c.tossed) Put(n, "Far Away", 0);
    for (int n : c.exported) Put(n, "Sysop", bbs::kAttrLocal);
    for (int n : c.sent) Put(n, "Sysop", bbs::kAttrLocal | bbs::kAttrSent);
    if (c.mark != 0) {
      bbs::WriteFile(Host("BBS/ECHO/KEEP/hi_water.mrk"), {static_cast<std::uint8_t>(c.mark), 0});
    }
    RunResult r = Purge();
    EXPECT_EQ(r.exitCode, 0);
    std::string line = AfterBanner(r.output);
    std::string expectedKept =
        *c.keptLine == '\0' ? "" : "warning: " + std::string(c.keptLine) + "\n";
    EXPECT_EQ(line.substr(line.find('\n') + 1), expectedKept) << line;
    std::vector<int> left;
    for (int n = 0; n <= 10; ++n) {
      if (Exists("BBS/ECHO/KEEP/" + std::to_string(n) + ".msg")) left.push_back(n);
    }
    EXPECT_EQ(left, c.kept);
    EXPECT_EQ(Mark("BBS/ECHO/KEEP/hi_water.mrk"), c.newMark);

    // The next toss imports exactly the kept untossed messages, never a kept export.
    RunResult toss = Vantomir({"-T", "-N"});
    EXPECT_EQ(toss.exitCode, 0) << toss.output;
    bbs::Bytes hdr = bbs::ReadFile(Host("BBS/MSGS/keep.hdr"));
    std::size_t imported = 0;
    for (std::size_t k = 0; k < bbs::RecordCount(hdr); ++k) {
      EXPECT_EQ(bbs::ParseBaseRecord(hdr, k).fromName1, "Far Away");
      ++imported;
    }
    std::size_t untossedKept = 0;
    for (int n : c.kept) {
      for (int t : c.tossed) untossedKept += n == t ? 1 : 0;
    }
    EXPECT_EQ(imported, untossedKept);
    std::filesystem::remove(Host("BBS/MSGS/keep.hdr"));
    std::filesystem::remove(Host("BBS/MSGS/keep.dat"));
  }
}

INSTANTIATE_TEST_SUITE_P(BothModes, PurgeKeepTest,
                         ::testing::Values(Mode{"wildcard", {"-P"}}, Mode{"filebyfile", {"-P-F"}}),
                         [](const ::testing::TestParamInfo<Mode>& p) {
                           return std::string(p.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(BothModes, PurgeTest,
                         ::testing::Values(Mode{"wildcard", {"-P"}}, Mode{"filebyfile", {"-P-F"}}),
                         [](const ::testing::TestParamInfo<Mode>& p) {
                           return std::string(p.param.name);
                         });

// The wildcard purge enters each directory as DOS would: an area without a drive letter that
// follows an area on D: is purged on D:, the drive current after the first purge.
TEST_F(BbsTest, WildcardPurgeFollowsTheCurrentDriveOfThePreviousArea) {
  std::string d = Host("DRIVE_D");
  bbs::MakeDirs(d + "/FEEDS/A");
  bbs::MakeDirs(d + "/BBS/ECHO/B");
  bbs::MakeDirs(Host("BBS/ECHO/B"));
  bbs::WriteText(d + "/FEEDS/A/2.MSG", "x");
  bbs::WriteText(d + "/BBS/ECHO/B/3.MSG", "x");
  bbs::WriteText(Host("BBS/ECHO/B/3.MSG"), "x");
  // All of them tossed already.
  bbs::WriteFile(d + "/FEEDS/A/HI_WATER.MRK", {2, 0});
  bbs::WriteFile(d + "/BBS/ECHO/B/HI_WATER.MRK", {3, 0});
  bbs::WriteFile(Host("BBS/ECHO/B/HI_WATER.MRK"), {3, 0});
  bbs::WriteAreas(tree_, {{"AREAA", "D:\\FEEDS\\A\\", 0, 1}, {"AREAB", "\\BBS\\ECHO\\B\\", 0, 1}});
  RunResult r = Vantomir({"-P", "-N"}, {{"QUILLMAR_DRIVE_D", d}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AfterBanner(r.output), kBullet + " scanning:    AREAA - gone  \n" + kBullet +
                                       " scanning:    AREAB - gone  \n");
  EXPECT_FALSE(bbs::FileExists(d + "/FEEDS/A/2.MSG"));
  EXPECT_FALSE(bbs::FileExists(d + "/BBS/ECHO/B/3.MSG"));
  EXPECT_TRUE(bbs::FileExists(Host("BBS/ECHO/B/3.MSG")));

  // File by file, each directory is taken as written, on the start drive.
  bbs::WriteText(d + "/FEEDS/A/2.MSG", "x");
  bbs::WriteText(d + "/BBS/ECHO/B/3.MSG", "x");
  bbs::WriteFile(d + "/FEEDS/A/HI_WATER.MRK", {2, 0});
  bbs::WriteFile(Host("BBS/ECHO/B/HI_WATER.MRK"), {3, 0});
  RunResult f = Vantomir({"-P-F", "-N"}, {{"QUILLMAR_DRIVE_D", d}});
  EXPECT_FALSE(bbs::FileExists(d + "/FEEDS/A/2.MSG"));
  EXPECT_TRUE(bbs::FileExists(d + "/BBS/ECHO/B/3.MSG"));
  EXPECT_FALSE(bbs::FileExists(Host("BBS/ECHO/B/3.MSG")));
}

}  // namespace
}  // namespace e2e
