// The purge in this process, with deletes that fail: what stays after its toss keeps the mark
// over it, so that no later toss takes it in again; and the netmail that has gone its way.
#include "vantomir/purge/purge_area.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/host/program_exit.h"
#include "common/host/syscalls.h"
#include "tests/support/fault_injection.h"
#include "tests/support/in_process_run.h"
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

// What a purge run changes and flushes, in the order it does it: "unlink 3.msg", "rename
// hi_water.mrk", "flush"; with the directory each is in, from the BBS home on.
struct Step {
  std::string call;
  std::string directory;
  std::string name;
};
std::vector<Step> steps;
std::map<int, std::string> openDirectories;
// syncfs of the file system under BBS/OTHER fails the `failingFlush`-th time (0: never).
int failingFlush = 0;
int otherFlushes = 0;

bool OnOtherFileSystem(const std::string& path) {
  return path.find("/BBS/OTHER") != std::string::npos;
}

void Record(const char* call, const std::string& path) {
  std::size_t home = path.find("/BBS/");
  std::string from = home == std::string::npos ? path : path.substr(home + 5);
  std::size_t slash = from.rfind('/');
  steps.push_back({call, slash == std::string::npos ? "" : from.substr(0, slash),
                   slash == std::string::npos ? from : from.substr(slash + 1)});
}

int RecordedOpen(const char* path, int flags, mode_t mode) {
  int fd = passOn->open(path, flags, mode);
  if (fd >= 0 && (flags & O_DIRECTORY) != 0) openDirectories[fd] = std::string(path) + "/";
  return fd;
}
int RecordedOpenOrCreate(const char* path, int flags, mode_t mode) {
  if ((flags & O_CREAT) != 0) Record("create", path);
  return RecordedOpen(path, flags, mode);
}
int RecordedUnlink(const char* path) {
  Record("unlink", path);
  return passOn->unlink(path);
}
int RecordedRename(const char* from, const char* to) {
  Record("rename", to);
  return passOn->rename(from, to);
}
int RecordedFlush(int fd, int (*flush)(int)) {
  std::string dir = openDirectories.count(fd) ? openDirectories[fd] : std::string("/BBS/file/");
  Record("flush", dir);
  if (OnOtherFileSystem(dir) && ++otherFlushes == failingFlush) {
    errno = EIO;
    return -1;
  }
  return flush(fd);
}
int RecordedSyncfs(int fd) {
  return RecordedFlush(fd, passOn->syncfs);
}
int RecordedFsync(int fd) {
  return RecordedFlush(fd, passOn->fsync);
}
int RecordedFdatasync(int fd) {
  return RecordedFlush(fd, passOn->fdatasync);
}
// BBS/OTHER is a file system of its own.
int StatWithOtherFileSystem(const char* path, struct stat* st) {
  int rc = passOn->stat(path, st);
  if (rc == 0 && OnOtherFileSystem(path)) st->st_dev += 1;
  return rc;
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
    support::InProcessRun r = support::RunInProcess(Host("BBS"), parameters);
    o.exitCode = r.exitCode;
    o.console = std::move(r.console);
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

  // An area's directory tossed up to 5: 2.MSG to 5.MSG there, HI_WATER.MRK holding 5.
  void TossedUpToFive(const std::string& dir) {
    bbs::MakeDirs(Host(dir));
    for (int n = 2; n <= 5; ++n) Put(dir, n);
    bbs::WriteFile(Host(dir + "/hi_water.mrk"), {5, 0});
  }

  // The run with every change and flush recorded in `steps`; BBS/OTHER on a file system of its
  // own, whose `failing`-th flush fails.
  Outcome PurgeRecorded(const std::vector<std::string>& parameters, int failing) {
    support::ScopedSysCalls restore;
    SysCalls under = restore.saved();
    passOn = &under;
    steps.clear();
    openDirectories.clear();
    failingFlush = failing;
    otherFlushes = 0;
    Sys().open = &RecordedOpenOrCreate;
    Sys().unlink = &RecordedUnlink;
    Sys().rename = &RecordedRename;
    Sys().syncfs = &RecordedSyncfs;
    Sys().fsync = &RecordedFsync;
    Sys().fdatasync = &RecordedFdatasync;
    Sys().stat = &StatWithOtherFileSystem;
    return Run(parameters);
  }

  // Where in `steps` the call on `name` in `directory` came; -1 when it did not.
  static long StepOf(const std::string& call, const std::string& directory,
                     const std::string& name) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Step& s = steps[i];
      if (s.call == call && s.directory == directory && s.name == name) return static_cast<long>(i);
    }
    return -1;
  }

  static std::vector<long> Flushes() {
    std::vector<long> out;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].call == "flush") out.push_back(static_cast<long>(i));
    }
    return out;
  }

  std::uint16_t MarkOf(const std::string& dir) const {
    bbs::Bytes b = bbs::ReadFile(Host(dir + "/hi_water.mrk"));
    return b.size() >= 2 ? bbs::Word(b, 0) : 0xFFFF;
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

// However many areas, a purge run makes three flushes of a file system: every area's deletes (and
// its new mark's bytes, aside) on the disk before any new mark takes its place, every new mark on
// the disk before the message an old mark names goes, and those deletes on the disk at the end.
TEST_F(PurgeAreaTest, AllAreasShareThreeFlushesInTheOrderThatKeepsEachMarkTrusted) {
  const std::vector<std::string> areas = {"A", "B", "C", "D"};
  for (const char* mode : {"-P", "-P-F"}) {
    SCOPED_TRACE(mode);
    std::vector<bbs::AreaSpec> specs;
    for (const std::string& a : areas) {
      specs.push_back({a, "C:\\BBS\\ECHO\\" + a + "\\", 0, 1});
      TossedUpToFive("BBS/ECHO/" + a);
    }
    bbs::WriteAreas(tree_, specs);
    Outcome o = PurgeRecorded({mode, "-N"}, 0);
    EXPECT_EQ(o.exitCode, 0) << o.console;
    std::vector<long> flushes = Flushes();
    ASSERT_EQ(flushes.size(), 3u) << o.console;
    for (const std::string& a : areas) {
      SCOPED_TRACE(a);
      std::string dir = "ECHO/" + a;
      EXPECT_NE(o.console.find("       " + a + " - gone  \n"), std::string::npos) << o.console;
      for (const char* name : {"2.msg", "3.msg", "4.msg", "hi_water.new"}) {
        long at = StepOf(name[0] == 'h' ? "create" : "unlink", dir, name);
        EXPECT_TRUE(at >= 0 && at < flushes[0]) << name << " at " << at;
      }
      long mark = StepOf("rename", dir, "hi_water.mrk");
      EXPECT_TRUE(mark > flushes[0] && mark < flushes[1]) << "the new mark at " << mark;
      long marked = StepOf("unlink", dir, "5.msg");
      EXPECT_TRUE(marked > flushes[1] && marked < flushes[2]) << "5.MSG at " << marked;
      EXPECT_EQ(MarkOf("BBS/" + dir), 1);
      EXPECT_FALSE(bbs::FileExists(Host("BBS/" + dir + "/5.msg")));
    }
  }
}

// A flush that fails stops only the areas of its file system, and says so with its reason: the
// step it was to put on the disk lets go of nothing (the old mark and its message stay until the
// new mark is on the disk), and the run ends with exit code 2. The other file system's areas are
// purged as if nothing had failed.
TEST_F(PurgeAreaTest, AFailedFlushStopsOnlyTheAreasOfItsFileSystem) {
  struct Case {
    int failing;  // which flush of BBS/OTHER fails
    std::uint16_t mark;
    bool markedStays;
    const char* warning;
  };
  const Case cases[] = {
      {1, 5, true, "the deletes in C:\\BBS\\OTHER\\C\\ could not be put on the disk"},
      {2, 5, true,
       "the new HI_WATER.MRK of C:\\BBS\\OTHER\\C\\ could not be put on the disk: the old "
       "mark stays"},
      {3, 1, false, "the deletes in C:\\BBS\\OTHER\\C\\ could not be put on the disk"},
  };
  for (const char* mode : {"-P", "-P-F"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode) + ", flush " + std::to_string(c.failing) + " fails");
      TossedUpToFive("BBS/ECHO/A");
      TossedUpToFive("BBS/ECHO/B");
      TossedUpToFive("BBS/OTHER/C");
      bbs::WriteAreas(tree_, {{"A", "C:\\BBS\\ECHO\\A\\", 0, 1},
                              {"C", "C:\\BBS\\OTHER\\C\\", 0, 1},
                              {"B", "C:\\BBS\\ECHO\\B\\", 0, 1}});
      Outcome o = PurgeRecorded({mode, "-N"}, c.failing);
      EXPECT_EQ(o.exitCode, kExitStoreFailed) << o.console;
      std::string reason = " (" + Host("BBS/OTHER/C") + ": Input/output error)";
      std::vector<std::string> expected = {c.warning + reason};
      if (c.markedStays) {
        expected.push_back("kept 5.MSG in C:\\BBS\\OTHER\\C\\: the mark could not be moved" +
                           reason);
      }
      EXPECT_EQ(Warnings(o.console), expected) << o.console;
      EXPECT_NE(o.console.find(" 1 failed in 3 areas"), std::string::npos) << o.console;
      EXPECT_EQ(MarkOf("BBS/OTHER/C"), c.mark);
      EXPECT_EQ(bbs::FileExists(Host("BBS/OTHER/C/5.msg")), c.markedStays);
      EXPECT_FALSE(bbs::FileExists(Host("BBS/OTHER/C/hi_water.new")));
      for (const char* dir : {"BBS/ECHO/A", "BBS/ECHO/B"}) {
        EXPECT_EQ(MarkOf(dir), 1) << dir;
        EXPECT_FALSE(bbs::FileExists(Host(std::string(dir) + "/5.msg"))) << dir;
      }
    }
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
