// Appending to, reading and flagging message bases, checked against the builder's own reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/dos/dos_error.h"
#include "common/host/syscalls.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_drive.h"
#include "tools/bbs_builder.h"
#include "vantomir/formats/base_look_back.h"
#include "vantomir/formats/message_base.h"
#include "vantomir/formats/stored_line.h"

namespace {

// The path ends in a backslash because a file name is put straight after it, as the look-back test
// does with GENERAL.HDR.
constexpr const char* kMsgs = "C:\\MSGS\\";

// Joins lines in the form AppendMessage takes and the .DAT file holds: a length byte, then the
// text. {"Hello", "", "World"} gives 6 + 1 + 6 = 13 bytes, so an empty line still costs one.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) AppendStoredLine(l, out);
  return out;
}

// Two calls with the same arguments give equal headers, which the look-back test needs to ask for
// a message again. TextStart and TextLength are not set here: AppendMessage fills them in on the
// header it is given.
BaseHeader Header(const std::string& from, std::uint8_t flags = kFlagSent) {
  BaseHeader h;
  h.FromName1 = h.FromName2 = h.FromName3 = from;
  h.ToName1 = h.ToName2 = h.ToName3 = "All";
  h.Subject = "About " + from;
  h.Flags = flags;
  h.EntryTime = 857545449;
  return h;
}

// BaseRecordCount's count, 0 when it failed.
std::uint64_t RecordsOf(MessageBase& base) {
  // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns a
  // value.
  DosResult<std::uint64_t> records = BaseRecordCount(base);
  EXPECT_TRUE(records);
  return records ? records.Value() : 0;
}

// Each test gets its own fixture object and so its own temporary drive with an empty MSGS
// directory; no base carries over from one test to the next.
class MessageBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running without a drive.
    ASSERT_TRUE(drive_.ok()) << drive_.problem();
    bbs::MakeDirs(drive_.Host("MSGS"));
  }
  std::string HostFile(const std::string& name) const { return drive_.Host("MSGS/" + name); }
  // Lower case is the name a base gets when the append creates its files. A test that puts
  // GENERAL.HDR in place first must read that name instead, as host names may differ by case
  // alone.
  bbs::Bytes Hdr() const { return bbs::ReadFile(HostFile("general.hdr")); }
  bbs::Bytes Dat() const { return bbs::ReadFile(HostFile("general.dat")); }

  support::TempDrive drive_;
};

// Makes a chosen call of write() fail or fall short; the table is put back by scope.
class WriteFault {
 public:
  // Call number `failing` (from 1) writes `partial` bytes for real and reports them; with
  // `partial` < 0 it writes nothing and fails with ENOSPC. `before` runs first (another node).
  WriteFault(int failing, long partial, void (*before)() = nullptr) {
    // The settings are static, because the table holds a plain function pointer that can't carry
    // an object. So only one fault can be in force at a time, and the call count must start again
    // from 0 for each.
    failing_ = failing;
    partial_ = partial;
    before_ = before;
    calls_ = 0;
    // sys_ is constructed before this body runs, so the replacement falls inside its scope and
    // ends with this object.
    Sys().write = &Write;
  }

 private:
  support::ScopedSysCalls sys_;
  static ssize_t Write(int fd, const void* buf, std::size_t n) {
    // The other calls go through RealSysCalls(): Sys().write is this very function by now and
    // would call itself without end.
    if (++calls_ != failing_) return RealSysCalls().write(fd, buf, n);
    if (before_ != nullptr) before_();
    if (partial_ < 0) {
      errno = ENOSPC;
      return -1;
    }
    // These bytes really land in the file, so the code under test has something to take back.
    return RealSysCalls().write(fd, buf, static_cast<std::size_t>(partial_));
  }
  static inline int failing_ = 0;
  static inline int calls_ = 0;
  static inline long partial_ = -1;
  static inline void (*before_)() = nullptr;
};

// A global, because the hook takes no arguments. It also reports back: a write that falls short
// empties it, and the test checks for that afterwards.
std::string otherNodeDat;

// Plays the other node through a descriptor of its own. It calls ::write directly, so WriteFault
// does not count this write, and O_APPEND puts the bytes after whatever the .DAT file holds by
// then.
void OtherNodeAppendsText() {
  int fd = ::open(otherNodeDat.c_str(), O_WRONLY | O_APPEND);
  if (fd >= 0) {
    // A stored line of 4 bytes: length 3, then XYZ. The hex escape ends at X, which is no hex
    // digit.
    if (::write(fd, "\x03XYZ", 4) != 4) otherNodeDat.clear();
    ::close(fd);
  }
}

}  // namespace

// Three messages through one open base, the middle one without text, to show how the text
// positions run on from one append to the next.
TEST_F(MessageBaseTest, AppendCreatesMissingFilesAndStoresLinesAndRecords) {
  MessageBase base;
  ASSERT_TRUE(OpenBaseForAppend(kMsgs, "GENERAL", base));
  BaseHeader first = Header("First");
  ASSERT_TRUE(AppendMessage(base, first, Lines({"Hello", "", "World"})));
  BaseHeader empty = Header("Empty");
  ASSERT_TRUE(AppendMessage(base, empty, ""));
  BaseHeader third = Header("Third", kFlagSent | kFlagNetmail);
  ASSERT_TRUE(AppendMessage(base, third, Lines({"Line of third"})));
  CloseBase(base);

  // TextStart counts from 1, so the first byte of the .DAT file is 1, not 0.
  EXPECT_EQ(first.TextStart, 1);
  EXPECT_EQ(first.TextLength, 6 + 1 + 6);
  // The first message took bytes 1 to 13, so the next text would begin at 14. A message without
  // lines still gets that position, with length 0.
  EXPECT_EQ(empty.TextStart, 14);
  EXPECT_EQ(empty.TextLength, 0);
  // The empty message added nothing to the .DAT file, so the third starts at the same 14.
  EXPECT_EQ(third.TextStart, 14);

  bbs::Bytes hdr = Hdr();
  bbs::Bytes dat = Dat();
  ASSERT_EQ(hdr.size(), 3 * 326u);
  bbs::RecordSpec r0 = bbs::ParseBaseRecord(hdr, 0);
  bbs::RecordSpec r1 = bbs::ParseBaseRecord(hdr, 1);
  bbs::RecordSpec r2 = bbs::ParseBaseRecord(hdr, 2);
  EXPECT_EQ(r0.fromName1, "First");
  EXPECT_EQ(r0.subject, "About First");
  EXPECT_EQ(r0.flags, kFlagSent);
  EXPECT_EQ(r0.entryTime, 857545449u);
  EXPECT_EQ(bbs::ReadLines(dat, r0.textStart, r0.textLength),
            (std::vector<std::string>{"Hello", "", "World"}));
  EXPECT_EQ(r1.fromName3, "Empty");
  EXPECT_EQ(r1.textLength, 0);
  EXPECT_EQ(r2.flags, kFlagSent | kFlagNetmail);
  EXPECT_EQ(bbs::ReadLines(dat, r2.textStart, r2.textLength),
            (std::vector<std::string>{"Line of third"}));
  // 13 bytes of the first message, then "Line of third" with its length byte, 13 + 1.
  EXPECT_EQ(dat.size(), 13u + 14u);
}

// The look a toss takes back over the records an unfinished toss may have left: only the same
// message, lines and all, is found; a message like it in every field but its lines, or one before
// where the look begins, is not; each record answers for one message; records of nothing (a
// power cut's) are cut off at the end and marked Killed in between.
TEST_F(MessageBaseTest, LookBackFindsEachStoredMessageOnceAndOnlyTheSame) {
  MessageBase base;
  ASSERT_TRUE(OpenBaseForAppend(kMsgs, "GENERAL", base));
  BaseLookBack empty;
  ASSERT_TRUE(empty.Load(base, 0));
  std::uint64_t at = 0;
  EXPECT_FALSE(empty.Holds(base, Header("First"), Lines({"One"}), at)) << "an empty base";
  BaseHeader first = Header("First");
  ASSERT_TRUE(AppendMessage(base, first, Lines({"One"})));
  BaseHeader second = Header("Second");
  ASSERT_TRUE(AppendMessage(base, second, Lines({"Two", "lines"})));

  struct Case {
    const char* what;
    BaseHeader header;
    std::string lines;
    bool holds;
  };
  BaseHeader otherSubject = Header("Second");
  otherSubject.Subject = "Something else";
  BaseHeader otherNode = Header("Second");
  otherNode.OrigNode = 7;
  // The order matters. The near misses come first and must not use up the stored record; then the
  // true message claims it, and the same question asked again finds nothing. "limes" is as long as
  // "lines", so only the text bytes can tell those two apart.
  const Case cases[] = {
      {"other lines", Header("Second"), Lines({"Two", "limes"}), false},
      {"fewer lines", Header("Second"), Lines({"Two"}), false},
      {"another subject", otherSubject, Lines({"Two", "lines"}), false},
      {"another origin", otherNode, Lines({"Two", "lines"}), false},
      {"the record before the look", Header("First"), Lines({"One"}), false},
      {"the same message", Header("Second"), Lines({"Two", "lines"}), true},
      {"the same message once more", Header("Second"), Lines({"Two", "lines"}), false},
  };
  BaseLookBack lookBack;
  // The look begins at record 1, so First in record 0 stays out of it although it is in the base.
  ASSERT_TRUE(lookBack.Load(base, 1));
  for (const Case& c : cases) {
    at = 0;
    EXPECT_EQ(lookBack.Holds(base, c.header, c.lines, at), c.holds) << c.what;
    if (c.holds) {
      // The position is a byte offset in the .HDR file: record 1 starts at 1 * 326.
      EXPECT_EQ(at, 326u) << c.what;
    }
  }

  std::string hdr = HostFile("general.hdr");
  bbs::Bytes records = bbs::ReadFile(hdr);
  bbs::Bytes nothing(326, 0);
  // Builds five records: First, an empty one, Second, and two more empty ones. The empty ones are
  // therefore numbers 1, 3 and 4.
  bbs::Bytes withEmpty(records.begin(), records.begin() + 326);
  withEmpty.insert(withEmpty.end(), nothing.begin(), nothing.end());
  withEmpty.insert(withEmpty.end(), records.begin() + 326, records.end());
  withEmpty.insert(withEmpty.end(), nothing.begin(), nothing.end());
  withEmpty.insert(withEmpty.end(), nothing.begin(), nothing.end());
  bbs::WriteFile(hdr, withEmpty);
  // A new look, because lookBack was loaded before the file changed.
  BaseLookBack afterCut;
  ASSERT_TRUE(afterCut.Load(base, 0));
  EXPECT_EQ(afterCut.EmptyRecords(), (std::vector<std::uint64_t>{1, 3, 4}));
  ASSERT_TRUE(ClearEmptyRecords(base, afterCut, std::string(kMsgs) + "GENERAL.HDR"));
  bbs::Bytes cleared = bbs::ReadFile(hdr);
  // Records 3 and 4 are at the end and go. Record 1 has Second behind it, and cutting there would
  // lose that message, so it stays and is only flagged.
  ASSERT_EQ(cleared.size(), 3u * 326u);
  EXPECT_EQ(cleared[326 + bbs::kRecordFlagsOffset], bbs::kMsgKilled);
  EXPECT_TRUE(afterCut.Holds(base, Header("Second"), Lines({"Two", "lines"}), at));
  // Second moved from record 1 to record 2 when the empty one was put before it, and the look
  // still answers for it after the clearing: 2 * 326 = 652.
  EXPECT_EQ(at, 2u * 326u);
  CloseBase(base);
}

TEST_F(MessageBaseTest, AppendContinuesAnExistingBaseAndTakesTextStartFromWhereTheTextLanded) {
  bbs::Bytes dat;
  bbs::RecordSpec local;
  local.fromName1 = "Local";
  bbs::Bytes hdr = bbs::AppendLocalMessage(dat, local, {"entered on the BBS"});
  bbs::WriteFile(HostFile("GENERAL.HDR"), hdr);
  bbs::WriteFile(HostFile("GENERAL.DAT"), dat);

  MessageBase base;
  ASSERT_TRUE(OpenBaseForAppend(kMsgs, "GENERAL", base));
  // Another node appends text after our open: our lines go after it.
  bbs::Bytes grown = dat;
  // 10 characters and a length byte, so the .DAT file grows by 11 bytes after the open.
  bbs::Bytes theirs = bbs::StoredLines({"their text"});
  grown.insert(grown.end(), theirs.begin(), theirs.end());
  bbs::WriteFile(HostFile("GENERAL.DAT"), grown);

  BaseHeader h = Header("Tossed");
  ASSERT_TRUE(AppendMessage(base, h, Lines({"tossed line"})));
  CloseBase(base);

  // A start worked out from the size at open time would be 11 too low and point at the other
  // node's line.
  EXPECT_EQ(h.TextStart, static_cast<std::int32_t>(grown.size() + 1));
  bbs::Bytes hdrAfter = bbs::ReadFile(HostFile("GENERAL.HDR"));
  bbs::Bytes datAfter = bbs::ReadFile(HostFile("GENERAL.DAT"));
  ASSERT_EQ(hdrAfter.size(), 2 * 326u);
  EXPECT_EQ(bbs::Bytes(hdrAfter.begin(), hdrAfter.begin() + bbs::kRecordSize), hdr);
  bbs::RecordSpec r = bbs::ParseBaseRecord(hdrAfter, 1);
  EXPECT_EQ(bbs::ReadLines(datAfter, r.textStart, r.textLength),
            (std::vector<std::string>{"tossed line"}));
  // The open must find the existing upper-case files; creating a lower-case pair beside them would
  // split the base in two.
  EXPECT_FALSE(bbs::FileExists(HostFile("general.hdr")));
}

TEST_F(MessageBaseTest, AppendPutsTheRecordOnABoundaryWhenTheHdrEndsInAPieceOfARecord) {
  bbs::Bytes dat;
  bbs::RecordSpec a, b;
  a.fromName1 = "A";
  b.fromName1 = "B";
  bbs::Bytes hdr = bbs::AppendLocalMessage(dat, a, {"a"});
  bbs::Bytes rb = bbs::AppendLocalMessage(dat, b, {"b"});
  hdr.insert(hdr.end(), rb.begin(), rb.end());
  bbs::Bytes withPiece = hdr;
  // 2 * 326 + 100 = 752 bytes, which is no multiple of the record size. A record written at that
  // end would be out of step, and so would those after it.
  withPiece.insert(withPiece.end(), 100, 0x5A);
  bbs::WriteFile(HostFile("GENERAL.HDR"), withPiece);
  bbs::WriteFile(HostFile("GENERAL.DAT"), dat);

  MessageBase base;
  ASSERT_TRUE(OpenBaseForAppend(kMsgs, "GENERAL", base));
  // Only whole records count: 752 / 326 gives 2, and the piece is left out.
  EXPECT_EQ(RecordsOf(base), 2u);
  BaseHeader h = Header("C");
  ASSERT_TRUE(AppendMessage(base, h, Lines({"c"})));
  CloseBase(base);

  bbs::Bytes after = bbs::ReadFile(HostFile("GENERAL.HDR"));
  // The piece has given way to the new record: 978 bytes, not 1078.
  ASSERT_EQ(after.size(), 3 * 326u);
  EXPECT_EQ(bbs::Bytes(after.begin(), after.begin() + 2 * bbs::kRecordSize), hdr);
  EXPECT_EQ(bbs::ParseBaseRecord(after, 2).fromName1, "C");
}

TEST_F(MessageBaseTest, FailedAppendLeavesBothFilesAsTheyWere) {
  struct Case {
    const char* what;
    int failingWrite;  // 1 = the text, 2 = the record
    long partial;
  };
  // When the record write fails, the text is already in the .DAT file, so both files must be put
  // back and not just the one whose write failed. The short writes leave 5 bytes of text or 100 of
  // a record's 326 to remove.
  const Case cases[] = {
      {"text write fails", 1, -1},
      {"text write is short", 1, 5},
      {"record write fails", 2, -1},
      {"record write is short", 2, 100},
  };
  for (const Case& c : cases) {
    // Both files are written anew for each case, so what one case leaves can't hide or cause a
    // failure in the next.
    bbs::Bytes dat;
    bbs::RecordSpec local;
    bbs::Bytes hdr = bbs::AppendLocalMessage(dat, local, {"kept"});
    bbs::WriteFile(HostFile("GENERAL.HDR"), hdr);
    bbs::WriteFile(HostFile("GENERAL.DAT"), dat);

    MessageBase base;
    ASSERT_TRUE(OpenBaseForAppend(kMsgs, "GENERAL", base));
    BaseHeader h = Header("Lost");
    DosStatus stored;
    {
      // The fault ends with this block, so closing the base and reading the files back use the
      // real write again.
      WriteFault fault(c.failingWrite, c.partial);
      stored = AppendMessage(base, h, Lines({"a line of text", "another"}));
    }
    EXPECT_FALSE(stored) << c.what;
    EXPECT_NE(stored.Code(), kDosOk) << c.what;
    CloseBase(base);
    EXPECT_EQ(bbs::ReadFile(HostFile("GENERAL.HDR")), hdr) << c.what;
    EXPECT_EQ(bbs::ReadFile(HostFile("GENERAL.DAT")), dat) << c.what;
  }
}

TEST_F(MessageBaseTest, FailedAppendNeverCutsWhatAnotherNodeAppendedAfterIt) {
  bbs::Bytes dat;
  bbs::RecordSpec local;
  bbs::Bytes hdr = bbs::AppendLocalMessage(dat, local, {"kept"});
  bbs::WriteFile(HostFile("GENERAL.HDR"), hdr);
  bbs::WriteFile(HostFile("GENERAL.DAT"), dat);
  otherNodeDat = HostFile("GENERAL.DAT");

  MessageBase base;
  ASSERT_TRUE(OpenBaseForAppend(kMsgs, "GENERAL", base));
  BaseHeader h = Header("Lost");
  std::string ours = Lines({"ours"});
  {
    // Our text is in the .DAT file when the record write is reached. The other node then adds its
    // line behind it, and only after that does our write fail, so cutting back to the old size
    // would take the other line too.
    WriteFault fault(2, -1, &OtherNodeAppendsText);
    EXPECT_FALSE(AppendMessage(base, h, ours));
  }
  CloseBase(base);
  ASSERT_FALSE(otherNodeDat.empty());

  EXPECT_EQ(bbs::ReadFile(HostFile("GENERAL.HDR")), hdr);
  bbs::Bytes expected = dat;
  // Our text stays as bytes that no record points to; that is the price of keeping the other
  // node's line.
  expected.insert(expected.end(), ours.begin(), ours.end());
  expected.insert(expected.end(), {0x03, 'X', 'Y', 'Z'});
  EXPECT_EQ(bbs::ReadFile(HostFile("GENERAL.DAT")), expected);
}

TEST_F(MessageBaseTest, AppendOpenFailsOnAReadOnlyBaseFile) {
  bbs::WriteFile(HostFile("GENERAL.HDR"), {});
  ::chmod(HostFile("GENERAL.HDR").c_str(), 0444);
  MessageBase base;
  EXPECT_EQ(OpenBaseForAppend(kMsgs, "GENERAL", base).Code(), kDosAccessDenied);
  CloseBase(base);
  // The open gave up at the .HDR file, before it could leave a new .DAT file behind.
  EXPECT_FALSE(bbs::FileExists(HostFile("general.dat")));

  MessageBase missingDir;
  // The append open creates missing files but not a missing directory.
  EXPECT_EQ(OpenBaseForAppend("C:\\NOWHERE\\", "GENERAL", missingDir).Code(), kDosPathNotFound);
}

TEST_F(MessageBaseTest, ScanOpenNeedsBothFilesAndCreatesNeither) {
  MessageBase base;
  EXPECT_EQ(OpenBaseForScan(kMsgs, "GENERAL", base).Code(), kDosFileNotFound);
  EXPECT_FALSE(base.hdr.IsOpen());
  EXPECT_FALSE(bbs::FileExists(HostFile("general.hdr")));

  bbs::WriteFile(HostFile("GENERAL.HDR"), {});
  EXPECT_EQ(OpenBaseForScan(kMsgs, "GENERAL", base).Code(), kDosFileNotFound);
  // With only the .HDR file there, the open must not leave it half done: a failed call returns
  // with that file closed.
  EXPECT_FALSE(base.hdr.IsOpen());
  EXPECT_FALSE(bbs::FileExists(HostFile("general.dat")));

  bbs::WriteFile(HostFile("GENERAL.DAT"), {});
  EXPECT_TRUE(OpenBaseForScan(kMsgs, "GENERAL", base));
  EXPECT_TRUE(base.hdr.IsOpen());
  EXPECT_TRUE(base.dat.IsOpen());
  CloseBase(base);
}

TEST_F(MessageBaseTest, ScanReadsRecordsAndRewritesOnlyTheFlagsByte) {
  bbs::Bytes dat;
  bbs::Bytes hdr;
  for (int k = 0; k < 3; ++k) {
    bbs::RecordSpec r;
    r.fromName1 = "Writer " + std::to_string(k);
    // Gives 0x98, 0x99 and 0x9A. The rewrite of record 1 below starts from its 0x99 and adds the
    // two flags.
    r.flags = static_cast<std::uint8_t>(0x98 + k);  // bits this system never tests
    bbs::Bytes rec = bbs::AppendLocalMessage(dat, r, {"line " + std::to_string(k)});
    hdr.insert(hdr.end(), rec.begin(), rec.end());
  }
  // Every unused byte of the file nonzero, so that a rewrite of more than one byte shows.
  for (std::size_t i = bbs::kRecordSize - 2; i < hdr.size(); i += bbs::kRecordSize)
    hdr[i] = hdr[i + 1] = 0x77;
  // 200 bytes are less than a record, so the scan must still see 3 records and refuse number 3.
  bbs::Bytes withPiece = hdr;
  withPiece.insert(withPiece.end(), 200, 0x11);
  bbs::WriteFile(HostFile("GENERAL.HDR"), withPiece);
  bbs::WriteFile(HostFile("GENERAL.DAT"), dat);

  MessageBase base;
  ASSERT_TRUE(OpenBaseForScan(kMsgs, "GENERAL", base));
  EXPECT_EQ(RecordsOf(base), 3u);
  BaseHeader h;
  ASSERT_TRUE(ReadBaseRecord(base, 1, h));
  EXPECT_EQ(h.FromName1, "Writer 1");
  // Both bytes at offset 324 are 0x77, so the last field was read from the very end of the record.
  EXPECT_EQ(h.Reserved324, 0x7777);
  EXPECT_FALSE(ReadBaseRecord(base, 3, h)) << "the trailing piece is no record";

  ASSERT_TRUE(RewriteBaseFlags(base, 1, 0x99 | kFlagSent | kFlagKilled));
  EXPECT_EQ(RewriteBaseFlags(base, 3, kFlagSent).Code(), kDosWriteFault);
  EXPECT_FALSE(RewriteBaseFlags(base, 1000, kFlagSent));
  CloseBase(base);

  // The piece is part of what is expected: unlike an append, a scan leaves the end of the file as
  // it found it.
  bbs::Bytes expected = withPiece;
  expected[bbs::kRecordSize + bbs::kRecordFlagsOffset] = 0x99 | kFlagSent | kFlagKilled;
  EXPECT_EQ(bbs::ReadFile(HostFile("GENERAL.HDR")), expected);
}

// The lines' reach: TextLength and one longest line past it, never past the end of the file.
TEST_F(MessageBaseTest, ReadMessageTextStaysInsideTheDatFile) {
  std::string line255(255, 'L');
  // The lines begin at offsets 0, 4 and 260, which as TextStart are 1, 5 and 261; the file is 266
  // bytes long.
  bbs::Bytes dat = bbs::StoredLines({"one", line255, "three"});  // 4 + 256 + 6 bytes
  bbs::WriteFile(HostFile("GENERAL.HDR"), {});
  bbs::WriteFile(HostFile("GENERAL.DAT"), dat);
  struct Case {
    const char* what;
    std::int32_t textStart;
    std::uint16_t textLength;
    std::size_t from, count;  // expected bytes of `dat`
  };
  // A line that begins on the last byte of TextLength can run 255 bytes past it, so that much more
  // is read, up to the end of the file. Start 1 with length 4 gives 4 + 255 = 259 bytes; start 5
  // with length 256 would reach 515 and stops at 266, which leaves 262. Length 0 reads nothing at
  // all.
  const Case cases[] = {
      {"whole text", 1, 266, 0, 266},
      {"one 255-byte line, and the reach to the end", 5, 256, 4, 262},
      {"one short line and the reach of a longest one", 1, 4, 0, 259},
      {"no text", 5, 0, 0, 0},
      {"length past the end", 261, 500, 260, 6},
      {"start at the last byte", 266, 10, 265, 1},
      {"start just past the end", 267, 10, 0, 0},
      {"start far past the end", 100000, 10, 0, 0},
      {"start 0", 0, 10, 0, 0},
      {"negative start", -5, 10, 0, 0},
  };
  MessageBase base;
  ASSERT_TRUE(OpenBaseForScan(kMsgs, "GENERAL", base));
  for (const Case& c : cases) {
    BaseHeader h;
    h.TextStart = c.textStart;
    h.TextLength = c.textLength;
    // Begins with a byte that isn't in the file, so a case with no text also shows that old
    // contents are dropped.
    std::vector<std::uint8_t> text = {0xEE};
    // A start outside the file is no error: the call succeeds with empty text.
    EXPECT_TRUE(ReadMessageText(base, h, text)) << c.what;
    EXPECT_EQ(text, bbs::Bytes(dat.begin() + static_cast<long>(c.from),
                               dat.begin() + static_cast<long>(c.from + c.count)))
        << c.what;
  }
  CloseBase(base);
}

TEST_F(MessageBaseTest, TextOfADatEndingInsideALineGivesTheWholeLinesBeforeIt) {
  bbs::Bytes dat;
  bbs::RecordSpec r;
  bbs::Bytes hdr = bbs::AppendLocalMessage(dat, r, {"whole", std::string(255, 'x'), "cut off"});
  // The last line's length byte still says 7, but only 4 of its characters are left.
  dat.resize(dat.size() - 3);
  bbs::WriteFile(HostFile("GENERAL.HDR"), hdr);
  bbs::WriteFile(HostFile("GENERAL.DAT"), dat);

  MessageBase base;
  ASSERT_TRUE(OpenBaseForScan(kMsgs, "GENERAL", base));
  BaseHeader h;
  ASSERT_TRUE(ReadBaseRecord(base, 0, h));
  std::vector<std::uint8_t> text;
  EXPECT_TRUE(ReadMessageText(base, h, text));
  CloseBase(base);
  // ReadMessageText hands over the raw bytes, the broken line included; leaving that line out is
  // up to NextStoredLine.
  EXPECT_EQ(text, dat);

  std::vector<std::string> lines;
  // NextStoredLine moves this on from line to line, so it must start at 0 and be kept between
  // calls.
  std::size_t pos = 0;
  std::string_view line;
  while (NextStoredLine(text.data(), text.size(), pos, line)) lines.emplace_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"whole", std::string(255, 'x')}));
}

TEST_F(MessageBaseTest, LinesOf255BytesSurviveTheRoundTrip) {
  // 255 is the most a length byte can hold. The character has its high bit set, so a mix-up of
  // signed and unsigned bytes would show as well.
  std::string longest(255, '\xDB');
  MessageBase base;
  ASSERT_TRUE(OpenBaseForAppend(kMsgs, "GENERAL", base));
  BaseHeader h = Header("Wide");
  // The second line has 262 characters, and AppendStoredLine keeps the first 255.
  ASSERT_TRUE(AppendMessage(base, h, Lines({longest, longest + "dropped"})));
  CloseBase(base);
  // Two lines of 1 + 255 bytes each.
  EXPECT_EQ(h.TextLength, 512);

  ASSERT_TRUE(OpenBaseForScan(kMsgs, "GENERAL", base));
  BaseHeader back;
  ASSERT_TRUE(ReadBaseRecord(base, 0, back));
  std::vector<std::uint8_t> text;
  EXPECT_TRUE(ReadMessageText(base, back, text));
  CloseBase(base);
  EXPECT_EQ(bbs::ReadLines(Dat(), static_cast<std::uint32_t>(back.TextStart), back.TextLength),
            (std::vector<std::string>{longest, longest}));
  // The read may go 255 bytes past TextLength, but this message is the last in the file, so it
  // gets exactly the 512 bytes there are.
  EXPECT_EQ(text, Dat());
}
