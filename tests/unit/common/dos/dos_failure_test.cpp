// Failures as values: the file operations, DosFile and the resolver hand back what failed and
// why.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/dos/dos_error.h"
#include "common/dos/dos_failure.h"
#include "common/dos/dos_file.h"
#include "common/dos/file_operations.h"
#include "common/dos/path_resolver.h"
#include "tests/support/fault_injection.h"
#include "tests/support/host_test.h"

namespace {

using hosttest::HostTest;

// The reason is the line under a report: the host path where there is one, nothing when the
// reason is not known.
TEST(DosFailureValue, ReasonIsTheLineUnderAReport) {
  // The two spaces and the brackets belong to the text, so a caller can print it as it is.
  EXPECT_EQ((DosFailure{kDosAccessDenied, "/c/RO.DAT", "read-only"}.Reason()),
            "  (/c/RO.DAT: read-only)");
  // Without a host path the colon goes too. Without a reason, as below, the whole line is empty
  // even though the code is set.
  EXPECT_EQ((DosFailure{kDosPathNotFound, "", "a NUL in the name"}.Reason()),
            "  (a NUL in the name)");
  EXPECT_EQ((DosFailure{kDosNotOpen, "", ""}.Reason()), "");
}

TEST(DosFailureValue, LookedTellsItsThreeAnswersApart) {
  // Missing is an answer and not a failure. Only Unknown carries a DosFailure, so callers must ask
  // which of the three they have before they take a value or a failure.
  Looked<int> found = Looked<int>::Found(7);
  Looked<int> missing = Looked<int>::Missing();
  Looked<int> unknown = Looked<int>::Unknown(DosFailure{kDosReadFault, "/c", "Input/output error"});
  EXPECT_TRUE(found.IsFound() && !found.IsMissing() && !found.IsUnknown());
  EXPECT_EQ(found.Value(), 7);
  EXPECT_TRUE(!missing.IsFound() && missing.IsMissing() && !missing.IsUnknown());
  EXPECT_TRUE(!unknown.IsFound() && !unknown.IsMissing() && unknown.IsUnknown());
  EXPECT_EQ(unknown.Failure().code, kDosReadFault);
  DosResult<int> value(3);
  DosResult<int> failed(DosFailure{kDosWriteFault, "", ""});
  EXPECT_TRUE(value.Ok() && value.Value() == 3);
  EXPECT_FALSE(failed.Ok());
  EXPECT_EQ(failed.Failure().code, kDosWriteFault);
  // A default status means success, which is why helpers can return DosStatus() when nothing went
  // wrong.
  EXPECT_EQ(DosStatus().Code(), kDosOk);
}

using FailuresAsValues = HostTest;

// Each failure carries its code and its reason.
TEST_F(FailuresAsValues, CarryTheirCodeAndReason) {
  MakeDir(c_ + "/DIR");
  WriteHostFile(c_ + "/DIR/RO.DAT", "x");
  WriteHostFile(c_ + "/DIR/SRC.DAT", "abc");
  MakeReadOnly(c_ + "/DIR/RO.DAT");
  ASSERT_TRUE(StartIn(c_));
  const std::string missing = "  (" + c_ + "/DIR/MISSING.DAT: " + std::strerror(ENOENT) + ")";
  const std::string readOnly = "  (" + c_ + "/DIR/RO.DAT: read-only)";
  DosStatus deniedDelete = DeleteFile("DIR\\RO.DAT");
  DosStatus missingDelete = DeleteFile("DIR\\MISSING.DAT");
  // The operations all run before the first check, so each status must keep its own failure while
  // later calls fail in other ways.
  DosStatus missingRename = RenameFile("DIR\\MISSING.DAT", "DIR\\NEW.DAT");
  // POSIX rename would replace a read-only target without asking. Here it is refused, and the
  // reason names the target, not the source.
  DosStatus deniedRename = RenameFile("DIR\\SRC.DAT", "DIR\\RO.DAT");
  Looked<std::uint64_t> noSize = FileSizeOf("DIR\\MISSING.DAT");
  // SRC.DAT still being found with its three bytes also shows that the refused rename left the
  // source in place.
  Looked<std::uint64_t> size = FileSizeOf("DIR\\SRC.DAT");
  Looked<Present> noPath = LookForPath("DIR\\MISSING.DAT");
  // One object serves all five opens. None may leave it open, or the next would start from another
  // state; the last line of the test checks this.
  DosFile file;
  DosStatus missingOpen = file.OpenForReading("DIR\\MISSING.DAT", 1);
  DosStatus deniedOpen = file.OpenExisting("DIR\\RO.DAT", 1);
  // Creating over a read-only file must be refused and not empty it.
  DosStatus deniedCreate = file.Create("DIR\\RO.DAT", 1);
  DosStatus existingCreateNew = file.CreateNew("DIR\\SRC.DAT", 1);
  DosStatus missingAppend = file.OpenForAppend("NODIR\\X.DAT", 1);
  // A status is true on success, so one unexpected success stops the test here, before Failure()
  // is asked of a status that has none.
  ASSERT_FALSE(deniedDelete || missingDelete || missingRename || deniedRename || missingOpen ||
               deniedOpen || deniedCreate || existingCreateNew || missingAppend);
  EXPECT_EQ(deniedDelete.Code(), kDosAccessDenied);
  EXPECT_EQ(deniedDelete.Failure().Reason(), readOnly);
  EXPECT_EQ(missingDelete.Code(), kDosFileNotFound);
  EXPECT_EQ(missingDelete.Failure().Reason(), missing);
  EXPECT_EQ(missingRename.Code(), kDosFileNotFound);
  EXPECT_EQ(missingRename.Failure().Reason(), missing);
  EXPECT_EQ(deniedRename.Code(), kDosAccessDenied);
  EXPECT_EQ(deniedRename.Failure().Reason(), readOnly);
  EXPECT_TRUE(noSize.IsMissing());
  ASSERT_TRUE(size.IsFound());
  EXPECT_EQ(size.Value(), 3u);
  EXPECT_TRUE(noPath.IsMissing());
  EXPECT_EQ(missingOpen.Code(), kDosFileNotFound);
  EXPECT_EQ(missingOpen.Failure().Reason(), missing);
  EXPECT_EQ(deniedOpen.Code(), kDosAccessDenied);
  EXPECT_EQ(deniedOpen.Failure().Reason(), readOnly);
  EXPECT_EQ(deniedCreate.Code(), kDosAccessDenied);
  EXPECT_EQ(deniedCreate.Failure().Reason(), readOnly);
  // A name already taken is reported as access denied. Only the code is checked here, not the
  // reason.
  EXPECT_EQ(existingCreateNew.Code(), kDosAccessDenied);
  EXPECT_EQ(missingAppend.Code(), kDosPathNotFound);
  EXPECT_EQ(missingAppend.Failure().Reason(),
            "  (" + c_ + "/NODIR/X.DAT: " + std::strerror(ENOENT) + ")");
  EXPECT_FALSE(file.IsOpen());
}

// A look that fails is unknown with the failed look's reason, never missing.
TEST_F(FailuresAsValues, FailedLooksAreUnknownWithTheirReason) {
  MakeDir(c_ + "/SUB");
  // Only a listing finds it.
  WriteHostFile(c_ + "/SUB/Mixed.Msg", "mail");
  ASSERT_TRUE(StartIn(c_));
  // The name on disk mixes upper and lower case, so guessing a spelling does not find it and the
  // directory must be read. The fault comes after StartIn, so it strikes the lookups below.
  support::FaultInjector faults({SEAM_ENTRY(readdir), 0, EIO});
  Looked<Present> look = LookForPath("\\SUB\\MIXED.MSG");
  Looked<std::uint64_t> size = FileSizeOf("\\SUB\\MIXED.MSG");
  DosStatus deleted = DeleteFile("\\SUB\\MIXED.MSG");
  DosFile file;
  DosStatus opened = file.OpenForReading("\\SUB\\MIXED.MSG", 1);
  ASSERT_TRUE(look.IsUnknown());
  ASSERT_TRUE(size.IsUnknown());
  ASSERT_FALSE(deleted);
  ASSERT_FALSE(opened);
  for (const DosFailure* f :
       {&look.Failure(), &size.Failure(), &deleted.Failure(), &opened.Failure()}) {
    // A failed listing must not look like an absent file: a caller that took it so might treat
    // mail that is there as gone.
    EXPECT_FALSE(IsNotFound(f->code));
    // The path in the reason need only contain the directory, as that is what could not be read.
    // The file's real spelling was never learned.
    EXPECT_NE(f->Reason().find(c_ + "/SUB"), std::string::npos) << f->Reason();
    EXPECT_NE(f->Reason().find(std::strerror(EIO)), std::string::npos) << f->Reason();
  }
}

// A failed DosFile operation answers with its code, host path and reason.
TEST_F(FailuresAsValues, DosFileOperationsAnswerWithWhatFailed) {
  MakeDir(c_ + "/DIR");
  WriteHostFile(c_ + "/DIR/DATA.DAT", "0123456789");  // two records of four and a piece
  ASSERT_TRUE(StartIn(c_));
  const std::string host = c_ + "/DIR/DATA.DAT";
  const std::string eio = std::strerror(EIO);
  // Twelve bytes hold three records of four, the largest amount a case below reads.
  std::uint8_t buffer[12] = {};
  using Operation = std::function<DosStatus(DosFile&)>;
  struct Case {
    const char* what;
    // An empty list means that the operation fails by itself, through the file's length or because
    // the file is closed.
    std::vector<support::Fault> faults;
    Operation operation;
    std::uint16_t code;
    std::string hostPath;
    std::string reason;
  };
  // Failed reads and writes have codes of their own. A seek, size, cut, flush or close the host
  // refuses is reported as access denied, with the host's words telling them apart. The block read
  // wants 12 bytes of a file of 10, so it runs into the end without any fault.
  const Case cases[] = {
      {"a read past the end",
       {},
       [&](DosFile& f) { return f.ReadAt(8, buffer, 4); },
       kDosReadFault,
       host,
       "file ends early"},
      {"a block read cut short",
       {},
       [&](DosFile& f) { return f.BlockRead(buffer, 3).status; },
       kDosReadFault,
       host,
       "file ends early"},
      {"a read that fails",
       {{SEAM_ENTRY(pread), 1, EIO}},
       [&](DosFile& f) { return f.ReadUpTo(0, buffer, 4).status; },
       kDosReadFault,
       host,
       eio},
      {"a write that fails",
       {{SEAM_ENTRY(write), 1, EIO}},
       [&](DosFile& f) { return f.WriteRecord(buffer); },
       kDosWriteFault,
       host,
       eio},
      {"a seek that fails",
       {{SEAM_ENTRY(lseek), 1, EINVAL}},
       [](DosFile& f) { return f.Seek(1); },
       kDosAccessDenied,
       host,
       std::strerror(EINVAL)},
      {"a size that cannot be told",
       {{SEAM_ENTRY(fstat), 1, EIO}},
       [](DosFile& f) {
         DosResult<std::uint64_t> size = f.Size();
         // Size answers with a result and not a status, so its failure is moved into one to fit
         // the table.
         return size ? DosStatus() : DosStatus(size.Failure());
       },
       kDosAccessDenied,
       host,
       eio},
      {"a cut that fails",
       {{SEAM_ENTRY(ftruncate), 1, EIO}},
       [](DosFile& f) { return f.TruncateBytes(4); },
       kDosAccessDenied,
       host,
       eio},
      {"a flush that fails",
       {{SEAM_ENTRY(fdatasync), 1, EIO}},
       [](DosFile& f) { return f.Flush(); },
       kDosAccessDenied,
       host,
       eio},
      {"a close that reports a failure",
       {{SEAM_ENTRY(close), 1, EIO, false, true}},
       [](DosFile& f) { return f.Close(); },
       kDosAccessDenied,
       host,
       eio},
      {"a file not open",
       {},
       [](DosFile& f) {
         (void)f.Close();
         // After the close the object has neither path nor reason to tell, so both are expected
         // empty and only the code remains.
         return f.Flush();
       },
       kDosNotOpen,
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new file for each case, since a case may close it or move its position.
    DosFile file;
    ASSERT_TRUE(file.OpenExisting("DIR\\DATA.DAT", 4));
    DosStatus status;
    {
      // The faults are added after the open, so the open does not meet them, and the inner scope
      // ends before the checks and before the file is destroyed.
      support::FaultInjector injector;
      for (const support::Fault& fault : c.faults) injector.Add(fault);
      status = c.operation(file);
    }
    ASSERT_FALSE(status);
    EXPECT_EQ(status.Code(), c.code);
    EXPECT_EQ(status.Failure().hostPath, c.hostPath);
    EXPECT_EQ(status.Failure().reason, c.reason);
  }
  // Neither the failed write nor the failed cut changed the data, and all cases share this one
  // file.
  EXPECT_EQ(ReadHostFile(host), "0123456789");
}

// An append whose bytes went where it cannot tell has no place, so that nobody cuts on a guess.
TEST_F(FailuresAsValues, AnAppendWhosePlaceCannotBeToldHasNone) {
  WriteHostFile(c_ + "/LOG.DAT", "abc");
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  ASSERT_TRUE(file.OpenForAppend("LOG.DAT", 1));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>("defg");
  Appended placed = file.AppendBytes(bytes, 4);
  EXPECT_TRUE(placed.status);
  // The place is the offset of the first appended byte: the file held "abc", so "defg" begins at
  // 3.
  EXPECT_EQ(placed.landedAt, std::optional<std::uint64_t>(3));
  Appended lost;
  {
    // The place depends on an lseek, so failing that call loses the place but not the bytes.
    support::FaultInjector faults({SEAM_ENTRY(lseek), 1, EIO});
    lost = file.AppendBytes(bytes, 4);
  }
  EXPECT_FALSE(lost.landedAt);
  // All four bytes count as written although the status is a failure. A caller that simply tried
  // again would append them twice.
  EXPECT_EQ(lost.written, 4u);
  ASSERT_FALSE(lost.status);
  EXPECT_EQ(lost.status.Code(), kDosWriteFault);
  EXPECT_EQ(lost.status.Failure().reason, std::strerror(EIO));
  // The second "defg" is there, which proves that the failure concerned only the place and not the
  // write.
  EXPECT_EQ(ReadHostFile(c_ + "/LOG.DAT"), "abcdefgdefg");
}

// The resolver tells nothing there (2 for the last name, 3 for the way to it) from a look that
// failed, whose code never reads as either.
TEST_F(FailuresAsValues, TheResolverTellsNothingThereFromAFailedLook) {
  MakeDir(c_ + "/DIR");
  MakeDir(c_ + "/SUB");
  WriteHostFile(c_ + "/DIR/X.DAT", "x");
  // Only a listing finds it.
  WriteHostFile(c_ + "/SUB/Mixed.Msg", "mail");
  ASSERT_TRUE(StartIn(c_));
  struct Case {
    const char* dosPath;
    bool listingFails;
    // For a failed look this value only selects the branch below. The test does not compare the
    // exact code, just that it is neither of the two not-found codes.
    std::uint16_t code;  // 0, 2, 3, or any other for a failed look
  };
  const Case cases[] = {
      {"DIR\\X.DAT", false, kDosOk},
      {"DIR\\NONE.DAT", false, kDosFileNotFound},
      {"NODIR\\X.DAT", false, kDosPathNotFound},
      {"Q:\\X.DAT", false, kDosPathNotFound},
      {"SUB\\MIXED.MSG", true, kDosReadFault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosPath);
    support::FaultInjector injector;
    // Only the last case needs the fault. In the others a failing listing could turn a plain not
    // found into a failed look.
    if (c.listingFails) injector.Add({SEAM_ENTRY(readdir), 0, EIO});
    DosResult<std::string> resolved = ResolveExisting(c.dosPath);
    if (c.code == kDosOk) {
      ASSERT_TRUE(resolved);
      EXPECT_EQ(resolved.Value(), c_ + "/DIR/X.DAT");
      // A resolved path has no failure to inspect, so the checks below are skipped.
      continue;
    }
    ASSERT_FALSE(resolved);
    const DosFailure& failure = resolved.Failure();
    if (IsNotFound(c.code)) {
      EXPECT_EQ(failure.code, c.code);
    } else {
      EXPECT_FALSE(IsNotFound(failure.code));
      // The failure names the directory whose listing failed, not the file that was asked for.
      EXPECT_EQ(failure.hostPath, c_ + "/SUB");
      EXPECT_EQ(failure.reason, std::strerror(EIO));
    }
  }
  // Nothing there is told in full for a caller that reports it.
  DosResult<std::string> none = ResolveExisting("DIR\\NONE.DAT");
  ASSERT_FALSE(none);
  // The resolver's failure and the DOS path together give the full line, with the host path and
  // the system's words, just as a failed open would report it.
  EXPECT_EQ(ResolveFailure(none.Failure(), "DIR\\NONE.DAT").Reason(),
            "  (" + c_ + "/DIR/NONE.DAT: " + std::strerror(ENOENT) + ")");
}

}  // namespace
