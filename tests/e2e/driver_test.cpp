// The run sequence of vantomir: banner, options, configuration search and checks, user
// files, area selection and exit codes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/bbs_fixture.h"

namespace e2e {
namespace {

const std::string kBanner =
    "vantomir version 1.O for the quillmar bulletin board   \n"
    "system - FidoNet mail tools, native edition by the vantomir developers\n\n";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string NetmailLine() {
  return kBullet + " scanning:  netmail - ";
}
std::string AreaLine(const std::string& paddedName) {
  return kBullet + " scanning: " + paddedName + " - ";
}

class DriverTest : public BbsTest {};

TEST_F(DriverTest, NoParametersShowsTheOptionListWithoutLookingForTheConfiguration) {
  ::unlink(Host("BBS/QUILLMAR.DAT").c_str());
  RunResult r = Vantomir({});
  EXPECT_EQ(r.exitCode, 0);
  std::string expected = kBanner;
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
  expected += "\n";
  EXPECT_EQ(r.output, expected);
}

TEST_F(DriverTest, OnlyNetmailWithoutNetmailStopsAfterTheConfigurationCheck) {
  RunResult r = Vantomir({"-O", "-N"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, kBanner);
}

TEST_F(DriverTest, ConfigurationFoundThroughPathWhenNotInTheCurrentDirectory) {
  bbs::MakeDirs(Host("BBS/CFG"));
  ASSERT_EQ(::rename(Host("BBS/QUILLMAR.DAT").c_str(), Host("BBS/CFG/quillmar.dat").c_str()), 0);
  for (const std::string& entry : {Host("BBS/CFG"), Host("BBS/CFG/")}) {
    RunResult r = Vantomir({"-O", "-N"}, {{"PATH", "/nonexistent:" + entry + ":/usr/bin"}});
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
  RunResult r = Vantomir({"-O", "-N"}, {{"PATH", Host("BBS/CFG")}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, kBanner);
}

TEST_F(DriverTest, ADirectoryNamedLikeTheConfigurationIsPassedOver) {
  bbs::MakeDirs(Host("BBS/CFG"));
  ASSERT_EQ(::rename(Host("BBS/QUILLMAR.DAT").c_str(), Host("BBS/CFG/QUILLMAR.DAT").c_str()), 0);
  bbs::MakeDirs(Host("BBS/QUILLMAR.DAT"));
  RunResult r = Vantomir({"-O", "-N"}, {{"PATH", Host("BBS/CFG")}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, kBanner);
}

TEST_F(DriverTest, MissingOrReadOnlyConfigurationEndsWithExitCodeOne) {
  const std::string message = "QUILLMAR.DAT must be in the current directory or the path.\n";
  ::chmod(Host("BBS/QUILLMAR.DAT").c_str(), 0444);
  RunResult readOnly = Vantomir({"-T"}, {{"PATH", "/usr/bin"}});
  EXPECT_EQ(readOnly.exitCode, 1);
  EXPECT_EQ(AfterBanner(readOnly.output), message);

  ::unlink(Host("BBS/QUILLMAR.DAT").c_str());
  RunResult missing = Vantomir({"-T"}, {{"PATH", "/usr/bin"}});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(AfterBanner(missing.output), message);
}

TEST_F(DriverTest, BadPathsAreReportedInTheOrderDataNetmailMsgs) {
  struct Case {
    std::string data, msgs, netmail, reported;
  };
  const Case cases[] = {
      {"C:\\BBS\\NODATA\\", "C:\\BBS\\NOMSGS\\", "C:\\BBS\\NONET\\", "DATA"},
      {"C:\\BBS\\DATA\\", "C:\\BBS\\NOMSGS\\", "C:\\BBS\\NONET\\", "NETMAIL"},
      {"C:\\BBS\\DATA\\", "C:\\BBS\\NOMSGS\\", "C:\\BBS\\NETMAIL\\", "MSGS"},
      {"C:\\BBS\\QUILLMAR.DAT\\", "C:\\BBS\\MSGS\\", "C:\\BBS\\NETMAIL\\", "DATA"},
      {"", "C:\\BBS\\MSGS\\", "C:\\BBS\\NETMAIL\\", "DATA"},
  };
  for (const auto& c : cases) {
    bbs::WriteFile(Host("BBS/QUILLMAR.DAT"),
                   bbs::SystemConfigRecord(c.data, c.msgs, c.netmail, {}));
    RunResult r = Vantomir({"-T"});
    EXPECT_EQ(r.exitCode, 0) << c.reported;
    EXPECT_EQ(AfterBanner(r.output), "the " + c.reported + " path is bad.  please correct it.\n");
  }
}

TEST_F(DriverTest, PathsWithSeveralTrailingBackslashesOrOtherCasePass) {
  bbs::WriteFile(Host("BBS/QUILLMAR.DAT"),
                 bbs::SystemConfigRecord("c:\\bbs\\data\\\\", "C:\\Bbs\\Msgs\\",
                                         "C:\\BBS\\NETMAIL\\\\\\", {}));
  RunResult r = Vantomir({"-O", "-N"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, kBanner);
}

TEST_F(DriverTest, ShortConfigurationFile) {
  bbs::Bytes full = bbs::ReadFile(Host("BBS/QUILLMAR.DAT"));
  // Paths intact but the record short: a read error, reported once the paths passed.
  bbs::WriteFile(Host("BBS/QUILLMAR.DAT"), bbs::Bytes(full.begin(), full.begin() + 9000));
  RunResult readError = Vantomir({"-T"});
  EXPECT_EQ(readError.exitCode, 255);
  EXPECT_EQ(AfterBanner(readError.output), "Error reading from QUILLMAR.DAT\n");

  // So short that the netmail path lies beyond the end: it reads as empty.
  bbs::WriteFile(Host("BBS/QUILLMAR.DAT"), bbs::Bytes(full.begin(), full.begin() + 5000));
  RunResult badPath = Vantomir({"-T"});
  EXPECT_EQ(badPath.exitCode, 0);
  EXPECT_EQ(AfterBanner(badPath.output), "the NETMAIL path is bad.  please correct it.\n");

  bbs::WriteFile(Host("BBS/QUILLMAR.DAT"), {});
  RunResult empty = Vantomir({"-T"});
  EXPECT_EQ(empty.exitCode, 0);
  EXPECT_EQ(AfterBanner(empty.output), "the DATA path is bad.  please correct it.\n");
}

TEST_F(DriverTest, NetmailPassNeedsBothUserFiles) {
  bbs::WriteAreas(tree_, {});
  for (const std::string name : {"users.dat", "users.idx"}) {
    bbs::Bytes saved = bbs::ReadFile(Host("BBS/DATA/" + name));
    ::unlink(Host("BBS/DATA/" + name).c_str());
    // A purge run needs them too, since the netmail pass always runs unless -N.
    RunResult r = Vantomir({"-P"});
    EXPECT_EQ(r.exitCode, 255) << name;
    EXPECT_EQ(AfterBanner(r.output), "cannot find " + name + " in your data directory\n");
    RunResult without = Vantomir({"-P", "-N"});
    EXPECT_EQ(without.exitCode, 0) << name;
    bbs::WriteFile(Host("BBS/DATA/" + name), saved);
  }
}

TEST_F(DriverTest, MissingAreaListEndsWithItsErrorNumberAfterTheNetmailPass) {
  RunResult r = Vantomir({"-B"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(AfterBanner(r.output),
            NetmailLine() + "\n2:Problem accessing C:\\BBS\\DATA\\MBASES.DAT. Please fix.\n");
}

TEST_F(DriverTest, AreaLoopListsHandledAreasWithTheirNamesRightAligned) {
  bbs::Bytes list;
  for (const auto& area : {EchoArea("GENERAL"), EchoArea("LINUX", 0, 2), EchoArea("OTHER", 0, 0),
                           EchoArea("GONE", 0, 3), EchoArea("ABCDEFGHIJ")}) {
    bbs::Bytes r = bbs::AreaRecord(area);
    list.insert(list.end(), r.begin(), r.end());
  }
  list.insert(list.end(), 100, 0x01);  // a trailing partial record is ignored
  bbs::WriteFile(Host("BBS/DATA/MBASES.DAT"), list);
  RunResult r = Vantomir({"-B"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AfterBanner(r.output), NetmailLine() + "\n" + AreaLine(" GENERAL") + "\n" +
                                       AreaLine("   LINUX") + "\n" + AreaLine("ABCDEFGH") + "\n");
}

TEST_F(DriverTest, EmptyAreaListWritesNoAreaLine) {
  bbs::WriteAreas(tree_, {});
  RunResult r = Vantomir({"-B", "-N"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AfterBanner(r.output), "");
}

class ScanSelectionTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    std::vector<bbs::AreaSpec> areas = {EchoArea("FIRST"), EchoArea("SECOND", 0x0400 | 0x0060),
                                        EchoArea("THIRD")};
    for (auto& a : areas) a.fill = 0xA5;  // bytes this system never reads must survive
    bbs::WriteAreas(tree_, areas);
    before_ = bbs::ReadFile(Host("BBS/DATA/MBASES.DAT"));
  }

  // Area names on the console, in order.
  std::vector<std::string> AreasShown(const std::string& output) {
    std::vector<std::string> names;
    std::regex line("^" + kBullet + " scanning: +([A-Z]+) - .*");
    for (const auto& l : Lines(output)) {
      std::smatch m;
      if (std::regex_match(l, m, line)) names.push_back(m[1]);
    }
    return names;
  }

  bbs::Bytes before_;
};

TEST_F(ScanSelectionTest, ScanModeTakesOnlyAreasWithNewMailAndClearsTheirMark) {
  RunResult r = Vantomir({"-S", "-N"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AreasShown(r.output), std::vector<std::string>{"SECOND"});
  bbs::Bytes after = bbs::ReadFile(Host("BBS/DATA/MBASES.DAT"));
  bbs::Bytes expected = before_;
  bbs::PutWord(expected, bbs::kAreaRecordSize + bbs::kAreaFlagsOffset, 0x0060);
  EXPECT_EQ(after, expected);
}

TEST_F(ScanSelectionTest, AbsoluteScanTakesEveryAreaAndRewritesOnlyMarkedOnes) {
  RunResult r = Vantomir({"-S-A", "-N"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AreasShown(r.output), (std::vector<std::string>{"FIRST", "SECOND", "THIRD"}));
  bbs::Bytes expected = before_;
  bbs::PutWord(expected, bbs::kAreaRecordSize + bbs::kAreaFlagsOffset, 0x0060);
  EXPECT_EQ(bbs::ReadFile(Host("BBS/DATA/MBASES.DAT")), expected);
}

TEST_F(ScanSelectionTest, WithoutScanInParameterOneTheMarksStay) {
  // -S in parameter 2 selects nothing: actions and scan mode come from parameter 1 only.
  RunResult r = Vantomir({"-B", "-S", "-N"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AreasShown(r.output), (std::vector<std::string>{"FIRST", "SECOND", "THIRD"}));
  EXPECT_EQ(bbs::ReadFile(Host("BBS/DATA/MBASES.DAT")), before_);
}

TEST_F(DriverTest, HostileAreaListNeverCrashes) {
  bbs::Bytes junk(bbs::kAreaRecordSize * 7 + 13);
  std::uint32_t x = 12345;
  for (auto& b : junk) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  for (std::size_t k = 0; k < 7; ++k)
    junk[bbs::kAreaRecordSize * k + bbs::kAreaTypeOffset] = static_cast<std::uint8_t>(1 + k % 2);
  bbs::WriteFile(Host("BBS/DATA/MBASES.DAT"), junk);
  for (const std::string action : {"-B", "-T", "-S-A", "-P", "-P-F"}) {
    RunResult r = Vantomir({action, "-N"});
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 2 || r.exitCode == 255)
        << action << " exit " << r.exitCode << "\n"
        << r.output;
  }
}

TEST_F(DriverTest, WorkingDirectoryOnNoMappedDriveIsReported) {
  bbs::MakeDirs(Host("C"));
  RunResult r = RunProgram(VANTOMIR_BINARY, {"-T"}, "/", {{"QUILLMAR_DRIVE_C", Host("C")}});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.output.find("no mapped drive"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace e2e
