// The stored-message header codec against headers the builder writes at fixed offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/dos/pstring.h"
#include "tests/support/codec_text.h"
#include "tools/bbs_builder.h"
#include "vantomir/formats/msg_header.h"

using support::Counting;
using support::FieldText;

// Builds a stored message, decodes its header into an MsgHeader, checks the fields against the
// values put in, then encodes it again and compares the bytes. Text fields are read through
// NulToPString, which takes the field, its size and a limit on the length. The other two tests
// cover the edges of text fields: text that leaves no room for a NUL, and SetMsgTextField padding
// or cutting to the field size.
TEST(MsgHeaderCodec, DecodesEveryFieldAtItsOffsetAndEncodesTheSameBytes) {
  bbs::StoredSpec fixture;
  fixture.from = "Jane Sender";
  fixture.to = "John Receiver";
  fixture.subject = "A subject line";
  fixture.date = "05 Mar 97  07:04:09";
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
  // The two bytes of each word differ, and so do the words from each other, so swapped bytes or
  // two mixed-up fields fail a check.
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

  // The 0xEE fill makes a byte the encoder leaves unwritten show up in the comparison, which stops
  // at the end of the header and so leaves out the message text.
  std::vector<std::uint8_t> encoded(kMsgHeaderSize, 0xEE);
  EncodeMsgHeader(h, encoded.data());
  EXPECT_EQ(encoded, bbs::Bytes(file.begin(), file.begin() + kMsgHeaderSize));
}

TEST(MsgHeaderCodec, FullTextFieldsWithoutNulStayInsideTheirField) {
  bbs::StoredSpec fixture;
  fixture.from = Counting(36, 'A');
  fixture.to = Counting(36, 'a');
  fixture.subject = Counting(72, 'A');
  fixture.date = Counting(20, 'a');
  bbs::Bytes file = bbs::StoredMessage(fixture);

  MsgHeader h;
  DecodeMsgHeader(file.data(), h);
  EXPECT_EQ(FieldText(h.MsgFromUser, kMsgFromUserSize), fixture.from);
  EXPECT_EQ(NulToPString(h.MsgFromUser, kMsgFromUserSize, 36), fixture.from);
  EXPECT_EQ(NulToPString(h.MsgToUser, kMsgToUserSize, 36), fixture.to);
  // The limit is smaller than the field here, so the result ends at the limit: 40 of the subject's
  // 72 characters, and below it 19 of the date's 20.
  EXPECT_EQ(NulToPString(h.MsgSubject, kMsgSubjectSize, 40), fixture.subject.substr(0, 40));
  EXPECT_EQ(NulToPString(h.MsgDateTime, kMsgDateTimeSize, 19), fixture.date.substr(0, 19));
}

TEST(SetMsgTextField, CopiesWithoutLengthByteAndZeroesTheRest) {
  struct Case {
    std::string text;
    std::string field;  // the 8 bytes expected
  };
  const Case cases[] = {
      {"", std::string(8, '\0')},
      {"abc", std::string("abc") + std::string(5, '\0')},
      {"abcdefgh", "abcdefgh"},
      {"abcdefghijk", "abcdefgh"},
  };
  for (const Case& c : cases) {
    std::uint8_t field[10];
    // With a field of 8 inside 10 bytes of 0xFF, "abc" must be followed by five zeros, "abcdefgh"
    // fills the field without a NUL, and the byte after the field must still be 0xFF.
    std::memset(field, 0xFF, sizeof field);
    SetMsgTextField(field, 8, c.text);
    EXPECT_EQ(FieldText(field, 8), c.field) << c.text;
    EXPECT_EQ(field[8], 0xFF) << "wrote past the field for " << c.text;
  }
}
