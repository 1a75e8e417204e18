// What a run reports: the console off and on a terminal, the summary, the log, the warnings.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <regex>

#include "tests/e2e/background_program.h"
#include "tests/e2e/bbs_fixture.h"

namespace e2e {
namespace {

using bbs::Bytes;

// The defaults are enough for a toss that counts messages. A test that needs a particular body,
// such as the 40000-byte one among the warnings, passes its own text.
bbs::StoredSpec Echo(const std::string& subject, const std::string& text = "Hello.\r") {
  bbs::StoredSpec m;
  m.from = "Alice Walker";
  m.subject = subject;
  m.text = text;
  return m;
}

// Origin and destination share net 250, so the node decides whose mail it is: 10 is the tree's own
// address and gets imported, while 11 belongs to another system and is skipped.
bbs::StoredSpec Netmail(const std::string& to, std::uint16_t node) {
  bbs::StoredSpec m;
  m.from = "Erin Hall";
  m.to = to;
  m.destNet = 250;
  m.destNode = node;
  m.origNet = 250;
  m.origNode = 33;
  m.text = "Hello.\r";
  return m;
}

// The number becomes the file name without padding, so 2 gives 2.MSG and 10000 gives 10000.MSG.
// The directory is relative to the tree's root, with forward slashes.
void WriteMsg(const bbs::Tree& tree, const std::string& dir, int number, const bbs::StoredSpec& m) {
  bbs::WriteFile(tree.Host(dir + "/" + std::to_string(number) + ".MSG"), bbs::StoredMessage(m));
}

// The mark is one 16-bit word, so the buffer needs its two bytes before PutWord fills it. The file
// holds nothing else.
void WriteMark(const bbs::Tree& tree, const std::string& dir, std::uint16_t mark) {
  Bytes b(2);
  bbs::PutWord(b, 0, mark);
  bbs::WriteFile(tree.Host(dir + "/HI_WATER.MRK"), b);
}

// The run's time, which no two runs share.
std::string WithoutTime(const std::string& text) {
  // The pattern wants exactly two decimals, so "took 0.03 s" becomes "took T s". A time printed in
  // another form stays as it is and fails the comparison.
  return std::regex_replace(text, std::regex("took [0-9]+\\.[0-9][0-9] s"), "took T s");
}

// Gives the time in the layout of the log's stamps. The fields are zero-padded and run from year
// to second, so comparing two such strings as text also compares them in time.
std::string LocalNow() {
  // Not time(): it reads the clock as of the last tick, a second behind the programs' clock
  // just after a second begins.
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Adds no padding itself: the caller passes the name already right-aligned to eight columns, such
// as " GENERAL" or "   AREA0".
std::string AreaLine(const std::string& padded, const std::string& text) {
  return kBullet + " scanning: " + padded + " - " + text + "\n";
}

class RunReportTest : public BbsTest {
 protected:
  // The log lies in the root of the temporary tree, beside the BBS directory and not in it.
  std::string LogPath() const { return dir_.path() + "/mail.log"; }
  // Reads the whole file afresh on each call, so a test can poll it while a program is still
  // writing.
  std::string Log() const {
    Bytes b = bbs::ReadFile(LogPath());
    return std::string(b.begin(), b.end());
  }
};

// A toss of many messages, five-digit numbers among them, in a tree built afresh for each run.
void ManyMessages(const bbs::Tree& tree) {
  // Both runs of the console comparison need the same input, so the area is spelled out here from
  // the tree passed in and takes nothing from the fixture.
  bbs::MakeDirs(tree.Host("BBS/ECHO/GENERAL"));
  bbs::WriteAreas(tree, {bbs::AreaSpec{"GENERAL", "C:\\BBS\\ECHO\\GENERAL\\", 0, 1}});
  // Echo numbers start at 2 because a toss without a mark does not take in message 1. Netmail has
  // no such gap and starts at 1 below.
  for (int n = 2; n <= 300; ++n) WriteMsg(tree, "BBS/ECHO/GENERAL", n, Echo("n"));
  for (int n = 10000; n <= 10004; ++n) WriteMsg(tree, "BBS/ECHO/GENERAL", n, Echo("n"));
  WriteMsg(tree, "BBS/NETMAIL", 1, Netmail("John Smith", 10));
  WriteMsg(tree, "BBS/NETMAIL", 2, Netmail("John Smith", 10));
}

// Tosses the same mail twice, once on a pseudo-terminal and once into a pipe, and expects the same
// visible text from both.
TEST_F(RunReportTest, PipedConsoleIsWhatTheTerminalShows) {
  ManyMessages(tree_);
  RunResult terminal =
      RunOnTerminal(VANTOMIR_BINARY, {"-T"}, Host("BBS"),
                    {{"QUILLMAR_DRIVE_C", dir_.path()}, {"TERM", "xterm"}, {"NO_COLOR", ""}});
  // Code -1 means that no terminal could be had, which says nothing about the program, so the test
  // is skipped and does not fail.
  if (terminal.exitCode == -1) GTEST_SKIP() << "no pseudo-terminal";
  // The second run needs a tree of its own: the first toss has already taken in the messages, and
  // a repeat in the same tree would report no posts.
  support::TempDir other{"vantomir-e2e"};
  bbs::Tree copy = bbs::MakeStandardTree(other.path(), {{2, 250, 10, 0}, {1, 100, 200, 0}});
  bbs::WriteUsers(copy, {"JOHN SMITH", "MARY JONES", "SYSOP"});
  ManyMessages(copy);
  RunResult piped =
      RunProgram(VANTOMIR_BINARY, {"-T"}, copy.Host("BBS"), {{"QUILLMAR_DRIVE_C", other.path()}});

  ASSERT_EQ(terminal.exitCode, 0) << terminal.output;
  ASSERT_EQ(piped.exitCode, 0) << piped.output;
  // Newline is the one control byte allowed in piped output. Bytes from 0x80 up pass because the
  // bullet and glyphs are UTF-8. The cast matters where char is signed: 0xE2 would otherwise be
  // negative and fail the range test.
  for (char c : piped.output) {
    auto b = static_cast<unsigned char>(c);
    ASSERT_TRUE(c == '\n' || (b >= 0x20 && b != 0x7F)) << "byte " << int{b} << " in\n"
                                                       << piped.output;
  }
  EXPECT_EQ(WithoutTime(piped.output), WithoutTime(Shown(terminal.output)));
  // Proves that the terminal run really drew on a screen. Without the clear-screen sequence the
  // comparison above could be between two plain outputs.
  EXPECT_NE(terminal.output.find("\x1b[2J"), std::string::npos);
  // Four columns; a wider number is backed over by as many backspaces as it took, so that
  // numbers of 10,000 and more do not creep.
  EXPECT_NE(terminal.output.find("   2\b\b\b\b   3"), std::string::npos);
  EXPECT_NE(terminal.output.find(" 300\b\b\b\b10000"), std::string::npos);
  EXPECT_NE(terminal.output.find("10003\b\b\b\b\b10004"), std::string::npos);
  // The running count collapses to its last value in the pipe: the line ends in 10004, with none
  // of the numbers shown before it.
  EXPECT_NE(piped.output.find(AreaLine(" GENERAL", "10004")), std::string::npos) << piped.output;
}

// The build member is a plain function pointer, so the lambdas in the table can capture nothing
// and work from the tree they are given. The summary leaves out the common start and the time,
// which the test adds.
struct SummaryCase {
  const char* name;
  std::vector<std::string> args;
  void (*build)(const bbs::Tree& tree);
  const char* summary;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name where
// it would otherwise dump the struct's bytes.
void PrintTo(const SummaryCase& c, std::ostream* os) {
  *os << c.name;
}

class SummaryTest : public BbsTest, public ::testing::WithParamInterface<SummaryCase> {};

// The flags decide the kind of message: with kMsgNetmail set it gets a named recipient and both
// addresses, otherwise it is addressed to ALL.
bbs::RecordSpec Local(const std::string& subject, std::uint8_t flags = 0) {
  bbs::RecordSpec r;
  r.fromName1 = "SYSOP";
  r.toName1 = "ALL";
  r.subject = subject;
  r.flags = flags;
  if ((flags & bbs::kMsgNetmail) != 0) {
    r.toName1 = "FRANK LANE";
    r.orig = {2, 250, 10, 0};
    r.dest = {1, 100, 200, 0};
  }
  return r;
}

// Builds header and text side by side: each call appends a message's text to the shared dat and
// returns its header record, which goes into hdr in the same order. Both files are written at the
// end, and an empty list gives two empty files.
void WriteBase(const bbs::Tree& tree, const std::string& name,
               const std::vector<bbs::RecordSpec>& records) {
  Bytes hdr, dat;
  for (const auto& r : records) {
    Bytes rec = bbs::AppendLocalMessage(dat, r, {"Text."});
    hdr.insert(hdr.end(), rec.begin(), rec.end());
  }
  bbs::WriteFile(tree.Host("BBS/MSGS/" + name + ".HDR"), hdr);
  bbs::WriteFile(tree.Host("BBS/MSGS/" + name + ".DAT"), dat);
}

// Also creates the area's directory. The call stands among the arguments of WriteAreas, so the
// directory exists before the area file is written.
bbs::AreaSpec Area(const bbs::Tree& tree, const std::string& name, std::uint16_t flags = 0) {
  bbs::MakeDirs(tree.Host("BBS/ECHO/" + name));
  return bbs::AreaSpec{name, "C:\\BBS\\ECHO\\" + name + "\\", flags, 1};
}

// Each build puts in messages that must be counted differently, so that a mix-up between two
// counters changes the expected line.
const SummaryCase kSummaries[] = {
    {"toss",
     {"-T"},
     [](const bbs::Tree& tree) {
       // Imported are netmail 1 and echo messages 2 to 4, which makes 4. Skipped are netmail 2 and
       // the 100-byte file, which makes 2. Netmail counts as an area beside GENERAL.
       bbs::WriteAreas(tree, {Area(tree, "GENERAL")});
       WriteMsg(tree, "BBS/NETMAIL", 1, Netmail("John Smith", 10));
       WriteMsg(tree, "BBS/NETMAIL", 2, Netmail("John Smith", 11));  // not ours
       for (int n = 2; n <= 4; ++n) WriteMsg(tree, "BBS/ECHO/GENERAL", n, Echo("e"));
       bbs::WriteFile(tree.Host("BBS/ECHO/GENERAL/5.MSG"), Bytes(100, 'x'));  // too short
     },
     "toss 4 imported, 0 kept back, 2 skipped, 0 failed in 2 areas"},
    {"scan",
     {"-S"},
     [](const bbs::Tree& tree) {
       bbs::WriteAreas(tree, {Area(tree, "GENERAL", bbs::kAreaNewMail),
                              Area(tree, "WAITING", bbs::kAreaNewMail)});
       // One netmail plus "a" and "b" make 3 exported. "old" is already sent and appears in no
       // counter. EMAIL, GENERAL and WAITING are the 3 areas.
       WriteBase(tree, "EMAIL", {Local("net", bbs::kMsgNetmail)});
       WriteBase(tree, "GENERAL", {Local("a"), Local("old", bbs::kMsgSent), Local("b")});
       // Incoming mail not yet tossed keeps the area's own mail back.
       WriteBase(tree, "WAITING", {Local("c")});
       WriteMsg(tree, "BBS/ECHO/WAITING", 2, Echo("in"));
     },
     "scan 3 exported, 1 kept back, 0 skipped, 0 failed in 3 areas"},
    {"purge",
     {"-P", "-N"},
     [](const bbs::Tree& tree) {
       // Messages 1 and 2 are deleted and 3 is kept back, while 4.TXT is no stored message and is
       // not counted. With -N netmail stays out, which leaves 1 area.
       bbs::WriteAreas(tree, {Area(tree, "GENERAL")});
       for (const char* f : {"1.MSG", "2.msg", "3.MSG", "4.TXT"}) {
         bbs::WriteText(tree.Host(std::string("BBS/ECHO/GENERAL/") + f), "x");
       }
       ::chmod(tree.Host("BBS/ECHO/GENERAL/3.MSG").c_str(), 0444);
       // All tossed: only the read-only one stays.
       bbs::WriteFile(tree.Host("BBS/ECHO/GENERAL/HI_WATER.MRK"), {3, 0});
     },
     "purge 2 deleted, 1 kept back, 0 skipped, 0 failed in 1 area"},
};

// Compares the whole last line, so a warning or any other text printed after the summary fails the
// test too.
TEST_P(SummaryTest, LastLineCountsWhatTheRunDid) {
  GetParam().build(tree_);
  RunResult r = Vantomir(GetParam().args);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::vector<std::string> lines = Lines(r.output);
  // Calling back() on an empty vector is undefined, so a run without output has to stop here.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(WithoutTime(lines.back()), kSummaryStart + GetParam().summary + "; took T s")
      << r.output;
}

// The case name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Actions, SummaryTest, ::testing::ValuesIn(kSummaries),
                         [](const auto& each) { return std::string(each.param.name); });

// Each log line: the local time, the program and its process id, the text.
const std::regex kLogLine(
    "([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}) (vantomir|zeptra)\\[[0-9]+\\] (.*)");

TEST_F(RunReportTest, LogIsAppendedRunAfterRunWithTimeStamps) {
  bbs::WriteAreas(tree_, {EchoArea("GENERAL")});
  for (int n = 2; n <= 4; ++n) WriteMsg(tree_, "BBS/ECHO/GENERAL", n, Echo("e"));
  bbs::MakeDirs(Host("BBS/misc"));
  bbs::WriteText(Host("BBS/misc/bbslist.asc"), "A BBS\r\n");
  EnvList env = {{"VANTOMIR_LOG", LogPath()}};
  // Taken before the first run and after the last, these two times enclose every stamp. They have
  // whole seconds like the stamps, hence the comparisons that allow equality.
  std::string before = LocalNow();
  ASSERT_EQ(Vantomir({"-T", "-N"}, env).exitCode, 0);
  ASSERT_EQ(Vantomir({"-T", "-N"}, env).exitCode, 0);
  ASSERT_EQ(Zeptra(env).exitCode, 0);
  std::string after = LocalNow();

  std::vector<std::string> texts;
  for (const std::string& line : Lines(Log())) {
    std::smatch m;
    // The match covers the entire line, so a line without stamp or process id stops the test.
    // Group 1 is the time, 2 the program and 3 the text.
    ASSERT_TRUE(std::regex_match(line, m, kLogLine)) << line;
    EXPECT_LE(before, m[1].str()) << line;
    EXPECT_GE(after, m[1].str()) << line;
    // Stamp and process id differ from run to run and are dropped here, which lets the rest be
    // compared with fixed texts.
    texts.push_back(m[2].str() + ": " + WithoutTime(m[3].str()));
  }
  const std::string in = ", in " + Host("BBS");
  const std::string tossed = "toss 3 imported, 0 kept back, 0 skipped, 0 failed in 1 area";
  const std::string none = "toss 0 imported, 0 kept back, 0 skipped, 0 failed in 1 area";
  // The second toss finds nothing above the mark, so its area line has no "numbers" part. The
  // exact list also proves that later runs append and do not start the log anew.
  const std::vector<std::string> expected = {
      "vantomir: start: vantomir 1.O, toss, parameters -T -N" + in,
      "vantomir: " + kBullet + " scanning:  GENERAL -    4",
      "vantomir: area GENERAL toss: 3 imported, 0 kept back, 0 skipped, 0 failed, numbers 2-4, "
      "in C:\\BBS\\ECHO\\GENERAL\\",
      "vantomir: done: " + tossed + "; took T s",
      "vantomir: end: " + tossed + "; took T s, exit code 0",
      "vantomir: start: vantomir 1.O, toss, parameters -T -N" + in,
      "vantomir: " + kBullet + " scanning:  GENERAL - no posts   ",
      "vantomir: area GENERAL toss: 0 imported, 0 kept back, 0 skipped, 0 failed, in "
      "C:\\BBS\\ECHO\\GENERAL\\",
      "vantomir: done: " + none + "; took T s",
      "vantomir: end: " + none + "; took T s, exit code 0",
      "zeptra: start: zeptra" + in,
      "zeptra:  ZEPTRA external bbslist utility - part of the vantomir mail tools",
      "zeptra: end: exit code 0",
  };
  EXPECT_EQ(texts, expected);
}

TEST_F(RunReportTest, LinesOfRunsLoggingAtOnceStayWhole) {
  bbs::WriteAreas(tree_, {EchoArea("GENERAL")});
  for (int n = 2; n <= 400; ++n) WriteMsg(tree_, "BBS/ECHO/GENERAL", n, Echo("e"));
  // StartProgram strips the inherited drive variables and adds only what it is given, so the C:
  // drive must be named here.
  EnvList env = {{"VANTOMIR_LOG", LogPath()}, {"QUILLMAR_DRIVE_C", dir_.path()}};
  // Both run at once; the second waits for the first's lock and logs while it runs.
  int outA = -1, outB = -1;
  pid_t a = StartProgram(VANTOMIR_BINARY, {"-T"}, Host("BBS"), env, outA);
  pid_t b = StartProgram(VANTOMIR_BINARY, {"-S", "-A"}, Host("BBS"), env, outB);
  // Each pipe is read to its end before waiting for the child: a child with a full pipe would sit
  // in its write and not exit. The read gives 0 once the writing end is closed.
  for (int fd : {outA, outB}) {
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
  }
  int status = 0;
  ::waitpid(a, &status, 0);
  ::waitpid(b, &status, 0);
  // The pattern catches a line torn apart by the other run, since one piece would lack its stamp.
  // The count of end lines shows that both runs logged through to their finish.
  int ends = 0;
  for (const std::string& line : Lines(Log())) {
    EXPECT_TRUE(std::regex_match(line, kLogLine)) << line;
    if (line.find("] end: ") != std::string::npos) ++ends;
  }
  EXPECT_EQ(ends, 2) << Log();
}

// A run whose output goes into a pipe (cron, a mail event's log) killed midway: every console
// line it had completed is in the pipe. The log, which gets each line just after the console
// does, tells which lines those are. The pipe is read only after the kill and holds no more
// than a few lines' worth, so the run is still there to be killed, waiting to write.
TEST_F(RunReportTest, AKilledRunLeavesEveryLineItCompletedInThePipe) {
  // An area line takes at least 34 bytes besides its bullet, so 400 of them need over 13,000
  // bytes, far more than the 4096 the pipe holds.
  std::vector<bbs::AreaSpec> areas;
  for (int a = 1; a <= 400; ++a) areas.push_back(EchoArea("AREA" + std::to_string(a)));
  bbs::WriteAreas(tree_, areas);
  constexpr int kPipeBytes = 4096;
  BackgroundProgram run(VANTOMIR_BINARY, {"-T", "-N"}, Host("BBS"),
                        {{"QUILLMAR_DRIVE_C", dir_.path()}, {"VANTOMIR_LOG", LogPath()}},
                        kPipeBytes);
  const std::string areaLine = kBullet + " scanning: ";
  // Lists the area lines logged so far. A log that does not exist yet gives an empty list, which
  // the waiting loop below takes as "not started". Calling rfind with position 0 tests for a
  // prefix.
  auto completed = [&] {
    std::vector<std::string> texts;
    if (!bbs::FileExists(LogPath())) return texts;
    for (const std::string& line : Lines(Log())) {
      std::smatch m;
      if (std::regex_match(line, m, kLogLine) && m[3].str().rfind(areaLine, 0) == 0) {
        texts.push_back(m[3].str());
      }
    }
    return texts;
  };
  // Up to 60000 sleeps of a millisecond give a slow host about a minute. The assertion ends the
  // wait if no area line turns up.
  for (int wait = 0; completed().empty(); ++wait) {
    ASSERT_LT(wait, 60000) << "no area line in the log";
    ::usleep(1000);
  }
  run.Kill();
  RunResult r = run.Finish();
  // SIGKILL is 9, so 137 is expected. Another code means the run finished by itself and the test
  // would have shown nothing about a kill.
  ASSERT_EQ(r.exitCode, 128 + SIGKILL) << "the run ended before the kill:\n" << r.output;
  // The log is read again after the kill, because more lines may have been completed since the
  // loop saw the first one.
  std::vector<std::string> logged = completed();
  ASSERT_FALSE(logged.empty());
  std::vector<std::string> piped = Lines(r.output);
  // Checks one direction: each logged line must be in the pipe. A line in the pipe but not in the
  // log is allowed, since the kill may fall between the two writes.
  auto missing = std::find_if(logged.begin(), logged.end(), [&](const std::string& text) {
    return std::find(piped.begin(), piped.end(), text) == piped.end();
  });
  if (missing != logged.end()) {
    ADD_FAILURE() << "\"" << *missing << "\" is in the log but not in the pipe:\n" << r.output;
  }
}

TEST_F(RunReportTest, LogThatCannotBeWrittenIsSaidOnceAndChangesNothing) {
  struct Case {
    std::string path;
    const char* trouble;
  };
  // A FIFO that nobody reads must not hold the mail event up.
  const std::string fifo = dir_.path() + "/log.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The directory and the FIFO fail when opened, while /dev/full opens and fails at the write, so
  // both messages are covered. Opening a FIFO without a reader fails at once only in non-blocking
  // mode, otherwise it would wait.
  const Case cases[] = {
      {dir_.path(), "cannot be opened: Is a directory"},
      {"/dev/full", "cannot be written: No space left on device"},
      {fifo, "cannot be opened: No such device or address"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A host without /dev/full leaves that case out.
    if (!bbs::FileExists(c.path)) continue;
    // Each case gets a new area, AREA0 first, so the base of an earlier case cannot add to the 3
    // records expected below.
    const std::string name = "AREA" + std::to_string(index++);
    bbs::WriteAreas(tree_, {EchoArea(name)});
    for (int n = 2; n <= 4; ++n) WriteMsg(tree_, "BBS/ECHO/" + name, n, Echo("e"));
    RunResult r = Vantomir({"-T", "-N"}, {{"VANTOMIR_LOG", c.path}});
    EXPECT_EQ(r.exitCode, 0);
    // The whole output is compared: the complaint comes once, ahead of the area's line, and the
    // line itself is the usual one.
    EXPECT_EQ(AfterBanner(r.output), "log file " + c.path + " " + c.trouble +
                                         "; going on without it\n" +
                                         AreaLine("   " + name, "   4"));
    // The base is created with a lower-case name.
    std::string lower = "area" + std::to_string(index - 1);
    EXPECT_EQ(bbs::RecordCount(bbs::ReadFile(Host("BBS/MSGS/" + lower + ".hdr"))), 3u);
  }
}

// The warning is given without its "warning: " prefix, because console and log put different text
// in front of it.
struct WarningCase {
  const char* name;
  std::vector<std::string> args;
  void (*build)(const bbs::Tree& tree);
  const char* line;  // the area's line after the bullet
  const char* warning;
};

void PrintTo(const WarningCase& c, std::ostream* os) {
  *os << c.name;
}

class WarningTest : public RunReportTest, public ::testing::WithParamInterface<WarningCase> {};

// Each case uses -N with one area, or -O for netmail alone, so the expected output is exactly one
// area line and one warning.
const WarningCase kWarnings[] = {
    {"TextCut",
     {"-T", "-N"},
     [](const bbs::Tree& tree) {
       bbs::WriteAreas(tree, {Area(tree, "GENERAL")});
       // 40000 bytes exceed the limit of 32767. The message is still imported, so the area line
       // shows its number as usual.
       WriteMsg(tree, "BBS/ECHO/GENERAL", 2, Echo("long", std::string(40000, 'a')));
     },
     " scanning:  GENERAL -    2",
     "C:\\BBS\\ECHO\\GENERAL\\2.MSG has more than 32767 bytes of text: cut there"},
    {"TooShort",
     {"-T", "-N"},
     [](const bbs::Tree& tree) {
       bbs::WriteAreas(tree, {Area(tree, "GENERAL")});
       // The area line shows 2 although nothing is imported: the number is that of a message
       // looked at.
       bbs::WriteFile(tree.Host("BBS/ECHO/GENERAL/2.MSG"), Bytes(100, 'x'));
     },
     " scanning:  GENERAL -    2",
     "C:\\BBS\\ECHO\\GENERAL\\2.MSG is too short to be a stored message (100 bytes): left in "
     "place"},
    {"AboveTheLastNumber",
     {"-T", "-N"},
     [](const bbs::Tree& tree) {
       bbs::WriteAreas(tree, {Area(tree, "GENERAL")});
       // With the mark at 2, message 3 is the one left to import and the count stops there. 32768
       // is the first number beyond reach, and 40000 makes the warning count two.
       for (int n : {2, 3, 32768, 40000}) WriteMsg(tree, "BBS/ECHO/GENERAL", n, Echo("e"));
       WriteMark(tree, "BBS/ECHO/GENERAL", 2);
     },
     " scanning:  GENERAL -    3",
     "2 stored messages in C:\\BBS\\ECHO\\GENERAL\\ are numbered above 32767, which a toss "
     "cannot reach: left in place"},
    {"RecipientUnknown",
     {"-T", "-O"},
     [](const bbs::Tree& tree) { WriteMsg(tree, "BBS/NETMAIL", 1, Netmail("Nobody Here", 10)); },
     " scanning:  netmail -    1",
     "netmail to Nobody Here given to user 1: no such user"},
};

// The console text is compared whole, so the warning must come directly after the area line. In
// the log the search starts at the area line, which proves the order, and "] warning: " shows that
// the warning has a stamped line of its own.
TEST_P(WarningTest, FollowsTheAreasLineOnTheConsoleAndInTheLog) {
  GetParam().build(tree_);
  RunResult r = Vantomir(GetParam().args, {{"VANTOMIR_LOG", LogPath()}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::string expected = kBullet + GetParam().line + "\nwarning: " + GetParam().warning + "\n";
  EXPECT_EQ(AfterBanner(r.output), expected);
  std::string log = Log();
  std::size_t area = log.find(kBullet + GetParam().line + "\n");
  ASSERT_NE(area, std::string::npos) << log;
  EXPECT_NE(log.find(std::string("] warning: ") + GetParam().warning + "\n", area),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Limits, WarningTest, ::testing::ValuesIn(kWarnings),
                         [](const auto& each) { return std::string(each.param.name); });

TEST_F(RunReportTest, ControlBytesOfBbsFilesShowAsTheirGlyphs) {
  bbs::MakeDirs(Host("BBS/ECHO/ODD"));
  // This name would ring the bell and clear the screen if sent raw to a terminal. The directory
  // has a plain name, so only the area's name carries control bytes.
  bbs::WriteAreas(tree_, {bbs::AreaSpec{"A\x07\x1b[2J", "C:\\BBS\\ECHO\\ODD\\", 0, 1}});
  RunResult r = Vantomir({"-T", "-N"}, {{"VANTOMIR_LOG", LogPath()}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // BEL as U+2022, ESC as U+2190.
  const std::string shown = "  A\xE2\x80\xA2\xE2\x86\x90[2J";
  EXPECT_EQ(AfterBanner(r.output), AreaLine(shown, "no posts   "));
  std::string log = Log();
  EXPECT_NE(log.find(AreaLine(shown, "no posts   ")), std::string::npos) << log;
  // The whole output is searched, banner included, so no raw BEL or ESC may come from any part of
  // the run.
  for (const std::string& text : {r.output, log}) {
    EXPECT_EQ(text.find('\x07'), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
  }
}

}  // namespace
}  // namespace e2e
