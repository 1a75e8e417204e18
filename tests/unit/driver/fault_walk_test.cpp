// Walks a small toss and a small scan through a failure of every entry of the system-call seam,
// one call at a time: no message may be lost or stored twice, and the run must say so.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/host/program_exit.h"
#include "common/host/syscalls.h"
#include "tests/support/fault_injection.h"
#include "tests/support/mail_audit.h"
#include "tests/support/temp_drive.h"
#include "tests/unit/driver/walk_tree.h"
#include "tools/bbs_builder.h"
#include "vantomir/driver/run_sequence.h"
#include "vantomir/run_state.h"

namespace {

// A walk longer than this means the run never stops making the chosen call.
constexpr long kWalkLimit = 2000;

// One way a call of the seam fails. Each row is walked through a toss and a scan: the first
// call of its entry fails, then the second, and so on until a run makes no more such calls.
struct WalkCase {
  const char* name;
  const char* what;
  support::SeamEntry entry;
  int err;
  bool shortTransfer = false;  // half of the bytes move, and the call says so
  bool takesEffect = false;    // the call is made, then reported as failed
  bool undoFails = false;      // every ftruncate fails too, so a short write cannot be undone
  long result = -1;            // what a failing call gives when it gives a number (isatty: 0)
};

const WalkCase kWalks[] = {
    {"WriteDiskFull", "disk full", SEAM_ENTRY(write), ENOSPC},
    {"WriteError", "write error", SEAM_ENTRY(write), EIO},
    {"ShortWrite", "disk full mid-write", SEAM_ENTRY(write), ENOSPC, true},
    {"ShortWriteWithoutUndo", "disk full mid-write", SEAM_ENTRY(write), ENOSPC, true, false, true},
    {"PwriteDiskFull", "disk full", SEAM_ENTRY(pwrite), ENOSPC},
    {"ShortPwrite", "write error mid-write", SEAM_ENTRY(pwrite), EIO, true},
    {"OpenDenied", "access denied", SEAM_ENTRY(open), EACCES},
    {"OpenDiskFull", "disk full", SEAM_ENTRY(open), ENOSPC},
    {"OpenError", "read error", SEAM_ENTRY(open), EIO},
    {"CloseError", "write-back error", SEAM_ENTRY(close), EIO, false, true},
    {"ReadError", "read error", SEAM_ENTRY(read), EIO},
    {"ShortRead", "read cut short", SEAM_ENTRY(read), EIO, true},
    {"PreadError", "read error", SEAM_ENTRY(pread), EIO},
    {"ShortPread", "read cut short", SEAM_ENTRY(pread), EIO, true},
    {"LseekError", "seek error", SEAM_ENTRY(lseek), EIO},
    {"FstatError", "read error", SEAM_ENTRY(fstat), EIO},
    {"StatError", "read error", SEAM_ENTRY(stat), EIO},
    {"StatDenied", "access denied", SEAM_ENTRY(stat), EACCES},
    {"FtruncateError", "write error", SEAM_ENTRY(ftruncate), EIO},
    {"FdatasyncError", "flush failed", SEAM_ENTRY(fdatasync), EIO},
    {"FsyncError", "flush failed", SEAM_ENTRY(fsync), EIO},
    {"SyncfsError", "flush failed", SEAM_ENTRY(syncfs), EIO},
    {"UnlinkDenied", "access denied", SEAM_ENTRY(unlink), EACCES},
    {"UnlinkError", "write error", SEAM_ENTRY(unlink), EIO},
    {"RenameError", "write error", SEAM_ENTRY(rename), EIO},
    {"LinkatError", "write error", SEAM_ENTRY(linkat), EIO},
    {"LinkatDiskFull", "disk full", SEAM_ENTRY(linkat), ENOSPC},
    {"LinkatUnsupported", "no links on this file system", SEAM_ENTRY(linkat), EPERM},
    {"OpenUnsupported", "no unnamed files on this file system", SEAM_ENTRY(open), EOPNOTSUPP},
    {"Renameat2Error", "write error", SEAM_ENTRY(renameat2), EIO},
    {"OpendirDenied", "access denied", SEAM_ENTRY(opendir), EACCES},
    {"OpendirError", "read error", SEAM_ENTRY(opendir), EIO},
    {"ReaddirError", "read error", SEAM_ENTRY(readdir), EIO},
    {"ClosedirError", "read error", SEAM_ENTRY(closedir), EIO, false, true},
    {"FlockBusy", "lock held elsewhere", SEAM_ENTRY(flock), EWOULDBLOCK},
    {"FlockError", "no locks left", SEAM_ENTRY(flock), ENOLCK},
    {"FlockIoError", "lock error", SEAM_ENTRY(flock), EIO},
    {"StatfsError", "file system unknown", SEAM_ENTRY(statfs), EIO},
    {"GetcwdError", "working directory unreadable", SEAM_ENTRY(getcwd), EACCES},
    {"RealpathError", "drive root unresolvable", SEAM_ENTRY(realpath), ENOENT},
    {"GetenvUnset", "variable unset", SEAM_ENTRY(getenv), 0},
    {"ClockError", "clock unreadable", SEAM_ENTRY(clock_gettime), EINVAL},
    {"TimeOfDayError", "clock unreadable", SEAM_ENTRY(gettimeofday), EFAULT},
    {"LocaltimeError", "local time unknown", SEAM_ENTRY(localtime_r), EOVERFLOW},
    {"IsattyNo", "not a terminal", SEAM_ENTRY(isatty), ENOTTY, false, false, false, 0},
    {"ConsoleWriteError", "console gone", SEAM_ENTRY(fwrite), EPIPE, false, false, false, 0},
    {"ConsoleFlushError", "console gone", SEAM_ENTRY(fflush), EPIPE, false, false, false, -1},
};

constexpr unsigned kToss = 1;
constexpr unsigned kScan = 2;

// What the walk finds wrong in the programs today. Each is a fault to mend, not an outcome to
// accept: its walk is skipped with the reason until then, and its line goes when it is mended.
struct OpenFault {
  const char* row;
  unsigned runs;
  const char* what;
};

// None open now; a row goes here, with what it does wrong, when the walk finds a new one.
const std::vector<OpenFault> kOpenFaults = {};

const char* OpenFaultOf(const WalkCase& c, unsigned run) {
  for (const OpenFault& f : kOpenFaults) {
    if (std::strcmp(f.row, c.name) == 0 && (f.runs & run) != 0) return f.what;
  }
  return nullptr;
}

bool IsFlush(const WalkCase& c) {
  for (const char* flush : {"fdatasync", "fsync", "syncfs"}) {
    if (std::strcmp(c.entry.name, flush) == 0) return true;
  }
  return false;
}

void PrintTo(const WalkCase& c, std::ostream* os) {
  *os << c.name;
}

using walk::Mail;
using walk::Outcome;
class FaultWalk : public walk::MailTreeTest {
 protected:
  Outcome RunWithFault(const WalkCase& c, long failing, const std::vector<std::string>& args) {
    support::FaultInjector faults(
        {c.entry, failing, c.err, c.shortTransfer, c.takesEffect, c.result});
    if (c.undoFails) faults.Add({SEAM_ENTRY(ftruncate), 0, EIO});
    Outcome o = Run(args);
    o.fired = faults.fired();
    std::size_t bbs = faults.target().find("/BBS/");
    o.target = bbs == std::string::npos ? faults.target() : faults.target().substr(bbs + 1);
    return o;
  }
};

std::string Describe(const WalkCase& c, long n, const Outcome& o) {
  return std::string(c.what) + ": " + c.entry.name + " #" + std::to_string(n) + " fails (" +
         std::strerror(c.err) + (c.shortTransfer ? ", short" : "") +
         (c.undoFails ? ", its undo fails too" : "") + ")" + (o.fired ? " on " + o.target : "");
}

class TossFaultWalkTest : public FaultWalk, public ::testing::WithParamInterface<WalkCase> {};
class ScanFaultWalkTest : public FaultWalk, public ::testing::WithParamInterface<WalkCase> {};
class ScanBeforeTossFaultWalkTest : public FaultWalk,
                                    public ::testing::WithParamInterface<WalkCase> {};
class PurgeFaultWalkTest : public FaultWalk, public ::testing::WithParamInterface<WalkCase> {};
class AfterKilledScanFaultWalkTest : public FaultWalk,
                                     public ::testing::WithParamInterface<WalkCase> {};
class PurgeMarkFaultWalkTest : public FaultWalk, public ::testing::WithParamInterface<WalkCase> {};
class ScanBeforeOneTossFaultWalkTest : public FaultWalk,
                                       public ::testing::WithParamInterface<WalkCase> {};

TEST_P(TossFaultWalkTest, LosesNothingAndStoresNothingTwice) {
  const WalkCase& c = GetParam();
  if (const char* open = OpenFaultOf(c, kToss)) GTEST_SKIP() << "open fault: " << open;
  for (long n = 1; n <= kWalkLimit; ++n) {
    MakeTree();
    AddMailToToss();
    Outcome faulty = RunWithFault(c, n, {"-T"});
    std::string when = Describe(c, n, faulty);
    if (!faulty.fired) {
      EXPECT_EQ(faulty.exitCode, 0) << when << "\n" << faulty.console;
      CheckToss(true, when + ", a run without failure");
      return;
    }
    CheckTold(faulty, when);
    bool toldAllWell = ToldAllWell(faulty);
    // What a toss could not put on the disk is a failure, even where nothing is lost by it.
    if (IsFlush(c)) {
      EXPECT_FALSE(toldAllWell) << when << "\n" << faulty.console;
    }
    partialTailAllowed_ = c.undoFails;
    CheckToss(toldAllWell, when + (toldAllWell ? ", said nothing" : ""));
    partialTailAllowed_ = false;
    Outcome again = Run({"-T"});
    EXPECT_EQ(again.exitCode, 0) << when << ", second run\n" << again.console;
    CheckToss(true, when + ", after a second run");
    // One failing step is enough to see; the steps after it would repeat it.
    if (HasFailure()) return;
  }
  FAIL() << c.what << ": the run never stops calling " << c.entry.name;
}

TEST_P(ScanFaultWalkTest, LosesNothingAndExportsNothingTwice) {
  const WalkCase& c = GetParam();
  if (const char* open = OpenFaultOf(c, kScan)) GTEST_SKIP() << "open fault: " << open;
  for (long n = 1; n <= kWalkLimit; ++n) {
    MakeTree();
    Outcome faulty = RunWithFault(c, n, {"-S"});
    std::string when = Describe(c, n, faulty);
    if (!faulty.fired) {
      EXPECT_EQ(faulty.exitCode, 0) << when << "\n" << faulty.console;
      CheckScan(true, when + ", a run without failure");
      return;
    }
    CheckTold(faulty, when);
    bool toldAllWell = ToldAllWell(faulty);
    partialTailAllowed_ = c.undoFails;
    CheckScan(toldAllWell, when + (toldAllWell ? ", said nothing" : ""));
    partialTailAllowed_ = false;
    Outcome again = Run({"-S"});
    EXPECT_EQ(again.exitCode, 0) << when << ", second run\n" << again.console;
    CheckScan(true, when + ", after a second run");
    // The scan's own files must not come back into the bases.
    Outcome toss = Run({"-T"});
    EXPECT_EQ(toss.exitCode, 0) << when << ", toss after the scan\n" << toss.console;
    CheckBase("GENERAL", mail_.echomail, mail_.localEchomail, true, when + ", toss after");
    CheckBase("EMAIL", mail_.netmail, mail_.localNetmail, true, when + ", toss after");
    if (HasFailure()) return;
  }
  FAIL() << c.what << ": the run never stops calling " << c.entry.name;
}

// A scan while echomail waits to be tossed: a failed look must not read as "nothing to toss",
// or the mark would move over mail never imported.
TEST_P(ScanBeforeTossFaultWalkTest, LeavesUntossedMailForTheToss) {
  const WalkCase& c = GetParam();
  for (long n = 1; n <= kWalkLimit; ++n) {
    MakeTree();
    AddMailToToss();
    mail_.echoStillToToss = mail_.echoToToss;
    Outcome faulty = RunWithFault(c, n, {"-S"});
    std::string when = Describe(c, n, faulty);
    if (!faulty.fired) {
      EXPECT_EQ(faulty.exitCode, 0) << when << "\n" << faulty.console;
      return;
    }
    CheckTold(faulty, when);
    CheckEchomailWaiting(when + ", after the scan");
    Outcome toss = Run({"-T"});
    EXPECT_EQ(toss.exitCode, 0) << when << ", toss after\n" << toss.console;
    CheckToss(true, when + ", toss after the scan");
    Outcome scan = Run({"-S"});
    EXPECT_EQ(scan.exitCode, 0) << when << ", scan after\n" << scan.console;
    CheckScan(true, when + ", scan after the toss");
    if (HasFailure()) return;
  }
  FAIL() << c.what << ": the run never stops calling " << c.entry.name;
}

// A purge after a toss and a scan, with unsent exports and untossed echomail in the area: what
// it cannot tell about stays, and the next toss imports every message once.
TEST_P(PurgeFaultWalkTest, KeepsUnsentAndUntossedMail) {
  const WalkCase& c = GetParam();
  for (long n = 1; n <= kWalkLimit; ++n) {
    MakeTree();
    AddMailToToss();
    Outcome toss = Run({"-T"});
    Outcome scan = Run({"-S"});
    ASSERT_EQ(toss.exitCode + scan.exitCode, 0) << toss.console << scan.console;
    AddLaterEchomail();
    Outcome faulty = RunWithFault(c, n, {"-P"});
    std::string when = Describe(c, n, faulty);
    if (faulty.fired) {
      CheckTold(faulty, when);
      // What a purge could not put on the disk is a failure, even where nothing is lost by it.
      if (IsFlush(c)) {
        EXPECT_FALSE(ToldAllWell(faulty)) << when << "\n" << faulty.console;
      }
    } else {
      EXPECT_EQ(faulty.exitCode, 0) << when << "\n" << faulty.console;
    }
    CheckExportsKept(when + ", after the purge");
    CheckEchomailWaiting(when + ", after the purge");
    Outcome again = Run({"-T"});
    EXPECT_EQ(again.exitCode, 0) << when << ", toss after\n" << again.console;
    CheckToss(true, when + ", toss after the purge");
    if (!faulty.fired || HasFailure()) return;
  }
  FAIL() << c.what << ": the run never stops calling " << c.entry.name;
}

// A scan killed at a chosen moment of an export: the call named by the row is made, and the
// run ends there, as a kill just after it would end it.
struct KillMoment {
  const char* name;
  bool (*isTheCall)(const char* entry, std::size_t bytes);
};

const KillMoment* killMoment = nullptr;
long killAfter = 0;
long killSeen = 0;

void DieAfter(const char* entry, std::size_t bytes) {
  if (killMoment->isTheCall(entry, bytes) && ++killSeen == killAfter) throw ProgramExit{137};
}

int LinkatThenDie(int fromDir, const char* from, int toDir, const char* to, int flags) {
  // The moment the marker names the message is the one just before the file is linked in place.
  DieAfter("before linkat", 0);
  int rc = RealSysCalls().linkat(fromDir, from, toDir, to, flags);
  if (rc == 0) DieAfter("linkat", 0);
  return rc;
}

ssize_t PwriteThenDie(int fd, const void* buf, std::size_t n, off_t off) {
  // The moment the mark is over the file is the one just before the record's flags are written.
  if (n == 1) DieAfter("before pwrite", n);
  ssize_t rc = RealSysCalls().pwrite(fd, buf, n, off);
  if (rc == static_cast<ssize_t>(n)) DieAfter("pwrite", n);
  return rc;
}

bool Is(const char* entry, const char* name) {
  return std::strcmp(entry, name) == 0;
}

const KillMoment kKillMoments[] = {
    // The marker names the message; nothing is in place yet.
    {"MessageNoted", [](const char* e, std::size_t) { return Is(e, "before linkat"); }},
    // The file is in place, the mark not yet over it, the record not yet sent.
    {"FileInPlace", [](const char* e, std::size_t) { return Is(e, "linkat"); }},
    // The mark is over the file, the record not yet sent.
    {"MarkMoved", [](const char* e, std::size_t n) { return Is(e, "before pwrite") && n == 1; }},
    // The record is sent.
    {"RecordSent", [](const char* e, std::size_t n) { return Is(e, "pwrite") && n == 1; }},
};

class KilledScanMomentTest : public FaultWalk,
                             public ::testing::WithParamInterface<std::tuple<KillMoment, bool>> {};

void PrintTo(const KillMoment& m, std::ostream* os) {
  *os << m.name;
}

TEST_P(KilledScanMomentTest, TheNextRunFinishesTheExportAndNothingGoesOutTwice) {
  const auto& [moment, tossFirst] = GetParam();
  // The first four such calls of the run: netmail and echomail exports alike.
  for (long k = 1; k <= 4; ++k) {
    MakeTree();
    std::string when = std::string("killed after ") + moment.name + " #" + std::to_string(k) +
                       (tossFirst ? ", then a toss" : "");
    {
      support::ScopedSysCalls sys;
      killMoment = &moment;
      killAfter = k;
      killSeen = 0;
      Sys().linkat = &LinkatThenDie;
      Sys().pwrite = &PwriteThenDie;
      Outcome killed = Run({"-S"});
      EXPECT_EQ(killed.exitCode, 137) << when << "\n" << killed.console;
    }
    if (tossFirst) {
      Outcome toss = Run({"-T"});
      EXPECT_EQ(toss.exitCode, 0) << when << "\n" << toss.console;
      CheckBase("GENERAL", mail_.echomail, mail_.localEchomail, true, when);
      CheckBase("EMAIL", mail_.netmail, mail_.localNetmail, true, when);
    }
    Outcome again = Run({"-S"});
    EXPECT_EQ(again.exitCode, 0) << when << "\n" << again.console;
    CheckScan(true, when + ", then a scan");
    EXPECT_FALSE(bbs::FileExists(Host("BBS/DATA/VANTOMIR.SCN"))) << when;
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledScanMomentTest,
                         ::testing::Combine(::testing::ValuesIn(kKillMoments), ::testing::Bool()),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) +
                                  (std::get<1>(p.param) ? "ThenToss" : "ThenScan");
                         });

// A scan killed with files in place and their records not yet marked, then a run that meets a
// failure while it finishes that scan: nothing is stranded or exported twice.
TEST_P(AfterKilledScanFaultWalkTest, FinishesTheKilledScanOnce) {
  const WalkCase& c = GetParam();
  for (long n = 1; n <= kWalkLimit; ++n) {
    MakeTree();
    {
      // Killed with its second file in place: the first batch's names are given, its records
      // not yet marked sent.
      support::ScopedSysCalls sys;
      killMoment = &kKillMoments[1];
      killAfter = 2;
      killSeen = 0;
      Sys().linkat = &LinkatThenDie;
      Sys().pwrite = &PwriteThenDie;
      Outcome killed = Run({"-S"});
      ASSERT_EQ(killed.exitCode, 137) << killed.console;
      ASSERT_FALSE(audit::FindNoCase(Host("BBS/DATA"), "VANTOMIR.SCN").empty());
    }
    Outcome faulty = RunWithFault(c, n, {"-S"});
    std::string when = "after a killed scan, " + Describe(c, n, faulty);
    if (!faulty.fired) {
      EXPECT_EQ(faulty.exitCode, 0) << when << "\n" << faulty.console;
      CheckScan(true, when + ", a run without failure");
      return;
    }
    CheckTold(faulty, when);
    CheckScan(false, when);
    Outcome again = Run({"-S"});
    EXPECT_EQ(again.exitCode, 0) << when << ", second run\n" << again.console;
    CheckScan(true, when + ", after a second run");
    EXPECT_FALSE(bbs::FileExists(Host("BBS/DATA/VANTOMIR.SCN"))) << when;
    if (HasFailure()) return;
  }
  FAIL() << c.what << ": the run never stops calling " << c.entry.name;
}

// Another program deletes a netmail file between the toss's read and its delete: the message is
// in the base and counted, and stays so.
TEST_F(FaultWalk, NetmailAlreadyGoneAtItsDeleteCountsAsDisposed) {
  MakeTree();
  AddMailToToss();
  WalkCase gone{"UnlinkGone", "file gone", SEAM_ENTRY(unlink), ENOENT, false, true};
  Outcome o = RunWithFault(gone, 1, {"-T"});
  ASSERT_TRUE(o.fired);
  EXPECT_NE(o.target.find("NETMAIL"), std::string::npos) << o.target;
  EXPECT_EQ(o.exitCode, 0) << o.console;
  CheckToss(true, "netmail 1.MSG gone at its delete");
}

// -D keeps a tossed netmail file and marks it: only its attribute word is written, so what
// another program changes in the rest of its header meanwhile is kept.
TEST_F(FaultWalk, KeptNetmailGetsOnlyItsAttributeWordWritten) {
  struct Write {
    std::string file;
    off_t at;
    std::size_t size;
  };
  static std::vector<Write>* writes = nullptr;
  static ssize_t (*under)(int, const void*, std::size_t, off_t) = nullptr;
  MakeTree();
  AddMailToToss();
  std::vector<Write> seen;
  support::ScopedSysCalls restore;
  writes = &seen;
  under = restore.saved().pwrite;
  Sys().pwrite = [](int fd, const void* buffer, std::size_t n, off_t at) -> ssize_t {
    writes->push_back({support::detail::FileOfDescriptor(fd), at, n});
    return under(fd, buffer, n, at);
  };
  Outcome o = Run({"-T", "-D"});
  EXPECT_EQ(o.exitCode, 0) << o.console;
  int marked = 0;
  for (const Write& w : seen) {
    if (w.file.find("/NETMAIL/") == std::string::npos) continue;
    ++marked;
    EXPECT_EQ(w.at, static_cast<off_t>(bbs::kStoredAttributeOffset)) << w.file;
    EXPECT_EQ(w.size, 2u) << w.file;
  }
  EXPECT_EQ(marked, 3);
}

// No mark can cover 0.MSG: a store that fails after it takes it back out of the base, so that
// the next toss imports it once, whichever write fails.
TEST_F(FaultWalk, FailedStoreAfterZeroMsgImportsItOnce) {
  const WalkCase full{"WriteDiskFull", "disk full", SEAM_ENTRY(write), ENOSPC};
  for (long n = 1; n <= kWalkLimit; ++n) {
    MakeTree();
    std::vector<std::string> subjects;
    for (int number : {0, 2, 3}) {
      bbs::StoredSpec m;
      m.from = "Echo Poster";
      m.subject = "ZERO-" + std::to_string(number);
      m.text = audit::StoredText(audit::MessageLines(m.subject));
      bbs::WriteFile(Host("BBS/ECHO/GENERAL/" + std::to_string(number) + ".MSG"),
                     bbs::StoredMessage(m));
      mail_.echomail[m.subject] = audit::MessageLines(m.subject);
      subjects.push_back(m.subject);
    }
    Outcome faulty = RunWithFault(full, n, {"-T", "-N"});
    std::string when = Describe(full, n, faulty);
    CheckBase("GENERAL", mail_.echomail, subjects, !faulty.fired, when);
    if (!faulty.fired) return;
    Outcome again = Run({"-T", "-N"});
    EXPECT_EQ(again.exitCode, 0) << when << ", second run\n" << again.console;
    CheckBase("GENERAL", mail_.echomail, subjects, true, when + ", after a second run");
    if (HasFailure()) return;
  }
}

// The host path of the stored message of `directory` (from the BBS home) whose subject is
// `subject`; empty when none.
std::string StoredFileWithSubject(const std::string& hostDir, const std::string& subject) {
  for (const std::string& name : audit::Entries(hostDir)) {
    bbs::Bytes file = audit::ReadWhole(hostDir + "/" + name);
    if (file.size() >= 190 && bbs::ParseStoredMessage(file).subject == subject) {
      return hostDir + "/" + name;
    }
  }
  return {};
}

// An open of the echomail mark that fails once with EIO, as a failing disk does.
int (*realOpen)(const char*, int, mode_t) = nullptr;
bool markOpenFailed = false;
int OpenMarkFailingOnce(const char* path, int flags, mode_t mode) {
  std::string p = path;
  std::string tail = p.size() >= 12 ? p.substr(p.size() - 12) : p;
  for (char& ch : tail) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (!markOpenFailed && tail == "HI_WATER.MRK" && p.find("GENERAL") != std::string::npos) {
    markOpenFailed = true;
    errno = EIO;
    return -1;
  }
  return realOpen(path, flags, mode);
}

// A mark that is there but cannot be opened is never made anew over the old one: that would take
// the whole directory in again.
TEST_F(FaultWalk, AMarkThatCannotBeOpenedIsNeverMadeAnew) {
  MakeTree();
  AddMailToToss();
  ASSERT_EQ(Run({"-T"}).exitCode, 0);
  AddLaterEchomail();
  {
    support::ScopedSysCalls sys;
    realOpen = sys.saved().open;
    markOpenFailed = false;
    Sys().open = &OpenMarkFailingOnce;
    Outcome failed = Run({"-T"});
    EXPECT_TRUE(markOpenFailed);
    EXPECT_NE(failed.exitCode, 0) << failed.console;
  }
  Outcome again = Run({"-T"});
  EXPECT_EQ(again.exitCode, 0) << again.console;
  CheckToss(true, "a toss after the mark could not be opened");
}

// A scan killed once the mark is over a file, before its record is sent; the packer then sends
// the file on and takes it away. The next run must not export the record again.
TEST_F(FaultWalk, AFileUnderTheMarkThatThePackerTookIsNotExportedAgain) {
  // The netmail pass, which has no mark, sends its records first.
  for (long k = 1; k <= 2; ++k) {
    MakeTree();
    std::string when = "killed with the mark over echomail export #" + std::to_string(k);
    {
      support::ScopedSysCalls sys;
      killMoment = &kKillMoments[2];
      killAfter = static_cast<long>(mail_.localNetmail.size()) + k;
      killSeen = 0;
      Sys().linkat = &LinkatThenDie;
      Sys().pwrite = &PwriteThenDie;
      ASSERT_EQ(Run({"-S"}).exitCode, 137) << when;
    }
    // The packer packs and deletes every echomail export it finds.
    long taken = 0;
    for (const std::string& s : mail_.localEchomail) {
      std::string file = StoredFileWithSubject(Host("BBS/ECHO/GENERAL"), s);
      if (!file.empty()) {
        ASSERT_EQ(::unlink(file.c_str()), 0) << file;
        ++taken;
      }
    }
    ASSERT_GE(taken, k) << when;
    Outcome again = Run({"-S"});
    EXPECT_EQ(again.exitCode, 0) << when << "\n" << again.console;
    audit::StoredContents files = audit::ReadStoredDirectory(Host("BBS/ECHO/GENERAL"), {});
    for (std::size_t i = 0; i < mail_.localEchomail.size(); ++i) {
      const std::string& s = mail_.localEchomail[i];
      // Those the mark was over went out once, with the killed scan.
      if (static_cast<long>(i) < k) {
        EXPECT_EQ(files.count[s], 0) << when << ": " << s;
      }
    }
    if (HasFailure()) return;
  }
}

// A purge whose new mark cannot be written keeps the message the old mark names, so that the old
// mark stays trusted: a tossed message that could not be deleted is not tossed again.
TEST_P(PurgeMarkFaultWalkTest, KeepsTheOldMarkTrusted) {
  const WalkCase& c = GetParam();
  for (long n = 1; n <= kWalkLimit; ++n) {
    MakeTree();
    AddMailToToss();
    ASSERT_EQ(Run({"-T"}).exitCode + Run({"-S"}).exitCode, 0);
    // The packer has sent the last export, whose number the mark holds; the first waits. A tossed
    // message stays, read-only.
    std::string sent = StoredFileWithSubject(Host("BBS/ECHO/GENERAL"), mail_.localEchomail.back());
    ASSERT_FALSE(sent.empty());
    bbs::Bytes bytes = bbs::ReadFile(sent);
    std::uint16_t attribute = bbs::Word(bytes, bbs::kStoredAttributeOffset) | bbs::kAttrSent;
    bytes[bbs::kStoredAttributeOffset] = static_cast<std::uint8_t>(attribute & 0xFF);
    bytes[bbs::kStoredAttributeOffset + 1] = static_cast<std::uint8_t>(attribute >> 8);
    bbs::WriteFile(sent, bytes);
    ASSERT_EQ(::chmod(Host("BBS/ECHO/GENERAL/3.MSG").c_str(), 0444), 0);
    AddLaterEchomail();
    Outcome faulty = RunWithFault(c, n, {"-P"});
    std::string when = Describe(c, n, faulty);
    Outcome toss = Run({"-T"});
    EXPECT_EQ(toss.exitCode, 0) << when << ", toss after\n" << toss.console;
    CheckToss(true, when + ", toss after the purge");
    if (!faulty.fired || HasFailure()) return;
  }
  FAIL() << c.what << ": the run never stops calling " << c.entry.name;
}

// A scan while one echomail message waits to be tossed: a look at it that fails must not read as
// "nothing to toss" (with more waiting, a later look finds one of them).
TEST_P(ScanBeforeOneTossFaultWalkTest, LeavesTheOneUntossedMessageForTheToss) {
  const WalkCase& c = GetParam();
  for (long n = 1; n <= kWalkLimit; ++n) {
    MakeTree();
    PutEchomail(2);
    Outcome faulty = RunWithFault(c, n, {"-S"});
    std::string when = Describe(c, n, faulty);
    Outcome toss = Run({"-T"});
    EXPECT_EQ(toss.exitCode, 0) << when << ", toss after\n" << toss.console;
    CheckBase("GENERAL", mail_.echomail, {"ECHO-2"}, true, when + ", toss after the scan");
    if (!faulty.fired || HasFailure()) return;
  }
  FAIL() << c.what << ": the run never stops calling " << c.entry.name;
}

const WalkCase kLookFaults[] = {
    {"StatError", "read error", SEAM_ENTRY(stat), EIO},
    {"StatDenied", "access denied", SEAM_ENTRY(stat), EACCES},
    {"OpendirError", "read error", SEAM_ENTRY(opendir), EIO},
    {"ReaddirError", "read error", SEAM_ENTRY(readdir), EIO},
};

const WalkCase kMarkWriteFaults[] = {
    {"WriteDiskFull", "disk full", SEAM_ENTRY(write), ENOSPC},
    {"FdatasyncError", "flush failed", SEAM_ENTRY(fdatasync), EIO},
    {"FsyncError", "flush failed", SEAM_ENTRY(fsync), EIO},
    {"RenameError", "write error", SEAM_ENTRY(rename), EIO},
    {"OpenDiskFull", "disk full", SEAM_ENTRY(open), ENOSPC},
};

std::string WalkName(const ::testing::TestParamInfo<WalkCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Calls, TossFaultWalkTest, ::testing::ValuesIn(kWalks), WalkName);
INSTANTIATE_TEST_SUITE_P(Calls, ScanFaultWalkTest, ::testing::ValuesIn(kWalks), WalkName);
INSTANTIATE_TEST_SUITE_P(Calls, ScanBeforeTossFaultWalkTest, ::testing::ValuesIn(kWalks), WalkName);
INSTANTIATE_TEST_SUITE_P(Calls, PurgeFaultWalkTest, ::testing::ValuesIn(kWalks), WalkName);
INSTANTIATE_TEST_SUITE_P(Calls, AfterKilledScanFaultWalkTest, ::testing::ValuesIn(kWalks),
                         WalkName);
INSTANTIATE_TEST_SUITE_P(Calls, PurgeMarkFaultWalkTest, ::testing::ValuesIn(kMarkWriteFaults),
                         WalkName);
INSTANTIATE_TEST_SUITE_P(Calls, ScanBeforeOneTossFaultWalkTest, ::testing::ValuesIn(kLookFaults),
                         WalkName);

}  // namespace
