// New files in a directory another program writes to: a name it adds in the spelling other
// programs write, upper case, after the directory was listed is never taken a second time.
#include <string>
#include <vector>

#include "common/dos/whole_file.h"
#include "common/host/syscalls.h"
#include "tests/support/host_test.h"

namespace hosttest {
namespace {

std::vector<std::string> statted;

int StatNoted(const char* path, struct stat* st) {
  statted.push_back(path);
  return RealSysCalls().stat(path, st);
}

class NewFileBesideAnotherProgram : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    statted.clear();
    support::TempDrive::AllDevicesOn();
    Sys().stat = &StatNoted;
    MakeDir(c_ + "/OUT");
    ASSERT_TRUE(StartIn(c_));
    // Two files of our own: from then on the directory's names are known without the disk.
    Create(2, kDosOk);
    Create(3, kDosOk);
  }

  void Create(int number, std::uint16_t expected) {
    std::string name = "C:\\OUT\\" + std::to_string(number) + ".MSG";
    std::string bytes = "message " + std::to_string(number);
    EXPECT_EQ(CreateWholeFile(name, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              bytes.size(), "vantomir.tmp"),
              expected)
        << name;
    DiscardIoError();
  }

  bool StattedName(const std::string& name) const {
    for (const std::string& path : statted) {
      if (path == c_ + "/OUT/" + name) return true;
    }
    return false;
  }
};

TEST_F(NewFileBesideAnotherProgram, NeverTakesANameItAddedInUpperCase) {
  WriteHostFile(c_ + "/OUT/4.MSG", "theirs, upper case");
  WriteHostFile(c_ + "/elsewhere.tmp", "theirs, moved in");
  ASSERT_EQ(::rename((c_ + "/elsewhere.tmp").c_str(), (c_ + "/OUT/6.MSG").c_str()), 0);
  Create(4, kDosFileExists);
  Create(6, kDosFileExists);
  Create(7, kDosOk);

  EXPECT_EQ(ReadHostFile(c_ + "/OUT/4.MSG"), "theirs, upper case");
  EXPECT_EQ(ReadHostFile(c_ + "/OUT/6.MSG"), "theirs, moved in");
  EXPECT_EQ(ReadHostFile(c_ + "/OUT/7.msg"), "message 7");
  EXPECT_EQ(HostNames(c_ + "/OUT"),
            (std::vector<std::string>{"2.msg", "3.msg", "4.MSG", "6.MSG", "7.msg"}));
  // The one look at the disk for a name the listing does not hold.
  EXPECT_TRUE(StattedName("7.MSG")) << ::testing::PrintToString(statted);
}

TEST_F(NewFileBesideAnotherProgram, ADirectoryPutInThePlaceOfTheListedOneIsLookedAtAnew) {
  ASSERT_EQ(::rename((c_ + "/OUT").c_str(), (c_ + "/OLD").c_str()), 0);
  MakeDir(c_ + "/OUT");
  WriteHostFile(c_ + "/OUT/4.MSG", "theirs");
  Create(4, kDosFileExists);
  Create(5, kDosOk);
  EXPECT_EQ(HostNames(c_ + "/OUT"), (std::vector<std::string>{"4.MSG", "5.msg"}));
  EXPECT_EQ(HostNames(c_ + "/OLD"), (std::vector<std::string>{"2.msg", "3.msg"}));
}

// The path of a directory in use comes to lead to another one: a parent renamed and made anew,
// a link pointed elsewhere.
TEST_F(NewFileBesideAnotherProgram, APathThatComesToLeadElsewhereIsLookedAtAnew) {
  auto create = [](const std::string& dosDir, int number) {
    std::string bytes = "message " + std::to_string(number);
    std::uint16_t code =
        CreateWholeFile(dosDir + std::to_string(number) + ".MSG",
                        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), "t.tmp");
    DiscardIoError();
    return code;
  };
  MakeDir(c_ + "/A/OUT");
  MakeDir(c_ + "/X");
  MakeDir(c_ + "/Y");
  ASSERT_EQ(::symlink((c_ + "/X").c_str(), (c_ + "/L").c_str()), 0);
  for (const char* dir : {"C:\\A\\OUT\\", "C:\\L\\"}) {
    EXPECT_EQ(create(dir, 2), kDosOk) << dir;
    EXPECT_EQ(create(dir, 3), kDosOk) << dir;
  }
  ASSERT_EQ(::rename((c_ + "/A").c_str(), (c_ + "/OLD").c_str()), 0);
  MakeDir(c_ + "/A/OUT");
  WriteHostFile(c_ + "/A/OUT/4.MSG", "theirs");
  WriteHostFile(c_ + "/Y/4.MSG", "theirs");
  ASSERT_EQ(::unlink((c_ + "/L").c_str()), 0);
  ASSERT_EQ(::symlink((c_ + "/Y").c_str(), (c_ + "/L").c_str()), 0);
  for (const char* dir : {"C:\\A\\OUT\\", "C:\\L\\"}) {
    EXPECT_EQ(create(dir, 4), kDosFileExists) << dir;
    EXPECT_EQ(create(dir, 5), kDosOk) << dir;
  }
  EXPECT_EQ(HostNames(c_ + "/A/OUT"), (std::vector<std::string>{"4.MSG", "5.msg"}));
  EXPECT_EQ(HostNames(c_ + "/Y"), (std::vector<std::string>{"4.MSG", "5.msg"}));
  EXPECT_EQ(HostNames(c_ + "/OLD/OUT"), (std::vector<std::string>{"2.msg", "3.msg"}));
  EXPECT_EQ(HostNames(c_ + "/X"), (std::vector<std::string>{"2.msg", "3.msg"}));
}

}  // namespace
}  // namespace hosttest
