// The run sequence in this process, with the host faked where a lock cannot be had.
#include "vantomir/driver/run_sequence.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/program_exit.h"
#include "common/syscalls.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_drive.h"
#include "tools/bbs_builder.h"
#include "vantomir/driver/run_report.h"
#include "vantomir/run_state.h"

namespace {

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
    EXPECT_TRUE(support::TempDrive::StartIn(Host("BBS")));
    ::setenv("VANTOMIR_LOG", logPath.c_str(), 1);
    auto run = std::make_unique<RunState>();
    ::testing::internal::CaptureStdout();
    try {
      o.exitCode = RunVantomir(*run, parameters);
    } catch (const ProgramExit& exit) {
      o.exitCode = exit.code;
    }
    EndRun(*run, o.exitCode);
    std::fflush(stdout);
    o.console = ::testing::internal::GetCapturedStdout();
    ::unsetenv("VANTOMIR_LOG");
    bbs::Bytes log = bbs::ReadFile(logPath);
    o.log.assign(log.begin(), log.end());
    for (std::size_t start = 0, at; (at = o.log.find("] area ", start)) != std::string::npos;
         start = at + 1) {
      o.areaLines.push_back(o.log.substr(at + 2, o.log.find('\n', at) - at - 2));
    }
    return o;
  }

  // Declared first so that the system-call table is put back before the drive goes.
  support::TempDrive drive_{"runsequence"};
  bbs::Tree tree_;
};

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
