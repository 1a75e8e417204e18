// vantomir beside a real tosser and packer (CrashMail II): inbound packets tossed into our
// bases, our local messages packed for the downlink, and a second mail event that moves only new
// mail.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "tests/e2e/crashmail_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Runs mail through both programs in one temporary tree and compares the bases, user counts and
// packets they leave with tables of expected results. Inbound cases go in through Post and Toss
// and are read back with Records and Lines; local messages go in through AddLocal and ScanAndPack
// and are read back with CollectOutbound. Post and AddLocal just lay down input, so results may be
// read after the matching run and not before. The tree keeps its state through a test: each event
// sees the bases, area flags and outbound files left by the one before.
class CrashmailInteropTest : public CrashmailTest {};

// ---------------------------------------------------------------------------------------------
// Inbound: crashwrite -> crashmail TOSS -> vantomir -T.

const std::string kLongEcho =
    "Echomail from the downlink carries a long line that runs well past the eighty columns of a "
    "screen and must be wrapped by the toss.";
// The visible text alone is 94 characters, so the line is over 80 even when its two colour
// sequences are not counted. The toss test expects it back unbroken, unlike kLongEcho.
const std::string kAnsiLine =
    "\x1B[1;33mYellow\x1B[0m on an ANSI line that stays whole however "
    "long it grows past the screen width of eighty.";
// The bytes above 0x7F must come back unchanged, so a character set conversion anywhere on the way
// shows up. A hex escape swallows any hex digits that follow it, so each one here is followed by
// another escape, a comma or a space.
const std::string kCp437Line =
    "Caf\x82, \x84\x94\x81 and a box \xC9\xCD\xCD\xBB drawn in code page 437";

// The last line doubles as a marker: the toss test searches for it to find where the programs' own
// trailer begins, so it must stay last and unique. Echo leaves the addressee empty, which makes
// Post omit TONAME; the record is then expected to be to "All".
Posting RichEcho() {
  return Echo("Long lines and more", {"First line of the test", kLongEcho, "", kAnsiLine,
                                      kCp437Line, "Last line of the test"});
}

// The break is expected after "toss", where the first part is 78 characters long; with " has" it
// would be 82, past the 80 columns.
const std::string kLongNet =
    "The netmail body holds one line that is longer than a screen line, so the toss has to wrap "
    "it as well.";

// A message to post and the record it must become. toUser is the user's number counted from 1, as
// MailWaiting takes it: 1 John Smith, 2 Mary Jones, 3 Sysop.
struct NetCase {
  Posting posting;
  bbs::Address orig, dest;
  std::uint16_t toUser;
  std::uint8_t fileAttached;
  std::vector<std::string> lines;  // as stored
};

// Subjects must differ, because the test finds each record by its subject. A new case also changes
// the mail-waiting counts at the end of that test, which are written out as numbers.
std::vector<NetCase> NetCases() {
  std::vector<NetCase> cases;
  // MSGID gives the origin zone and point.
  cases.push_back(
      {Netmail("Joe Remote", kDownlink, "John Smith", "2:250/10", "Hello John",
               {"Hello John,", "", kLongNet}),
       {2, 250, 33, 0},
       {2, 250, 10, 0},
       1,
       0,
       {"Hello John,", "",
        "The netmail body holds one line that is longer than a screen line, so the toss",
        "has to wrap it as well."}});
  // From a point behind the downlink, to our second address.
  Posting fromPoint = Netmail("Pete Point", "2:250/33.5", "Sysop", "1:100/200", "From a point",
                              {"Sent from a point."});
  // The message is from point 2:250/33.5, but its packet comes from the node itself, 2:250/33, the
  // one NODE in the packer's configuration.
  fromPoint.packetFrom = kDownlink;
  cases.push_back({fromPoint, {2, 250, 33, 5}, {1, 100, 200, 0}, 3, 0, {"Sent from a point."}});
  // To our point, without MSGID: the zone from INTL, net and node from the header.
  Posting toPoint = Netmail("Joe Remote", kDownlink, "Mary Jones", "2:250/10.7", "For our point",
                            {"No MSGID here."});
  toPoint.noMsgid = true;
  // Posted to 2:250/10.7 but expected in the base as 2:250/10.0: the record does not keep our
  // point. The packer accepts the address because WritePrefs puts IMPORT 2:250/10.7 under the
  // NETMAIL line.
  cases.push_back({toPoint, {2, 250, 33, 0}, {2, 250, 10, 0}, 2, 0, {"No MSGID here."}});
  Posting attach = Netmail("Joe Remote", kDownlink, "John Smith", "2:250/10", "NEWS.ZIP",
                           {"The file is attached."});
  attach.fileAttach = true;
  // The attached file's name travels as the subject, and the attach bit of the message must become
  // fileAttached 1 in the record.
  cases.push_back({attach, {2, 250, 33, 0}, {2, 250, 10, 0}, 1, 1, {"The file is attached."}});
  return cases;
}

// Posts one echo and four netmails as separate packets, then tosses them in a single run. The two
// kinds end differently: the echo's file remains in its directory while the netmail directory must
// be empty.
TEST_F(CrashmailInteropTest, TossedPacketsLandInTheBases) {
  ftn::PackedMessage echoPacked = Post(RichEcho());
  std::vector<NetCase> cases = NetCases();
  std::vector<ftn::PackedMessage> netPacked;
  // crashwrite stamps the date itself, so the expected date can come only from the message as
  // packed. Post reads it back at once, because the toss empties the inbound directory. The order
  // matches cases, and index k links the two below.
  for (const auto& c : cases) netPacked.push_back(Post(c.posting));
  // A fatal assertion inside Toss leaves only Toss; this wrapper ends the test as well, so nothing
  // below reads the results of a failed run.
  ASSERT_NO_FATAL_FAILURE(Toss());
  // A message the packer put in its BAD area would not reach our bases. Checking here separates
  // that from a message lost by our toss.
  EXPECT_TRUE(Files(ftn_ + "/bad").empty());

  // Echomail: crashmail's file stays in the area directory; its kludges and SEEN-BY are dropped
  // by the area's options, its tear and origin lines kept.
  std::vector<std::string> echoFiles = Files(Host("BBS/ECHO/CHAT"));
  std::vector<std::string> msgFiles;
  for (const auto& f : echoFiles) {
    if (fs::path(f).extension() == ".msg") msgFiles.push_back(f);
  }
  ASSERT_EQ(msgFiles.size(), 1u);
  std::vector<std::string> fileLines =
      StoredTextLines(bbs::ParseStoredMessage(bbs::ReadFile(msgFiles[0])).text);
  // What follows the marker was added by the two programs, so it is taken from the file instead of
  // being written out here.
  auto last = std::find(fileLines.begin(), fileLines.end(), "Last line of the test");
  ASSERT_NE(last, fileLines.end());
  std::vector<std::string> trailer;  // what crashwrite and crashmail put after the text
  // These prove that the file really had SEEN-BY, PATH and origin lines. Without them the check
  // that the area's options drop the first two could pass with nothing to drop.
  bool sawSeenBy = false, sawPath = false, sawOrigin = false;
  for (auto it = last + 1; it != fileLines.end(); ++it) {
    // rfind with position 0 matches at the start of the line and nowhere else, so a line that
    // merely mentions SEEN-BY goes to the trailer.
    if (it->rfind("SEEN-BY:", 0) == 0) {
      sawSeenBy = true;
    } else if (it->rfind("\x01PATH:", 0) == 0) {
      sawPath = true;
    } else {
      trailer.push_back(*it);
      if (it->find(" * Origin: Remote BBS") == 0) sawOrigin = true;
    }
  }
  EXPECT_TRUE(sawSeenBy && sawPath && sawOrigin) << Join(fileLines, "\n");

  std::vector<bbs::RecordSpec> echo = Records(kEchoBase);
  ASSERT_EQ(echo.size(), 1u);
  const bbs::RecordSpec& e = echo[0];
  EXPECT_EQ(e.fromName1, "Joe Remote");
  EXPECT_EQ(e.fromName2, "Joe Remote");
  EXPECT_EQ(e.fromName3, "Joe Remote");
  EXPECT_EQ(e.toName1, "All");
  EXPECT_EQ(e.subject, "Long lines and more");
  // The packed date, such as "05 Mar 97  07:04:09", is 19 characters long; the cut leaves out
  // anything behind it.
  EXPECT_EQ(e.dateText, echoPacked.dateTime.substr(0, 19));
  // Tossed mail is stored as already sent, which keeps the next scan from exporting it back to the
  // downlink it came from.
  EXPECT_EQ(e.flags, bbs::kMsgSent);
  EXPECT_EQ(e.fileAttached, 0);
  EXPECT_EQ(e.toUser, 0);
  // kLongEcho breaks after "eighty" at 77 characters, since " columns" would make it 85. The
  // kludges ahead of the text are not listed, so one left in the record fails the comparison.
  std::vector<std::string> expected = {
      "First line of the test",
      "Echomail from the downlink carries a long line that runs well past the eighty",
      "columns of a screen and must be wrapped by the toss.",
      "",
      kAnsiLine,
      kCp437Line,
      "Last line of the test"};
  expected.insert(expected.end(), trailer.begin(), trailer.end());
  EXPECT_EQ(Lines(kEchoBase, e), expected);

  // Netmail: every message addressed to us is taken and its file removed.
  std::vector<bbs::RecordSpec> net = Records("EMAIL");
  ASSERT_EQ(net.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const NetCase& c = cases[k];
    SCOPED_TRACE(c.posting.subject);
    // Found by subject, so the order in which the toss took the files does not matter. The pointer
    // goes into net, which must stay unchanged while it is used.
    const bbs::RecordSpec* r = BySubject(net, c.posting.subject);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->fromName1, c.posting.from);
    EXPECT_EQ(r->toName1, c.posting.to);
    EXPECT_EQ(r->toName3, c.posting.to);
    EXPECT_EQ(r->dateText, netPacked[k].dateTime.substr(0, 19));
    // crashwrite makes every netmail private.
    EXPECT_EQ(r->flags, bbs::kMsgSent | bbs::kMsgPrivate | bbs::kMsgNetmail);
    EXPECT_EQ(AddressText(r->orig), AddressText(c.orig));
    EXPECT_EQ(AddressText(r->dest), AddressText(c.dest));
    EXPECT_EQ(r->toUser, c.toUser);
    EXPECT_EQ(r->fileAttached, c.fileAttached);
    EXPECT_EQ(Lines("EMAIL", *r), c.lines);
  }
  // Two of the four cases are for John Smith, one is for Mary Jones and one for Sysop. The echo
  // has toUser 0 and must raise no one's count.
  bbs::Bytes users = bbs::ReadFile(Host("BBS/DATA/users.dat"));
  EXPECT_EQ(bbs::MailWaiting(users, 1), 2);  // JOHN SMITH
  EXPECT_EQ(bbs::MailWaiting(users, 2), 1);  // MARY JONES
  EXPECT_EQ(bbs::MailWaiting(users, 3), 1);  // SYSOP
  EXPECT_TRUE(Files(Host("BBS/NETMAIL")).empty());
}

// ---------------------------------------------------------------------------------------------
// Outbound: local messages -> vantomir -S -> crashmail SCAN -> packets for the downlink.

// A local message and what the downlink is to receive of it.
struct LocalEcho {
  // rec and lines are written to the base by AddLocal; the other fields are what must be found in
  // the packet. The packed subject can differ from rec.subject, so the lookup uses the former.
  bbs::RecordSpec rec;
  std::vector<std::string> lines;
  std::string subject, to, date;      // as packed
  std::vector<std::string> exported;  // between AREA and SEEN-BY in the packet
  std::uint16_t attributeBits;        // private and file-attach bits as packed
};

// The second and third records are copies of the first, so what is set on it before the copy holds
// for them too. The names are stored in capitals and expected as "John Smith" and "All"; "Johnny"
// and "Everybody" must not appear. SecondMailEventMovesOnlyNewMail uses the first two entries by
// index.
std::vector<LocalEcho> LocalEchoes() {
  // The base already holds the origin line as part of the text. The scan must pass it on once and
  // not add another.
  const std::string origin = " * Origin: Quillmar Test BBS (2:250/10)";
  // The same ^1 is dropped from the plain line "Colour ^1codes" but must survive here, where the
  // line has escape sequences.
  const std::string ansi = "\x1B[1;32mGreen\x1B[0m ^1 stays as typed";
  const std::string cp437 = "Box \xC9\xCD\xBB and caf\x82";
  bbs::RecordSpec plain;
  plain.fromName1 = "JOHN SMITH";
  plain.fromName2 = "Johnny";
  plain.toName1 = "ALL";
  plain.toName2 = "Everybody";
  plain.subject = "Local echo";
  // 857545449 is 9925 days and 25449 seconds, and 25449 seconds are 07:04:09. The value is already
  // local time, so the expected dates hold only if no time zone shift is applied. The copies add
  // one and two seconds, giving :10 and :11.
  plain.entryTime = kEntryTime;
  bbs::RecordSpec priv = plain;
  priv.subject = "Private echo";
  priv.toName1 = "MARY JONES";
  priv.flags = bbs::kMsgPrivate;
  priv.entryTime = kEntryTime + 1;
  bbs::RecordSpec attach = plain;
  // The BBS keeps the full DOS path as the subject; the downlink must receive the bare name
  // NEWS.ZIP.
  attach.subject = "C:\\FILES\\NEWS.ZIP";
  attach.fileAttached = 1;
  attach.entryTime = kEntryTime + 2;
  return {
      {plain,
       {"Hello from the BBS side.", "", "Colour ^1codes are filtered.", ansi, cp437, origin},
       "Local echo",
       "All",
       "05 Mar 97  07:04:09",
       {"Hello from the BBS side.", "", "Colour codes are filtered.", ansi, cp437, origin},
       0},
      {priv,
       {"Only for Mary.", origin},
       "Private echo",
       "Mary Jones",
       "05 Mar 97  07:04:10",
       {"Only for Mary.", origin},
       bbs::kAttrPrivate},
      {attach,
       {"News attached.", origin},
       "NEWS.ZIP",
       "All",
       "05 Mar 97  07:04:11",
       {"News attached.", origin},
       bbs::kAttrFileAttached},
  };
}

// destNet and destNode are the header fields of the packed message, which carry no zone or point.
// Those are checked through the INTL, TOPT, FMPT and MSGID lines, whose order counts too.
struct LocalNet {
  bbs::RecordSpec rec;
  std::vector<std::string> lines;
  std::string subject, from, to, date;  // as packed
  std::uint16_t destNet, destNode;
  std::vector<std::string> kludges;  // MSGID's serial as eight X
  std::uint16_t attributeBits;
};

// Each record after the first starts as a copy of it. Entry times go on from the echoes, from
// 07:04:12 to 07:04:15. In the expected kludges "\x01" and "FMPT 7" are separate literals because
// F is a hex digit and would otherwise become part of the escape.
std::vector<LocalNet> LocalNetmail() {
  bbs::RecordSpec base;
  base.fromName1 = "JOHN SMITH";
  base.orig = {2, 250, 10, 0};
  base.toName1 = "JOE REMOTE";
  base.dest = {2, 250, 33, 0};
  base.flags = bbs::kMsgNetmail;
  base.netAttribute = bbs::kAttrLocal | bbs::kAttrPrivate;
  base.subject = "Plain netmail";
  base.entryTime = kEntryTime + 3;
  bbs::RecordSpec points = base;
  points.fromName1 = "MARY JONES";
  points.orig = {2, 250, 10, 7};
  points.toName1 = "PETE POINT";
  // Point 5 appears in neither the header nor INTL: both say 250/33, and TOPT 5 carries the rest.
  // Our own point 7 goes into FMPT and MSGID.
  points.dest = {2, 250, 33, 5};
  points.subject = "Point to point";
  points.entryTime = kEntryTime + 4;
  bbs::RecordSpec far = base;
  far.fromName1 = "SYSOP";
  far.toName1 = "FAR AWAY";
  // The packed message keeps its final address, 234/5, while the packet around it is addressed to
  // 2:250/33, where the packer's one route sends it.
  far.dest = {1, 234, 5, 0};
  far.netAttribute = bbs::kAttrLocal;
  far.subject = "Across zones";
  far.entryTime = kEntryTime + 5;
  bbs::RecordSpec attach = base;
  attach.subject = "C:\\FILES\\NEWS.ZIP";
  attach.fileAttached = 1;
  // No private and no attach bit is set here, so the attach bit expected in the packet has to come
  // from fileAttached.
  attach.netAttribute = bbs::kAttrLocal;
  attach.entryTime = kEntryTime + 6;
  // Compared letter for letter, here and in ReplyToPointNetmailWithoutMsgIdReachesThePoint, so a
  // change of this text in the program needs both places changed.
  const std::string pid = "\x01PID: vantomir 1.Oalpha";
  return {
      {base,
       {"Hello Joe,", "", "plain netmail from node to node."},
       "Plain netmail",
       "John Smith",
       "Joe Remote",
       "05 Mar 97  07:04:12",
       250,
       33,
       {"\x01INTL 2:250/33 2:250/10", "\x01MSGID: 2:250/10 XXXXXXXX", pid},
       bbs::kAttrPrivate},
      {points,
       {"From our point to yours."},
       "Point to point",
       "Mary Jones",
       "Pete Point",
       "05 Mar 97  07:04:13",
       250,
       33,
       {"\x01INTL 2:250/33 2:250/10", "\x01TOPT 5",
        "\x01"
        "FMPT 7",
        "\x01MSGID: 2:250/10.7 XXXXXXXX", pid},
       bbs::kAttrPrivate},
      {far,
       {"Routed through the downlink."},
       "Across zones",
       "Sysop",
       "Far Away",
       "05 Mar 97  07:04:14",
       234,
       5,
       {"\x01INTL 1:234/5 2:250/10", "\x01MSGID: 2:250/10 XXXXXXXX", pid},
       0},
      // The packer strips the path of an attached file from the subject.
      {attach,
       {"The news, attached."},
       "NEWS.ZIP",
       "John Smith",
       "Joe Remote",
       "05 Mar 97  07:04:15",
       250,
       33,
       {"\x01INTL 2:250/33 2:250/10", "\x01MSGID: 2:250/10 XXXXXXXX", pid},
       bbs::kAttrFileAttached},
  };
}

// The kludge lines with MSGID's eight hexadecimal digits masked.
std::vector<std::string> MaskSerial(std::vector<std::string> lines) {
  // The serial differs from run to run, but its form is still checked: a serial in lower case, or
  // not exactly eight digits long, is left unmasked and then fails the comparison.
  static const std::regex serial("^(\x01MSGID: \\S+ )[0-9A-F]{8}$");
  for (auto& l : lines) l = std::regex_replace(l, serial, "$1XXXXXXXX");
  return lines;
}

// Checks three results of one scan: the flags in the bases, the packet headers, and each packed
// message against its table entry.
TEST_F(CrashmailInteropTest, LocalMessagesArePackedForTheDownlink) {
  std::vector<LocalEcho> echoes = LocalEchoes();
  std::vector<LocalNet> netmail = LocalNetmail();
  for (const auto& e : echoes) AddLocal(kEchoBase, e.rec, e.lines);
  // AddLocal sets the new-mail bit for an echo area but not for EMAIL, so the scan has to find
  // netmail without that hint.
  for (const auto& n : netmail) AddLocal("EMAIL", n.rec, n.lines);
  ASSERT_NO_FATAL_FAILURE(ScanAndPack());

  // Just the sent bit is tested, because the private echo also keeps its private flag.
  for (const auto& r : Records(kEchoBase))
    EXPECT_EQ(r.flags & bbs::kMsgSent, bbs::kMsgSent) << r.subject;
  for (const auto& r : Records("EMAIL")) {
    // Unlike echomail, netmail is marked killed once it has been exported. The record itself stays
    // in the base.
    EXPECT_EQ(r.flags, bbs::kMsgNetmail | bbs::kMsgSent | bbs::kMsgKilled) << r.subject;
  }
  EXPECT_TRUE(Files(ftn_ + "/bad").empty());

  Outbound out = CollectOutbound();
  ASSERT_EQ(out.echomail.size(), echoes.size());
  ASSERT_EQ(out.netmail.size(), netmail.size());
  for (const auto& p : out.packets) {
    // A packet header names the two ends of this one hop, so even the packet with the message for
    // 1:234/5 must show our node and the downlink.
    EXPECT_EQ(AddressText({p.header.origZone, p.header.origNet, p.header.origNode, 0}),
              "2:250/10.0");
    EXPECT_EQ(AddressText({p.header.destZone, p.header.destNet, p.header.destNode, 0}),
              "2:250/33.0");
  }

  for (const auto& e : echoes) {
    SCOPED_TRACE(e.rec.subject);
    const ftn::PackedMessage* m = BySubject(out.echomail, e.subject);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->fromUser, "John Smith");
    EXPECT_EQ(m->toUser, e.to);
    EXPECT_EQ(m->dateTime, e.date);
    EXPECT_EQ(m->origNet, 250);
    EXPECT_EQ(m->origNode, 10);
    EXPECT_EQ(m->destNet, 250);
    EXPECT_EQ(m->destNode, 33);
    EXPECT_EQ(m->attribute & (bbs::kAttrPrivate | bbs::kAttrFileAttached), e.attributeBits);
    std::vector<std::string> lines = ftn::TextLines(m->text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], std::string("AREA:") + kEchoTag);
    auto seenBy = std::find_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("SEEN-BY:", 0) == 0; });
    ASSERT_NE(seenBy, lines.end());
    // The range between AREA and SEEN-BY must match exactly, so an added kludge or a second origin
    // line fails here.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, seenBy), e.exported);
  }

  for (const auto& n : netmail) {
    SCOPED_TRACE(n.rec.subject);
    const ftn::PackedMessage* m = BySubject(out.netmail, n.subject);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->fromUser, n.from);
    EXPECT_EQ(m->toUser, n.to);
    EXPECT_EQ(m->dateTime, n.date);
    EXPECT_EQ(m->origNet, 250);
    EXPECT_EQ(m->origNode, 10);
    EXPECT_EQ(m->destNet, n.destNet);
    EXPECT_EQ(m->destNode, n.destNode);
    EXPECT_EQ(m->attribute & (bbs::kAttrPrivate | bbs::kAttrFileAttached), n.attributeBits);
    std::vector<std::string> lines = ftn::TextLines(m->text);
    // The iterator sums below would run past the end of a shorter message, which is undefined
    // behaviour, so the test has to stop here.
    ASSERT_GE(lines.size(), n.kludges.size() + n.lines.size());
    std::vector<std::string> kludges(lines.begin(),
                                     lines.begin() + static_cast<long>(n.kludges.size()));
    EXPECT_EQ(MaskSerial(kludges), n.kludges);
    auto textBegin = lines.begin() + static_cast<long>(n.kludges.size());
    EXPECT_EQ(std::vector<std::string>(textBegin, textBegin + static_cast<long>(n.lines.size())),
              n.lines);
    // Nothing but the packer's own trace line follows.
    for (auto it = textBegin + static_cast<long>(n.lines.size()); it != lines.end(); ++it) {
      EXPECT_EQ(it->rfind("\x01Via ", 0), 0u) << *it;
    }
  }
  // A flow line may have a prefix and a path before the name, so its last eight characters are
  // compared. The length check comes first because size() - 8 is unsigned and would wrap for a
  // shorter line, making substr throw.
  bool attachListed = std::any_of(out.flowLines.begin(), out.flowLines.end(), [](const auto& l) {
    return l.size() >= 8 && l.substr(l.size() - 8) == "NEWS.ZIP";
  });
  EXPECT_TRUE(attachListed) << Join(out.flowLines, "\n");
}

// ---------------------------------------------------------------------------------------------
// Netmail addresses as the packer writes them.

// The packer's high-water message (to 0/0, kept in 1.msg) is nobody's netmail: it stays where it
// is, through any number of tosses.
TEST_F(CrashmailInteropTest, HighWaterMessageStaysInTheNetmailDirectory) {
  // SetUp wrote the configuration with the mark off; this replaces the whole file and has to come
  // before the packer first runs.
  WritePrefs(true);
  Post(Netmail("Joe Remote", kDownlink, "John Smith", "2:250/10", "Before the mark", {"One."}));
  // Toss() would run vantomir as well. Here the packer tosses alone, so the first message is still
  // in the directory when the mark is made, and it enters the base in the first round of the loop.
  RunResult cm = Crashmail({"TOSS"});
  ASSERT_EQ(cm.exitCode, 0) << cm.output;
  // The packer writes its mark when it scans a directory.
  ASSERT_NO_FATAL_FAILURE(ScanAndPack());
  const std::string mark = Host("BBS/NETMAIL/1.msg");
  ASSERT_TRUE(bbs::FileExists(mark)) << "the packer kept no high-water message";
  bbs::Bytes markBytes = bbs::ReadFile(mark);
  bbs::StoredSpec hw = bbs::ParseStoredMessage(markBytes);
  EXPECT_EQ(hw.destNet, 0);
  EXPECT_EQ(hw.destNode, 0);

  for (const char* subject : {"After the mark", "Next event"}) {
    Post(Netmail("Joe Remote", kDownlink, "John Smith", "2:250/10", subject, {"More."}));
    RunResult toss = Crashmail({"TOSS"});
    ASSERT_EQ(toss.exitCode, 0) << toss.output;
    // Read after the packer's toss and just before ours, so a difference can come only from
    // vantomir and not from the packer updating its own mark.
    bbs::Bytes before = bbs::ReadFile(mark);
    RunResult v = Vantomir({"-T"});
    ASSERT_EQ(v.exitCode, 0) << v.output;
    EXPECT_EQ(bbs::ReadFile(mark), before) << subject;
    ASSERT_NO_FATAL_FAILURE(ScanAndPack());
  }
  std::vector<std::string> subjects;
  for (const auto& r : Records("EMAIL")) subjects.push_back(r.subject);
  // Three netmails and no fourth record: the mark was not imported in either round.
  EXPECT_EQ(subjects,
            (std::vector<std::string>{"Before the mark", "After the mark", "Next event"}));
  ASSERT_TRUE(bbs::FileExists(mark));
  bbs::StoredSpec kept = bbs::ParseStoredMessage(bbs::ReadFile(mark));
  EXPECT_EQ(kept.subject, hw.subject);
  EXPECT_EQ(kept.destNet | kept.destNode, 0);
  EXPECT_EQ(kept.attribute & bbs::kAttrLocal, 0) << "not marked as tossed";
  // A message to nobody we know would count for user 1 as well.
  EXPECT_EQ(bbs::MailWaiting(bbs::ReadFile(Host("BBS/DATA/users.dat")), 1), 3);
}

// Netmail without MSGID from a point in another zone: INTL gives the zone, FMPT the point, and
// the BBS's reply goes back to that point in that zone.
TEST_F(CrashmailInteropTest, ReplyToPointNetmailWithoutMsgIdReachesThePoint) {
  Posting far = Netmail("Far Point", "1:234/5.6", "Sysop", "2:250/10", "No MSGID from afar",
                        {"Please answer."});
  far.noMsgid = true;
  // The packet comes from the configured downlink although the sender is in zone 1.
  far.packetFrom = kDownlink;
  ftn::PackedMessage posted = Post(far);
  std::vector<std::string> postedLines = ftn::TextLines(posted.text);
  // Makes sure the message really has no MSGID. With one, the toss could take the sender's address
  // from there and the test would show nothing about INTL and FMPT.
  ASSERT_TRUE(std::none_of(postedLines.begin(), postedLines.end(), [](const std::string& l) {
    return l.find("MSGID") != std::string::npos;
  })) << posted.text;
  ASSERT_NO_FATAL_FAILURE(Toss());
  std::vector<bbs::RecordSpec> net = Records("EMAIL");
  ASSERT_EQ(net.size(), 1u);
  EXPECT_EQ(AddressText(net[0].orig), "1:234/5.6");
  EXPECT_EQ(AddressText(net[0].dest), "2:250/10.0");
  EXPECT_EQ(Lines("EMAIL", net[0]), std::vector<std::string>{"Please answer."});

  // The BBS answers to the address it shows.
  bbs::RecordSpec reply;
  reply.fromName1 = "SYSOP";
  reply.orig = {2, 250, 10, 0};
  reply.toName1 = "FAR POINT";
  // The reply uses the address as the toss stored it, so a zone or point lost on the way in would
  // also send the answer astray.
  reply.dest = net[0].orig;
  reply.flags = bbs::kMsgNetmail;
  reply.netAttribute = bbs::kAttrLocal | bbs::kAttrPrivate;
  reply.subject = "Re: No MSGID from afar";
  reply.entryTime = kEntryTime;
  AddLocal("EMAIL", reply, {"Here is the answer."});
  // The scan runs without the packer, so that the stored message can be examined before the packer
  // takes it.
  RunResult v = Vantomir({"-S"});
  ASSERT_EQ(v.exitCode, 0) << v.output;
  std::vector<std::string> stored = Files(Host("BBS/NETMAIL"));
  // The answer is alone in the directory: the toss removed the incoming message, and the packer
  // keeps no mark with this configuration.
  ASSERT_EQ(stored.size(), 1u);
  bbs::StoredSpec out = bbs::ParseStoredMessage(bbs::ReadFile(stored[0]));
  // The header holds 234/5 of 1:234/5.6; zone 1 is in INTL and point 6 in TOPT. No FMPT is
  // expected, since the reply comes from point 0.
  EXPECT_EQ(out.destNet, 234);
  EXPECT_EQ(out.destNode, 5);
  const std::vector<std::string> kludges = {"\x01INTL 1:234/5 2:250/10", "\x01TOPT 6",
                                            "\x01MSGID: 2:250/10 XXXXXXXX",
                                            "\x01PID: vantomir 1.Oalpha"};
  std::vector<std::string> storedLines = StoredTextLines(out.text);
  ASSERT_GE(storedLines.size(), kludges.size());
  storedLines.resize(kludges.size());
  EXPECT_EQ(MaskSerial(storedLines), kludges);

  RunResult cm = Crashmail({"SCAN"});
  ASSERT_EQ(cm.exitCode, 0) << cm.output;
  Outbound packed = CollectOutbound();
  ASSERT_EQ(packed.netmail.size(), 1u);
  const ftn::PackedMessage& m = packed.netmail[0];
  EXPECT_EQ(m.toUser, "Far Point");
  EXPECT_EQ(m.destNet, 234);
  EXPECT_EQ(m.destNode, 5);
  std::vector<std::string> lines = ftn::TextLines(m.text);
  // The packer may add lines of its own, so these two are searched for anywhere in the text. They
  // alone carry the zone and point of the destination.
  for (const std::string& want : {kludges[0], kludges[1]}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n" << m.text;
  }
}

// ---------------------------------------------------------------------------------------------
// Two mail events in a row: the second moves only what is new.

TEST_F(CrashmailInteropTest, SecondMailEventMovesOnlyNewMail) {
  Post(Echo("First event echo", {"Echo one."}));
  Post(Netmail("Joe Remote", kDownlink, "John Smith", "2:250/10", "First event netmail",
               {"Net one."}));
  ASSERT_NO_FATAL_FAILURE(Toss());
  std::vector<LocalEcho> echoes = LocalEchoes();
  std::vector<LocalNet> netmail = LocalNetmail();
  // Added after the toss, so it stands second in the base, behind "First event echo".
  AddLocal(kEchoBase, echoes[0].rec, echoes[0].lines);
  AddLocal("EMAIL", netmail[0].rec, netmail[0].lines);
  ASSERT_NO_FATAL_FAILURE(ScanAndPack());
  Outbound first = CollectOutbound();
  // Just the local echo and the local netmail. The two messages tossed in must not go out again.
  ASSERT_EQ(first.messages.size(), 2u);
  // Packets stay on disk until removed; left there, they would be counted again as output of the
  // second event.
  ClearOutbound();

  Post(Echo("Second event echo", {"Echo two."}));
  Post(Netmail("Joe Remote", kDownlink, "Mary Jones", "2:250/10", "Second event netmail",
               {"Net two."}));
  // Added before the toss this time, so the toss appends behind a message still waiting to be
  // sent. That message must keep its unsent state and its area's new-mail bit, or the scan would
  // miss it.
  AddLocal(kEchoBase, echoes[1].rec, echoes[1].lines);
  ASSERT_NO_FATAL_FAILURE(Toss());
  ASSERT_NO_FATAL_FAILURE(ScanAndPack());

  auto subjects = [](const std::vector<bbs::RecordSpec>& records) {
    std::vector<std::string> s;
    for (const auto& r : records) s.push_back(r.subject);
    return s;
  };
  EXPECT_EQ(subjects(Records(kEchoBase)),
            (std::vector<std::string>{"First event echo", "Local echo", "Private echo",
                                      "Second event echo"}));
  // "Plain netmail" is still listed though the scan marked it killed, and the new netmail is
  // appended behind it.
  EXPECT_EQ(
      subjects(Records("EMAIL")),
      (std::vector<std::string>{"First event netmail", "Plain netmail", "Second event netmail"}));
  Outbound second = CollectOutbound();
  // The messages exported in the first event are still in the bases, and their sent flags must
  // hold them back.
  ASSERT_EQ(second.messages.size(), 1u);
  EXPECT_EQ(second.messages[0].subject, "Private echo");
  EXPECT_TRUE(Files(ftn_ + "/bad").empty());

  // A third event with nothing new moves nothing.
  ClearOutbound();
  // Tossed echomail files remain in the area directory, so this run meets the old ones again and
  // must not import them a second time.
  ASSERT_NO_FATAL_FAILURE(Toss());
  ASSERT_NO_FATAL_FAILURE(ScanAndPack());
  EXPECT_EQ(Records(kEchoBase).size(), 4u);
  EXPECT_EQ(Records("EMAIL").size(), 3u);
  EXPECT_TRUE(CollectOutbound().messages.empty());
}

}  // namespace
}  // namespace e2e
