// vantomir --emit-lines: the packer's NETMAIL and AREA lines from the BBS's lists, a comment
// with the reason for each area that cannot have one, and no file of the tree changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/tree_snapshot.h"

namespace e2e {
namespace {

// Runs the program with --emit-lines on a prepared BBS tree and compares its output text and exit
// code with lines built from the same tree. A test first writes the area list and any directories
// or tag map, then calls Emit, which wraps the run in two snapshots, and Body, which cuts the
// output down to the part that can be compared. Area and NetmailLine build the expected lines with
// host paths of this run's tree. Exit code 0 is expected when no area is left out, and 1 when one
// is or when a problem is reported.
class PackerLinesTest : public BbsTest {
 protected:
  // The lines, with the tree compared before and after.
  RunResult Emit(const std::vector<std::string>& args = {}, EnvList env = {}) {
    auto before = Snapshot(dir_.path());
    std::vector<std::string> all = {"--emit-lines"};
    all.insert(all.end(), args.begin(), args.end());
    RunResult r = Vantomir(all, std::move(env));
    // This check does not stop the test, so the caller still gets the result and can show the
    // output.
    EXPECT_EQ(Snapshot(dir_.path()), before) << "--emit-lines changed the tree";
    return r;
  }

  // The output without its first line (which names QUILLMAR.DAT with its host path).
  static std::vector<std::string> Body(const RunResult& r) {
    std::vector<std::string> lines = Lines(r.output);
    EXPECT_FALSE(lines.empty());
    // The expectation above only records a failure, so erasing from an empty list has to be
    // guarded here.
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  // The tag is written as given, so callers pass it as the program prints it: in capitals, or as
  // the tag map spells it.
  std::string Area(const std::string& tag, const std::string& dir,
                   const std::string& address = "2:250/10") {
    return "AREA \"" + tag + "\" " + address + " MSG \"" + Host(dir) + "\"";
  }

  std::string NetmailLine() {
    return "NETMAIL \"NETMAIL\" 2:250/10 MSG \"" + Host("BBS/NETMAIL") + "\"";
  }
};

// A case's place in the table is its area number in the messages, counted from 1: GONE is fourth
// and is reported as area 4. Inserting or moving a case changes the numbers in the expected lines,
// including "area 1 chat" in the CHAT2 case.
struct AreaCase {
  const char* name;
  bbs::AreaSpec area;  // its directory made when it lies under C:\BBS\ECHO\ and is plain
  // False for CHAT2 because its directory, spelled chat, has to resolve to the CHAT directory made
  // for area 1.
  bool makeDirectory;
  // Empty means that the area gets neither a line nor a comment, as with LOCAL's type 3.
  std::string line;  // "%" stands for the host directory of the tree
};

TEST_F(PackerLinesTest, EachAreaGetsItsLineOrACommentWithTheReason) {
  const std::string tree = dir_.path();
  bbs::AreaSpec second{"ZONE1", "C:\\BBS\\ECHO\\ZONE1\\", 0, 2};
  second.addressIndex = 1;
  bbs::AreaSpec emptyAddress{"NOWHERE", "C:\\BBS\\ECHO\\NOWHERE\\", 0, 1};
  emptyAddress.addressIndex = 5;
  std::vector<AreaCase> cases = {
      {"plain",
       {"chat", "C:\\BBS\\ECHO\\CHAT\\", 0, 1},
       true,
       "AREA \"CHAT\" 2:250/10 MSG \"%/BBS/ECHO/CHAT\""},
      {"address entry 1", second, true, "AREA \"ZONE1\" 1:100/200 MSG \"%/BBS/ECHO/ZONE1\""},
      {"other type", {"LOCAL", "C:\\BBS\\ECHO\\LOCAL\\", 0, 3}, true, ""},
      {"missing",
       {"GONE", "C:\\BBS\\ECHO\\GONE\\", 0, 1},
       false,
       "; area 4 GONE left out: directory C:\\BBS\\ECHO\\GONE\\ does not exist "
       "(%/BBS/ECHO/GONE)"},
      {"unmapped",
       {"FAR", "Q:\\ECHO\\FAR\\", 0, 1},
       false,
       "; area 5 FAR left out: directory Q:\\ECHO\\FAR\\ is on drive Q:, which is not mapped "
       "(QUILLMAR_DRIVE_Q is not set)"},
      {"taken directory",
       {"CHAT2", "C:\\BBS\\ECHO\\chat\\", 0, 1},
       false,
       "; area 6 CHAT2 left out: directory %/BBS/ECHO/CHAT is that of area 1 chat"},
      {"quote in tag",
       {"A\"B", "C:\\BBS\\ECHO\\QUOTE\\", 0, 1},
       true,
       "; area 7 A\"B left out: tag A\"B holds a double quote"},
      {"packer's own tag",
       {"BAD", "C:\\BBS\\ECHO\\BADMAIL\\", 0, 1},
       true,
       "; area 8 BAD left out: tag BAD is one the packer keeps for itself"},
      {"tag taken",
       {"NETMAIL", "C:\\BBS\\ECHO\\NETECHO\\", 0, 1},
       true,
       "; area 9 NETMAIL left out: tag NETMAIL is given to an area above"},
      {"empty address", emptyAddress, true,
       "; area 10 NOWHERE left out: its address entry is empty"},
  };
  std::vector<bbs::AreaSpec> areas;
  // The NETMAIL line comes before all areas, which is why the echo area tagged NETMAIL finds its
  // tag taken.
  std::vector<std::string> want = {NetmailLine()};
  for (const auto& c : cases) {
    areas.push_back(c.area);
    std::string dir = c.area.msgDirectory.substr(3);
    for (char& ch : dir) ch = ch == '\\' ? '/' : ch;
    if (c.makeDirectory) bbs::MakeDirs(Host(dir));
    std::string line = c.line;
    // Replaces until no % is left, so the tree's own path must not contain one.
    for (std::size_t at; (at = line.find('%')) != std::string::npos;) line.replace(at, 1, tree);
    if (!line.empty()) want.push_back(line);
  }
  // NETMAIL, CHAT and ZONE1 make 3 lines; seven areas get a comment. LOCAL is in neither count.
  want.push_back("; 3 lines written, 7 left out");
  bbs::WriteAreas(tree_, areas);
  RunResult r = Emit();
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(Body(r), want) << r.output;
}

TEST_F(PackerLinesTest, ATagMapRenamesTheAreasItNames) {
  bbs::WriteAreas(tree_, {EchoArea("CHAT"), EchoArea("LINUX")});
  // The comment, the blank line and the CR LF endings must all be accepted, and chat must match
  // area CHAT whatever the case. LINUX is not in the map and keeps its own tag.
  bbs::WriteText(Host("BBS/TAGS.TXT"), "; tags of our feed\r\n\r\nchat  R25_CHAT\r\n");
  RunResult r = Emit({"tags.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Body(r), (std::vector<std::string>{NetmailLine(), Area("R25_CHAT", "BBS/ECHO/CHAT"),
                                               Area("LINUX", "BBS/ECHO/LINUX"),
                                               "; 3 lines written, 0 left out"}));
}

struct MapCase {
  const char* name;
  std::string text;  // of TAGS.TXT; empty: no such file
  std::string problem;
};

TEST_F(PackerLinesTest, AWrongTagMapEndsWithOne) {
  bbs::WriteAreas(tree_, {EchoArea("CHAT")});
  const std::vector<MapCase> cases = {
      {"missing", "", "; problem: tag map TAGS.TXT cannot be opened"},
      {"one word", "CHAT\n", "; problem: tag map TAGS.TXT line 1: a base name and a tag expected"},
      {"mapped twice", "CHAT A\nchat B\n",
       "; problem: tag map TAGS.TXT line 2: chat is mapped on line 1"},
      {"no such area", "CHAT A\nGAMES B\n",
       "; problem: tag map TAGS.TXT line 2: no area GAMES is handled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the map of the previous case; removing a file that is not there is no error, so the
    // first case passes too.
    std::filesystem::remove(Host("BBS/TAGS.TXT"));
    if (!c.text.empty()) bbs::WriteText(Host("BBS/TAGS.TXT"), c.text);
    RunResult r = Emit({"TAGS.TXT"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    // Only the problem text is looked for, so other output around it does not matter.
    EXPECT_NE(r.output.find(c.problem), std::string::npos) << r.output;
  }
}

// A path that would end the packer's quoted word early is never written into a line.
TEST_F(PackerLinesTest, AHostPathThatCannotBeQuotedIsACommentInstead) {
  // The directory exists, so the double quote in its path is the only reason left for leaving the
  // area out.
  bbs::MakeDirs(Host("BBS/ECHO/A\"B"));
  bbs::WriteAreas(tree_, {{"QUOTED", "C:\\BBS\\ECHO\\A\"B\\", 0, 1}});
  RunResult r = Emit();
  EXPECT_EQ(r.exitCode, 1) << r.output;
  std::vector<std::string> body = Body(r);
  // Stops the test before body[1] is read: the NETMAIL line, the comment and the closing count are
  // expected.
  ASSERT_EQ(body.size(), 3u) << r.output;
  EXPECT_EQ(body[1], "; area 1 QUOTED left out: its host path " + Host("BBS/ECHO/A\"B") +
                         " holds a double quote");
}

TEST_F(PackerLinesTest, WithoutAConfigurationNothingButAProblemIsWritten) {
  std::filesystem::remove(Host("BBS/QUILLMAR.DAT"));
  // PATH is searched as well, so it is pointed at nothing to keep a configuration elsewhere on the
  // machine from being found.
  RunResult r = Emit({}, {{"PATH", "/nonexistent"}});
  EXPECT_EQ(r.exitCode, 1);
  // Compared whole rather than through Body, which would drop the first line, here the only one.
  EXPECT_EQ(r.output,
            "; problem: QUILLMAR.DAT is neither in the current directory nor in a directory of "
            "PATH\n");
}

// Matched whole: no spelling of it is taken for an action, whatever the case.
TEST_F(PackerLinesTest, TheOptionIsNoActionAndChangesNothing) {
  // New mail flagged in the area and a stored message in its directory give a toss or a scan
  // something to do, so an unchanged tree shows that neither ran.
  bbs::MakeDirs(Host("BBS/ECHO/CHAT"));
  bbs::WriteAreas(tree_, {{"CHAT", "C:\\BBS\\ECHO\\CHAT\\", bbs::kAreaNewMail, 1}});
  bbs::WriteFile(Host("BBS/ECHO/CHAT/2.msg"), bbs::StoredMessage({}));
  for (const char* spelling : {"--emit-lines", "--EMIT-LINES"}) {
    auto before = Snapshot(dir_.path());
    // Called directly because Emit would put its own --emit-lines in front of the spelling under
    // test.
    RunResult r = Vantomir({spelling});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.rfind("; CrashMail II area lines", 0), 0u) << r.output;
    EXPECT_EQ(Snapshot(dir_.path()), before) << spelling;
  }
}

}  // namespace
}  // namespace e2e
