// The shared text conversions: number parse and text, upper case, NUL fields, comparison.
#include "common/dos/pstring.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct ParseCase {
  const char* text;
  std::int32_t value;
};

class TextToNumberTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TextToNumberTest, ParsesAsTheBbsDoes) {
  EXPECT_EQ(TextToNumber(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    DecimalAndCut, TextToNumberTest,
    ::testing::Values(ParseCase{"12.MSG", 12}, ParseCase{"MSG", 0}, ParseCase{"", 0},
                      ParseCase{"-5x", -5}, ParseCase{"  42", 42}, ParseCase{"+7", 7},
                      ParseCase{"0012", 12}, ParseCase{"12 ", 12},
                      // Skipped blanks count in the failure position, so the cut keeps every digit.
                      ParseCase{"  12x", 12}, ParseCase{"1-2", 1},
                      // Nothing to parse, or nothing left after the cut.
                      ParseCase{"   ", 0}, ParseCase{"+", 0}, ParseCase{"-", 0},
                      ParseCase{"- 5", 0}, ParseCase{"x12", 0}));

INSTANTIATE_TEST_SUITE_P(
    DecimalRange, TextToNumberTest,
    ::testing::Values(ParseCase{"2147483647", INT32_MAX}, ParseCase{"-2147483648", INT32_MIN},
                      // Out of range at the end: the cut keeps the whole text, which fails again.
                      ParseCase{"2147483648", 0}, ParseCase{"-2147483649", 0},
                      ParseCase{"2684354559", 0},
                      // A tenth digit after a value of 2^28 or more stops the parse there.
                      ParseCase{"3000000000", 300000000}, ParseCase{"-3000000000", -300000000},
                      ParseCase{"2684354560", 268435456}, ParseCase{"9999999999", 999999999},
                      // Below 2^28 after nine digits the tenth is taken; the eleventh stops.
                      ParseCase{"12345678901", 1234567890}));

INSTANTIATE_TEST_SUITE_P(
    Hexadecimal, TextToNumberTest,
    ::testing::Values(ParseCase{"$1F", 31}, ParseCase{"$1f", 31}, ParseCase{"$", 0},
                      ParseCase{"$G", 0}, ParseCase{"$1G", 1}, ParseCase{"-$10", -16},
                      ParseCase{"+$10", 16}, ParseCase{" $A", 10}, ParseCase{"$FFFFFFFF", -1},
                      ParseCase{"$7FFFFFFF", INT32_MAX}, ParseCase{"$80000000", INT32_MIN},
                      // Leading zeros push no set bit out.
                      ParseCase{"$0FFFFFFFF", -1},
                      // A ninth significant digit stops the parse; the cut keeps eight.
                      ParseCase{"$100000000", 0x10000000}, ParseCase{"$123456789", 0x12345678}));

TEST(NumberToText, DecimalWithSignAndNoPadding) {
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {0, "0"},
      {12, "12"},
      {-5, "-5"},
      {65535, "65535"},
      {-32768, "-32768"},
      {INT32_MAX, "2147483647"},
      {INT32_MIN, "-2147483648"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(NumberToText(number), text) << number;
}

TEST(NumberToText, RoundTripsThroughTextToNumber) {
  for (std::int32_t n : {0, 1, -1, 999, -32768, 268435455, 268435456, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(TextToNumber(NumberToText(n)), n) << n;
  }
}

TEST(UpperCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(UpperCase("john smith"), "JOHN SMITH");
  EXPECT_EQ(UpperCase("MiXeD 123 -t"), "MIXED 123 -T");
  // The neighbours of a-z and A-Z stay.
  EXPECT_EQ(UpperCase("`{@[az"), "`{@[AZ");
  // Bytes of 128 and above stay, CP437 letters included.
  EXPECT_EQ(UpperCase("a\x81z\x84\xA4\xE0\xFF"), "A\x81Z\x84\xA4\xE0\xFF");
  EXPECT_EQ(UpperCase(""), "");
}

// A field exactly as wide as its bytes, so that a read past its end shows up under the sanitizer.
std::string FromField(const std::string& bytes, std::size_t capacity) {
  std::vector<std::uint8_t> field(bytes.begin(), bytes.end());
  return NulToPString(field.data(), field.size(), capacity);
}

TEST(NulToPString, StopsAtFirstNulOrFieldEnd) {
  EXPECT_EQ(FromField(std::string("ABC\0DEF", 7), 36), "ABC");
  EXPECT_EQ(FromField(std::string("\0ABC", 4), 36), "");
  // No NUL in the field: all of it, and nothing beyond.
  EXPECT_EQ(FromField("ABCDE", 36), "ABCDE");
  EXPECT_EQ(FromField("\x80\xF9z", 36), "\x80\xF9z");
}

TEST(NulToPString, CutsToCapacity) {
  EXPECT_EQ(FromField("ABCDEFG", 3), "ABC");
  EXPECT_EQ(FromField(std::string("ABCDE\0", 6), 3), "ABC");
  EXPECT_EQ(FromField(std::string("AB\0CDEF", 7), 3), "AB");
  EXPECT_EQ(FromField("ABC", 0), "");
}

int Sign(int v) {
  return (v > 0) - (v < 0);
}

TEST(ComparePString, UnsignedBytesAndPrefixSmaller) {
  struct Case {
    std::string a, b;
    int sign;
  };
  const std::vector<Case> cases = {
      {"ABC", "ABC", 0}, {"", "", 0},        {"AB", "ABC", -1},   {"ABC", "AB", 1},
      {"", "A", -1},     {"ABD", "ABC", 1},  {"ABC", "ABD", -1},  {"\x80", "A", 1},
      {"A", "\xFF", -1}, {"A\xFF", "B", -1}, {"\xE0", "\x7F", 1}, {"Z", "a", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(ComparePString(c.a, c.b)), c.sign) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

TEST(RightAligned, PadsWithLeadingBlanksAndNeverCuts) {
  EXPECT_EQ(RightAligned("12", 5), "   12");
  EXPECT_EQ(RightAligned("12345", 5), "12345");
  EXPECT_EQ(RightAligned("123456", 3), "123456");
  EXPECT_EQ(RightAligned("", 2), "  ");
}

TEST(CutToCapacity, KeepsTheFirstCharacters) {
  EXPECT_EQ(CutToCapacity("ABCDEF", 3), "ABC");
  EXPECT_EQ(CutToCapacity("AB", 3), "AB");
  EXPECT_EQ(CutToCapacity("AB", 0), "");
}

}  // namespace
