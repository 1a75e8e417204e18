// The .HDR record codec against records the builder writes at fixed offsets.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/codec_text.h"
#include "tools/bbs_builder.h"
#include "vantomir/formats/base_header.h"

using support::Counting;

namespace {

// Picks values that betray a wrong offset or width: neighbouring words differ, the three sender
// names differ, and fromName3, toName1 and subject fill their capacities of 36, 36 and 40 bytes,
// so a text read one byte short shows. Words such as 0xFEDC and 0xFFFE have the top bit set and
// would turn negative if taken as signed.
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
  // The top bit is set, so the signed 32-bit TextStart comes out negative; the decoder must keep
  // all 32 bits as they are.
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
  // FullRecord gives no value for the last word, so it goes into the bytes directly; 324 plus its
  // two bytes is the record's end at 326.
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
  EXPECT_EQ(h.TextStart, static_cast<std::int32_t>(0x80000001u));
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

// Decodes the builder's bytes and encodes them again. Two fields swapped in both directions would
// still compare equal here; the decoding test above is what rules that out.
TEST(BaseHeaderCodec, EncodesTheBytesTheBuilderWrites) {
  bbs::Bytes expected = bbs::BaseRecord(FullRecord());
  BaseHeader h;
  DecodeBaseHeader(expected.data(), h);

  // Garbage in the buffer must not survive: the bytes after each text are zero.
  std::vector<std::uint8_t> encoded(kBaseHeaderSize, 0xAA);
  EncodeBaseHeader(h, encoded.data());
  EXPECT_EQ(encoded, expected);

  bbs::RecordSpec back = bbs::ParseBaseRecord(encoded, 0);
  EXPECT_EQ(back.toName1, FullRecord().toName1);
  EXPECT_EQ(back.textStart, 0x80000001u);
}

TEST(BaseHeaderCodec, LongTextsAreCutToTheirCapacity) {
  BaseHeader h;
  // 50 is well over the capacity of 36, and the 37 used for the other names is over it by a single
  // byte, so an off-by-one in the cut shows as well.
  h.FromName1 = h.FromName2 = h.FromName3 = Counting(50);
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
  EXPECT_EQ(r.dest.zone, 0);
  EXPECT_EQ(r.fileAttached, 0);
}

TEST(BaseHeaderCodec, CorruptLengthBytesReadNoFurtherThanTheCapacity) {
  bbs::Bytes bytes(kBaseHeaderSize);
  // The filler runs from 48 to 111 and no byte equals its neighbour, so a text that starts one
  // byte off or runs on too far compares unequal.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>('0' + i % 64);
  const std::size_t pstrings[] = {3, 40, 77, 125, 162, 199, 260, 301};
  for (std::size_t off : pstrings) bytes[off] = 0xFF;

  BaseHeader h;
  DecodeBaseHeader(bytes.data(), h);
  // The text starts one past its length byte: for offset 3 and capacity 36 it is bytes 4 to 39,
  // and byte 40 is already the next length byte.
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
