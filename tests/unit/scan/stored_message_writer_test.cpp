// The pieces of an exported stored message: date text, kludge lines, text lines, attributes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantomir/formats/area_record.h"
#include "vantomir/formats/stored_line.h"
#include "vantomir/scan/export_conversions.h"
#include "vantomir/scan/stored_message_writer.h"

namespace {

// Checks the parts of an exported stored message one at a time: date text, text lines, kludge
// lines, serial, attribute word, origin address and the filled header. Stored lines are a length
// byte followed by that many bytes, and they leave as text ended by a carriage return. The
// appending functions get a string that already holds something, which shows that they add to it
// and do not replace it. Header fields are compared at a fixed size with their zero bytes
// included, so leftovers behind a short text are noticed.
std::string Field(const std::uint8_t* field, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(field), size);
}

// Two blanks stand between date and time, and the times carry no zone shift: stamp 0 is midnight.
// 68169600 is 789 days, which is 730 for 1970 and 1971 and 59 more, hence 29 February. A negative
// stamp is treated like 0.
TEST(MsgDateText, DayMonthTwoDigitYearAndTime) {
  struct Case {
    TimeStamp stamp;
    const char* text;
  };
  const Case cases[] = {
      {0, "01 Jan 70  00:00:00"},
      {857545449, "05 Mar 97  07:04:09"},
      {946684805, "01 Jan 00  00:00:05"},
      {68169600, "29 Feb 72  00:00:00"},
      {94694399, "31 Dec 72  23:59:59"},
      {1070183100, "30 Nov 03  09:05:00"},
      {2147483647, "19 Jan 38  03:14:07"},
      // A corrupt negative stamp still gives a text that fits its field.
      {-1, "01 Jan 70  00:00:00"},
      {-2147483647 - 1, "01 Jan 70  00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MsgDateText(c.stamp), c.text) << c.stamp;
  }
}

// NUL bytes go first, so a continuation mark with a NUL behind it still counts as the last byte. A
// line that ends in the mark, or begins with an escape byte once the NULs are gone, keeps its
// colour codes; other lines are filtered. Strings with a NUL inside need their length given, since
// the constructor would otherwise stop at the first one.
TEST(ExportTextLine, NulsContinuationEscapeAndColourCodes) {
  struct Case {
    std::string stored;
    bool colourMode;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", false, ""},
      {"plain text", true, "plain text"},
      {std::string("a\0b\0", 4), false, "ab"},
      // A continued line loses its mark and keeps its codes.
      {"x^1y|07\x1d", true, "x^1y|07"},
      {std::string("x^1\x1d\0", 5), false, "x^1"},
      {"\x1d", false, ""},
      // The mark counts only as the last byte.
      {"a\x1d^1b", false,
       "a\x1d"
       "b"},
      {"\x1b[1m^1 |07", true, "\x1b[1m^1 |07"},
      {std::string("\0\x1b[0m^2", 7), false, "\x1b[0m^2"},
      {"|07Hi ^1there", false, "|07Hi there"},
      {"|07Hi ^1there", true, "Hi there"},
      {"\x03"
       "4Red",
       false, "Red"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExportTextLine(c.stored, c.colourMode), c.out) << c.stored;
  }
}

// The text length counts the length bytes too, so the line ab uses 3. It decides only whether
// another line is begun: with length 4 the second line starts at offset 3 and goes out whole. The
// byte count is the hard limit, so a line that claims 5 bytes when 2 are left gives those 2, and a
// length byte at the very end gives an empty line.
TEST(AppendExportLines, TakesLinesUntilTextLengthOrTheEndOfTheBytes) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint16_t textLength;
    std::string out;
  };
  // One element of value 200, the length byte, and not two elements. With the 200 letters the line
  // takes 201 bytes, the length used below.
  std::vector<std::uint8_t> longLine(1, 200);
  longLine.insert(longLine.end(), 200, 'L');
  const std::vector<Case> cases = {
      {"no text", {2, 'a', 'b'}, 0, ""},
      {"empty line", {0}, 1, "\r"},
      {"two lines", {2, 'a', 'b', 1, 'c'}, 5, "ab\rc\r"},
      {"length ends after the first", {2, 'a', 'b', 1, 'c'}, 3, "ab\r"},
      {"length ends inside the second", {2, 'a', 'b', 1, 'c'}, 4, "ab\rc\r"},
      {"line longer than the length", {5, 'a', 'b', 'c', 'd', 'e', 9}, 2, "abcde\r"},
      {"bytes end inside a line", {2, 'a', 'b', 5, 'x', 'y'}, 9, "ab\rxy\r"},
      {"bytes end after a length byte", {1, 'a', 7}, 20, "a\r\r"},
      {"bytes end before the length", {1, 'a'}, 30, "a\r"},
      {"long line whole", longLine, 201, std::string(200, 'L') + "\r"},
  };
  for (const auto& c : cases) {
    std::string out = "H";
    AppendExportLines(c.bytes.data(), c.bytes.size(), c.textLength, false, out);
    EXPECT_EQ(out, "H" + c.out) << c.name;
  }
}

// Lines go out whole as they are stored unless a byte in them may be treated; whatever byte
// stands wherever in a line, it goes out as the line's own treatment gives it.
TEST(AppendExportLines, EveryByteAnywhereInALineGoesOutAsTheLineTreatmentGivesIt) {
  for (bool colourMode : {false, true}) {
    // For one byte value the loops build 300 lines, one for each place in each length from 1 to
    // 24. They take 4900 bytes of text and 300 length bytes, so the total of 5200 fits the 16-bit
    // text length.
    for (int b = 0; b < 256; ++b) {
      std::string stored, expected;
      for (std::size_t n = 1; n <= 24; ++n) {
        for (std::size_t k = 0; k < n; ++k) {
          std::string line;
          // Digits after each letter, so that a mark before one makes a colour code.
          for (std::size_t i = 0; i < n; ++i) line += i % 2 == 0 ? 'a' : '7';
          // With a caret at place 2 of a four-byte line, a7a7 becomes a7^7 and leaves as a7. At
          // the last place byte 1D is a continuation mark, and at the first place 1B is an escape,
          // so position matters as much as value.
          line[k] = static_cast<char>(b);
          AppendStoredLine(line, stored);
          // ExportTextLine is the reference here, so a mistake in it would pass unseen by this
          // test; its own table has to catch that.
          expected += ExportTextLine(line, colourMode) + "\r";
        }
      }
      std::string out;
      AppendExportLines(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size(),
                        static_cast<std::uint16_t>(stored.size()), colourMode, out);
      EXPECT_EQ(out, expected) << "byte " << b << (colourMode ? ", colour mode" : "");
    }
  }
}

// The last line may begin on the last byte of the text length and bring 255 more, so length 1
// reaches 1 + 255 = 256 bytes. Length 0 begins no line. The largest result, 65790, no longer fits
// 16 bits.
TEST(StoredLinesReach, CoversTheLengthAndOneLongestLine) {
  EXPECT_EQ(StoredLinesReach(0), 0u);
  EXPECT_EQ(StoredLinesReach(1), 256u);
  EXPECT_EQ(StoredLinesReach(65535), 65535u + 255u);
}

// Sender 2:250/10 and receiver 1:100/200 share no number, so a swap of the two shows up in the
// kludge lines and in the header.
BaseHeader NetmailRecord(std::uint16_t origPoint, std::uint16_t destPoint) {
  BaseHeader r;
  r.OrigZone = 2;
  r.OrigNet = 250;
  r.OrigNode = 10;
  r.OrigPoint = origPoint;
  r.DestZone = 1;
  r.DestNet = 100;
  r.DestNode = 200;
  r.DestPoint = destPoint;
  return r;
}

// INTL names the receiver before the sender and leaves points out. TOPT and FMPT follow for points
// other than 0, and MSGID adds the sender's point to its address, as in 2:250/10.7. The order is
// part of the expected text.
TEST(AppendNetmailKludges, LinesInTheirOrderWithPointsOnlyWhenSet) {
  struct Case {
    std::uint16_t origPoint, destPoint;
    std::string lines;
  };
  const std::string pid = "\x01PID: vantomir 1.Oalpha\r";
  const Case cases[] = {
      {0, 0, "\x01INTL 1:100/200 2:250/10\r\x01MSGID: 2:250/10 0A1B2C3D\r" + pid},
      {7, 3,
       "\x01INTL 1:100/200 2:250/10\r\x01TOPT 3\r\x01"
       "FMPT 7\r\x01MSGID: 2:250/10.7 0A1B2C3D\r" +
           pid},
      {0, 3, "\x01INTL 1:100/200 2:250/10\r\x01TOPT 3\r\x01MSGID: 2:250/10 0A1B2C3D\r" + pid},
      {65535, 0,
       "\x01INTL 1:100/200 2:250/10\r\x01"
       "FMPT 65535\r\x01MSGID: 2:250/10.65535 0A1B2C3D\r" +
           pid},
  };
  for (const auto& c : cases) {
    std::string out = "before";
    AppendNetmailKludges(NetmailRecord(c.origPoint, c.destPoint), "0A1B2C3D", out);
    EXPECT_EQ(out, "before" + c.lines) << c.origPoint << "/" << c.destPoint;
  }
}

// Each draw is cut to its low 16 bits, so 0x12345 gives 2345, and a small one is padded to keep
// the serial at eight digits.
TEST(MsgIdSerial, FourDigitsOfEachDraw) {
  EXPECT_EQ(MsgIdSerial(0, 0), "00000000");
  EXPECT_EQ(MsgIdSerial(65534, 255), "FFFE00FF");
  EXPECT_EQ(MsgIdSerial(0x12345, 0xABCD), "2345ABCD");
}

TEST(ExportAttribute, EchomailAndNetmailWords) {
  struct Case {
    bool netmail;
    std::uint8_t flags;
    std::uint8_t fileAttached;
    std::uint16_t netAttribute;
    std::uint16_t attribute;
  };
  // Bit 0x0100 is set in every row and a nonzero FileAttached adds 0x0010. Echomail takes 0x0001
  // from the private flag and ignores NetAttribute, even 0xFFFF; netmail does the reverse. Bits
  // are combined and not added up: 0x0010 with a file attached stays 0x0110, while 0x0200 gives
  // 0x0310.
  const Case cases[] = {
      {false, 0, 0, 0xFFFF, 0x0100},      {false, kFlagPrivate, 0, 0, 0x0101},
      {false, 0, 1, 0, 0x0110},           {false, kFlagPrivate | kFlagSent, 2, 0, 0x0111},
      {true, kFlagPrivate, 0, 0, 0x0100}, {true, 0, 0, 0x0001, 0x0101},
      {true, 0, 1, 0x0010, 0x0110},       {true, 0, 1, 0x0200, 0x0310},
      {true, 0, 0, 0x0100, 0x0100},
  };
  for (const auto& c : cases) {
    BaseHeader r;
    r.Flags = c.flags;
    r.FileAttached = c.fileAttached;
    r.NetAttribute = c.netAttribute;
    EXPECT_EQ(ExportAttribute(r, c.netmail), c.attribute)
        << c.netmail << " " << int(c.flags) << " " << int(c.fileAttached) << " " << c.netAttribute;
  }
}

TEST(AreaOrigin, IndexAboveNineUsesEntryZero) {
  SystemConfig config;
  for (std::size_t k = 0; k < kAddressEntries; ++k) {
    // Net 100 + k tells which entry was picked: 109 is entry 9, and 100 after index 10 or 255 is
    // the fallback to entry 0.
    config.AddressTable[k] = {1, static_cast<std::uint16_t>(100 + k),
                              static_cast<std::uint16_t>(k)};
  }
  EXPECT_EQ(AreaOrigin(config, 0).Net, 100);
  EXPECT_EQ(AreaOrigin(config, 9).Net, 109);
  EXPECT_EQ(AreaOrigin(config, 10).Net, 100);
  EXPECT_EQ(AreaOrigin(config, 255).Net, 100);
}

// Names and subjects longer than their fields go in cut, as the whole cased or filtered text
// would be cut.
TEST(FillExportHeader, LongNamesAndSubjectsAreCutAfterTheirConversion) {
  struct Case {
    std::string name;
    std::string subject;
  };
  // Conversion has to come before the cut. 38 letters with ^1ab give 40 characters once the code
  // is gone; a cut made first would count the code as text and lose characters that still fit, or
  // split the code in two.
  const Case cases[] = {
      {std::string(36, 'A') + "-BC", std::string(40, 's') + "^1tail"},
      {"MARY-" + std::string(30, 'B') + "-JO", std::string(38, 's') + "^1ab"},
      {std::string(35, ' ') + "ZED", "|07" + std::string(39, 's') + "\x03" + "4x"},
      {"O'" + std::string(40, 'x'), std::string(50, '^')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.subject);
    BaseHeader r;
    r.FromName1 = c.name;
    r.ToName1 = c.name;
    r.Subject = c.subject;
    ExportArea area;
    area.areaFlags = kColourFilterMode;
    MsgHeader h;
    FillExportHeader(r, area, h);
    std::string name = ProperCase(c.name).substr(0, kMsgFromUserSize);
    // Short names are filled up with zeros, but one that takes the whole field has no zero at its
    // end, so readers must go by the field size.
    name.resize(kMsgFromUserSize, '\0');
    EXPECT_EQ(Field(h.MsgFromUser, kMsgFromUserSize), name);
    EXPECT_EQ(Field(h.MsgToUser, kMsgToUserSize), name);
    std::string subject = FilterColourCodes(c.subject, true).substr(0, kSubjectCapacity);
    subject.resize(kMsgSubjectSize, '\0');
    EXPECT_EQ(Field(h.MsgSubject, kMsgSubjectSize), subject);
  }
}

TEST(FillExportHeader, NamesSubjectAndAddressesByPass) {
  BaseHeader r = NetmailRecord(5, 6);
  r.FromName1 = "JOHN SMITH";
  r.FromName2 = "J SMITH";
  r.ToName1 = "MARY JONES";
  r.ToName2 = "M JONES";
  r.ToAnon = 4;
  // The code takes 2 characters, the path 9 and the name 29. The echomail header keeps just the
  // 29, while netmail drops only the code and keeps path and name, 38 characters.
  r.Subject = "^1C:\\FILES\\" + std::string(29, 'N');  // 40 characters
  r.FileAttached = 1;
  r.EntryTime = 857545449;

  ExportArea echo;
  echo.areaFlags = kAreaSecondName;
  echo.origin = {3, 33, 44};
  MsgHeader h;
  h.MsgTimesRead = 0xFFFF;  // the header is filled anew
  FillExportHeader(r, echo, h);
  EXPECT_EQ(Field(h.MsgFromUser, 8), std::string("J Smith\0", 8));
  // ToAnon 4 puts the pseudonym in place of either receiver name.
  EXPECT_EQ(Field(h.MsgToUser, 17), std::string("problemed person\0", 17));
  EXPECT_EQ(Field(h.MsgSubject, 30), std::string(29, 'N') + std::string(1, '\0'));
  EXPECT_EQ(Field(h.MsgDateTime, 20), std::string("05 Mar 97  07:04:09\0", 20));
  // Echomail takes its origin from the area, 33/44, and not from the record's 250/10. The netmail
  // pass below takes both addresses from the record.
  EXPECT_EQ(h.MsgOrigNet, 33);
  EXPECT_EQ(h.MsgOrigNode, 44);
  EXPECT_EQ(h.MsgDestNet + h.MsgDestNode + h.MsgOrigZone + h.MsgDestZone + h.MsgOrigPoint +
                h.MsgDestPoint + h.MsgTimesRead,
            0);
  EXPECT_EQ(h.MsgAttribute, 0x0110);

  ExportArea netmail;
  netmail.netmailPass = true;
  netmail.areaFlags = kAreaStripKludges;
  // The same header is used again, so values of the echomail pass that were not overwritten would
  // show in these checks.
  FillExportHeader(r, netmail, h);
  EXPECT_EQ(Field(h.MsgFromUser, 11), std::string("John Smith\0", 11));
  EXPECT_EQ(Field(h.MsgSubject, 39), "C:\\FILES\\" + std::string(29, 'N') + std::string(1, '\0'));
  EXPECT_EQ(h.MsgOrigNet, 250);
  EXPECT_EQ(h.MsgOrigNode, 10);
  EXPECT_EQ(h.MsgDestNet, 100);
  EXPECT_EQ(h.MsgDestNode, 200);
  // Zones and points stay 0 in the header even for netmail, although the record has them; they are
  // carried by the lines of AppendNetmailKludges.
  EXPECT_EQ(h.MsgOrigPoint + h.MsgDestPoint + h.MsgOrigZone + h.MsgDestZone, 0);
  EXPECT_EQ(h.MsgAttribute, 0x0110);
}

}  // namespace
