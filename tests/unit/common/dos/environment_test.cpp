// The environment as DOS shows it: PATH in DOS form, other variables as they are.
#include <gtest/gtest.h>

#include <string>

#include "common/dos/dos_error.h"
#include "common/dos/environment.h"
#include "tests/support/host_test.h"

namespace {

using hosttest::HostTest;

using DriveMapping = HostTest;

TEST_F(DriveMapping, PathInDosFormKeepsOnlyDirectoriesOnDrives) {
  MapDrive('C', root_);
  MapDrive('D', d_);
  ASSERT_TRUE(StartIn(root_));
  std::string path = root_ + "/BIN:/nonexistent/elsewhere:" + d_ + "/TOOLS/:" + root_ + ":" + d_;
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(GetEnvironment("PATH"), "C:\\BIN;D:\\TOOLS;C:\\;D:\\");

  // With C: on the host root every absolute directory has a DOS name.
  ::unsetenv("QUILLMAR_DRIVE_C");
  ASSERT_TRUE(StartIn(root_));
  ::setenv("PATH", "/usr/bin:/bin", 1);
  EXPECT_EQ(GetEnvironment("PATH"), "C:\\usr\\bin;C:\\bin");
}

TEST_F(DriveMapping, OtherVariablesAsTheyAreAndMissingOnesEmpty) {
  ASSERT_TRUE(StartIn(c_));
  ::setenv("QUILLMAR_TEST_VALUE", "a:b;c", 1);
  EXPECT_EQ(GetEnvironment("QUILLMAR_TEST_VALUE"), "a:b;c");
  ::unsetenv("QUILLMAR_TEST_VALUE");
  EXPECT_EQ(GetEnvironment("QUILLMAR_TEST_VALUE"), "");
}

}  // namespace
