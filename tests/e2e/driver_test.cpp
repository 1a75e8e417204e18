// The run sequence of vantomir: banner, options, configuration search and checks, user
// files, area selection and exit codes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/tree_snapshot.h"
#include "tests/support/mail_audit.h"

namespace e2e {
namespace {

// Each test changes one thing in a small BBS tree, runs the program and compares its console text
// and exit code, mostly to the letter. The fixture supplies the tree with a working configuration;
// tests that need an area list write it themselves, and one relies on its absence. The line
// builders below put together the expected progress lines, and AfterBanner takes the banner off
// where it is not the point. A derived fixture prepares three marked and unmarked areas for the
// tests of area selection. Where a run must leave files alone, their bytes are read before and
// after it.
const std::string kBanner =
    "vantomir version 1.O for the quillmar bulletin board   \n"
    "system - FidoNet mail tools, native edition by the vantomir developers\n\n";

// Ends without a newline, because the result of the pass, such as "no posts", follows on the same
// line.
std::string NetmailLine() {
  return kBullet + " scanning:  netmail - ";
}
// The caller pads the name itself to eight characters, as in "    GONE", so the alignment is
// spelled out in each expectation.
std::string AreaLine(const std::string& paddedName) {
  return kBullet + " scanning: " + paddedName + " - ";
}

class DriverTest : public BbsTest {};

TEST_F(DriverTest, NoParametersShowsTheOptionListWithoutLookingForTheConfiguration) {
  ::unlink(Host("BBS/QUILLMAR.DAT").c_str());
  // With the configuration deleted, any attempt to look for it would add an error message and
  // change the exit code.
  RunResult r = Vantomir({});
  EXPECT_EQ(r.exitCode, 0);
  std::string expected = kBanner;
  // Each option with the number of blanks that trail it. They differ from line to line and are not
  // a common width: " (-s)can" is 8 characters plus 30 blanks, " (-p)urge" 9 plus 26.
  const std::pair<const char*, int> options[] = {{" (-s)can", 30},
                                                 {" (-t)oss", 30},
                                                 {" (-p)urge", 26},
                                                 {" (-a)bsolute scan", 16},
                                                 {" (-f)ast purge", 19},
                                                 {" (-n)o netmail", 16},
                                                 {" (-d)on't delete netmail", 17},
                                                 {" (-b)ios video output", 16},
                                                 {" (-o)nly netmail", 16}};
  for (const auto& [text, blanks] : options) expected += text + std::string(blanks, ' ') + "\n";
  expected +=
      " (-c)heck the set-up, change nothing\n"
      " --help, -h, -?, /?  this list\n"
      " --version           the version\n"
      " --emit-lines [MAP]  the packer's area lines, change nothing\n\n";
  EXPECT_EQ(r.output, expected);
  // Asked for, the list is the same, and the configuration is not looked for either.
  for (const std::string help : {"--help", "-h", "-?", "/?", "--HELP", "-H"}) {
    // The -T behind the help option must not be acted on; a toss would fail here for want of a
    // configuration.
    RunResult asked = Vantomir({help, "-T"});
    EXPECT_EQ(asked.exitCode, 0) << help;
    EXPECT_EQ(asked.output, expected) << help;
  }
}

TEST_F(DriverTest, VersionIsOneLineAndTouchesNothing) {
  ::unlink(Host("BBS/QUILLMAR.DAT").c_str());
  RunResult r = Vantomir({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  // The whole output, so the banner must not appear either.
  EXPECT_EQ(r.output, "vantomir version 1.O\n");
}

TEST_F(DriverTest, AParameterWithoutAnyOptionIsReportedAndTheRunGoesOn) {
  bbs::WriteAreas(tree_, {});
  // x-dx draws no complaint because it holds -d in its middle: an option counts wherever its dash
  // and letter stand in the parameter. The lower-case -n works like -N.
  RunResult r = Vantomir({"-T", "tos", "-n", "x-dx", "/x"});
  EXPECT_EQ(r.exitCode, 0);
  // -n turned the netmail pass off; tos and /x hold no option.
  EXPECT_EQ(AfterBanner(r.output), "unknown option tos, ignored\nunknown option /x, ignored\n");
}

// A first parameter without an action does nothing at all and says so: a cron line with a slip
// in it must not end well.
TEST_F(DriverTest, NoActionInTheFirstParameterDoesNothingAndEndsWithOne) {
  bbs::WriteAreas(tree_, {EchoArea("GENERAL", bbs::kAreaNewMail)});
  // Kept to prove that the area list is not rewritten. The area carries the new-mail flag, which a
  // scan would clear.
  const bbs::Bytes list = bbs::ReadFile(Host("BBS/DATA/MBASES.DAT"));
  const std::string nothing = "nothing done: no action (-T, -S, -P or -C) in the first parameter\n";
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  // A known option that is no action, such as -B or -O, gives just the closing line, while a
  // parameter without any known option is named first. In the last case actions do occur, but too
  // late, and each is listed with its position.
  const Case cases[] = {
      {{"-Y"}, "unknown option -Y, ignored\n" + nothing},
      {{"T"}, "unknown option T, ignored\n" + nothing},
      {{"/T"}, "unknown option /T, ignored\n" + nothing},
      {{"-V"}, "unknown option -V, ignored\n" + nothing},
      {{"-B"}, nothing},
      {{"-O", "-N"}, nothing},
      {{"toss", "-N"}, "unknown option toss, ignored\n" + nothing},
      {{"-N", "-T", "-s"},
       nothing + "  (-T is parameter 2; actions count only in the first)\n" +
           "  (-s is parameter 3; actions count only in the first)\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Vantomir(c.args);
    // 1 and not 0, so the caller can tell this from a finished run.
    EXPECT_EQ(r.exitCode, 1) << c.args[0];
    EXPECT_EQ(r.output, kBanner + c.said) << c.args[0];
  }
  // No area was walked: its new-mail flag is still set and no mark was made.
  EXPECT_EQ(bbs::ReadFile(Host("BBS/DATA/MBASES.DAT")), list);
  EXPECT_FALSE(std::filesystem::exists(Host("BBS/ECHO/GENERAL/hi_water.mrk")));
}

// A long option that is not ours would be read for its letters: --preview would purge, --stats
// scan. It is refused before anything is looked at, and the tree stays as it was.
TEST_F(DriverTest, UnknownLongOptionIsRefusedAndNothingIsDone) {
  // Work for each action lies ready: a flagged area for a scan, an echo message and a netmail for
  // a toss. An option wrongly read for its letters would therefore leave traces in the tree.
  bbs::WriteAreas(tree_, {EchoArea("GENERAL", bbs::kAreaNewMail)});
  audit::PutStoredMessage(Host("BBS/ECHO/GENERAL/2.msg"), "Waiting", "All", 0, 0);
  audit::PutStoredMessage(Host("BBS/NETMAIL/1.msg"), "For John", "John Smith", 250, 10);
  const auto before = Snapshot(dir_.path());
  // In all four cases the refused parameter is the last one, which is why args.back() names it
  // below. The third and fourth show that a valid action in front does not save the run.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--preview"}, {"--stats"}, {"-T", "--purge"}, {"-P", "--help"}}) {
    RunResult r = Vantomir(args);
    EXPECT_EQ(r.exitCode, 1) << args.back();
    // One line in all, so the banner is not printed either.
    EXPECT_EQ(Lines(r.output).size(), 1u) << r.output;
    // rfind with position 0 tests whether the output starts with the text. Either wording is
    // accepted for each case: the option is unknown, or it is known but stands in the wrong place.
    bool named = r.output.rfind("unknown option " + args.back() + ": nothing done", 0) == 0 ||
                 r.output.rfind(args.back() + " counts only as the first parameter", 0) == 0;
    EXPECT_TRUE(named) << r.output;
  }
  // Compared before the logged run below, because that log file lies inside the same tree and
  // would count as a change.
  EXPECT_EQ(Snapshot(dir_.path()), before);
  // The log does not call it a purge.
  const std::string log = dir_.path() + "/refused.log";
  Vantomir({"--preview"}, {{"VANTOMIR_LOG", log}});
  bbs::Bytes logged = bbs::ReadFile(log);
  EXPECT_NE(std::string(logged.begin(), logged.end()).find("no action, parameters --preview"),
            std::string::npos);
}

TEST_F(DriverTest, OnlyNetmailWithoutNetmailStopsAfterTheConfigurationCheck) {
  // -O leaves out the areas and -N the netmail, so nothing is left to do once the configuration is
  // accepted. Other tests use this pair for the same purpose: a bare banner with exit code 0 means
  // that the configuration was found and its paths passed.
  RunResult r = Vantomir({"-T", "-O", "-N"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, kBanner);
}

TEST_F(DriverTest, ConfigurationFoundThroughPathWhenNotInTheCurrentDirectory) {
  bbs::MakeDirs(Host("BBS/CFG"));
  // The file also changes to lower case on the way, so the search along PATH has to match the name
  // without regard to case.
  ASSERT_EQ(::rename(Host("BBS/QUILLMAR.DAT").c_str(), Host("BBS/CFG/quillmar.dat").c_str()), 0);
  // The drive's root spelled through a link to it, as a PATH set elsewhere may spell it.
  support::TempDir elsewhere{"vantomir-e2e-link"};
  std::string link = elsewhere.path() + "/c";
  ASSERT_EQ(::symlink(dir_.path().c_str(), link.c_str()), 0);
  // The same directory in three spellings: plain, with a trailing slash and through the link.
  for (const std::string& entry : {Host("BBS/CFG"), Host("BBS/CFG/"), link + "/BBS/CFG"}) {
    // The directory stands between one that does not exist and one without the file, so the search
    // must get past a bad entry.
    RunResult r = Vantomir({"-T", "-O", "-N"}, {{"PATH", "/nonexistent:" + entry + ":/usr/bin"}});
    EXPECT_EQ(r.exitCode, 0) << entry;
    EXPECT_EQ(r.output, kBanner) << entry;
  }
}

TEST_F(DriverTest, ConfigurationInTheCurrentDirectoryWinsOverPath) {
  bbs::MakeDirs(Host("BBS/CFG"));
  // The copy along PATH names a data directory that does not exist.
  bbs::WriteFile(
      Host("BBS/CFG/QUILLMAR.DAT"),
      bbs::SystemConfigRecord("C:\\NOWHERE\\", "C:\\BBS\\MSGS\\", "C:\\BBS\\NETMAIL\\", {}));
  // Had the copy along PATH been used, the run would have ended with a complaint about the DATA
  // path instead of the bare banner.
  RunResult r = Vantomir({"-T", "-O", "-N"}, {{"PATH", Host("BBS/CFG")}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, kBanner);
}

TEST_F(DriverTest, ADirectoryNamedLikeTheConfigurationIsPassedOver) {
  bbs::MakeDirs(Host("BBS/CFG"));
  // The real file has to be moved away first, since the directory made next takes its name.
  ASSERT_EQ(::rename(Host("BBS/QUILLMAR.DAT").c_str(), Host("BBS/CFG/QUILLMAR.DAT").c_str()), 0);
  bbs::MakeDirs(Host("BBS/QUILLMAR.DAT"));
  RunResult r = Vantomir({"-T", "-O", "-N"}, {{"PATH", Host("BBS/CFG")}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, kBanner);
}

TEST_F(DriverTest, MissingOrReadOnlyConfigurationEndsWithExitCodeOne) {
  const std::string message = "QUILLMAR.DAT must be in the current directory or the path.\n";
  ::chmod(Host("BBS/QUILLMAR.DAT").c_str(), 0444);
  // PATH is set to a directory without a configuration, so a copy elsewhere on the host cannot
  // rescue the run.
  RunResult readOnly = Vantomir({"-T"}, {{"PATH", "/usr/bin"}});
  EXPECT_EQ(readOnly.exitCode, 1);
  // There, so not said to be missing.
  EXPECT_EQ(AfterBanner(readOnly.output),
            "QUILLMAR.DAT is there but cannot be opened for reading and writing.\n" +
                ReasonLine(Host("BBS/QUILLMAR.DAT"), "read-only"));

  ::unlink(Host("BBS/QUILLMAR.DAT").c_str());
  RunResult missing = Vantomir({"-T"}, {{"PATH", "/usr/bin"}});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(AfterBanner(missing.output),
            message + "  (none in " + Host("BBS") + " nor in any directory of PATH)\n");
}

// A bad path ends the run with exit code 1, as the other configuration failures do, and says
// which host directory was tried and why it failed.
TEST_F(DriverTest, BadPathsAreReportedInTheOrderDataNetmailMsgs) {
  // The paths stand in the order in which SystemConfigRecord takes them, data, msgs, netmail,
  // which is not the order in which they are checked.
  struct Case {
    std::string data, msgs, netmail, reported, reason;
  };
  const std::string noSuch = "No such file or directory";
  // The first three rows settle the order: with all three paths bad DATA is named, with the last
  // two bad NETMAIL, and MSGS when it alone is wrong. The others vary why DATA fails: a file in
  // place of a directory, a missing parent, an unmapped drive and an empty path.
  const Case cases[] = {
      {"C:\\BBS\\NODATA\\", "C:\\BBS\\NOMSGS\\", "C:\\BBS\\NONET\\", "DATA",
       ReasonLine(Host("BBS/NODATA"), noSuch)},
      {"C:\\BBS\\DATA\\", "C:\\BBS\\NOMSGS\\", "C:\\BBS\\NONET\\", "NETMAIL",
       ReasonLine(Host("BBS/NONET"), noSuch)},
      {"C:\\BBS\\DATA\\", "C:\\BBS\\NOMSGS\\", "C:\\BBS\\NETMAIL\\", "MSGS",
       ReasonLine(Host("BBS/NOMSGS"), noSuch)},
      {"C:\\BBS\\QUILLMAR.DAT\\", "C:\\BBS\\MSGS\\", "C:\\BBS\\NETMAIL\\", "DATA",
       ReasonLine(Host("BBS/QUILLMAR.DAT"), "Not a directory")},
      {"C:\\BBS\\NO\\DATA\\", "C:\\BBS\\MSGS\\", "C:\\BBS\\NETMAIL\\", "DATA",
       ReasonLine(Host("BBS/NO/DATA"), noSuch)},
      {"D:\\DATA\\", "C:\\BBS\\MSGS\\", "C:\\BBS\\NETMAIL\\", "DATA",
       "  (D:: drive not mapped: QUILLMAR_DRIVE_D is not set)\n"},
      {"", "C:\\BBS\\MSGS\\", "C:\\BBS\\NETMAIL\\", "DATA", "  (no path given)\n"},
  };
  for (const auto& c : cases) {
    bbs::WriteFile(Host("BBS/QUILLMAR.DAT"),
                   bbs::SystemConfigRecord(c.data, c.msgs, c.netmail, {}));
    // One complaint per run is expected, for the first bad path, even where several are bad.
    RunResult r = Vantomir({"-T"});
    EXPECT_EQ(r.exitCode, 1) << c.reported;
    EXPECT_EQ(AfterBanner(r.output),
              "the " + c.reported + " path is bad.  please correct it.\n" + c.reason);
  }
}

TEST_F(DriverTest, PathsWithSeveralTrailingBackslashesOrOtherCasePass) {
  // DATA ends in two backslashes and NETMAIL in three, and the case differs from that of the
  // directories on disk.
  bbs::WriteFile(Host("BBS/QUILLMAR.DAT"),
                 bbs::SystemConfigRecord("c:\\bbs\\data\\\\", "C:\\Bbs\\Msgs\\",
                                         "C:\\BBS\\NETMAIL\\\\\\", {}));
  RunResult r = Vantomir({"-T", "-O", "-N"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, kBanner);
}

TEST_F(DriverTest, ShortConfigurationFile) {
  // Cut to three lengths below. 9000 bytes keep all paths, 5000 lose the netmail path, and 0 lose
  // everything.
  bbs::Bytes full = bbs::ReadFile(Host("BBS/QUILLMAR.DAT"));
  // Paths intact but the record short: a read error, reported once the paths passed.
  bbs::WriteFile(Host("BBS/QUILLMAR.DAT"), bbs::Bytes(full.begin(), full.begin() + 9000));
  RunResult readError = Vantomir({"-T"});
  // A failed read gives 255, while a bad path gives 1. The paths are checked first, so the shorter
  // files below end with 1 although they are short as well.
  EXPECT_EQ(readError.exitCode, 255);
  EXPECT_EQ(AfterBanner(readError.output),
            "Error reading from QUILLMAR.DAT\n" +
                ReasonLine(Host("BBS/QUILLMAR.DAT"), "file ends early"));

  // So short that the netmail path lies beyond the end: it reads as empty.
  bbs::WriteFile(Host("BBS/QUILLMAR.DAT"), bbs::Bytes(full.begin(), full.begin() + 5000));
  RunResult badPath = Vantomir({"-T"});
  EXPECT_EQ(badPath.exitCode, 1);
  EXPECT_EQ(AfterBanner(badPath.output),
            "the NETMAIL path is bad.  please correct it.\n  (no path given)\n");

  bbs::WriteFile(Host("BBS/QUILLMAR.DAT"), {});
  // With nothing in the file all paths are empty, and DATA is named because it is checked first.
  RunResult empty = Vantomir({"-T"});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(AfterBanner(empty.output),
            "the DATA path is bad.  please correct it.\n  (no path given)\n");
}

// Directories written without their trailing backslash are used as if they had one: every
// file the run makes lands inside them, and each mended path is named once.
TEST_F(DriverTest, DirectoriesWithoutTheirTrailingBackslashAreUsedAsIfTheyHadOne) {
  bbs::WriteFile(Host("BBS/QUILLMAR.DAT"),
                 bbs::SystemConfigRecord("C:\\BBS\\DATA", "C:\\BBS\\MSGS", "C:\\BBS\\NETMAIL",
                                         {{2, 250, 10, 0}}));
  bbs::MakeDirs(Host("BBS/ECHO/SYSOP"));
  bbs::WriteAreas(tree_, {{"SYSOP", "C:\\BBS\\ECHO\\SYSOP", 0, 1}});
  bbs::StoredSpec m;
  m.subject = "from the packer";
  m.text = "hello\r";
  bbs::WriteFile(Host("BBS/ECHO/SYSOP/2.MSG"), bbs::StoredMessage(m));
  // Names in a directory, sorted because directory_iterator promises no order.
  auto entries = [&](const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Host(dir))) {
      names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  // The baseline for later. If a name were joined to a path without the backslash, MSGS and
  // sysop.hdr would become MSGSsysop.hdr, a new entry in BBS; for the area the stray file would
  // appear in ECHO.
  const std::vector<std::string> home = entries("BBS");

  RunResult toss = Vantomir({"-T"});
  EXPECT_EQ(toss.exitCode, 0) << toss.output;
  const std::string notes =
      "note: DATA path C:\\BBS\\DATA has no trailing backslash; used as C:\\BBS\\DATA\\\n"
      "note: NETMAIL path C:\\BBS\\NETMAIL has no trailing backslash; used as "
      "C:\\BBS\\NETMAIL\\\n"
      "note: MSGS path C:\\BBS\\MSGS has no trailing backslash; used as C:\\BBS\\MSGS\\\n";
  // Just the start is compared, since the progress lines follow the notes.
  EXPECT_EQ(AfterBanner(toss.output).substr(0, notes.size()), notes);
  const std::string areaNote =
      "note: directory of area SYSOP C:\\BBS\\ECHO\\SYSOP has no trailing backslash; used as "
      "C:\\BBS\\ECHO\\SYSOP\\\n";
  // The note on an area must stand directly before that area's progress line, not among the notes
  // at the start.
  EXPECT_NE(toss.output.find(areaNote + AreaLine("   SYSOP")), std::string::npos) << toss.output;
  bbs::Bytes hdr = bbs::ReadFile(Host("BBS/MSGS/sysop.hdr"));
  ASSERT_EQ(bbs::RecordCount(hdr), 1u);
  EXPECT_EQ(bbs::ParseBaseRecord(hdr, 0).subject, "from the packer");
  // The mark holds the number 2 with its low byte first, after 2.MSG, the one message tossed.
  EXPECT_EQ(bbs::ReadFile(Host("BBS/ECHO/SYSOP/hi_water.mrk")), (bbs::Bytes{2, 0}));
  EXPECT_EQ(entries("BBS"), home);
  EXPECT_EQ(entries("BBS/ECHO"), std::vector<std::string>{"SYSOP"});

  // A caller's message goes out into the directory, not beside it.
  bbs::Bytes dat = bbs::ReadFile(Host("BBS/MSGS/sysop.dat"));
  bbs::RecordSpec local;
  local.fromName1 = local.fromName2 = local.fromName3 = "SYSOP";
  local.subject = "from a caller";
  bbs::Bytes record = bbs::AppendLocalMessage(dat, local, {"hi"});
  hdr.insert(hdr.end(), record.begin(), record.end());
  bbs::WriteFile(Host("BBS/MSGS/sysop.hdr"), hdr);
  bbs::WriteFile(Host("BBS/MSGS/sysop.dat"), dat);
  // The area has no new-mail flag, so a plain -S would pass it over; -A makes the scan take it.
  RunResult scan = Vantomir({"-S-A", "-N"});
  EXPECT_EQ(scan.exitCode, 0) << scan.output;
  // 2.MSG is still there, so the export takes the next number, 3.
  EXPECT_EQ(bbs::ParseStoredMessage(bbs::ReadFile(Host("BBS/ECHO/SYSOP/3.msg"))).subject,
            "from a caller");
  EXPECT_EQ(entries("BBS"), home);
  EXPECT_EQ(entries("BBS/ECHO"), std::vector<std::string>{"SYSOP"});
}

// A failure that belongs to one area leaves that area with its line and the reason under it;
// the areas after it are worked on, and the run ends with 255.
TEST_F(DriverTest, OneBrokenAreaDoesNotStopTheOthers) {
  bbs::MakeDirs(Host("BBS/ECHO/GOOD"));
  // The broken area comes first, so a run that stopped at it would never reach GOOD.
  bbs::WriteAreas(
      tree_, {{"GONE", "C:\\BBS\\ECHO\\GONE\\", 0, 1}, {"GOOD", "C:\\BBS\\ECHO\\GOOD\\", 0, 1}});
  bbs::StoredSpec m;
  m.text = "x\r";
  bbs::WriteFile(Host("BBS/ECHO/GOOD/2.MSG"), bbs::StoredMessage(m));
  RunResult r = Vantomir({"-T", "-N"});
  EXPECT_EQ(r.exitCode, 255);
  // The two backslashes before HI_WATER.MRK are part of the expected message: the directory
  // already ends in one and the message puts in another. The reason line shows the host path
  // without the doubling.
  EXPECT_EQ(AfterBanner(r.output),
            AreaLine("    GONE") + "Error creating C:\\BBS\\ECHO\\GONE\\\\HI_WATER.MRK\n" +
                ReasonLine(Host("BBS/ECHO/GONE/HI_WATER.MRK"), "No such file or directory") +
                AreaLine("    GOOD") + "   2\n");
  EXPECT_EQ(bbs::RecordCount(bbs::ReadFile(Host("BBS/MSGS/good.hdr"))), 1u);

  // Mended, the area is taken up by the next run, which ends well.
  bbs::MakeDirs(Host("BBS/ECHO/GONE"));
  // The error must leave nothing behind that blocks a later run.
  RunResult next = Vantomir({"-T", "-N"});
  EXPECT_EQ(next.exitCode, 0) << next.output;
}

TEST_F(DriverTest, NetmailPassNeedsBothUserFiles) {
  bbs::WriteAreas(tree_, {});
  // Each file is removed in turn and written back at the end of the pass, so in the second pass
  // users.idx alone is missing.
  for (const std::string name : {"users.dat", "users.idx"}) {
    bbs::Bytes saved = bbs::ReadFile(Host("BBS/DATA/" + name));
    ::unlink(Host("BBS/DATA/" + name).c_str());
    // A purge run needs them too, since the netmail pass always runs unless -N.
    RunResult r = Vantomir({"-P"});
    EXPECT_EQ(r.exitCode, 255) << name;
    EXPECT_EQ(AfterBanner(r.output),
              "cannot find " + name + " in your data directory\n" +
                  ReasonLine(Host("BBS/DATA/" + name), "No such file or directory"));
    // With -N the user files are not needed, and the same run ends with 0 although one is still
    // missing.
    RunResult without = Vantomir({"-P", "-N"});
    EXPECT_EQ(without.exitCode, 0) << name;
    bbs::WriteFile(Host("BBS/DATA/" + name), saved);
  }
}

TEST_F(DriverTest, MissingAreaListEndsWithItsErrorNumberAfterTheNetmailPass) {
  // The netmail line comes first in the expected text, so the area list is not asked for until
  // that pass is over. Its absence ends the run with 1, unlike a missing user file, which gives
  // 255.
  RunResult r = Vantomir({"-T"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(AfterBanner(r.output),
            NetmailLine() +
                "no posts   \n2:Problem accessing C:\\BBS\\DATA\\MBASES.DAT. Please fix.\n" +
                ReasonLine(Host("BBS/DATA/MBASES.DAT"), "No such file or directory"));
}

TEST_F(DriverTest, AreaLoopListsHandledAreasWithTheirNamesRightAligned) {
  bbs::Bytes list;
  // The third argument is the area type. LINUX with type 2 is listed, while OTHER with 0 and GONE
  // with 3 must be passed over without a line.
  for (const auto& area : {EchoArea("GENERAL"), EchoArea("LINUX", 0, 2), EchoArea("OTHER", 0, 0),
                           EchoArea("GONE", 0, 3), EchoArea("ABCDEFGHIJ")}) {
    bbs::Bytes r = bbs::AreaRecord(area);
    list.insert(list.end(), r.begin(), r.end());
  }
  list.insert(list.end(), 100, 0x01);  // a trailing partial record is ignored
  bbs::WriteFile(Host("BBS/DATA/MBASES.DAT"), list);
  RunResult r = Vantomir({"-T"});
  EXPECT_EQ(r.exitCode, 0);
  const std::string none = "no posts   \n";
  // Names fill eight columns from the right: LINUX gets three blanks in front, and ABCDEFGHIJ is
  // cut to ABCDEFGH.
  EXPECT_EQ(AfterBanner(r.output), NetmailLine() + none + AreaLine(" GENERAL") + none +
                                       AreaLine("   LINUX") + none + AreaLine("ABCDEFGH") + none);
}

TEST_F(DriverTest, EmptyAreaListWritesNoAreaLine) {
  bbs::WriteAreas(tree_, {});
  RunResult r = Vantomir({"-T", "-N"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AfterBanner(r.output), "");
}

// Three areas of which SECOND alone has new mail, so the areas shown on the console tell which
// rule of selection was applied.
class ScanSelectionTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // 0x0400 is the new-mail bit. The 0x0060 beside it is there to prove that clearing the mark
    // leaves the other flags alone.
    std::vector<bbs::AreaSpec> areas = {EchoArea("FIRST"), EchoArea("SECOND", 0x0400 | 0x0060),
                                        EchoArea("THIRD")};
    for (auto& a : areas) a.fill = 0xA5;  // bytes this system never reads must survive
    bbs::WriteAreas(tree_, areas);
    // Read after the list is written, so the tests can compare every byte of it, the filler
    // included.
    before_ = bbs::ReadFile(Host("BBS/DATA/MBASES.DAT"));
  }

  // Area names on the console, in order.
  std::vector<std::string> AreasShown(const std::string& output) {
    std::vector<std::string> names;
    // The blanks that align the name are matched outside the group, so the group holds the bare
    // name. The pattern has to fit the whole line; lines of another form are skipped.
    std::regex line("^" + kBullet + " scanning: +([A-Z]+) - .*");
    for (const auto& l : Lines(output)) {
      std::smatch m;
      if (std::regex_match(l, m, line)) names.push_back(m[1]);
    }
    return names;
  }

  // The area list as it was before the run.
  bbs::Bytes before_;
};

TEST_F(ScanSelectionTest, ScanModeTakesOnlyAreasWithNewMailAndClearsTheirMark) {
  RunResult r = Vantomir({"-S", "-N"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AreasShown(r.output), std::vector<std::string>{"SECOND"});
  bbs::Bytes after = bbs::ReadFile(Host("BBS/DATA/MBASES.DAT"));
  bbs::Bytes expected = before_;
  // One record length plus the offset of the flags points into the second record, SECOND. Its word
  // goes from 0x0460 to 0x0060, and everything else must stay as it was.
  bbs::PutWord(expected, bbs::kAreaRecordSize + bbs::kAreaFlagsOffset, 0x0060);
  EXPECT_EQ(after, expected);
}

TEST_F(ScanSelectionTest, AbsoluteScanTakesEveryAreaAndRewritesOnlyMarkedOnes) {
  RunResult r = Vantomir({"-S-A", "-N"});
  EXPECT_EQ(r.exitCode, 0);
  // All three areas appear in the order of the list, whether marked or not.
  EXPECT_EQ(AreasShown(r.output), (std::vector<std::string>{"FIRST", "SECOND", "THIRD"}));
  bbs::Bytes expected = before_;
  bbs::PutWord(expected, bbs::kAreaRecordSize + bbs::kAreaFlagsOffset, 0x0060);
  // FIRST and THIRD were scanned too but had no mark to clear, so the expected bytes are the same
  // as after a plain scan.
  EXPECT_EQ(bbs::ReadFile(Host("BBS/DATA/MBASES.DAT")), expected);
}

TEST_F(ScanSelectionTest, WithoutScanInParameterOneTheMarksStay) {
  // -S in parameter 2 selects nothing: actions and scan mode come from parameter 1 only.
  RunResult r = Vantomir({"-T", "-S", "-N"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AreasShown(r.output), (std::vector<std::string>{"FIRST", "SECOND", "THIRD"}));
  // SECOND keeps its new-mail bit even though it was worked on: a toss does not clear it.
  EXPECT_EQ(bbs::ReadFile(Host("BBS/DATA/MBASES.DAT")), before_);
}

TEST_F(DriverTest, HostileAreaListNeverCrashes) {
  // Seven whole records and 13 bytes of an eighth, so the partial end is tried with junk as well.
  bbs::Bytes junk(bbs::kAreaRecordSize * 7 + 13);
  std::uint32_t x = 12345;
  for (auto& b : junk) {
    // A linear congruential generator with a fixed start, so each test run sees the same bytes.
    // The unsigned product wraps at 32 bits by design.
    x = x * 1103515245u + 12345u;
    // Taken from bits 16 to 23, because the low bits of such a generator repeat after short
    // cycles.
    b = static_cast<std::uint8_t>(x >> 16);
  }
  // Types alternate between 1 and 2, the ones the area loop handles. Left to chance, most records
  // would be skipped and their junk not looked at.
  for (std::size_t k = 0; k < 7; ++k)
    junk[bbs::kAreaRecordSize * k + bbs::kAreaTypeOffset] = static_cast<std::uint8_t>(1 + k % 2);
  bbs::WriteFile(Host("BBS/DATA/MBASES.DAT"), junk);
  // The list is written once, so each action meets it as the one before left it.
  for (const std::string action : {"-T-S", "-T", "-S-A", "-P", "-P-F"}) {
    RunResult r = Vantomir({action, "-N"});
    // Which of the three codes comes depends on the junk; any other value fails the test and
    // prints the output.
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 2 || r.exitCode == 255)
        << action << " exit " << r.exitCode << "\n"
        << r.output;
  }
}

TEST_F(DriverTest, WorkingDirectoryOnNoMappedDriveIsReported) {
  bbs::MakeDirs(Host("C"));
  // Drive C is mapped to a directory inside the tree while the program starts in the host's root,
  // which lies outside it. RunProgram is called directly because this needs another working
  // directory and mapping.
  RunResult r = RunProgram(VANTOMIR_BINARY, {"-T"}, "/", {{"QUILLMAR_DRIVE_C", Host("C")}});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.output.find("no mapped drive"), std::string::npos) << r.output;
}

// A drive variable that names no directory is said with its value, in a run and in a check.
TEST_F(DriverTest, ADriveVariableNamingNoDirectoryIsSaidWithItsValue) {
  const std::string missing = Host("NOWHERE");
  const std::string file = Host("BBS/QUILLMAR.DAT");
  struct Case {
    std::string value, why;
  };
  // A missing path and a path to an ordinary file, which differ in the reason given.
  for (const Case& c : {Case{missing, "does not exist"}, Case{file, "is not a directory"}}) {
    const std::string said = "QUILLMAR_DRIVE_C names " + c.value + ", which " + c.why;
    const std::string noDrive =
        "the working directory " + Host("BBS") + " lies on no mapped drive (QUILLMAR_DRIVE_x)";
    RunResult run =
        RunProgram(VANTOMIR_BINARY, {"-T"}, Host("BBS"), {{"QUILLMAR_DRIVE_C", c.value}});
    EXPECT_EQ(run.exitCode, 255);
    // The whole output: no banner comes first when the working directory has no drive.
    EXPECT_EQ(run.output, noDrive + "\n  (" + said + ")\n");
    RunResult check =
        RunProgram(VANTOMIR_BINARY, {"-C"}, Host("BBS"), {{"QUILLMAR_DRIVE_C", c.value}});
    // The check ends with 1 where the run ended with 255. It reports the same two facts as
    // separate problems and adds their number.
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_EQ(check.output, "problem: " + noDrive + "\nproblem: " + said + "\n2 problems\n");
  }
  // Another drive: the run goes on, and says it once at its start.
  bbs::WriteAreas(tree_, {});
  // Drive C is still good here and nothing in the set-up uses D, so the bad variable costs a
  // warning and not the run.
  RunResult run = Vantomir({"-T", "-N"}, {{"QUILLMAR_DRIVE_D", missing}});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(AfterBanner(run.output),
            "warning: QUILLMAR_DRIVE_D names " + missing + ", which does not exist\n");
  // What the run passes with a warning is a problem to the check and makes it end with 1.
  RunResult check = Vantomir({"-C"}, {{"QUILLMAR_DRIVE_D", missing}});
  EXPECT_EQ(check.exitCode, 1);
  // The newline in front ties the text to the start of a line, wherever in the report it stands.
  EXPECT_NE(check.output.find("\nproblem: QUILLMAR_DRIVE_D names " + missing +
                              ", which does not exist\n"),
            std::string::npos)
      << check.output;
}

}  // namespace
}  // namespace e2e
