// Reading a stored message and disposing of tossed netmail, with host calls made to fail.
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/dos/dos_error.h"
#include "common/host/syscalls.h"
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

// A look at one entry (a path ending in `statFails`) that fails, as on a disk going bad.
std::string statFails;
int StatOfOneEntryFails(const char* path, struct stat* st) {
  std::string p = path;
  if (p.size() >= statFails.size() &&
      p.compare(p.size() - statFails.size(), statFails.size(), statFails) == 0) {
    errno = EIO;
    return -1;
  }
  return RealSysCalls().stat(path, st);
}

class StoredMessageReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok()) << drive_.problem();
    bbs::MakeDirs(drive_.Host("NET"));
    config_.AddressTable[0] = {2, 250, 10};
  }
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

  Looked<Present> Read(int n) {
    return ReadStoredMessage(config_, netmail_, kNet, static_cast<std::int16_t>(n), message_,
                             warnings_);
  }

  support::TempDrive drive_;
  support::ScopedSysCalls sys_;
  SystemConfig config_;
  bool netmail_ = true;
  StoredMessage message_;
  std::vector<std::string> warnings_;
};

TEST_F(StoredMessageReaderTest, AcceptedNetmailStaysUntilItIsDisposedOf) {
  bbs::Bytes file = Write(5, "Hi.\r", 0x0001);
  ASSERT_TRUE(Read(5).IsFound());
  EXPECT_EQ(message_.textSize, 4);
  EXPECT_EQ(message_.record.DestZone, 2);
  EXPECT_EQ(bbs::ReadFile(File(5)), file);

  EXPECT_TRUE(DisposeOfNetmail(false, kNet, 5).Ok());
  bbs::Bytes marked = file;
  bbs::PutWord(marked, 186, 0x010C);
  EXPECT_EQ(bbs::ReadFile(File(5)), marked);

  EXPECT_TRUE(DisposeOfNetmail(true, kNet, 5).Ok());
  EXPECT_FALSE(bbs::FileExists(File(5)));
}

TEST_F(StoredMessageReaderTest, DisposalThatFailsLeavesTheFileAsItWas) {
  bbs::Bytes file = Write(6, "Hi.\r");
  ASSERT_TRUE(Read(6).IsFound());
  support::FaultInjector faults({SEAM_ENTRY(pwrite), 0, ENOSPC});
  faults.Add({SEAM_ENTRY(unlink), 0, EACCES});
  for (bool deleting : {false, true}) {
    DosStatus disposed = DisposeOfNetmail(deleting, kNet, 6);
    ASSERT_FALSE(disposed.Ok()) << deleting;
    EXPECT_EQ(bbs::ReadFile(File(6)), file) << deleting;
    // The mark's write is what failed last, after the delete.
    EXPECT_EQ(disposed.Code(), kDosWriteFault) << deleting;
    EXPECT_EQ(disposed.Failure().Reason(), "  (" + File(6) + ": No space left on device)")
        << deleting;
  }
}

TEST_F(StoredMessageReaderTest, FileThatWillNotGoIsMarkedAsTossed) {
  bbs::Bytes file = Write(8, "Hi.\r");
  ASSERT_TRUE(Read(8).IsFound());
  support::FaultInjector faults({SEAM_ENTRY(unlink), 0, EACCES});
  EXPECT_TRUE(DisposeOfNetmail(true, kNet, 8).Ok());
  bbs::PutWord(file, 186, 0x010C);
  EXPECT_EQ(bbs::ReadFile(File(8)), file);
}

// The toss only reads a stored message, so the read-only bit (which stops root too) does not
// keep it out; only a netmail file's disposal needs to write, and fails, leaving it as it was.
TEST_F(StoredMessageReaderTest, ReadOnlyFileIsReadButCannotBeDisposedOf) {
  bbs::Bytes file = Write(5, "Hi.\r");
  ASSERT_EQ(::chmod(File(5).c_str(), 0444), 0);
  for (bool netmail : {true, false}) {
    netmail_ = netmail;
    message_.textSize = 0;
    EXPECT_TRUE(Read(5).IsFound()) << netmail;
    EXPECT_EQ(message_.textSize, 4);
  }
  for (bool deleting : {false, true}) {
    DosStatus disposed = DisposeOfNetmail(deleting, kNet, 5);
    ASSERT_FALSE(disposed.Ok()) << deleting;
    // What refused it is named, for the warning; the words depend on the user.
    EXPECT_EQ(disposed.Code(), kDosAccessDenied) << deleting;
    EXPECT_EQ(disposed.Failure().Reason().rfind("  (" + File(5) + ": ", 0), 0u)
        << disposed.Failure().Reason();
    EXPECT_EQ(bbs::ReadFile(File(5)), file) << deleting;
  }
}

// What is not there is passed over; what is there but cannot be opened, or whose entry cannot
// be looked at, is told apart, so that the toss stops rather than putting it under the mark.
TEST_F(StoredMessageReaderTest, MessageThatCannotBeOpenedIsToldFromOneThatIsNotThere) {
  struct Case {
    const char* what;
    bool makeFile;
    bool makeDirectory;
    std::vector<support::Fault> faults;
    bool entryUnseen;  // the look at its entry fails too
    bool unreadable;
    const char* reason;  // what the failure says after the host path, when unreadable
  };
  const Case cases[] = {
      {"missing", false, false, {}, false, false, nullptr},
      {"a directory", false, true, {}, false, false, nullptr},
      {"not readable by this user",
       true,
       false,
       {{SEAM_ENTRY(open), 1, EACCES}},
       false,
       true,
       "Permission denied"},
      {"open fails", true, false, {{SEAM_ENTRY(open), 1, EIO}}, false, true, "Input/output error"},
      {"refused, and its entry cannot be looked at",
       true,
       false,
       {{SEAM_ENTRY(open), 1, EACCES}},
       true,
       true,
       nullptr},
  };
  int n = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++n;
    if (c.makeFile) Write(n, "Hi.\r");
    if (c.makeDirectory) bbs::MakeDirs(File(n));
    for (bool netmail : {true, false}) {
      netmail_ = netmail;
      std::optional<Looked<Present>> read;
      {
        support::ScopedSysCalls sys;
        statFails = "/" + std::to_string(n) + ".msg";
        if (c.entryUnseen) Sys().stat = StatOfOneEntryFails;
        support::FaultInjector faults;
        for (const support::Fault& f : c.faults) faults.Add(f);
        read = Read(n);
      }
      EXPECT_FALSE(read->IsFound()) << netmail;
      EXPECT_EQ(read->IsUnknown(), c.unreadable) << netmail;
      if (read->IsUnknown()) {
        EXPECT_NE(read->Failure().Reason(), "") << netmail;
        EXPECT_FALSE(IsNotFound(read->Failure().code)) << netmail;
      }
      if (c.reason != nullptr) {
        EXPECT_EQ(read->Failure().Reason(), "  (" + File(n) + ": " + c.reason + ")") << netmail;
      }
    }
  }
}

TEST_F(StoredMessageReaderTest, TextThatCannotBeReadIsImportedWithWhatCame) {
  Write(7, std::string(1000, 'a'));
  bytesLeft = bbs::kStoredHeaderSize + 10;  // the header and the first ten bytes of text
  Sys().read = ReadThenFail;
  message_.textSize = 99;
  EXPECT_TRUE(Read(7).IsFound());
  EXPECT_EQ(message_.textSize, 10);
  EXPECT_EQ(message_.record.ToName1, "John Smith");
}

TEST_F(StoredMessageReaderTest, HeaderThatCannotBeReadIsNotImported) {
  Write(8, "Hi.\r");
  bytesLeft = 100;  // not even the header
  Sys().read = ReadThenFail;
  message_.record.ToName1 = "previous message";
  Looked<Present> read = Read(8);
  ASSERT_TRUE(read.IsUnknown()) << "a message that is there is not passed over";
  EXPECT_EQ(read.Failure().Reason(), "  (" + File(8) + ": Input/output error)");
  EXPECT_EQ(message_.record.ToName1, "previous message");
}

TEST_F(StoredMessageReaderTest, TextBeyondTheBufferIsNotRead) {
  Write(9, std::string(kMessageTextSize + 5000, 'b'));
  message_.text.back() = 0x5A;
  ASSERT_TRUE(Read(9).IsFound());
  EXPECT_EQ(message_.textSize, kMaxTextRead);
  EXPECT_EQ(message_.text.back(), 0x5A) << "the last byte of the buffer is never used";
  EXPECT_EQ(warnings_, std::vector<std::string>{
                           "C:\\NET\\9.MSG has more than 32767 bytes of text: cut there"});
}

}  // namespace
