// Lookups in a directory whose listing the host layer keeps: names found as the disk spells
// them, the layer's own changes followed, and the cost of a lookup held to one look.
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/dos/dos_file.h"
#include "common/dos/file_operations.h"
#include "common/dos/known_directories.h"
#include "common/dos/path_resolver.h"
#include "tests/support/host_test.h"

namespace hosttest {
namespace {

// The directory's time as the layer sees it lies an hour back, so that its listing is never
// taken for one made within the same clock step as a change, however quick the test.
std::string agedDirectory;
int statCalls = 0;

int AgedStat(const char* path, struct stat* st) {
  ++statCalls;
  int r = RealSysCalls().stat(path, st);
  if (r == 0 && agedDirectory == path) st->st_mtim.tv_sec -= 3600;
  return r;
}

class ListedDirectory : public HostTest {
 protected:
  // A miss in the directory makes the layer list it.
  void MakeListedEcho(const std::vector<std::string>& names) {
    MakeDir(c_ + "/ECHO");
    for (const auto& n : names) WriteHostFile(c_ + "/ECHO/" + n, n);
    agedDirectory = c_ + "/ECHO";
    Sys().stat = AgedStat;
    ASSERT_TRUE(StartIn(c_));
    ASSERT_FALSE(hosttest::PathFound("\\ECHO\\NOTHERE.MSG"));
  }
};

TEST_F(ListedDirectory, NamesAreFoundAsTheDiskSpellsThem) {
  MakeListedEcho({"12.msg", "GENERAL.HDR", "New.Msg", "a.txt", "A.TXT", "1234"});
  const std::pair<const char*, const char*> cases[] = {
      {"\\ECHO\\12.MSG", "12.msg"},
      {"\\ECHO\\12.msg", "12.msg"},
      {"\\echo\\general.hdr", "GENERAL.HDR"},
      {"\\ECHO\\NEW.MSG", "New.Msg"},
      {"\\ECHO\\A.TXT", "A.TXT"},
      {"\\ECHO\\a.txt", "a.txt"},
      {"\\ECHO\\1234", "1234"},
  };
  for (const auto& [dos, host] : cases) {
    std::string hostPath;
    ASSERT_EQ(ResolvedCode(dos, hostPath), kDosOk) << dos;
    EXPECT_EQ(hostPath, c_ + "/ECHO/" + host) << dos;
    EXPECT_EQ(ReadDos(dos), std::optional<std::string>(host)) << dos;
  }
  for (const char* missing : {"\\ECHO\\13.MSG", "\\ECHO\\GENERAL.DAT", "\\ECHO\\NEW"}) {
    std::string hostPath;
    EXPECT_EQ(ResolvedCode(missing, hostPath), kDosFileNotFound) << missing;
  }
}

TEST_F(ListedDirectory, TheLayersOwnDeletesAndCreatesAreFollowed) {
  const std::vector<std::string> names = {"general.hdr", "general.dat", "email.hdr",
                                          "email.dat",   "12.msg",      "13.msg"};
  MakeListedEcho(names);
  DosFile file;
  for (const auto& n : names) {
    std::string dos = "\\ECHO\\" + n;
    for (char& c : dos) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An open that may create notes the file; it was there already and must be listed once.
    ASSERT_TRUE(file.OpenForAppend(dos, 1)) << dos;
    (void)file.Close();
    ASSERT_TRUE(DeleteFile(dos)) << dos;
    EXPECT_FALSE(HostExists(c_ + "/ECHO/" + n)) << n;
    EXPECT_FALSE(hosttest::PathFound(dos)) << dos;
    ASSERT_TRUE(file.Create(dos, 1)) << dos;
    (void)file.Close();
    EXPECT_TRUE(hosttest::PathFound(dos)) << dos;
    EXPECT_TRUE(HostExists(c_ + "/ECHO/" + n)) << n;
  }
}

TEST_F(ListedDirectory, LookupCostsOneLookAtTheDisk) {
  support::TempDrive::AllDevicesOn();
  MakeListedEcho({"2.msg", "32000.msg"});
  statCalls = 0;
  int found = 0;
  for (int n = 2; n <= 32000; n += 7)
    found += hosttest::PathFound("\\ECHO\\" + std::to_string(n) + ".MSG");
  found += hosttest::PathFound("\\ECHO\\32000.MSG");
  EXPECT_EQ(found, 2);
  EXPECT_EQ(statCalls, (32000 - 2) / 7 + 1 + 1);
}

TEST_F(ListedDirectory, ListingReadRightAfterAChangeIsTrustedOnceTheChangeIsPast) {
  // As after a packer has just written the directory: its first listing may miss a name
  // written within the same clock step, so it cannot answer "no" on its own yet.
  support::TempDrive::AllDevicesOn();
  MakeDir(c_ + "/ECHO");
  WriteHostFile(c_ + "/ECHO/2.msg", "2");
  WriteHostFile(c_ + "/ECHO/32000.msg", "32000");
  ASSERT_TRUE(StartIn(c_));
  ASSERT_FALSE(hosttest::PathFound("\\ECHO\\3.MSG"));
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  agedDirectory.clear();
  statCalls = 0;
  Sys().stat = AgedStat;
  int found = 0;
  for (int n = 2; n <= 32000; n += 7)
    found += hosttest::PathFound("\\ECHO\\" + std::to_string(n) + ".MSG");
  found += hosttest::PathFound("\\ECHO\\32000.MSG");
  EXPECT_EQ(found, 2);
  EXPECT_EQ(statCalls, (32000 - 2) / 7 + 1 + 1);
}

int directoryReads = 0;
DIR* CountingOpendir(const char* path) {
  ++directoryReads;
  return RealSysCalls().opendir(path);
}

TEST_F(ListedDirectory, ADeviceSwitchedOffGoesUnusedAndTheAnswersStay) {
  struct Case {
    const char* variable;  // null: all on
    bool openedAsListed;   // a known directory's listing names the file to open
    bool missesReadTheDirectory;
  };
  const Case cases[] = {
      {nullptr, true, false},
      {"VANTOMIR_NO_LISTING_CACHE", false, true},
      {"VANTOMIR_NO_KNOWN_DIRECTORIES", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable ? c.variable : "all on");
    support::TempDrive::AllDevicesOn();
    if (c.variable != nullptr) ::setenv(c.variable, "1", 1);
    std::filesystem::remove_all(c_ + "/ECHO");
    MakeListedEcho({"12.msg", "GENERAL.HDR", "New.Msg"});
    std::string host;
    ASSERT_EQ(ResolvedCode("C:\\ECHO\\12.MSG", host), kDosOk);
    EXPECT_EQ(host, c_ + "/ECHO/12.msg");
    EXPECT_EQ(ResolveListed("C:\\ECHO\\GENERAL.HDR", host), c.openedAsListed);
    if (c.openedAsListed) {
      EXPECT_EQ(host, c_ + "/ECHO/GENERAL.HDR");
    }
    directoryReads = 0;
    Sys().opendir = CountingOpendir;
    for (int n = 13; n < 23; ++n) {
      EXPECT_EQ(ResolvedCode("C:\\ECHO\\" + std::to_string(n) + ".MSG", host), kDosFileNotFound);
    }
    EXPECT_EQ(directoryReads, c.missesReadTheDirectory ? 10 : 0);
    Sys().opendir = RealSysCalls().opendir;
    // Another program's file in mixed case, after the listing.
    WriteHostFile(c_ + "/ECHO/Late.Msg", "Late.Msg");
    const std::pair<const char*, const char*> found[] = {
        {"C:\\ECHO\\NEW.MSG", "New.Msg"},
        {"C:\\echo\\general.hdr", "GENERAL.HDR"},
        {"C:\\ECHO\\LATE.MSG", "Late.Msg"},
    };
    for (const auto& [dos, name] : found) {
      ASSERT_EQ(ResolvedCode(dos, host), kDosOk) << dos;
      EXPECT_EQ(host, c_ + "/ECHO/" + name) << dos;
      EXPECT_EQ(ReadDos(dos), std::optional<std::string>(name)) << dos;
    }
  }
}

}  // namespace
}  // namespace hosttest
