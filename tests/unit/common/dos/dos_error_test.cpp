// DOS codes of failed file operations, each with its host path and reason.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/dos/dos_error.h"
#include "common/dos/dos_file.h"
#include "common/dos/file_operations.h"
#include "common/host/syscalls.h"
#include "tests/support/fault_injection.h"
#include "tests/support/host_test.h"

namespace {

using hosttest::HostTest;

std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// The length is passed because record buffers carry no terminating NUL.
std::string Text(const std::uint8_t* data, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(data), n);
}

using DosErrors = HostTest;

// Opening and deleting must agree on the code for the same name: a missing last part is file not
// found, and anything wrong on the way to it, even a plain file used as a directory, is path not
// found.
TEST_F(DosErrors, NotFoundPathNotFoundAndAccessDenied) {
  MakeDir(c_ + "/DIR");
  WriteHostFile(c_ + "/DIR/RO.DAT", "x");
  MakeReadOnly(c_ + "/DIR/RO.DAT");
  ASSERT_TRUE(StartIn(c_));
  struct Case {
    const char* name;
    std::uint16_t code;
  };
  for (const Case& c :
       {Case{"DIR\\MISSING.DAT", kDosFileNotFound}, Case{"NODIR\\X.DAT", kDosPathNotFound},
        Case{"DIR\\RO.DAT\\X.DAT", kDosPathNotFound}, Case{"DIR\\RO.DAT", kDosAccessDenied}}) {
    DosFile file;
    EXPECT_EQ(file.OpenExisting(c.name, 1).Code(), c.code) << c.name;
    // POSIX unlink does not ask whether the file itself is writable, so the refusal for RO.DAT has
    // to come from the DOS layer's own check.
    EXPECT_EQ(DeleteFile(c.name).Code(), c.code) << c.name;
  }
  DosFile file;
  EXPECT_EQ(file.Create("NODIR\\X.DAT", 1).Code(), kDosPathNotFound);
}

// The failure names what was tried on the host and why it failed, for the line under the report.
TEST_F(DosErrors, EveryFailureNamesItsHostPathAndReason) {
  MakeDir(c_ + "/DIR/SUB");
  WriteHostFile(c_ + "/DIR/RO.DAT", "x");
  WriteHostFile(c_ + "/DIR/SHORT.DAT", "abc");
  MakeReadOnly(c_ + "/DIR/RO.DAT");
  ASSERT_TRUE(StartIn(c_));
  // The system's words are taken from strerror and not written out, so the expectations follow the
  // host's C library.
  const std::string noSuch = std::strerror(ENOENT);
  struct Case {
    const char* what;
    // The DosFile lives only inside the call, so the returned status must hold its path and reason
    // without it.
    std::function<DosStatus()> fail;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"missing file",
       [] {
         // The directory is typed in lower case but reported as the host spells it. The missing
         // last name has no host spelling and is reported as typed.
         DosFile f;
         return f.OpenExisting("dir\\MISSING.DAT", 1);
       },
       "  (" + c_ + "/DIR/MISSING.DAT: " + noSuch + ")"},
      {"missing directory",
       [] {
         DosFile f;
         return f.Create("DIR\\NO\\X.DAT", 1);
       },
       "  (" + c_ + "/DIR/NO/X.DAT: " + noSuch + ")"},
      {"file on the way",
       [] {
         DosFile f;
         return f.OpenExisting("DIR\\RO.DAT\\X.DAT", 1);
       },
       "  (" + c_ + "/DIR/RO.DAT/X.DAT: " + std::strerror(ENOTDIR) + ")"},
      {"read-only open",
       [] {
         DosFile f;
         return f.OpenExisting("DIR\\RO.DAT", 1);
       },
       "  (" + c_ + "/DIR/RO.DAT: read-only)"},
      {"read-only delete", [] { return DeleteFile("DIR\\RO.DAT"); },
       "  (" + c_ + "/DIR/RO.DAT: read-only)"},
      {"directory opened",
       [] {
         DosFile f;
         return f.OpenExisting("DIR\\SUB", 1);
       },
       "  (" + c_ + "/DIR/SUB: " + std::strerror(EISDIR) + ")"},
      {"drive not mapped",
       [] {
         // With no mapping there is no host path to show, so the drive "Q:" takes its place before
         // the colon.
         DosFile f;
         return f.OpenExisting("Q:\\X.DAT", 1);
       },
       "  (Q:: drive not mapped: QUILLMAR_DRIVE_Q is not set)"},
      {"short read",
       [] {
         DosFile f;
         std::uint8_t record[8];
         DosStatus opened = f.OpenForReading("DIR\\SHORT.DAT", 8);
         // The file has three bytes and the record eight. If the open failed, its own status comes
         // back and the reason below would not match.
         return opened ? f.ReadRecord(record) : opened;
       },
       "  (" + c_ + "/DIR/SHORT.DAT: file ends early)"},
      {"failing host call",
       [] {
         DosFile f;
         // A failed Create returns a status that reads as success, so the ASSERT_FALSE in the loop
         // stops the test instead of mistaking a broken setup for the expected failure.
         if (!f.Create("DIR\\NEW.DAT", 1)) return DosStatus();
         // The fault is set up after Create, so it is the write that meets it. The expected path
         // ends in "new.dat" because a newly created file gets a lower-case host name.
         support::FaultInjector faults({SEAM_ENTRY(write), 1, EIO});
         std::uint8_t byte = 0;
         return f.WriteRecord(&byte);
       },
       "  (" + c_ + "/DIR/new.dat: " + std::strerror(EIO) + ")"},
  };
  for (const Case& c : cases) {
    DosStatus failed = c.fail();
    ASSERT_FALSE(failed) << c.what;
    EXPECT_NE(failed.Code(), kDosOk) << c.what;
    EXPECT_EQ(failed.Failure().Reason(), c.reason) << c.what;
  }
}

// A user the files do not let in (the programs run as another user than the BBS's) is told
// apart from the read-only attribute, with the user, the owner and the mode.
TEST_F(DosErrors, RefusalsNameTheUserTheOwnerAndTheMode) {
  MakeDir(c_ + "/DIR");
  WriteHostFile(c_ + "/DIR/USERS.DAT", "x");
  ::chmod((c_ + "/DIR/USERS.DAT").c_str(), 0640);
  ::chmod((c_ + "/DIR").c_str(), 0750);
  ASSERT_TRUE(StartIn(c_));
  const std::string me = ::getpwuid(::geteuid())->pw_name;
  // The test makes the files itself, so user and owner are the same name. Each case appends the
  // mode: 0640 for the file, 0750 for the directory.
  const std::string who = " (user " + me + "; owner " + me + ", mode ";
  struct Case {
    const char* what;
    // Stands in for the host's access call. The owner of a file with mode 0640 would really be let
    // in, so the refusal is played: the comma expression sets errno and yields -1 for the one
    // right under test.
    int (*access)(const char*, int);
    std::string path, reason;
  };
  // NEW.DAT does not exist, so its case must blame the directory and show the directory's mode. In
  // the last case access grants everything, and the reason falls back to the plain text of the
  // error.
  const Case cases[] = {
      {"not writable",
       [](const char*, int mode) { return (mode & W_OK) != 0 ? (errno = EACCES, -1) : 0; },
       c_ + "/DIR/USERS.DAT", "not writable by this user" + who + "0640)"},
      {"not readable",
       [](const char*, int mode) { return (mode & R_OK) != 0 ? (errno = EACCES, -1) : 0; },
       c_ + "/DIR/USERS.DAT", "not readable by this user" + who + "0640)"},
      {"new file in a directory not writable",
       [](const char*, int mode) { return (mode & W_OK) != 0 ? (errno = EACCES, -1) : 0; },
       c_ + "/DIR/NEW.DAT", "directory " + c_ + "/DIR not writable by this user" + who + "0750)"},
      {"permissions that tell nothing", [](const char*, int) { return 0; }, c_ + "/DIR/USERS.DAT",
       std::strerror(EACCES)},
  };
  for (const Case& c : cases) {
    support::ScopedSysCalls scoped;
    Sys().access = c.access;
    EXPECT_EQ(DeniedReason(EACCES, c.path), c.reason) << c.what;
  }
  // An open the host refuses carries it.
  support::ScopedSysCalls scoped;
  // Both calls must be replaced: the failing open gives the code, and the refusing access gives
  // the longer reason.
  Sys().access = cases[0].access;
  support::FaultInjector faults({SEAM_ENTRY(open), 0, EACCES});
  DosFile f;
  DosStatus opened = f.OpenExisting("DIR\\USERS.DAT", 1);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.Code(), kDosAccessDenied);
  EXPECT_EQ(opened.Failure().Reason(), "  (" + c_ + "/DIR/USERS.DAT: " + cases[0].reason + ")");
}

TEST_F(DosErrors, NotOpenIs103) {
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  // A file that was never opened answers with a code, as does one that was closed before, checked
  // at the end.
  EXPECT_EQ(file.Close().Code(), kDosNotOpen);

  std::uint8_t record[4] = {};
  EXPECT_EQ(file.ReadRecord(record).Code(), kDosNotOpen);
  EXPECT_EQ(file.WriteRecord(record).Code(), kDosNotOpen);
  EXPECT_EQ(file.Seek(0).Code(), kDosNotOpen);

  ASSERT_TRUE(file.Create("ONCE.DAT", 4));
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(file.Close().Code(), kDosNotOpen);
}

TEST_F(DosErrors, ShortReadIs100AndKeepsRecordBoundary) {
  WriteHostFile(c_ + "/TEN.DAT", "0123456789");
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  // Ten bytes in records of four make two whole records and a rest of two bytes, "89".
  ASSERT_TRUE(file.OpenExisting("TEN.DAT", 4));
  std::uint8_t record[4];
  ASSERT_TRUE(file.ReadRecord(record));
  EXPECT_EQ(Text(record, 4), "0123");
  ASSERT_TRUE(file.ReadRecord(record));
  // The partial record is given back: the next read starts at record 2 again.
  auto nextReadStartsAtRecord2 = [&file] {
    // The buffer is fresh and zeroed, so "89" can only come from this read. The bytes of a partial
    // record do reach the caller, although the code says the read failed.
    std::uint8_t again[4] = {};
    EXPECT_EQ(file.ReadRecord(again).Code(), kDosReadFault);
    return Text(again, 2) == "89";
  };
  EXPECT_EQ(file.ReadRecord(record).Code(), kDosReadFault);
  EXPECT_TRUE(nextReadStartsAtRecord2());

  ASSERT_TRUE(file.Seek(0));
  std::uint8_t block[5 * 4];
  // Five records are asked for from the start and two are complete. The count reports those two
  // even though the status is a failure, and the position is left after them, at byte 8.
  RecordsMoved moved = file.BlockRead(block, 5);
  EXPECT_EQ(moved.records, 2u);
  EXPECT_EQ(moved.status.Code(), kDosReadFault);
  EXPECT_EQ(Text(block, 8), "01234567");
  EXPECT_TRUE(nextReadStartsAtRecord2());

  // Past the end.
  ASSERT_TRUE(file.Seek(10));
  // Record 10 would begin at byte 40, far behind the end. The seek itself succeeds, and it is the
  // read that fails.
  EXPECT_EQ(file.ReadRecord(record).Code(), kDosReadFault);
}

// A disk that takes `budget` more bytes and then reports itself full.
std::size_t writeBudget = 0;
// The replacement is a plain function that can capture nothing, so its budget is a variable
// outside it and each use must set it first. With 6 left and 12 bytes offered it writes 6, and the
// next call fails with ENOSPC.
ssize_t WriteUntilFull(int fd, const void* buf, std::size_t n) {
  if (writeBudget == 0) {
    errno = ENOSPC;
    return -1;
  }
  std::size_t take = n < writeBudget ? n : writeBudget;
  ssize_t done = RealSysCalls().write(fd, buf, take);
  // Only what the real write took is charged, so a short or failed write leaves the rest of the
  // budget intact.
  if (done > 0) writeBudget -= static_cast<std::size_t>(done);
  return done;
}

// A pipe-like write that never takes more than three bytes at once, but never fails.
ssize_t WriteInDribbles(int fd, const void* buf, std::size_t n) {
  return RealSysCalls().write(fd, buf, n < 3 ? n : 3);
}

TEST_F(DosErrors, FullDiskIs101) {
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  ASSERT_TRUE(file.Create("FULL.DAT", 4));
  auto data = Bytes("AAAABBBBCCCC");

  {
    support::ScopedSysCalls sys;
    Sys().write = WriteUntilFull;
    writeBudget = 0;
    // Nothing was written here, so the block write below still starts at byte 0.
    EXPECT_EQ(file.WriteRecord(data.data()).Code(), kDosWriteFault);

    // Six bytes fit: one whole record counts as written.
    writeBudget = 6;
    RecordsMoved moved = file.BlockWrite(data.data(), 3);
    EXPECT_EQ(moved.records, 1u);
    EXPECT_EQ(moved.status.Code(), kDosWriteFault);
  }

  // The size counts whole records: six bytes divided by four give 1.
  EXPECT_EQ(file.Size().Value(), 1u);
  (void)file.Close();
  // The piece "BB" of the second record stays on disk. A block write that fails does not cut the
  // file back to a record boundary.
  EXPECT_EQ(ReadHostFile(c_ + "/full.dat"), "AAAABB");
}

TEST_F(DosErrors, PartialWritesThatCompleteAreNoError) {
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  ASSERT_TRUE(file.Create("SLOW.DAT", 4));
  auto data = Bytes("AAAABBBBCCCC");
  {
    // Twelve bytes at three a call need at least four calls, and the first already stops inside a
    // record. A short count must make the writer go on, not report a full disk.
    support::ScopedSysCalls sys;
    Sys().write = WriteInDribbles;
    RecordsMoved moved = file.BlockWrite(data.data(), 3);
    EXPECT_EQ(moved.records, 3u);
    EXPECT_TRUE(moved.status);
  }
  (void)file.Close();
  EXPECT_EQ(ReadHostFile(c_ + "/slow.dat"), "AAAABBBBCCCC");
}

}  // namespace
