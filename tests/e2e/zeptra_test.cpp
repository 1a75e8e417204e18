// Runs zeptra on small BBS trees and checks the display file byte for byte.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zeptra_pages.h"
#include "tools/bbs_builder.h"

namespace {

using zeptra_pages::kHeader;
using zeptra_pages::kPause;
using zeptra_pages::Lines;
using zeptra_pages::Numbered;

const std::string kBanner = " ZEPTRA external bbslist utility";

std::string AsInput(const std::vector<std::string>& lines) {
  std::string in;
  for (const auto& line : lines) in += line + "\r\n";
  return in;
}

// The display file for whole pages of 14 lines as the sysop expects to see it.
std::string Paged(const std::vector<std::string>& lines) {
  std::vector<std::string> out = {kHeader, ""};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out.push_back(lines[i]);
    if ((i + 1) % 14 == 0) out.insert(out.end(), {kPause, kHeader, "", ""});
  }
  out.push_back(kPause);
  return Lines(out);
}

std::string ReadText(const std::string& hostPath) {
  bbs::Bytes b = bbs::ReadFile(hostPath);
  return std::string(b.begin(), b.end());
}

class ZeptraRun : public testing::Test {
 protected:
  std::string Host(const std::string& rel) const { return tmp_.path() + "/" + rel; }

  // C: is the temporary tree; the program starts in `cwd` below it.
  e2e::RunResult Run(const std::string& cwd = "BBS", const std::vector<std::string>& args = {}) {
    return e2e::RunProgram(ZEPTRA_BINARY, args, Host(cwd), {{"QUILLMAR_DRIVE_C", tmp_.path()}});
  }

  void WriteList(const std::string& text, const std::string& misc = "BBS/misc",
                 const std::string& name = "bbslist.asc") {
    bbs::MakeDirs(Host(misc));
    bbs::WriteText(Host(misc + "/" + name), text);
  }

  support::TempDir tmp_{"zeptra-e2e"};
};

// Nothing but the empty line and the banner line on a good run, and no colour codes when the
// console is not a terminal.
void ExpectQuietRun(const e2e::RunResult& r) {
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.rfind("\n" + kBanner, 0), 0u) << r.output;
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 2) << r.output;
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
}

struct ListCase {
  const char* name;
  std::string input;
  std::string expected;
};

void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<ListCase> ListCases() {
  return {
      {"EmptyList", "", Lines({kHeader, "", "", kPause})},
      {"FourteenLines", AsInput(Numbered(1, 14)), Paged(Numbered(1, 14))},
      {"FifteenLines", AsInput(Numbered(1, 15)), Paged(Numbered(1, 15))},
      {"LineOf200CharactersCutTo150", std::string(200, '*') + "\r\nAfter\r\n",
       Lines({kHeader, "", std::string(150, '*'), "After", kPause})},
      {"LastLineWithoutLineEnd", "First\r\nLast", Lines({kHeader, "", "First", "Last", kPause})},
      {"CtrlZInsideALine", "First\r\nSec\x1aond\r\nThird\r\n",
       Lines({kHeader, "", "First", "Sec", kPause})},
      {"CrLfAgainstLoneLf", "One\r\nTwo\nStill two\rThree\r\n",
       Lines({kHeader, "", "One", "Two\nStill two", "Three", kPause})},
      {"HighBytesAndAnsiCopiedAsTheyAre", "\x1b[1;33m\xb2\xdb Gold BBS \xf9\r\n",
       Lines({kHeader, "", "\x1b[1;33m\xb2\xdb Gold BBS \xf9", kPause})},
  };
}

class ZeptraPagesTheList : public ZeptraRun, public testing::WithParamInterface<ListCase> {};

TEST_P(ZeptraPagesTheList, DisplayFileBytes) {
  WriteList(GetParam().input);
  e2e::RunResult r = Run();
  ExpectQuietRun(r);
  EXPECT_EQ(ReadText(Host("BBS/misc/zeptra.asc")), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Lists, ZeptraPagesTheList, testing::ValuesIn(ListCases()),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ZeptraRun, ListLargerThanOneReadIsPagedWhole) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 3000; ++i) {
    lines.push_back("Line " + std::to_string(i) + " " +
                    std::string(60 + i % 80, static_cast<char>('a' + i % 26)));
  }
  WriteList(AsInput(lines));
  ExpectQuietRun(Run());
  EXPECT_EQ(ReadText(Host("BBS/misc/zeptra.asc")), Paged(lines));
}

// The list is opened before the display file is touched: a good display file stays as it was.
TEST_F(ZeptraRun, MissingListEndsWithTwoAndLeavesTheDisplayFileAsItWas) {
  bbs::MakeDirs(Host("BBS/misc"));
  bbs::WriteText(Host("BBS/misc/zeptra.asc"), "good pages");
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find(" error 2 accessing C:\\BBS\\misc\\bbslist.asc\n  (" + Host("BBS/misc") +
                          "/bbslist.asc: No such file or directory)\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(ReadText(Host("BBS/misc/zeptra.asc")), "good pages");
}

TEST_F(ZeptraRun, MissingMiscDirectoryEndsWithThree) {
  bbs::MakeDirs(Host("BBS"));
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_NE(r.output.find(" error 3 accessing C:\\BBS\\misc\\bbslist.asc\n  (" +
                          Host("BBS/misc/bbslist.asc") + ": No such file or directory)\n"),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(bbs::FileExists(Host("BBS/misc")));
}

TEST_F(ZeptraRun, ReadOnlyDisplayFileEndsWithFiveAndStaysUntouched) {
  WriteList("One\r\n");
  bbs::WriteText(Host("BBS/misc/zeptra.asc"), "old pages");
  ::chmod(Host("BBS/misc/zeptra.asc").c_str(), 0444);
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exitCode, 5) << r.output;
  EXPECT_NE(r.output.find(" error 5 accessing C:\\BBS\\misc\\zeptra.asc\n  (" +
                          Host("BBS/misc/zeptra.asc") + ": read-only)\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(ReadText(Host("BBS/misc/zeptra.asc")), "old pages");
}

// Asked for its options or version, the program answers and changes nothing.
TEST_F(ZeptraRun, HelpAndVersionAnswerAndTouchNothing) {
  WriteList("One\r\n");
  bbs::WriteText(Host("BBS/misc/zeptra.asc"), "old pages");
  const std::string help = "\n" + kBanner +
                           " - part of the vantomir mail tools\n"
                           " pages \\misc\\bbslist.asc of the current directory into "
                           "\\misc\\zeptra.asc\n"
                           " (14 lines a page); takes no parameters\n"
                           " --help, -h, -?, /?  this text\n"
                           " --version           the version\n";
  for (const std::string asked : {"--help", "-h", "-?", "/?", "--HELP", "--version"}) {
    e2e::RunResult r = Run("BBS", {asked});
    EXPECT_EQ(r.exitCode, 0) << asked;
    EXPECT_EQ(r.output, asked == "--version" ? "zeptra version 1.O\n" : help) << asked;
    EXPECT_EQ(ReadText(Host("BBS/misc/zeptra.asc")), "old pages") << asked;
  }
  // Anything else is said and the list paged as ever.
  e2e::RunResult other = Run("BBS", {"now"});
  EXPECT_EQ(other.exitCode, 0) << other.output;
  EXPECT_NE(other.output.find("unknown parameter now, ignored\n"), std::string::npos);
  EXPECT_EQ(ReadText(Host("BBS/misc/zeptra.asc")), Lines({kHeader, "", "One", kPause}));
}

// The program only reads the list, so a list the sysop protected must still be paged.
TEST_F(ZeptraRun, ReadOnlyListIsPaged) {
  WriteList("One\r\nTwo\r\n");
  ::chmod(Host("BBS/misc/bbslist.asc").c_str(), 0444);
  ExpectQuietRun(Run());
  EXPECT_EQ(ReadText(Host("BBS/misc/zeptra.asc")), Lines({kHeader, "", "One", "Two", kPause}));
}

TEST_F(ZeptraRun, SecondRunReplacesTheFirst) {
  WriteList(AsInput(Numbered(1, 20)));
  bbs::WriteText(Host("BBS/misc/zeptra.asc"), std::string(5000, 'z'));
  ExpectQuietRun(Run());
  std::string first = ReadText(Host("BBS/misc/zeptra.asc"));
  EXPECT_EQ(first, Paged(Numbered(1, 20)));
  ExpectQuietRun(Run());
  EXPECT_EQ(ReadText(Host("BBS/misc/zeptra.asc")), first);
}

TEST_F(ZeptraRun, AtADriveRootThePathsHaveNoDoubledBackslash) {
  WriteList("Root BBS\r\n", "misc");
  ExpectQuietRun(Run(""));
  EXPECT_EQ(ReadText(Host("misc/zeptra.asc")), Lines({kHeader, "", "Root BBS", kPause}));

  ::unlink(Host("misc/bbslist.asc").c_str());
  e2e::RunResult r = Run("");
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find("C:\\misc\\bbslist.asc"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("\\\\"), std::string::npos) << r.output;
}

TEST_F(ZeptraRun, UpperCaseNamesAreFoundAndTheNewFileIsLowerCase) {
  WriteList("Shouting BBS\r\n", "BBS/MISC", "BBSLIST.ASC");
  ExpectQuietRun(Run());
  EXPECT_EQ(ReadText(Host("BBS/MISC/zeptra.asc")), Lines({kHeader, "", "Shouting BBS", kPause}));
  EXPECT_FALSE(bbs::FileExists(Host("BBS/misc")));
}

TEST_F(ZeptraRun, DisplayFileInAnotherCaseIsReplacedInPlace) {
  WriteList("One\r\n");
  bbs::WriteText(Host("BBS/misc/ZEPTRA.ASC"), "old pages");
  ExpectQuietRun(Run());
  EXPECT_EQ(ReadText(Host("BBS/misc/ZEPTRA.ASC")), Lines({kHeader, "", "One", kPause}));
  EXPECT_FALSE(bbs::FileExists(Host("BBS/misc/zeptra.asc")));
}

// The log that VANTOMIR_LOG names gets zeptra's start, in its working directory, what the screen
// showed and the end, each line tagged with the program.
TEST_F(ZeptraRun, LogsItsRunWhereTheLogVariableSays) {
  WriteList("One\r\n");
  std::string log = Host("run.log");
  e2e::RunResult r = e2e::RunProgram(ZEPTRA_BINARY, {}, Host("BBS"),
                                     {{"QUILLMAR_DRIVE_C", tmp_.path()}, {"VANTOMIR_LOG", log}});
  ExpectQuietRun(r);
  std::string text = ReadText(log);
  std::size_t start = text.find(" zeptra[");
  std::size_t banner = text.find("] " + kBanner);
  std::size_t end = text.find("] end: exit code 0\n");
  EXPECT_NE(text.find("] start: zeptra, in " + Host("BBS") + "\n"), std::string::npos) << text;
  EXPECT_EQ(start, text.find(' ') + 9) << text;  // after the date and the time
  EXPECT_NE(banner, std::string::npos) << text;
  EXPECT_NE(end, std::string::npos) << text;
  EXPECT_LT(banner, end) << text;
}

TEST_F(ZeptraRun, WorkingDirectoryOnNoDriveEndsNonzero) {
  bbs::MakeDirs(Host("C"));
  bbs::MakeDirs(Host("BBS/misc"));
  e2e::RunResult r =
      e2e::RunProgram(ZEPTRA_BINARY, {}, Host("BBS"), {{"QUILLMAR_DRIVE_C", Host("C")}});
  EXPECT_NE(r.exitCode, 0) << r.output;
  EXPECT_FALSE(bbs::FileExists(Host("BBS/misc/zeptra.asc")));
}

// No room at all: the first write fails as on a full disk (the limit and the ignored signal
// are inherited by the program).
TEST_F(ZeptraRun, FullDiskEndsWith101) {
  WriteList("One\r\n");
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit none = old;
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  e2e::RunResult r = Run();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r.exitCode, 101) << r.output;
}

// A device under the display file's name is no file to write: refused, never written to.
TEST_F(ZeptraRun, DeviceUnderTheDisplayFileNameIsRefused) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  WriteList("One\r\n");
  ASSERT_EQ(::symlink("/dev/full", Host("BBS/misc/zeptra.asc").c_str()), 0);
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exitCode, 5) << r.output;
}

// A disk that fills up in the middle of the list: the run stops there, not at the end.
TEST_F(ZeptraRun, DiskFillingMidwayEndsWith101) {
  constexpr rlim_t kRoom = 16 * 1024;
  std::vector<std::string> lines;
  for (int i = 1; lines.size() < 4 * kRoom / 8; ++i) lines.push_back("Line " + std::to_string(i));
  WriteList(AsInput(lines));
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  if (old.rlim_max != RLIM_INFINITY && old.rlim_max < kRoom) GTEST_SKIP() << "file size limit";
  // The limit and the ignored signal are inherited by the program, which then sees a write
  // fail as on a full disk.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = kRoom;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  e2e::RunResult r = Run();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r.exitCode, 101) << r.output;
  std::string partial = ReadText(Host("BBS/misc/zeptra.asc"));
  EXPECT_LE(partial.size(), kRoom);
  EXPECT_EQ(Paged(lines).rfind(partial, 0), 0u) << "not a start of the display file";
}

}  // namespace
