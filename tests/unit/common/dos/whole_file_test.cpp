// New files that appear whole or not at all and never over an existing entry, made in a batch
// that one flush puts on the disk before each is named, on hosts that lack one way or another of
// making and naming them, and beside another program that writes to the same directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/dos/dos_error.h"
#include "common/dos/whole_file.h"
#include "common/host/syscalls.h"
#include "tests/support/fault_injection.h"
#include "tests/support/host_test.h"

namespace {

using hosttest::HostTest;

std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Which ways of making and naming the file the host is made to lack.
bool noUnnamedFiles = false;
bool noEmptyPathLink = false;
bool noRenameWithoutReplace = false;

int OpenWithout(const char* path, int flags, mode_t mode) {
  if (noUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return RealSysCalls().open(path, flags, mode);
}

int LinkatWithout(int fromDir, const char* from, int toDir, const char* to, int flags) {
  if (noEmptyPathLink && (flags & AT_EMPTY_PATH) != 0) {
    errno = ENOENT;
    return -1;
  }
  return RealSysCalls().linkat(fromDir, from, toDir, to, flags);
}

int Renameat2Without(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  if (noRenameWithoutReplace) {
    errno = EINVAL;
    return -1;
  }
  return RealSysCalls().renameat2(fromDir, from, toDir, to, flags);
}

struct Host {
  const char* name;
  bool unnamedFiles, emptyPathLink, renameWithoutReplace;
};

void PrintTo(const Host& host, std::ostream* os) {
  *os << host.name;
}

class NewFileTest : public HostTest, public ::testing::WithParamInterface<Host> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    noUnnamedFiles = !GetParam().unnamedFiles;
    noEmptyPathLink = !GetParam().emptyPathLink;
    noRenameWithoutReplace = !GetParam().renameWithoutReplace;
    Sys().open = &OpenWithout;
    Sys().linkat = &LinkatWithout;
    Sys().renameat2 = &Renameat2Without;
  }
  support::ScopedSysCalls sys_;
};

TEST_P(NewFileTest, PutsTheBytesInPlaceUnderTheNameOnlyAndNeverOverAFile) {
  MakeDir(c_ + "/OUT");
  WriteHostFile(c_ + "/OUT/3.MSG", "theirs");
  // Left by a killed run, and a second name of a stored message that must stay as it is.
  WriteHostFile(c_ + "/OUT/4.msg", "exported");
  ASSERT_EQ(::link((c_ + "/OUT/4.msg").c_str(), (c_ + "/OUT/vantomir.tmp").c_str()), 0);
  ASSERT_TRUE(StartIn(c_));
  auto bytes = Bytes("a whole message");

  EXPECT_EQ(hosttest::PlaceOneFile("OUT\\3.MSG", bytes.data(), bytes.size(), "vantomir.tmp"),
            kDosFileExists);
  EXPECT_EQ(ReadHostFile(c_ + "/OUT/3.MSG"), "theirs");

  EXPECT_EQ(hosttest::PlaceOneFile("OUT\\5.MSG", bytes.data(), bytes.size(), "vantomir.tmp"),
            kDosOk);
  EXPECT_EQ(ReadHostFile(c_ + "/OUT/5.msg"), "a whole message");
  EXPECT_EQ(ReadHostFile(c_ + "/OUT/4.msg"), "exported");
  // The new name is known to the lookups at once.
  EXPECT_TRUE(hosttest::PathFound("OUT\\5.MSG"));
  std::vector<std::string> expected = {"3.MSG", "4.msg", "5.msg"};
  if (GetParam().unnamedFiles) expected.push_back("vantomir.tmp");
  EXPECT_EQ(HostNames(c_ + "/OUT"), expected);
}

TEST_P(NewFileTest, AFailedWriteLeavesNoFileUnderEitherName) {
  MakeDir(c_ + "/OUT");
  ASSERT_TRUE(StartIn(c_));
  // A file whose write failed in the batch is made again at its placing: that write fails too.
  support::FaultInjector faults({SEAM_ENTRY(write), 1, ENOSPC});
  faults.Add({SEAM_ENTRY(write), 2, ENOSPC});
  auto bytes = Bytes("a message cut short by a full disk");
  EXPECT_EQ(hosttest::PlaceOneFile("OUT\\2.MSG", bytes.data(), bytes.size(), "vantomir.tmp"),
            kDosWriteFault);
  EXPECT_TRUE(faults.fired());
  EXPECT_TRUE(HostNames(c_ + "/OUT").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, NewFileTest,
    ::testing::Values(Host{"UnnamedFileLinkedByItsDescriptor", true, true, true},
                      Host{"UnnamedFileLinkedThroughProc", true, false, true},
                      Host{"TemporaryRenamedWithoutReplacing", false, true, true},
                      Host{"TemporaryLinkedThenRemoved", false, true, false}),
    [](const ::testing::TestParamInfo<Host>& p) { return std::string(p.param.name); });

// --- Files made in a batch, flushed once, then named ---

class FilesBatchTest : public NewFileTest {
 protected:
  void SetUp() override {
    NewFileTest::SetUp();
    MakeDir(c_ + "/OUT");
    ASSERT_TRUE(StartIn(c_));
    batch_.Start("C:\\OUT\\");
  }

  void Add(UnnamedFilesBatch& batch, const std::string& text) {
    batch.Add(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }

  static std::string Name(int number) { return "C:\\OUT\\" + std::to_string(number) + ".MSG"; }

  UnnamedFilesBatch batch_;
  bool flushedAll_ = false;
};

TEST_P(FilesBatchTest, NamesEachFileAfterOneFlushAndPassesOverATakenName) {
  WriteHostFile(c_ + "/OUT/3.MSG", "theirs");
  for (const char* text : {"first", "second", "third", "fourth"}) Add(batch_, text);
  EXPECT_EQ(batch_.Count(), 4u);
  // Nothing of the batch is seen before it is named.
  EXPECT_EQ(HostNames(c_ + "/OUT"), std::vector<std::string>{"3.MSG"});
  ASSERT_TRUE(batch_.MakeDurable(flushedAll_));
  EXPECT_EQ(batch_.Place(0, Name(2), "vantomir.tmp").Code(), kDosOk);
  // A taken name keeps the file for the next one.
  EXPECT_EQ(batch_.Place(1, Name(3), "vantomir.tmp").Code(), kDosFileExists);
  EXPECT_EQ(batch_.Place(1, Name(4), "vantomir.tmp").Code(), kDosOk);
  EXPECT_EQ(batch_.Place(2, Name(5), "vantomir.tmp").Code(), kDosOk);
  batch_.Drop(3);  // "fourth" is not wanted after all

  EXPECT_EQ(ReadHostFile(c_ + "/OUT/2.msg"), "first");
  EXPECT_EQ(ReadHostFile(c_ + "/OUT/3.MSG"), "theirs");
  EXPECT_EQ(ReadHostFile(c_ + "/OUT/4.msg"), "second");
  EXPECT_EQ(ReadHostFile(c_ + "/OUT/5.msg"), "third");
  std::vector<std::string> expected = {"2.msg", "3.MSG", "4.msg", "5.msg"};
  EXPECT_EQ(HostNames(c_ + "/OUT"), expected);
  EXPECT_TRUE(hosttest::PathFound(Name(5)));
}

TEST_P(FilesBatchTest, AFlushThatFailsIsToldWithTheDirectory) {
  Add(batch_, "one");
  support::FaultInjector faults({SEAM_ENTRY(syncfs), 0, EIO});
  faults.Add({SEAM_ENTRY(fdatasync), 0, EIO});
  if (GetParam().unnamedFiles) {
    DosStatus durable = batch_.MakeDurable(flushedAll_);
    ASSERT_FALSE(durable);
    EXPECT_NE(durable.Code(), kDosOk);
    EXPECT_NE(durable.Failure().Reason().find(c_ + "/OUT"), std::string::npos)
        << durable.Failure().Reason();
  } else {
    // Made at its naming, and flushed on its own there.
    EXPECT_TRUE(batch_.MakeDurable(flushedAll_));
    EXPECT_NE(batch_.Place(0, Name(2), "vantomir.tmp").Code(), kDosOk);
    EXPECT_EQ(HostNames(c_ + "/OUT"), std::vector<std::string>{});
  }
}

TEST_P(FilesBatchTest, FilesNotPlacedLeaveNothing) {
  {
    UnnamedFilesBatch batch;
    batch.Start("C:\\OUT");
    for (const char* text : {"one", "two", "three"}) Add(batch, text);
    ASSERT_TRUE(batch.MakeDurable(flushedAll_));
    EXPECT_EQ(batch.Place(0, Name(2), "vantomir.tmp").Code(), kDosOk);
  }
  EXPECT_EQ(HostNames(c_ + "/OUT"), std::vector<std::string>{"2.msg"});
}

TEST_P(FilesBatchTest, AFailedWriteIsToldWhenItsTurnComesAndTheNextFileStillGoes) {
  {
    support::FaultInjector faults({SEAM_ENTRY(write), 2, ENOSPC});
    for (const char* text : {"one", "two", "three"}) Add(batch_, text);
    // Without unnamed files nothing is written before the placing.
    EXPECT_EQ(faults.fired(), GetParam().unnamedFiles);
  }
  ASSERT_TRUE(batch_.MakeDurable(flushedAll_));
  EXPECT_EQ(batch_.Place(0, Name(2), "vantomir.tmp").Code(), kDosOk);
  // Its bytes were kept: it is made at its turn.
  EXPECT_EQ(batch_.Place(1, Name(3), "vantomir.tmp").Code(), kDosOk);
  EXPECT_EQ(batch_.Place(2, Name(4), "vantomir.tmp").Code(), kDosOk);
  EXPECT_EQ(ReadHostFile(c_ + "/OUT/3.msg"), "two");
  EXPECT_EQ(ReadHostFile(c_ + "/OUT/4.msg"), "three");
}

TEST_P(FilesBatchTest, ADirectoryPutInThePlaceOfTheStartedOneGetsTheFile) {
  Add(batch_, "first");
  Add(batch_, "second");
  ASSERT_TRUE(batch_.MakeDurable(flushedAll_));
  EXPECT_EQ(batch_.Place(0, Name(2), "vantomir.tmp").Code(), kDosOk);
  ASSERT_EQ(::rename((c_ + "/OUT").c_str(), (c_ + "/OLD").c_str()), 0);
  MakeDir(c_ + "/OUT");
  EXPECT_EQ(batch_.Place(1, Name(3), "vantomir.tmp").Code(), kDosOk);
  EXPECT_EQ(HostNames(c_ + "/OUT"), std::vector<std::string>{"3.msg"});
  EXPECT_EQ(ReadHostFile(c_ + "/OUT/3.msg"), "second");
  EXPECT_EQ(HostNames(c_ + "/OLD"), std::vector<std::string>{"2.msg"});
}

// A link refused because the file lies on another file system than the name (the directory
// was replaced by a mount) makes the file again where the name is, with its own bytes.
TEST_P(FilesBatchTest, AFileRefusedByAnotherFileSystemIsMadeAgainWhole) {
  Add(batch_, "first");
  ASSERT_TRUE(batch_.MakeDurable(flushedAll_));
  {
    support::FaultInjector faults({SEAM_ENTRY(linkat), 1, EXDEV});
    EXPECT_EQ(batch_.Place(0, Name(2), "vantomir.tmp").Code(), kDosOk);
  }
  EXPECT_EQ(ReadHostFile(c_ + "/OUT/2.msg"), "first");
}

TEST_P(FilesBatchTest, ADirectoryMissingAtTheStartIsLookedForAtEachPlacing) {
  UnnamedFilesBatch batch;
  batch.Start("C:\\LATER\\");
  Add(batch, "two");
  ASSERT_TRUE(batch.MakeDurable(flushedAll_));
  EXPECT_EQ(batch.Place(0, "C:\\LATER\\2.MSG", "vantomir.tmp").Code(), kDosPathNotFound);
  MakeDir(c_ + "/LATER");
  EXPECT_EQ(batch.Place(0, "C:\\LATER\\2.MSG", "vantomir.tmp").Code(), kDosOk);
  EXPECT_EQ(ReadHostFile(c_ + "/LATER/2.msg"), "two");
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, FilesBatchTest,
    ::testing::Values(Host{"UnnamedFileLinkedByItsDescriptor", true, true, true},
                      Host{"UnnamedFileLinkedThroughProc", true, false, true},
                      Host{"TemporaryRenamedWithoutReplacing", false, true, true}),
    [](const ::testing::TestParamInfo<Host>& p) { return std::string(p.param.name); });

}  // namespace

// --- New files in a directory another program writes to: a name it adds in the spelling other
// programs write, upper case, after the directory was listed is never taken a second time ---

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
    EXPECT_EQ(PlaceOneFile(name, bytes, "vantomir.tmp"), expected) << name;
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
    std::uint16_t code = PlaceOneFile(dosDir + std::to_string(number) + ".MSG", bytes, "t.tmp");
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
