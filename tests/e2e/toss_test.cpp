// vantomir -T: records and lines in the bases, netmail acceptance and disposal, the waiting-mail
// count, high-water marks, the counter on the console, hostile files and a full disk.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <optional>

#include "tests/e2e/bbs_fixture.h"

namespace e2e {
namespace {

using bbs::Bytes;

// The clock as the program reads it: local wall-clock seconds since 1970. Not time(): it reads
// the clock as of the last tick, a second behind the program's just after a second begins.
std::int64_t LocalStamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm_gmtoff is the distance from UTC in seconds, summer time included: two hours east of it adds
  // 7200.
  return static_cast<std::int64_t>(now) + local.tm_gmtoff;
}

// 0 is Sunday, as tm_wday counts. A caller has to take it before and after a run and compare only
// when both agree, since midnight may fall in between.
int LocalWeekday() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  ::localtime_r(&now, &local);
  return local.tm_wday;
}

// The numbers as the counter writes them on a terminal: each right-aligned in 4 (a wider one
// takes its width), backed over by as many backspaces as it took, but the last.
std::string Counter(const std::vector<int>& numbers) {
  std::string out;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    std::string n = std::to_string(numbers[i]);
    // The size is tested first because 4 - n.size() is unsigned and would wrap for a number of
    // five digits. For {9, 10} the result is three blanks and 9, four backspaces, then two blanks
    // and 10.
    n = std::string(n.size() < 4 ? 4 - n.size() : 0, ' ') + n;
    out += n;
    // The last number is not backed over, so it stays on the screen and whatever the program
    // prints next follows it.
    if (i + 1 < numbers.size()) out += std::string(n.size(), '\b');
  }
  return out;
}

// Both ends are included; an end below the start gives an empty list.
std::vector<int> Range(int from, int to) {
  std::vector<int> out;
  for (int n = from; n <= to; ++n) out.push_back(n);
  return out;
}

// The lines as the console writes them off a terminal: as the screen shows them.
std::string AreaLine(const std::string& name, const std::string& text) {
  // The name is right-aligned in 8 columns: GENERAL gets one blank in front, and a name of 8 or
  // more gets none.
  std::string padded = std::string(name.size() < 8 ? 8 - name.size() : 0, ' ') + name;
  return Shown(kBullet + " scanning: " + padded + " - " + text + "\n");
}

// The second blank after the colon is the padding of the seven-letter "netmail" to 8 columns.
std::string NetmailLine(const std::string& text) {
  return Shown(kBullet + " scanning:  netmail - " + text + "\n");
}

// Sets only names, subject and text. The date and the addresses stay at the defaults of
// StoredSpec, which the record test relies on when it expects the default date for a message that
// sets none.
bbs::StoredSpec Echo(const std::string& subject, const std::string& text) {
  bbs::StoredSpec m;
  m.from = "Alice Walker";
  m.to = "All";
  m.subject = subject;
  m.text = text;
  return m;
}

// The sender is always 280/7 and no zone is set, so a zone found in a stored record must come from
// the kludges in the text or from the own addresses of the system.
bbs::StoredSpec Netmail(const std::string& to, std::uint16_t net, std::uint16_t node,
                        std::uint16_t attribute, const std::string& text = "Hello.\r") {
  bbs::StoredSpec m;
  m.from = "Erin Hall";
  m.to = to;
  m.subject = "Netmail to " + to;
  m.origNet = 280;
  m.origNode = 7;
  m.destNet = net;
  m.destNode = node;
  m.attribute = attribute;
  m.text = text;
  return m;
}

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Helpers to put stored messages into the tree and to read back what a toss made of them. They
// work on the host files directly, so an expectation does not depend on the program's own idea of
// its output.
class TossTest : public BbsTest {
 protected:
  // Writes the extension in lower case, while the program names the same file with .MSG in its
  // messages. The tests thereby also depend on names being matched whatever their case.
  std::string MsgPath(const std::string& dir, int number) const {
    return Host(dir + "/" + std::to_string(number) + ".msg");
  }
  // Returns the bytes it wrote, so that a test can later show that the file was left untouched or
  // differs only in its mark.
  Bytes WriteMsg(const std::string& dir, int number, const bbs::StoredSpec& m) {
    Bytes b = bbs::StoredMessage(m);
    bbs::WriteFile(MsgPath(dir, number), b);
    return b;
  }
  void WriteRaw(const std::string& dir, int number, const Bytes& bytes) {
    bbs::WriteFile(MsgPath(dir, number), bytes);
  }
  Bytes ReadMsg(const std::string& dir, int number) const {
    return bbs::ReadFile(MsgPath(dir, number));
  }
  bool MsgExists(const std::string& dir, int number) const {
    return bbs::FileExists(MsgPath(dir, number));
  }

  // A base file whatever the case of its name: the program creates names in lower case.
  std::string BasePath(const std::string& base, const std::string& ext) const {
    // The upper-case name is tried first, as the tests create bases that way. If there is no such
    // file the result is the lower-case path, whether or not a file is there, so a caller that
    // cares has to ask FileExists.
    std::string upper = Host("BBS/MSGS/" + base + "." + ext);
    if (bbs::FileExists(upper)) return upper;
    std::string lower = base + "." + ext;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Host("BBS/MSGS/" + lower);
  }
  Bytes Hdr(const std::string& base) const { return bbs::ReadFile(BasePath(base, "HDR")); }
  Bytes Dat(const std::string& base) const { return bbs::ReadFile(BasePath(base, "DAT")); }
  // Either half alone counts as a base, so the tests for "no base" also catch a lone .DAT.
  bool BaseExists(const std::string& base) const {
    return bbs::FileExists(BasePath(base, "HDR")) || bbs::FileExists(BasePath(base, "DAT"));
  }

  // Tells three states apart: no mark file gives nullopt, a file of exactly two bytes gives its
  // word, and a file of another length gives 0xFFFF. No test expects 0xFFFF, so a mark that still
  // has a note behind it fails the comparison.
  std::optional<std::uint16_t> Mark(const std::string& dir) const {
    for (const char* name : {"/HI_WATER.MRK", "/hi_water.mrk"}) {
      Bytes b = bbs::ReadFile(Host(dir + name));
      if (bbs::FileExists(Host(dir + name))) {
        if (b.size() != 2) return 0xFFFF;
        return bbs::Word(b, 0);
      }
    }
    return std::nullopt;
  }

  // Goes the way a reader of the base does: the record in the .HDR gives start and length, and the
  // lines are then cut out of the .DAT with them.
  std::vector<std::string> LinesOf(const std::string& base, std::size_t index) const {
    bbs::RecordSpec rec = bbs::ParseBaseRecord(Hdr(base), index);
    return bbs::ReadLines(Dat(base), rec.textStart, rec.textLength);
  }

  // DATA\VANTOMIR.TOS, the toss's journal, whatever the case of its name.
  Bytes Journal() const {
    std::string upper = Host("BBS/DATA/VANTOMIR.TOS");
    return bbs::ReadFile(bbs::FileExists(upper) ? upper : Host("BBS/DATA/vantomir.tos"));
  }

  // Users are counted from 0 in users.dat, so user 1 is the second record there.
  std::uint8_t Waiting(std::size_t user) const {
    return bbs::MailWaiting(bbs::ReadFile(Host("BBS/DATA/users.dat")), user);
  }
};

// DATA\VANTOMIR.TOS as the release before this one left it, stopped after its appends to empty
// bases: a 16-byte header (tag 0xFFFB, entries, counted .HDR end, counts, counted flag, FNV-1a of
// what follows), GENERAL's and EMAIL's entries (name, .HDR and .DAT start), user 1 waiting 1.
Bytes JournalOfTheReleaseBefore() {
  Bytes journal(16, 0);
  bbs::PutWord(journal, 0, 0xFFFB);
  bbs::PutWord(journal, 2, 2);
  // The counted end of the .HDR is one record, because the one netmail of the test that uses this
  // was appended to an empty base.
  bbs::PutLong(journal, 4, static_cast<std::uint32_t>(bbs::kRecordSize));
  bbs::PutWord(journal, 8, 1);
  bbs::PutWord(journal, 10, 1);
  for (const char* name : {"GENERAL", "EMAIL"}) {
    // The name is padded with zeros, and the two starts behind it stay zero, as both bases were
    // empty when the appends began.
    Bytes entry(16, 0);
    std::copy(name, name + std::strlen(name), entry.begin());
    journal.insert(journal.end(), entry.begin(), entry.end());
  }
  // User 1 as a word with the low byte first, then a count of 1 in a single byte.
  journal.insert(journal.end(), {1, 0, 1});
  std::uint32_t hash = 2166136261u;
  // The hash starts behind the header, so it covers the two entries and the count: 2 * 16 + 3 = 35
  // bytes. It can only be computed once all of them are in place, and it goes into the header,
  // which it does not cover. The 32-bit product is meant to wrap.
  for (std::size_t i = 16; i < journal.size(); ++i) hash = (hash ^ journal[i]) * 16777619u;
  bbs::PutLong(journal, 12, hash);
  return journal;
}

// Every record's text lies inside the .DAT and is made of whole lines.
void ExpectWholeMessages(const Bytes& hdr, const Bytes& dat) {
  // The ASSERTs leave only this function, not the test that called it, so the caller goes on with
  // its own checks afterwards.
  ASSERT_EQ(hdr.size() % bbs::kRecordSize, 0u);
  std::size_t covered = 0;
  for (std::size_t k = 0; k < bbs::RecordCount(hdr); ++k) {
    bbs::RecordSpec rec = bbs::ParseBaseRecord(hdr, k);
    // Starts are counted from 1, so 0 would point at no byte, and the offset into the .DAT is
    // textStart - 1.
    ASSERT_GE(rec.textStart, 1u) << k;
    ASSERT_LE(rec.textStart - 1 + rec.textLength, dat.size()) << k;
    std::size_t bytes = 0;
    for (const auto& line : bbs::ReadLines(dat, rec.textStart, rec.textLength)) {
      // One byte more than the characters for the end of each line. A length that stopped inside a
      // line would make the two sums differ.
      bytes += line.size() + 1;
    }
    EXPECT_EQ(bytes, rec.textLength) << k;
    covered += rec.textLength;
  }
  // With each text inside the file, an equal total means that no bytes are left in the .DAT
  // without a record, such as the text of a message whose record could not be written.
  EXPECT_EQ(covered, dat.size());
}

TEST_F(TossTest, EchomailRecordsCarryTheHeaderFieldsAndOneSecondEach) {
  bbs::WriteAreas(tree_, {EchoArea("GENERAL")});
  const std::string dir = "BBS/ECHO/GENERAL";
  // Both names are 36 characters long and are expected whole, while the subject of 9 * 8 = 72 is
  // expected cut to 40 and the date of 20 cut to 19.
  const std::string name36 = "Abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string to36 = "Zyxwvutsrqponmlkjihgfedcba9876543210";
  const std::string subject72 = Repeat("Subject-", 9);
  const std::string date20 = "03 Feb 26  09:15:00X";
  bbs::StoredSpec first;
  first.from = name36;
  first.to = to36;
  first.subject = subject72;
  first.date = date20;
  // Addresses, local and received count for nothing in echomail.
  first.destNode = 10, first.origNode = 33, first.origNet = 250, first.destNet = 250;
  first.destZone = 2, first.origZone = 2, first.destPoint = 4, first.origPoint = 5;
  first.attribute = 0x0001 | 0x0004 | 0x0010 | 0x0100;
  // The length is given because the text ends in a NUL, at which a plain literal would stop: 5 + 2
  // + 5 + 1 + 1 = 14.
  first.text = std::string("Hello\r\nWorld\r\0", 14);
  bbs::StoredSpec second = Echo("Second", "Line one\rLine two\r");
  second.date = "04 Feb 26  10:00:00";
  bbs::StoredSpec empty = Echo("No text", "");
  std::vector<Bytes> files = {WriteMsg(dir, 2, first), WriteMsg(dir, 3, second),
                              WriteMsg(dir, 4, empty)};
  // 190 bytes is a header without any text, the smallest file the toss still takes as a message.
  // Other tests use 189 for one that is too short.
  ASSERT_EQ(files[2].size(), 190u);

  // Stamp and weekday are taken on both sides of the run, as the program reads the clock somewhere
  // in between.
  std::int64_t before = LocalStamp();
  int weekdayBefore = LocalWeekday();
  RunResult r = Vantomir({"-T", "-N"});
  std::int64_t after = LocalStamp();
  int weekdayAfter = LocalWeekday();

  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AfterBanner(r.output), AreaLine("GENERAL", Counter({2, 3, 4})));
  Bytes hdr = Hdr("GENERAL");
  ASSERT_EQ(hdr.size(), 3 * bbs::kRecordSize);
  EXPECT_EQ(Dat("GENERAL"), bbs::StoredLines({"Hello", "World", "Line one", "Line two"}));

  // The first record carries the start of the toss plus one second, so the start is worked out
  // backwards and must lie between the two stamps.
  std::uint32_t start = bbs::ParseBaseRecord(hdr, 0).entryTime - 1;
  EXPECT_GE(start, before);
  EXPECT_LE(start, after);
  std::uint8_t weekday = bbs::ParseBaseRecord(hdr, 0).entryWeekday;
  // If the day changed during the run, either weekday would be right, so nothing is compared.
  if (weekdayBefore == weekdayAfter) {
    EXPECT_EQ(weekday, weekdayBefore);
  }

  // The expected records are built in full and compared as bytes, so a field not set here, such as
  // an address, must hold its default. That is how the test shows that the addresses of an
  // echomail header are not taken over.
  bbs::RecordSpec want0;
  want0.fromName1 = want0.fromName2 = want0.fromName3 = name36;
  want0.toName1 = want0.toName2 = want0.toName3 = to36;
  want0.subject = subject72.substr(0, 40);
  want0.dateText = date20.substr(0, 19);
  want0.flags = 0x42;
  want0.fileAttached = 1;
  // Starts count from 1 and each line takes one byte more than its characters. Hello and World
  // make 6 + 6 = 12, so the second text starts at 13. Its two lines make 9 + 9 = 18, so the third
  // would start at 31 and has length 0.
  want0.textStart = 1;
  want0.textLength = 12;
  want0.entryTime = start + 1;
  want0.entryWeekday = weekday;
  bbs::RecordSpec want1;
  want1.fromName1 = want1.fromName2 = want1.fromName3 = "Alice Walker";
  want1.toName1 = want1.toName2 = want1.toName3 = "All";
  want1.subject = "Second";
  want1.dateText = "04 Feb 26  10:00:00";
  want1.flags = 0x02;
  want1.textStart = 13;
  want1.textLength = 18;
  want1.entryTime = start + 2;
  want1.entryWeekday = weekday;
  bbs::RecordSpec want2 = want1;
  want2.subject = "No text";
  want2.dateText = "01 Jan 20  12:00:00";
  want2.textStart = 31;
  want2.textLength = 0;
  want2.entryTime = start + 3;
  const bbs::RecordSpec wants[] = {want0, want1, want2};
  for (std::size_t k = 0; k < 3; ++k) {
    Bytes expected = bbs::BaseRecord(wants[k]);
    Bytes actual(hdr.begin() + static_cast<long>(k * bbs::kRecordSize),
                 hdr.begin() + static_cast<long>((k + 1) * bbs::kRecordSize));
    EXPECT_EQ(actual, expected) << "record " << k;
  }
  // files begins with message 2, hence the offset. The toss must leave echomail files as they
  // were.
  for (int n = 2; n <= 4; ++n) EXPECT_EQ(ReadMsg(dir, n), files[n - 2]) << n;
  EXPECT_EQ(Mark(dir), 4);
}

TEST_F(TossTest, SkippedNumbersShowOnTheCounterAndTakeNoSecond) {
  struct Case {
    const char* what;
    int skipped;
    // A plain function pointer is enough, since the lambdas in the table capture nothing and get
    // the path as their argument.
    void (*spoil)(const std::string& hostPath);
    int shortBy;  // bytes of a file too short to be a stored message, which is warned of
  };
  const Case cases[] = {
      {"missing", 8, [](const std::string& p) { ::unlink(p.c_str()); }, 0},
      {"189 bytes", 8, [](const std::string& p) { EXPECT_EQ(::truncate(p.c_str(), 189), 0); }, 189},
      {"a directory", 8,
       [](const std::string& p) {
         ::unlink(p.c_str());
         ::mkdir(p.c_str(), 0755);
       },
       0},
      {"last one short", 10, [](const std::string& p) { EXPECT_EQ(::truncate(p.c_str(), 100), 0); },
       100},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new area for each case gives it a base, a directory and a mark of its own, so the cases
    // need no cleaning up.
    const std::string name = "AREA" + std::to_string(index++);
    const std::string dir = "BBS/ECHO/" + name;
    bbs::WriteAreas(tree_, {EchoArea(name)});
    for (int n = 6; n <= 10; ++n) WriteMsg(dir, n, Echo("Number " + std::to_string(n), "Hi\r"));
    // Message 6 is there and the mark says 6, so the toss begins at 7.
    bbs::WriteFile(Host(dir + "/HI_WATER.MRK"), {6, 0});
    c.spoil(MsgPath(dir, c.skipped));

    RunResult r = Vantomir({"-T", "-N"});
    EXPECT_EQ(r.exitCode, 0);
    std::string warning;
    if (c.shortBy != 0) {
      warning = "warning: C:\\BBS\\ECHO\\" + name + "\\" + std::to_string(c.skipped) +
                ".MSG is too short to be a stored message (" + std::to_string(c.shortBy) +
                " bytes): left in place\n";
    }
    // All four numbers from 7 to 10 are tried and shown, also the one that gives no message.
    EXPECT_EQ(AfterBanner(r.output), AreaLine(name, Counter(Range(7, 10))) + warning);
    Bytes hdr = Hdr(name);
    // Four numbers tried less the one skipped.
    ASSERT_EQ(bbs::RecordCount(hdr), 3u);
    std::uint32_t first = bbs::ParseBaseRecord(hdr, 0).entryTime;
    int k = 0;
    for (int n = 7; n <= 10; ++n) {
      if (n == c.skipped) continue;
      bbs::RecordSpec rec = bbs::ParseBaseRecord(hdr, static_cast<std::size_t>(k));
      EXPECT_EQ(rec.subject, "Number " + std::to_string(n));
      // k grows only with a stored message, so the seconds have no gap. With 8 skipped, messages
      // 7, 9 and 10 take first, first + 1 and first + 2.
      EXPECT_EQ(rec.entryTime, first + static_cast<std::uint32_t>(k));
      ++k;
    }
    EXPECT_EQ(Mark(dir), 10);

    // The mark covers the range now, skipped numbers included.
    RunResult again = Vantomir({"-T", "-N"});
    // A skipped file is not tried a second time, so its warning is gone as well.
    EXPECT_EQ(AfterBanner(again.output), AreaLine(name, "no posts   "));
    EXPECT_EQ(Hdr(name), hdr);
  }
}

// The toss only reads an echomail file, so a read-only one (which DOS refuses to root too) is
// imported like any other rather than passed over under the mark, and a check counts it.
TEST_F(TossTest, ReadOnlyEchomailIsWaitingAndTossedLikeAnyOther) {
  const std::string dir = "BBS/ECHO/GENERAL";
  bbs::WriteAreas(tree_, {EchoArea("GENERAL")});
  for (int n = 6; n <= 8; ++n) WriteMsg(dir, n, Echo("Number " + std::to_string(n), "Hi\r"));
  bbs::WriteFile(Host(dir + "/HI_WATER.MRK"), {5, 0});
  ASSERT_EQ(::chmod(MsgPath(dir, 7).c_str(), 0444), 0);
  Bytes readOnly = ReadMsg(dir, 7);

  // The check runs first, on the same files, so its count of 3 can be held against the three
  // messages that the toss then takes.
  RunResult check = Vantomir({"-C"});
  EXPECT_NE(check.output.find(", 3 stored messages to toss,"), std::string::npos) << check.output;

  RunResult r = Vantomir({"-T", "-N"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AfterBanner(r.output), AreaLine("GENERAL", Counter({6, 7, 8})));
  Bytes hdr = Hdr("GENERAL");
  ASSERT_EQ(bbs::RecordCount(hdr), 3u);
  EXPECT_EQ(bbs::ParseBaseRecord(hdr, 1).subject, "Number 7");
  EXPECT_EQ(LinesOf("GENERAL", 1), std::vector<std::string>{"Hi"});
  EXPECT_EQ(ReadMsg(dir, 7), readOnly);
  struct stat st {};
  ASSERT_EQ(::stat(MsgPath(dir, 7).c_str(), &st), 0);
  // The permission bits must be the same too: the toss may not make the file writable in order to
  // read it.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(Mark(dir), 8);
}

// A file this user may not read is there all the same: the area stops at it with the reason,
// the mark below it, and the next toss, once it can be read, takes it in.
TEST_F(TossTest, UnreadableEchomailStopsItsAreaBelowTheMark) {
  const std::string dir = "BBS/ECHO/GENERAL";
  bbs::WriteAreas(tree_, {EchoArea("GENERAL")});
  for (int n = 2; n <= 4; ++n) WriteMsg(dir, n, Echo("Number " + std::to_string(n), "Hi\r"));
  // Write-only: not read-only to DOS.
  ASSERT_EQ(::chmod(MsgPath(dir, 3).c_str(), 0200), 0);
  // Root reads a file whatever its permission bits: as root, the runs are made as the user
  // nobody, to whom the tree is given.
  const char* const setpriv = "/usr/bin/setpriv";
  bool asNobody = ::geteuid() == 0;
  if (asNobody) {
    if (::access(setpriv, X_OK) != 0) GTEST_SKIP() << setpriv << " is not installed";
    // lchown changes a link itself and does not follow it out of the tree. The iterator does not
    // visit the directory it starts from, so that one is given away separately below.
    for (const auto& e : std::filesystem::recursive_directory_iterator(Host(""))) {
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
    }
    ASSERT_EQ(::chown(Host("").c_str(), 65534, 65534), 0);
  }
  // As root the run goes through setpriv, which drops the user, the group and the supplementary
  // groups before it starts the program. This bypasses the fixture's own runner, so directory and
  // drive mapping are given here.
  auto toss = [&]() {
    if (!asNobody) return Vantomir({"-T", "-N"});
    return RunProgram(
        setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", VANTOMIR_BINARY, "-T", "-N"},
        Host("BBS"), {{"QUILLMAR_DRIVE_C", Host("")}});
  };

  RunResult r = toss();
  EXPECT_EQ(r.exitCode, 2);
  std::string shown = AfterBanner(r.output);
  std::string line = AreaLine("GENERAL", Counter({2, 3}) + " read failed");
  EXPECT_EQ(shown.substr(0, line.size()), line) << shown;
  // The search starts where the counter line ends and must hit right there, so nothing can stand
  // between the line and its reason.
  EXPECT_EQ(shown.find("  (" + MsgPath(dir, 3) + ": not readable by this user", line.size()),
            line.size())
      << shown;
  // Message 2 is the one imported, 3 the one that failed, and 4, which was not tried any more, is
  // the one kept back.
  EXPECT_NE(r.output.find("\n" + kSummaryStart +
                          "toss 1 imported, 1 kept back, 0 skipped, 1 failed in 1 area; "),
            std::string::npos)
      << r.output;
  ASSERT_EQ(bbs::RecordCount(Hdr("GENERAL")), 1u);
  // The mark stops at the last message stored. Moving it past 3 would make the next toss pass over
  // a message that nobody has seen.
  EXPECT_EQ(Mark(dir), 2);

  ASSERT_EQ(::chmod(MsgPath(dir, 3).c_str(), 0644), 0);
  RunResult again = toss();
  EXPECT_EQ(again.exitCode, 0);
  // Starts again with the message that failed and takes the one kept back after it.
  EXPECT_EQ(AfterBanner(again.output), AreaLine("GENERAL", Counter({3, 4})));
  EXPECT_EQ(bbs::RecordCount(Hdr("GENERAL")), 3u);
  EXPECT_EQ(Mark(dir), 4);
}

TEST_F(TossTest, NextTossStartsAboveTheMark) {
  bbs::WriteAreas(tree_, {EchoArea("GENERAL")});
  const std::string dir = "BBS/ECHO/GENERAL";
  // Message 1 is never imported from an echomail directory.
  for (int n = 1; n <= 3; ++n) WriteMsg(dir, n, Echo("First " + std::to_string(n), "a\r"));
  RunResult r = Vantomir({"-T", "-N"});
  EXPECT_EQ(AfterBanner(r.output), AreaLine("GENERAL", Counter({2, 3})));
  EXPECT_EQ(Mark(dir), 3);
  for (int n = 4; n <= 5; ++n) WriteMsg(dir, n, Echo("Second " + std::to_string(n), "b\r"));
  r = Vantomir({"-T", "-N"});
  EXPECT_EQ(AfterBanner(r.output), AreaLine("GENERAL", Counter({4, 5})));
  Bytes hdr = Hdr("GENERAL");
  ASSERT_EQ(bbs::RecordCount(hdr), 4u);
  const char* subjects[] = {"First 2", "First 3", "Second 4", "Second 5"};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(bbs::ParseBaseRecord(hdr, k).subject, subjects[k]);
  // Each text "a" takes 2 bytes with its line end, so the two messages of the first toss fill
  // bytes 1 to 4 and the third begins at 5.
  EXPECT_EQ(bbs::ParseBaseRecord(hdr, 2).textStart, 5u);
  EXPECT_EQ(Mark(dir), 5);
}

TEST_F(TossTest, HighestNumberFromANameNeverOpenedLeavesAMarkTheNextTossTrusts) {
  bbs::WriteAreas(tree_, {EchoArea("GENERAL")});
  const std::string dir = "BBS/ECHO/GENERAL";
  for (int n = 2; n <= 3; ++n) WriteMsg(dir, n, Echo("Echo " + std::to_string(n), "a\r"));
  // Counts as 5, but the toss tries 5.MSG, which is another name.
  bbs::WriteFile(Host(dir + "/0005.MSG"), bbs::StoredMessage(Echo("Padded", "p\r")));
  RunResult r = Vantomir({"-T", "-N"});
  ASSERT_EQ(bbs::RecordCount(Hdr("GENERAL")), 2u) << r.output;
  EXPECT_EQ(Mark(dir), 3);
  // A mark of 5 would not be trusted, and 2.MSG and 3.MSG would be stored once more.
  r = Vantomir({"-T", "-N"});
  EXPECT_EQ(bbs::RecordCount(Hdr("GENERAL")), 2u) << r.output;
  EXPECT_EQ(Mark(dir), 3);
}

// Each write of the journal takes a generation above every one the file shows (the long at 56 of
// its 64-byte header), so that a record left of an earlier journal never reads as the new one's.
TEST_F(TossTest, EachJournalTakesAGenerationAboveTheLast) {
  bbs::WriteAreas(tree_, {EchoArea("GENERAL")});
  std::uint32_t last = 0;
  // Every round needs new mail of both kinds, so that each toss has something to store. last
  // begins at 0, so the first journal must already show a generation of at least 1.
  for (int n = 2; n <= 4; ++n) {
    WriteMsg("BBS/ECHO/GENERAL", n, Echo("Echo " + std::to_string(n), "a\r"));
    WriteMsg("BBS/NETMAIL", n, Netmail("John Smith", 250, 10, 0));
    RunResult r = Vantomir({"-T"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Bytes journal = Journal();
    // Ensures that the four bytes at offset 56 are there before they are read.
    ASSERT_GE(journal.size(), 64u);
    EXPECT_GT(bbs::Long(journal, 56), last) << "toss " << n;
    last = bbs::Long(journal, 56);
  }
}

// A toss of the previous release stopped after its appends, before it let go of anything: its
// notes (behind the mark word of HI_WATER.MRK, and DATA\VANTOMIR.TOS for netmail) are taken up
// once. Nothing is stored twice, each netmail is counted once, and the notes go.
TEST_F(TossTest, NotesThatThePreviousReleaseLeftAreTakenUpOnce) {
  struct Case {
    const char* what;
    std::uint16_t netmailTag;  // 0: no netmail note
    bool countsNoted;          // the note holds the counts, and users.dat is not yet written
    // What users.dat says for user 1 when the stopped toss is taken up: 1 where the netmail had
    // been counted already, 0 where that was still to come. In each netmail case the end must be
    // 1.
    std::uint8_t waitingBefore;
  };
  const Case cases[] = {
      {"echomail only", 0, false, 0},
      {"netmail counted after its store, counts noted", 0xFFFC, true, 0},
      {"netmail counted after its store, nothing counted yet", 0xFFFC, false, 0},
      {"netmail counted before its store", 0xFFFE, false, 1},
      {"the journal of the release before, counts noted", 0xFFFB, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bbs::WriteAreas(tree_, {EchoArea("GENERAL")});
    const std::string dir = "BBS/ECHO/GENERAL";
    std::vector<Bytes> echo;
    for (int n = 2; n <= 3; ++n)
      echo.push_back(WriteMsg(dir, n, Echo("Echo " + std::to_string(n), "a\r")));
    Bytes netmail = WriteMsg("BBS/NETMAIL", 2, Netmail("John Smith", 250, 10, 0));
    std::vector<std::string> args =
        c.netmailTag != 0 ? std::vector<std::string>{"-T"} : std::vector<std::string>{"-T", "-N"};
    // A real toss builds the bases first. They serve as the state after the appends and, further
    // down, as what the second run must leave byte for byte.
    ASSERT_EQ(Vantomir(args).exitCode, 0);
    const Bytes general = Hdr("GENERAL");
    const Bytes email = c.netmailTag != 0 ? Hdr("EMAIL") : Bytes{};
    ASSERT_EQ(bbs::RecordCount(general), 2u);

    // As the stop left it: the messages back in place, the mark below them with its note (tag,
    // where the appends began in the .HDR and the .DAT), the netmail's note, MailWaiting.
    for (int n = 2; n <= 3; ++n) WriteRaw(dir, n, echo[static_cast<std::size_t>(n - 2)]);
    // The release before noted in its journal alone.
    const bool journalBefore = c.netmailTag == 0xFFFB;
    // Two bytes are the bare mark. Twelve are the mark, the tag word, and two four-byte starts
    // that stay zero because both files of the base were empty: 2 + 2 + 4 + 4.
    Bytes mark(journalBefore ? 2 : 12, 0);
    bbs::PutWord(mark, 0, 1);
    if (!journalBefore) bbs::PutWord(mark, 2, 0xFFFE);
    // The toss may have written the mark under either case of the name. A leftover twin would be a
    // second mark beside the one written next.
    for (const char* name : {"/HI_WATER.MRK", "/hi_water.mrk"})
      std::filesystem::remove(Host(dir + name));
    bbs::WriteFile(Host(dir + "/HI_WATER.MRK"), mark);
    if (journalBefore) {
      WriteRaw("BBS/NETMAIL", 2, netmail);
      bbs::WriteFile(Host("BBS/DATA/VANTOMIR.TOS"), JournalOfTheReleaseBefore());
      Bytes users = bbs::ReadFile(Host("BBS/DATA/users.dat"));
      // User 1's record begins one record length into the file. Setting the byte also undoes what
      // the first toss counted and what an earlier case left there.
      users[bbs::kUserRecordSize + bbs::kUserMailWaitingOffset] = c.waitingBefore;
      bbs::WriteFile(Host("BBS/DATA/users.dat"), users);
    } else if (c.netmailTag != 0) {
      WriteRaw("BBS/NETMAIL", 2, netmail);
      // Ten bytes are the tag and two zero starts. The longer note has six more, for the counted
      // end of the .HDR and the number of counts; with one count of three bytes behind it, the
      // note is 19 bytes long.
      Bytes note(c.netmailTag == 0xFFFC ? 16 : 10, 0);
      bbs::PutWord(note, 0, c.netmailTag);
      if (c.countsNoted) {
        bbs::PutWord(note, 10, static_cast<std::uint16_t>(bbs::kRecordSize));  // counted .HDR end
        bbs::PutWord(note, 14, 1);                                             // one count
        note.insert(note.end(), {1, 0, 1});                                    // user 1 waits 1
      }
      bbs::WriteFile(Host("BBS/DATA/VANTOMIR.TOS"), note);
      Bytes users = bbs::ReadFile(Host("BBS/DATA/users.dat"));
      users[bbs::kUserRecordSize + bbs::kUserMailWaitingOffset] = c.waitingBefore;
      bbs::WriteFile(Host("BBS/DATA/users.dat"), users);
    }

    RunResult r = Vantomir(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Hdr("GENERAL"), general) << "nothing stored twice";
    // The two messages were already in the base, so the mark goes from 1 to 3 without a new
    // record. Mark would return 0xFFFF if the note were still behind the word.
    EXPECT_EQ(Mark(dir), 3) << "the mark moved, its note gone";
    if (c.netmailTag != 0) {
      EXPECT_EQ(Hdr("EMAIL"), email);
      EXPECT_EQ(Waiting(1), 1) << "counted once";
      EXPECT_FALSE(MsgExists("BBS/NETMAIL", 2));
    }
    // The journal of this release took the older note's place: its tag and kind, no counts noted.
    Bytes journal = Journal();
    ASSERT_GE(journal.size(), 64u);
    EXPECT_EQ(bbs::Word(journal, 0), 0xFFFA);
    EXPECT_EQ(journal[2], 'T');
    EXPECT_EQ(journal[8], 0);
    // The next case needs empty bases again, because the notes it writes say that the appends
    // began at 0.
    std::filesystem::remove_all(Host(dir));
    std::filesystem::remove_all(Host("BBS/MSGS"));
    bbs::MakeDirs(Host("BBS/MSGS"));
    bbs::MakeDirs(Host(dir));
  }
}

TEST_F(TossTest, NothingToTryWritesNoPostsAndCreatesNoBase) {
  struct Case {
    const char* what;
    std::vector<int> files;
    bool netmail;
  };
  const Case cases[] = {
      {"empty echomail directory", {}, false},
      {"echomail directory holding only 1.MSG", {1}, false},
      {"empty netmail directory", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bbs::WriteAreas(tree_, {EchoArea("QUIET")});
    const std::string dir = c.netmail ? "BBS/NETMAIL" : "BBS/ECHO/QUIET";
    for (int n : c.files) WriteMsg(dir, n, Echo("x", "x\r"));
    // The other half of the toss is switched off in each case, so the output has only the one
    // line.
    RunResult r = Vantomir(c.netmail ? std::vector<std::string>{"-T", "-O"}
                                     : std::vector<std::string>{"-T", "-N"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(AfterBanner(r.output),
              c.netmail ? NetmailLine("no posts   ") : AreaLine("QUIET", "no posts   "));
    EXPECT_FALSE(BaseExists("QUIET"));
    EXPECT_FALSE(BaseExists("EMAIL"));
    // An echomail directory gets a mark of 1 even when nothing was tried, while a netmail
    // directory gets none.
    EXPECT_EQ(Mark(dir), c.netmail ? std::nullopt : std::optional<std::uint16_t>(1));
  }
}

// Runs each netmail test twice: without -D a tossed file is deleted, with it the file stays and is
// marked.
class NetmailTossTest : public TossTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool KeepFiles() const { return GetParam(); }
  std::vector<std::string> Args() const {
    if (KeepFiles()) return {"-T", "-O", "-D"};
    return {"-T", "-O"};
  }
};

TEST_P(NetmailTossTest, OnlyNetmailForOurNodesIsTossedAndCountedForItsRecipient) {
  const std::string dir = "BBS/NETMAIL";
  struct File {
    bbs::StoredSpec msg;
    bool accepted;
    // The zone and the user expected in the record. The zone is that of the own address the
    // netmail matched; 0 is a filler in the cases that are refused.
    std::uint16_t zone, user;
    std::uint16_t origZone;  // from INTL, as no MSGID gives it
  };
  // No user has this name. The message is still taken and goes to user 1 with a warning, so it
  // adds to John Smith's count below.
  bbs::StoredSpec attached = Netmail("Nobody Here", 250, 10, 0x0010);
  attached.subject = "C:\\FILES\\NOTE.ZIP";
  // Files 1, 2 and 6 are accepted. File 3 is for node 11, which is not one of ours. Files 4 and 5
  // have the right address but are refused for their attributes, 0x0100 and 0x0004.
  const std::vector<File> files = {
      {Netmail("John Smith", 250, 10, 0x0001, "\x01INTL 2:250/10 3:280/7\rHi John.\r"), true, 2, 1,
       3},
      {Netmail("mary jones", 100, 200, 0), true, 1, 2, 0},
      {Netmail("John Smith", 250, 11, 0), false, 0, 0, 0},
      {Netmail("John Smith", 250, 10, 0x0100), false, 0, 0, 0},
      {Netmail("John Smith", 250, 10, 0x0004), false, 0, 0, 0},
      {attached, true, 2, 1, 0},
  };
  std::vector<Bytes> written;
  for (std::size_t i = 0; i < files.size(); ++i) {
    written.push_back(WriteMsg(dir, static_cast<int>(i + 1), files[i].msg));
  }
  Bytes shortFile(189, 'x');
  WriteRaw(dir, 7, shortFile);

  RunResult r = Vantomir(Args());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AfterBanner(r.output),
            NetmailLine(Counter(Range(1, 7))) +
                "warning: netmail to Nobody Here given to user 1: no such user\n"
                "warning: C:\\BBS\\NETMAIL\\7.MSG is too short to be a stored message (189 "
                "bytes): left in place\n");
  Bytes hdr = Hdr("EMAIL");
  ASSERT_EQ(bbs::RecordCount(hdr), 3u);
  std::size_t k = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i + 1));
    const File& f = files[i];
    if (f.accepted) {
      // k moves on only for accepted files, so file 6 is compared with the third record.
      bbs::RecordSpec rec = bbs::ParseBaseRecord(hdr, k++);
      EXPECT_EQ(rec.toName1, f.msg.to);
      EXPECT_EQ(rec.subject, f.msg.subject);
      EXPECT_EQ(rec.flags, (f.msg.attribute & 1) ? 0x62 : 0x22);
      EXPECT_EQ(rec.fileAttached, (f.msg.attribute & 0x10) ? 1 : 0);
      EXPECT_EQ(rec.toUser, f.user);
      EXPECT_EQ(rec.dest.zone, f.zone);
      EXPECT_EQ(rec.dest.net, f.msg.destNet);
      EXPECT_EQ(rec.dest.node, f.msg.destNode);
      EXPECT_EQ(rec.dest.point, 0);
      EXPECT_EQ(rec.orig.zone, f.origZone);
      EXPECT_EQ(rec.orig.net, 280);
      EXPECT_EQ(rec.orig.node, 7);
      EXPECT_EQ(rec.orig.point, 0);
      EXPECT_EQ(rec.fromAnon, 0);
      EXPECT_EQ(rec.fromUser, 0);
      EXPECT_EQ(rec.toAnon, 0);
      EXPECT_EQ(rec.netAttribute, 0);
    }
    Bytes now = ReadMsg(dir, static_cast<int>(i + 1));
    if (!f.accepted) {
      EXPECT_EQ(now, written[i]);
    } else if (!KeepFiles()) {
      EXPECT_FALSE(MsgExists(dir, static_cast<int>(i + 1)));
    } else {
      Bytes expected = written[i];
      // Only this one word changes, and nothing of the old attribute is kept: file 1 had 0x0001
      // and ends with the same value. The new value contains both 0x0100 and 0x0004, each of which
      // makes a file refused above, so a later toss passes over it.
      bbs::PutWord(expected, 186, 0x010C);
      EXPECT_EQ(now, expected);
    }
  }
  // The INTL kludge is stripped in the netmail base.
  EXPECT_EQ(LinesOf("EMAIL", 0), std::vector<std::string>{"Hi John."});
  EXPECT_EQ(ReadMsg(dir, 7), shortFile);
  // One for file 1, addressed to him, and one for file 6, whose recipient is unknown.
  EXPECT_EQ(Waiting(1), 2);
  EXPECT_EQ(Waiting(2), 1);
  EXPECT_EQ(Waiting(3), 0);
  EXPECT_EQ(Mark(dir), std::nullopt);

  // What was tossed is gone or marked: a second run stores nothing more.
  RunResult again = Vantomir(Args());
  EXPECT_EQ(again.exitCode, 0);
  // The whole header file is compared, so an extra record would show and so would a change to an
  // old one.
  EXPECT_EQ(Hdr("EMAIL"), hdr);
  EXPECT_EQ(Waiting(1), 2);
  EXPECT_EQ(Mark(dir), std::nullopt);
}

// A read-only netmail file is read and stored, but can be neither deleted nor marked: it stays
// with a warning, and the toss's journal keeps the next one from storing it again.
TEST_P(NetmailTossTest, ReadOnlyNetmailIsStoredOnceAndStaysWithAWarning) {
  const std::string dir = "BBS/NETMAIL";
  Bytes readOnly = WriteMsg(dir, 1, Netmail("John Smith", 250, 10, 0));
  Bytes other = WriteMsg(dir, 2, Netmail("Mary Jones", 100, 200, 0));
  ASSERT_EQ(::chmod(MsgPath(dir, 1).c_str(), 0444), 0);
  // Then the reason, which the host layer words after the user the test runs as.
  const std::string warning =
      "warning: C:\\BBS\\NETMAIL\\1.MSG is in the base but could not be "
      "deleted or marked: left in place, and the next toss knows it  (" +
      MsgPath(dir, 1) + ": ";
  // Only the beginning of the reason for an ordinary user is given; the rest of that line is not
  // compared.
  const std::string reason = ::geteuid() == 0 ? "read-only)\n" : "not writable by this user (";
  Bytes hdr;
  for (int toss = 1; toss <= 2; ++toss) {
    SCOPED_TRACE("toss " + std::to_string(toss));
    RunResult r = Vantomir(Args());
    EXPECT_EQ(r.exitCode, 0);
    // With -D, the marked 2.MSG is still there to be looked at.
    int last = toss == 1 || KeepFiles() ? 2 : 1;
    std::string said = NetmailLine(Counter(Range(1, last))) + warning + reason;
    EXPECT_EQ(AfterBanner(r.output).substr(0, said.size()), said);
    // The comparison above looks at the beginning alone. Two lines in all, the counter and the
    // warning, rule out anything after them.
    EXPECT_EQ(Lines(AfterBanner(r.output)).size(), 2u) << r.output;
    if (toss == 1) hdr = Hdr("EMAIL");
    EXPECT_EQ(Hdr("EMAIL"), hdr);
    ASSERT_EQ(bbs::RecordCount(hdr), 2u);
    EXPECT_EQ(bbs::ParseBaseRecord(hdr, 0).toName1, "John Smith");
    EXPECT_EQ(ReadMsg(dir, 1), readOnly);
    // Still 1 after the second toss: a message that is met again is neither stored nor counted
    // once more.
    EXPECT_EQ(Waiting(1), 1);
    EXPECT_EQ(Waiting(2), 1);
    EXPECT_TRUE(bbs::FileExists(Host("BBS/DATA/VANTOMIR.TOS")) ||
                bbs::FileExists(Host("BBS/DATA/vantomir.tos")));
  }
  if (KeepFiles()) {
    bbs::PutWord(other, 186, 0x010C);
    EXPECT_EQ(ReadMsg(dir, 2), other);
  } else {
    EXPECT_FALSE(MsgExists(dir, 2));
  }

  // Writable again, it is let go of without being stored again.
  ASSERT_EQ(::chmod(MsgPath(dir, 1).c_str(), 0644), 0);
  RunResult r = Vantomir(Args());
  EXPECT_EQ(r.exitCode, 0);
  // The number shows on the counter, as the file is looked at again, but the header file below
  // stays the same.
  EXPECT_EQ(AfterBanner(r.output), NetmailLine(Counter(Range(1, KeepFiles() ? 2 : 1))));
  EXPECT_EQ(Hdr("EMAIL"), hdr);
  EXPECT_EQ(Waiting(1), 1);
  if (KeepFiles()) {
    bbs::PutWord(readOnly, 186, 0x010C);
    EXPECT_EQ(ReadMsg(dir, 1), readOnly);
  } else {
    EXPECT_FALSE(MsgExists(dir, 1));
  }
  // No counts are left noted in the toss's journal.
  Bytes journal = Journal();
  ASSERT_GE(journal.size(), 12u);
  EXPECT_EQ(bbs::Word(journal, 10), 0);
}

INSTANTIATE_TEST_SUITE_P(DeleteOrKeep, NetmailTossTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           // These become the last part of the test names, which must be distinct
                           // and made of letters, digits and underscores.
                           return param.param ? "KeptAsReceived" : "Deleted";
                         });

TEST_F(TossTest, NetmailTakesTheZoneOfTheLastMatchingUsedOwnAddress) {
  struct Case {
    const char* what;
    std::vector<bbs::Address> own;
    std::uint16_t net, node;
    bool accepted;
    std::uint16_t zone;
  };
  std::vector<bbs::Address> full;
  // Ten used entries, 1:100/1 to 1:100/10, none of them with net 0 and node 0.
  for (std::uint16_t k = 0; k < 10; ++k)
    full.push_back({1, 100, static_cast<std::uint16_t>(k + 1), 0});
  const Case cases[] = {
      {"two entries match", {{2, 280, 1, 0}, {3, 280, 1, 0}}, 280, 1, true, 3},
      {"the point is not compared", {{2, 280, 1, 9}}, 280, 1, true, 2},
      {"unused entries, all zeros, match nothing", {{2, 280, 1, 0}}, 0, 0, false, 0},
      {"net 0 node 0 of a used entry matches", {{2, 280, 1, 0}, {2, 0, 0, 0}}, 0, 0, true, 2},
      {"an entry with only a point is used", {{0, 0, 0, 1}}, 0, 0, true, 0},
      {"no entry is net 0 node 0", full, 0, 0, false, 0},
      {"net and node must both match", {{2, 280, 1, 0}}, 281, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The record is replaced as a whole, so the case has exactly the own addresses it lists. The
    // base is removed as well, which makes record 0 the one of this case.
    bbs::WriteFile(
        Host("BBS/QUILLMAR.DAT"),
        bbs::SystemConfigRecord("C:\\BBS\\DATA\\", "C:\\BBS\\MSGS\\", "C:\\BBS\\NETMAIL\\", c.own));
    ::unlink(BasePath("EMAIL", "HDR").c_str());
    ::unlink(BasePath("EMAIL", "DAT").c_str());
    Bytes file = WriteMsg("BBS/NETMAIL", 1, Netmail("Sysop", c.net, c.node, 0));
    RunResult r = Vantomir({"-T", "-O"});
    EXPECT_EQ(r.exitCode, 0);
    // The number shows whether or not the message is accepted.
    EXPECT_EQ(AfterBanner(r.output), NetmailLine(Counter({1})));
    Bytes hdr = Hdr("EMAIL");
    if (c.accepted) {
      ASSERT_EQ(bbs::RecordCount(hdr), 1u);
      // With 2:280/1 and 3:280/1 both matching net 280 and node 1, the later entry decides and the
      // zone is 3.
      EXPECT_EQ(bbs::ParseBaseRecord(hdr, 0).dest.zone, c.zone);
      EXPECT_EQ(bbs::ParseBaseRecord(hdr, 0).toUser, 3);
      EXPECT_FALSE(MsgExists("BBS/NETMAIL", 1));
    } else {
      EXPECT_EQ(bbs::RecordCount(hdr), 0u);
      EXPECT_EQ(ReadMsg("BBS/NETMAIL", 1), file);
    }
  }
}

TEST_F(TossTest, MsgIdOrElseIntlAndFmptSetTheOriginOfNetmailOnly) {
  struct Case {
    const char* what;
    std::string text;
    bbs::Address origin;
  };
  // FMPT is written after \001 rather than \x01, because a hexadecimal escape takes as many hex
  // digits as follow and would swallow the F.
  const Case cases[] = {
      {"zone, net, node and point", "\x01MSGID: 2:280/1.5 1a2b3c4d\rBody\r", {2, 280, 1, 5}},
      {"zone 0 counts as 1", "\x01MSGID: 0:280/1 1a2b3c4d\rBody\r", {1, 280, 1, 0}},
      {"no zone keeps the header's net and node",
       "\x01MSGID: 280/1 1a2b3c4d\rBody\r",
       {0, 280, 7, 0}},
      {"the last MSGID wins, text lines too",
       "\x01MSGID: 2:280/1.5 1a2b3c4d\rsee MSGID: 3:33/44.55 here\r",
       {3, 33, 44, 55}},
      // Without a MSGID that gives it, the zone comes from INTL's origin and the point from
      // FMPT; net and node stay the header's.
      {"INTL zone and FMPT point", "\x01INTL 2:250/10 3:99/98\r\001FMPT 4\rBody\r", {3, 280, 7, 4}},
      {"FMPT alone", "\001FMPT 4\rBody\r", {0, 280, 7, 4}},
      {"INTL and FMPT written with a colon",
       "\x01INTL: 2:250/10 3:99/98\r\001FMPT: 4\rBody\r",
       {3, 280, 7, 4}},
      {"a MSGID without zone leaves INTL its say",
       "\x01MSGID: 280/1 1a2b3c4d\r\x01INTL 2:250/10 3:280/7\rBody\r",
       {3, 280, 7, 0}},
      {"a MSGID with zone decides over INTL and FMPT",
       "\x01INTL 2:250/10 3:280/7\r\001FMPT 4\r\x01MSGID: 5:6/7 1a2b3c4d\rBody\r",
       {5, 6, 7, 0}},
      {"INTL and FMPT count only as kludges",
       "INTL 2:250/10 3:280/7\rFMPT 4\rBody\r",
       {0, 280, 7, 0}},
  };
  const int count = static_cast<int>(std::size(cases));
  bbs::WriteAreas(tree_, {EchoArea("GENERAL")});
  int n = 1;
  for (const Case& c : cases) {
    WriteMsg("BBS/NETMAIL", n, Netmail("Sysop", 250, 10, 0, c.text));
    // The same text goes into an echo area too, to show that there the kludges set no address. It
    // is numbered one higher because message 1 of an echomail directory is not imported.
    WriteMsg("BBS/ECHO/GENERAL", n + 1, Echo(c.what, c.text));
    ++n;
  }
  RunResult r = Vantomir({"-T"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AfterBanner(r.output), NetmailLine(Counter(Range(1, count))) +
                                       AreaLine("GENERAL", Counter(Range(2, count + 1))));
  Bytes email = Hdr("EMAIL");
  Bytes general = Hdr("GENERAL");
  ASSERT_EQ(bbs::RecordCount(email), std::size(cases));
  ASSERT_EQ(bbs::RecordCount(general), std::size(cases));
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].what);
    bbs::Address got = bbs::ParseBaseRecord(email, k).orig;
    EXPECT_EQ(got.zone, cases[k].origin.zone);
    EXPECT_EQ(got.net, cases[k].origin.net);
    EXPECT_EQ(got.node, cases[k].origin.node);
    EXPECT_EQ(got.point, cases[k].origin.point);
    bbs::RecordSpec echo = bbs::ParseBaseRecord(general, k);
    for (const bbs::Address& a : {echo.orig, echo.dest}) {
      // The fields are joined with a bitwise or, which is 0 only if all four are 0.
      EXPECT_EQ(a.zone | a.net | a.node | a.point, 0);
    }
    EXPECT_EQ(echo.toUser, 0);
    EXPECT_EQ(echo.flags, 0x02);
  }
  // Kludges are dropped from netmail only: the echo area keeps everything.
  EXPECT_EQ(LinesOf("EMAIL", 0), std::vector<std::string>{"Body"});
  EXPECT_EQ(LinesOf("GENERAL", 0),
            (std::vector<std::string>{"\x01MSGID: 2:280/1.5 1a2b3c4d", "Body"}));
}

// In an echomail directory a lone 1.MSG gives "no posts"; as netmail it is an ordinary message.
TEST_F(TossTest, NetmailDirectoryHoldingOnlyMessageOneIsTossed) {
  WriteMsg("BBS/NETMAIL", 1, Netmail("Mary Jones", 100, 200, 0));
  RunResult r = Vantomir({"-T", "-O"});
  EXPECT_EQ(AfterBanner(r.output), NetmailLine(Counter({1})));
  ASSERT_EQ(bbs::RecordCount(Hdr("EMAIL")), 1u);
  EXPECT_EQ(Waiting(2), 1);
  EXPECT_FALSE(MsgExists("BBS/NETMAIL", 1));
}

TEST_F(TossTest, TextIsReflowedAndFilteredPerArea) {
  // 69 characters, the blank as the 70th, and 15 more. The line breaks at the blank, which appears
  // in neither of the two lines expected.
  const std::string l85 = Repeat("x", 69) + " " + Repeat("y", 15);
  const std::string l100 = Repeat("z", 100);
  // The escape sequence has 4 characters, so the line is 300 long. It is expected cut after 254,
  // with 0x1D added to show that it continues, and the remaining 46 go into the next line.
  const std::string esc = "\x1b[1m" + Repeat("a", 296);
  struct Case {
    const char* what;
    std::uint16_t flags;
    std::string text;
    std::vector<std::string> lines;
  };
  // In the case with line feeds only, four pieces of 25 characters join to 100. The first line
  // ends after 15 words, 74 characters, the blank after it is dropped, and 5 words remain. The
  // case before it shows that a bare soft CR does end a line.
  const Case cases[] = {
      {"CR LF and a trailing NUL", 0, std::string("Hello\r\nWorld\r\0", 14), {"Hello", "World"}},
      {"soft CR ends a line", 0, "one\x8dtwo\r", {"one", "two"}},
      {"line feeds only are joined and wrapped",
       0,
       Repeat("word word word word word \n", 4),
       {Repeat("word ", 14) + "word", Repeat("word ", 5)}},
      {"85 characters break at the blank at 70", 0, l85 + "\r", {Repeat("x", 69), Repeat("y", 15)}},
      {"100 without a blank break at 65", 0, l100 + "\r", {Repeat("z", 65), Repeat("z", 35)}},
      {"ANSI line over 254 continues", 0, esc, {esc.substr(0, 254) + "\x1d", esc.substr(254)}},
      {"the wrapped tail of the last line is kept",
       0,
       Repeat("q", 80),
       {Repeat("q", 65), Repeat("q", 15)}},
      {"kludges, SEEN-BY and origin stripped",
       0x0020 | 0x0040 | 0x0080,
       "\x01PID: x\r\rquoting SEEN-BY here\rkeep\r * Origin: Home (2:250/33)\rSEEN-BY: 250/10\r"
       "\x01PATH: 250/33\r",
       {"", "keep"}},
      {"nothing stripped without the bits",
       0,
       "\x01PID: x\r * Origin: Home (2:250/33)\rSEEN-BY: 250/10\r",
       {"\x01PID: x", " * Origin: Home (2:250/33)", "SEEN-BY: 250/10"}},
      {"the comparison is exact",
       0x0040 | 0x0080,
       "seen-by\r* origin:\r",
       {"seen-by", "* origin:"}},
  };
  std::vector<bbs::AreaSpec> areas;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each case gets an area of its own, since the filter bits belong to the area. The message is
    // number 2, because 1 would not be imported.
    areas.push_back(EchoArea("T" + std::to_string(i), cases[i].flags));
    WriteMsg("BBS/ECHO/T" + std::to_string(i), 2, Echo(cases[i].what, cases[i].text));
  }
  bbs::WriteAreas(tree_, areas);
  RunResult r = Vantomir({"-T", "-N"});
  EXPECT_EQ(r.exitCode, 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string base = "T" + std::to_string(i);
    ASSERT_EQ(bbs::RecordCount(Hdr(base)), 1u);
    EXPECT_EQ(LinesOf(base, 0), cases[i].lines);
    // The base holds this one message, so the whole .DAT must be its lines and nothing else.
    EXPECT_EQ(Dat(base), bbs::StoredLines(cases[i].lines));
  }
}

TEST_F(TossTest, HostileStoredMessagesAreTossedWithinTheirLimits) {
  const std::string dir = "BBS/ECHO/GENERAL";
  bbs::WriteAreas(tree_, {EchoArea("GENERAL")});
  WriteRaw(dir, 2, Bytes(189, 0xFF));
  WriteRaw(dir, 3, Bytes(190, 0xFF));
  // 800 lines of 51 bytes are 40800, more than the limit of 32767.
  WriteMsg(dir, 4, Echo("long text", Repeat(Repeat("a", 50) + "\r", 800)));
  WriteMsg(dir, 5, Echo("megabyte line", std::string(1 << 20, 'x')));
  WriteMsg(dir, 6, Echo("only CRs", std::string(40000, '\r')));
  WriteMsg(dir, 7, Echo("only LFs and NULs", Repeat(std::string("\n\0", 2), 20000)));
  Bytes noise(190 + 50000);
  std::uint32_t seed = 12345;
  for (auto& b : noise) {
    // A generator with a fixed seed gives the same noise on each run, so a failure can be
    // repeated. The product wraps at 32 bits, and the byte is taken from the upper half.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  WriteRaw(dir, 8, noise);

  RunResult r = Vantomir({"-T", "-N"});
  EXPECT_EQ(r.exitCode, 0);
  std::string warnings =
      "warning: C:\\BBS\\ECHO\\GENERAL\\2.MSG is too short to be a stored message (189 bytes): "
      "left in place\n";
  // Messages 4 to 8 have more text than the limit. Message 3 is a bare header of 190 bytes and
  // draws no warning.
  for (int n = 4; n <= 8; ++n) {
    warnings += "warning: C:\\BBS\\ECHO\\GENERAL\\" + std::to_string(n) +
                ".MSG has more than 32767 bytes of text: cut there\n";
  }
  EXPECT_EQ(AfterBanner(r.output), AreaLine("GENERAL", Counter(Range(2, 8))) + warnings);
  Bytes hdr = Hdr("GENERAL");
  Bytes dat = Dat("GENERAL");
  // Seven files, less 2.MSG, which is one byte short of a header.
  ASSERT_EQ(bbs::RecordCount(hdr), 6u);
  ExpectWholeMessages(hdr, dat);

  // A header without any NUL: every field read to its own end and cut to its capacity.
  bbs::RecordSpec full = bbs::ParseBaseRecord(hdr, 0);
  EXPECT_EQ(full.fromName1, std::string(36, '\xFF'));
  EXPECT_EQ(full.toName3, std::string(36, '\xFF'));
  EXPECT_EQ(full.subject, std::string(40, '\xFF'));
  EXPECT_EQ(full.dateText, std::string(19, '\xFF'));
  EXPECT_EQ(full.flags, 0x42);
  EXPECT_EQ(full.fileAttached, 1);
  EXPECT_EQ(full.textLength, 0);

  // Only the first 32767 bytes of text count: 642 whole lines and 25 characters.
  std::vector<std::string> expectedLong(642, Repeat("a", 50));
  expectedLong.push_back(Repeat("a", 25));
  EXPECT_EQ(LinesOf("GENERAL", 1), expectedLong);

  std::vector<std::string> mega = LinesOf("GENERAL", 2);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < mega.size(); ++i) {
    if (i + 1 < mega.size()) {
      // All lines but the last break at 65, as there is no blank to break at. The last one takes
      // what remains, so only the total over all lines is fixed.
      EXPECT_EQ(mega[i].size(), 65u) << i;
    }
    EXPECT_EQ(mega[i].find_first_not_of('x'), std::string::npos);
    chars += mega[i].size();
  }
  EXPECT_EQ(chars, 32767u);

  // Each CR ends an empty line, so the limit in bytes is also the number of lines here. The line
  // feeds and NULs of the next message give no line at all.
  EXPECT_EQ(LinesOf("GENERAL", 3), std::vector<std::string>(32767, ""));
  EXPECT_EQ(bbs::ParseBaseRecord(hdr, 4).textLength, 0);
  EXPECT_EQ(Mark(dir), 8);
}

// The area whose base cannot be used is left with the line and its reason; the other areas are
// tossed, and the run ends with 255.
TEST_F(TossTest, BaseThatCannotBeOpenedFailsItsAreaAndTheOthersGoOn) {
  struct Case {
    const char* what;
    bool netmail;
    const char* spoiled;  // the base file made unusable; the other one must stay as it was
    bool asDirectory;
  };
  const Case cases[] = {
      {"read-only header file", false, "HDR", false},
      {"read-only text file", false, "DAT", false},
      {"header file is a directory", false, "HDR", true},
      {"read-only netmail header file", true, "HDR", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = c.netmail ? "EMAIL" : "GENERAL";
    // The half of the base that is not spoiled; it shows whether the toss touched anything before
    // it gave up.
    const std::string other = std::string(c.spoiled) == "HDR" ? "DAT" : "HDR";
    bbs::WriteAreas(tree_, {EchoArea("GENERAL"), EchoArea("AFTER")});
    WriteMsg("BBS/ECHO/AFTER", 2, Echo("after", "after\r"));
    if (c.netmail) {
      WriteMsg("BBS/NETMAIL", 1, Netmail("Sysop", 250, 10, 0));
    } else {
      WriteMsg("BBS/ECHO/GENERAL", 2, Echo("x", "x\r"));
    }
    std::string spoiled = Host("BBS/MSGS/" + base + "." + c.spoiled);
    if (c.asDirectory) {
      ::mkdir(spoiled.c_str(), 0755);
    } else {
      bbs::WriteText(spoiled, "old");
      ::chmod(spoiled.c_str(), 0444);
    }
    // A .DAT that exists is only opened after the .HDR succeeded; one that does not is not
    // created.
    bool otherExists = other == "HDR";
    if (otherExists) bbs::WriteText(Host("BBS/MSGS/" + base + "." + other), "keep");

    RunResult r =
        Vantomir(c.netmail ? std::vector<std::string>{"-T"} : std::vector<std::string>{"-T", "-N"});
    // 255 is for a base that could not be opened. A message that could not be stored gives 2 in
    // the tests on the full disk.
    EXPECT_EQ(r.exitCode, 255);
    std::string error = "Error accessing C:\\BBS\\MSGS\\" + base + ".*";
    std::string reason = ReasonLine(spoiled, c.asDirectory ? "Is a directory" : "read-only");
    // The netmail pass comes before the areas, so in its case GENERAL, which has no mail, is
    // reported after the error. AFTER is tossed in each case.
    EXPECT_EQ(AfterBanner(r.output),
              (c.netmail ? NetmailLine(error) + reason + AreaLine("GENERAL", "no posts   ")
                         : AreaLine("GENERAL", error) + reason) +
                  AreaLine("AFTER", Counter({2})));
    EXPECT_EQ(bbs::RecordCount(Hdr("AFTER")), 1u);
    if (otherExists) {
      EXPECT_EQ(bbs::ReadFile(Host("BBS/MSGS/" + base + "." + other)), bbs::ToBytes("keep"));
    } else {
      EXPECT_FALSE(bbs::FileExists(BasePath(base, other)));
    }
    if (c.netmail) {
      EXPECT_TRUE(MsgExists("BBS/NETMAIL", 1));
      EXPECT_EQ(Waiting(3), 0);
    } else {
      // The mark stays below message 2, so the message waits for a toss that can open the base.
      EXPECT_EQ(Mark("BBS/ECHO/GENERAL"), 1);
    }
    ::chmod(spoiled.c_str(), 0644);
    // The next case uses the same names, so both bases, both area directories with their marks and
    // the netmail file must go. The overloads with an error code do not throw, so one file that
    // resists does not end the test.
    std::error_code ec;
    std::filesystem::remove_all(spoiled, ec);
    std::filesystem::remove_all(Host("BBS/MSGS/" + base + "." + other), ec);
    std::filesystem::remove_all(Host("BBS/ECHO/GENERAL"), ec);
    std::filesystem::remove_all(Host("BBS/ECHO/AFTER"), ec);
    std::filesystem::remove_all(BasePath("AFTER", "HDR"), ec);
    std::filesystem::remove_all(BasePath("AFTER", "DAT"), ec);
    std::filesystem::remove_all(Host("BBS/NETMAIL/1.msg"), ec);
  }
}

// The message base directory on a small file system of its own that the test fills, so that
// the writes of the toss really fail.
class FullDiskTossTest : public TossTest {
 protected:
  void SetUp() override {
    TossTest::SetUp();
    // The skip in SetUp keeps the test body from running, but TearDown is still called, which is
    // why it has to know whether a mount was made.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    msgs_ = Host("BBS/MSGS");
    // Sixteen pages: small enough to be filled at once, with room for the bases that the tests
    // write before they fill it.
    std::string options = "size=" + std::to_string(16 * page_);
    if (::mount("tmpfs", msgs_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs on " << msgs_ << ": " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    // Must come before the base class takes the tree down, as a mount point cannot be removed. If
    // something still holds the file system, it is detached from the tree and goes away once it is
    // no longer in use.
    if (mounted_ && ::umount(msgs_.c_str()) != 0) ::umount2(msgs_.c_str(), MNT_DETACH);
    mounted_ = false;
    TossTest::TearDown();
  }

  // Takes every free page of the file system.
  void FillDisk() {
    int fd = ::open((msgs_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    std::vector<char> chunk(page_, 'F');
    // Writes whole pages, since the file system hands out its space by the page. Space left in the
    // last page of an existing file is not taken by this, and the tests build on that.
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
    // Proof that not one byte more fits in a new page.
    int probe = ::open((msgs_ + "/probe").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(probe, 0);
    EXPECT_LT(::write(probe, "x", 1), 1);
    ::close(probe);
    ::unlink((msgs_ + "/probe").c_str());
  }
  // Works at once because FillDisk has closed the file: the pages come back when the last name and
  // the last descriptor are gone.
  void FreeDisk() { ASSERT_EQ(::unlink((msgs_ + "/filler").c_str()), 0); }

  // A base of local messages, one short line each.
  void WriteLocalBase(const std::string& base, std::size_t records) {
    Bytes hdr, dat;
    for (std::size_t k = 0; k < records; ++k) {
      bbs::RecordSpec rec;
      rec.fromName1 = "SYSOP";
      rec.subject = "Local " + std::to_string(k);
      // Text and record are made together, so the starts in the header file agree with the text
      // file that grows alongside.
      Bytes r = bbs::AppendLocalMessage(dat, rec, {"Local " + std::to_string(k)});
      hdr.insert(hdr.end(), r.begin(), r.end());
    }
    bbs::WriteFile(msgs_ + "/" + base + ".HDR", hdr);
    bbs::WriteFile(msgs_ + "/" + base + ".DAT", dat);
  }

  std::size_t page_ = 4096;
  std::string msgs_;
  bool mounted_ = false;
};

TEST_F(FullDiskTossTest, EchomailStopsAtTheFailedMessageAndTheNextTossPicksItUp) {
  const std::string dir = "BBS/ECHO/GENERAL";
  bbs::WriteAreas(tree_, {EchoArea("GENERAL")});
  // The header file's page has room for two more records: the third needs a page of its own.
  const std::size_t perPage = page_ / bbs::kRecordSize;
  // Fills the header page but for two records. Messages 2 and 3 therefore fit although the disk is
  // full, and 4 is the first that needs a new page.
  WriteLocalBase("GENERAL", perPage - 2);
  for (int n = 2; n <= 5; ++n) WriteMsg(dir, n, Echo("Echo " + std::to_string(n), "Echo text\r"));
  FillDisk();
  Bytes datBefore = Dat("GENERAL");

  RunResult r = Vantomir({"-T", "-N"});
  EXPECT_EQ(r.exitCode, 2);
  // The counter stops at 4, the message that failed; 5 is not tried.
  EXPECT_EQ(AfterBanner(r.output), AreaLine("GENERAL", Counter({2, 3, 4}) + " store failed") +
                                       ReasonLine(Host("BBS/MSGS/GENERAL.HDR"), "write cut short"));
  // 4 failed and 5 waits for the next toss.
  EXPECT_NE(r.output.find("\n" + kSummaryStart +
                          "toss 2 imported, 1 kept back, 0 skipped, 1 failed in 1 area; took "),
            std::string::npos)
      << r.output;
  Bytes hdr = Hdr("GENERAL");
  Bytes dat = Dat("GENERAL");
  // Exactly one page of whole records: what was written of the third one has been taken back.
  ASSERT_EQ(bbs::RecordCount(hdr), perPage);
  ExpectWholeMessages(hdr, dat);
  EXPECT_EQ(bbs::ParseBaseRecord(hdr, perPage - 2).subject, "Echo 2");
  EXPECT_EQ(bbs::ParseBaseRecord(hdr, perPage - 1).subject, "Echo 3");
  Bytes expectedDat = datBefore;
  // Only the texts of 2 and 3 may be added. The failure was in the .HDR, so this also shows that
  // no text of message 4 is left behind without a record.
  Bytes added = bbs::StoredLines({"Echo text", "Echo text"});
  expectedDat.insert(expectedDat.end(), added.begin(), added.end());
  EXPECT_EQ(dat, expectedDat);
  EXPECT_EQ(Mark(dir), 3);

  FreeDisk();
  RunResult again = Vantomir({"-T", "-N"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(AfterBanner(again.output), AreaLine("GENERAL", Counter({4, 5})));
  hdr = Hdr("GENERAL");
  // The full page and messages 4 and 5, neither of 2 and 3 a second time.
  ASSERT_EQ(bbs::RecordCount(hdr), perPage + 2);
  ExpectWholeMessages(hdr, Dat("GENERAL"));
  EXPECT_EQ(bbs::ParseBaseRecord(hdr, perPage).subject, "Echo 4");
  EXPECT_EQ(bbs::ParseBaseRecord(hdr, perPage + 1).subject, "Echo 5");
  EXPECT_EQ(Mark(dir), 5);
}

TEST_F(FullDiskTossTest, FailedFirstMessageLeavesTheMarkAsItWas) {
  const std::string dir = "BBS/ECHO/GENERAL";
  bbs::WriteAreas(tree_, {EchoArea("GENERAL")});
  for (int n = 6; n <= 8; ++n) WriteMsg(dir, n, Echo("Echo " + std::to_string(n), "Text\r"));
  bbs::WriteFile(Host(dir + "/HI_WATER.MRK"), {6, 0});
  FillDisk();

  RunResult r = Vantomir({"-T", "-N"});
  EXPECT_EQ(r.exitCode, 2);
  // The base is new, so its files have the lower-case names the program gives them. The error
  // names the .DAT, whereas in the test above, where the text had room, it named the .HDR.
  EXPECT_EQ(AfterBanner(r.output),
            AreaLine("GENERAL", Counter({7}) + " store failed") +
                ReasonLine(Host("BBS/MSGS/general.dat"), "No space left on device"));
  EXPECT_EQ(Hdr("GENERAL").size(), 0u);
  EXPECT_EQ(Dat("GENERAL").size(), 0u);
  // Nothing was stored, so the mark must not move; at 7 it would hide a message that is not in the
  // base.
  EXPECT_EQ(Mark(dir), 6);

  FreeDisk();
  RunResult again = Vantomir({"-T", "-N"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(AfterBanner(again.output), AreaLine("GENERAL", Counter({7, 8})));
  EXPECT_EQ(bbs::RecordCount(Hdr("GENERAL")), 2u);
  EXPECT_EQ(Mark(dir), 8);
}

TEST_F(FullDiskTossTest, NetmailThatCannotBeStoredStaysUntouchedAndUncounted) {
  // The text file's page has 10 bytes left; the header file's page has room.
  Bytes emailDat;
  // Builds a text of exactly page_ - 10 bytes out of lines of 200 characters and their end. With
  // pages of 4096 that is 4086: twenty lines take 4020, and a last one of 65 characters and its
  // end takes the other 66.
  std::size_t left = page_ - 10;
  std::vector<std::string> lines;
  while (left > 256) {
    lines.push_back(std::string(200, 'L'));
    left -= 201;
  }
  lines.push_back(std::string(left - 1, 'L'));
  bbs::RecordSpec local;
  local.fromName1 = "JOHN SMITH";
  local.flags = 0x22;
  Bytes emailHdr = bbs::AppendLocalMessage(emailDat, local, lines);
  // The rest of the test depends on this size, so it stops here if the lines did not add up.
  ASSERT_EQ(emailDat.size(), page_ - 10);
  bbs::WriteFile(msgs_ + "/EMAIL.HDR", emailHdr);
  bbs::WriteFile(msgs_ + "/EMAIL.DAT", emailDat);
  // An echo area whose base still has room: the run goes on with it.
  WriteLocalBase("GENERAL", 1);
  bbs::WriteAreas(tree_, {EchoArea("GENERAL")});
  // "Short" fits into the page that GENERAL's text file already has, so this area can be tossed
  // while the disk is full.
  WriteMsg("BBS/ECHO/GENERAL", 2, Echo("Echo 2", "Short\r"));
  Bytes netmail = WriteMsg(
      "BBS/NETMAIL", 1,
      Netmail("John Smith", 250, 10, 0, "Hello John, this text does not fit in ten bytes.\r"));
  FillDisk();

  RunResult r = Vantomir({"-T"});
  EXPECT_EQ(r.exitCode, 2);
  const std::string emailFull = ReasonLine(Host("BBS/MSGS/EMAIL.DAT"), "write cut short");
  // The failure ends only the netmail pass; the area after it is tossed, and the exit code still
  // tells of the failure.
  EXPECT_EQ(AfterBanner(r.output), NetmailLine(Counter({1}) + " store failed") + emailFull +
                                       AreaLine("GENERAL", Counter({2})));
  EXPECT_EQ(Hdr("EMAIL"), emailHdr);
  EXPECT_EQ(Dat("EMAIL"), emailDat);
  EXPECT_EQ(ReadMsg("BBS/NETMAIL", 1), netmail);
  // A message that is not in the base must not be announced to its recipient.
  EXPECT_EQ(Waiting(1), 0);
  EXPECT_EQ(bbs::RecordCount(Hdr("GENERAL")), 2u);
  ExpectWholeMessages(Hdr("GENERAL"), Dat("GENERAL"));

  // Kept with -D, the file is not marked either.
  RunResult keep = Vantomir({"-T", "-D", "-O"});
  EXPECT_EQ(keep.exitCode, 2);
  EXPECT_EQ(AfterBanner(keep.output), NetmailLine(Counter({1}) + " store failed") + emailFull);
  EXPECT_EQ(ReadMsg("BBS/NETMAIL", 1), netmail);
  EXPECT_EQ(Dat("EMAIL"), emailDat);
  EXPECT_EQ(Waiting(1), 0);

  FreeDisk();
  RunResult again = Vantomir({"-T", "-D", "-O"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(AfterBanner(again.output), NetmailLine(Counter({1})));
  Bytes hdr = Hdr("EMAIL");
  ASSERT_EQ(bbs::RecordCount(hdr), 2u);
  ExpectWholeMessages(hdr, Dat("EMAIL"));
  // The new text begins right behind the old one, counted from 1, so the failed attempts have left
  // no bytes in between.
  EXPECT_EQ(bbs::ParseBaseRecord(hdr, 1).textStart, page_ - 10 + 1);
  EXPECT_EQ(LinesOf("EMAIL", 1),
            std::vector<std::string>{"Hello John, this text does not fit in ten bytes."});
  Bytes marked = netmail;
  bbs::PutWord(marked, 186, 0x010C);
  EXPECT_EQ(ReadMsg("BBS/NETMAIL", 1), marked);
  EXPECT_EQ(Waiting(1), 1);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A FIFO under the name of a file the toss reads is refused as unreadable, never waited on
// (opened for reading, it would block the toss for ever).
struct NotAFileCase {
  // Names the case in the trace of a failure.
  const char* name;
  // Relative to the root of the tree. The file need not exist, as the test creates the FIFO under
  // this name either way.
  const char* file;
  // A part of the message expected, which differs with the file that was refused.
  const char* said;
};

const NotAFileCase kNotAFile[] = {
    {"Mark", "BBS/ECHO/GENERAL/HI_WATER.MRK", "Error creating"},
    {"UserFile", "BBS/DATA/users.dat", "cannot find users.dat"},
    {"Base", "BBS/MSGS/GENERAL.HDR", "Error accessing"},
};

TEST_F(BbsTest, FifoUnderAFileNameIsRefusedWithoutBlocking) {
  bbs::WriteAreas(tree_, {EchoArea("GENERAL")});
  bbs::StoredSpec m;
  m.from = "Far Away";
  m.subject = "Echo";
  m.text = "Text.\r";
  bbs::WriteFile(Host("BBS/ECHO/GENERAL/2.msg"), bbs::StoredMessage(m));
  for (const NotAFileCase& c : kNotAFile) {
    SCOPED_TRACE(c.name);
    std::string path = Host(c.file);
    // The contents are kept, because the next case needs the file back. Whether it existed is
    // noted on its own, as an empty file and a missing one both give no bytes here.
    bbs::Bytes before = bbs::FileExists(path) ? bbs::ReadFile(path) : bbs::Bytes{};
    bool existed = bbs::FileExists(path);
    // mkfifo fails if the name is taken.
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // Nothing ever opens the other end of the FIFO, so a blocking open in the program would keep
    // the test from ending.
    RunResult r = Vantomir({"-T"});
    EXPECT_EQ(r.exitCode, 255) << r.output;
    EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    std::filesystem::remove(path);
    // Puts back only what was there before, so that a case does not leave behind a file that the
    // next one would meet.
    if (existed) bbs::WriteFile(path, before);
  }
}

}  // namespace
}  // namespace e2e
