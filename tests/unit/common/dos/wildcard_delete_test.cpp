// The wildcard delete of a file control block's name.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/dos/dos_error.h"
#include "common/dos/wildcard_delete.h"
#include "tests/support/host_test.h"

namespace {

using hosttest::HostTest;

class WildcardDeleteTest : public HostTest {
 protected:
  // A file control block for "*.MSG" on the given drive (0 = current).
  static std::vector<std::uint8_t> StarMsgBlock(std::uint8_t drive) {
    std::vector<std::uint8_t> fcb(37, 0);
    fcb[0] = drive;
    std::memcpy(fcb.data() + 1, "*       MSG", 11);
    return fcb;
  }

  void FillEcho(const std::string& dir) {
    MakeDir(dir + "/SUB");
    for (const char* name : {"1.msg", "2.msg", "30.MSG", "1.txt", "hi_water.mrk", "ro.msg"}) {
      WriteHostFile(dir + "/" + name, name);
    }
    MakeReadOnly(dir + "/ro.msg");
    WriteHostFile(dir + "/SUB/3.msg", "sub");
  }
};

TEST_F(WildcardDeleteTest, DeletesMatchingFilesOfTheCurrentDirectoryOnly) {
  FillEcho(c_ + "/ECHO");
  WriteHostFile(c_ + "/9.msg", "root");
  ASSERT_TRUE(StartIn(c_));
  ASSERT_TRUE(ChangeDirectory("\\ECHO"));
  EXPECT_TRUE(hosttest::PathFound("1.MSG"));

  auto fcb = StarMsgBlock(0);
  EXPECT_EQ(WildcardDelete(fcb.data()), 0);
  EXPECT_EQ(HostNames(c_ + "/ECHO"),
            (std::vector<std::string>{"1.txt", "SUB", "hi_water.mrk", "ro.msg"}));
  EXPECT_TRUE(HostExists(c_ + "/ECHO/SUB/3.msg"));
  EXPECT_TRUE(HostExists(c_ + "/9.msg"));
  // Lookups agree with the disk afterwards.
  EXPECT_FALSE(hosttest::PathFound("1.MSG"));
  EXPECT_FALSE(hosttest::PathFound("30.msg"));
  EXPECT_TRUE(hosttest::PathFound("HI_WATER.MRK"));

  // Only the read-only one is left: nothing deleted.
  EXPECT_EQ(WildcardDelete(fcb.data()), 255);
  EXPECT_TRUE(HostExists(c_ + "/ECHO/ro.msg"));
}

TEST_F(WildcardDeleteTest, DriveByteNamesTheDrive) {
  MapDrive('D', d_);
  FillEcho(c_ + "/ECHO");
  FillEcho(d_ + "/IN");
  ASSERT_TRUE(StartIn(c_));
  ASSERT_TRUE(ChangeDirectory("\\ECHO"));
  ASSERT_TRUE(ChangeDirectory("D:\\IN"));
  ASSERT_TRUE(ChangeDirectory("C:"));

  // Drive 4 is D:, in its own current directory; C: stays current and untouched.
  auto fcb = StarMsgBlock(4);
  EXPECT_EQ(WildcardDelete(fcb.data()), 0);
  EXPECT_FALSE(HostExists(d_ + "/IN/1.msg"));
  EXPECT_TRUE(HostExists(c_ + "/ECHO/1.msg"));
  EXPECT_EQ(CurrentDirectory(), "C:\\ECHO");

  // Drive 3 is C:.
  fcb = StarMsgBlock(3);
  EXPECT_EQ(WildcardDelete(fcb.data()), 0);
  EXPECT_FALSE(HostExists(c_ + "/ECHO/1.msg"));

  // A drive that is not mapped deletes nothing.
  fcb = StarMsgBlock(5);
  EXPECT_EQ(WildcardDelete(fcb.data()), 255);
}

TEST_F(WildcardDeleteTest, NothingMatchingIs255) {
  MakeDir(c_ + "/EMPTY");
  WriteHostFile(c_ + "/EMPTY/readme.txt", "x");
  ASSERT_TRUE(StartIn(c_ + "/EMPTY"));
  auto fcb = StarMsgBlock(0);
  EXPECT_EQ(WildcardDelete(fcb.data()), 255);
  EXPECT_TRUE(HostExists(c_ + "/EMPTY/readme.txt"));
}

TEST_F(WildcardDeleteTest, ForeignFileStaysVisibleAfterwards) {
  FillEcho(c_ + "/ECHO");
  ASSERT_TRUE(StartIn(c_ + "/ECHO"));
  EXPECT_FALSE(hosttest::PathFound("KEEP.TXT"));
  WriteHostFile(c_ + "/ECHO/Keep.Txt", "foreign");
  auto fcb = StarMsgBlock(0);
  EXPECT_EQ(WildcardDelete(fcb.data()), 0);
  EXPECT_TRUE(hosttest::PathFound("KEEP.TXT"));
}

}  // namespace
