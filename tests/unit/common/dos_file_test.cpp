// Record files, the pending error, directory search and the wildcard delete on the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/dos/directory_search.h"
#include "common/dos/dos_error.h"
#include "common/dos/dos_file.h"
#include "common/dos/drives.h"
#include "common/dos/file_operations.h"
#include "common/dos/path_resolver.h"
#include "common/dos/whole_file.h"
#include "common/dos/wildcard_delete.h"
#include "common/host/syscalls.h"
#include "tests/support/fault_injection.h"
#include "tests/support/host_test.h"

namespace {

using hosttest::HostTest;

std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// The length is passed in because the record buffers these tests read into end without a zero
// byte.
std::string Text(const std::uint8_t* data, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(data), n);
}

// --- Pending error register ---

using PendingError = HostTest;

// Each name is tried by an open and by a delete, and both must report the same code. Taking the
// code after each try keeps the first failure from standing in for the second.
TEST_F(PendingError, NotFoundPathNotFoundAndAccessDenied) {
  MakeDir(c_ + "/DIR");
  WriteHostFile(c_ + "/DIR/RO.DAT", "x");
  MakeReadOnly(c_ + "/DIR/RO.DAT");
  ASSERT_TRUE(StartIn(c_));
  struct Case {
    const char* name;
    std::uint16_t code;
  };
  // The third name has a file where a directory should be. That counts as a path not found,
  // although RO.DAT itself exists, while the fourth name reaches the same file and is refused for
  // being read-only.
  for (const Case& c :
       {Case{"DIR\\MISSING.DAT", kDosFileNotFound}, Case{"NODIR\\X.DAT", kDosPathNotFound},
        Case{"DIR\\RO.DAT\\X.DAT", kDosPathNotFound}, Case{"DIR\\RO.DAT", kDosAccessDenied}}) {
    DosFile file;
    EXPECT_FALSE(file.OpenExisting(c.name, 1)) << c.name;
    EXPECT_EQ(TakeIoError(), c.code) << c.name;
    EXPECT_FALSE(DeleteFile(c.name)) << c.name;
    EXPECT_EQ(TakeIoError(), c.code) << c.name;
  }
  DosFile file;
  // Create may make the file but not the directory on the way to it, so a missing NODIR fails here
  // just as it does for an open.
  EXPECT_FALSE(file.Create("NODIR\\X.DAT", 1));
  EXPECT_EQ(TakeIoError(), kDosPathNotFound);
}

// The failure remembers what was tried on the host and why it failed, for the line under the
// report; asking for the code keeps it, a failure without a reason clears it.
TEST_F(PendingError, EveryFailureNamesItsHostPathAndReason) {
  MakeDir(c_ + "/DIR/SUB");
  WriteHostFile(c_ + "/DIR/RO.DAT", "x");
  WriteHostFile(c_ + "/DIR/SHORT.DAT", "abc");
  MakeReadOnly(c_ + "/DIR/RO.DAT");
  ASSERT_TRUE(StartIn(c_));
  // The system's own text is used for the expected reasons, so they hold whatever wording the host
  // gives its errors.
  const std::string noSuch = std::strerror(ENOENT);
  // Here fail returns the result of the operation under test, so false is the expected outcome.
  // The reason is compared whole, with its two leading blanks and its brackets.
  struct Case {
    const char* what;
    std::function<bool()> fail;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"missing file",
       [] {
         // The directory is asked for as dir but reported as DIR, the spelling on the disk. The
         // missing file has no spelling there, so its name is reported as it was asked for.
         DosFile f;
         return f.OpenExisting("dir\\MISSING.DAT", 1);
       },
       "  (" + c_ + "/DIR/MISSING.DAT: " + noSuch + ")"},
      {"missing directory",
       [] {
         // The missing part is the directory NO, yet the reason names the whole path of the file
         // that was to be made.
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
         // A file with the read-only attribute gives the words "read-only" instead of a system
         // error text.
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
         // Without a mapping there is no host path to show, so the drive stands in its place. The
         // first colon in "Q::" belongs to the drive and the second one ends the path part.
         DosFile f;
         return f.OpenExisting("Q:\\X.DAT", 1);
       },
       "  (Q:: drive not mapped: QUILLMAR_DRIVE_Q is not set)"},
      {"short read",
       [] {
         // The file holds 3 bytes and one record takes 8, so the open succeeds and the read comes
         // up short. If the open failed instead, the result would also be false, but the reason
         // would not match.
         DosFile f;
         std::uint8_t record[8];
         return f.OpenForReading("DIR\\SHORT.DAT", 8) && f.ReadRecord(record);
       },
       "  (" + c_ + "/DIR/SHORT.DAT: file ends early)"},
      {"failing host call",
       [] {
         DosFile f;
         // Returning true when the preparation fails makes the check for false below fail, so a
         // failed Create cannot pass for the failing write.
         if (!f.Create("DIR\\NEW.DAT", 1)) return true;
         // The fault is set up only after the Create, so the first write it meets is that of the
         // record. The reason then carries new.dat in lower case, the name the file was given on
         // the host.
         support::FaultInjector faults({SEAM_ENTRY(write), 1, EIO});
         std::uint8_t byte = 0;
         return f.WriteRecord(&byte);
       },
       "  (" + c_ + "/DIR/new.dat: " + std::strerror(EIO) + ")"},
  };
  // The code is taken before the reason is compared, so each case also shows that taking the code
  // leaves the reason in place.
  for (const Case& c : cases) {
    EXPECT_FALSE(c.fail()) << c.what;
    EXPECT_NE(TakeIoError(), kDosOk) << c.what;
    EXPECT_EQ(LastFailureReason(), c.reason) << c.what;
  }
  SetIoError(kDosWriteFault);
  EXPECT_EQ(LastFailureReason(), "");
  DiscardIoError();
}

// A user the files do not let in (the programs run as another user than the BBS's) is told
// apart from the read-only attribute, with the user, the owner and the mode.
TEST_F(PendingError, RefusalsNameTheUserTheOwnerAndTheMode) {
  // The modes of the file and the directory are set to different values, 0640 and 0750, so the
  // expected texts show which of the two a reason speaks of.
  MakeDir(c_ + "/DIR");
  WriteHostFile(c_ + "/DIR/USERS.DAT", "x");
  ::chmod((c_ + "/DIR/USERS.DAT").c_str(), 0640);
  ::chmod((c_ + "/DIR").c_str(), 0750);
  ASSERT_TRUE(StartIn(c_));
  // The test makes the files itself, so the running user and the owner are the same and one name
  // is expected in both places.
  const std::string me = ::getpwuid(::geteuid())->pw_name;
  const std::string who = " (user " + me + "; owner " + me + ", mode ";
  // The access member is a plain function pointer, which a lambda can become only if it captures
  // nothing. That is why the stubs below work from their arguments alone.
  struct Case {
    const char* what;
    int (*access)(const char*, int);
    std::string path, reason;
  };
  // The answers of access are faked because mode bits do not hold back root. Each refusing stub
  // turns down one kind of access: the comma expression sets errno and then yields -1. NEW.DAT
  // does not exist, so its case must blame the directory and show 0750. When access refuses
  // nothing, only the plain system text for EACCES is left.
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
    // Declared inside the loop, so the replaced call is put back before the next case installs its
    // own.
    support::ScopedSysCalls scoped;
    Sys().access = c.access;
    EXPECT_EQ(DeniedReason(EACCES, c.path), c.reason) << c.what;
  }
  // An open the host refuses carries it.
  support::ScopedSysCalls scoped;
  // The refused open and the stub work together: open fails with EACCES, and access then tells
  // that writing is what this user lacks. The code is the same as for a read-only file, so only
  // the reason tells the two apart.
  Sys().access = cases[0].access;
  support::FaultInjector faults({SEAM_ENTRY(open), 0, EACCES});
  DosFile f;
  EXPECT_FALSE(f.OpenExisting("DIR\\USERS.DAT", 1));
  EXPECT_EQ(TakeIoError(), kDosAccessDenied);
  EXPECT_EQ(LastFailureReason(), "  (" + c_ + "/DIR/USERS.DAT: " + cases[0].reason + ")");
}

TEST_F(PendingError, AskingClearsAndLaterFailureReplaces) {
  ASSERT_TRUE(StartIn(c_));
  WriteHostFile(c_ + "/THERE.DAT", "x");
  DosFile file;
  EXPECT_FALSE(file.OpenExisting("MISSING.DAT", 1));
  EXPECT_EQ(TakeIoError(), kDosFileNotFound);
  // The second question in a row finds nothing, because the first one emptied the register.
  EXPECT_EQ(TakeIoError(), kDosOk);

  EXPECT_FALSE(file.OpenExisting("MISSING.DAT", 1));
  // Two failures follow each other without a question between them. Only the later code, path not
  // found, may come back.
  EXPECT_FALSE(file.OpenExisting("NODIR\\MISSING.DAT", 1));
  EXPECT_EQ(TakeIoError(), kDosPathNotFound);

  // A later success neither clears the code nor stops running.
  EXPECT_FALSE(file.OpenExisting("MISSING.DAT", 1));
  EXPECT_TRUE(file.OpenExisting("THERE.DAT", 1));
  EXPECT_EQ(TakeIoError(), kDosFileNotFound);

  DiscardIoError();
  // The register is empty at this point, so the code that the next discard has to remove can only
  // come from this failure.
  EXPECT_FALSE(file.OpenExisting("MISSING.DAT", 1));
  DiscardIoError();
  EXPECT_EQ(TakeIoError(), kDosOk);
}

TEST_F(PendingError, NotOpenIs103) {
  ASSERT_TRUE(StartIn(c_));
  // This object has never been opened, and each operation on it must fail with the same code
  // without reaching any file.
  DosFile file;
  EXPECT_FALSE(file.Close());
  EXPECT_EQ(TakeIoError(), kDosNotOpen);

  std::uint8_t record[4] = {};
  EXPECT_FALSE(file.ReadRecord(record));
  EXPECT_EQ(TakeIoError(), kDosNotOpen);
  EXPECT_FALSE(file.WriteRecord(record));
  EXPECT_EQ(TakeIoError(), kDosNotOpen);
  EXPECT_FALSE(file.Seek(0));
  EXPECT_EQ(TakeIoError(), kDosNotOpen);

  // A file that was opened and closed must behave like one that never was: the first Close
  // succeeds and leaves nothing pending, the second reports not open.
  ASSERT_TRUE(file.Create("ONCE.DAT", 4));
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(TakeIoError(), kDosOk);
  EXPECT_FALSE(file.Close());
  EXPECT_EQ(TakeIoError(), kDosNotOpen);
}

// Ten bytes in records of four make records 0 and 1 whole, at bytes 0 to 7, and leave "89" as the
// start of a record 2 that never completes.
TEST_F(PendingError, ShortReadIs100AndKeepsRecordBoundary) {
  WriteHostFile(c_ + "/TEN.DAT", "0123456789");
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  ASSERT_TRUE(file.OpenExisting("TEN.DAT", 4));
  std::uint8_t record[4];
  ASSERT_TRUE(file.ReadRecord(record));
  EXPECT_EQ(Text(record, 4), "0123");
  ASSERT_TRUE(file.ReadRecord(record));
  EXPECT_EQ(TakeIoError(), kDosOk);
  // The partial record is given back: the next read starts at record 2 again.
  auto nextReadStartsAtRecord2 = [&file] {
    // Two facts show at once here: the bytes that were there reach the buffer although the read
    // fails, and they are again "89", so the failed read before this one went back to byte 8. Had
    // it stayed at the end, the buffer would still hold zeros.
    std::uint8_t again[4] = {};
    EXPECT_FALSE(file.ReadRecord(again));
    EXPECT_EQ(TakeIoError(), kDosReadFault);
    return Text(again, 2) == "89";
  };
  EXPECT_FALSE(file.ReadRecord(record));
  EXPECT_EQ(TakeIoError(), kDosReadFault);
  EXPECT_TRUE(nextReadStartsAtRecord2());

  ASSERT_TRUE(file.Seek(0));
  // There is room for five records, 20 bytes, but the file has ten. BlockRead returns the 2 whole
  // records and still leaves a read fault pending, so a caller has to look at the count as well as
  // the code.
  std::uint8_t block[5 * 4];
  EXPECT_EQ(file.BlockRead(block, 5), 2u);
  EXPECT_EQ(TakeIoError(), kDosReadFault);
  // Only the 8 bytes of the two counted records are compared; what lies after them in the buffer
  // is no part of the result.
  EXPECT_EQ(Text(block, 8), "01234567");
  EXPECT_TRUE(nextReadStartsAtRecord2());

  // Past the end.
  ASSERT_TRUE(file.Seek(10));
  // Seek counts in records, so 10 means byte 40, far behind the last byte. Going there succeeds,
  // and only the read fails.
  EXPECT_FALSE(file.ReadRecord(record));
  EXPECT_EQ(TakeIoError(), kDosReadFault);
}

// A disk that takes `budget` more bytes and then reports itself full.
std::size_t writeBudget = 0;
// The budget is a global because the call table takes a plain function. With 6 left and 12 bytes
// offered, the first call writes 6 and returns that short count; the next one finds the budget at
// 0 and fails with ENOSPC. Set the budget before each use, since it stays used up.
ssize_t WriteUntilFull(int fd, const void* buf, std::size_t n) {
  if (writeBudget == 0) {
    errno = ENOSPC;
    return -1;
  }
  std::size_t take = n < writeBudget ? n : writeBudget;
  ssize_t done = RealSysCalls().write(fd, buf, take);
  if (done > 0) writeBudget -= static_cast<std::size_t>(done);
  return done;
}

// A pipe-like write that never takes more than three bytes at once, but never fails.
ssize_t WriteInDribbles(int fd, const void* buf, std::size_t n) {
  // Twelve bytes go out as four calls of three, so records of four are split across calls. The
  // writer must carry on from the count returned, not from a record boundary.
  return RealSysCalls().write(fd, buf, n < 3 ? n : 3);
}

TEST_F(PendingError, FullDiskIs101) {
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  ASSERT_TRUE(file.Create("FULL.DAT", 4));
  auto data = Bytes("AAAABBBBCCCC");

  {
    // The replaced write ends with this block, so the size, the close and the reading back below
    // run on the real calls.
    support::ScopedSysCalls sys;
    Sys().write = WriteUntilFull;
    writeBudget = 0;
    // With no budget not a byte is taken, so the position stays at the start and the block write
    // below begins at record 0.
    EXPECT_FALSE(file.WriteRecord(data.data()));
    EXPECT_EQ(TakeIoError(), kDosWriteFault);

    // Six bytes fit: one whole record counts as written.
    writeBudget = 6;
    // The six bytes are "AAAA" and "BB". Six divided by four gives one whole record, which is the
    // count returned along with the write fault.
    EXPECT_EQ(file.BlockWrite(data.data(), 3), 1u);
    EXPECT_EQ(TakeIoError(), kDosWriteFault);
  }

  EXPECT_EQ(file.Size(), 1);
  (void)file.Close();
  // The two bytes of the broken record stay on the disk. Size above leaves them out because it
  // counts whole records only.
  EXPECT_EQ(ReadHostFile(c_ + "/full.dat"), "AAAABB");
}

TEST_F(PendingError, PartialWritesThatCompleteAreNoError) {
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  ASSERT_TRUE(file.Create("SLOW.DAT", 4));
  auto data = Bytes("AAAABBBBCCCC");
  {
    support::ScopedSysCalls sys;
    Sys().write = WriteInDribbles;
    // All three records must be counted and no error left, since a short count from the host is no
    // failure as long as the rest follows.
    EXPECT_EQ(file.BlockWrite(data.data(), 3), 3u);
  }
  EXPECT_EQ(TakeIoError(), kDosOk);
  (void)file.Close();
  EXPECT_EQ(ReadHostFile(c_ + "/slow.dat"), "AAAABBBBCCCC");
}

// --- Record files ---

using RecordFile = HostTest;

TEST_F(RecordFile, WriteSeekReadSizeAndPosition) {
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  ASSERT_TRUE(file.Create("REC.DAT", 4));
  EXPECT_EQ(file.Size(), 0);
  auto three = Bytes("AAAABBBBCCCC");
  EXPECT_EQ(file.BlockWrite(three.data(), 3), 3u);
  EXPECT_EQ(file.Size(), 3);
  // The write has left the position at the end, where a read finds nothing.
  std::uint8_t record[4];
  EXPECT_FALSE(file.ReadRecord(record));
  EXPECT_EQ(TakeIoError(), kDosReadFault);

  ASSERT_TRUE(file.Seek(1));
  ASSERT_TRUE(file.ReadRecord(record));
  EXPECT_EQ(Text(record, 4), "BBBB");
  // The read has moved on to record 2 and the write to 3: the file's bytes show where they went.
  auto d = Bytes("DDDD");
  // The position is at record 2 after the read, so DDDD replaces CCCC. EEEE then lands behind the
  // last record and makes the size 4.
  ASSERT_TRUE(file.WriteRecord(d.data()));
  auto e = Bytes("EEEE");
  ASSERT_TRUE(file.WriteRecord(e.data()));
  EXPECT_EQ(file.Size(), 4);
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(TakeIoError(), kDosOk);
  EXPECT_EQ(ReadHostFile(c_ + "/rec.dat"), "AAAABBBBDDDDEEEE");

  // The record size belongs to the open, not to the file: the same 16 bytes are now two records of
  // eight.
  ASSERT_TRUE(file.OpenExisting("REC.DAT", 8));
  EXPECT_EQ(file.Size(), 2);
  std::uint8_t block[16];
  EXPECT_EQ(file.BlockRead(block, 2), 2u);
  EXPECT_EQ(Text(block, 16), "AAAABBBBDDDDEEEE");
  EXPECT_EQ(TakeIoError(), kDosOk);
}

TEST_F(RecordFile, SizeCountsWholeRecordsOnly) {
  WriteHostFile(c_ + "/ODD.DAT", std::string(10, 'x'));
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  ASSERT_TRUE(file.OpenExisting("ODD.DAT", 4));
  // Ten bytes hold two whole records of four; the two bytes left over show only in ByteSize.
  EXPECT_EQ(file.Size(), 2);
  EXPECT_EQ(file.ByteSize(), 10);
  // The same object is opened again without a Close between, and the new record size of 1 takes
  // effect, so the size becomes 10.
  ASSERT_TRUE(file.OpenExisting("ODD.DAT", 1));
  EXPECT_EQ(file.Size(), 10);
}

TEST_F(RecordFile, OpenExistingNeverCreatesAndSharesTheFile) {
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  EXPECT_FALSE(file.OpenExisting("NONE.DAT", 1));
  DiscardIoError();
  // The failed open must not leave an empty file behind under any spelling.
  EXPECT_TRUE(HostNames(c_).empty());

  // Two handles on one file, as two nodes of the BBS would have: each sees the other's writes.
  WriteHostFile(c_ + "/SHARED.DAT", "11112222");
  DosFile a, b;
  ASSERT_TRUE(a.OpenExisting("SHARED.DAT", 4));
  // The other spelling has to lead to the same host file. If it did not, the write through a would
  // not show in b.
  ASSERT_TRUE(b.OpenExisting("shared.dat", 4));
  ASSERT_TRUE(a.Seek(1));
  auto rec = Bytes("XXXX");
  ASSERT_TRUE(a.WriteRecord(rec.data()));
  std::uint8_t got[8];
  // Here b was opened before a wrote, so it can only return XXXX by reading the file itself and
  // not something kept from its opening.
  EXPECT_EQ(b.BlockRead(got, 2), 2u);
  EXPECT_EQ(Text(got, 8), "1111XXXX");
}

TEST_F(RecordFile, CreateEmptiesAnExistingFile) {
  WriteHostFile(c_ + "/full.dat", "contents");
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  // The existing file is lower case and the name asked for is upper case. Create must empty that
  // file; if it made a second one beside it, the old contents would still be read back below.
  ASSERT_TRUE(file.Create("FULL.DAT", 2));
  EXPECT_EQ(file.Size(), 0);
  (void)file.Close();
  EXPECT_EQ(ReadHostFile(c_ + "/full.dat"), "");
}

// --- Directory search ---

using DirectorySearch = HostTest;

// Name and attribute of every entry the search walks.
std::map<std::string, std::uint8_t> SearchAll(std::string_view pattern, std::uint8_t mask,
                                              std::uint16_t* firstCode = nullptr) {
  // The map sorts by name, so the comparisons do not depend on the order in which the host lists a
  // directory. A name found twice would appear once.
  std::map<std::string, std::uint8_t> found;
  DirSearch search;
  DirEntry entry;
  std::uint16_t code = search.First(pattern, mask, entry);
  // Only the code of the first step is handed out. The code that ends the walk comes from Next and
  // is used up by the loop.
  if (firstCode) *firstCode = code;
  while (code == 0) {
    found[entry.name] = entry.attribute;
    code = search.Next(entry);
  }
  return found;
}

std::vector<std::string> Names(const std::map<std::string, std::uint8_t>& found) {
  std::vector<std::string> names;
  for (const auto& [name, attribute] : found) names.push_back(name);
  return names;
}

// The tree holds one entry for each rule of the search: a double extension, a name without one, a
// dot file, a read-only file, a directory whose name fits the pattern, and links to a file, to a
// directory and to nothing.
class DirectorySearchTree : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    std::string dir = c_ + "/MSGS";
    MakeDir(dir);
    WriteHostFile(dir + "/12.msg", "12");
    WriteHostFile(dir + "/X1.MSG", "x1");
    WriteHostFile(dir + "/12.msg.bak", "bak");
    WriteHostFile(dir + "/MSG", "no extension");
    WriteHostFile(dir + "/hi_water.mrk", "mark");
    WriteHostFile(dir + "/.hidden.msg", "hidden");
    WriteHostFile(dir + "/ro.msg", "ro");
    MakeReadOnly(dir + "/ro.msg");
    MakeDir(dir + "/7.MSG");
    // The link targets are relative, so they are looked up inside MSGS, where the links lie.
    ASSERT_EQ(::symlink("12.msg", (dir + "/link.msg").c_str()), 0);
    ASSERT_EQ(::symlink("7.MSG", (dir + "/dirlink.msg").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir + "/dangling.msg").c_str()), 0);
    ASSERT_TRUE(StartIn(c_));
  }
};

TEST_F(DirectorySearchTree, NormalFilesOnlyUnderMaskZero) {
  auto found = SearchAll("MSGS\\*.MSG", 0);
  // The directory, the link to it, the dot file and the dangling link are all left out under mask
  // zero. The read-only file is listed all the same, so that attribute does not need to be asked
  // for.
  EXPECT_EQ(Names(found), (std::vector<std::string>{"12.MSG", "LINK.MSG", "RO.MSG", "X1.MSG"}));
  EXPECT_NE(found["RO.MSG"] & kAttrReadOnly, 0);
  EXPECT_EQ(found["12.MSG"] & (kAttrReadOnly | kAttrDirectory | kAttrHidden), 0);
}

TEST_F(DirectorySearchTree, EverythingUnderMaskAll) {
  auto found = SearchAll("\\MSGS\\*.MSG", kAttrAll);
  // Even with every attribute asked for, the dangling link is missing, because there is nothing
  // behind it to report.
  EXPECT_EQ(Names(found), (std::vector<std::string>{".HIDDEN.MSG", "12.MSG", "7.MSG", "DIRLINK.MSG",
                                                    "LINK.MSG", "RO.MSG", "X1.MSG"}));
  EXPECT_NE(found["7.MSG"] & kAttrDirectory, 0);
  // A link carries the attribute of what it leads to, here a directory.
  EXPECT_NE(found["DIRLINK.MSG"] & kAttrDirectory, 0);
  EXPECT_NE(found[".HIDDEN.MSG"] & kAttrHidden, 0);
}

TEST_F(DirectorySearchTree, SizeAndNameOfFollowedLink) {
  DirSearch search;
  DirEntry entry;
  ASSERT_EQ(search.First("MSGS\\link.msg", 0, entry), 0);
  EXPECT_EQ(entry.name, "LINK.MSG");
  // The size is that of the target's contents, the two bytes "12". The link's own size would be 6,
  // the length of its target path "12.msg".
  EXPECT_EQ(entry.size, 2u);
  EXPECT_NE(search.Next(entry), 0);
}

TEST_F(DirectorySearchTree, SingleNameWithoutWildcards) {
  DirSearch search;
  DirEntry entry;
  ASSERT_EQ(search.First("msgs\\x1.msg", 0, entry), 0);
  EXPECT_EQ(entry.name, "X1.MSG");
  EXPECT_NE(search.Next(entry), 0);
  // A name without wildcards is held to the mask as well: the directory 7.MSG is not found under
  // zero and is found with kAttrAll just below. The same search object can be started again after
  // an earlier search.
  EXPECT_NE(search.First("MSGS\\7.MSG", 0, entry), 0);
  ASSERT_EQ(search.First("MSGS\\7.MSG", kAttrAll, entry), 0);
  EXPECT_NE(entry.attribute & kAttrDirectory, 0);
  EXPECT_NE(search.First("MSGS\\NONE.MSG", kAttrAll, entry), 0);
  EXPECT_NE(search.First("MSGS\\DANGLING.MSG", kAttrAll, entry), 0);
}

TEST_F(DirectorySearchTree, OtherPatternsAndMissingDirectory) {
  // The pattern also takes MSG, which has no extension, and 12.msg.bak, which has two dots. The
  // dot file and the directories stay out because of the mask.
  EXPECT_EQ(Names(SearchAll("MSGS\\*.*", 0)),
            (std::vector<std::string>{"12.MSG", "12.MSG.BAK", "HI_WATER.MRK", "LINK.MSG", "MSG",
                                      "RO.MSG", "X1.MSG"}));
  // Two question marks take names of up to two characters. 7.MSG would fit as well but is a
  // directory, which mask zero leaves out.
  EXPECT_EQ(Names(SearchAll("MSGS\\??.MSG", 0)),
            (std::vector<std::string>{"12.MSG", "RO.MSG", "X1.MSG"}));
  std::uint16_t code = 0;
  EXPECT_TRUE(SearchAll("MSGS\\*.XYZ", kAttrAll, &code).empty());
  // A directory that exists but holds no match gives an error code too, and it must differ from
  // the code for a missing directory, so that a caller can tell the two apart.
  EXPECT_NE(code, 0);
  EXPECT_NE(code, kDosPathNotFound);
  SearchAll("NOPE\\*.MSG", 0, &code);
  EXPECT_EQ(code, kDosPathNotFound);
  // A file standing where the directory should be counts as a missing directory.
  SearchAll("MSGS\\12.msg\\*.*", 0, &code);
  EXPECT_EQ(code, kDosPathNotFound);
  SearchAll("E:\\*.MSG", 0, &code);
  EXPECT_EQ(code, kDosPathNotFound);
  // The search leaves nothing pending: it has its own code.
  EXPECT_EQ(TakeIoError(), kDosOk);
}

TEST(DosPattern, WildcardsOnNameAndExtension) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.MSG", "12.msg", true},
      {"*.MSG", "X1.MSG", true},
      {"*.MSG", "12.msg.bak", false},
      {"*.MSG", "MSG", false},
      {"*.MSG", "12.MSGX", false},
      {"*.MSG", "12.MS", false},
      {"*.*", "MSG", true},
      {"*.*", "12.msg", true},
      {"?.MSG", "7.MSG", true},
      {"?.MSG", "12.MSG", false},
      {"??.MSG", "7.MSG", true},
      {"*.M?G", "1.MAG", true},
      {"*.M?G", "1.MG", false},
      {"12.MSG", "12.msg", true},
      {"HI_WATER.MRK", "hi_water.mrk", true},
      {"1*.MSG", "123.MSG", true},
      {"1*.MSG", "23.MSG", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesDosPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

// --- Wildcard delete ---

class WildcardDeleteTest : public HostTest {
 protected:
  // A file control block for "*.MSG" on the given drive (0 = current).
  static std::vector<std::uint8_t> StarMsgBlock(std::uint8_t drive) {
    std::vector<std::uint8_t> fcb(37, 0);
    // The drive byte counts from 1 for A:, so 3 is C: and 4 is D:, while 0 means the current
    // drive.
    fcb[0] = drive;
    // The name field has eight characters filled up with blanks, followed by three for the
    // extension without a dot: one star, seven blanks and MSG make the 11 bytes. The literal's
    // closing zero is not copied.
    std::memcpy(fcb.data() + 1, "*       MSG", 11);
    return fcb;
  }

  void FillEcho(const std::string& dir) {
    MakeDir(dir + "/SUB");
    // Of these, 1.msg, 2.msg and 30.MSG can be deleted. The others check the limits: two have
    // another extension, and ro.msg fits the pattern but becomes read-only below.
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
  // This lookup comes before the delete on purpose: a name remembered from here would wrongly be
  // found again afterwards.
  EXPECT_TRUE(hosttest::PathFound("1.MSG"));

  auto fcb = StarMsgBlock(0);
  // The result is 0 although ro.msg matched and could not be deleted; one deleted file is enough
  // for success.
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
  // Each drive keeps its own current directory. After these three changes D: is in \IN, C: is in
  // \ECHO and C: is the current drive, since "C:" alone switches the drive and leaves its
  // directory as it was.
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
  // Naming C: by its number works in that drive's current directory, just as 0 would here.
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
  // The name is looked up while it is still missing. The file is then written directly on the
  // host, so a remembered "not there" would be out of date by the time of the last check.
  EXPECT_FALSE(hosttest::PathFound("KEEP.TXT"));
  WriteHostFile(c_ + "/ECHO/Keep.Txt", "foreign");
  auto fcb = StarMsgBlock(0);
  EXPECT_EQ(WildcardDelete(fcb.data()), 0);
  EXPECT_TRUE(hosttest::PathFound("KEEP.TXT"));
}

// --- Owners of new files ---

using NewFileOwner = HostTest;

// Run as root, each way of making a file gives it the owner and group of its directory, or makes
// none at all when that cannot be done; a file that was there keeps its owner when appended to.
TEST_F(NewFileOwner, ARootRunMakesFilesAsTheirDirectorysOwnerOrNotAtAll) {
  // Giving a file to another user needs root, so a run as anyone else is skipped, not failed.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make files for another user";
  // What matters about these ids is that they differ from root's 0, so an owner taken from the
  // directory can be told from the one a root run would give.
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65534;
  std::string dir = c_ + "/tree";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chown(dir.c_str(), kUser, kGroup), 0);
  WriteHostFile(dir + "/old.dat", "x");  // root's
  ASSERT_TRUE(StartIn(c_));
  const std::uint8_t bytes[] = {1, 2};
  struct Way {
    const char* name;
    std::function<bool(const std::string&)> make;
  };
  // All four ways go through the same checks below. CreateWholeFile returns a code where the
  // others return a bool, so it is compared with kDosOk to fit.
  const Way ways[] = {
      {"Create",
       [](const std::string& n) {
         DosFile f;
         return f.Create(n, 1);
       }},
      {"CreateNew",
       [](const std::string& n) {
         DosFile f;
         return f.CreateNew(n, 1);
       }},
      {"OpenForAppend",
       [](const std::string& n) {
         DosFile f;
         return f.OpenForAppend(n, 1);
       }},
      {"CreateWholeFile",
       [&](const std::string& n) { return CreateWholeFile(n, bytes, 2, "made.tmp") == kDosOk; }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    std::string name = std::string(way.name) + ".NEW";
    std::string host = dir + "/" + name;
    // New files get lower-case names on the host, so "Create.NEW" is looked for as create.new. The
    // loop starts behind the directory's path, which must keep its own spelling.
    for (std::size_t k = dir.size(); k < host.size(); ++k) {
      host[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(host[k])));
    }
    ASSERT_TRUE(way.make("TREE\\" + name));
    struct stat st {};
    ASSERT_EQ(::stat(host.c_str(), &st), 0) << host;
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_gid, kGroup);
    ::unlink(host.c_str());
    {
      // The file made above has been removed, so this attempt has to make it anew and runs into
      // the refused fchown.
      support::FaultInjector refuse({SEAM_ENTRY(fchown), 0, EPERM});
      EXPECT_FALSE(way.make("TREE\\" + name));
    }
    // CreateWholeFile is held to this too: besides returning its code it must leave the same error
    // pending as the DosFile calls.
    EXPECT_EQ(TakeIoError(), kDosAccessDenied);
    EXPECT_NE(LastFailureReason().find(dir), std::string::npos) << LastFailureReason();
    // Only the old file may be left. This covers the name asked for as well as the temporary
    // made.tmp.
    EXPECT_EQ(HostNames(dir), (std::vector<std::string>{"old.dat"}));
  }
  DosFile old;
  // Appending to a file that exists must not hand it to the directory's owner, so it still belongs
  // to user 0.
  ASSERT_TRUE(old.OpenForAppend("TREE\\OLD.DAT", 1));
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/old.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
