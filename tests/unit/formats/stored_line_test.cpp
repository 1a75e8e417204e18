// The lines of a .DAT file: length byte and text, as the builder writes them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/codec_text.h"
#include "tools/bbs_builder.h"
#include "vantomir/formats/stored_line.h"

using support::Counting;

TEST(StoredLineFormat, AppendsLengthByteAndTextCutTo255) {
  struct Case {
    std::size_t length;
    std::size_t stored;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {254, 254}, {255, 255}, {256, 255}, {600, 255}};
  for (const Case& c : cases) {
    std::string out = "x";
    AppendStoredLine(Counting(c.length), out);
    ASSERT_EQ(out.size(), 2 + c.stored) << c.length;
    EXPECT_EQ(static_cast<std::uint8_t>(out[1]), c.stored);
    EXPECT_EQ(out.substr(2), Counting(c.stored));
  }
}

TEST(StoredLineFormat, ReadsWholeLinesOnlyAndAcceptsLinesOf255) {
  std::string line255 = Counting(255);
  bbs::Bytes dat = bbs::StoredLines({"first", "", line255, "last"});
  std::size_t pos = 0;
  std::string_view line;
  std::vector<std::string> read;
  while (NextStoredLine(dat.data(), dat.size(), pos, line)) read.emplace_back(line);
  EXPECT_EQ(read, (std::vector<std::string>{"first", "", line255, "last"}));
  EXPECT_EQ(pos, dat.size());

  // The text ends inside the last line: that line is not returned whole, what is there of it
  // is given, and nothing is read past.
  for (std::size_t cut = 1; cut <= 4; ++cut) {
    std::size_t size = dat.size() - cut;
    pos = 0;
    std::size_t lines = 0;
    while (NextStoredLine(dat.data(), size, pos, line)) ++lines;
    EXPECT_EQ(lines, 3u) << "cut " << cut;
    EXPECT_EQ(pos, dat.size() - 5) << "cut " << cut;
    EXPECT_EQ(line, std::string("last").substr(0, 4 - cut)) << "cut " << cut;
  }
  // A length byte as the last byte of the text.
  const std::uint8_t lone[] = {0x02};
  pos = 0;
  EXPECT_FALSE(NextStoredLine(lone, 1, pos, line));
  EXPECT_EQ(pos, 0u);
  EXPECT_TRUE(line.empty());
}
