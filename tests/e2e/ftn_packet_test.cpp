// The packet reader that the interop test relies on, on packets laid out byte by byte here.
#include <gtest/gtest.h>

#include "tests/e2e/ftn_packet.h"
#include "tools/bbs_builder.h"

namespace ftn {
namespace {

// A type 2+ header from 2:250/10.7 to 1:100/200.3, 7 March 2024 12:34:56.
Bytes Header() {
  // Fields not set below, such as the baud rate, stay zero. The size also puts the first message
  // at offset 58.
  Bytes b(58, 0);
  bbs::PutWord(b, 0, 10);
  bbs::PutWord(b, 2, 200);
  bbs::PutWord(b, 4, 2024);
  // Months count from 0, so 2 is March.
  bbs::PutWord(b, 6, 2);
  bbs::PutWord(b, 8, 7);
  bbs::PutWord(b, 10, 12);
  bbs::PutWord(b, 12, 34);
  bbs::PutWord(b, 14, 56);
  bbs::PutWord(b, 18, 2);
  bbs::PutWord(b, 20, 250);
  bbs::PutWord(b, 22, 100);
  b[24] = 0xFE;
  b[25] = 3;
  // Six characters are copied without a NUL; the zero fill behind them ends the password before
  // its eighth byte.
  for (std::size_t i = 0; i < 6; ++i) b[26 + i] = static_cast<std::uint8_t>("SECRET"[i]);
  bbs::PutWord(b, 34, 2);
  bbs::PutWord(b, 36, 1);
  // This is 0x0001 from offset 44 with its bytes swapped, which makes the header type 2+ and lets
  // the points be read.
  bbs::PutWord(b, 40, 0x0100);
  bbs::PutWord(b, 44, 0x0001);
  bbs::PutWord(b, 50, 7);
  bbs::PutWord(b, 52, 3);
  return b;
}

void Append(Bytes& b, const std::string& s) {
  // Adds no NUL; Message puts one after each text itself.
  b.insert(b.end(), s.begin(), s.end());
}

// Fixed part, then the four texts and the text, each with its NUL.
Bytes Message(std::uint16_t origNode, std::uint16_t destNode, std::uint16_t attribute,
              const std::string& date, const std::string& to, const std::string& from,
              const std::string& subject, const std::string& text) {
  Bytes b(14, 0);
  bbs::PutWord(b, 0, 2);
  bbs::PutWord(b, 2, origNode);
  bbs::PutWord(b, 4, destNode);
  // Both nets and the cost are the same in each message, so tests expect 250, 100 and 5 whatever
  // arguments they pass.
  bbs::PutWord(b, 6, 250);
  bbs::PutWord(b, 8, 100);
  bbs::PutWord(b, 10, attribute);
  bbs::PutWord(b, 12, 5);
  // The order of this list is the order in the packet, and the reader depends on it.
  for (const std::string* s : {&date, &to, &from, &subject, &text}) {
    Append(b, *s);
    b.push_back(0);
  }
  return b;
}

Bytes PacketBytes(const std::vector<Bytes>& messages, bool closed = true) {
  Bytes b = Header();
  for (const auto& m : messages) b.insert(b.end(), m.begin(), m.end());
  // Without the closing zero word the packet ends right after its last message, which the broken
  // cases use to cut it or add to it.
  if (closed) b.insert(b.end(), {0, 0});
  return b;
}

TEST(FtnPacketTest, ReadsHeaderAndEveryMessage) {
  const std::string name36(35, 'N');  // 35 characters and the NUL fill the field
  // The first message has a date of 19 characters, which with its NUL fills the 20 bytes. The
  // second takes the to name and the subject to their limits, 35 and 71 characters, and leaves the
  // other texts empty, so that each is a lone NUL.
  Bytes file = PacketBytes({Message(10, 200, 0x0011, "07 Mar 24  12:34:56", "Sysop", "Joe",
                                    "NEWS.ZIP", "\x01INTL 1:100/200 2:250/10\rHello\r"),
                            Message(11, 201, 0, "", name36, "", std::string(71, 'S'), "")});
  Packet p;
  std::string error;
  ASSERT_TRUE(ReadPacket(file, p, error)) << error;
  const PacketHeader& h = p.header;
  EXPECT_EQ(h.origNode, 10);
  EXPECT_EQ(h.destNode, 200);
  EXPECT_EQ(h.year, 2024);
  EXPECT_EQ(h.month, 2);
  EXPECT_EQ(h.day, 7);
  EXPECT_EQ(h.hour, 12);
  EXPECT_EQ(h.minute, 34);
  EXPECT_EQ(h.second, 56);
  EXPECT_EQ(h.packetType, 2);
  EXPECT_EQ(h.origNet, 250);
  EXPECT_EQ(h.destNet, 100);
  EXPECT_EQ(h.productCode, 0xFE);
  EXPECT_EQ(h.serialNumber, 3);
  EXPECT_EQ(h.password, "SECRET");
  EXPECT_EQ(h.origZone, 2);
  EXPECT_EQ(h.destZone, 1);
  EXPECT_TRUE(h.typeTwoPlus);
  EXPECT_EQ(h.origPoint, 7);
  EXPECT_EQ(h.destPoint, 3);

  // Has to stop the test on a mismatch, since the messages are indexed below.
  ASSERT_EQ(p.messages.size(), 2u);
  const PackedMessage& m = p.messages[0];
  EXPECT_EQ(m.origNode, 10);
  EXPECT_EQ(m.destNode, 200);
  EXPECT_EQ(m.origNet, 250);
  EXPECT_EQ(m.destNet, 100);
  EXPECT_EQ(m.attribute, 0x0011);
  EXPECT_EQ(m.cost, 5);
  EXPECT_EQ(m.dateTime, "07 Mar 24  12:34:56");
  EXPECT_EQ(m.toUser, "Sysop");
  EXPECT_EQ(m.fromUser, "Joe");
  EXPECT_EQ(m.subject, "NEWS.ZIP");
  EXPECT_EQ(m.text, "\x01INTL 1:100/200 2:250/10\rHello\r");
  EXPECT_EQ(p.messages[1].origNode, 11);
  EXPECT_EQ(p.messages[1].toUser, name36);
  EXPECT_EQ(p.messages[1].subject, std::string(71, 'S'));
  EXPECT_EQ(p.messages[1].text, "");
}

TEST(FtnPacketTest, PointsOnlyWithAValidCapabilityWord) {
  // The bytes still hold points 7 and 3, so the zeros expected below show that they were not read.
  // With no messages, the closing word alone makes a complete packet.
  Bytes file = PacketBytes({});
  bbs::PutWord(file, 40, 0x0001);  // the copy must be byte-swapped
  Packet p;
  std::string error;
  ASSERT_TRUE(ReadPacket(file, p, error)) << error;
  EXPECT_FALSE(p.header.typeTwoPlus);
  EXPECT_EQ(p.header.origPoint, 0);
  EXPECT_EQ(p.header.destPoint, 0);
  EXPECT_TRUE(p.messages.empty());
}

// One faulty packet with the exact error text and the number of messages that must survive. The
// name becomes part of the test's name, so it must be unique and made of letters and digits.
struct Broken {
  const char* name;
  Bytes file;
  std::string error;
  std::size_t messagesBefore;
};

// GoogleTest finds this by argument-dependent lookup and would otherwise print the packet's bytes.
void PrintTo(const Broken& b, std::ostream* os) {
  *os << b.name;
}

Bytes Good() {
  // Takes 38 bytes: 14 fixed, then 5, 3, 5, 5 and 6 with the NULs. A message after it therefore
  // starts at 58 + 38 = 96.
  return Message(1, 2, 0, "date", "to", "from", "subj", "text\r");
}

std::vector<Broken> BrokenPackets() {
  Bytes shortHeader = Header();
  // One byte short of a header.
  shortHeader.resize(57);
  Bytes typeOne = PacketBytes({});
  bbs::PutWord(typeOne, 18, 1);
  Bytes typeThree = PacketBytes({Good(), Good()});
  // Overwrites the type word of the second message, so the first one is still read and counted.
  bbs::PutWord(typeThree, 58 + Good().size(), 3);
  Bytes cutFixed = PacketBytes({Good()}, false);
  // A valid type word and two more bytes: enough for the two-byte check, too few for the 14-byte
  // fixed part.
  cutFixed.insert(cutFixed.end(), {2, 0, 1, 0});
  // Twenty characters push the NUL to the 21st byte, one past the limit; the next two cases do the
  // same with 36 and 72.
  Bytes longDate = PacketBytes({Message(1, 2, 0, std::string(20, 'D'), "to", "", "", "")});
  Bytes longTo = PacketBytes({Message(1, 2, 0, "", std::string(36, 'T'), "", "", "")});
  Bytes longSubject = PacketBytes({Message(1, 2, 0, "", "", "", std::string(72, 'S'), "")});
  Bytes openText = PacketBytes({Good()}, false);
  openText.pop_back();  // the text's NUL
  // The first text starts at 58 + 14 = 72. Each empty text before the faulty one adds its NUL,
  // hence 73 for the to name and 75 for the subject. In the last case the four header texts of
  // Good take 18 bytes, so its text starts at 90.
  return {
      {"ShortHeader", shortHeader, "packet of 57 bytes is shorter than its header", 0},
      {"PacketTypeOne", typeOne, "packet type 1, not 2", 0},
      {"MessageTypeThree", typeThree,
       "message type 3 at offset " + std::to_string(58 + Good().size()), 1},
      {"NoClosingZeroWord", PacketBytes({Good()}, false),
       "packet ends at offset " + std::to_string(58 + Good().size()) +
           " without its closing zero word",
       1},
      {"CutFixedPart", cutFixed,
       "message at offset " + std::to_string(58 + Good().size()) + " is cut in its fixed part", 1},
      {"DateOfTwentyCharacters", longDate, "date at offset 72 has no NUL within 20 bytes", 0},
      {"ToNameOfThirtySixCharacters", longTo, "to name at offset 73 has no NUL within 36 bytes", 0},
      {"SubjectOfSeventyTwoCharacters", longSubject,
       "subject at offset 75 has no NUL within 72 bytes", 0},
      {"TextWithoutNul", openText, "text at offset 90 has no NUL before the end of the packet", 0},
  };
}

class FtnPacketBrokenTest : public ::testing::TestWithParam<Broken> {};

TEST_P(FtnPacketBrokenTest, SaysWhatIsWrongAndWhere) {
  Packet p;
  std::string error;
  // Not an ASSERT, so that a failure here still shows the error text and the message count.
  EXPECT_FALSE(ReadPacket(GetParam().file, p, error));
  EXPECT_EQ(error, GetParam().error);
  EXPECT_EQ(p.messages.size(), GetParam().messagesBefore);
}

INSTANTIATE_TEST_SUITE_P(Packets, FtnPacketBrokenTest, ::testing::ValuesIn(BrokenPackets()),
                         [](const ::testing::TestParamInfo<Broken>& i) { return i.param.name; });

TEST(FtnPacketTest, TextLinesEndAtCarriageReturns) {
  // The line feed after b goes with its carriage return, the next carriage return ends an empty
  // line, and c is kept although nothing ends it.
  EXPECT_EQ(TextLines("a\rb\r\n\rc"), (std::vector<std::string>{"a", "b", "", "c"}));
  // A final carriage return ends its line and does not start an empty one.
  EXPECT_EQ(TextLines("a\r"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(TextLines("").empty());
}

}  // namespace
}  // namespace ftn
