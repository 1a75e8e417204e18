// Record codecs against fixtures that the builder writes at fixed offsets on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/pstring.h"
#include "tools/bbs_builder.h"
#include "vantomir/formats/area_record.h"
#include "vantomir/formats/base_header.h"
#include "vantomir/formats/msg_header.h"
#include "vantomir/formats/stored_line.h"
#include "vantomir/formats/system_config.h"

namespace {

// Runs the record codecs in both directions against bytes made by the builder, which serves as a
// second, separate account of each layout. Most decode tests give neighbouring fields different
// values, so a wrong offset or swapped bytes show up. Encode tests start from a buffer full of
// garbage to reveal bytes left unwritten. The remaining tests push text lengths past their limits,
// through corrupt length bytes, overlong strings or lines that end too early, and check where
// reading or writing stops.
std::string Text(const std::uint8_t* field, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(field), size);
}

// Letters that differ at every position, so a field read one byte off shows.
std::string Counting(std::size_t n, char first = 'A') {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
  return s;
}

}  // namespace

TEST(MsgHeaderCodec, DecodesEveryFieldAtItsOffsetAndEncodesTheSameBytes) {
  bbs::StoredSpec fixture;
  fixture.from = "Jane Sender";
  fixture.to = "John Receiver";
  fixture.subject = "A subject line";
  fixture.date = "05 Mar 97  07:04:09";
  // The two bytes of each number differ and no byte recurs among these eight words, so swapped
  // bytes and mixed-up fields both fail the comparison.
  fixture.destNode = 0x0102;
  fixture.origNode = 0x0304;
  fixture.origNet = 0x0506;
  fixture.destNet = 0x0708;
  fixture.destZone = 0x090A;
  fixture.origZone = 0x0B0C;
  fixture.destPoint = 0x0D0E;
  fixture.origPoint = 0x0F10;
  fixture.attribute = 0x8111;
  fixture.text = "text after the header";
  bbs::Bytes file = bbs::StoredMessage(fixture);
  // These four words are not set through the fixture, so distinct values go straight into the file
  // bytes at their offsets.
  bbs::PutWord(file, 164, 0xA1A2);  // times read
  bbs::PutWord(file, 170, 0xB1B2);  // cost
  bbs::PutWord(file, 184, 0xC1C2);  // reply to
  bbs::PutWord(file, 188, 0xD1D2);  // next reply

  MsgHeader h;
  DecodeMsgHeader(file.data(), h);
  EXPECT_EQ(NulToPString(h.MsgFromUser, kMsgFromUserSize, 36), "Jane Sender");
  EXPECT_EQ(NulToPString(h.MsgToUser, kMsgToUserSize, 36), "John Receiver");
  EXPECT_EQ(NulToPString(h.MsgSubject, kMsgSubjectSize, 72), "A subject line");
  EXPECT_EQ(NulToPString(h.MsgDateTime, kMsgDateTimeSize, 20), "05 Mar 97  07:04:09");
  EXPECT_EQ(h.MsgTimesRead, 0xA1A2);
  EXPECT_EQ(h.MsgDestNode, 0x0102);
  EXPECT_EQ(h.MsgOrigNode, 0x0304);
  EXPECT_EQ(h.MsgCost, 0xB1B2);
  EXPECT_EQ(h.MsgOrigNet, 0x0506);
  EXPECT_EQ(h.MsgDestNet, 0x0708);
  EXPECT_EQ(h.MsgDestZone, 0x090A);
  EXPECT_EQ(h.MsgOrigZone, 0x0B0C);
  EXPECT_EQ(h.MsgDestPoint, 0x0D0E);
  EXPECT_EQ(h.MsgOrigPoint, 0x0F10);
  EXPECT_EQ(h.MsgReplyTo, 0xC1C2);
  EXPECT_EQ(h.MsgAttribute, 0x8111);
  EXPECT_EQ(h.MsgNextReply, 0xD1D2);

  // The fill value makes a header byte that the encoder skips differ from the file, unless the
  // file happens to hold 0xEE there.
  std::vector<std::uint8_t> encoded(kMsgHeaderSize, 0xEE);
  EncodeMsgHeader(h, encoded.data());
  // The message text follows the header in the file, so the comparison takes just the first
  // kMsgHeaderSize bytes.
  EXPECT_EQ(encoded, bbs::Bytes(file.begin(), file.begin() + kMsgHeaderSize));
}

TEST(MsgHeaderCodec, FullTextFieldsWithoutNulStayInsideTheirField) {
  // The lengths 36, 36, 72 and 20 fill the fields completely and leave no room for a NUL, so the
  // field size alone must end the read.
  bbs::StoredSpec fixture;
  fixture.from = Counting(36, 'A');
  fixture.to = Counting(36, 'a');
  fixture.subject = Counting(72, 'A');
  fixture.date = Counting(20, 'a');
  bbs::Bytes file = bbs::StoredMessage(fixture);

  MsgHeader h;
  DecodeMsgHeader(file.data(), h);
  EXPECT_EQ(Text(h.MsgFromUser, kMsgFromUserSize), fixture.from);
  EXPECT_EQ(NulToPString(h.MsgFromUser, kMsgFromUserSize, 36), fixture.from);
  EXPECT_EQ(NulToPString(h.MsgToUser, kMsgToUserSize, 36), fixture.to);
  // The last argument limits the result separately from the field size: 72 stored characters give
  // 40 here, and the 20 of the date give 19 below.
  EXPECT_EQ(NulToPString(h.MsgSubject, kMsgSubjectSize, 40), fixture.subject.substr(0, 40));
  EXPECT_EQ(NulToPString(h.MsgDateTime, kMsgDateTimeSize, 19), fixture.date.substr(0, 19));
}

TEST(SetMsgTextField, CopiesWithoutLengthByteAndZeroesTheRest) {
  struct Case {
    std::string text;
    std::string field;  // the 8 bytes expected
  };
  // A text of exactly 8 characters fills the field without a closing NUL, and a longer one is cut
  // to the same 8 bytes.
  const Case cases[] = {
      {"", std::string(8, '\0')},
      {"abc", std::string("abc") + std::string(5, '\0')},
      {"abcdefgh", "abcdefgh"},
      {"abcdefghijk", "abcdefgh"},
  };
  for (const Case& c : cases) {
    // Two spare bytes lie behind the 8 that the call may write. The 0xFF fill shows both a tail
    // that was not zeroed and a write into byte 8.
    std::uint8_t field[10];
    std::memset(field, 0xFF, sizeof field);
    SetMsgTextField(field, 8, c.text);
    EXPECT_EQ(Text(field, 8), c.field) << c.text;
    EXPECT_EQ(field[8], 0xFF) << "wrote past the field for " << c.text;
  }
}

namespace {

// Builds the record shared by the decode and encode tests. Some texts fill their capacity exactly
// (36 for a name, 40 for the subject, 19 for the date) while others are short, so the encoder must
// also zero the rest of a field. Several numbers have their top bit set to expose a wrong sign or
// width.
bbs::RecordSpec FullRecord() {
  bbs::RecordSpec r;
  r.fromAnon = 3;
  r.fromUser = 0x1234;
  r.fromName1 = "From One";
  r.fromName2 = "From Two";
  r.fromName3 = Counting(36);
  r.orig = {0x0101, 0x0202, 0x0303, 0x0404};
  r.toAnon = 4;
  r.toUser = 0xFEDC;
  r.toName1 = Counting(36, 'a');
  r.toName2 = "To Two";
  r.toName3 = "To Three";
  r.dest = {0x0505, 0x0606, 0x0707, 0x0808};
  r.textStart = 0x80000001u;
  r.textLength = 0xFFFE;
  r.reserved250 = 0x2502;
  r.entryTime = 0x7FFFFFFFu;
  r.entryWeekday = 6;
  r.flags = 0xE7;
  r.reserved258 = 0x2585;
  r.subject = Counting(40);
  r.dateText = "05 Mar 97  07:04:09";
  r.fileAttached = 1;
  r.netAttribute = 0x0111;
  return r;
}

}  // namespace

TEST(BaseHeaderCodec, DecodesEveryFieldAtItsOffset) {
  bbs::RecordSpec r = FullRecord();
  bbs::Bytes bytes = bbs::BaseRecord(r);
  // This word is not part of FullRecord, so it is patched in after the record has been built.
  bbs::PutWord(bytes, 324, 0x3243);

  BaseHeader h;
  DecodeBaseHeader(bytes.data(), h);
  EXPECT_EQ(h.FromAnon, 3);
  EXPECT_EQ(h.FromUser, 0x1234);
  EXPECT_EQ(h.FromName1, "From One");
  EXPECT_EQ(h.FromName2, "From Two");
  EXPECT_EQ(h.FromName3, r.fromName3);
  EXPECT_EQ(h.OrigZone, 0x0101);
  EXPECT_EQ(h.OrigNet, 0x0202);
  EXPECT_EQ(h.OrigNode, 0x0303);
  EXPECT_EQ(h.OrigPoint, 0x0404);
  EXPECT_EQ(h.ToAnon, 4);
  EXPECT_EQ(h.ToUser, 0xFEDC);
  EXPECT_EQ(h.ToName1, r.toName1);
  EXPECT_EQ(h.ToName2, "To Two");
  EXPECT_EQ(h.ToName3, "To Three");
  EXPECT_EQ(h.DestZone, 0x0505);
  EXPECT_EQ(h.DestNet, 0x0606);
  EXPECT_EQ(h.DestNode, 0x0707);
  EXPECT_EQ(h.DestPoint, 0x0808);
  // The field is signed: the stored 0x80000001 reads as -2147483647, with the same 32 bits.
  EXPECT_EQ(h.TextStart, static_cast<std::int32_t>(0x80000001u));
  // The length is unsigned; read as a signed 16-bit number, 0xFFFE would be -2 and not 65534.
  EXPECT_EQ(h.TextLength, 0xFFFE);
  EXPECT_EQ(h.Reserved250, 0x2502);
  EXPECT_EQ(h.EntryTime, 0x7FFFFFFF);
  EXPECT_EQ(h.EntryWeekday, 6);
  EXPECT_EQ(h.Flags, 0xE7);
  EXPECT_EQ(h.Reserved258, 0x2585);
  EXPECT_EQ(h.Subject, r.subject);
  EXPECT_EQ(h.DateText, "05 Mar 97  07:04:09");
  EXPECT_EQ(h.FileAttached, 1);
  EXPECT_EQ(h.NetAttribute, 0x0111);
  EXPECT_EQ(h.Reserved324, 0x3243);
}

TEST(BaseHeaderCodec, EncodesTheBytesTheBuilderWrites) {
  bbs::Bytes expected = bbs::BaseRecord(FullRecord());
  BaseHeader h;
  DecodeBaseHeader(expected.data(), h);

  // Garbage in the buffer must not survive: the bytes after each text are zero.
  std::vector<std::uint8_t> encoded(kBaseHeaderSize, 0xAA);
  EncodeBaseHeader(h, encoded.data());
  EXPECT_EQ(encoded, expected);

  // Reading the result back with the builder's parser checks it without relying on
  // DecodeBaseHeader.
  bbs::RecordSpec back = bbs::ParseBaseRecord(encoded, 0);
  EXPECT_EQ(back.toName1, FullRecord().toName1);
  EXPECT_EQ(back.textStart, 0x80000001u);
}

TEST(BaseHeaderCodec, LongTextsAreCutToTheirCapacity) {
  BaseHeader h;
  h.FromName1 = h.FromName2 = h.FromName3 = Counting(50);
  // 37 is one character over the capacity of 36, the smallest overrun; the other texts exceed
  // theirs by more.
  h.ToName1 = h.ToName2 = h.ToName3 = Counting(37, 'a');
  h.Subject = Counting(60);
  h.DateText = Counting(25, 'a');
  std::vector<std::uint8_t> bytes(kBaseHeaderSize);
  EncodeBaseHeader(h, bytes.data());

  bbs::RecordSpec r = bbs::ParseBaseRecord(bytes, 0);
  EXPECT_EQ(r.fromName1, Counting(36));
  EXPECT_EQ(r.fromName3, Counting(36));
  EXPECT_EQ(r.toName2, Counting(36, 'a'));
  EXPECT_EQ(r.subject, Counting(40));
  EXPECT_EQ(r.dateText, Counting(19, 'a'));
  // The cut texts end where the next field starts.
  EXPECT_EQ(r.orig.zone, 0);
  // The numbers were never set in h, so letters from an uncut text would show up here as a value
  // other than 0. A name starting at 199 has its length byte there and its last character at 235.
  EXPECT_EQ(r.dest.zone, 0);
  EXPECT_EQ(r.fileAttached, 0);
}

TEST(BaseHeaderCodec, CorruptLengthBytesReadNoFurtherThanTheCapacity) {
  bbs::Bytes bytes(kBaseHeaderSize);
  // Neighbouring bytes differ and stay between 48 and 111, so a text read from a shifted position
  // does not match.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>('0' + i % 64);
  // Positions of the length bytes. Names in a row lie 37 apart, one length byte plus 36
  // characters: 3, 40, 77. Reading one character too many from the first name would pick up the
  // 0xFF at 40.
  const std::size_t pstrings[] = {3, 40, 77, 125, 162, 199, 260, 301};
  for (std::size_t off : pstrings) bytes[off] = 0xFF;

  BaseHeader h;
  DecodeBaseHeader(bytes.data(), h);
  // Takes the expected text from the same bytes, skipping the length byte: for offset 3 and
  // capacity 36 that is bytes 4 to 39.
  auto fieldText = [&](std::size_t off, std::size_t cap) {
    return std::string(bytes.begin() + static_cast<long>(off) + 1,
                       bytes.begin() + static_cast<long>(off + 1 + cap));
  };
  EXPECT_EQ(h.FromName1, fieldText(3, 36));
  EXPECT_EQ(h.FromName2, fieldText(40, 36));
  EXPECT_EQ(h.FromName3, fieldText(77, 36));
  EXPECT_EQ(h.ToName1, fieldText(125, 36));
  EXPECT_EQ(h.ToName2, fieldText(162, 36));
  EXPECT_EQ(h.ToName3, fieldText(199, 36));
  EXPECT_EQ(h.Subject, fieldText(260, 40));
  EXPECT_EQ(h.DateText, fieldText(301, 19));
}

TEST(StoredLineFormat, AppendsLengthByteAndTextCutTo255) {
  struct Case {
    std::size_t length;
    std::size_t stored;
  };
  // 256 is the critical length: stored in one byte it would wrap to 0, so the text has to be cut
  // before its length is written.
  const Case cases[] = {{0, 0}, {1, 1}, {254, 254}, {255, 255}, {256, 255}, {600, 255}};
  for (const Case& c : cases) {
    std::string out = "x";
    AppendStoredLine(Counting(c.length), out);
    // The 2 stands for the "x" already in the string, which must survive because lines are
    // appended, and for the length byte.
    ASSERT_EQ(out.size(), 2 + c.stored) << c.length;
    // Without the cast a length of 255 could compare as -1, since char may be signed.
    EXPECT_EQ(static_cast<std::uint8_t>(out[1]), c.stored);
    EXPECT_EQ(out.substr(2), Counting(c.stored));
  }
}

TEST(StoredLineFormat, ReadsWholeLinesOnlyAndAcceptsLinesOf255) {
  std::string line255 = Counting(255);
  bbs::Bytes dat = bbs::StoredLines({"first", "", line255, "last"});
  std::size_t pos = 0;
  std::string line;
  std::vector<std::string> read;
  while (NextStoredLine(dat.data(), dat.size(), pos, line)) read.push_back(line);
  // The empty line comes back as a line of its own and must not be taken for the end of the data.
  EXPECT_EQ(read, (std::vector<std::string>{"first", "", line255, "last"}));
  EXPECT_EQ(pos, dat.size());

  // The text ends inside the last line: that line is not returned and nothing is read past.
  for (std::size_t cut = 1; cut <= 4; ++cut) {
    // The last line takes 5 bytes, a length byte and 4 letters. Cuts of 1 to 4 leave its length
    // byte in place but not all of its letters.
    std::size_t size = dat.size() - cut;
    pos = 0;
    std::size_t lines = 0;
    while (NextStoredLine(dat.data(), size, pos, line)) ++lines;
    EXPECT_EQ(lines, 3u) << "cut " << cut;
    // After the refusal the position still points at the length byte of the incomplete line, not
    // past it.
    EXPECT_EQ(pos, dat.size() - 5) << "cut " << cut;
  }
  // A length byte as the last byte of the text.
  const std::uint8_t lone[] = {0x02};
  pos = 0;
  // The length byte promises 2 characters but the data ends after it, so the call fails and leaves
  // the position at 0.
  EXPECT_FALSE(NextStoredLine(lone, 1, pos, line));
  EXPECT_EQ(pos, 0u);
}

TEST(AreaRecordCodec, DecodesTheFieldsThisSystemReads) {
  bbs::AreaSpec fixture;
  fixture.baseName = "GENERAL";
  fixture.msgDirectory = "C:\\FIDO\\ECHO\\GENERAL\\";
  fixture.flags = 0x14F2;
  fixture.type = 2;
  fixture.byteAfterType = 1;
  fixture.addressIndex = 7;
  fixture.fill = 0xEE;
  bbs::Bytes bytes = bbs::AreaRecord(fixture);

  AreaRecord area;
  DecodeAreaRecord(bytes.data(), area);
  EXPECT_EQ(area.BaseName, "GENERAL");
  EXPECT_EQ(area.MsgDirectory, fixture.msgDirectory);
  EXPECT_EQ(area.AreaFlags, 0x14F2);
  EXPECT_EQ(area.AreaType, 2);
  // The word covers the type byte and the byte after it, low byte first: 2 and then 1 give 0x0102,
  // while AreaType stays 2.
  EXPECT_EQ(area.AreaTypeWord, 0x0102);
  EXPECT_EQ(area.AddressIndex, 7);

  // Corrupt length bytes keep the texts inside their fields.
  bytes[41] = 0xFF;
  // The base name has room for 8 characters, bytes 42 to 49, and this length byte follows at once,
  // so an overrun would take in 0xFF. The directory has room for 40, bytes 51 to 90.
  bytes[50] = 0xFF;
  DecodeAreaRecord(bytes.data(), area);
  EXPECT_EQ(area.BaseName, std::string(bytes.begin() + 42, bytes.begin() + 50));
  EXPECT_EQ(area.MsgDirectory, std::string(bytes.begin() + 51, bytes.begin() + 91));
}

TEST(SystemConfigCodec, DecodesPathsAndAllTenAddresses) {
  std::vector<bbs::Address> addresses;
  for (std::uint16_t k = 0; k < 10; ++k) {
    addresses.push_back({static_cast<std::uint16_t>(1 + k), static_cast<std::uint16_t>(100 + k),
                         static_cast<std::uint16_t>(0xF000 + k), 0xAAAA});
  }
  bbs::Bytes bytes = bbs::SystemConfigRecord("C:\\BBS\\DATA\\", "C:\\BBS\\MSGS\\",
                                             "C:\\BBS\\NETMAIL\\", addresses);
  SystemConfig config;
  DecodeSystemConfig(bytes.data(), config);
  EXPECT_EQ(config.DataPath, "C:\\BBS\\DATA\\");
  EXPECT_EQ(config.MsgsPath, "C:\\BBS\\MSGS\\");
  EXPECT_EQ(config.NetmailPath, "C:\\BBS\\NETMAIL\\");
  for (std::size_t k = 0; k < 10; ++k) {
    EXPECT_EQ(config.AddressTable[k].Zone, 1 + k) << k;
    EXPECT_EQ(config.AddressTable[k].Net, 100 + k) << k;
    // Nodes from 0xF000 up exceed 32767, so a signed 16-bit field would come back negative.
    EXPECT_EQ(config.AddressTable[k].Node, 0xF000 + k) << k;
  }
}

TEST(SystemConfigCodec, PathsKeepAtMost81Characters) {
  bbs::Bytes bytes(kSystemConfigSize, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>('A' + i % 26);
  // The three lengths are the limit itself, one more, and the largest a byte can hold; all of them
  // must give 81 characters.
  bytes[0] = 81;
  bytes[164] = 82;
  bytes[5956] = 0xFF;
  SystemConfig config;
  DecodeSystemConfig(bytes.data(), config);
  // The expected text starts behind the length byte and ends before byte 82, which is 81
  // characters.
  EXPECT_EQ(config.DataPath, std::string(bytes.begin() + 1, bytes.begin() + 82));
  EXPECT_EQ(config.MsgsPath, std::string(bytes.begin() + 165, bytes.begin() + 246));
  EXPECT_EQ(config.NetmailPath, std::string(bytes.begin() + 5957, bytes.begin() + 6038));
}
