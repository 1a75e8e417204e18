// Failures as values: the file operations and DosFile's opens hand back what
// failed and why, and leave the pending register as they found it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/dos/dos_error.h"
#include "common/dos/dos_failure.h"
#include "common/dos/file_operations.h"
#include "tests/support/fault_injection.h"
#include "tests/support/host_test.h"

namespace {

using hosttest::HostTest;

// The value's reason is the line the register gives for the same failure.
TEST(DosFailureValue, ReasonIsTheRegistersLine) {
  for (const DosFailure& f :
       {DosFailure{kDosAccessDenied, "/c/RO.DAT", "read-only"},
        DosFailure{kDosPathNotFound, "", "a NUL in the name"}, DosFailure{kDosNotOpen, "", ""}}) {
    SetIoError(f);
    EXPECT_EQ(f.Reason(), LastFailureReason()) << f.reason;
    EXPECT_EQ(TakeIoError(), f.code);
  }
  EXPECT_EQ((DosFailure{kDosAccessDenied, "/c/RO.DAT", "read-only"}.Reason()),
            "  (/c/RO.DAT: read-only)");
}

TEST(DosFailureValue, LookedTellsItsThreeAnswersApart) {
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
  EXPECT_EQ(DosStatus().Code(), kDosOk);
}

using FailuresAsValues = HostTest;

// Each failure carries its code and the reason the register would have held, while what was
// pending before, from someone else, stays pending and its reason with it.
TEST_F(FailuresAsValues, CarryTheirReasonAndLeaveTheRegisterAlone) {
  MakeDir(c_ + "/DIR");
  WriteHostFile(c_ + "/DIR/RO.DAT", "x");
  WriteHostFile(c_ + "/DIR/SRC.DAT", "abc");
  MakeReadOnly(c_ + "/DIR/RO.DAT");
  ASSERT_TRUE(StartIn(c_));
  const std::string missing = "  (" + c_ + "/DIR/MISSING.DAT: " + std::strerror(ENOENT) + ")";
  const std::string readOnly = "  (" + c_ + "/DIR/RO.DAT: read-only)";
  for (bool othersPending : {false, true}) {
    SCOPED_TRACE(othersPending);
    if (othersPending) SetIoError(kDosWriteFault, "/elsewhere", "earlier");
    std::string before = LastFailureReason();
    DosStatus deniedDelete = DeleteFile("DIR\\RO.DAT");
    DosStatus missingDelete = DeleteFile("DIR\\MISSING.DAT");
    DosStatus missingRename = RenameFile("DIR\\MISSING.DAT", "DIR\\NEW.DAT");
    DosStatus deniedRename = RenameFile("DIR\\SRC.DAT", "DIR\\RO.DAT");
    Looked<std::uint64_t> noSize = FileSizeOf("DIR\\MISSING.DAT");
    Looked<std::uint64_t> size = FileSizeOf("DIR\\SRC.DAT");
    Looked<Present> noPath = LookForPath("DIR\\MISSING.DAT");
    DosFile file;
    DosStatus missingOpen = file.OpenForReading("DIR\\MISSING.DAT", 1);
    DosStatus deniedOpen = file.OpenExisting("DIR\\RO.DAT", 1);
    DosStatus deniedCreate = file.Create("DIR\\RO.DAT", 1);
    DosStatus existingCreateNew = file.CreateNew("DIR\\SRC.DAT", 1);
    DosStatus missingAppend = file.OpenForAppend("NODIR\\X.DAT", 1);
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
    EXPECT_EQ(existingCreateNew.Code(), kDosAccessDenied);
    EXPECT_EQ(missingAppend.Code(), kDosPathNotFound);
    EXPECT_EQ(missingAppend.Failure().Reason(),
              "  (" + c_ + "/NODIR/X.DAT: " + std::strerror(ENOENT) + ")");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(LastFailureReason(), before);
    EXPECT_EQ(TakeIoError(), othersPending ? kDosWriteFault : kDosOk);
  }
}

// A look that fails is unknown with the failed look's reason, never missing, and leaves
// nothing pending either.
TEST_F(FailuresAsValues, FailedLooksAreUnknownWithTheirReason) {
  MakeDir(c_ + "/SUB");
  // Only a listing finds it.
  WriteHostFile(c_ + "/SUB/Mixed.Msg", "mail");
  ASSERT_TRUE(StartIn(c_));
  std::string before = LastFailureReason();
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
    EXPECT_FALSE(IsNotFound(f->code));
    EXPECT_NE(f->Reason().find(c_ + "/SUB"), std::string::npos) << f->Reason();
    EXPECT_NE(f->Reason().find(std::strerror(EIO)), std::string::npos) << f->Reason();
  }
  EXPECT_EQ(TakeIoError(), kDosOk);
  EXPECT_EQ(LastFailureReason(), before);
}

}  // namespace
