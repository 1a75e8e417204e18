// The run sequence in this process, with the host faked where a disk fills up or a lock cannot be
// had: what an area that stops leaves to the areas after it, how it is counted, and the lock.
#include "vantomir/driver/run_sequence.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/host/program_exit.h"
#include "common/host/run_log.h"
#include "common/host/syscalls.h"
#include "tests/support/fault_injection.h"
#include "tests/support/in_process_run.h"
#include "tests/support/temp_drive.h"
#include "tools/bbs_builder.h"
#include "vantomir/driver/options.h"
#include "vantomir/driver/run_report.h"
#include "vantomir/run_state.h"

namespace {

// Writes to one file fail with ENOSPC from its `from`-th write on, as on a disk that has just
// filled up; every other write goes through.
struct FullFile {
  std::string name;  // the host file's last component, lower case
  long from = 1;
  long seen = 0;
};
FullFile* fullFile = nullptr;
SysCalls* passOn = nullptr;

bool StrikesFull(int fd) {
  std::string path = support::detail::FileOfDescriptor(fd);
  std::string last = path.substr(path.rfind('/') + 1);
  for (char& c : last) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return last == fullFile->name && ++fullFile->seen >= fullFile->from;
}

ssize_t WriteUnlessFull(int fd, const void* buffer, std::size_t n) {
  if (StrikesFull(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return passOn->write(fd, buffer, n);
}

ssize_t PwriteUnlessFull(int fd, const void* buffer, std::size_t n, off_t at) {
  if (StrikesFull(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return passOn->pwrite(fd, buffer, n, at);
}

struct Outcome {
  int exitCode = -1;
  std::string console;
  std::vector<std::string> areaLines;  // the log's line per area and action
  std::string log;
};

class RunSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok()) << drive_.problem();
    tree_ = bbs::MakeStandardTree(drive_.root(), {{2, 250, 10, 0}});
    bbs::WriteUsers(tree_, {"JOHN SMITH", "MARY JONES", "SYSOP"});
  }

  std::string Host(const std::string& relative) const { return drive_.Host(relative); }

  void WriteMsg(const std::string& dir, int number, const std::string& subject,
                std::uint16_t destNode = 0, std::uint16_t attribute = 0) {
    bbs::StoredSpec m;
    m.subject = subject;
    m.text = subject + "\r";
    if (destNode != 0) {
      m.to = "John Smith";
      m.destNet = 250;
      m.destNode = destNode;
      m.origNet = 100;
      m.origNode = 5;
    }
    m.attribute = attribute;
    bbs::WriteFile(Host(dir + "/" + std::to_string(number) + ".MSG"), bbs::StoredMessage(m));
  }

  // The subjects in a base's records, in order; none when it has no .HDR file.
  std::vector<std::string> Subjects(const std::string& lowerBase) const {
    std::vector<std::string> subjects;
    std::string hdr = Host("BBS/MSGS/" + lowerBase + ".hdr");
    if (!bbs::FileExists(hdr)) return subjects;
    bbs::Bytes bytes = bbs::ReadFile(hdr);
    for (std::size_t k = 0; k < bbs::RecordCount(bytes); ++k) {
      subjects.push_back(bbs::ParseBaseRecord(bytes, k).subject);
    }
    return subjects;
  }

  // The driver's whole run in this process, to its end as main ends it, with the log on.
  Outcome Run(const std::vector<std::string>& parameters) {
    Outcome o;
    std::string logPath = drive_.root() + "/run.log";
    std::remove(logPath.c_str());
    ::setenv("VANTOMIR_LOG", logPath.c_str(), 1);
    ChooseRunLog(SettingsFromEnvironment().logPath);
    support::InProcessRun r = support::RunInProcess(Host("BBS"), parameters);
    o.exitCode = r.exitCode;
    o.console = std::move(r.console);
    ::unsetenv("VANTOMIR_LOG");
    ChooseRunLog("");
    bbs::Bytes log = bbs::ReadFile(logPath);
    o.log.assign(log.begin(), log.end());
    for (std::size_t start = 0, at; (at = o.log.find("] area ", start)) != std::string::npos;
         start = at + 1) {
      o.areaLines.push_back(o.log.substr(at + 2, o.log.find('\n', at) - at - 2));
    }
    return o;
  }

  // Runs with writes to `name` failing from its `from`-th write on.
  Outcome RunOnFullDisk(const std::string& name, long from,
                        const std::vector<std::string>& parameters) {
    support::ScopedSysCalls restore;
    SysCalls under = restore.saved();
    FullFile full{name, from, 0};
    fullFile = &full;
    passOn = &under;
    Sys().write = &WriteUnlessFull;
    Sys().pwrite = &PwriteUnlessFull;
    Outcome o = Run(parameters);
    fullFile = nullptr;
    return o;
  }

  static std::string Summary(const Outcome& o) {
    std::size_t at = o.console.rfind("done: ");
    if (at == std::string::npos) return {};
    std::string line = o.console.substr(at, o.console.find('\n', at) - at);
    return line.substr(0, line.find("; took "));
  }

  // Declared first so that the system-call table is put back before the drive goes.
  support::TempDrive drive_{"runsequence"};
  bbs::Tree tree_;
};

// Two areas of MBASES.DAT name one directory. The first one's store fails on a full disk: what
// is left there is its mail, and the second area must not take it into its own base. However
// the second names the directory, DOS would find the same one.
TEST_F(RunSequenceTest, ADirectoryWhoseTossStoppedIsNotTossedAgainForAnotherArea) {
  const char* const kSpellings[] = {
      "C:\\BBS\\ECHO\\SHARED\\",
      "c:\\bbs\\echo\\Shared\\\\",
      "ECHO\\SHARED\\",
      "C:\\BBS\\ECHO\\OTHER\\..\\SHARED",
  };
  for (const char* spelling : kSpellings) {
    SCOPED_TRACE(spelling);
    bbs::MakeDirs(Host("BBS/ECHO/SHARED"));
    bbs::MakeDirs(Host("BBS/ECHO/OTHER"));
    bbs::WriteAreas(tree_, {{"FIRST", "C:\\BBS\\ECHO\\SHARED\\", 0, 1},
                            {"SECOND", spelling, 0, 1},
                            {"OTHER", "C:\\BBS\\ECHO\\OTHER\\", 0, 1}});
    for (int n = 2; n <= 4; ++n) WriteMsg("BBS/ECHO/SHARED", n, "SHARED-" + std::to_string(n));
    WriteMsg("BBS/ECHO/OTHER", 2, "OTHER-2");

    // FIRST stores 2, and 3 finds the disk full.
    Outcome full = RunOnFullDisk("first.dat", 2, {"-T", "-N"});
    EXPECT_EQ(full.exitCode, kExitStoreFailed) << full.console;
    EXPECT_NE(full.console.find("   FIRST -    3 store failed\n"), std::string::npos)
        << full.console;
    std::string mended = spelling;
    if (mended.back() != '\\') mended += '\\';
    EXPECT_NE(full.console.find("  SECOND - not tossed\nwarning: " + mended +
                                " not tossed for area SECOND: it is the directory of area FIRST "
                                "too, whose toss stopped in this run; its stored messages wait "
                                "there for that toss (two areas should not share a directory)\n"),
              std::string::npos)
        << full.console;
    EXPECT_EQ(Subjects("first"), std::vector<std::string>{"SHARED-2"});
    EXPECT_EQ(Subjects("second"), std::vector<std::string>{});
    EXPECT_EQ(Subjects("other"), std::vector<std::string>{"OTHER-2"});
    // 3 failed and 4 waits, counted once, for FIRST.
    EXPECT_EQ(Summary(full), "done: toss 2 imported, 1 kept back, 0 skipped, 1 failed in 3 areas");

    Outcome again = Run({"-T", "-N"});
    EXPECT_EQ(again.exitCode, 0) << again.console;
    EXPECT_EQ(Subjects("first"), (std::vector<std::string>{"SHARED-2", "SHARED-3", "SHARED-4"}));
    EXPECT_EQ(Subjects("second"), std::vector<std::string>{});

    std::filesystem::remove_all(Host("BBS/ECHO"));
    std::filesystem::remove_all(Host("BBS/MSGS"));
    bbs::MakeDirs(Host("BBS/MSGS"));
  }
}

// An area left (its base or mark cannot be opened or made) failed, and the mail waiting there is
// kept back for the next toss; one whose mark cannot be moved at the run's end failed with what it
// stored, which the next toss finds in the base.
TEST_F(RunSequenceTest, AnAreaLeftOrStoppedCountsAsFailedWithItsWaitingMailKeptBack) {
  struct Case {
    const char* what;
    void (*spoil)(const support::TempDrive& drive);
    const char* fullFile;  // writes to it fail, when given
    int exitCode;
    std::string areaLine;
    std::string summary = "done: toss 0 imported, 3 kept back, 0 skipped, 1 failed in 1 area";
  };
  const std::string echo = ", in C:\\BBS\\ECHO\\GENERAL\\";
  const Case cases[] = {
      {"read-only base",
       [](const support::TempDrive& t) {
         bbs::WriteFile(t.Host("BBS/MSGS/GENERAL.HDR"), {});
         ::chmod(t.Host("BBS/MSGS/GENERAL.HDR").c_str(), 0444);
       },
       nullptr, kFatalErrorExit,
       "area GENERAL toss: 0 imported, 3 kept back, 0 skipped, 1 failed" + echo},
      {"disk full at the mark's move", [](const support::TempDrive&) {}, "hi_water.mrk",
       kExitStoreFailed,
       "area GENERAL toss: 3 imported, 0 kept back, 1 skipped, 0 failed, numbers 2-4" + echo,
       "done: toss 3 imported, 0 kept back, 1 skipped, 1 failed in 1 area"},
      {"disk full at a new mark",
       [](const support::TempDrive& t) {
         std::filesystem::remove(t.Host("BBS/ECHO/GENERAL/HI_WATER.MRK"));
       },
       "hi_water.mrk", kFatalErrorExit,
       "area GENERAL toss: 0 imported, 3 kept back, 0 skipped, 1 failed" + echo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bbs::MakeDirs(Host("BBS/ECHO/GENERAL"));
    bbs::WriteAreas(tree_, {{"GENERAL", "C:\\BBS\\ECHO\\GENERAL\\", 0, 1}});
    bbs::WriteFile(Host("BBS/ECHO/GENERAL/HI_WATER.MRK"), {1, 0});
    // 1.MSG and 0012.MSG are never tossed: they are not waiting.
    for (int n = 1; n <= 4; ++n) WriteMsg("BBS/ECHO/GENERAL", n, "E" + std::to_string(n));
    WriteMsg("BBS/ECHO/GENERAL", 12, "TWELVE");
    std::filesystem::rename(Host("BBS/ECHO/GENERAL/12.MSG"), Host("BBS/ECHO/GENERAL/0012.MSG"));
    c.spoil(drive_);
    Outcome o =
        c.fullFile != nullptr ? RunOnFullDisk(c.fullFile, 1, {"-T", "-N"}) : Run({"-T", "-N"});
    EXPECT_EQ(o.exitCode, c.exitCode) << o.console;
    EXPECT_EQ(o.areaLines, std::vector<std::string>{c.areaLine}) << o.log;
    EXPECT_EQ(Summary(o), c.summary) << o.console;
    ::chmod(Host("BBS/MSGS/GENERAL.HDR").c_str(), 0644);
    std::filesystem::remove_all(Host("BBS/ECHO"));
    std::filesystem::remove_all(Host("BBS/MSGS"));
    bbs::MakeDirs(Host("BBS/MSGS"));
  }
}

// The netmail base cannot be opened: the netmail for this system waits, kept back; netmail for
// another system and the packer's sent exports are not the toss's to take.
TEST_F(RunSequenceTest, NetmailLeftKeepsBackOnlyTheNetmailTheTossWouldImport) {
  bbs::WriteAreas(tree_, {});
  WriteMsg("BBS/NETMAIL", 1, "FOR-US", 10);
  WriteMsg("BBS/NETMAIL", 2, "ELSEWHERE", 11);
  WriteMsg("BBS/NETMAIL", 3, "SENT-EXPORT", 10, bbs::kAttrLocal | bbs::kAttrSent);
  WriteMsg("BBS/NETMAIL", 4, "ALSO-FOR-US", 10);
  bbs::WriteFile(Host("BBS/MSGS/EMAIL.HDR"), {});
  ::chmod(Host("BBS/MSGS/EMAIL.HDR").c_str(), 0444);
  Outcome o = Run({"-T"});
  EXPECT_EQ(o.exitCode, kFatalErrorExit) << o.console;
  EXPECT_EQ(o.areaLines,
            std::vector<std::string>{"area netmail toss: 0 imported, 2 kept back, 0 skipped, 1 "
                                     "failed, in C:\\BBS\\NETMAIL\\"})
      << o.log;
  EXPECT_EQ(Summary(o), "done: toss 0 imported, 2 kept back, 0 skipped, 1 failed in 1 area");
}

// A lock that cannot be taken for any reason but another run's holding it is said on a line of
// its own, in the log too, and the run goes on; another run's lock is waited for, as always.
TEST_F(RunSequenceTest, ALockThatCannotBeTakenIsSaidAndTheRunGoesOn) {
  struct Case {
    const char* what;
    int err;
    std::string line;
  };
  const Case cases[] = {
      {"no locks on this file system", ENOLCK,
       "warning: no run lock on C:\\BBS\\DATA\\ (" + Host("BBS/DATA") +
           ": No locks available): another run of vantomir at the same time is not kept apart "
           "from this one"},
      {"held by another run", EWOULDBLOCK,
       "waiting for another run of vantomir on this BBS to finish"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bbs::MakeDirs(Host("BBS/ECHO/GENERAL"));
    bbs::WriteAreas(tree_, {{"GENERAL", "C:\\BBS\\ECHO\\GENERAL\\", 0, 1}});
    WriteMsg("BBS/ECHO/GENERAL", 2, "E2");
    Outcome o;
    {
      support::FaultInjector faults({SEAM_ENTRY(flock), 1, c.err});
      o = Run({"-T", "-N"});
    }
    EXPECT_EQ(o.exitCode, 0) << o.console;
    EXPECT_NE(o.console.find("\n" + c.line + "\n"), std::string::npos) << o.console;
    EXPECT_NE(o.log.find("] " + c.line + "\n"), std::string::npos) << o.log;
    EXPECT_EQ(o.console.find("warning: no run lock") != std::string::npos, c.err == ENOLCK);
    EXPECT_EQ(Subjects("general"), std::vector<std::string>{"E2"});
    std::filesystem::remove_all(Host("BBS/ECHO"));
    std::filesystem::remove_all(Host("BBS/MSGS"));
    bbs::MakeDirs(Host("BBS/MSGS"));
  }
}

}  // namespace
