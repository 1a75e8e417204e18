// Unit tests of the reflow of a stored message's text into message-base lines.
#include "vantomir/toss/text_to_lines.h"
#include "tools/bbs_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Ends an ANSI line that was cut because it was full, not because the text had a line end. A
// stored line's length is a single byte, so 254 characters plus this mark give 255, the longest
// line it can describe.
constexpr char kMark = 0x1D;
constexpr char kEsc = 0x1B;

// A text with embedded NUL bytes: the literal's full length.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
  // N counts the terminator the compiler adds to a literal. Taking one off drops that byte but
  // keeps a NUL written out at the end, which the plain string constructor would lose by stopping
  // at the first one.
  return std::string(literal, N - 1);
}

std::string Rep(std::size_t n, char c) {
  return std::string(n, c);
}

// Splits the produced bytes into lines, failing the test on any line that is not a
// well-formed StoredLine.
std::vector<std::string> SplitWellFormed(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < out.size()) {
    // Where char is signed, a length byte of 128 or more would turn negative and then become a
    // huge size_t, so it goes through uint8_t first.
    std::size_t len = static_cast<std::uint8_t>(out[pos]);
    // After a length that runs past the end there is no way to tell where the next line starts, so
    // the walk stops. ADD_FAILURE does not return by itself, and the lines found so far still
    // reach the caller.
    if (pos + 1 + len > out.size()) {
      ADD_FAILURE() << "line at byte " << pos << " claims " << len << " bytes past the end";
      break;
    }
    std::string line = out.substr(pos + 1, len);
    // These are the bytes the reflow drops or treats as line ends (NUL, LF, CR, soft CR), so one
    // of them inside a stored line means that it slipped through.
    for (char c : line) {
      auto b = static_cast<std::uint8_t>(c);
      if (b == 0x00 || b == 0x0A || b == 0x0D || b == 0x8D) {
        ADD_FAILURE() << "line " << lines.size() << " holds the byte " << int(b);
      }
    }
    bool ansi = line.find(kEsc) != std::string::npos;
    // A plain line is wrapped before 80 columns; only an ANSI line reaches 254 plus the mark.
    if (!ansi && line.size() >= 80) ADD_FAILURE() << "plain line of " << line.size();
    if (line.size() == 255 && line.back() != kMark) ADD_FAILURE() << "255 bytes without mark";
    lines.push_back(line);
    pos += 1 + len;
  }
  return lines;
}

// What one call of the reflow gave. `bytes` is the raw output size, so it counts the length byte
// in front of each line as well as the characters.
struct Tossed {
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  OriginAddress origin;
};

// Every reflow test goes through here, so SplitWellFormed checks the form of the output even where
// a test looks only at the origin or at the characters. `origin` is in and out: the caller's value
// is copied into the result first, which lets a test see whether the reflow left it alone. The
// text is passed with its size, so NUL bytes do not end it.
Tossed Toss(const std::string& text, std::uint16_t flags = 0, bool netmail = false,
            OriginAddress origin = {}) {
  Tossed t;
  std::string out;
  t.origin = origin;
  TextToStoredLines(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), flags, netmail,
                    out, t.origin);
  t.bytes = out.size();
  t.lines = SplitWellFormed(out);
  return t;
}

struct ReflowCase {
  const char* name;
  std::string text;
  std::uint16_t flags;
  std::vector<std::string> expected;
};

// EXPECT lets the remaining cases run after one has failed, and the trace names the case that did.
void RunReflowCases(const std::vector<ReflowCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Toss(c.text, c.flags).lines, c.expected);
  }
}

// Each line takes one length byte and five characters, so 2 * (1 + 5) = 12. The LF after the first
// CR and the closing NUL add nothing.
TEST(TextToStoredLines, HelloWorldGivesTwoLinesOfTwelveBytes) {
  Tossed t = Toss(Bytes("Hello\r\nWorld\r\0"));
  EXPECT_EQ(t.lines, (std::vector<std::string>{"Hello", "World"}));
  EXPECT_EQ(t.bytes, 12u);
}

// Only CR and soft CR end a line. LF is dropped like NUL without leaving a blank, which is why
// "on", "e" and "two" come out as one word.
TEST(TextToStoredLines, LineEndsAndDroppedBytes) {
  RunReflowCases({
      {"soft CR ends a line", "one\x8Dtwo", 0, {"one", "two"}},
      {"NUL and LF inside a line are dropped", Bytes("on\0e\ntwo\r"), 0, {"onetwo"}},
      {"CR ends a blank line", "a\r\rb\r", 0, {"a", "", "b"}},
      {"soft CR ends a blank line", "\x8D\x8D", 0, {"", ""}},
      {"text without a line end", "abc", 0, {"abc"}},
      {"blanks are kept", "  x  \r", 0, {"  x  "}},
  });
}

// A line is stored at the end of the text only if it holds characters by then. A blank line ended
// by its own CR is stored, so "\r\n\0\n" gives one empty line: the CR's, and none for the dropped
// bytes after it.
TEST(TextToStoredLines, TheEndOfTheTextStoresNoLineWithoutCharacters) {
  RunReflowCases({
      {"trailing LF after CR", "Hello\r\n", 0, {"Hello"}},
      {"trailing NUL after CR", Bytes("Hello\r\0"), 0, {"Hello"}},
      {"trailing NUL without CR", Bytes("Hello\0"), 0, {"Hello"}},
      {"CR CR ends with an empty line", "one\r\r", 0, {"one", ""}},
      {"only a NUL", Bytes("\0"), 0, {}},
      {"LF and NUL after an empty line", Bytes("\r\n\0\n"), 0, {""}},
      {"only a CR", "\r", 0, {""}},
  });
}

// The wrap happens as the 80th character arrives, not when an 81st does, so 79 stay whole. The
// line breaks at the last blank from column 65 on, skipping blanks at the very end, and that blank
// is dropped. Without one, 65 characters are stored and nothing is lost: 100 give 65 and 35. What
// follows the break is carried into the next line.
TEST(TextToStoredLines, WrapsPlainLinesAtTheLastBlankAfterColumn65) {
  const std::string period = "aaaaaaaaa bbbbbbbbb ccccccccc ";  // blanks at 10, 20, 30
  std::string lfText, joined;
  // Four periods make 120 characters with a blank at every tenth column. At column 80 the blank is
  // a trailing one and is stepped over, so the break falls at 70: 69 characters are stored, and
  // the 50 from offset 70 on form the second line.
  for (int k = 0; k < 4; ++k) {
    lfText += period + "\n";
    joined += period;
  }
  RunReflowCases({
      {"line feeds only are joined and reflowed",
       lfText,
       0,
       {joined.substr(0, 69), joined.substr(70)}},
      {"85 characters, last blank at 70",
       Rep(69, 'a') + " " + Rep(15, 'b') + "\r",
       0,
       {Rep(69, 'a'), Rep(15, 'b')}},
      {"100 characters without a blank", Rep(100, 'x') + "\r", 0, {Rep(65, 'x'), Rep(35, 'x')}},
      {"exactly 80 characters and CR",
       Rep(71, 'a') + " " + Rep(8, 'b') + "\r",
       0,
       {Rep(71, 'a'), Rep(8, 'b')}},
      {"no blank after 65 breaks at 65",
       Rep(59, 'a') + " " + Rep(25, 'b') + "\r",
       0,
       {Rep(59, 'a') + " " + Rep(5, 'b'), Rep(20, 'b')}},
      {"a blank at 65 is dropped",
       Rep(64, 'a') + " " + Rep(20, 'b') + "\r",
       0,
       {Rep(64, 'a'), Rep(20, 'b')}},
      {"text ends at the 80th character",
       Rep(69, 'a') + " " + Rep(10, 'b'),
       0,
       {Rep(69, 'a'), Rep(10, 'b')}},
      {"80 characters then a final LF",
       Rep(69, 'a') + " " + Rep(10, 'b') + "\n",
       0,
       {Rep(69, 'a'), Rep(10, 'b')}},
      {"trailing blanks are stepped over",
       Rep(68, 'a') + " " + Rep(6, 'b') + Rep(5, ' ') + "\r",
       0,
       {Rep(68, 'a'), Rep(6, 'b') + Rep(5, ' ')}},
      {"the carry starts the next line",
       Rep(69, 'a') + " " + Rep(15, 'b') + " cd\r",
       0,
       {Rep(69, 'a'), Rep(15, 'b') + " cd"}},
      {"79 characters stay whole", Rep(79, 'q') + "\r", 0, {Rep(79, 'q')}},
  });
}

// ESC lifts the 80-column limit only if it comes before the wrap. With 85 z in front, 65 have been
// stored already and ESC joins the 20 left over. A line is cut and marked as its 254th character
// arrives, so a CR right after that ends a new, empty line, which is stored too.
TEST(TextToStoredLines, AnsiLinesGrowTo254CharactersWithTheContinuationMark) {
  const std::string ansi = std::string(1, kEsc) + "[1m";
  const std::string line120 = ansi + Rep(116, 'a');
  const std::string line300 = ansi + Rep(296, 'a');
  const std::string line254 = ansi + Rep(250, 'a');
  RunReflowCases({
      {"120 characters and CR stored whole", line120 + "\r", 0, {line120}},
      {"300 characters without CR",
       line300,
       0,
       {line300.substr(0, 254) + kMark, line300.substr(254)}},
      {"exactly 254 characters and CR", line254 + "\r", 0, {line254 + kMark, ""}},
      {"ESC after column 80 comes too late",
       Rep(85, 'z') + ansi + "\r",
       0,
       {Rep(65, 'z'), Rep(20, 'z') + ansi}},
      {"carried text starts an ANSI line",
       Rep(70, 'z') + " tail" + Rep(5, ' ') + ansi + "x\r",
       0,
       {Rep(70, 'z'), "tail" + Rep(5, ' ') + ansi + "x"}},
  });
  // The first line takes 1 length byte, 254 characters and the mark, 256 in all; the other 46
  // characters and their length byte take 47.
  Tossed t = Toss(line300);
  EXPECT_EQ(t.bytes, 256u + 47u);
}

// A filter sees the pieces the wrap made, not the line as it stood in the text. In the wrapped
// kludge, 0x01 and 68 k fill 69 columns and the blank is the 70th, so the first piece is dropped
// and the ten t, which no longer start with 0x01, are kept. A dropped line leaves no empty line
// behind. SEEN-BY matches anywhere in a line, but case and spacing must be exact.
TEST(TextToStoredLines, FiltersJudgeEachLineAfterTheWrap) {
  const std::string kludge = "\x01PID: Tosser 1.0";
  RunReflowCases({
      {"kludge dropped, the empty line after it kept",
       kludge + "\r\rText\r",
       bbs::kAreaStripKludges,
       {"", "Text"}},
      {"kludges kept without the flag", kludge + "\r", 0, {kludge}},
      {"0x01 later in the line is no kludge",
       "a\x01"
       "b\r",
       bbs::kAreaStripKludges,
       {"a\x01"
        "b"}},
      {"SEEN-BY quoted in text is dropped too",
       "He wrote SEEN-BY here\rSEEN-BY: 1/2\rseen-by stays\r",
       bbs::kAreaStripSeenBy,
       {"seen-by stays"}},
      {"SEEN-BY kept without the flag", "SEEN-BY: 1/2\r", bbs::kAreaStripKludges, {"SEEN-BY: 1/2"}},
      {"origin line dropped", " * Origin: A BBS (1:2/3)\rnext\r", bbs::kAreaStripOrigin, {"next"}},
      {"origin needs the exact text",
       "* origin: x\r*Origin: y\r",
       bbs::kAreaStripOrigin,
       {"* origin: x", "*Origin: y"}},
      {"wrapped kludge: the tail is judged on its own",
       "\x01" + Rep(68, 'k') + " " + Rep(10, 't') + "\r",
       bbs::kAreaStripKludges,
       {Rep(10, 't')}},
      {"wrapped SEEN-BY: the tail is judged on its own",
       "SEEN-BY: " + Rep(60, '1') + " 2/3 4/5 6/7 8/9 10/11\r",
       bbs::kAreaStripSeenBy,
       {"6/7 8/9 10/11"}},
      {"all filters together",
       kludge + "\rSEEN-BY: 1\r * Origin: o\rbody\r",
       bbs::kAreaStripKludges | bbs::kAreaStripSeenBy | bbs::kAreaStripOrigin,
       {"body"}},
  });
}

// The parse must see the line before the wrap splits it. With 58 x in front, the address ends at
// column 80 and the wrap would break at the blank in column 65, between "MSGID:" and the address.
// With 73 p, only "MSGID:" has arrived by column 80; it is carried over and parsed once its
// address has followed.
TEST(TextToStoredLines, NetmailPassTakesTheOriginFromTheLastMsgId) {
  // A net and node set beforehand show that a MSGID without a zone, or an echomail pass, leaves
  // the whole origin as it was.
  OriginAddress fromHeader;
  fromHeader.net = 280;
  fromHeader.node = 9;
  struct Case {
    const char* name;
    std::string text;
    bool netmail;
    bool set;
    std::uint16_t zone, net, node, point;
  };
  const Case cases[] = {
      {"kludge MSGID", "\x01MSGID: 2:280/1.5 1a2b3c4d\rHi\r", true, true, 2, 280, 1, 5},
      {"zone 0 becomes 1", "\x01MSGID: 0:280/1 1a2b3c4d\r", true, true, 1, 280, 1, 0},
      {"no zone changes nothing", "\x01MSGID: 280/1 abcd\r", true, false, 0, 280, 9, 0},
      {"the last MSGID wins", "\x01MSGID: 2:280/1.5 1\rMSGID: 3:4/5 2\r", true, true, 3, 4, 5, 0},
      {"an unparsable later MSGID keeps the earlier", "\x01MSGID: 2:280/1.5 1\r\x01MSGID: 4/5 2\r",
       true, true, 2, 280, 1, 5},
      {"a plain text line is parsed too", "see MSGID: 1:2/3\r", true, true, 1, 2, 3, 0},
      {"parsed before the wrap", Rep(58, 'x') + "MSGID: 2:280/1234.5zzz\r", true, true, 2, 280,
       1234, 5},
      {"a MSGID cut by the wrap is parsed with the next line", Rep(73, 'p') + " MSGID: 7:8/9\r",
       true, true, 7, 8, 9, 0},
      {"echomail parses nothing", "\x01MSGID: 2:280/1.5 1a2b3c4d\r", false, false, 0, 280, 9, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tossed t = Toss(c.text, bbs::kAreaStripKludges, c.netmail, fromHeader);
    EXPECT_EQ(t.origin.set, c.set);
    EXPECT_EQ(t.origin.zone, c.zone);
    EXPECT_EQ(t.origin.net, c.net);
    EXPECT_EQ(t.origin.node, c.node);
    EXPECT_EQ(t.origin.point, c.point);
  }
}

// The MSGID line is itself a kludge, so filtering it before the parse would lose the origin along
// with the line.
TEST(TextToStoredLines, NetmailKludgesAreStrippedAfterTheirParse) {
  Tossed t = Toss("\x01MSGID: 2:280/1.5 1a2b3c4d\rBody\r", bbs::kAreaStripKludges, true);
  EXPECT_EQ(t.lines, (std::vector<std::string>{"Body"}));
  EXPECT_TRUE(t.origin.set);
}

// Numbers are kept to 16 bits: 70000 becomes 70000 - 65536 = 4464, and 65536 becomes 0. A zone of
// 0, whether written, wrapped or left empty, then turns into 1. Letters before the digits are
// passed over, but blanks inside the address make it fail. Only the first MSGID in a line counts,
// and a failed parse leaves the fields at zero.
TEST(ParseMsgIdOrigin, ReadsZoneNetNodeAndPoint) {
  struct Case {
    std::string line;
    bool parsed;
    std::uint16_t zone, net, node, point;
  };
  const Case cases[] = {
      {"\x01MSGID: 2:280/1.5 1a2b3c4d", true, 2, 280, 1, 5},
      {"MSGID: 0:280/1", true, 1, 280, 1, 0},
      {"MSGID: 280/1 abcd", false, 0, 0, 0, 0},
      {"MSGID:    21:3/4", true, 21, 3, 4, 0},
      {"MSGID: 2:280/1.", true, 2, 280, 1, 0},
      {"MSGID: 2:net280/node1", true, 2, 280, 1, 0},
      {"MSGID: :280/1", true, 1, 280, 1, 0},
      {"MSGID: 65537:1/2", true, 1, 1, 2, 0},
      {"MSGID: 65536:1/2", true, 1, 1, 2, 0},
      {"MSGID: 2:70000/1", true, 2, 4464, 1, 0},
      {"MSGID: " + Rep(25, '0') + ":280/1", true, 1, 280, 1, 0},
      {"MSGID: 2:280", false, 0, 0, 0, 0},
      {"MSGID: 2:280/", true, 2, 280, 0, 0},
      {"MSGID: 2: 280 / 1", false, 0, 0, 0, 0},
      {"MSGID: 2", false, 0, 0, 0, 0},
      {"MSGID: ", false, 0, 0, 0, 0},
      {"MSGID:2:280/1", false, 0, 0, 0, 0},
      {"MSGID: 280/1 MSGID: 2:3/4", false, 0, 0, 0, 0},
      {"no address here", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    OriginAddress origin;
    EXPECT_EQ(ParseMsgIdOrigin(c.line, origin), c.parsed);
    EXPECT_EQ(origin.set, c.parsed);
    EXPECT_EQ(origin.zone, c.zone);
    EXPECT_EQ(origin.net, c.net);
    EXPECT_EQ(origin.node, c.node);
    EXPECT_EQ(origin.point, c.point);
  }
}

// INTL names the destination first, so the zone comes from the second address. Unlike a MSGID
// zone, a 0 here stays 0. The seen flags are needed because 0 is also a value that can be read:
// "FMPT 0" sets fmptSeen with point 0, while a line that fails leaves the flag false.
TEST(ParseIntlOrFmpt, ReadsTheOriginZoneOfIntlAndThePointOfFmpt) {
  struct Case {
    std::string line;
    bool parsed, intlSeen;
    std::uint16_t intlZone;
    bool fmptSeen;
    std::uint16_t fmptPoint;
  };
  // FMPT is written after \001, not \x01, because a hex escape takes in every hex digit that
  // follows and F is one. An octal escape ends after three digits.
  const Case cases[] = {
      {"\x01INTL 1:100/200 2:250/33", true, true, 2, false, 0},
      {"\x01INTL  1:100/200   21:250/33 trailing", true, true, 21, false, 0},
      {"\x01INTL 1:100/200 0:250/33", true, true, 0, false, 0},
      {"\x01INTL 1:100/200 65538:250/33", true, true, 2, false, 0},
      {"\x01INTL 1:100/200 2:250/33.5", true, true, 2, false, 0},
      {"\x01INTL 1:100/200", false, false, 0, false, 0},
      {"\x01INTL 1:100/200 250/33", false, false, 0, false, 0},
      {"\x01INTL 1:100/200 2:250/", false, false, 0, false, 0},
      {"\x01INTL 100/200 2:250/33", false, false, 0, false, 0},
      {"\x01INTL 1:100/2002:250/33", false, false, 0, false, 0},
      {"\x01INTL:1:100/200 2:250/33", false, false, 0, false, 0},
      {"INTL 1:100/200 2:250/33", false, false, 0, false, 0},
      {"\001FMPT 7", true, false, 0, true, 7},
      {"\001FMPT   12 ", true, false, 0, true, 12},
      {"\001FMPT 0", true, false, 0, true, 0},
      {"\001FMPT ", false, false, 0, false, 0},
      {"\001FMPT x7", false, false, 0, false, 0},
      {"FMPT 7", false, false, 0, false, 0},
      {"\x01TOPT 7", false, false, 0, false, 0},
      // The colon forms some software writes.
      {"\x01INTL: 1:100/200 2:250/33", true, true, 2, false, 0},
      {"\001FMPT: 7", true, false, 0, true, 7},
      {"\001FMPT:7", false, false, 0, false, 0},
      {"\001FMPT:: 7", false, false, 0, false, 0},
      {"\x01INTLX 1:100/200 2:250/33", false, false, 0, false, 0},
      {"\x01TOPT: 7", false, false, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    OriginAddress origin;
    EXPECT_EQ(ParseIntlOrFmpt(c.line, origin), c.parsed);
    // Zone and point are only noted in fields of their own; `set` stays false even when the line
    // is parsed.
    EXPECT_FALSE(origin.set);
    EXPECT_EQ(origin.intlSeen, c.intlSeen);
    EXPECT_EQ(origin.intlZone, c.intlZone);
    EXPECT_EQ(origin.fmptSeen, c.fmptSeen);
    EXPECT_EQ(origin.fmptPoint, c.fmptPoint);
  }
}

// The characters that reach the stored lines: everything but the dropped bytes, with blanks
// left out because the wrap may drop one at each break.
std::string VisibleCharacters(const std::string& text) {
  std::string s;
  for (char c : text) {
    auto b = static_cast<std::uint8_t>(c);
    if (b != 0x00 && b != 0x0A && b != 0x0D && b != 0x8D && c != ' ') s.push_back(c);
  }
  return s;
}

std::string StoredCharacters(const std::vector<std::string>& lines) {
  std::string s;
  for (std::string line : lines) {
    // Only the added mark can bring a line to 255 bytes, so it is taken off at that length alone.
    // A 0x1D that came with the text stays in, since VisibleCharacters keeps it as well. `line` is
    // a copy, so the caller's lines do not change.
    if (line.size() == 255) line.pop_back();  // the continuation mark the reflow added
    for (char c : line) {
      if (c != ' ') s.push_back(c);
    }
  }
  return s;
}

// Long runs of one byte drive the reflow through many breaks in a row, or through none: 500 CR
// give 500 blank lines, while 500 LF or NUL give no line at all.
TEST(TextToStoredLines, HostileTextsGiveWellFormedLines) {
  EXPECT_EQ(Toss("").bytes, 0u);
  EXPECT_EQ(Toss(Rep(500, '\r')).lines, std::vector<std::string>(500, ""));
  EXPECT_TRUE(Toss(Rep(500, '\n')).lines.empty());
  EXPECT_TRUE(Toss(Rep(500, '\0')).lines.empty());

  Tossed longLine = Toss(Rep(32767, 'a'));
  EXPECT_EQ(StoredCharacters(longLine.lines), Rep(32767, 'a'));

  // Blanks are left out of the character comparison, so this case asks only that something is
  // stored, with the form of the lines checked inside Toss.
  Tossed blanks = Toss(Rep(32767, ' '));
  EXPECT_FALSE(blanks.lines.empty());

  // Only the first line holds the ESC. The rest of the run has to fall back to plain wrapping, or
  // SplitWellFormed would report lines of 80 or more.
  std::string longAnsi = std::string(1, kEsc) + Rep(32766, 'e');
  Tossed ansi = Toss(longAnsi);
  EXPECT_EQ(StoredCharacters(ansi.lines), VisibleCharacters(longAnsi));
}

TEST(TextToStoredLines, RandomTextsLoseNoCharacter) {
  // Biased towards the bytes the reflow treats specially.
  const char special[] = {'\r', '\n', '\0', '\x8D', kEsc, kMark, ' ', '\x01'};
  // The fixed seed gives the same texts on every run, so the round number in the trace is enough
  // to find a failing one again.
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    std::size_t size = rng() % 2000;
    std::string text;
    for (std::size_t k = 0; k < size; ++k) {
      auto r = rng() % 100;
      // About 20 in 100 bytes come from the special list, 5 can be any value, and the rest are
      // letters, so that lines still grow long enough to wrap.
      if (r < 20) {
        text.push_back(special[rng() % sizeof special]);
      } else if (r < 25) {
        text.push_back(static_cast<char>(rng() % 256));
      } else {
        text.push_back(static_cast<char>('a' + rng() % 26));
      }
    }
    SCOPED_TRACE(round);
    // No filter flag is set, since a filtered line would count as lost characters. The netmail
    // pass is on so that the MSGID parse meets the random bytes too.
    Tossed t = Toss(text, 0, true);
    EXPECT_EQ(StoredCharacters(t.lines), VisibleCharacters(text));
  }
}

}  // namespace
