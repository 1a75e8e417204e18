// ScanArea when a step of an export fails: the message is neither lost nor sent twice.
#include <gtest/gtest.h>

#include "common/host/console.h"
#include "common/host/program_exit.h"
#include "common/host/syscalls.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fault_injection.h"
#include "tests/support/outcomes.h"
#include "tests/support/temp_drive.h"
#include "tools/bbs_builder.h"
#include "vantomir/journal/scan_marker.h"
#include "vantomir/scan/scan_area.h"

namespace {

// The process's open-file limit at `soft` (0: the hard limit, as vantomir raises it) for a scope,
// put back at its end even when an assertion leaves the test early.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t soft) {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &before_) == 0;
    rlimit now = before_;
    now.rlim_cur = soft == 0 ? before_.rlim_max : soft;
    ok_ = ok_ && ::setrlimit(RLIMIT_NOFILE, &now) == 0;
  }
  ~OpenFileLimit() {
    if (ok_) (void)::setrlimit(RLIMIT_NOFILE, &before_);
  }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  rlimit before_{};
  bool ok_ = false;
};

// Calls counted from 1 per kind; the calls from `...From` to `...To` fail.
int flagsCalls = 0, flagsFrom = 0, flagsTo = 0;
int markCalls = 0, markFrom = 0, markTo = 0;
int writeCalls = 0;

bool Failing(int& calls, int from, int to) {
  ++calls;
  return calls >= from && calls <= to;
}

bool marksHooked = false;

// The two-byte updates of HI_WATER.MRK in place, while the walk moves it.
ssize_t MarkPwrite(int fd, const void* buf, std::size_t n, off_t off) {
  if (marksHooked && n == 2 && Failing(markCalls, markFrom, markTo)) {
    errno = ENOSPC;
    return -1;
  }
  return RealSysCalls().pwrite(fd, buf, n, off);
}

// The 1-byte rewrite of a record's Flags.
ssize_t FailingFlagsWrite(int fd, const void* buf, std::size_t n, off_t off) {
  if (n == 1 && Failing(flagsCalls, flagsFrom, flagsTo)) {
    errno = EIO;
    return -1;
  }
  return MarkPwrite(fd, buf, n, off);
}

int noteCalls = 0, noteFails = 0;

// The writes that note a batch in the run marker, whole 64-byte records (its records, then its
// header): the `noteFails`-th fails.
ssize_t FailingNoteWrite(int fd, const void* buf, std::size_t n, off_t off) {
  if (n >= 64 && n % 64 == 0 && ++noteCalls == noteFails) {
    errno = ENOSPC;
    return -1;
  }
  return RealSysCalls().pwrite(fd, buf, n, off);
}

// The two-byte write that makes a missing HI_WATER.MRK.
ssize_t FailingMarkWrite(int fd, const void* buf, std::size_t n) {
  if (n == 2 && Failing(markCalls, markFrom, markTo)) {
    errno = ENOSPC;
    return -1;
  }
  return RealSysCalls().write(fd, buf, n);
}

// Any read that is not a whole .HDR record: the message's lines.
ssize_t FailingTextRead(int fd, void* buf, std::size_t n, off_t off) {
  if (n != bbs::kRecordSize) {
    errno = EIO;
    return -1;
  }
  return RealSysCalls().pread(fd, buf, n, off);
}

// The stored message goes out in one write of more than the two bytes of a mark: half of it
// lands, then the disk is full.
ssize_t HalfThenFull(int fd, const void* buf, std::size_t n) {
  if (n <= 2) return RealSysCalls().write(fd, buf, n);
  if (++writeCalls == 1) return RealSysCalls().write(fd, buf, n / 2);
  errno = ENOSPC;
  return -1;
}

struct Fault {
  const char* name;
  void (*install)();
  int exported;  // records exported whole before the failure
};

void PrintTo(const Fault& fault, std::ostream* os) {
  *os << fault.name;
}

// An area of two local messages, the marker made, as a scan of the area finds them.
class ScanTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok()) << drive_.problem();
    bbs::MakeDirs(drive_.Host("MSGS"));
    bbs::MakeDirs(drive_.Host("ECHO"));
    bbs::MakeDirs(drive_.Host("DATA"));
    bbs::Bytes hdr, dat;
    for (const char* subject : {"first", "second"}) {
      bbs::RecordSpec rec;
      rec.fromName1 = "SYSOP";
      rec.toName1 = "ALL";
      rec.subject = subject;
      bbs::Bytes r = bbs::AppendLocalMessage(dat, rec, {"Some text.", "More."});
      hdr.insert(hdr.end(), r.begin(), r.end());
    }
    bbs::WriteFile(drive_.Host("MSGS/AREA.HDR"), hdr);
    bbs::WriteFile(drive_.Host("MSGS/AREA.DAT"), dat);
    before_ = hdr;
    run_.Config.MsgsPath = "C:\\MSGS\\";
    run_.Config.DataPath = "C:\\DATA\\";
    ASSERT_TRUE(OpenScanMarker(run_, scanRun_.marker));
    run_.Config.AddressTable[0] = {2, 250, 10};
    area_.Record.BaseName = "AREA";
    area_.Record.MsgDirectory = "C:\\ECHO\\";
    area_.Record.AreaType = 1;
    area_.Record.AreaTypeWord = 1;
    flagsCalls = markCalls = writeCalls = noteCalls = 0;
    marksHooked = false;
    flagsFrom = markFrom = 1;
    flagsTo = markTo = 1000;
  }

  // One area's scan and the end of its run, where its batch goes out.
  void Scan() {
    support::AddOutcome(scanned_, ScanArea(run_, area_, scanRun_));
    ConsoleLineEnd();  // as the driver ends the area's line
    support::AddOutcome(scanned_, FinishScanRun(run_, scanRun_));
  }

  // Scan() with the system calls `hook` sets for it alone; what it wrote on the console.
  std::string ScanSaying(const std::function<void()>& hook) {
    support::ScopedSysCalls sys;
    hook();
    ::testing::internal::CaptureStdout();
    Scan();
    return ::testing::internal::GetCapturedStdout();
  }

  // The batch of two stopped at a failed flush: the run says so and counts it failed.
  void ExpectBatchStopped(const std::string& console) {
    EXPECT_TRUE(scanned_.storeFailed);
    ExpectEndFailure("C:\\ECHO\\ export failed: 2 messages wait for the next scan");
    EXPECT_EQ(console.find("export failed"), std::string::npos) << "the driver says it";
    EXPECT_EQ(scanned_.counts.Done, 0);
    EXPECT_EQ(scanned_.counts.Failed, 1);
  }

  // The run's end tells `line`, with the reason under it.
  void ExpectEndFailure(const std::string& line) {
    ASSERT_EQ(scanned_.endFailures.size(), 2u);
    EXPECT_EQ(scanned_.endFailures[0], line);
    EXPECT_EQ(scanned_.endFailures[1].rfind("  (", 0), 0u) << scanned_.endFailures[1];
  }

  // AREA's base made anew with `count` messages entered on the BBS.
  void WriteLocalMessages(std::size_t count) {
    bbs::Bytes hdr, dat;
    for (std::size_t i = 0; i < count; ++i) {
      bbs::RecordSpec rec;
      rec.fromName1 = "SYSOP";
      rec.toName1 = "ALL";
      rec.subject = "message " + std::to_string(i);
      bbs::Bytes r = bbs::AppendLocalMessage(dat, rec, {"Some text."});
      hdr.insert(hdr.end(), r.begin(), r.end());
    }
    bbs::WriteFile(drive_.Host("MSGS/AREA.HDR"), hdr);
    bbs::WriteFile(drive_.Host("MSGS/AREA.DAT"), dat);
  }

  std::vector<std::string> StoredMessages() {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(drive_.Host("ECHO").c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.substr(name.size() - 4) == ".msg") names.push_back(name);
      }
      ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  support::TempDrive drive_;
  support::ScopedSysCalls sys_;
  RunSettings run_;
  AreaInRun area_;
  ScanRun scanRun_;      // its marker made before the scan, closed by the test
  AreaOutcome scanned_;  // what Scan() did, the area and the end of its run together
  bbs::Bytes before_;
};

class ScanFaultTest : public ScanTree, public ::testing::WithParamInterface<Fault> {};

// Whatever fails, once the next run has finished what the marker noted: a record is sent exactly
// when its file is there, and the mark covers the files and nothing beyond them.
TEST_P(ScanFaultTest, FailedExportLeavesEveryRecordSentExactlyWhenItsFileIsThere) {
  {
    support::ScopedSysCalls sys;
    GetParam().install();
    Scan();
  }
  EXPECT_TRUE(scanned_.storeFailed);
  CloseScanMarker(run_, scanRun_.marker);
  RunSettings next;
  ScanMarkerFile nextMarker;
  next.Config = run_.Config;
  FinishInterruptedScan(next, nextMarker);
  EXPECT_FALSE(bbs::FileExists(drive_.Host("DATA/vantomir.scn")));

  std::vector<std::string> files = StoredMessages();
  bbs::Bytes hdr = bbs::ReadFile(drive_.Host("MSGS/AREA.HDR"));
  ASSERT_EQ(hdr.size(), before_.size());
  std::size_t sent = 0;
  for (std::size_t k = 0; k * bbs::kRecordSize < hdr.size(); ++k) {
    bool isSent = (hdr[k * bbs::kRecordSize + bbs::kRecordFlagsOffset] & bbs::kMsgSent) != 0;
    // Records go out in order: a sent one follows only sent ones.
    EXPECT_EQ(isSent, k < files.size()) << "record " << k;
    if (isSent) ++sent;
  }
  EXPECT_EQ(sent, files.size());
  EXPECT_LE(files.size(), static_cast<std::size_t>(2));
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < files.size(); ++i) expected.push_back(std::to_string(i + 2) + ".msg");
  EXPECT_EQ(files, expected);
  bbs::Bytes mark = bbs::ReadFile(drive_.Host("ECHO/hi_water.mrk"));
  ASSERT_EQ(mark.size(), 2u);
  EXPECT_EQ(bbs::Word(mark, 0), files.empty() ? 1 : files.size() + 1);
}

TEST_F(ScanFaultTest, FlagsThatCannotBeWrittenLeaveTheBatchForTheNextRun) {
  bbs::WriteFile(drive_.Host("ECHO/9.msg"), bbs::Bytes(bbs::kStoredHeaderSize, 0));
  bbs::WriteFile(drive_.Host("ECHO/hi_water.mrk"), {9, 0});
  std::string console;
  {
    support::ScopedSysCalls sys;
    Sys().pwrite = &FailingFlagsWrite;
    ::testing::internal::CaptureStdout();
    Scan();
    console = ::testing::internal::GetCapturedStdout();
  }
  EXPECT_TRUE(scanned_.storeFailed);
  EXPECT_TRUE(scanRun_.marker.batchKept);
  // The batch goes out after the area's line: its failure is told at the run's end, with the
  // reason.
  EXPECT_EQ(console, "    2\n");
  ExpectEndFailure("C:\\ECHO\\ export failed: 2 messages wait for the next scan");
  EXPECT_EQ(scanned_.counts.Failed, 1);
  CloseScanMarker(run_, scanRun_.marker);
  ASSERT_TRUE(bbs::FileExists(drive_.Host("DATA/vantomir.scn")));
  RunSettings next;
  ScanMarkerFile nextMarker;
  next.Config = run_.Config;
  FinishInterruptedScan(next, nextMarker);
  EXPECT_EQ(StoredMessages(), (std::vector<std::string>{"10.msg", "11.msg", "9.msg"}));
  bbs::Bytes hdr = bbs::ReadFile(drive_.Host("MSGS/AREA.HDR"));
  EXPECT_NE(hdr[bbs::kRecordFlagsOffset] & bbs::kMsgSent, 0);
  EXPECT_NE(hdr[bbs::kRecordSize + bbs::kRecordFlagsOffset] & bbs::kMsgSent, 0);
  EXPECT_EQ(bbs::Word(bbs::ReadFile(drive_.Host("ECHO/hi_water.mrk")), 0), 11);
}

// Another node changes records while the scan works ahead of them: on the first file put in
// place, it gives record 2 a new subject, kills record 3 and marks record 4 not to be exported.
std::string changedHdr;
bool changed = false;

int LinkatThenAnotherNodeWrites(int fromDir, const char* from, int toDir, const char* to,
                                int flags) {
  int rc = RealSysCalls().linkat(fromDir, from, toDir, to, flags);
  if (rc == 0 && !changed) {
    changed = true;
    bbs::Bytes hdr = bbs::ReadFile(changedHdr);
    bbs::PutPascal(hdr, bbs::kRecordSize + bbs::kRecordSubjectOffset, bbs::kRecordSubjectCapacity,
                   "changed meanwhile");
    hdr[2 * bbs::kRecordSize + bbs::kRecordFlagsOffset] |= bbs::kMsgKilled;
    hdr[3 * bbs::kRecordSize + bbs::kRecordFlagsOffset] |= bbs::kMsgNoExport;
    bbs::WriteFile(changedHdr, hdr);
  }
  return rc;
}

TEST_F(ScanFaultTest, RecordsAnotherNodeChangesMeanwhileGoOutAsTheyAreNow) {
  bbs::Bytes hdr, dat;
  for (const char* subject : {"one", "two", "three", "four", "five", "six"}) {
    bbs::RecordSpec rec;
    rec.fromName1 = "SYSOP";
    rec.toName1 = "ALL";
    rec.subject = subject;
    bbs::Bytes r = bbs::AppendLocalMessage(dat, rec, {"Some text."});
    hdr.insert(hdr.end(), r.begin(), r.end());
  }
  bbs::WriteFile(drive_.Host("MSGS/AREA.HDR"), hdr);
  bbs::WriteFile(drive_.Host("MSGS/AREA.DAT"), dat);
  changedHdr = drive_.Host("MSGS/AREA.HDR");
  changed = false;
  {
    support::ScopedSysCalls sys;
    Sys().linkat = &LinkatThenAnotherNodeWrites;
    Scan();
  }
  EXPECT_FALSE(scanned_.storeFailed);
  EXPECT_EQ(StoredMessages(), (std::vector<std::string>{"2.msg", "3.msg", "4.msg", "5.msg"}));
  std::vector<std::string> subjects;
  for (const char* name : {"2.msg", "3.msg", "4.msg", "5.msg"}) {
    bbs::StoredSpec m = bbs::ParseStoredMessage(bbs::ReadFile(drive_.Host("ECHO/") + name));
    subjects.push_back(m.subject);
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{"one", "changed meanwhile", "five", "six"}));
  bbs::Bytes after = bbs::ReadFile(drive_.Host("MSGS/AREA.HDR"));
  const std::uint8_t flags[] = {bbs::kMsgSent,     bbs::kMsgSent, bbs::kMsgKilled,
                                bbs::kMsgNoExport, bbs::kMsgSent, bbs::kMsgSent};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(after[i * bbs::kRecordSize + bbs::kRecordFlagsOffset], flags[i]) << "record " << i;
  }
}

// A scan of more messages than the process may open files: the batch goes out early, whenever
// the run holds as many as it may, and every message goes out.
TEST_F(ScanFaultTest, MoreMessagesThanOpenFilesAllGoOut) {
  constexpr std::size_t kMessages = 600;
  WriteLocalMessages(kMessages);
  std::string console;
  {
    OpenFileLimit low(160);
    ASSERT_TRUE(low.ok());
    ::testing::internal::CaptureStdout();
    Scan();
    console = ::testing::internal::GetCapturedStdout();
  }
  EXPECT_FALSE(scanned_.storeFailed) << console;
  EXPECT_EQ(scanned_.counts.Done, static_cast<std::int32_t>(kMessages));
  EXPECT_EQ(StoredMessages().size(), kMessages);
  bbs::Bytes after = bbs::ReadFile(drive_.Host("MSGS/AREA.HDR"));
  for (std::size_t k = 0; k < kMessages; ++k) {
    EXPECT_NE(after[k * bbs::kRecordSize + bbs::kRecordFlagsOffset] & bbs::kMsgSent, 0)
        << "record " << k;
  }
  EXPECT_EQ(bbs::Word(bbs::ReadFile(drive_.Host("ECHO/hi_water.mrk")), 0), kMessages + 1);
}

// The directory of the stored messages lies on a file system of its own, whose flush fails: the
// run marker's flush does not stand for it, so no file is named and no record marked.
std::string echoHost;

int StatEchoElsewhere(const char* path, struct stat* st) {
  int rc = RealSysCalls().stat(path, st);
  if (rc == 0 && echoHost == path) st->st_dev ^= 0x5A5A;
  return rc;
}

int SyncfsFailingOnEcho(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096] = {};
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n > 0 && echoHost == std::string(target, static_cast<std::size_t>(n))) {
    errno = EIO;
    return -1;
  }
  return RealSysCalls().syncfs(fd);
}

TEST_F(ScanFaultTest, AFailedFlushOfTheFilesNamesNoneThoughTheMarkersFlushWentWell) {
  char resolved[4096];
  ASSERT_NE(::realpath(drive_.Host("ECHO").c_str(), resolved), nullptr);
  echoHost = resolved;
  ExpectBatchStopped(ScanSaying([] {
    Sys().stat = &StatEchoElsewhere;
    Sys().syncfs = &SyncfsFailingOnEcho;
  }));
  EXPECT_EQ(StoredMessages(), std::vector<std::string>{});
  EXPECT_EQ(bbs::ReadFile(drive_.Host("MSGS/AREA.HDR")), before_);
}

// The batch's three flushes of the one file system, the one of `failingFlush` failing: before any
// name (the notes and files), before any record is marked (the names), before the note goes (the
// marks and flags). What the failed flush covers is let go of by nobody: the run says so, and
// once the next run has finished the note, a record is sent exactly when its file is there.
int flushCalls = 0, failingFlush = 0;

int FailingBatchFlush(int fd) {
  if (++flushCalls == failingFlush) {
    errno = EIO;
    return -1;
  }
  return RealSysCalls().syncfs(fd);
}

class BatchFlushTest : public ScanTree, public ::testing::WithParamInterface<int> {};

TEST_P(BatchFlushTest, AFailedFlushLetsGoOfNothingItCovers) {
  flushCalls = 0;
  failingFlush = GetParam();
  ExpectBatchStopped(ScanSaying([] { Sys().syncfs = &FailingBatchFlush; }));
  // The records are marked only after the names' flush.
  if (failingFlush < 3) {
    EXPECT_EQ(bbs::ReadFile(drive_.Host("MSGS/AREA.HDR")), before_);
  }
  // Once names are given, the note stays for the next run.
  EXPECT_EQ(scanRun_.marker.batchKept, failingFlush > 1);
  CloseScanMarker(run_, scanRun_.marker);
  RunSettings next;
  ScanMarkerFile nextMarker;
  next.Config = run_.Config;
  FinishInterruptedScan(next, nextMarker);
  std::vector<std::string> files = StoredMessages();
  bbs::Bytes hdr = bbs::ReadFile(drive_.Host("MSGS/AREA.HDR"));
  for (std::size_t k = 0; k < 2; ++k) {
    bool sent = (hdr[k * bbs::kRecordSize + bbs::kRecordFlagsOffset] & bbs::kMsgSent) != 0;
    EXPECT_EQ(sent, k < files.size()) << "record " << k;
  }
}

// A batch noted in more records than the marker writes at once, stopped once its files have
// names: the next run finds every one of them in the note.
TEST_F(ScanTree, ABatchNotedPieceByPieceIsFinishedWhole) {
  constexpr std::size_t kMessages = 2100;
  WriteLocalMessages(kMessages);
  flushCalls = 0;
  failingFlush = 2;  // the names'
  std::string console;
  {
    OpenFileLimit high(0);  // so that the batch goes out as one
    ASSERT_TRUE(high.ok());
    console = ScanSaying([] { Sys().syncfs = &FailingBatchFlush; });
  }
  ASSERT_TRUE(scanRun_.marker.batchKept) << console;
  ASSERT_EQ(StoredMessages().size(), kMessages);
  CloseScanMarker(run_, scanRun_.marker);
  RunSettings next;
  ScanMarkerFile nextMarker;
  next.Config = run_.Config;
  FinishInterruptedScan(next, nextMarker);
  bbs::Bytes hdr = bbs::ReadFile(drive_.Host("MSGS/AREA.HDR"));
  for (std::size_t k = 0; k < kMessages; ++k) {
    ASSERT_NE(hdr[k * bbs::kRecordSize + bbs::kRecordFlagsOffset] & bbs::kMsgSent, 0)
        << "record " << k;
  }
  EXPECT_EQ(bbs::Word(bbs::ReadFile(drive_.Host("ECHO/hi_water.mrk")), 0), kMessages + 1);
}

std::string FlushName(const ::testing::TestParamInfo<int>& p) {
  static const char* const kFlushes[] = {"", "NotesAndFiles", "Names", "MarksAndFlags"};
  return kFlushes[p.param];
}

INSTANTIATE_TEST_SUITE_P(Flushes, BatchFlushTest, ::testing::Values(1, 2, 3), FlushName);

// A flag given back for an older release's marker that cannot be put on the disk keeps the
// marker, which would give it back again: the run ends there.
int FailingFdatasync(int) {
  errno = EIO;
  return -1;
}

TEST_F(ScanTree, AnOlderMarkersFlagThatCannotBeFlushedKeepsTheMarker) {
  bbs::WriteFile(drive_.Host("DATA/MBASES.DAT"), bbs::AreaRecord({"AREA", "C:\\ECHO\\", 0, 1}));
  bbs::Bytes marker(76, 0);
  marker[0] = 2;  // an area
  marker[3] = 1;  // taken off the new-mail list
  bbs::PutPascal(marker, 4, 8, "AREA");
  bbs::PutPascal(marker, 13, 40, "C:\\ECHO\\");
  CloseScanMarker(run_, scanRun_.marker);
  bbs::WriteFile(drive_.Host("DATA/vantomir.scn"), marker);
  RunSettings next;
  ScanMarkerFile nextMarker;
  next.Config = run_.Config;
  int code = 0;
  {
    support::ScopedSysCalls sys;
    Sys().fdatasync = &FailingFdatasync;
    ::testing::internal::CaptureStdout();
    try {
      FinishInterruptedScan(next, nextMarker);
    } catch (const ProgramExit& exit) {
      code = exit.code;
    }
    (void)::testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(code, kExitStoreFailed);
  EXPECT_TRUE(bbs::FileExists(drive_.Host("DATA/vantomir.scn")));
  RunSettings again;
  ScanMarkerFile againMarker;
  again.Config = run_.Config;
  FinishInterruptedScan(again, againMarker);
  EXPECT_FALSE(bbs::FileExists(drive_.Host("DATA/vantomir.scn")));
  bbs::Bytes areas = bbs::ReadFile(drive_.Host("DATA/MBASES.DAT"));
  EXPECT_NE(bbs::Word(areas, bbs::kAreaFlagsOffset) & bbs::kAreaNewMail, 0);
}

// A run marker an older release left, noting one area's batch behind its record, or one message
// in the record itself: the next run marks the record of the file in place and moves the mark
// over it, once; a second take changes nothing.
// Where an earlier release noted the one message going out of the one area.
enum class OlderLayout {
  kInTheRecord,      // in the 74-byte record, at 54
  kBehindTheRecord,  // counted at 74, behind the record
  kAreaOfTheRun,     // the record's kind 3: areas counted at 74, each a 56-byte head and entries
};

struct OlderMarker {
  const char* name;
  OlderLayout layout;
};

class OlderMarkerTest : public ScanTree, public ::testing::WithParamInterface<OlderMarker> {};

TEST_P(OlderMarkerTest, IsTakenUpOnce) {
  bbs::StoredSpec m;
  m.subject = "first";
  bbs::Bytes file = bbs::StoredMessage(m);
  bbs::WriteFile(drive_.Host("ECHO/2.msg"), file);
  bbs::WriteFile(drive_.Host("ECHO/hi_water.mrk"), {1, 0});
  bbs::Bytes head(56, 0);
  head[0] = 2;  // an area
  bbs::PutPascal(head, 4, 8, "AREA");
  bbs::PutPascal(head, 13, 40, "C:\\ECHO\\");
  bbs::Bytes marker(76, 0);
  std::copy(head.begin(), head.begin() + 54, marker.begin());
  bbs::Bytes entry(19, 0);
  bbs::PutLong(entry, 0, 0);  // record 0
  bbs::PutWord(entry, 4, 2);  // 2.MSG
  entry[6] = bbs::kMsgSent;
  bbs::PutLong(entry, 7, static_cast<std::uint32_t>(file.size()));
  std::uint64_t hash = ContentHash(file.data(), file.size());
  bbs::PutLong(entry, 11, static_cast<std::uint32_t>(hash));
  bbs::PutLong(entry, 15, static_cast<std::uint32_t>(hash >> 32));
  switch (GetParam().layout) {
    case OlderLayout::kInTheRecord:
      marker[54] = 1;
      std::copy(entry.begin(), entry.end(), marker.begin() + 55);
      break;
    case OlderLayout::kBehindTheRecord:
      bbs::PutWord(marker, 74, 1);
      marker.insert(marker.end(), entry.begin(), entry.end());
      break;
    case OlderLayout::kAreaOfTheRun:
      marker.assign(76, 0);
      marker[0] = 3;
      bbs::PutWord(marker, 74, 1);  // one area
      bbs::PutWord(head, 54, 1);    // one entry
      marker.insert(marker.end(), head.begin(), head.end());
      marker.insert(marker.end(), entry.begin(), entry.end());
      break;
  }
  CloseScanMarker(run_, scanRun_.marker);
  bbs::WriteFile(drive_.Host("DATA/vantomir.scn"), marker);
  for (int take = 0; take < 2; ++take) {
    RunSettings next;
    ScanMarkerFile nextMarker;
    next.Config = run_.Config;
    FinishInterruptedScan(next, nextMarker);
    EXPECT_FALSE(bbs::FileExists(drive_.Host("DATA/vantomir.scn"))) << "take " << take;
    bbs::Bytes hdr = bbs::ReadFile(drive_.Host("MSGS/AREA.HDR"));
    EXPECT_EQ(hdr[bbs::kRecordFlagsOffset], bbs::kMsgSent) << "take " << take;
    EXPECT_EQ(hdr[bbs::kRecordSize + bbs::kRecordFlagsOffset], 0) << "take " << take;
    EXPECT_EQ(bbs::Word(bbs::ReadFile(drive_.Host("ECHO/hi_water.mrk")), 0), 2) << "take " << take;
    EXPECT_EQ(StoredMessages(), std::vector<std::string>{"2.msg"}) << "take " << take;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Releases, OlderMarkerTest,
    ::testing::Values(OlderMarker{"BatchBehindTheRecord", OlderLayout::kBehindTheRecord},
                      OlderMarker{"MessageInTheRecord", OlderLayout::kInTheRecord},
                      OlderMarker{"EveryAreaOfTheRun", OlderLayout::kAreaOfTheRun}),
    [](const auto& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Faults, ScanFaultTest,
    ::testing::Values(
        Fault{"FlagsRewrite", [] { Sys().pwrite = &FailingFlagsWrite; }, 0},
        Fault{"SecondFlagsRewrite",
              [] {
                flagsFrom = 2;
                Sys().pwrite = &FailingFlagsWrite;
              },
              1},
        Fault{"TextRead", [] { Sys().pread = &FailingTextRead; }, 0},
        // The first two-byte write makes the missing mark; the walk then moves it in place.
        Fault{"MarkWrite",
              [] {
                markFrom = markTo = 2;
                marksHooked = true;
                Sys().write = &FailingMarkWrite;
                Sys().pwrite = &MarkPwrite;
              },
              1},
        Fault{"ShortWrite", [] { Sys().write = &HalfThenFull; }, 0},
        Fault{"MarkerNote",
              [] {
                noteFails = 1;
                Sys().pwrite = &FailingNoteWrite;
              },
              0},
        Fault{"SecondMarkerNote",
              [] {
                noteFails = 2;
                Sys().pwrite = &FailingNoteWrite;
              },
              1}),
    [](const ::testing::TestParamInfo<Fault>& p) { return std::string(p.param.name); });

}  // namespace
