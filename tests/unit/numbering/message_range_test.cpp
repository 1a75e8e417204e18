// Message numbering and high-water marks over real directories on a temporary drive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/dos/dos_error.h"
#include "common/host/console.h"
#include "common/host/syscalls.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_drive.h"
#include "tools/bbs_builder.h"
#include "vantomir/numbering/message_range.h"

namespace {

// Fills a directory on a temporary drive with numbered .MSG files and a HI_WATER.MRK, then checks
// the lowest and highest number FindMessageRange gives. A mark is trusted only when the file of
// that number exists, and the lowest number is then the mark plus one; otherwise it comes from the
// file names. With the netmail flag off a missing mark is created holding 1, with it on the mark
// is left alone. Reading and writing the mark, and turning a file name into its 16-bit number, are
// also tested on their own.
constexpr const char* kEcho = "C:\\ECHO\\";

// The word is stored low byte first and a negative mark in two's complement, so -2 becomes FE FF.
bbs::Bytes Mark(std::int16_t value) {
  bbs::Bytes b(2);
  bbs::PutWord(b, 0, static_cast<std::uint16_t>(value));
  return b;
}

// The mark ReadHighWater gives, none when it failed.
std::optional<std::int16_t> HeldMark(std::string_view directory) {
  DosResult<std::int16_t> mark = ReadHighWater(directory);
  if (!mark) return std::nullopt;
  return mark.Value();
}

std::vector<std::string> Numbered(int from, int to, const std::vector<int>& skip = {}) {
  std::vector<std::string> names;
  for (int n = from; n <= to; ++n) {
    bool skipped = false;
    for (int s : skip) skipped = skipped || s == n;
    if (!skipped) names.push_back(std::to_string(n) + ".MSG");
  }
  return names;
}

class MessageRangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok()) << drive_.problem();
    bbs::MakeDirs(drive_.Host("ECHO"));
  }
  std::string Echo(const std::string& name) const { return drive_.Host("ECHO/" + name); }
  void Files(const std::vector<std::string>& names) {
    for (const auto& n : names) bbs::WriteFile(Echo(n), bbs::ToBytes("msg"));
  }
  // The mark file whatever the case of its name.
  std::optional<bbs::Bytes> MarkFile() const {
    // The tests write the name in upper case and a newly created mark is in lower case; a
    // case-sensitive host keeps the two apart, so both are tried.
    for (const char* name : {"HI_WATER.MRK", "hi_water.mrk"}) {
      if (bbs::FileExists(Echo(name))) return bbs::ReadFile(Echo(name));
    }
    return std::nullopt;
  }

  support::TempDrive drive_;
  bool netmail_ = false;
  AreaOutcome outcome_;
};

}  // namespace

TEST_F(MessageRangeTest, RangeFollowsTheFilesAndTheTrustedMark) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::optional<bbs::Bytes> mark;  // none: no HI_WATER.MRK
    // Wider than the highest number, because a trusted mark of 32767 gives a lowest number of
    // 32768, which a signed 16-bit value can't hold.
    std::int32_t lowest;
    std::int16_t highest;
  };
  // 1.MSG is passed over when higher numbers follow, so 1 to 10 starts at 2, but alone it gives 1
  // to 1. A lowest number above the highest means an empty range: 32767 to 1 without messages, 31
  // to 30 with the mark on the highest. A mark of -1 is not trusted although -1.MSG exists, and a
  // mark file of fewer than two bytes counts as 1.
  const std::vector<Case> cases = {
      {"1 to 10, no mark", Numbered(1, 10), std::nullopt, 2, 10},
      {"mark 6 present", Numbered(1, 10), Mark(6), 7, 10},
      {"mark 6 gone", Numbered(1, 10, {6}), Mark(6), 2, 10},
      {"20 to 30, mark 25", Numbered(20, 30), Mark(25), 26, 30},
      {"mark above every number", Numbered(20, 30), Mark(40), 20, 30},
      {"mark at the highest", Numbered(20, 30), Mark(30), 31, 30},
      {"mark at the last possible number", {"2.MSG", "32767.MSG"}, Mark(32767), 32768, 32767},
      {"mark 1", Numbered(1, 5), Mark(1), 2, 5},
      {"negative mark", {"-1.MSG", "3.MSG"}, Mark(-1), -1, 3},
      {"only 1.MSG", {"1.MSG"}, Mark(1), 1, 1},
      {"no messages", {}, Mark(1), 32767, 1},
      {"X1.MSG counts as 0", {"X1.MSG", "5.MSG"}, Mark(1), 0, 5},
      {"0012.MSG counts as 12", {"0012.MSG"}, Mark(1), 12, 12},
      {"mark 12 on 0012.MSG is not trusted", {"0012.MSG", "3.MSG"}, Mark(12), 3, 12},
      {"-5.MSG", {"-5.MSG", "3.MSG"}, Mark(1), -5, 3},
      {"99999.MSG wraps to 16 bits", {"99999.MSG", "3.MSG"}, Mark(1), -31073, 3},
      {"lower-case name", {"12.msg", "3.MSG"}, Mark(1), 3, 12},
      {"names that are no message", {"5.MSG.BAK", "7.MSGX", "8MSG", "3.MSG"}, Mark(1), 3, 3},
      {"empty mark file", Numbered(1, 10), bbs::Bytes{}, 2, 10},
      {"one-byte mark file", Numbered(1, 10), bbs::Bytes{6}, 2, 10},
      {"three-byte mark file", Numbered(1, 10), bbs::Bytes{6, 0, 9}, 7, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The directory is made anew, since files or a mark left from the case before would change the
    // range.
    std::filesystem::remove_all(drive_.Host("ECHO"));
    bbs::MakeDirs(drive_.Host("ECHO"));
    Files(c.files);
    if (c.mark) bbs::WriteFile(Echo("HI_WATER.MRK"), *c.mark);

    DosResult<MessageRange> range = FindMessageRange(netmail_, kEcho, outcome_);
    ASSERT_TRUE(range);
    EXPECT_EQ(range.Value().LowestNumber, c.lowest);
    EXPECT_EQ(range.Value().HighestNumber, c.highest);
    EXPECT_EQ(MarkFile(), c.mark ? *c.mark : Mark(1)) << "the mark file is only ever created";
    EXPECT_FALSE(range.Value().Unlisted);
  }
}

TEST_F(MessageRangeTest, OnlyOrdinaryFilesCount) {
  Files({"3.MSG", "6.MSG"});
  bbs::MakeDirs(Echo("7.MSG"));
  bbs::WriteFile(Echo(".9.MSG"), bbs::ToBytes("hidden"));
  bbs::WriteFile(Echo("HI_WATER.MRK"), Mark(6));

  DosResult<MessageRange> range = FindMessageRange(netmail_, kEcho, outcome_);
  ASSERT_TRUE(range);
  EXPECT_EQ(range.Value().HighestNumber, 6);
  // The 7 is mark 6 plus one; the directory 7.MSG plays no part in it.
  EXPECT_EQ(range.Value().LowestNumber, 7);

  // A directory or a hidden file under the marked number does not make the mark trusted.
  bbs::WriteFile(Echo("HI_WATER.MRK"), Mark(7));
  range = FindMessageRange(netmail_, kEcho, outcome_);
  ASSERT_TRUE(range);
  EXPECT_EQ(range.Value().LowestNumber, 3);
}

TEST_F(MessageRangeTest, MissingMarkIsCreatedInLowerCaseHolding1) {
  Files(Numbered(1, 10));
  DosResult<MessageRange> range = FindMessageRange(netmail_, kEcho, outcome_);
  ASSERT_TRUE(range);
  EXPECT_EQ(bbs::ReadFile(Echo("hi_water.mrk")), Mark(1));
  EXPECT_EQ(range.Value().LowestNumber, 2);
  EXPECT_EQ(range.Value().HighestNumber, 10);
}

TEST_F(MessageRangeTest, NetmailPassNeitherReadsNorCreatesAMark) {
  Files(Numbered(1, 10));
  netmail_ = true;
  DosResult<MessageRange> range = FindMessageRange(netmail_, kEcho, outcome_);
  ASSERT_TRUE(range);
  EXPECT_FALSE(MarkFile().has_value());
  EXPECT_EQ(range.Value().LowestNumber, 2);
  EXPECT_EQ(range.Value().HighestNumber, 10);

  bbs::WriteFile(Echo("HI_WATER.MRK"), Mark(6));
  range = FindMessageRange(netmail_, kEcho, outcome_);
  ASSERT_TRUE(range);
  // With the flag off, mark 6 would be trusted and give 7; the 2 shows that the mark is not used.
  EXPECT_EQ(range.Value().LowestNumber, 2);

  // Nor does a directory without a place for the mark stop the pass.
  range = FindMessageRange(netmail_, "C:\\NOWHERE\\", outcome_);
  ASSERT_TRUE(range);
  EXPECT_EQ(range.Value().LowestNumber, 32767);
  EXPECT_EQ(range.Value().HighestNumber, 1);
}

TEST_F(MessageRangeTest, AMarkThatCannotBeCreatedFailsTheAreaWithItsReason) {
  // Flushing before the capture keeps older console text out of it, and flushing again before the
  // capture is read brings in what is still buffered.
  ConsoleFlush();
  ::testing::internal::CaptureStdout();
  bool found = FindMessageRange(netmail_, "C:\\NOWHERE\\", outcome_).Ok();
  ConsoleLineEnd();  // the driver's, after the area
  ConsoleFlush();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(found);
  EXPECT_TRUE(outcome_.areaFailed);
  EXPECT_EQ(out, "Error creating C:\\NOWHERE\\\\HI_WATER.MRK\n");
  EXPECT_EQ(outcome_.failureReason,
            "  (" + drive_.root() + "/NOWHERE/HI_WATER.MRK: No such file or directory)");
}

TEST_F(MessageRangeTest, TheRangeIsFoundInOnePassOverTheListing) {
  Files(Numbered(1, 300));
  bbs::WriteFile(Echo("HI_WATER.MRK"), Mark(150));
  // Static, so that the lambda below can count without a capture, and set to 0 separately in case
  // the test runs more than once in a process.
  static int opens;
  opens = 0;
  std::optional<DosResult<MessageRange>> range;
  {
    support::ScopedSysCalls sys;
    Sys().opendir = [](const char* path) {
      ++opens;
      return RealSysCalls().opendir(path);
    };
    range = FindMessageRange(netmail_, kEcho, outcome_);
  }
  ASSERT_TRUE(range->Ok());
  EXPECT_EQ(range->Value().LowestNumber, 151);
  EXPECT_EQ(range->Value().HighestNumber, 300);
  // A listing for each of the 300 files would open the directory hundreds of times; the count must
  // not grow with the number of messages.
  EXPECT_LE(opens, 2);
}

TEST_F(MessageRangeTest, FullDirectoryOf32766Messages) {
  std::string dir = drive_.Host("ECHO");
  for (int n = 1; n <= 32766; ++n) {
    std::string path = dir + "/" + std::to_string(n) + ".MSG";
    // The files stay empty since only their names count here. Each is closed at once, as thousands
    // of open descriptors could run into the process limit.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  bbs::WriteFile(Echo("HI_WATER.MRK"), Mark(32000));
  DosResult<MessageRange> range = FindMessageRange(netmail_, kEcho, outcome_);
  ASSERT_TRUE(range);
  EXPECT_EQ(range.Value().LowestNumber, 32001);
  EXPECT_EQ(range.Value().HighestNumber, 32766);
}

TEST(HighWaterMark, WriteReplacesTheFileByOneWordAndReadGivesItBack) {
  support::TempDrive drive;
  ASSERT_TRUE(drive.ok()) << drive.problem();
  bbs::MakeDirs(drive.Host("ECHO"));
  EXPECT_EQ(HeldMark(kEcho), 1) << "missing";

  ASSERT_TRUE(WriteHighWater(kEcho, 1234));
  EXPECT_EQ(bbs::ReadFile(drive.Host("ECHO/hi_water.mrk")), Mark(1234));
  EXPECT_EQ(HeldMark(kEcho), 1234);

  ASSERT_TRUE(WriteHighWater(kEcho, -2));
  EXPECT_EQ(HeldMark(kEcho), -2);

  // An existing mark in upper case is reused and cut to the one word.
  std::filesystem::remove(drive.Host("ECHO/hi_water.mrk"));
  bbs::WriteFile(drive.Host("ECHO/HI_WATER.MRK"), {9, 0, 9, 9, 9});
  ASSERT_TRUE(WriteHighWater(kEcho, 7));
  EXPECT_EQ(bbs::ReadFile(drive.Host("ECHO/HI_WATER.MRK")), Mark(7));
  EXPECT_FALSE(bbs::FileExists(drive.Host("ECHO/hi_water.mrk")));

  struct Case {
    bbs::Bytes file;
    std::int16_t mark;
  };
  // Fewer than two bytes read as 1. FF 7F, low byte first, is 0x7FFF or 32767, and the third byte
  // is ignored.
  const Case cases[] = {{{}, 1}, {{5}, 1}, {{5, 0}, 5}, {{0xFF, 0x7F, 1}, 32767}};
  for (const Case& c : cases) {
    bbs::WriteFile(drive.Host("ECHO/HI_WATER.MRK"), c.file);
    EXPECT_EQ(HeldMark(kEcho), c.mark) << c.file.size() << " bytes";
  }

  // Where it cannot write, the failure is answered, not told.
  DosStatus unwritten = WriteHighWater("C:\\NOWHERE\\", 5);
  ASSERT_FALSE(unwritten);
  EXPECT_EQ(unwritten.Code(), kDosPathNotFound);
  // The failure names HI_WATER.NEW, because the new mark is first written to a file of that name
  // and not straight into the old one.
  EXPECT_EQ(unwritten.Failure().Reason(),
            "  (" + drive.root() + "/NOWHERE/HI_WATER.NEW: No such file or directory)");
  // Reading differs from writing here: a missing directory gives the default 1, not a failure.
  EXPECT_EQ(HeldMark("C:\\NOWHERE\\"), 1);
}

TEST(MessageNumberOfName, TakesTheLow16BitsOfTheLeadingNumber) {
  struct Case {
    const char* name;
    std::int16_t number;
  };
  // 99999 is 0x1869F; its low 16 bits, 0x869F, are 34463 unsigned and -31073 signed. A name that
  // starts with no number gives 0, and a leading $ makes the number hexadecimal, so $10 is 16.
  const Case cases[] = {
      {"12.MSG", 12},   {"0012.MSG", 12},      {"X1.MSG", 0},        {"MSG", 0},
      {"", 0},          {"-5.MSG", -5},        {"32767.MSG", 32767}, {"32768.MSG", -32768},
      {"65536.MSG", 0}, {"99999.MSG", -31073}, {"$10.MSG", 16},      {"12", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageNumberOfName(c.name), c.number) << c.name;
}
