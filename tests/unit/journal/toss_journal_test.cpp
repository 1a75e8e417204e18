#include "vantomir/journal/toss_journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/dos/dos_error.h"
#include "tests/support/temp_drive.h"
#include "tools/bbs_builder.h"

namespace {

class TossJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok()) << drive_.problem();
    bbs::MakeDirs(drive_.Host("DATA"));
  }

  // Two bases, one of them past 4 GiB, and the netmail counts of two users.
  void WriteOne() {
    TossJournal j;
    ASSERT_TRUE(ReadTossJournal("C:\\DATA\\", j));
    j.entries = {{"GENERAL", 5ull << 30, 7ull << 30}, {"EMAIL", 380, 1200}};
    j.counted = true;
    j.countedHdrEnd = 570;
    j.counts = {{1, 3}, {4, 255}};
    ASSERT_TRUE(WriteTossJournal(j));
    ASSERT_TRUE(j.file.Close());
  }

  // Whatever the case of the name the host gave it.
  std::string Host() {
    std::string upper = drive_.Host("DATA/VANTOMIR.TOS");
    return bbs::FileExists(upper) ? upper : drive_.Host("DATA/vantomir.tos");
  }

  support::TempDrive drive_;
};

TEST_F(TossJournalTest, WhatIsWrittenIsReadBack) {
  WriteOne();
  TossJournal j;
  ASSERT_TRUE(ReadTossJournal("C:\\DATA\\", j));
  ASSERT_EQ(j.entries.size(), 2u);
  EXPECT_EQ(j.entries[0].baseName, "GENERAL");
  EXPECT_EQ(j.entries[0].hdrStart, 5ull << 30);
  EXPECT_EQ(j.entries[0].datStart, 7ull << 30);
  ASSERT_NE(EntryOf(j, "email"), nullptr);
  EXPECT_EQ(EntryOf(j, "email")->hdrStart, 380u);
  EXPECT_TRUE(j.counted);
  EXPECT_EQ(j.countedHdrEnd, 570u);
  EXPECT_EQ(j.counts, (MailWaitingCounts{{1, 3}, {4, 255}}));
}

// A journal torn by a cut names no place and no count, rather than wrong ones; the next one
// written over it is read whole.
TEST_F(TossJournalTest, ATornJournalIsNoJournalUntilTheNextIsWritten) {
  WriteOne();
  bbs::Bytes bytes = bbs::ReadFile(Host());
  ASSERT_EQ(bytes.size(), 4u * 64);
  bytes[2 * 64 + 12] ^= 1;  // EMAIL's .HDR start
  bbs::WriteFile(Host(), bytes);
  TossJournal torn;
  ASSERT_TRUE(ReadTossJournal("C:\\DATA\\", torn));
  EXPECT_TRUE(torn.entries.empty());
  EXPECT_FALSE(torn.counted);
  EXPECT_TRUE(torn.counts.empty());

  torn.entries = {{"GENERAL", 190, 400}};
  ASSERT_TRUE(WriteTossJournal(torn));
  ASSERT_TRUE(torn.file.Close());
  TossJournal j;
  ASSERT_TRUE(ReadTossJournal("C:\\DATA\\", j));
  ASSERT_EQ(j.entries.size(), 1u);
  EXPECT_EQ(j.entries[0].hdrStart, 190u);
  EXPECT_FALSE(j.counted);
}

// A journal that is there but cannot be read is no "nothing there": the answer names what was
// tried, so that the run can say why it stops.
TEST_F(TossJournalTest, AJournalThatCannotBeReadAnswersWithItsFailure) {
  bbs::MakeDirs(drive_.Host("DATA/VANTOMIR.TOS"));
  TossJournal j;
  DosStatus read = ReadTossJournal("C:\\DATA\\", j);
  ASSERT_FALSE(read.Ok());
  EXPECT_NE(read.Code(), kDosFileNotFound);
  EXPECT_EQ(read.Failure().hostPath, drive_.Host("DATA/VANTOMIR.TOS"));
  EXPECT_FALSE(read.Failure().reason.empty());
}

}  // namespace
