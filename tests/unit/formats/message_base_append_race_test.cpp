// The toss's append next to another node whose record is halfway through its write: the end of
// the .HDR file looks like a piece of a record then, and must not be cut.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "common/host/syscalls.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_drive.h"
#include "tools/bbs_builder.h"
#include "vantomir/formats/base_look_back.h"
#include "vantomir/formats/message_base.h"
#include "vantomir/formats/stored_line.h"

namespace {

constexpr std::size_t kFirstPart = 100;

// The other node's record, of which the first part is in the file and the rest is still being
// written; writes are done one at a time, so the rest lands before our next write does.
struct InFlight {
  std::string hdr;
  bbs::Bytes record;
  bool done = false;
};
InFlight inFlight;

void FinishOtherWrite() {
  if (inFlight.done) return;
  inFlight.done = true;
  int fd = ::open(inFlight.hdr.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, inFlight.record.data() + kFirstPart, inFlight.record.size() - kFirstPart,
                     bbs::kRecordSize + kFirstPart),
            static_cast<ssize_t>(inFlight.record.size() - kFirstPart));
  ::close(fd);
}

ssize_t WriteAfterTheOtherNode(int fd, const void* buf, std::size_t n) {
  FinishOtherWrite();
  return RealSysCalls().write(fd, buf, n);
}

int TruncateAfterTheOtherNode(int fd, off_t length) {
  FinishOtherWrite();
  return RealSysCalls().ftruncate(fd, length);
}

// The other node's second write comes only once ours could have been written on the boundary
// where its piece was cut: the piece must be given a moment rather than cut at once.
ssize_t RecordWriteThenTheOtherNode(int fd, const void* buf, std::size_t n) {
  struct stat st {};
  bool onBoundary = ::fstat(fd, &st) == 0 && st.st_size % bbs::kRecordSize == 0;
  ssize_t written = RealSysCalls().write(fd, buf, n);
  if (n == bbs::kRecordSize && onBoundary) FinishOtherWrite();
  return written;
}

int SleepWhileTheOtherNodeWrites(const struct timespec* wanted, struct timespec* left) {
  FinishOtherWrite();
  return RealSysCalls().nanosleep(wanted, left);
}

// When the other node's second write comes: before our next write or cut, or only once ours could
// have been written on the boundary where its piece was cut, while the piece is watched.
struct RaceCase {
  const char* name;
  ssize_t (*write)(int, const void*, std::size_t);
  int (*ftruncate)(int, off_t);
  int (*nanosleep)(const struct timespec*, struct timespec*);
};

const RaceCase kRaces[] = {
    {"BeforeOurNextWrite", &WriteAfterTheOtherNode, &TruncateAfterTheOtherNode, nullptr},
    {"WhileThePieceIsWatched", &RecordWriteThenTheOtherNode, nullptr,
     &SleepWhileTheOtherNodeWrites},
};

class AppendRaceTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(AppendRaceTest, TheOtherNodesRecordIsNeverCut) {
  const RaceCase& c = GetParam();
  support::TempDrive drive;
  ASSERT_TRUE(drive.ok()) << drive.problem();
  bbs::MakeDirs(drive.Host("MSGS"));
  bbs::Bytes dat;
  bbs::RecordSpec mine, theirs;
  mine.subject = "already there";
  theirs.subject = "the other node's";
  bbs::Bytes hdr = bbs::AppendLocalMessage(dat, mine, {"one"});
  inFlight =
      InFlight{drive.Host("MSGS/GENERAL.HDR"), bbs::AppendLocalMessage(dat, theirs, {"two"})};
  bbs::Bytes visible = hdr;
  visible.insert(visible.end(), inFlight.record.begin(), inFlight.record.begin() + kFirstPart);
  bbs::WriteFile(drive.Host("MSGS/GENERAL.HDR"), visible);
  bbs::WriteFile(drive.Host("MSGS/GENERAL.DAT"), dat);

  MessageBase base;
  ASSERT_TRUE(OpenBaseForAppend("C:\\MSGS\\", "GENERAL", base));
  BaseHeader ours;
  ours.Subject = "tossed";
  std::string lines;
  AppendStoredLine("three", lines);
  bool stored = false;
  {
    support::ScopedSysCalls sys;
    if (c.write != nullptr) Sys().write = c.write;
    if (c.ftruncate != nullptr) Sys().ftruncate = c.ftruncate;
    if (c.nanosleep != nullptr) Sys().nanosleep = c.nanosleep;
    stored = AppendMessage(base, ours, lines).Ok();
  }
  CloseBase(base);
  ASSERT_TRUE(stored);

  bbs::Bytes after = bbs::ReadFile(drive.Host("MSGS/GENERAL.HDR"));
  ASSERT_EQ(after.size(), 3 * 326u);
  EXPECT_EQ(bbs::Bytes(after.begin(), after.begin() + bbs::kRecordSize), hdr);
  EXPECT_EQ(bbs::Bytes(after.begin() + bbs::kRecordSize, after.begin() + 2 * bbs::kRecordSize),
            inFlight.record);
  EXPECT_EQ(bbs::ParseBaseRecord(after, 2).subject, "tossed");
}

INSTANTIATE_TEST_SUITE_P(Races, AppendRaceTest, ::testing::ValuesIn(kRaces),
                         [](const auto& p) { return std::string(p.param.name); });

// Another node that writes its record before its text: while the toss looks back through the
// base, the record points beyond the .DAT file. Its text comes while the toss watches: the record
// stays as it is. With no writer at work it is what a power cut left, and is cut off.
std::string textDat;
bbs::Bytes textToCome;
int TextArrivesWhileWatched(const struct timespec*, struct timespec*) {
  if (!textToCome.empty()) {
    int fd = ::open(textDat.c_str(), O_WRONLY | O_APPEND);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, textToCome.data(), textToCome.size()),
              static_cast<ssize_t>(textToCome.size()));
    ::close(fd);
    textToCome.clear();
  }
  return 0;
}

TEST(LookBackRaceTest, ARecordWhoseTextIsStillComingIsNotTakenForACutOne) {
  for (bool writerAtWork : {true, false}) {
    SCOPED_TRACE(writerAtWork ? "the other node writes its text" : "no writer at work");
    support::TempDrive drive;
    ASSERT_TRUE(drive.ok()) << drive.problem();
    bbs::MakeDirs(drive.Host("MSGS"));
    bbs::Bytes dat;
    bbs::RecordSpec mine, theirs;
    mine.subject = "already there";
    theirs.subject = "the other node's";
    bbs::Bytes hdr = bbs::AppendLocalMessage(dat, mine, {"one"});
    std::size_t before = dat.size();
    bbs::Bytes record = bbs::AppendLocalMessage(dat, theirs, {"two"});
    hdr.insert(hdr.end(), record.begin(), record.end());
    textDat = drive.Host("MSGS/GENERAL.DAT");
    textToCome = writerAtWork
                     ? bbs::Bytes(dat.begin() + static_cast<std::ptrdiff_t>(before), dat.end())
                     : bbs::Bytes{};
    bbs::WriteFile(drive.Host("MSGS/GENERAL.HDR"), hdr);
    bbs::WriteFile(textDat,
                   bbs::Bytes(dat.begin(), dat.begin() + static_cast<std::ptrdiff_t>(before)));

    MessageBase base;
    ASSERT_TRUE(OpenBaseForAppend("C:\\MSGS\\", "GENERAL", base));
    BaseLookBack lookBack;
    bool cleared = false;
    {
      support::ScopedSysCalls sys;
      Sys().nanosleep = &TextArrivesWhileWatched;
      cleared =
          lookBack.Load(base, 0) && ClearEmptyRecords(base, lookBack, "C:\\MSGS\\GENERAL.HDR");
    }
    CloseBase(base);
    ASSERT_TRUE(cleared);
    bbs::Bytes after = bbs::ReadFile(drive.Host("MSGS/GENERAL.HDR"));
    if (writerAtWork) {
      EXPECT_EQ(after, hdr);
    } else {
      EXPECT_EQ(after.size(), bbs::kRecordSize);
    }
  }
}

}  // namespace
