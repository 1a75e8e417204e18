// ScanArea when a step of an export fails: the message is neither lost nor sent twice.
#include <gtest/gtest.h>

#include "common/console.h"

#include <dirent.h>
#include <sys/mman.h>
#include <cerrno>

#include <algorithm>
#include <string>
#include <vector>

#include "common/syscalls.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_drive.h"
#include "tools/bbs_builder.h"
#include "vantomir/scan/scan_area.h"
#include "vantomir/scan/scan_marker.h"

namespace {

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

// A mapped mark word or marker record cannot fail to be stored; the write it falls back to can.
void* NoMapping(void*, std::size_t, int, int, int, off_t) {
  errno = ENODEV;
  return MAP_FAILED;
}

int noteCalls = 0, noteFails = 0;

// The 20-byte note of the message in hand in the run marker: the `noteFails`-th fails.
ssize_t FailingNoteWrite(int fd, const void* buf, std::size_t n, off_t off) {
  if (n == 20 && ++noteCalls == noteFails) {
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

class ScanFaultTest : public ::testing::TestWithParam<Fault> {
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
    ASSERT_TRUE(OpenScanMarker(run_));
    run_.Config.AddressTable[0] = {2, 250, 10};
    run_.Area.BaseName = "AREA";
    run_.Area.MsgDirectory = "C:\\ECHO\\";
    run_.Area.AreaType = 1;
    run_.Area.AreaTypeWord = 1;
    flagsCalls = markCalls = writeCalls = noteCalls = 0;
    marksHooked = false;
    flagsFrom = markFrom = 1;
    flagsTo = markTo = 1000;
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
  RunState run_;
  bbs::Bytes before_;
};

TEST_P(ScanFaultTest, FailedExportLeavesTheRecordUnsentAndNoFileBehind) {
  {
    support::ScopedSysCalls sys;
    GetParam().install();
    ScanArea(run_);
  }

  EXPECT_TRUE(run_.StoreFailed);
  int exported = GetParam().exported;
  std::vector<std::string> expected;
  bbs::Bytes hdr = before_;
  if (exported == 1) {
    expected.push_back("2.msg");
    hdr[bbs::kRecordFlagsOffset] = bbs::kMsgSent;
  }
  EXPECT_EQ(StoredMessages(), expected);
  EXPECT_EQ(bbs::ReadFile(drive_.Host("MSGS/AREA.HDR")), hdr);
  // The mark covers what went out, and no file that is not there.
  bbs::Bytes mark = bbs::ReadFile(drive_.Host("ECHO/hi_water.mrk"));
  ASSERT_EQ(mark.size(), 2u);
  EXPECT_EQ(bbs::Word(mark, 0), exported == 1 ? 2 : 1);
}

TEST_F(ScanFaultTest, MarkThatCannotBePutBackIsReported) {
  bbs::WriteFile(drive_.Host("ECHO/9.msg"), bbs::Bytes(bbs::kStoredHeaderSize, 0));
  bbs::WriteFile(drive_.Host("ECHO/hi_water.mrk"), {9, 0});
  // The first record's Flags cannot be written; then the mark cannot be put back to 9.
  std::string console;
  {
    support::ScopedSysCalls sys;
    Sys().pwrite = &FailingFlagsWrite;
    marksHooked = true;
    markFrom = 2;
    Sys().mmap = &NoMapping;
    ::testing::internal::CaptureStdout();
    ScanArea(run_);
    ConsoleLineEnd();  // off a terminal the line goes out whole
    console = ::testing::internal::GetCapturedStdout();
  }
  EXPECT_TRUE(run_.StoreFailed);
  EXPECT_EQ(console, "    1 export failed export failed: HI_WATER.MRK not written\n");
  EXPECT_EQ(run_.Totals.Scan.Failed, 1);
  EXPECT_EQ(StoredMessages(), std::vector<std::string>{"9.msg"});
  EXPECT_EQ(bbs::ReadFile(drive_.Host("MSGS/AREA.HDR")), before_);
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
    ScanArea(run_);
  }
  EXPECT_FALSE(run_.StoreFailed);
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
                Sys().mmap = &NoMapping;
              },
              0},
        Fault{"SecondMarkWrite",
              [] {
                markFrom = markTo = 3;
                marksHooked = true;
                Sys().write = &FailingMarkWrite;
                Sys().pwrite = &MarkPwrite;
                Sys().mmap = &NoMapping;
              },
              1},
        Fault{"ShortWrite", [] { Sys().write = &HalfThenFull; }, 0},
        // The first note is written; the marker is mapped after it where it can be.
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
                Sys().mmap = &NoMapping;
              },
              1}),
    [](const ::testing::TestParamInfo<Fault>& p) { return std::string(p.param.name); });

}  // namespace
