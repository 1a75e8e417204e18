// The purge in this process, with deletes that fail: what stays after its toss keeps the mark
// over it, so that no later toss takes it in again; and the netmail that has gone its way.
#include "vantomir/purge/purge_area.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/program_exit.h"
#include "common/syscalls.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_drive.h"
#include "tools/bbs_builder.h"
#include "vantomir/driver/run_report.h"
#include "vantomir/driver/run_sequence.h"
#include "vantomir/run_state.h"

namespace {

// How a delete of the chosen message fails.
enum class Refusal { kReadOnly, kUnlinkDenied, kUnlinkError };

// unlink of the host file whose last component is `refusedName` fails with `refusedErrno`.
std::string refusedName;
int refusedErrno = 0;
SysCalls* passOn = nullptr;

int UnlinkUnlessRefused(const char* path) {
  std::string p = path;
  if (p.size() >= refusedName.size() &&
      p.compare(p.size() - refusedName.size(), refusedName.size(), refusedName) == 0) {
    errno = refusedErrno;
    return -1;
  }
  return passOn->unlink(path);
}

struct Outcome {
  int exitCode = -1;
  std::string console;
};

class PurgeAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok()) << drive_.problem();
    tree_ = bbs::MakeStandardTree(drive_.root(), {{2, 250, 10, 0}});
    bbs::WriteUsers(tree_, {"JOHN SMITH", "SYSOP"});
    bbs::MakeDirs(Host("BBS/ECHO/CHAT"));
    bbs::WriteAreas(tree_, {{"CHAT", "C:\\BBS\\ECHO\\CHAT\\", 0, 1}});
  }

  std::string Host(const std::string& relative) const { return drive_.Host(relative); }

  void Put(const std::string& dir, int number, std::uint16_t attribute = 0) {
    bbs::StoredSpec m;
    m.subject = "Message " + std::to_string(number);
    m.text = m.subject + "\r";
    m.attribute = attribute;
    if (dir == "BBS/NETMAIL") {
      m.to = "Far Away";
      m.destNet = 999;
      m.destNode = 1;
    }
    bbs::WriteFile(Host(dir + "/" + std::to_string(number) + ".msg"), bbs::StoredMessage(m));
  }

  Outcome Run(const std::vector<std::string>& parameters) {
    Outcome o;
    EXPECT_TRUE(support::TempDrive::StartIn(Host("BBS")));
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
    return o;
  }

  Outcome PurgeRefusing(const std::vector<std::string>& parameters, Refusal how, int number) {
    std::string file = Host("BBS/ECHO/CHAT/" + std::to_string(number) + ".msg");
    if (how == Refusal::kReadOnly) {
      ::chmod(file.c_str(), 0444);
      Outcome o = Run(parameters);
      ::chmod(file.c_str(), 0644);
      return o;
    }
    support::ScopedSysCalls restore;
    SysCalls under = restore.saved();
    passOn = &under;
    refusedName = "/" + std::to_string(number) + ".msg";
    refusedErrno = how == Refusal::kUnlinkDenied ? EACCES : EIO;
    Sys().unlink = &UnlinkUnlessRefused;
    return Run(parameters);
  }

  std::size_t Records(const std::string& lowerBase) const {
    std::string hdr = Host("BBS/MSGS/" + lowerBase + ".hdr");
    return bbs::FileExists(hdr) ? bbs::RecordCount(bbs::ReadFile(hdr)) : 0;
  }

  std::uint16_t Mark() const {
    bbs::Bytes b = bbs::ReadFile(Host("BBS/ECHO/CHAT/hi_water.mrk"));
    return b.size() >= 2 ? bbs::Word(b, 0) : 0xFFFF;
  }

  static std::vector<std::string> Warnings(const std::string& console) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = console.find("warning: ", at)) != std::string::npos) {
      std::size_t end = console.find('\n', at);
      out.push_back(console.substr(at + 9, end - at - 9));
      at = end;
    }
    return out;
  }

  support::TempDrive drive_{"purgearea"};
  bbs::Tree tree_;
};

// 2.MSG to 5.MSG tossed (mark 5); one of them cannot be deleted by several purges in a row, each
// followed by a toss: it is taken in once, whichever it is and however its delete fails.
TEST_F(PurgeAreaTest, ATossedMessageThatCannotBeDeletedIsNeverTakenInAgain) {
  struct Case {
    const char* name;
    Refusal how;
    const char* reason;
  };
  const Case cases[] = {
      {"read-only", Refusal::kReadOnly, "read-only"},
      {"unlink refused", Refusal::kUnlinkDenied, "Permission denied"},
      {"unlink failed", Refusal::kUnlinkError, "Input/output error"},
  };
  for (const char* mode : {"-P", "-P-F"}) {
    for (const Case& c : cases) {
      for (int stays : {3, 5}) {  // one below the mark, and the marked one
        SCOPED_TRACE(std::string(mode) + " " + c.name + " " + std::to_string(stays) + ".MSG");
        std::remove(Host("BBS/MSGS/chat.hdr").c_str());
        std::remove(Host("BBS/MSGS/chat.dat").c_str());
        std::remove(Host("BBS/ECHO/CHAT/hi_water.mrk").c_str());
        for (int n = 2; n <= 5; ++n) Put("BBS/ECHO/CHAT", n);
        ASSERT_EQ(Run({"-T", "-N"}).exitCode, 0);
        ASSERT_EQ(Records("chat"), 4u);
        for (int round = 1; round <= 3; ++round) {
          Outcome purge = PurgeRefusing({mode, "-N"}, c.how, stays);
          EXPECT_EQ(purge.exitCode, 0) << purge.console;
          // The message the mark names goes at the end of the run, after the area's line: a
          // delete that fails then is said in the warning, and the summary counts it kept. A
          // read-only one is found to stay while the area is purged.
          bool markNamesIt = stays == 5 || round > 1;
          bool failsLate = markNamesIt && c.how != Refusal::kReadOnly;
          std::string line = failsLate ? "gone  " : round == 1 ? "3 gone, 1 kept" : "1 kept";
          EXPECT_NE(purge.console.find("CHAT - " + line + "\n"), std::string::npos)
              << purge.console;
          EXPECT_NE(purge.console.find(" deleted, 1 kept back, 0 skipped, 0 failed in 1 area"),
                    std::string::npos)
              << purge.console;
          std::string file = Host("BBS/ECHO/CHAT/" + std::to_string(stays) + ".msg");
          EXPECT_EQ(
              Warnings(purge.console),
              std::vector<std::string>{"could not delete " + std::to_string(stays) +
                                       ".MSG in C:\\BBS\\ECHO\\CHAT\\ (" + file + ": " + c.reason +
                                       "); the mark stays over it, so no toss takes it "
                                       "in again"});
          EXPECT_TRUE(bbs::FileExists(file));
          EXPECT_EQ(Mark(), stays);
          Outcome toss = Run({"-T", "-N"});
          EXPECT_EQ(toss.exitCode, 0) << toss.console;
          EXPECT_EQ(Records("chat"), 4u) << "round " << round << "\n" << toss.console;
        }
        std::remove(Host("BBS/ECHO/CHAT/" + std::to_string(stays) + ".msg").c_str());
      }
    }
  }
}

// What a toss never takes in (1.MSG) needs no mark when it stays; the line and the warning say
// what stayed all the same, in both modes (the wildcard delete among them).
TEST_F(PurgeAreaTest, WhatStaysIsSaidAlsoWhereNoMarkIsNeeded) {
  for (const char* mode : {"-P", "-P-F"}) {
    SCOPED_TRACE(mode);
    Put("BBS/ECHO/CHAT", 1);
    Outcome purge = PurgeRefusing({mode, "-N"}, Refusal::kReadOnly, 1);
    EXPECT_NE(purge.console.find("CHAT - 1 kept\n"), std::string::npos) << purge.console;
    EXPECT_EQ(Warnings(purge.console),
              std::vector<std::string>{"could not delete 1.MSG in C:\\BBS\\ECHO\\CHAT\\ (" +
                                       Host("BBS/ECHO/CHAT/1.msg") + ": read-only)"});
    EXPECT_EQ(Mark(), 1);
    std::remove(Host("BBS/ECHO/CHAT/1.msg").c_str());
  }
}

// With VANTOMIR_PURGE_SENT_NETMAIL set, the netmail directory keeps all but the netmail that has
// gone its way (local and sent: the
// exports the packer sent, and tossed netmail kept with -D unless -D is given to the purge too),
// and always 1.MSG, the packer's own high-water message.
TEST_F(PurgeAreaTest, NetmailThatHasGoneItsWayIsPurged) {
  constexpr std::uint16_t kLocal = 0x0100, kSent = 0x0008, kReceived = 0x0004, kPrivate = 0x0001;
  struct File {
    int number;
    std::uint16_t attribute;
    bool goes;
    bool goesWithD;
  };
  const std::vector<File> files = {
      {1, kLocal | kSent, false, false},             // the packer's high-water message
      {2, kLocal | kSent | kPrivate, true, true},    // an export the packer sent
      {3, kLocal | kSent | kReceived, true, false},  // tossed, kept with -D
      {4, kLocal | kPrivate, false, false},          // an export not yet sent
      {5, 0, false, false},                          // for another system, not yet sent
      {6, kSent, false, false},                      // routed on by the packer
      {7, kReceived, false, false},                  // came in marked received
  };
  // Without the switch the netmail directory is left alone.
  for (const File& f : files) Put("BBS/NETMAIL", f.number, f.attribute);
  Outcome untouched = Run({"-P"});
  EXPECT_EQ(untouched.exitCode, 0) << untouched.console;
  for (const File& f : files) {
    EXPECT_TRUE(bbs::FileExists(Host("BBS/NETMAIL/" + std::to_string(f.number) + ".msg")))
        << f.number;
  }
  ::setenv("VANTOMIR_PURGE_SENT_NETMAIL", "1", 1);
  for (bool d : {false, true}) {
    SCOPED_TRACE(d ? "-P -D" : "-P");
    for (const File& f : files) Put("BBS/NETMAIL", f.number, f.attribute);
    std::vector<std::string> parameters = {"-P"};
    if (d) parameters.push_back("-D");
    Outcome o = Run(parameters);
    EXPECT_EQ(o.exitCode, 0) << o.console;
    EXPECT_NE(o.console.find("netmail - gone  \n"), std::string::npos) << o.console;
    for (const File& f : files) {
      bool goes = d ? f.goesWithD : f.goes;
      EXPECT_EQ(bbs::FileExists(Host("BBS/NETMAIL/" + std::to_string(f.number) + ".msg")), !goes)
          << f.number;
    }
    EXPECT_FALSE(bbs::FileExists(Host("BBS/NETMAIL/hi_water.mrk")));
    Outcome again = Run(parameters);
    EXPECT_NE(again.console.find("netmail - nothing sent\n"), std::string::npos) << again.console;
  }
  ::unsetenv("VANTOMIR_PURGE_SENT_NETMAIL");
}

}  // namespace
