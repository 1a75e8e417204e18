// DOS paths onto host names: relative, rooted and drive paths, the current directory changed, names
// matched without case, and looks that fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/dos/directory_search.h"
#include "common/dos/dos_error.h"
#include "common/dos/dos_file.h"
#include "common/dos/drives.h"
#include "common/dos/file_operations.h"
#include "common/dos/path_resolver.h"
#include "common/host/syscalls.h"
#include "tests/support/fault_injection.h"
#include "tests/support/host_test.h"

namespace {

using hosttest::HostTest;
using hosttest::ResolvedCode;

using DriveMapping = HostTest;

// The working directory is C:\BBS, not the root, so a path taken from the wrong starting point
// misses its file. The two Y.DAT files hold different text, so what is read tells D:'s root from
// D:\SUB.
TEST_F(DriveMapping, RelativeRootedAndDrivePaths) {
  MapDrive('D', d_);
  MakeDir(c_ + "/BBS/DATA");
  MakeDir(d_ + "/SUB");
  WriteHostFile(c_ + "/BBS/DATA/X.DAT", "bbs data");
  WriteHostFile(c_ + "/TOP.DAT", "top");
  WriteHostFile(d_ + "/SUB/Y.DAT", "d sub");
  WriteHostFile(d_ + "/Y.DAT", "d root");
  ASSERT_TRUE(StartIn(c_ + "/BBS"));

  std::string host;
  EXPECT_EQ(ResolvedCode("DATA\\X.DAT", host), kDosOk);
  EXPECT_EQ(host, c_ + "/BBS/DATA/X.DAT");
  EXPECT_EQ(ResolvedCode("\\TOP.DAT", host), kDosOk);
  EXPECT_EQ(host, c_ + "/TOP.DAT");
  EXPECT_EQ(ResolvedCode("..\\TOP.DAT", host), kDosOk);
  EXPECT_EQ(host, c_ + "/TOP.DAT");
  // With no backslash after the colon, C:DATA\X.DAT starts from C:'s current directory: BBS +
  // DATA\X.DAT gives BBS/DATA/X.DAT, where the root would give DATA/X.DAT, which does not exist.
  EXPECT_EQ(ResolvedCode("C:DATA\\X.DAT", host), kDosOk);
  EXPECT_EQ(host, c_ + "/BBS/DATA/X.DAT");

  // D:X is relative to D's own current directory, which starts at its root.
  EXPECT_EQ(ResolvedCode("D:Y.DAT", host), kDosOk);
  EXPECT_EQ(host, d_ + "/Y.DAT");
  ASSERT_TRUE(ChangeDirectory("D:\\SUB"));
  // Going to D:\SUB has made D: current, so the test must step back to C: first. Otherwise D:Y.DAT
  // would be a plain relative path and would not show that D: keeps its directory while another
  // drive is current.
  ASSERT_TRUE(ChangeDirectory("C:"));
  EXPECT_EQ(CurrentDirectory(), "C:\\BBS");
  EXPECT_EQ(ResolvedCode("D:Y.DAT", host), kDosOk);
  EXPECT_EQ(host, d_ + "/SUB/Y.DAT");
  EXPECT_EQ(ReadDos("d:y.dat"), "d sub");
  EXPECT_EQ(ReadDos("D:\\Y.DAT"), "d root");
}

TEST_F(DriveMapping, UnmappedDriveIsPathNotFound) {
  ASSERT_TRUE(StartIn(c_));
  // X.DAT does exist on C:, so a resolver that fell back to the current drive for an unknown
  // letter would find it and return kDosOk.
  WriteHostFile(c_ + "/X.DAT", "x");
  std::string host;
  EXPECT_EQ(ResolvedCode("E:\\X.DAT", host), kDosPathNotFound);
  EXPECT_EQ(ResolvedCode("E:X.DAT", host), kDosPathNotFound);

  DosFile file;
  EXPECT_EQ(file.OpenExisting("E:\\X.DAT", 1).Code(), kDosPathNotFound);
  EXPECT_EQ(file.Create("E:\\NEW.DAT", 1).Code(), kDosPathNotFound);
  EXPECT_EQ(DeleteFile("E:\\X.DAT").Code(), kDosPathNotFound);

  // A change that fails must leave both the current drive and its directory as they were.
  EXPECT_EQ(ChangeDirectory("E:\\").Code(), kDosPathNotFound);
  EXPECT_EQ(CurrentDirectory(), "C:\\");
}

TEST_F(DriveMapping, ChangeDirectoryWithLetterMakesThatDriveCurrent) {
  MapDrive('D', d_);
  MakeDir(c_ + "/BBS");
  MakeDir(d_ + "/MAIL/IN");
  ASSERT_TRUE(StartIn(c_ + "/BBS"));

  ASSERT_TRUE(ChangeDirectory("d:\\mail"));
  EXPECT_EQ(CurrentDrive(), 'D');
  EXPECT_EQ(CurrentDirectory(), "D:\\MAIL");
  // No letter is given, so IN and the .. after it are taken from D:\MAIL, which shows that D:
  // really became current.
  ASSERT_TRUE(ChangeDirectory("IN"));
  EXPECT_EQ(CurrentDirectory(), "D:\\MAIL\\IN");
  ASSERT_TRUE(ChangeDirectory(".."));
  EXPECT_EQ(CurrentDirectory(), "D:\\MAIL");

  // Each drive keeps its own current directory.
  ASSERT_TRUE(ChangeDirectory("C:"));
  EXPECT_EQ(CurrentDirectory(), "C:\\BBS");
  ASSERT_TRUE(ChangeDirectory("D:"));
  EXPECT_EQ(CurrentDirectory(), "D:\\MAIL");
  // A lone backslash is the root of the current drive, here D:, and not of the drive the program
  // started on.
  ASSERT_TRUE(ChangeDirectory("\\"));
  EXPECT_EQ(CurrentDirectory(), "D:\\");

  // Changing another drive's directory by letter makes it current too.
  ASSERT_TRUE(ChangeDirectory("C:\\"));
  EXPECT_EQ(CurrentDirectory(), "C:\\");
}

TEST_F(DriveMapping, ChangeDirectoryFailuresAreErrorThree) {
  MakeDir(c_ + "/BBS");
  WriteHostFile(c_ + "/BBS/FILE.DAT", "x");
  ASSERT_TRUE(StartIn(c_ + "/BBS"));
  // The four ways to fail: a missing last part, a missing parent, a file as the target, and a file
  // in the middle of the path. DOS has one code for all of them, so a file in the way is not
  // reported as access denied.
  for (const char* path : {"NOPE", "\\NOPE\\DEEPER", "FILE.DAT", "FILE.DAT\\X"}) {
    EXPECT_EQ(ChangeDirectory(path).Code(), kDosPathNotFound) << path;
    EXPECT_EQ(CurrentDirectory(), "C:\\BBS") << path;
  }
}

// --- Names ---

using DosNames = HostTest;

// The disk spells these names in mixed case, which matches neither the upper-case nor the
// lower-case request, so each part of the path has to be matched by folding.
TEST_F(DosNames, ExistingFilesAndDirectoriesMatchWithoutCase) {
  MakeDir(c_ + "/Bbs/Data");
  WriteHostFile(c_ + "/Bbs/Data/Users.Dat", "users");
  ASSERT_TRUE(StartIn(c_));
  EXPECT_EQ(ReadDos("\\BBS\\DATA\\USERS.DAT"), "users");
  EXPECT_EQ(ReadDos("c:\\bbs\\data\\users.dat"), "users");
  EXPECT_TRUE(hosttest::PathFound("\\bBs\\dAtA"));
  ASSERT_TRUE(ChangeDirectory("\\BBS\\DATA"));
  // The directory is reported as the disk spells it.
  EXPECT_EQ(CurrentDirectory(), "C:\\Bbs\\Data");
  EXPECT_EQ(ReadDos("USERS.DAT"), "users");
  // The path climbs from Data to Bbs and comes back down through DATA, so folding must also work
  // after a .. part.
  EXPECT_TRUE(DeleteFile("..\\DATA\\USERS.DAT"));
  EXPECT_FALSE(HostExists(c_ + "/Bbs/Data/Users.Dat"));
}

// The host file system must tell case apart here, or each second write would replace the first.
// The directories sub and SUB check that the exact match also wins in the middle of a path, not
// just for the last name.
TEST_F(DosNames, ExactMatchWinsOverFoldedOne) {
  WriteHostFile(c_ + "/a.txt", "lower");
  WriteHostFile(c_ + "/A.TXT", "upper");
  MakeDir(c_ + "/sub");
  MakeDir(c_ + "/SUB");
  WriteHostFile(c_ + "/sub/f", "in lower");
  WriteHostFile(c_ + "/SUB/f", "in upper");
  ASSERT_TRUE(StartIn(c_));
  EXPECT_EQ(ReadDos("A.TXT"), "upper");
  EXPECT_EQ(ReadDos("a.txt"), "lower");
  EXPECT_EQ(ReadDos("SUB\\f"), "in upper");
  EXPECT_EQ(ReadDos("sub\\f"), "in lower");
  // A folded name still finds one of them.
  EXPECT_TRUE(ReadDos("A.txt").has_value());

  DosFile file;
  // New names are made in lower case, so a Create that lowered the name before looking would empty
  // a.txt. The exact A.TXT has to be emptied and a.txt left alone.
  ASSERT_TRUE(file.Create("A.TXT", 1));
  (void)file.Close();
  EXPECT_EQ(ReadHostFile(c_ + "/A.TXT"), "");
  EXPECT_EQ(ReadHostFile(c_ + "/a.txt"), "lower");
}

TEST_F(DosNames, NewFilesAreCreatedInLowerCase) {
  MakeDir(c_ + "/Echo");
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  // Only the new name is lowered: ECHO is matched to the existing Echo, which keeps its spelling,
  // and 12.MSG becomes 12.msg inside it.
  ASSERT_TRUE(file.Create("\\ECHO\\12.MSG", 1));
  (void)file.Close();
  ASSERT_TRUE(file.Create("HI_WATER.MRK", 1));
  (void)file.Close();
  EXPECT_EQ(HostNames(c_ + "/Echo"), std::vector<std::string>{"12.msg"});
  EXPECT_TRUE(HostExists(c_ + "/hi_water.mrk"));
  EXPECT_FALSE(HostExists(c_ + "/HI_WATER.MRK"));
}

// Without a folded look before creating, a second file general.hdr would appear beside
// GENERAL.HDR. The old text is longer than the new, so a file reused but not emptied would read
// "new contents".
TEST_F(DosNames, CreateReusesAnExistingFileInAnotherCase) {
  WriteHostFile(c_ + "/GENERAL.HDR", "old contents");
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  ASSERT_TRUE(file.Create("general.hdr", 1));
  const std::uint8_t data[] = {'n', 'e', 'w'};
  EXPECT_EQ(file.BlockWrite(data, 3).records, 3u);
  (void)file.Close();
  EXPECT_EQ(HostNames(c_), std::vector<std::string>{"GENERAL.HDR"});
  EXPECT_EQ(ReadHostFile(c_ + "/GENERAL.HDR"), "new");
}

TEST_F(DosNames, LookupsFollowTheLayersOwnCreatesAndDeletes) {
  ASSERT_TRUE(StartIn(c_));
  // This miss comes before the loop creates 7.MSG, so an answer of "no" that was remembered must
  // give way once the layer makes the file.
  EXPECT_FALSE(hosttest::PathFound("7.MSG"));
  DosFile file;
  for (int n = 1; n <= 20; ++n) {
    std::string name = std::to_string(n) + ".MSG";
    ASSERT_FALSE(hosttest::PathFound(name));
    ASSERT_TRUE(file.Create(name, 1));
    (void)file.Close();
    EXPECT_TRUE(hosttest::PathFound(name));
    // The file on disk is n.msg, so n.Msg is neither the name asked for by Create nor the one it
    // made, and must be folded to be found.
    EXPECT_TRUE(hosttest::PathFound(std::to_string(n) + ".Msg"));
  }
  ASSERT_TRUE(DeleteFile("7.MSG"));
  EXPECT_FALSE(hosttest::PathFound("7.MSG"));
  // 7.msg is the spelling the file had on disk. Deleting through 7.MSG must remove that entry too,
  // while its neighbour 8.MSG stays.
  EXPECT_FALSE(hosttest::PathFound("7.msg"));
  EXPECT_TRUE(hosttest::PathFound("8.MSG"));
  ASSERT_TRUE(file.Create("7.MSG", 1));
  (void)file.Close();
  EXPECT_TRUE(hosttest::PathFound("7.MSG"));
}

TEST_F(DosNames, LookupsSeeChangesMadeBehindTheLayer) {
  ASSERT_TRUE(StartIn(c_));
  EXPECT_FALSE(hosttest::PathFound("NEW.MSG"));
  // Neither the name asked for nor its lower-case form: only the listing can find it.
  WriteHostFile(c_ + "/New.Msg", "foreign");
  EXPECT_TRUE(hosttest::PathFound("NEW.MSG"));
  EXPECT_EQ(ReadDos("NEW.MSG"), "foreign");
  // The file is removed by a direct host call, so the layer gets no notice and has to see for
  // itself that its earlier "yes" is out of date.
  ASSERT_EQ(::unlink((c_ + "/New.Msg").c_str()), 0);
  EXPECT_FALSE(hosttest::PathFound("NEW.MSG"));
  WriteHostFile(c_ + "/NEW.MSG", "again");
  EXPECT_EQ(ReadDos("new.msg"), "again");
}

// The order matters: the failed look comes first, then the foreign file, then the layer's own
// delete. Correcting a remembered listing for the delete alone and then holding it current would
// hide Late.Msg.
TEST_F(DosNames, ForeignFileStaysVisibleAfterTheLayerDeletesAnother) {
  WriteHostFile(c_ + "/old.dat", "old");
  ASSERT_TRUE(StartIn(c_));
  EXPECT_FALSE(hosttest::PathFound("LATE.MSG"));
  WriteHostFile(c_ + "/Late.Msg", "foreign");
  ASSERT_TRUE(DeleteFile("old.dat"));
  EXPECT_TRUE(hosttest::PathFound("LATE.MSG"));
}

// The same order with a create in place of the delete, since adding a name also changes the
// directory and could mask the foreign change.
TEST_F(DosNames, ForeignFileStaysVisibleAfterTheLayerCreatesAnother) {
  ASSERT_TRUE(StartIn(c_));
  EXPECT_FALSE(hosttest::PathFound("LATE.MSG"));
  WriteHostFile(c_ + "/Late.Msg", "foreign");
  DosFile file;
  ASSERT_TRUE(file.Create("mine.dat", 1));
  (void)file.Close();
  EXPECT_TRUE(hosttest::PathFound("LATE.MSG"));
}

// CountingOpendir is given a path and nothing else, so the count has to live outside it; the test
// sets it to zero before use.
int directoryReads = 0;
DIR* CountingOpendir(const char* path) {
  ++directoryReads;
  // This must go through RealSysCalls: while the test runs, Sys().opendir is this very function,
  // and calling that would recurse without end.
  return RealSysCalls().opendir(path);
}

// The cost of misses is bounded here. The three loops that look make 300 + 100 + 200 = 600 calls
// of PathFound, with 100 creates and 50 deletes between them, and the answers must stay right
// throughout.
TEST_F(DosNames, MissingNamesDoNotRescanTheDirectory) {
  MakeDir(c_ + "/ECHO");
  for (int n = 1; n <= 50; ++n) WriteHostFile(c_ + "/ECHO/" + std::to_string(n) + ".msg", "m");
  support::TempDrive::AllDevicesOn();
  ASSERT_TRUE(StartIn(c_ + "/ECHO"));
  directoryReads = 0;
  {
    support::ScopedSysCalls sys;
    Sys().opendir = CountingOpendir;
    // The walk of a message-number range, then new files numbered above it.
    for (int n = 1; n <= 300; ++n)
      EXPECT_EQ(hosttest::PathFound(std::to_string(n) + ".MSG"), n <= 50);
    DosFile file;
    for (int n = 51; n <= 150; ++n) {
      ASSERT_FALSE(hosttest::PathFound(std::to_string(n) + ".MSG"));
      ASSERT_TRUE(file.Create(std::to_string(n) + ".MSG", 1));
      (void)file.Close();
    }
    // Starting at 51 in steps of 2 deletes the odd numbers, so 51 is gone, 52 stays, and 151 was
    // never made. The last loop expects just that pattern.
    for (int n = 51; n <= 150; n += 2) ASSERT_TRUE(DeleteFile(std::to_string(n) + ".MSG"));
    for (int n = 1; n <= 200; ++n) {
      EXPECT_EQ(hosttest::PathFound(std::to_string(n) + ".MSG"),
                n <= 50 || (n <= 150 && n % 2 == 0))
          << n;
    }
  }
  // Listing the directory at each miss would fail this by far: the first loop alone misses 250
  // times.
  EXPECT_LE(directoryReads, 2);
}

TEST_F(DosNames, ReadOnlyFileRefusesWritingAndDeletion) {
  // The tests may run as root, for whom the host would allow all of this.
  WriteHostFile(c_ + "/LOCKED.DAT", "keep");
  MakeReadOnly(c_ + "/LOCKED.DAT");
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  // OpenExisting gives a handle that can also write, so a read-only file is refused at the open
  // and not at the first write.
  EXPECT_EQ(file.OpenExisting("LOCKED.DAT", 1).Code(), kDosAccessDenied);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(DeleteFile("locked.dat").Code(), kDosAccessDenied);
  // The refusal must come before the file is emptied, which the check of its contents shows.
  EXPECT_EQ(file.Create("LOCKED.DAT", 1).Code(), kDosAccessDenied);
  EXPECT_EQ(ReadHostFile(c_ + "/LOCKED.DAT"), "keep");
  EXPECT_TRUE(hosttest::PathFound("LOCKED.DAT"));
}

TEST_F(DosNames, DirectoriesAreNotFiles) {
  MakeDir(c_ + "/SUB");
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  EXPECT_EQ(file.OpenExisting("SUB", 1).Code(), kDosAccessDenied);
  // The name in lower case must still meet the directory SUB; otherwise a host file named sub
  // would be made beside it.
  EXPECT_EQ(file.Create("sub", 1).Code(), kDosAccessDenied);
  EXPECT_EQ(DeleteFile("SUB").Code(), kDosAccessDenied);
  EXPECT_TRUE(HostExists(c_ + "/SUB"));
}

}  // namespace

// A look that fails (an I/O error, a refusal) is never "not there": whatever asks gets a code
// that no caller takes for absence, with the host path and the reason, and nothing is
// made beside the name that may be there.
TEST_F(DosNames, FailedLooksAreUnknownNeverAbsent) {
  struct FailedLook {
    const char* name;
    support::SeamEntry entry;
    int err;
  };
  // A look can fail at the stat of a name, at opening the directory, or while reading it, and each
  // is made to fail in turn.
  const FailedLook kLooks[] = {
      {"StatError", SEAM_ENTRY(stat), EIO},
      {"StatDenied", SEAM_ENTRY(stat), EACCES},
      {"OpendirError", SEAM_ENTRY(opendir), EIO},
      {"ReaddirError", SEAM_ENTRY(readdir), EIO},
  };
  MakeDir(c_ + "/SUB");
  // Neither as asked nor in lower case: only the listing finds it.
  WriteHostFile(c_ + "/SUB/Mixed.Msg", "mail");
  ASSERT_TRUE(StartIn(c_));
  // kDosOk is in the list because a failed look must not pass for success either. The parameter is
  // the bare code, as search.First returns one while the other calls give a DosStatus.
  auto absence = [](std::uint16_t code) {
    return code == kDosOk || code == kDosFileNotFound || code == kDosPathNotFound ||
           code == kDosNoMoreFiles;
  };
  for (const FailedLook& look : kLooks) {
    SCOPED_TRACE(look.name);
    {
      // The fault lasts for this inner block, so the checks after it see the real directory again.
      support::FaultInjector faults({look.entry, 0, look.err});
      Looked<Present> looked = LookForPath("\\SUB\\MIXED.MSG");
      ASSERT_TRUE(looked.IsUnknown());
      EXPECT_NE(looked.Failure().Reason().find(c_), std::string::npos) << looked.Failure().Reason();
      DosStatus deleted = DeleteFile("\\SUB\\MIXED.MSG");
      EXPECT_FALSE(absence(deleted.Code()));
      DirSearch search;
      DirEntry entry;
      EXPECT_FALSE(absence(search.First("\\SUB\\MIXED.MSG", 0, entry)));
      DosFile file;
      EXPECT_FALSE(absence(file.Create("\\SUB\\MIXED.MSG", 1).Code()));
    }
    // Had Create taken the failure for absence, mixed.msg would now stand beside Mixed.Msg.
    // Reading the file afterwards also shows that the failure was not remembered as a missing
    // name.
    EXPECT_EQ(HostNames(c_ + "/SUB"), std::vector<std::string>{"Mixed.Msg"});
    EXPECT_EQ(ReadDos("\\SUB\\MIXED.MSG"), "mail");
  }
}

// On a file system that keeps whole seconds, a name another program adds in the same second as
// the listing leaves the directory's time as it was: the listing's "no" must not hold then.
TEST_F(DosNames, ANameAddedWithinAWholeSecondStepIsFound) {
  MakeDir(c_ + "/COARSE");
  std::string dir = c_ + "/COARSE";
  struct timespec now {};
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &now), 0);
  // The two entries are the access and the modification time, both with the nanoseconds cut to
  // zero, as a coarse file system would store them.
  const struct timespec whole[2] = {{now.tv_sec, 0}, {now.tv_sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), whole, 0), 0);
  ASSERT_TRUE(StartIn(c_));
  EXPECT_FALSE(hosttest::PathFound("\\COARSE\\New.Msg"));
  WriteHostFile(dir + "/NEW.MSG", "foreign");
  // Adding the file moved the directory's time, so it is put back to the same second. Comparing
  // times now shows no change, and New.Msg, which differs in case from NEW.MSG, can be found only
  // by listing again.
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), whole, 0), 0);
  EXPECT_TRUE(hosttest::PathFound("\\COARSE\\New.Msg"));
}
