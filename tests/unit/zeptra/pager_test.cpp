// Line cutting, paging and path joining of the BBS list pager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/zeptra_pages.h"
#include "zeptra/pager.h"

namespace {

using zeptra_pages::kHeader;
using zeptra_pages::kPause;
using zeptra_pages::Lines;
using zeptra_pages::Numbered;
using zeptra_pages::PageWhole;

// Runs the pager over a table of input texts, first in one call and then cut into small pieces,
// and compares both results with the same expected output. The split run drives one Pager through
// BeginPages, repeated PageInput calls and a final EndPages, all adding to one output string.
// Separate tests cover a NUL byte, input that arrives after Ctrl-Z, and the joining of DOS paths.
std::string AsInput(const std::vector<std::string>& lines) {
  std::string in;
  // The last line gets its CR LF too, so a case about an unfinished last line adds that line
  // itself.
  for (const auto& line : lines) in += line + "\r\n";
  return in;
}

// Joins the groups in order and keeps empty strings, so {kHeader, ""} still yields two output
// lines.
std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct PageCase {
  // Becomes part of the gtest test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string input;
  std::string expected;
};

// gtest finds this through the argument's type and prints the short name instead of the raw bytes
// of the case.
void PrintTo(const PageCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<PageCase> PageCases() {
  const std::string a150(150, 'a');
  // A page takes 14 list lines, so 30 lines split into 14, 14 and 2. The first page has one empty
  // string after its header and later pages have two, which is all that an exact 14 leaves on its
  // last page.
  return {
      {"EmptyListGivesOneEmptyLine", "", Lines({kHeader, "", "", kPause})},
      {"OneLineWithCrLf", "Alpha BBS\r\n", Lines({kHeader, "", "Alpha BBS", kPause})},
      {"LastLineWithoutLineEnd", "one\r\ntwo", Lines({kHeader, "", "one", "two", kPause})},
      {"LoneCrEndsALine", "one\rtwo\r", Lines({kHeader, "", "one", "two", kPause})},
      {"LoneLfIsAnOrdinaryCharacter", "one\ntwo\r\n", Lines({kHeader, "", "one\ntwo", kPause})},
      {"OnlyOneLfBelongsToTheCr", "one\r\n\ntwo\r\n", Lines({kHeader, "", "one", "\ntwo", kPause})},
      {"LfBeforeCrStaysInTheLine", "one\n\rtwo", Lines({kHeader, "", "one\n", "two", kPause})},
      {"BlankLinesAreKept", "one\r\n\r\n\r\ntwo\r\n",
       Lines({kHeader, "", "one", "", "", "two", kPause})},
      {"LoneCrGivesOneEmptyLine", "\r", Lines({kHeader, "", "", kPause})},
      {"CtrlZInsideALineEndsTheText", "one\r\ntw\x1ao\r\nthree\r\n",
       Lines({kHeader, "", "one", "tw", kPause})},
      {"CtrlZAtTheStartGivesOneEmptyLine", "\x1aone\r\n", Lines({kHeader, "", "", kPause})},
      {"CtrlZAfterTheLastLineEnd", "one\r\n\x1a", Lines({kHeader, "", "one", kPause})},
      {"CtrlZRightAfterCr", "one\r\x1a\n", Lines({kHeader, "", "one", kPause})},
      {"LongLineCutTo150", std::string(200, 'x') + "\r\nnext\r\n",
       Lines({kHeader, "", std::string(150, 'x'), "next", kPause})},
      {"LineOfExactly150Kept", a150 + "\r\n", Lines({kHeader, "", a150, kPause})},
      {"CtrlZInTheSkippedRestEndsTheText", a150 + "bbb\x1a\r\nnext\r\n",
       Lines({kHeader, "", a150, kPause})},
      {"CrInTheSkippedRestStillEndsTheLine", a150 + "bbb\r\nnext",
       Lines({kHeader, "", a150, "next", kPause})},
      {"BytesCopiedUnchanged", "\xb0\xdb\xf9 \x1b[1m\x7f\r\n",
       Lines({kHeader, "", "\xb0\xdb\xf9 \x1b[1m\x7f", kPause})},
      {"FourteenLinesLeaveAnEmptyLastPage", AsInput(Numbered(1, 14)),
       Lines(Concat({{kHeader, ""}, Numbered(1, 14), {kPause, kHeader, "", "", kPause}}))},
      {"FifteenLines", AsInput(Numbered(1, 15)),
       Lines(Concat({{kHeader, ""},
                     Numbered(1, 14),
                     {kPause, kHeader, "", ""},
                     Numbered(15, 15),
                     {kPause}}))},
      {"ThirtyLinesMakeThreePages", AsInput(Numbered(1, 30)),
       Lines(Concat({{kHeader, ""},
                     Numbered(1, 14),
                     {kPause, kHeader, "", ""},
                     Numbered(15, 28),
                     {kPause, kHeader, "", ""},
                     Numbered(29, 30),
                     {kPause}}))},
      {"FourteenthLineWithoutLineEnd", AsInput(Numbered(1, 13)) + "BBS 14",
       Lines(Concat({{kHeader, ""}, Numbered(1, 14), {kPause, kHeader, "", "", kPause}}))},
  };
}

// Both TEST_P bodies below share this parameter, so a row added to PageCases is tested whole and
// split.
class ZeptraPaging : public testing::TestWithParam<PageCase> {};

TEST_P(ZeptraPaging, WholeList) {
  EXPECT_EQ(PageWhole(GetParam().input), GetParam().expected);
}

// A line, a CR LF pair or the Ctrl-Z may straddle two reads of the file.
TEST_P(ZeptraPaging, SameOutputForAnySplitOfTheInput) {
  const std::string& input = GetParam().input;
  // Pieces of one byte separate every CR from its LF; pieces of four cut "one\r\ntwo" into "one\r"
  // and "\ntwo".
  for (std::size_t piece = 1; piece <= 5; ++piece) {
    std::string out;
    // A new Pager for each piece size, because it carries state such as textEnded from one call to
    // the next.
    zeptra::Pager pager;
    zeptra::BeginPages(out);
    // For the empty input this loop never runs, so BeginPages and EndPages alone must give the
    // expected page.
    for (std::size_t at = 0; at < input.size(); at += piece) {
      zeptra::PageInput(pager, std::string_view(input).substr(at, piece), out);
    }
    zeptra::EndPages(pager, out);
    EXPECT_EQ(out, GetParam().expected) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZeptraPaging, testing::ValuesIn(PageCases()),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ZeptraPager, NulInsideALineIsCopied) {
  // The length is given because a plain C string would end at the NUL: a, NUL, b, CR and LF make
  // 5.
  std::string input("a\0b\r\n", 5);
  EXPECT_EQ(PageWhole(input), Lines({kHeader, "", std::string("a\0b", 3), kPause}));
}

TEST(ZeptraPager, NothingAfterCtrlZIsReadInLaterPieces) {
  std::string out;
  zeptra::Pager pager;
  zeptra::BeginPages(out);
  zeptra::PageInput(pager, "one\r\ntwo\x1a", out);
  EXPECT_TRUE(pager.textEnded);
  // These lines must leave no trace, while EndPages still has to finish "two" and the page.
  zeptra::PageInput(pager, "three\r\nfour\r\n", out);
  zeptra::EndPages(pager, out);
  EXPECT_EQ(out, Lines({kHeader, "", "one", "two", kPause}));
}

struct JoinCase {
  std::string directory;
  std::string name;
  std::string expected;
};

// A directory that already ends in a backslash, such as C:\, gets no second one; C:\BBS gets one
// inserted.
TEST(ZeptraJoinDosPath, NoDoubledBackslashAtADriveRoot) {
  const std::vector<JoinCase> cases = {
      {"C:\\BBS", "misc\\bbslist.asc", "C:\\BBS\\misc\\bbslist.asc"},
      {"C:\\", "misc\\bbslist.asc", "C:\\misc\\bbslist.asc"},
      {"D:\\BBS\\NODE1", "misc\\zeptra.asc", "D:\\BBS\\NODE1\\misc\\zeptra.asc"},
      {"E:\\", "misc\\zeptra.asc", "E:\\misc\\zeptra.asc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zeptra::JoinDosPath(c.directory, c.name), c.expected) << c.directory;
  }
}

}  // namespace
