// vantomir -S: exported files byte for byte, records, numbering, marks, mail-keeping failures.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>

#include "tests/e2e/bbs_fixture.h"
#include "tools/bbs_builder.h"

namespace e2e {
namespace {

// Seconds since 1970 with the BBS's rule of a leap year every fourth year.
std::uint32_t Stamp(int year, int month, int day, int hour, int minute, int second) {
  // Adds up whole days since 1970, then the time of day. The leap rule is a plain division by
  // four, so it parts from the real calendar from 2100 on. For 5 March 1997, 14:07:09: 27 years
  // give 9862 days, January and February 59, the day 4, so 9925 days plus 50829 seconds, or
  // 857570829.
  static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::uint32_t days = 0;
  for (int y = 1970; y < year; ++y) days += y % 4 == 0 ? 366 : 365;
  // The leap day is added when the loop passes February, so a date in January or February of a
  // leap year does not get it, while 1 March does.
  for (int m = 1; m < month; ++m) days += kMonthDays[m - 1] + (m == 2 && year % 4 == 0 ? 1 : 0);
  days += static_cast<std::uint32_t>(day - 1);
  // The hours, minutes and seconds are summed as int and cast before the addition, which keeps the
  // whole sum unsigned and good until the year 2106.
  return days * 86400u + static_cast<std::uint32_t>(hour * 3600 + minute * 60 + second);
}

// A message not yet placed in a base. Where its text starts and how long it is are not set here:
// WriteBase gets the finished record from AppendLocalMessage, which is given both halves.
struct Local {
  bbs::RecordSpec record;
  std::vector<std::string> lines;
};

// Builds an echomail message that a scan selects as it stands, since flags 0 means neither sent,
// killed nor barred from export. The first form of the names alone is filled; a test that needs
// the second form or anonymity sets those fields itself.
Local Message(const std::string& subject, std::vector<std::string> lines = {"Text."},
              std::uint8_t flags = 0) {
  Local m;
  m.record.fromName1 = "SYSOP";
  m.record.toName1 = "ALL";
  m.record.subject = subject;
  m.record.entryTime = Stamp(2024, 6, 1, 12, 0, 0);
  m.record.flags = flags;
  m.lines = std::move(lines);
  return m;
}

// The netmail bit set here is what the netmail pass selects by. Unlike echomail, the record's own
// addresses count, so both are given; they have no points and so lead to no point lines in the
// export.
Local Netmail(const std::string& subject, std::vector<std::string> lines = {"Hi."}) {
  Local m = Message(subject, std::move(lines), bbs::kMsgNetmail);
  m.record.fromName1 = "JOHN SMITH";
  m.record.toName1 = "FRANK LANE";
  m.record.orig = {2, 250, 10, 0};
  m.record.dest = {1, 100, 200, 0};
  return m;
}

// Each line ends in a carriage return, the last one too: {"a", ""} gives "a\r\r". An empty list
// gives an empty text, not a lone carriage return.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\r";
  return text;
}

// The stored message that an echomail export of these fields must give, byte for byte.
bbs::Bytes EchoFile(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& date, bbs::Address origin, std::uint16_t attribute,
                    const std::string& text) {
  // Net and node are the parts of the origin that go into the header, so {2, 250, 10, 0} puts in
  // 250 and 10. The destination, zones and points stay at the defaults of StoredSpec, as echomail
  // carries none of them.
  bbs::StoredSpec s;
  s.from = from;
  s.to = to;
  s.subject = subject;
  s.date = date;
  s.origNet = origin.net;
  s.origNode = origin.node;
  s.attribute = attribute;
  s.text = text;
  return bbs::StoredMessage(s);
}

// The record file as the scan must leave it: only the Flags bytes of the exported records change.
bbs::Bytes WithFlags(bbs::Bytes hdr, const std::vector<std::pair<std::size_t, std::uint8_t>>& set) {
  // The index counts records from 0, one less than the number on the console. The given byte
  // replaces the old one whole, so callers must list the bits that should survive along with the
  // new ones. at() throws on an index past the file instead of writing outside it.
  for (const auto& [index, flags] : set)
    hdr.at(bbs::kRecordSize * index + bbs::kRecordFlagsOffset) = flags;
  return hdr;
}

// A record number as the counter writes it on a terminal, backed over.
std::string Erased(const std::string& number) {
  // The number is right-aligned in five columns and followed by five backspaces: "12" becomes
  // three spaces, "12" and the backspaces. More than five digits would make the unsigned
  // subtraction wrap round.
  return std::string(5 - number.size(), ' ') + number + "\b\b\b\b\b";
}

// Tests write bases and areas under the fixture's tree, run the program on it and read back files,
// flags and marks. The helpers keep no state between calls, so a snapshot to compare with has to
// be taken before the run.
class ScanTest : public BbsTest {
 protected:
  // AppendLocalMessage adds the text to dat and returns the matching record, so records and texts
  // stay in the order of the list. An empty list still writes both files, which the scan tells
  // apart from an area without a base.
  void WriteBase(const std::string& base, const std::vector<Local>& messages) {
    bbs::Bytes hdr, dat;
    for (const auto& m : messages) {
      bbs::Bytes rec = bbs::AppendLocalMessage(dat, m.record, m.lines);
      hdr.insert(hdr.end(), rec.begin(), rec.end());
    }
    bbs::WriteFile(Host("BBS/MSGS/" + base + ".HDR"), hdr);
    bbs::WriteFile(Host("BBS/MSGS/" + base + ".DAT"), dat);
  }
  bbs::Bytes Hdr(const std::string& base) {
    return bbs::ReadFile(Host("BBS/MSGS/" + base + ".HDR"));
  }
  bbs::Bytes Dat(const std::string& base) {
    return bbs::ReadFile(Host("BBS/MSGS/" + base + ".DAT"));
  }

  // One echomail area with new mail, and its base.
  void OneArea(const std::string& name, const std::vector<Local>& messages, std::uint16_t flags = 0,
               std::uint8_t type = 1) {
    // The new-mail bit is put in whatever flags the caller gives, since a plain scan passes over
    // an area without it. The cast undoes the widening to int that the | brings.
    bbs::WriteAreas(tree_,
                    {EchoArea(name, static_cast<std::uint16_t>(flags | bbs::kAreaNewMail), type)});
    WriteBase(name, messages);
  }

  // The echomail and the netmail pass are run apart, so the output after the banner holds the
  // lines of one pass and can be compared whole.
  RunResult ScanAreas() { return Vantomir({"-S", "-N"}); }
  RunResult ScanNetmailOnly() { return Vantomir({"-S", "-O"}); }

  // The path is relative to the drive root and ends in a slash, because callers put file names
  // straight after it.
  std::string Dir(const std::string& area) { return "BBS/ECHO/" + area + "/"; }

  // Names of the stored messages in a directory, in number order.
  std::vector<std::string> Messages(const std::string& dir) {
    // The number is kept beside the name so that the sort is by value: as text, "10.msg" would
    // come before "9.msg". A directory that cannot be opened gives an empty list, the same as one
    // without messages.
    std::vector<std::pair<long, std::string>> found;
    if (DIR* d = ::opendir(Host(dir).c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        std::string upper = name;
        // toupper is defined for unsigned char values and EOF, so a name byte above 127 must be
        // cast before the call.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The extension is compared in upper case, and a bare ".msg" is left out by the length
        // test. The entry's type is not looked at, so a directory named like a message would be
        // listed as well.
        if (upper.size() > 4 && upper.substr(upper.size() - 4) == ".MSG") {
          // atol stops at the first character that is no digit and skips leading zeros: "0012.MSG"
          // and "12ABC.MSG" both sort as 12, and a name without digits sorts as 0.
          found.emplace_back(std::atol(name.c_str()), name);
        }
      }
      ::closedir(d);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (const auto& f : found) names.push_back(f.second);
    return names;
  }

  bbs::Bytes Msg(const std::string& dir, int number) {
    return bbs::ReadFile(Host(dir + std::to_string(number) + ".msg"));
  }

  // Sets which stored messages count as handled: those numbered above the mark are incoming mail,
  // and hold up an echomail scan until they are tossed.
  void SetMark(const std::string& dir, std::uint16_t mark) {
    bbs::Bytes b(2);
    bbs::PutWord(b, 0, mark);
    bbs::WriteFile(Host(dir + "hi_water.mrk"), b);
  }
  // The mark word, or -1 when there is no mark file.
  int Mark(const std::string& dir) {
    // A file of fewer than two bytes gives -1 as well. No real mark can be mistaken for it, since
    // a word runs from 0 to 65535.
    bbs::Bytes b = bbs::ReadFile(Host(dir + "hi_water.mrk"));
    return b.size() >= 2 ? bbs::Word(b, 0) : -1;
  }

  // Puts a message from another system in the directory. Whether the scan takes it for new mail
  // depends on the mark, which this leaves alone. The sender's name is what tells it from local
  // mail once it has been tossed.
  void Incoming(const std::string& dir, int number) {
    bbs::StoredSpec s;
    s.from = "Remote Sender";
    s.text = "Incoming.\r";
    bbs::WriteFile(Host(dir + std::to_string(number) + ".msg"), bbs::StoredMessage(s));
  }

  // AreaFlags of record `record` of MBASES.DAT.
  std::uint16_t AreaFlags(std::size_t record) {
    return bbs::Word(bbs::ReadFile(Host("BBS/DATA/MBASES.DAT")),
                     bbs::kAreaRecordSize * record + bbs::kAreaFlagsOffset);
  }

  // The lines as the console writes them off a terminal: as the screen shows them.
  std::string AreaLine(const std::string& padded, const std::string& text) {
    // The caller pads the area's name on the left to eight columns, as in "    PICK". Shown is
    // applied to the expected text, backspaces included, so an expectation can be built from
    // Erased and still match output that went to a file.
    return Shown(kBullet + " scanning: " + padded + " - " + text + "\n");
  }
  std::string NetmailLine(const std::string& text) {
    return Shown(kBullet + " scanning:  netmail - " + text + "\n");
  }
};

TEST_F(ScanTest, EchomailMessagesGoOutByteForByteAndOnlyTheirFlagsChange) {
  std::string line80(80, 'x');
  std::string line200 = std::string(120, 'y') + std::string(80, 'z');
  // Covers one conversion per line. Colour codes with ^ go, and so does byte 3 with its digit,
  // while |07 stays as the area has no colour mode. A line with an escape sequence keeps its ^1,
  // and the line ending in byte 1D loses that byte but keeps its ^2. The literal is split before
  // "4!" because \x034 would be read as a single escape. The NUL line needs its length given, or
  // it would end after "N".
  Local first = Message("^1Board rules", {"Be kind.", "",
                                          "|07No ^1flaming\x03"
                                          "4!",
                                          "\x1b[1mBold ^1 stays", "Cut ^2here\x1d",
                                          std::string("N\0U\0L", 5), line80, line200});
  first.record.fromName1 = "JOHN SMITH";
  // Capitals come back after a space or a hyphen but not after an apostrophe, so this must arrive
  // as "Mary-Jane O'brien".
  first.record.toName1 = "MARY-JANE O'BRIEN";
  first.record.entryTime = Stamp(1997, 3, 5, 14, 7, 9);
  // The area does not ask for second names, so this text would show in the exported file if the
  // scan picked the wrong form.
  first.record.fromName2 = "WRONG FORM";
  first.record.flags = 0x08 | 0x10 | 0x80;  // bits the scan keeps as they are
  Local second = Message("Second", {}, 0);
  // The year 2000 must come out as the two digits "00", and the single-digit seconds padded to
  // "05".
  second.record.entryTime = Stamp(2000, 1, 1, 0, 0, 5);
  OneArea("GENERAL", {first, second});
  // Taken after the base is written and before the scan, so that the later comparisons show any
  // byte the scan touched, not just the flags it should set.
  bbs::Bytes hdrBefore = Hdr("GENERAL");
  bbs::Bytes datBefore = Dat("GENERAL");

  RunResult r = ScanAreas();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(AfterBanner(r.output), AreaLine(" GENERAL", Erased("1") + Erased("2")));
  // Numbers start at 2 in an empty directory: the mark is made with 1 first, and exports go above
  // it.
  EXPECT_EQ(Messages(Dir("GENERAL")), (std::vector<std::string>{"2.msg", "3.msg"}));
  EXPECT_EQ(Msg(Dir("GENERAL"), 2),
            EchoFile("John Smith", "Mary-Jane O'brien", "Board rules", "05 Mar 97  14:07:09",
                     {2, 250, 10, 0}, 0x0100,
                     Joined({"Be kind.", "", "|07No flaming!", "\x1b[1mBold ^1 stays", "Cut ^2here",
                             "NUL", line80, line200})));
  // No text at all: the header alone.
  EXPECT_EQ(Msg(Dir("GENERAL"), 3),
            EchoFile("Sysop", "All", "Second", "01 Jan 00  00:00:05", {2, 250, 10, 0}, 0x0100, ""));
  // The first record had bits set beforehand, and they must be found again beside the sent bit; a
  // scan that stored the sent bit alone would fail here.
  EXPECT_EQ(Hdr("GENERAL"),
            WithFlags(hdrBefore, {{0, 0x08 | 0x10 | 0x80 | bbs::kMsgSent}, {1, bbs::kMsgSent}}));
  EXPECT_EQ(Dat("GENERAL"), datBefore);
  // The mark moves up to the last exported number. Otherwise the next toss would take 2.msg and
  // 3.msg for incoming mail.
  EXPECT_EQ(Mark(Dir("GENERAL")), 3);

  // Exported once: the next scan finds nothing to do.
  bbs::WriteAreas(tree_, {EchoArea("GENERAL", bbs::kAreaNewMail)});
  // The area list was just rewritten with the new-mail bit, so the area is looked at again. What
  // keeps the messages from going out twice is the sent bit in their records.
  RunResult again = ScanAreas();
  EXPECT_EQ(AfterBanner(again.output), AreaLine(" GENERAL", "no messages"));
  EXPECT_EQ(Messages(Dir("GENERAL")).size(), 2u);
  EXPECT_EQ(Mark(Dir("GENERAL")), 3);
}

TEST_F(ScanTest, SecondNamesAnonymityAndColourModeFollowTheArea) {
  // With colour mode on, bar codes go as well as ^ codes. A bar takes up to three digits with it:
  // |07 is removed before "Hello", while |1234 loses |123 and leaves the 4, giving "Hello4 there".
  Local m = Message("|12Plans^3", {"|07Hello|1234 ^1there"});
  m.record.fromName1 = "FIRST FORM";
  m.record.fromName2 = "SECOND FORM";
  m.record.toName1 = "FIRST TO";
  m.record.toName2 = std::string(40, 'Q');  // longer than the field
  Local anonymous = Message("Secret");
  // Anonymity wins over the second-name setting. The names in the record must not reach the file;
  // the values 3 and 2 put "abby" and "anonymous" there instead.
  anonymous.record.fromAnon = 3;
  anonymous.record.fromName2 = "REAL NAME";
  anonymous.record.toAnon = 2;
  anonymous.record.toName2 = "SOMEBODY";
  OneArea("CHAT", {m, anonymous}, bbs::kAreaSecondName | bbs::kAreaColourMode);

  RunResult r = ScanAreas();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  bbs::Bytes file = Msg(Dir("CHAT"), 2);
  bbs::StoredSpec s = bbs::ParseStoredMessage(file);
  EXPECT_EQ(s.from, "Second Form");
  // A 36-character name fills its field: no NUL before the next field.
  EXPECT_EQ(bbs::ZeroText(file, 36, 36), "Q" + std::string(35, 'q'));
  EXPECT_EQ(s.subject, "Plans");
  EXPECT_EQ(s.text, "Hello4 there\r");

  bbs::StoredSpec a = bbs::ParseStoredMessage(Msg(Dir("CHAT"), 3));
  EXPECT_EQ(a.from, "abby");
  EXPECT_EQ(a.to, "anonymous");
}

TEST_F(ScanTest, EchomailAttributeWords) {
  struct Case {
    std::uint8_t flags;
    std::uint8_t fileAttached;
    std::uint16_t attribute;
  };
  // Two independent bits are added to the base value 0x0100: 0x01 for a private message and 0x10
  // for an attached file. The last case has both, which makes 0x0111.
  const Case cases[] = {
      {0, 0, 0x0100}, {bbs::kMsgPrivate, 0, 0x0101}, {0, 1, 0x0110}, {bbs::kMsgPrivate, 1, 0x0111}};
  std::vector<Local> messages;
  for (const auto& c : cases) {
    Local m = Message("C:\\FILES\\NEWS.ZIP", {"x"}, c.flags);
    m.record.fileAttached = c.fileAttached;
    messages.push_back(m);
  }
  OneArea("FILES", messages);
  ASSERT_EQ(ScanAreas().exitCode, 0);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    // Exports start at 2, so case k is found in file k + 2.
    bbs::StoredSpec s = bbs::ParseStoredMessage(Msg(Dir("FILES"), static_cast<int>(k) + 2));
    EXPECT_EQ(s.attribute, cases[k].attribute) << k;
    // The path of an attached file stays behind; the record keeps it.
    EXPECT_EQ(s.subject, cases[k].fileAttached ? "NEWS.ZIP" : "C:\\FILES\\NEWS.ZIP") << k;
    EXPECT_EQ(bbs::ParseBaseRecord(Hdr("FILES"), k).subject, "C:\\FILES\\NEWS.ZIP");
  }
}

TEST_F(ScanTest, OnlyUnsentLocalRecordsAreSelectedAndNumberedInRecordOrder) {
  // The netmail bit is no reason to skip a record in an echomail base, so this one has to go out
  // with the others.
  Local netmailBit = Message("Has the netmail bit", {"a"}, bbs::kMsgNetmail);
  OneArea("PICK", {Message("sent", {"s"}, bbs::kMsgSent), Message("new one"),
                   Message("killed", {"k"}, bbs::kMsgKilled),
                   Message("no export", {"n"}, bbs::kMsgNoExport), netmailBit, Message("new two")});
  // A piece of a record at the end is no record, even when it would read as a new message.
  bbs::Bytes before = Hdr("PICK");
  // The added bytes are zero, and zero flags mean unsent. The padded copy also serves as the
  // expected file below, so the scan must leave the tail in place as well.
  before.resize(before.size() + 100, 0);
  bbs::WriteFile(Host("BBS/MSGS/PICK.HDR"), before);
  RunResult r = ScanAreas();
  ASSERT_EQ(r.exitCode, 0);
  // The console shows record numbers, not message numbers.
  EXPECT_EQ(AfterBanner(r.output), AreaLine("    PICK", Erased("2") + Erased("5") + Erased("6")));
  EXPECT_EQ(Messages(Dir("PICK")), (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));
  EXPECT_EQ(bbs::ParseStoredMessage(Msg(Dir("PICK"), 2)).subject, "new one");
  EXPECT_EQ(bbs::ParseStoredMessage(Msg(Dir("PICK"), 3)).subject, "Has the netmail bit");
  EXPECT_EQ(bbs::ParseStoredMessage(Msg(Dir("PICK"), 4)).subject, "new two");
  // Indexes 1, 4 and 5 are the records the console calls 2, 5 and 6. The sent, killed and
  // no-export records must keep their flags unchanged.
  EXPECT_EQ(Hdr("PICK"), WithFlags(before, {{1, bbs::kMsgSent},
                                            {4, bbs::kMsgNetmail | bbs::kMsgSent},
                                            {5, bbs::kMsgSent}}));
}

TEST_F(ScanTest, KilledOnExportByAreaType) {
  struct Case {
    const char* name;
    std::uint8_t type;
    std::uint8_t byteAfterType;
    std::uint16_t flags;
    std::uint8_t expected;
  };
  // Type 2 alone marks the record killed after export, and the keep flag prevents that. In WIDE
  // the next byte is 1, so the word read, low byte first, is 2 + 256 = 258; that is not 2, and the
  // record is just marked sent.
  const Case cases[] = {
      {"TYPEONE", 1, 0, 0, bbs::kMsgSent},
      {"TYPETWO", 2, 0, 0, bbs::kMsgSent | bbs::kMsgKilled},
      {"KEEP", 2, 0, bbs::kAreaKeepExported, bbs::kMsgSent},
      {"ONEKEEP", 1, 0, bbs::kAreaKeepExported, bbs::kMsgSent},
      // The type test reads two bytes as one word.
      {"WIDE", 2, 1, 0, bbs::kMsgSent},
  };
  std::vector<bbs::AreaSpec> areas;
  for (const auto& c : cases) {
    bbs::AreaSpec a =
        EchoArea(c.name, static_cast<std::uint16_t>(c.flags | bbs::kAreaNewMail), c.type);
    a.byteAfterType = c.byteAfterType;
    areas.push_back(a);
    WriteBase(c.name, {Message("x")});
  }
  bbs::WriteAreas(tree_, areas);
  ASSERT_EQ(ScanAreas().exitCode, 0);
  for (const auto& c : cases) {
    EXPECT_EQ(bbs::ParseBaseRecord(Hdr(c.name), 0).flags, c.expected) << c.name;
    // The killed bit is set on the base's record; the exported file must be there in either case.
    EXPECT_EQ(Messages(Dir(c.name)).size(), 1u) << c.name;
  }
}

TEST_F(ScanTest, OriginComesFromTheAreasAddressEntry) {
  struct Case {
    const char* name;
    std::uint8_t index;
    bbs::Address origin;
  };
  // Entry 12 does not exist: entry 0 stands in.
  const Case cases[] = {
      {"ZERO", 0, {2, 250, 10, 0}}, {"ONE", 1, {1, 100, 200, 0}}, {"TWELVE", 12, {2, 250, 10, 0}}};
  std::vector<bbs::AreaSpec> areas;
  for (const auto& c : cases) {
    bbs::AreaSpec a = EchoArea(c.name, bbs::kAreaNewMail);
    a.addressIndex = c.index;
    areas.push_back(a);
    Local m = Message("x");
    m.record.orig = {9, 9, 9, 9};  // the record's own addresses do not count in echomail
    m.record.dest = {8, 8, 8, 8};
    WriteBase(c.name, {m});
  }
  bbs::WriteAreas(tree_, areas);
  ASSERT_EQ(ScanAreas().exitCode, 0);
  for (const auto& c : cases) {
    bbs::StoredSpec s = bbs::ParseStoredMessage(Msg(Dir(c.name), 2));
    EXPECT_EQ(s.origNet, c.origin.net) << c.name;
    EXPECT_EQ(s.origNode, c.origin.node) << c.name;
    EXPECT_EQ(s.destNet, 0) << c.name;
    EXPECT_EQ(s.destNode, 0) << c.name;
    // The fields are unsigned, so the sum is zero just when all four are zero.
    EXPECT_EQ(s.origZone + s.destZone + s.origPoint + s.destPoint, 0) << c.name;
    EXPECT_EQ(s.text, "Text.\r") << c.name;
  }
}

TEST_F(ScanTest, NumberingStartsAboveTheHighestStoredMessage) {
  // 5 and 9 are there already and counted as handled by the mark.
  bbs::WriteAreas(tree_,
                  {EchoArea("EMPTY", bbs::kAreaNewMail), EchoArea("USED", bbs::kAreaNewMail)});
  WriteBase("EMPTY", {Message("a")});
  // The highest number present counts, not the first free one: with 5 and 9 in place the exports
  // are 10, 11 and 12, and the gap from 6 to 8 stays open.
  WriteBase("USED", {Message("a"), Message("b"), Message("c")});
  Incoming(Dir("USED"), 5);
  Incoming(Dir("USED"), 9);
  // Without this mark the two messages would count as new mail, and the area would answer "toss
  // first" instead of exporting.
  SetMark(Dir("USED"), 9);
  RunResult r = ScanAreas();
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(Messages(Dir("EMPTY")), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(Mark(Dir("EMPTY")), 2);
  EXPECT_EQ(Messages(Dir("USED")),
            (std::vector<std::string>{"5.msg", "9.msg", "10.msg", "11.msg", "12.msg"}));
  EXPECT_EQ(Mark(Dir("USED")), 12);
}

TEST_F(ScanTest, ATakenNumberIsPassedOverAndNothingIsOverwritten) {
  OneArea("TAKEN", {Message("a"), Message("b")});
  Incoming(Dir("TAKEN"), 9);
  SetMark(Dir("TAKEN"), 9);
  // Not a stored message, so not counted; but the name is taken.
  bbs::MakeDirs(Host(Dir("TAKEN") + "10.MSG"));
  RunResult r = ScanAreas();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(AfterBanner(r.output), AreaLine("   TAKEN", Erased("1") + Erased("2")));
  // The directory 10.MSG blocks 10.msg although the case differs. The first message moves on to 11
  // and the second follows at 12, so a collision costs a number but no mail.
  EXPECT_EQ(bbs::ParseStoredMessage(Msg(Dir("TAKEN"), 11)).subject, "a");
  EXPECT_EQ(bbs::ParseStoredMessage(Msg(Dir("TAKEN"), 12)).subject, "b");
  EXPECT_EQ(Mark(Dir("TAKEN")), 12);
}

TEST_F(ScanTest, NothingToExportWritesNoMessagesAndTheMark) {
  bbs::WriteAreas(tree_,
                  {EchoArea("NONE", bbs::kAreaNewMail), EchoArea("ALLSENT", bbs::kAreaNewMail),
                   EchoArea("NOBASE", bbs::kAreaNewMail)});
  // A base with two empty files reports "no messages", while NOBASE, which has no files at all,
  // ends its line without any text.
  WriteBase("NONE", {});
  WriteBase("ALLSENT", {Message("a", {"x"}, bbs::kMsgSent)});
  Incoming(Dir("ALLSENT"), 7);
  SetMark(Dir("ALLSENT"), 7);
  bbs::Bytes allSent = Hdr("ALLSENT");
  RunResult r = ScanAreas();
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(AfterBanner(r.output), AreaLine("    NONE", "no messages") +
                                       AreaLine(" ALLSENT", "no messages") +
                                       AreaLine("  NOBASE", ""));
  EXPECT_EQ(Mark(Dir("NONE")), 1);
  EXPECT_EQ(Mark(Dir("ALLSENT")), 7);
  EXPECT_EQ(Hdr("ALLSENT"), allSent);
  // No base: the mark file is made with 1 by the numbering and left so.
  EXPECT_EQ(Mark(Dir("NOBASE")), 1);
}

TEST_F(ScanTest, DirectoryThatIsNotThereWithoutItsBackslashFailsTheAreaAndLeavesNoFileBeside) {
  // Taken as written, the mark file would land beside the missing directory, in ECHO.
  bbs::WriteAreas(tree_, {{"GHOST", "C:\\BBS\\ECHO\\GHOST", bbs::kAreaNewMail, 1}});
  // The area is described by hand and its directory is left unmade. The base does hold mail to
  // export, so the failure must leave the record unsent and the new-mail flag set.
  WriteBase("GHOST", {Message("a")});
  bbs::Bytes before = Hdr("GHOST");
  RunResult r = ScanAreas();
  EXPECT_EQ(r.exitCode, 255);
  // The note shows the directory with one backslash added. The error text has two before the file
  // name: the directory's own and one that comes with the name.
  EXPECT_EQ(AfterBanner(r.output),
            "note: directory of area GHOST C:\\BBS\\ECHO\\GHOST has no trailing backslash; used "
            "as C:\\BBS\\ECHO\\GHOST\\\n" +
                AreaLine("   GHOST", "Error creating C:\\BBS\\ECHO\\GHOST\\\\HI_WATER.MRK") +
                ReasonLine(Host("BBS/ECHO/GHOST/HI_WATER.MRK"), "No such file or directory"));
  EXPECT_EQ(Hdr("GHOST"), before);
  EXPECT_TRUE(std::filesystem::is_empty(Host("BBS/ECHO")));
  EXPECT_EQ(AreaFlags(0), bbs::kAreaNewMail);
}

TEST_F(ScanTest, ABaseThatIsThereButCannotBeOpenedIsReportedAndKeptForTheNextScan) {
  bbs::WriteAreas(tree_, {EchoArea("LOCKED", bbs::kAreaNewMail)});
  WriteBase("LOCKED", {Message("a")});
  bbs::Bytes before = Hdr("LOCKED");
  ::chmod(Host("BBS/MSGS/LOCKED.HDR").c_str(), 0444);
  RunResult r = ScanAreas();
  // The area is left, as a toss leaves it for the same base.
  EXPECT_EQ(r.exitCode, 255);
  // The expected reason is the word "read-only", not the system's text for a refused open.
  EXPECT_EQ(AfterBanner(r.output), AreaLine("  LOCKED", "base not opened, export failed") +
                                       ReasonLine(Host("BBS/MSGS/LOCKED.HDR"), "read-only"));
  EXPECT_EQ(Hdr("LOCKED"), before);
  EXPECT_EQ(AreaFlags(0), bbs::kAreaNewMail);

  ::chmod(Host("BBS/MSGS/LOCKED.HDR").c_str(), 0644);
  // The area was not written again by the test. It is scanned now because the failed run left its
  // new-mail flag in place.
  RunResult next = ScanAreas();
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_EQ(AfterBanner(next.output), AreaLine("  LOCKED", Erased("1")));
}

TEST_F(ScanTest, NetmailCarriesItsAddressesAndKludgeLines) {
  struct Case {
    const char* name;
    bbs::Address orig, dest;
    std::uint16_t netAttribute;
    std::uint8_t fileAttached;
    std::uint16_t attribute;
    std::string kludges;  // with XXXXXXXX for the serial
  };
  // INTL names the destination first and leaves out points. A point line appears just for a point
  // that is not zero, TOPT for the destination and FMPT for the origin; in MSGID the origin's
  // point follows a dot, as in 2:250/10.7. The attribute is 0x0100 with the record's own word
  // added, so 0x0010 gives 0x0110. The literal is split before FMPT because F is a hex digit and
  // would join the \x01 escape.
  const Case cases[] = {
      {"no points",
       {2, 250, 10, 0},
       {1, 100, 200, 0},
       0,
       0,
       0x0100,
       "\x01INTL 1:100/200 2:250/10\r\x01MSGID: 2:250/10 XXXXXXXX\r"},
      {"both points",
       {2, 250, 10, 7},
       {1, 100, 200, 3},
       0x0001,
       0,
       0x0101,
       "\x01INTL 1:100/200 2:250/10\r\x01TOPT 3\r\x01"
       "FMPT 7\r\x01MSGID: 2:250/10.7 XXXXXXXX\r"},
      {"destination point",
       {2, 250, 10, 0},
       {1, 100, 200, 4},
       0,
       0,
       0x0100,
       "\x01INTL 1:100/200 2:250/10\r\x01TOPT 4\r\x01MSGID: 2:250/10 XXXXXXXX\r"},
      {"file attach kept",
       {65535, 65535, 65535, 0},
       {1, 2, 3, 0},
       0x0010,
       1,
       0x0110,
       "\x01INTL 1:2/3 65535:65535/65535\r\x01MSGID: 65535:65535/65535 XXXXXXXX\r"},
  };
  std::vector<Local> messages;
  for (const auto& c : cases) {
    Local m = Netmail("C:\\OUT\\FILE.ZIP", {"Hello ^1John,", "", "bye"});
    m.record.orig = c.orig;
    m.record.dest = c.dest;
    m.record.netAttribute = c.netAttribute;
    m.record.fileAttached = c.fileAttached;
    messages.push_back(m);
  }
  WriteBase("EMAIL", messages);
  bbs::Bytes before = Hdr("EMAIL");

  RunResult r = ScanNetmailOnly();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(AfterBanner(r.output),
            NetmailLine(Erased("1") + Erased("2") + Erased("3") + Erased("4")));
  // The serial differs from run to run, so its form is checked here, eight upper-case hex digits,
  // and its place is then overwritten with X before the text is compared.
  std::regex serial("MSGID: [^ ]+ ([0-9A-F]{8})\r");
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    bbs::Bytes file = Msg("BBS/NETMAIL/", static_cast<int>(k) + 2);
    ASSERT_GE(file.size(), 190u) << c.name;
    bbs::StoredSpec s = bbs::ParseStoredMessage(file);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(s.text, m, serial)) << c.name << ": " << s.text;
    std::string text = s.text;
    text.replace(static_cast<std::size_t>(m.position(1)), 8, "XXXXXXXX");
    // The program's own line comes after the addressing lines and before the body. The body has
    // its colour code removed and its blank line kept.
    EXPECT_EQ(text, c.kludges + "\x01PID: vantomir 1.Oalpha\r" + "Hello John,\r\rbye\r") << c.name;

    bbs::StoredSpec expected;
    expected.from = "John Smith";
    expected.to = "Frank Lane";
    expected.subject = "C:\\OUT\\FILE.ZIP";  // no path stripping for netmail
    expected.date = "01 Jun 24  12:00:00";
    expected.origNet = c.orig.net;
    expected.origNode = c.orig.node;
    expected.destNet = c.dest.net;
    expected.destNode = c.dest.node;
    expected.attribute = c.attribute;
    // The text with its real serial is taken over from the file, as it has already been checked
    // above. The comparison below is therefore about the header bytes.
    expected.text = s.text;
    EXPECT_EQ(file, bbs::StoredMessage(expected)) << c.name;
  }
  // Exported netmail is marked killed as well as sent, with no area type to decide it. The netmail
  // directory also gets no mark file.
  EXPECT_EQ(Hdr("EMAIL"),
            WithFlags(before, {{0, bbs::kMsgNetmail | bbs::kMsgSent | bbs::kMsgKilled},
                               {1, bbs::kMsgNetmail | bbs::kMsgSent | bbs::kMsgKilled},
                               {2, bbs::kMsgNetmail | bbs::kMsgSent | bbs::kMsgKilled},
                               {3, bbs::kMsgNetmail | bbs::kMsgSent | bbs::kMsgKilled}}));
  EXPECT_EQ(Mark("BBS/NETMAIL/"), -1);
}

TEST_F(ScanTest, NetmailPassTakesOnlyNetmailRecordsAndIgnoresIncomingFiles) {
  Local local = Message("not netmail");
  Local empty = Netmail("empty", {});
  // The first record lacks the netmail bit. It must be passed over with its flags untouched, and
  // the console numbers then start at 2.
  WriteBase("EMAIL", {local, Netmail("first"), empty});
  bbs::Bytes before = Hdr("EMAIL");
  // Incoming netmail waiting for a toss does not stop a netmail scan, which keeps no mark.
  Incoming("BBS/NETMAIL/", 3);
  RunResult r = ScanNetmailOnly();
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(AfterBanner(r.output), NetmailLine(Erased("2") + Erased("3")));
  // 3.msg is not new to anyone here, as no mark is kept, but its number still counts: the exports
  // begin at 4.
  EXPECT_EQ(Messages("BBS/NETMAIL/"), (std::vector<std::string>{"3.msg", "4.msg", "5.msg"}));
  EXPECT_EQ(bbs::ParseStoredMessage(Msg("BBS/NETMAIL/", 4)).subject, "first");
  // A message without text: header and kludge lines only.
  std::string text = bbs::ParseStoredMessage(Msg("BBS/NETMAIL/", 5)).text;
  // The line with its control byte and carriage return is 24 bytes long, so finding it at the very
  // end proves that no body follows.
  EXPECT_EQ(text.substr(text.size() - 24), "\x01PID: vantomir 1.Oalpha\r");
  EXPECT_EQ(Hdr("EMAIL"),
            WithFlags(before, {{1, bbs::kMsgNetmail | bbs::kMsgSent | bbs::kMsgKilled},
                               {2, bbs::kMsgNetmail | bbs::kMsgSent | bbs::kMsgKilled}}));
  EXPECT_EQ(Mark("BBS/NETMAIL/"), -1);
}

TEST_F(ScanTest, ShortDatFileAndLinesBeyondTextLength) {
  // Record 0: TextLength says 20, the file ends inside the second line.
  // Record 1: TextLength 4, but its one line is longer and is read whole.
  bbs::Bytes dat = {3, 'a', 'b', 'c', 10, 'x', 'y'};
  // Each line is stored as a length byte and its characters. The 2 and "zz" after "abcdef" lie
  // past the seven bytes of the first line, and must not turn up in the export.
  bbs::Bytes overrun = {6, 'a', 'b', 'c', 'd', 'e', 'f', 2, 'z', 'z'};
  bbs::RecordSpec second = Message("overrun").record;
  // Text positions count from 1. The records are filled in by hand, because going through
  // WriteBase would give them lengths that fit the text.
  second.textStart = 1;
  second.textLength = 4;
  bbs::RecordSpec first = Message("short").record;
  // The other text takes 10 bytes, so this one starts at position 11. Its second line claims 10
  // characters where the file has two left, and "xy" is what goes out.
  first.textStart = 1 + static_cast<std::uint32_t>(overrun.size());
  first.textLength = 20;
  bbs::Bytes all = overrun;
  all.insert(all.end(), dat.begin(), dat.end());
  // The records stand in the opposite order to their texts. Numbering follows the records, so the
  // short message becomes 2.msg and the overlong one 3.msg.
  bbs::Bytes hdr = bbs::BaseRecord(first);
  bbs::Bytes rec = bbs::BaseRecord(second);
  hdr.insert(hdr.end(), rec.begin(), rec.end());
  bbs::WriteAreas(tree_, {EchoArea("BROKEN", bbs::kAreaNewMail)});
  bbs::WriteFile(Host("BBS/MSGS/BROKEN.HDR"), hdr);
  bbs::WriteFile(Host("BBS/MSGS/BROKEN.DAT"), all);
  RunResult r = ScanAreas();
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(bbs::ParseStoredMessage(Msg(Dir("BROKEN"), 2)).text, "abc\rxy\r");
  EXPECT_EQ(bbs::ParseStoredMessage(Msg(Dir("BROKEN"), 3)).text, "abcdef\r");
}

TEST_F(ScanTest, IncomingMailIsTossedFirstAndTheAreaStaysMarkedForTheNextScan) {
  bbs::AreaSpec waiting = EchoArea("WAITING", bbs::kAreaNewMail | 0x0060);
  // The fill byte and the extra flag bits give the area records contents that a rewrite of the
  // list could lose. The whole file is compared later, so the scan may change the new-mail bit and
  // nothing beside it.
  waiting.fill = 0x5A;
  bbs::AreaSpec quiet = EchoArea("QUIET", bbs::kAreaNewMail);
  quiet.fill = 0x5A;
  bbs::WriteAreas(tree_, {waiting, quiet});
  bbs::Bytes areasBefore = bbs::ReadFile(Host("BBS/DATA/MBASES.DAT"));
  WriteBase("WAITING", {Message("a")});
  WriteBase("QUIET", {Message("b")});
  bbs::Bytes hdrBefore = Hdr("WAITING");
  // No mark yet: 5 and 9 are new.
  Incoming(Dir("WAITING"), 5);
  Incoming(Dir("WAITING"), 9);

  RunResult r = ScanAreas();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AfterBanner(r.output),
            AreaLine(" WAITING", "toss first") + AreaLine("   QUIET", Erased("1")));
  EXPECT_EQ(Messages(Dir("WAITING")), (std::vector<std::string>{"5.msg", "9.msg"}));
  EXPECT_EQ(Hdr("WAITING"), hdrBefore);
  // The mark was made with 1, below both incoming messages. Had the scan put it at 9, the toss
  // would pass them over.
  EXPECT_EQ(Mark(Dir("WAITING")), 1);
  // The area list: WAITING keeps its new-mail bit, QUIET lost it, nothing else changed.
  bbs::Bytes expected = areasBefore;
  // QUIET is the second record, so its flags word lies one record size further on. New mail was
  // its sole flag, which leaves 0.
  bbs::PutWord(expected, bbs::kAreaRecordSize + bbs::kAreaFlagsOffset, 0);
  EXPECT_EQ(bbs::ReadFile(Host("BBS/DATA/MBASES.DAT")), expected);

  // Once the incoming mail counts as handled, the next scan exports above it.
  SetMark(Dir("WAITING"), 9);
  RunResult next = ScanAreas();
  EXPECT_EQ(AfterBanner(next.output), AreaLine(" WAITING", Erased("1")));
  EXPECT_EQ(bbs::ParseStoredMessage(Msg(Dir("WAITING"), 10)).subject, "a");
  EXPECT_EQ(Mark(Dir("WAITING")), 10);
}

TEST_F(ScanTest, AbsoluteScanOfAnAreaWithIncomingMailLeavesItsNewMailFlagAsItWas) {
  bbs::WriteAreas(tree_, {EchoArea("ABS")});
  WriteBase("ABS", {Message("a")});
  Incoming(Dir("ABS"), 3);
  // The area has no new-mail flag and is looked at all the same with -A. Holding its mail back
  // must not set a flag that was not there.
  RunResult r = Vantomir({"-S-A", "-N"});
  EXPECT_EQ(AfterBanner(r.output), AreaLine("     ABS", "toss first"));
  EXPECT_EQ(AreaFlags(0), 0);
  EXPECT_EQ(Messages(Dir("ABS")), std::vector<std::string>{"3.msg"});
}

// Areas whose scan exports nothing, or holds mail back, and what becomes of their new-mail flag.
// (A directory that fails the directory test once its mark is made keeps the flag too; only a
// failing host call gets there, which the fault walk makes.)
struct HeldBack {
  const char* name;
  const char* file;      // a file in the area's directory, or none
  bool dat;              // the .DAT file is there
  std::uint8_t flags;    // of the one record of the base
  const char* said;      // after the area's name
  const char* reasonOf;  // the file the reason line under it names, or none
  int exitCode;
  bool flagAfter;        // AreaNewMail after the scan
  const char* exported;  // the stored message written, or none
};

// googletest finds this by its signature and uses it to name the case in failure messages; without
// it the struct would be printed as raw bytes.
void PrintTo(const HeldBack& c, std::ostream* os) {
  *os << c.name;
}

class HeldBackTest : public ScanTest, public ::testing::WithParamInterface<HeldBack> {};

TEST_P(HeldBackTest, AnAreaLeavesTheNewMailListOnlyWhenNothingStaysBehind) {
  const HeldBack& c = GetParam();
  bbs::WriteAreas(tree_, {EchoArea("HELD", bbs::kAreaNewMail)});
  WriteBase("HELD", {Message("a", {"Text."}, c.flags)});
  // Taken away after the base is written, so the record file still says whether there is mail to
  // export.
  if (!c.dat) std::filesystem::remove(Host("BBS/MSGS/HELD.DAT"));
  if (c.file != nullptr) {
    // Incoming can make just plain numbered names, so the file is written as 0.msg and renamed to
    // the odd one.
    Incoming(Dir("HELD"), 0);
    std::filesystem::rename(Host(Dir("HELD") + "0.msg"), Host(Dir("HELD") + c.file));
  }
  RunResult r = ScanAreas();
  EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
  std::string reason =
      c.reasonOf == nullptr ? "" : ReasonLine(Host(c.reasonOf), "No such file or directory");
  EXPECT_EQ(AfterBanner(r.output), AreaLine("    HELD", c.said) + reason);
  // The area starts with the new-mail flag alone, so a cleared flag means a word of 0, and any
  // other change to the word counts as not equal too.
  EXPECT_EQ(AreaFlags(0) == bbs::kAreaNewMail, c.flagAfter);
  if (c.exported != nullptr) {
    EXPECT_EQ(bbs::ParseStoredMessage(bbs::ReadFile(Host(Dir("HELD") + c.exported))).subject, "a");
  }
}

// No mark is set, so a message numbered 12 is new mail if the toss would open it. The two odd
// names do not hold the area back, yet their number still counts, and the export becomes 13.msg. A
// lost .DAT file matters when a record is waiting: with sent mail alone the area is finished and
// the exit code stays 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeldBackTest,
    ::testing::Values(
        // The toss never opens these names: they hold nothing back.
        HeldBack{"ZeroBeforeTheNumber", "0012.MSG", true, 0, "    1\b\b\b\b\b", nullptr, 0, false,
                 "13.msg"},
        HeldBack{"LettersAfterTheNumber", "12ABC.MSG", true, 0, "    1\b\b\b\b\b", nullptr, 0,
                 false, "13.msg"},
        HeldBack{"MailToToss", "12.MSG", true, 0, "toss first", nullptr, 0, true, nullptr},
        HeldBack{"DatMissingBesideMailToExport", nullptr, false, 0,
                 "base not opened, export failed", "BBS/MSGS/HELD.DAT", 2, true, nullptr},
        HeldBack{"DatMissingBesideSentMail", nullptr, false, bbs::kMsgSent, "", nullptr, 0, false,
                 nullptr}),
    [](const ::testing::TestParamInfo<HeldBack>& p) { return std::string(p.param.name); });

TEST_F(ScanTest, MessageNumbersStopAt32767) {
  bbs::WriteAreas(tree_,
                  {EchoArea("ALMOST", bbs::kAreaNewMail), EchoArea("TAKENUP", bbs::kAreaNewMail)});
  WriteBase("ALMOST", {Message("a"), Message("b")});
  WriteBase("TAKENUP", {Message("c")});
  // One number is left, 32767, for two messages. The first gets it; the second stays unsent in the
  // base.
  Incoming(Dir("ALMOST"), 32766);
  SetMark(Dir("ALMOST"), 32766);
  // The numbers left are taken by names that are no stored messages.
  Incoming(Dir("TAKENUP"), 32765);
  // Without the mark, 32765 would be incoming mail and the area would stop at "toss first", before
  // the numbers come into play.
  SetMark(Dir("TAKENUP"), 32765);
  // Directories are not counted as stored messages, so the highest number still looks like 32765
  // and two seem free. The clash shows when the finished message is to be given its name.
  bbs::MakeDirs(Host(Dir("TAKENUP") + "32766.MSG"));
  bbs::MakeDirs(Host(Dir("TAKENUP") + "32767.MSG"));
  bbs::Bytes almost = Hdr("ALMOST");
  bbs::Bytes takenUp = Hdr("TAKENUP");
  RunResult r = ScanAreas();
  EXPECT_EQ(r.exitCode, 2);
  auto usedUp = [](const std::string& area) {
    return "warning: every number up to 32767 is taken in C:\\BBS\\ECHO\\" + area +
           "\\: a purge after the packer's scan frees them\n";
  };
  // TAKENUP's message is made before its naming finds every name taken: said after the run.
  EXPECT_EQ(AfterBanner(r.output), AreaLine("  ALMOST", Erased("1") + "message numbers used up") +
                                       usedUp("ALMOST") + AreaLine(" TAKENUP", Erased("1")) +
                                       usedUp("TAKENUP"));
  EXPECT_EQ(Messages(Dir("ALMOST")), (std::vector<std::string>{"32766.msg", "32767.msg"}));
  EXPECT_EQ(Hdr("ALMOST"), WithFlags(almost, {{0, bbs::kMsgSent}}));
  EXPECT_EQ(Mark(Dir("ALMOST")), 32767);
  // The console showed record 1, but the message got no name, so the record must not be marked
  // sent and the mark must stay at 32765.
  EXPECT_EQ(Hdr("TAKENUP"), takenUp);
  EXPECT_EQ(Mark(Dir("TAKENUP")), 32765);
  EXPECT_TRUE(bbs::FileExists(Host(Dir("TAKENUP") + "32765.msg")));
  // What stayed behind is still new mail for the next scan.
  EXPECT_EQ(AreaFlags(0), bbs::kAreaNewMail);
  EXPECT_EQ(AreaFlags(1), bbs::kAreaNewMail);
}

// The directory of area FULL on a small disk of its own.
class SmallDiskTest : public ScanTest {
 protected:
  // The path under the mount has to exist, so the area is set up first. Files a test puts in the
  // directory after this land on the small disk and vanish with it. After a skip TearDown still
  // runs, which is why mounted_ records whether there is anything to take off.
  void SetUp() override {
    ScanTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    area_ = EchoArea("FULL", bbs::kAreaNewMail);
    mountPoint_ = Host(Dir("FULL"));
    if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, MountOptions()) != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    mounted_ = true;
  }
  void TearDown() override {
    // The disk comes off before the base class tears down, so that its work on the tree does not
    // meet a mount point.
    Unmount();
    ScanTest::TearDown();
  }
  // Read during SetUp, not in a constructor, so an override in a derived fixture takes effect. 32k
  // is room for eight pages of 4 KiB.
  virtual const char* MountOptions() const { return "size=32k"; }
  void Unmount() {
    // Tests unmount in the middle and TearDown does it again, so the flag makes the second call do
    // nothing. MNT_DETACH takes the mount out of the tree even if something still holds it open.
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    mounted_ = false;
  }

  // Fills the disk, then gives back `freePages` pages of 4 KiB.
  void Fill(int freePages) {
    // Files made earlier keep their pages, so whatever the scan needs beforehand must be written
    // before this is called. An ASSERT that fails in here ends this helper, not the test that
    // called it.
    std::string filler = mountPoint_ + "/filler.bin";
    FILE* f = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<char> page(4096, 'F');
    // Without a buffer each page goes to the disk at once, and the loop ends on the write that
    // fails. With one, fwrite could still report success when the disk is full.
    std::setvbuf(f, nullptr, _IONBF, 0);
    while (std::fwrite(page.data(), 1, page.size(), f) == page.size()) {
    }
    std::fclose(f);
    struct stat st {};
    ASSERT_EQ(::stat(filler.c_str(), &st), 0);
    // Counted in whole pages, as that is how tmpfs gives out room. A filler of 7 pages with one to
    // give back is cut to 6 * 4096 = 24576 bytes.
    off_t keep = (st.st_size / 4096 - freePages) * 4096;
    ASSERT_GE(keep, 0);
    ASSERT_EQ(::truncate(filler.c_str(), keep), 0);
  }

  bbs::AreaSpec area_;
  std::string mountPoint_;
  bool mounted_ = false;
};

// Full, or with room for one message.
class FullDiskTest : public SmallDiskTest, public ::testing::WithParamInterface<int> {};

// No file can be made at all.
class NoInodeTest : public SmallDiskTest {
 protected:
  // The limit counts files, not bytes, and the root directory of the disk takes one of the four.
  // Pages stay free, so what fails is making a file.
  const char* MountOptions() const override { return "size=32k,nr_inodes=4"; }
  void UseUpFiles() {
    // Empty files are made until one is refused. Ten tries are more than the disk allows, so
    // reaching the end means the limit is not in force and the test would prove nothing.
    for (int k = 0; k < 10; ++k) {
      int fd = ::open((mountPoint_ + "/f" + std::to_string(k)).c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd < 0) return;
      ::close(fd);
    }
    FAIL() << "the small disk takes any number of files";
  }
};

TEST_F(NoInodeTest, AMarkThatCannotBeMadeFailsTheAreaAndTheAreaWaitsForTheNextScan) {
  bbs::WriteAreas(tree_, {area_, EchoArea("NEXT", bbs::kAreaNewMail)});
  WriteBase("FULL", {Message("a")});
  WriteBase("NEXT", {Message("b")});
  bbs::Bytes before = Hdr("FULL");
  UseUpFiles();
  RunResult r = ScanAreas();
  EXPECT_EQ(r.exitCode, 255);
  // The area after it is scanned all the same.
  EXPECT_EQ(AfterBanner(r.output),
            AreaLine("    FULL", "Error creating C:\\BBS\\ECHO\\FULL\\\\HI_WATER.MRK") +
                ReasonLine(Host(Dir("FULL") + "hi_water.mrk"), "No space left on device") +
                AreaLine("    NEXT", Erased("1")));
  // The mark comes before any export. When it cannot be made, no record may be marked sent.
  EXPECT_EQ(Hdr("FULL"), before);
  EXPECT_EQ(AreaFlags(0), bbs::kAreaNewMail);

  // Once there is room, the next scan takes the area up.
  Unmount();
  RunResult next = ScanAreas();
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_EQ(AfterBanner(next.output), AreaLine("    FULL", Erased("1")));
  EXPECT_EQ(AreaFlags(0), 0);
}

TEST_P(FullDiskTest, AMessageThatCannotBeWrittenWholeStaysUnsentAndEndsTheAreasScan) {
  int room = GetParam();  // messages that fit
  bbs::WriteAreas(tree_, {area_, EchoArea("NEXT", bbs::kAreaNewMail)});
  WriteBase("FULL", {Message("a", {"first"}), Message("b", {"second"}), Message("c", {"third"})});
  WriteBase("NEXT", {Message("d")});
  bbs::Bytes before = Hdr("FULL");
  // Written before the disk is filled, so that the scan finds its mark and gets as far as the
  // messages themselves.
  SetMark(Dir("FULL"), 1);
  Fill(room);

  RunResult r = ScanAreas();
  EXPECT_EQ(r.exitCode, 2) << r.output;
  // The messages are made before any is named: the failure to name them is said after the
  // run, which goes on with the next area.
  std::string failed = std::to_string(room + 2) + ".msg";
  // With no room 2.msg is the first to fail and 3 messages wait; with room for one it is 3.msg and
  // 2 wait. The three counters show either way, since nothing made up to then needs room on this
  // disk.
  EXPECT_EQ(AfterBanner(r.output),
            AreaLine("    FULL", Erased("1") + Erased("2") + Erased("3")) +
                AreaLine("    NEXT", Erased("1")) +
                "warning: C:\\BBS\\ECHO\\FULL\\ export failed: " + std::to_string(3 - room) +
                " messages wait for the next scan\n" +
                ReasonLine(Host(Dir("FULL") + failed), "No space left on device"));
  std::vector<std::string> expectedFiles;
  if (room == 1) expectedFiles.push_back("2.msg");
  EXPECT_EQ(Messages(Dir("FULL")), expectedFiles);
  if (room == 1) {
    EXPECT_EQ(Msg(Dir("FULL"), 2), EchoFile("Sysop", "All", "a", "01 Jun 24  12:00:00",
                                            {2, 250, 10, 0}, 0x0100, "first\r"));
    EXPECT_EQ(Hdr("FULL"), WithFlags(before, {{0, bbs::kMsgSent}}));
  } else {
    EXPECT_EQ(Hdr("FULL"), before);
  }
  // The mark follows the messages that got their names, not those that were made: 2 after one
  // success, and the old 1 after none.
  EXPECT_EQ(Mark(Dir("FULL")), room == 1 ? 2 : 1);
  EXPECT_EQ(Messages(Dir("NEXT")), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(AreaFlags(0), bbs::kAreaNewMail);
  EXPECT_EQ(AreaFlags(1), 0);

  // With room again, the next scan sends the rest, each once.
  Unmount();
  // Taking the disk off uncovers the directory beneath it, without the old mark and without the
  // 2.msg of the first run. The files listed below are therefore those of the second scan.
  SetMark(Dir("FULL"), 1);
  RunResult next = ScanAreas();
  EXPECT_EQ(next.exitCode, 0);
  std::vector<std::string> subjects;
  for (const auto& name : Messages(Dir("FULL"))) {
    subjects.push_back(bbs::ParseStoredMessage(bbs::ReadFile(Host(Dir("FULL") + name))).subject);
  }
  std::vector<std::string> rest = {"b", "c"};
  // Message "a" is expected again just where it had not gone out before. With room for one, its
  // sent bit keeps it from a second export.
  if (room == 0) rest.insert(rest.begin(), "a");
  EXPECT_EQ(subjects, rest);
  EXPECT_EQ(Hdr("FULL"),
            WithFlags(before, {{0, bbs::kMsgSent}, {1, bbs::kMsgSent}, {2, bbs::kMsgSent}}));
}

INSTANTIATE_TEST_SUITE_P(Room, FullDiskTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return p.param == 0 ? std::string("NoRoom") : std::string("RoomForOne");
                         });

TEST_F(ScanTest, ATossAfterTheScanDoesNotImportTheScansOwnFiles) {
  OneArea("ROUND", {Message("local one"), Message("local two")});
  // With no mark yet, 2.msg counts as new mail, so the toss has to run first or the scan would
  // hold the area back.
  Incoming(Dir("ROUND"), 2);

  RunResult toss = Vantomir({"-T", "-N"});
  ASSERT_EQ(toss.exitCode, 0) << toss.output;
  ASSERT_EQ(bbs::RecordCount(Hdr("ROUND")), 3u) << "the toss imports the incoming message";

  RunResult scan = ScanAreas();
  ASSERT_EQ(scan.exitCode, 0) << scan.output;
  // The tossed message keeps its number, and the two local ones follow at 3 and 4. Had the
  // imported record gone out again, there would be a 5.msg.
  EXPECT_EQ(Messages(Dir("ROUND")), (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));
  EXPECT_EQ(Mark(Dir("ROUND")), 4);
  bbs::Bytes afterScan = Hdr("ROUND");
  // The imported record came in marked sent and did not go out again.
  EXPECT_NE(bbs::ParseBaseRecord(afterScan, 2).flags & bbs::kMsgSent, 0);

  // The mark at 4 covers the scan's own files. If it had stayed at 2, this toss would bring 3.msg
  // and 4.msg into the base as copies.
  RunResult again = Vantomir({"-T", "-N"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(Hdr("ROUND"), afterScan);

  // Mail that arrives after the scan is imported, and only that.
  Incoming(Dir("ROUND"), 5);
  RunResult later = Vantomir({"-T", "-N"});
  EXPECT_EQ(later.exitCode, 0);
  EXPECT_EQ(bbs::RecordCount(Hdr("ROUND")), 4u);
  // Index 3 is the fourth record, after two local ones and the first import. Its sender shows that
  // it came from 5.msg and not from an exported file.
  EXPECT_EQ(bbs::ParseBaseRecord(Hdr("ROUND"), 3).fromName1, "Remote Sender");
}

}  // namespace
}  // namespace e2e
