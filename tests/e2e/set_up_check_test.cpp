// The check action -C: what it finds wrong in a set-up, its exit code, and that it changes no
// file of the tree.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/tree_snapshot.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Keeps the order in which the check printed the problems, so tests can compare whole lists. rfind
// with position 0 matches only at the start of a line, and substr(9) drops the nine characters of
// the prefix, trailing blank included. Output without a problem gives an empty list.
std::vector<std::string> ProblemLines(const std::string& output) {
  std::vector<std::string> out;
  for (const auto& line : Lines(output)) {
    if (line.rfind("problem: ", 0) == 0) out.push_back(line.substr(9));
  }
  return out;
}

// Each test starts from a tree with the one area GENERAL, changes it on the host side, and then
// runs Check, which also asserts that the run itself left the tree alone.
class SetUpCheckTest : public BbsTest {
 protected:
  // The base set-up comes first because WriteAreas writes into the tree. The table test below
  // calls this again for each of its cases, so it has to work more than once on the same fixture
  // object.
  void SetUp() override {
    BbsTest::SetUp();
    bbs::WriteAreas(tree_, {EchoArea("GENERAL", bbs::kAreaNewMail)});
  }

  // The check, with the tree compared before and after it.
  RunResult Check(EnvList env = {}) {
    // Taken after the test has spoiled the tree, so the damage is part of both snapshots and only
    // what the run changes can differ. The comparison is an EXPECT because the function returns a
    // value, and an ASSERT can only return from a void one.
    auto before = Snapshot(dir_.path());
    RunResult r = Vantomir({"-C"}, std::move(env));
    EXPECT_EQ(Snapshot(dir_.path()), before) << "the check changed the tree";
    return r;
  }

  // Replaces the whole configuration with one whose single own address is 2:250/10, so that a case
  // varies nothing but the three paths.
  void WriteConfig(const std::string& data, const std::string& msgs, const std::string& netmail) {
    bbs::WriteFile(Host("BBS/QUILLMAR.DAT"),
                   bbs::SystemConfigRecord(data, msgs, netmail, {{2, 250, 10, 0}}));
  }
};

// A sound set-up: its facts, one line per area, and a last line that adds up.
TEST_F(SetUpCheckTest, ASoundSetUpHasNoProblem) {
  RunResult r = Check();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ProblemLines(r.output), std::vector<std::string>{});
  EXPECT_EQ(Lines(r.output).back(), "1 area checked, no problems");
  // The literals are wrapped in std::string because the braced list must deduce one element type,
  // and the concatenated entries already are strings.
  for (const std::string& shown :
       {"drive C: = " + dir_.path(), "configuration QUILLMAR.DAT = " + Host("BBS/QUILLMAR.DAT"),
        "DATA path C:\\BBS\\DATA\\ = " + Host("BBS/DATA") +
            ": directory, writable, ends with a backslash",
        "user file C:\\BBS\\DATA\\users.dat = " + Host("BBS/DATA/users.dat"),
        std::string("address 0 = 2:250/10"), std::string("address 1 = 1:100/200"),
        std::string("netmail EMAIL: C:\\BBS\\NETMAIL\\, no base yet, 0 stored messages in the "
                    "directory, 0 records to export, 0 sent, left in the directory"),
        std::string("area 1 GENERAL: type 1, address 2:250/10 (entry 0), C:\\BBS\\ECHO\\GENERAL\\, "
                    "no base yet, no mark yet, 0 stored messages to toss, 0 records to export, "
                    "new-mail flag set")}) {
    // The leading line feed ties each text to the start of a line. The end stays open, so a line
    // may go on after what is listed here.
    EXPECT_NE(r.output.find("\n" + shown), std::string::npos) << shown << "\n" << r.output;
  }
  // Each more area is one more line.
  std::vector<bbs::AreaSpec> areas;
  // GENERAL is in both runs, so only CHAT, LINUX and GAMES can add to the output.
  for (const char* name : {"GENERAL", "CHAT", "LINUX", "GAMES"}) areas.push_back(EchoArea(name));
  bbs::WriteAreas(tree_, areas);
  RunResult four = Check();
  EXPECT_EQ(four.exitCode, 0) << four.output;
  // Four areas against one make 4 - 1 = 3 more lines. A further note or warning for one of the new
  // areas would break the sum.
  EXPECT_EQ(Lines(four.output).size(), Lines(r.output).size() + 3) << four.output;
  EXPECT_EQ(Lines(four.output).back(), "4 areas checked, no problems");
}

// One mistake each, as a sysop who copied a tree from DOS makes them.
TEST_F(SetUpCheckTest, EachMisconfigurationIsAProblemOfItsOwn) {
  // An empty list of problems stands for a set-up that must pass with exit code 0. The environment
  // has a default because only the mapped drive needs one.
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::vector<std::string> problems;
    EnvList env = {};
  };
  const std::string hdr = Host("BBS/MSGS/GENERAL.HDR");
  // The expected texts are built once, before the loop, with host paths in them. They stay right
  // only because the tree is emptied and filled again under the same root directory.
  const std::vector<Case> cases = {
      {"missing directory",
       [&] { fs::remove_all(Host("BBS/ECHO/GENERAL")); },
       {"directory of area GENERAL C:\\BBS\\ECHO\\GENERAL\\ does not exist (" +
        Host("BBS/ECHO/GENERAL") + ")"}},
      {"file where a directory should be",
       [&] {
         // The configured path ends with a backslash and its last part exists as a plain file,
         // which must be told apart from a directory that is missing.
         bbs::WriteText(Host("BBS/MSGS.TXT"), "x");
         WriteConfig("C:\\BBS\\DATA\\", "C:\\BBS\\MSGS.TXT\\", "C:\\BBS\\NETMAIL\\");
       },
       {"MSGS path C:\\BBS\\MSGS.TXT\\ is not a directory (" + Host("BBS/MSGS.TXT") + ")"}},
      {"read-only base",
       [&] {
         // An empty header file is enough, as only its permission is at stake. It is written first
         // and made read-only afterwards, since an ordinary user could not write it the other way
         // round.
         bbs::WriteFile(hdr, {});
         ::chmod(hdr.c_str(), 0444);
       },
       {"C:\\BBS\\MSGS\\GENERAL.HDR is read-only (" + hdr + ")"}},
      {"read-only mark",
       [&] {
         // The mark is a two-byte word with the low byte first, so {1, 0} is 1.
         bbs::WriteFile(Host("BBS/ECHO/GENERAL/HI_WATER.MRK"), {1, 0});
         ::chmod(Host("BBS/ECHO/GENERAL/HI_WATER.MRK").c_str(), 0444);
       },
       {"C:\\BBS\\ECHO\\GENERAL\\HI_WATER.MRK is read-only (" +
        Host("BBS/ECHO/GENERAL/HI_WATER.MRK") + ")"}},
      {"unmapped drive",
       [&] { WriteConfig("C:\\BBS\\DATA\\", "C:\\BBS\\MSGS\\", "D:\\NETMAIL\\"); },
       {"NETMAIL path D:\\NETMAIL\\ is on a drive that is not mapped (QUILLMAR_DRIVE_D is not "
        "set)"}},
      {"mapped drive",
       [&] {
         bbs::MakeDirs(Host("D/NETMAIL"));
         WriteConfig("C:\\BBS\\DATA\\", "C:\\BBS\\MSGS\\", "D:\\NETMAIL\\");
       },
       {},
       {{"QUILLMAR_DRIVE_D", Host("D")}}},
      {"path without backslash",
       [&] { WriteConfig("C:\\BBS\\DATA", "C:\\BBS\\MSGS\\", "C:\\BBS\\NETMAIL\\"); },
       {"DATA path C:\\BBS\\DATA has no trailing backslash (the BBS appends its file names to "
        "it)"}},
      {"area directory without backslash",
       [&] {
         bbs::WriteAreas(tree_, {{"GENERAL", "C:\\BBS\\ECHO\\GENERAL", 0, 1}});
       },
       {"directory of area GENERAL C:\\BBS\\ECHO\\GENERAL has no trailing backslash (the BBS "
        "appends its file names to it)"}},
      {"short configuration",
       [&] {
         // With 9000 bytes the three paths are still read, so the short length is the only
         // problem.
         bbs::Bytes full = bbs::ReadFile(Host("BBS/QUILLMAR.DAT"));
         bbs::WriteFile(Host("BBS/QUILLMAR.DAT"), bbs::Bytes(full.begin(), full.begin() + 9000));
       },
       {"QUILLMAR.DAT holds 9000 bytes, fewer than the 9471 of its record"}},
      {"configuration too short for its paths",
       [&] {
         // At 5000 bytes the DATA and MSGS paths still draw no complaint, but the NETMAIL path
         // reads as empty, which makes a second problem after the one about the length.
         bbs::Bytes full = bbs::ReadFile(Host("BBS/QUILLMAR.DAT"));
         bbs::WriteFile(Host("BBS/QUILLMAR.DAT"), bbs::Bytes(full.begin(), full.begin() + 5000));
       },
       {"QUILLMAR.DAT holds 5000 bytes, fewer than the 9471 of its record",
        "NETMAIL path is empty"}},
      {"no configuration",
       [&] { fs::remove(Host("BBS/QUILLMAR.DAT")); },
       {"QUILLMAR.DAT is neither in the current directory nor in a directory of PATH"}},
      {"read-only configuration",
       [&] { ::chmod(Host("BBS/QUILLMAR.DAT").c_str(), 0444); },
       {"QUILLMAR.DAT is read-only; a run opens it for reading and writing"}},
      {"missing user index",
       [&] { fs::remove(Host("BBS/DATA/users.idx")); },
       {"C:\\BBS\\DATA\\users.idx is missing (" + Host("BBS/DATA/users.idx") + ")"}},
      {"two areas in one directory",
       [&] {
         // Three spellings of one directory: the plain one, one in other case with a doubled
         // backslash, and one relative to the BBS directory. The comparison therefore has to be
         // made on the resolved directory. Both later areas are reported against the first, which
         // gives two problems and not three.
         bbs::WriteAreas(tree_, {EchoArea("GENERAL"),
                                 {"COPY", "c:\\bbs\\echo\\General\\\\", 0, 1},
                                 {"NEAR", "ECHO\\GENERAL\\", 0, 1}});
       },
       {"directory c:\\bbs\\echo\\General\\\\ of area 2 COPY is that of area 1 GENERAL too: the "
        "toss takes all its mail into the base of the first, and the packer sends the exports of "
        "both as one area",
        "directory ECHO\\GENERAL\\ of area 3 NEAR is that of area 1 GENERAL too: the toss takes "
        "all its mail into the base of the first, and the packer sends the exports of both as one "
        "area"}},
      {"an area in the netmail directory",
       [&] {
         // The netmail pass counts as the first user of its directory, so a single area is enough
         // for a clash.
         bbs::WriteAreas(tree_, {{"GENERAL", "C:\\BBS\\NETMAIL\\", 0, 1}});
       },
       {"directory C:\\BBS\\NETMAIL\\ of area 1 GENERAL is that of the netmail pass too: the toss "
        "takes all its mail into the base of the first, and the packer sends the exports of both "
        "as one area"}},
      {"two at once",
       [&] {
         // The problems are expected in the order in which the check looks, not in the order of
         // the damage here: the NETMAIL path comes before MBASES.DAT.
         fs::remove(Host("BBS/DATA/MBASES.DAT"));
         fs::remove_all(Host("BBS/NETMAIL"));
       },
       {"NETMAIL path C:\\BBS\\NETMAIL\\ does not exist (" + Host("BBS/NETMAIL") + ")",
        "C:\\BBS\\DATA\\MBASES.DAT is missing (" + Host("BBS/DATA/MBASES.DAT") + ")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the contents go, the root stays. Read-only files left by an earlier case are no
    // obstacle, since deleting needs write permission on the directory and not on the file.
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    SetUp();  // a fresh tree each time
    c.spoil();
    RunResult r = Check(c.env);
    // The exit code tells only whether there was a problem: two at once give 1 as well.
    EXPECT_EQ(r.exitCode, c.problems.empty() ? 0 : 1) << r.output;
    EXPECT_EQ(ProblemLines(r.output), c.problems) << r.output;
    // The summary counts in words for none, in the singular for one and in the plural above that.
    std::string count = c.problems.empty()       ? "no problems"
                        : c.problems.size() == 1 ? "1 problem"
                                                 : std::to_string(c.problems.size()) + " problems";
    std::string last = Lines(r.output).back();
    // " checked, " is 10 characters long, so what remains of "1 area checked, 1 problem" is "1
    // problem". The number of areas in front differs from case to case and is not compared here.
    EXPECT_EQ(last.substr(last.find(" checked, ") + 10), count) << last;
    ::chmod(hdr.c_str(), 0644);
    ::chmod(Host("BBS/QUILLMAR.DAT").c_str(), 0644);
  }
}

TEST_F(SetUpCheckTest, MailWaitingIsCountedFromTheListingAndTheRecordFlags) {
  // 2.MSG to 5.MSG above a mark of 3 whose message is there: 4 and 5 wait to be tossed.
  for (int n = 1; n <= 5; ++n) {
    bbs::StoredSpec m;
    m.text = "x\r";
    bbs::WriteFile(Host("BBS/ECHO/GENERAL/" + std::to_string(n) + ".MSG"), bbs::StoredMessage(m));
  }
  // Low byte first: a mark of 3.
  bbs::WriteFile(Host("BBS/ECHO/GENERAL/HI_WATER.MRK"), {3, 0});
  // Records: unsent, sent, unsent, kept from export.
  bbs::Bytes dat, hdr;
  // kMsgSent is turned into an int so that all four elements have one type. Two of the four
  // records have no flag set, which is where the expected 2 records to export come from.
  for (int flags : {0x00, int{bbs::kMsgSent}, 0x00, 0x04}) {
    bbs::RecordSpec rec;
    rec.flags = static_cast<std::uint8_t>(flags);
    // Appends the text to dat and returns the header record that points at it. The records must go
    // into hdr in the same order, or the two files would no longer belong together.
    bbs::Bytes r = bbs::AppendLocalMessage(dat, rec, {"line"});
    hdr.insert(hdr.end(), r.begin(), r.end());
  }
  bbs::WriteFile(Host("BBS/MSGS/GENERAL.HDR"), hdr);
  bbs::WriteFile(Host("BBS/MSGS/GENERAL.DAT"), dat);
  // Netmail: two stored messages; one unsent netmail record and one unsent echomail record.
  for (int n = 1; n <= 2; ++n) {
    bbs::WriteFile(Host("BBS/NETMAIL/" + std::to_string(n) + ".MSG"), bbs::StoredMessage({}));
  }
  bbs::Bytes edat, ehdr;
  // Only the record with the netmail flag counts for the netmail line, so 1 record to export is
  // expected out of two unsent ones.
  for (std::uint8_t flags : {bbs::kMsgNetmail, std::uint8_t{0}}) {
    bbs::RecordSpec rec;
    rec.flags = flags;
    bbs::Bytes r = bbs::AppendLocalMessage(edat, rec, {"line"});
    ehdr.insert(ehdr.end(), r.begin(), r.end());
  }
  bbs::WriteFile(Host("BBS/MSGS/EMAIL.HDR"), ehdr);
  bbs::WriteFile(Host("BBS/MSGS/EMAIL.DAT"), edat);

  RunResult r = Check();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // Each fragment starts with its comma and blank, so that "2 stored" cannot be found inside a
  // larger number such as 12.
  for (const std::string shown : {", mark 3, 2 stored messages to toss, 2 records to export,",
                                  ", 2 stored messages in the directory, 1 record to export,"}) {
    EXPECT_NE(r.output.find(shown), std::string::npos) << shown << "\n" << r.output;
  }
}

TEST_F(SetUpCheckTest, AWorkingDirectoryOnNoMappedDriveIsTheOneProblem) {
  bbs::MakeDirs(Host("C"));
  // Started through RunProgram because both the directory and the drives matter: the run begins in
  // "/", while C: is mapped to a directory below the test's root, so no mapped drive contains the
  // place it starts from.
  RunResult r = RunProgram(VANTOMIR_BINARY, {"-C"}, "/", {{"QUILLMAR_DRIVE_C", Host("C")}});
  EXPECT_EQ(r.exitCode, 1);
  std::vector<std::string> problems = ProblemLines(r.output);
  // An ASSERT, because the next line reads the first element.
  ASSERT_EQ(problems.size(), 1u) << r.output;
  EXPECT_NE(problems[0].find("lies on no mapped drive"), std::string::npos);
  // Here the summary has no "areas checked" part, unlike that of a run that got as far as the
  // areas.
  EXPECT_EQ(Lines(r.output).back(), "1 problem");
}

// Two names of one file to DOS, where the programs look for one, are problems; so is a point's
// address shown short, and sent netmail left for the purge is counted.
TEST_F(SetUpCheckTest, CaseTwinsSentExportsAndPointAddresses) {
  bbs::WriteFile(Host("BBS/QUILLMAR.DAT"),
                 bbs::SystemConfigRecord("C:\\BBS\\DATA\\", "C:\\BBS\\MSGS\\", "C:\\BBS\\NETMAIL\\",
                                         {{2, 250, 10, 7}}));
  // On a case-sensitive host the two names are two files, while DOS sees one name. The area
  // GENERAL uses this base, so the pair is a problem.
  bbs::WriteText(Host("BBS/MSGS/general.hdr"), "");
  bbs::WriteText(Host("BBS/MSGS/GENERAL.HDR"), "");
  bbs::WriteText(Host("BBS/MSGS/other.hdr"), "");
  bbs::WriteText(Host("BBS/MSGS/OTHER.HDR"), "");  // no area of that name: no problem
  bbs::WriteFile(Host("BBS/DATA/USERS.DAT"), bbs::ReadFile(Host("BBS/DATA/users.dat")));
  bbs::StoredSpec m;
  m.text = "x\r";
  bbs::WriteFile(Host("BBS/ECHO/GENERAL/12.msg"), bbs::StoredMessage(m));
  bbs::WriteFile(Host("BBS/ECHO/GENERAL/12.MSG"), bbs::StoredMessage(m));
  // The first element is spelled as a pair to give the braced ones after it their type. Numbers 2
  // to 4 have the bit 0x0008 set and 5 has not, which agrees with the expected 3 sent and 1 stored
  // message.
  for (auto [number, attribute] : {std::pair{2, 0x0109}, {3, 0x0189}, {4, 0x010C}, {5, 0x0101}}) {
    m.attribute = static_cast<std::uint16_t>(attribute);
    bbs::WriteFile(Host("BBS/NETMAIL/" + std::to_string(number) + ".msg"), bbs::StoredMessage(m));
  }
  RunResult r = Check();
  EXPECT_EQ(r.exitCode, 1);
  const std::string oneName = ", one name to DOS: a run uses only one of them (";
  // The whole list is compared, so the OTHER pair must not appear. Directories come in the order
  // DATA, MSGS, area, and within a pair the upper-case name comes first.
  EXPECT_EQ(
      ProblemLines(r.output),
      (std::vector<std::string>{
          "C:\\BBS\\DATA\\ holds USERS.DAT and users.dat" + oneName + Host("BBS/DATA") + ")",
          "C:\\BBS\\MSGS\\ holds GENERAL.HDR and general.hdr" + oneName + Host("BBS/MSGS") + ")",
          "C:\\BBS\\ECHO\\GENERAL\\ holds 12.MSG and 12.msg" + oneName + Host("BBS/ECHO/GENERAL") +
              ")"}))
      << r.output;
  for (const std::string shown :
       {"address 0 = 2:250/10.7", "area 1 GENERAL: type 1, address 2:250/10.7 (entry 0)",
        ", 1 stored message in the directory, 0 records to export, 3 sent, left in the "
        "directory\n"}) {
    EXPECT_NE(r.output.find(shown), std::string::npos) << shown << "\n" << r.output;
  }
}

// A file system too full for the waiting mail is a problem, also when nothing waits.
TEST_F(SetUpCheckTest, AFullFileSystemIsAProblem) {
  const std::string full = Host("BBS/ECHO/GENERAL");
  // Mounting usually needs root. Where it fails the test is skipped, as there is no other small
  // file system to fill.
  if (std::system(("mount -t tmpfs -o size=256k tmpfs " + full + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  // Unmounts however the test body is left, including by a failed ASSERT. It runs before the
  // fixture takes the tree down, which could not remove a directory that is still a mount point.
  struct Unmount {
    std::string path;
    ~Unmount() { (void)std::system(("umount " + path).c_str()); }
  } unmount{full};
  {
    std::FILE* fill = std::fopen((full + "/filler").c_str(), "wb");
    ASSERT_NE(fill, nullptr);
    std::string block(4096, 'x');
    // The flush after each block matters: stdio would otherwise accept blocks into its buffer and
    // report success although the file system had already refused the data.
    while (std::fwrite(block.data(), 1, block.size(), fill) == block.size() &&
           std::fflush(fill) == 0) {
    }
    std::fclose(fill);
  }
  RunResult r = Check();
  EXPECT_EQ(r.exitCode, 1);
  std::vector<std::string> problems = ProblemLines(r.output);
  ASSERT_EQ(problems.size(), 1u) << r.output;
  // Compares only the beginning of the text, up to the free bytes and the reason, as the figures
  // after it are not fixed here.
  EXPECT_EQ(problems[0].rfind("the file system of " + full +
                                  " has 0 bytes free, less than twice "
                                  "what the waiting mail needs",
                              0),
            0u)
      << problems[0];
}

}  // namespace
}  // namespace e2e
