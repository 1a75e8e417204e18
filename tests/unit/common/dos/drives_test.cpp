// The drive table: drives mapped from the settings and the current directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/dos/dos_error.h"
#include "common/dos/drives.h"
#include "tests/support/host_test.h"

namespace {

using hosttest::HostTest;

using DriveMapping = HostTest;

TEST_F(DriveMapping, LongestRootHoldingTheWorkingDirectoryIsCurrent) {
  // C: holds all of the tree; D: holds the working directory more closely.
  MapDrive('C', root_);
  MapDrive('D', d_);
  MakeDir(d_ + "/MAIL");
  ASSERT_TRUE(StartIn(d_ + "/MAIL"));
  EXPECT_EQ(CurrentDrive(), 'D');
  EXPECT_EQ(CurrentDirectory(), "D:\\MAIL");
}

TEST_F(DriveMapping, CurrentDirectoryInDosForm) {
  MakeDir(c_ + "/BBS/DATA");
  ASSERT_TRUE(StartIn(c_ + "/BBS/DATA"));
  EXPECT_EQ(CurrentDrive(), 'C');
  EXPECT_EQ(CurrentDirectory(), "C:\\BBS\\DATA");
  ASSERT_TRUE(StartIn(c_));
  EXPECT_EQ(CurrentDirectory(), "C:\\");
}

TEST_F(DriveMapping, RootGivenWithTrailingSlashOrThroughALink) {
  MakeDir(c_ + "/BBS");
  MapDrive('C', c_ + "/");
  ASSERT_TRUE(StartIn(c_ + "/BBS"));
  EXPECT_EQ(CurrentDirectory(), "C:\\BBS");
  ASSERT_EQ(::symlink(c_.c_str(), (root_ + "/link").c_str()), 0);
  MapDrive('C', root_ + "/link");
  ASSERT_TRUE(StartIn(c_ + "/BBS"));
  EXPECT_EQ(CurrentDirectory(), "C:\\BBS");
}

TEST_F(DriveMapping, DriveCIsTheHostRootWhenNotMapped) {
  ::unsetenv("QUILLMAR_DRIVE_C");
  MakeDir(c_ + "/BBS");
  ASSERT_TRUE(StartIn(c_ + "/BBS"));
  std::string expected = "C:" + c_ + "/BBS";
  for (char& ch : expected) {
    if (ch == '/') ch = '\\';
  }
  EXPECT_EQ(CurrentDirectory(), expected);
}

TEST_F(DriveMapping, WorkingDirectoryOnNoDriveFails) {
  MakeDir(root_ + "/elsewhere");
  std::string problem;
  EXPECT_FALSE(StartIn(root_ + "/elsewhere", &problem));
  EXPECT_FALSE(problem.empty());
  // A sibling whose name merely starts like the root is not inside it.
  MakeDir(root_ + "/cc");
  EXPECT_FALSE(StartIn(root_ + "/cc"));
}

}  // namespace
