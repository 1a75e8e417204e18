// vantomir -P: both purge modes, their console texts, the high-water mark and the drives.
#include <sys/stat.h>

#include <gtest/gtest.h>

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
  bbs::WriteFile(Host("BBS/ECHO/GENERAL/HI_WATER.MRK"), {7, 0});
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
  RunResult r = Purge();
  // The wildcard delete counts what it deleted; the file-by-file purge what it found.
  bool wildcard = std::string(GetParam().name) == "wildcard";
  EXPECT_EQ(AfterBanner(r.output), Line("  LOCKED", wildcard ? "no posts   " : "gone  "));
  EXPECT_TRUE(Exists("BBS/ECHO/LOCKED/5.MSG"));
}

TEST_P(PurgeTest, MissingDirectory) {
  bbs::WriteAreas(tree_, {{"GHOST", "C:\\BBS\\ECHO\\GHOST\\", 0, 1}});
  RunResult r = Purge();
  bool wildcard = std::string(GetParam().name) == "wildcard";
  EXPECT_EQ(AfterBanner(r.output), Line("   GHOST", wildcard ? "" : "no posts   "));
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
  RunResult f = Vantomir({"-P-F", "-N"}, {{"QUILLMAR_DRIVE_D", d}});
  EXPECT_FALSE(bbs::FileExists(d + "/FEEDS/A/2.MSG"));
  EXPECT_TRUE(bbs::FileExists(d + "/BBS/ECHO/B/3.MSG"));
  EXPECT_FALSE(bbs::FileExists(Host("BBS/ECHO/B/3.MSG")));
}

}  // namespace
}  // namespace e2e
