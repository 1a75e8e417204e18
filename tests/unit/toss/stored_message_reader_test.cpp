// Reading a stored message and disposing of tossed netmail, with host calls made to fail.
#include <cerrno>

#include <gtest/gtest.h>

#include "common/dos_error.h"
#include "common/syscalls.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_drive.h"
#include "tools/bbs_builder.h"
#include "vantomir/toss/stored_message_reader.h"

namespace {

constexpr const char* kNet = "C:\\NET\\";

// Reads after the first one fail, as on a disk that turns bad under the text.
// The first `bytesLeft` bytes come, then every read fails.
std::size_t bytesLeft = 0;
ssize_t ReadThenFail(int fd, void* buf, std::size_t n) {
  if (bytesLeft > 0) {
    ssize_t got = RealSysCalls().read(fd, buf, n < bytesLeft ? n : bytesLeft);
    if (got > 0) bytesLeft -= static_cast<std::size_t>(got);
    return got;
  }
  errno = EIO;
  return -1;
}

class StoredMessageReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok()) << drive_.problem();
    bbs::MakeDirs(drive_.Host("NET"));
    run_.NetmailPass = true;
    run_.Config.AddressTable[0] = {2, 250, 10};
  }
  void TearDown() override { DiscardIoError(); }
  std::string File(int n) const { return drive_.Host("NET/" + std::to_string(n) + ".msg"); }
  bbs::Bytes Write(int n, const std::string& text, std::uint16_t attribute = 0) {
    bbs::StoredSpec m;
    m.to = "John Smith";
    m.destNet = 250;
    m.destNode = 10;
    m.attribute = attribute;
    m.text = text;
    bbs::Bytes b = bbs::StoredMessage(m);
    bbs::WriteFile(File(n), b);
    return b;
  }

  support::TempDrive drive_;
  support::ScopedSysCalls sys_;
  RunState run_;
};

TEST_F(StoredMessageReaderTest, AcceptedNetmailStaysUntilItIsDisposedOf) {
  bbs::Bytes file = Write(5, "Hi.\r", 0x0001);
  ASSERT_TRUE(ReadStoredMessage(run_, kNet, 5));
  EXPECT_EQ(run_.TextSize, 4);
  EXPECT_EQ(run_.BaseHeaderBuffer.DestZone, 2);
  EXPECT_EQ(bbs::ReadFile(File(5)), file);

  run_.Switches.DeleteTossedNetmail = false;
  EXPECT_TRUE(DisposeOfNetmail(run_, kNet, 5));
  bbs::Bytes marked = file;
  bbs::PutWord(marked, 186, 0x010C);
  EXPECT_EQ(bbs::ReadFile(File(5)), marked);

  run_.Switches.DeleteTossedNetmail = true;
  EXPECT_TRUE(DisposeOfNetmail(run_, kNet, 5));
  EXPECT_FALSE(bbs::FileExists(File(5)));
  EXPECT_EQ(TakeIoError(), kDosOk);
}

TEST_F(StoredMessageReaderTest, DisposalThatFailsLeavesTheFileAsItWas) {
  bbs::Bytes file = Write(6, "Hi.\r");
  ASSERT_TRUE(ReadStoredMessage(run_, kNet, 6));
  support::FaultInjector faults({SEAM_ENTRY(pwrite), 0, ENOSPC});
  faults.Add({SEAM_ENTRY(unlink), 0, EACCES});
  for (bool deleting : {false, true}) {
    run_.Switches.DeleteTossedNetmail = deleting;
    EXPECT_FALSE(DisposeOfNetmail(run_, kNet, 6));
    EXPECT_EQ(bbs::ReadFile(File(6)), file) << deleting;
    EXPECT_EQ(TakeIoError(), kDosOk) << "the failure is not passed on";
  }
}

TEST_F(StoredMessageReaderTest, FileThatWillNotGoIsMarkedAsTossed) {
  bbs::Bytes file = Write(8, "Hi.\r");
  ASSERT_TRUE(ReadStoredMessage(run_, kNet, 8));
  support::FaultInjector faults({SEAM_ENTRY(unlink), 0, EACCES});
  run_.Switches.DeleteTossedNetmail = true;
  EXPECT_TRUE(DisposeOfNetmail(run_, kNet, 8));
  bbs::PutWord(file, 186, 0x010C);
  EXPECT_EQ(bbs::ReadFile(File(8)), file);
}

TEST_F(StoredMessageReaderTest, TextThatCannotBeReadIsImportedWithWhatCame) {
  Write(7, std::string(1000, 'a'));
  bytesLeft = bbs::kStoredHeaderSize + 10;  // the header and the first ten bytes of text
  Sys().read = ReadThenFail;
  run_.TextSize = 99;
  EXPECT_TRUE(ReadStoredMessage(run_, kNet, 7));
  EXPECT_EQ(run_.TextSize, 10);
  EXPECT_EQ(run_.BaseHeaderBuffer.ToName1, "John Smith");
}

TEST_F(StoredMessageReaderTest, HeaderThatCannotBeReadIsNotImported) {
  Write(8, "Hi.\r");
  bytesLeft = 100;  // not even the header
  Sys().read = ReadThenFail;
  run_.BaseHeaderBuffer.ToName1 = "previous message";
  EXPECT_FALSE(ReadStoredMessage(run_, kNet, 8));
  EXPECT_EQ(run_.BaseHeaderBuffer.ToName1, "previous message");
}

TEST_F(StoredMessageReaderTest, TextBeyondTheBufferIsNotRead) {
  Write(9, std::string(kMessageTextSize + 5000, 'b'));
  run_.MessageText.back() = 0x5A;
  ASSERT_TRUE(ReadStoredMessage(run_, kNet, 9));
  EXPECT_EQ(run_.TextSize, kMaxTextRead);
  EXPECT_EQ(run_.MessageText.back(), 0x5A) << "the last byte of the buffer is never used";
}

}  // namespace
