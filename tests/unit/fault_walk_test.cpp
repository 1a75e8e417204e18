// Walks a small toss and a small scan through a failure of every system call that changes a
// file, one call at a time: no message may be lost or stored twice, and the run must say so.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/dos_error.h"
#include "common/dos_path.h"
#include "common/program_exit.h"
#include "common/syscalls.h"
#include "tests/mail_audit.h"
#include "tools/bbs_builder.h"
#include "vantomir/driver/run_sequence.h"
#include "vantomir/run_state.h"

namespace {

constexpr std::uint8_t kSent = 0x02;
constexpr std::uint8_t kNetmail = 0x20;
constexpr std::uint16_t kNewMail = 0x0400;
constexpr std::size_t kUserRecord = 1567;
constexpr std::size_t kMailWaitingByte = 443;
// A walk longer than this means the run never stops making the chosen call.
constexpr long kWalkLimit = 400;

enum class Call { kWrite, kPwrite, kOpen, kFtruncate, kUnlink, kRename };

const char* CallName(Call c) {
  switch (c) {
    case Call::kWrite:
      return "write";
    case Call::kPwrite:
      return "pwrite";
    case Call::kOpen:
      return "open";
    case Call::kFtruncate:
      return "ftruncate";
    case Call::kUnlink:
      return "unlink";
    case Call::kRename:
      return "rename";
  }
  return "?";
}

// What fails: call number `failing` (from 1) of `call`, with `err`; a short write instead
// writes half of the bytes for real and reports that. With `undoFails` every ftruncate fails
// as well, so that the undo of a short write cannot take its bytes back.
struct FaultPlan {
  Call call = Call::kWrite;
  int err = ENOSPC;
  bool shortWrite = false;
  bool undoFails = false;
};

struct FaultState {
  FaultPlan plan;
  long failing = 0;
  long seen = 0;
  bool fired = false;
  std::string target;  // the file the failing call was about
};

// The system-call table is a table of plain function pointers, so the plan lives here.
FaultState fault;

std::string FileOfDescriptor(int fd) {
  char buf[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : link;
}

bool Hit(Call c, const std::string& target) {
  if (fault.plan.call != c || fault.failing == 0) return false;
  if (++fault.seen != fault.failing) return false;
  fault.fired = true;
  std::size_t bbs = target.find("/BBS/");
  fault.target = bbs == std::string::npos ? target : target.substr(bbs + 1);
  return true;
}

ssize_t FaultyWrite(int fd, const void* buf, std::size_t n) {
  if (Hit(Call::kWrite, FileOfDescriptor(fd))) {
    if (!fault.plan.shortWrite || n <= 1) {
      errno = fault.plan.err;
      return -1;
    }
    return RealSysCalls().write(fd, buf, n / 2);
  }
  return RealSysCalls().write(fd, buf, n);
}

ssize_t FaultyPwrite(int fd, const void* buf, std::size_t n, off_t off) {
  if (Hit(Call::kPwrite, FileOfDescriptor(fd))) {
    if (!fault.plan.shortWrite || n <= 1) {
      errno = fault.plan.err;
      return -1;
    }
    return RealSysCalls().pwrite(fd, buf, n / 2, off);
  }
  return RealSysCalls().pwrite(fd, buf, n, off);
}

int FaultyOpen(const char* path, int flags, mode_t mode) {
  if (Hit(Call::kOpen, path)) {
    errno = fault.plan.err;
    return -1;
  }
  return RealSysCalls().open(path, flags, mode);
}

int FaultyFtruncate(int fd, off_t len) {
  if (fault.plan.undoFails || Hit(Call::kFtruncate, FileOfDescriptor(fd))) {
    errno = fault.plan.undoFails ? EIO : fault.plan.err;
    return -1;
  }
  return RealSysCalls().ftruncate(fd, len);
}

int FaultyUnlink(const char* path) {
  if (Hit(Call::kUnlink, path)) {
    errno = fault.plan.err;
    return -1;
  }
  return RealSysCalls().unlink(path);
}

int FaultyRename(const char* from, const char* to) {
  if (Hit(Call::kRename, from)) {
    errno = fault.plan.err;
    return -1;
  }
  return RealSysCalls().rename(from, to);
}

// The messages of a walk tree and where each must end up.
struct Mail {
  audit::Expected netmail;   // EMAIL base
  audit::Expected echomail;  // GENERAL base
  // Netmail stored messages to toss, by subject; and the user each one counts for.
  std::map<std::string, std::size_t> netmailUser;
  std::vector<std::string> echoToToss;                   // files 2.MSG.. of the area
  std::vector<std::string> localNetmail, localEchomail;  // records for the scan
  std::string alreadyInBase;                             // an old record of GENERAL
};

struct Outcome {
  int exitCode = -1;
  bool storeFailed = false;
  std::string console;
};

class FaultWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    savedCwd_ = cwd;
    if (const char* old = std::getenv("QUILLMAR_DRIVE_C")) savedDrive_ = old;
  }

  void TearDown() override {
    Sys() = RealSysCalls();
    DiscardIoError();
    EXPECT_EQ(::chdir(savedCwd_.c_str()), 0);
    if (savedDrive_) {
      ::setenv("QUILLMAR_DRIVE_C", savedDrive_->c_str(), 1);
    } else {
      ::unsetenv("QUILLMAR_DRIVE_C");
    }
    std::string ignored;
    InitDrives(ignored);
    RemoveTree();
  }

  void RemoveTree() {
    if (root_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    root_.clear();
  }

  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }

  // A fresh BBS tree: own address 2:250/10, users JOHN SMITH (1), MARY JONES (2), SYSOP (3),
  // the netmail base EMAIL and one echomail area GENERAL whose base already holds a message.
  void MakeTree() {
    RemoveTree();
    std::string pattern = (std::filesystem::temp_directory_path() / "faultwalk.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    tree_ = bbs::MakeStandardTree(root_, {{2, 250, 10, 0}});
    bbs::WriteUsers(tree_, {"JOHN SMITH", "MARY JONES", "SYSOP"});
    bbs::MakeDirs(Host("BBS/ECHO/GENERAL"));
    bbs::WriteAreas(tree_, {{"GENERAL", "C:\\BBS\\ECHO\\GENERAL\\", kNewMail, 1, 0, 0, 0}});
    usersBefore_ = bbs::ReadFile(Host("BBS/DATA/users.dat"));

    mail_ = Mail{};
    mail_.alreadyInBase = "OLD";
    bbs::Bytes dat, hdr;
    auto addLocal = [&](bbs::Bytes& d, bbs::Bytes& h, const std::string& subject,
                        std::uint8_t flags) {
      bbs::RecordSpec r;
      r.fromName1 = r.fromName2 = r.fromName3 = "SYSOP";
      r.toName1 = r.toName2 = r.toName3 = "ALL";
      r.subject = subject;
      r.flags = flags;
      r.entryTime = 1700000000;
      if (flags & kNetmail) {
        r.toName1 = r.toName2 = r.toName3 = "FRANK LANE";
        r.orig = {2, 250, 10, 0};
        r.dest = {1, 100, 200, 0};
      }
      bbs::Bytes rec = bbs::AppendLocalMessage(d, r, audit::MessageLines(subject));
      h.insert(h.end(), rec.begin(), rec.end());
    };
    addLocal(dat, hdr, "OLD", kSent);
    mail_.echomail["OLD"] = audit::MessageLines("OLD");
    for (const char* s : {"EXPORT-E1", "EXPORT-E2"}) {
      addLocal(dat, hdr, s, 0);
      mail_.localEchomail.push_back(s);
      mail_.echomail[s] = audit::MessageLines(s);
    }
    bbs::WriteFile(Host("BBS/MSGS/GENERAL.HDR"), hdr);
    bbs::WriteFile(Host("BBS/MSGS/GENERAL.DAT"), dat);

    bbs::Bytes edat, ehdr;
    addLocal(edat, ehdr, "SENT-NET", kNetmail | kSent);
    mail_.netmail["SENT-NET"] = audit::MessageLines("SENT-NET");
    for (const char* s : {"EXPORT-N1", "EXPORT-N2"}) {
      addLocal(edat, ehdr, s, kNetmail);
      mail_.localNetmail.push_back(s);
      mail_.netmail[s] = audit::MessageLines(s);
    }
    bbs::WriteFile(Host("BBS/MSGS/EMAIL.HDR"), ehdr);
    bbs::WriteFile(Host("BBS/MSGS/EMAIL.DAT"), edat);
  }

  // Stored messages to toss: three netmail messages for us (one to a name nobody has) and,
  // in GENERAL, 1.MSG (never tossed) and 2.MSG to 4.MSG.
  void AddMailToToss() {
    const std::pair<const char*, const char*> netmail[] = {
        {"NET-1", "John Smith"}, {"NET-2", "Mary Jones"}, {"NET-3", "Nobody Known"}};
    std::int16_t number = 1;
    for (const auto& [subject, to] : netmail) {
      bbs::StoredSpec m;
      m.from = "Far Away";
      m.to = to;
      m.subject = subject;
      m.origNet = 100;
      m.origNode = 5;
      m.destNet = 250;
      m.destNode = 10;
      m.text = audit::StoredText(audit::MessageLines(subject));
      bbs::WriteFile(Host("BBS/NETMAIL/" + std::to_string(number++) + ".MSG"),
                     bbs::StoredMessage(m));
      mail_.netmail[subject] = audit::MessageLines(subject);
      mail_.netmailUser[subject] = std::string(to) == "Mary Jones" ? 2 : 1;
    }
    for (int n = 1; n <= 4; ++n) {
      bbs::StoredSpec m;
      m.from = "Echo Poster";
      m.subject = "ECHO-" + std::to_string(n);
      m.text = audit::StoredText(audit::MessageLines(m.subject));
      bbs::WriteFile(Host("BBS/ECHO/GENERAL/" + std::to_string(n) + ".MSG"), bbs::StoredMessage(m));
      mail_.echomail[m.subject] = audit::MessageLines(m.subject);
      if (n > 1) mail_.echoToToss.push_back(m.subject);
    }
  }

  // The driver's whole run in this process, as main does it; the console is captured.
  Outcome Run(const std::vector<std::string>& parameters) {
    Outcome o;
    ::setenv("QUILLMAR_DRIVE_C", root_.c_str(), 1);
    if (::chdir(Host("BBS").c_str()) != 0) return o;
    std::string problem;
    if (!InitDrives(problem)) {
      o.console = problem;
      return o;
    }
    DiscardIoError();
    auto run = std::make_unique<RunState>();
    ::testing::internal::CaptureStdout();
    try {
      o.exitCode = RunVantomir(*run, parameters);
    } catch (const ProgramExit& exit) {
      o.exitCode = exit.code;
    }
    std::fflush(stdout);
    o.console = ::testing::internal::GetCapturedStdout();
    o.storeFailed = run->storeFailed;
    return o;
  }

  Outcome RunWithFault(const FaultPlan& plan, long failing, const std::vector<std::string>& args) {
    fault = FaultState{plan, failing, 0, false, {}};
    Sys().write = &FaultyWrite;
    Sys().pwrite = &FaultyPwrite;
    Sys().open = &FaultyOpen;
    Sys().ftruncate = &FaultyFtruncate;
    Sys().unlink = &FaultyUnlink;
    Sys().rename = &FaultyRename;
    Outcome o = Run(args);
    Sys() = RealSysCalls();
    fault.failing = 0;
    return o;
  }

  audit::BaseContents Base(const std::string& name, const audit::Expected& expected) const {
    return audit::ReadBase(Host("BBS/MSGS"), name, expected);
  }

  // A netmail file a toss would still take in; one marked local or received has been dealt with.
  bool NetmailWaiting(const std::string& subject) const {
    return audit::ReadStoredDirectory(Host("BBS/NETMAIL"), {}).waiting.count(subject) != 0;
  }

  // A short write whose undo failed too leaves a piece of a record at the end of the .HDR file,
  // which readers pass over and the next append cuts off; anything else is a fault.
  void ReportProblems(const audit::BaseContents& base, const std::string& when) const {
    for (const auto& p : base.problems) {
      if (partialTailAllowed_ && p.find("partial record") != std::string::npos) continue;
      ADD_FAILURE() << when << ": " << p;
    }
  }

  // Every record whole and its own; the listed messages stored at most once (or exactly once).
  void CheckBase(const std::string& name, const audit::Expected& expected,
                 const std::vector<std::string>& messages, bool exactlyOnce,
                 const std::string& when) {
    audit::BaseContents base = Base(name, expected);
    ReportProblems(base, when);
    for (const auto& s : messages) {
      int n = base.count.count(s) ? base.count.at(s) : 0;
      if (exactlyOnce) {
        EXPECT_EQ(n, 1) << when << ": " << s << " in " << name;
      } else {
        EXPECT_LE(n, 1) << when << ": " << s << " in " << name;
      }
    }
  }

  std::vector<std::string> Keys(const std::map<std::string, std::size_t>& m) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
  }

  // After a toss: every message tossed at most (or exactly) once, netmail either in the base or
  // still waiting in its directory, the old record untouched, and the users' counts right.
  void CheckToss(bool complete, const std::string& when) {
    std::vector<std::string> echo = mail_.echoToToss;
    echo.push_back(mail_.alreadyInBase);
    CheckBase("GENERAL", mail_.echomail, echo, complete, when);
    CheckBase("EMAIL", mail_.netmail, Keys(mail_.netmailUser), complete, when);
    audit::BaseContents general = Base("GENERAL", mail_.echomail);
    EXPECT_EQ(general.count["ECHO-1"], 0) << when << ": 1.MSG is never tossed";
    EXPECT_EQ(general.count[mail_.alreadyInBase], 1) << when;
    audit::BaseContents email = Base("EMAIL", mail_.netmail);
    std::map<std::size_t, int> waiting;
    for (const auto& [subject, user] : mail_.netmailUser) {
      bool stored = email.count[subject] > 0;
      bool waitingInDirectory = NetmailWaiting(subject);
      EXPECT_TRUE(stored || waitingInDirectory) << when << ": netmail " << subject << " lost";
      if (complete) {
        EXPECT_FALSE(waitingInDirectory) << when << ": tossed netmail " << subject << " left";
      }
      if (stored) ++waiting[user];
    }
    bbs::Bytes users = bbs::ReadFile(Host("BBS/DATA/users.dat"));
    ASSERT_EQ(users.size(), usersBefore_.size()) << when;
    for (std::size_t user = 0; user * kUserRecord < users.size(); ++user) {
      if (complete) {
        EXPECT_EQ(bbs::MailWaiting(users, user), waiting[user])
            << when << ": MailWaiting of user " << user;
      } else {
        EXPECT_LE(bbs::MailWaiting(users, user), waiting[user])
            << when << ": MailWaiting of user " << user;
      }
      for (std::size_t i = 0; i < kUserRecord; ++i) {
        if (i == kMailWaitingByte) continue;
        std::size_t at = user * kUserRecord + i;
        if (users[at] != usersBefore_[at]) {
          ADD_FAILURE() << when << ": users.dat byte " << at << " changed";
          break;
        }
      }
    }
  }

  // After a scan: every local message exported at most (or exactly) once, whole, and marked
  // sent when (and only when) its file is there.
  void CheckScan(bool complete, const std::string& when) {
    struct Side {
      const char* base;
      const char* directory;
      const audit::Expected* expected;
      const std::vector<std::string>* local;
    };
    const Side sides[] = {{"EMAIL", "BBS/NETMAIL", &mail_.netmail, &mail_.localNetmail},
                          {"GENERAL", "BBS/ECHO/GENERAL", &mail_.echomail, &mail_.localEchomail}};
    for (const Side& side : sides) {
      audit::StoredContents files =
          audit::ReadStoredDirectory(Host(side.directory), *side.expected);
      for (const auto& p : files.problems) ADD_FAILURE() << when << ": " << p;
      audit::BaseContents base = Base(side.base, *side.expected);
      ReportProblems(base, when);
      for (const std::string& s : *side.local) {
        int exported = files.count.count(s) ? files.count.at(s) : 0;
        if (complete) {
          EXPECT_EQ(exported, 1) << when << ": " << s << " exported";
        } else {
          EXPECT_LE(exported, 1) << when << ": " << s << " exported";
        }
        for (std::size_t k = 0; k < base.records; ++k) {
          if (audit::RecordSubject(base, k) != s) continue;
          bool sent = (audit::RecordFlags(base, k) & kSent) != 0;
          EXPECT_EQ(sent, exported == 1) << when << ": Sent of " << s;
        }
      }
      EXPECT_EQ(files.count["SENT-NET"], 0) << when;
      EXPECT_EQ(files.count["OLD"], 0) << when;
    }
  }

  // The console and the run's flag agree with each other and with the exit code.
  static void CheckTold(const Outcome& o, const std::string& when) {
    bool said = o.console.find("store failed") != std::string::npos ||
                o.console.find("read failed") != std::string::npos ||
                o.console.find("export failed") != std::string::npos;
    EXPECT_EQ(said, o.storeFailed) << when << "\n" << o.console;
    if (o.exitCode == kExitStoreFailed) {
      EXPECT_TRUE(o.storeFailed) << when;
    }
    if (o.storeFailed) {
      EXPECT_NE(o.exitCode, 0) << when;
    }
    EXPECT_TRUE(o.exitCode == 0 || o.exitCode == 1 || o.exitCode == kExitStoreFailed ||
                o.exitCode == 255)
        << when << ": exit code " << o.exitCode << "\n"
        << o.console;
  }

  std::string savedCwd_;
  std::optional<std::string> savedDrive_;
  std::string root_;
  bbs::Tree tree_;
  Mail mail_;
  bbs::Bytes usersBefore_;
  bool partialTailAllowed_ = false;
};

struct WalkCase {
  FaultPlan plan;
  const char* what;
  const char* name;
};

std::string Describe(const WalkCase& c, long n) {
  return std::string(c.what) + ": " + CallName(c.plan.call) + " #" + std::to_string(n) +
         " fails (" + std::strerror(c.plan.err) + (c.plan.shortWrite ? ", short" : "") +
         (c.plan.undoFails ? ", its undo fails too" : "") + ")" +
         (fault.fired ? " on " + fault.target : "");
}

const WalkCase kWalks[] = {
    {{Call::kWrite, ENOSPC, false, false}, "disk full", "WriteDiskFull"},
    {{Call::kWrite, EIO, false, false}, "write error", "WriteError"},
    {{Call::kWrite, ENOSPC, true, false}, "disk full mid-write", "ShortWrite"},
    {{Call::kWrite, ENOSPC, true, true}, "disk full mid-write", "ShortWriteWithoutUndo"},
    {{Call::kPwrite, ENOSPC, false, false}, "disk full", "PwriteDiskFull"},
    {{Call::kPwrite, EIO, true, false}, "write error mid-write", "ShortPwrite"},
    {{Call::kOpen, EACCES, false, false}, "access denied", "OpenDenied"},
    {{Call::kOpen, ENOSPC, false, false}, "disk full", "OpenDiskFull"},
    {{Call::kOpen, EIO, false, false}, "read error", "OpenError"},
    {{Call::kFtruncate, EIO, false, false}, "write error", "FtruncateError"},
    {{Call::kUnlink, EACCES, false, false}, "access denied", "UnlinkDenied"},
    {{Call::kUnlink, EIO, false, false}, "write error", "UnlinkError"},
    {{Call::kRename, EIO, false, false}, "write error", "RenameError"},
};

void PrintTo(const WalkCase& c, std::ostream* os) {
  *os << c.name;
}

class TossFaultWalkTest : public FaultWalk, public ::testing::WithParamInterface<WalkCase> {};
class ScanFaultWalkTest : public FaultWalk, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(TossFaultWalkTest, LosesNothingAndStoresNothingTwice) {
  const WalkCase& c = GetParam();
  for (long n = 1; n <= kWalkLimit; ++n) {
    MakeTree();
    AddMailToToss();
    Outcome faulty = RunWithFault(c.plan, n, {"-T"});
    std::string when = Describe(c, n);
    if (!fault.fired) {
      EXPECT_EQ(faulty.exitCode, 0) << when << "\n" << faulty.console;
      CheckToss(true, when + ", a run without failure");
      return;
    }
    CheckTold(faulty, when);
    bool toldAllWell = faulty.exitCode == 0;
    partialTailAllowed_ = c.plan.undoFails;
    CheckToss(toldAllWell, when + (toldAllWell ? ", said nothing" : ""));
    partialTailAllowed_ = false;
    Outcome again = Run({"-T"});
    EXPECT_EQ(again.exitCode, 0) << when << ", second run\n" << again.console;
    CheckToss(true, when + ", after a second run");
    // One failing step is enough to see; the steps after it would repeat it.
    if (HasFailure()) return;
  }
  FAIL() << c.what << ": the run never stops calling " << CallName(c.plan.call);
}

TEST_P(ScanFaultWalkTest, LosesNothingAndExportsNothingTwice) {
  const WalkCase& c = GetParam();
  for (long n = 1; n <= kWalkLimit; ++n) {
    MakeTree();
    Outcome faulty = RunWithFault(c.plan, n, {"-S"});
    std::string when = Describe(c, n);
    if (!fault.fired) {
      EXPECT_EQ(faulty.exitCode, 0) << when << "\n" << faulty.console;
      CheckScan(true, when + ", a run without failure");
      return;
    }
    CheckTold(faulty, when);
    bool toldAllWell = faulty.exitCode == 0;
    partialTailAllowed_ = c.plan.undoFails;
    CheckScan(toldAllWell, when + (toldAllWell ? ", said nothing" : ""));
    partialTailAllowed_ = false;
    Outcome again = Run({"-S"});
    EXPECT_EQ(again.exitCode, 0) << when << ", second run\n" << again.console;
    CheckScan(true, when + ", after a second run");
    // The scan's own files must not come back into the bases.
    Outcome toss = Run({"-T"});
    EXPECT_EQ(toss.exitCode, 0) << when << ", toss after the scan\n" << toss.console;
    CheckBase("GENERAL", mail_.echomail, mail_.localEchomail, true, when + ", toss after");
    CheckBase("EMAIL", mail_.netmail, mail_.localNetmail, true, when + ", toss after");
    if (HasFailure()) return;
  }
  FAIL() << c.what << ": the run never stops calling " << CallName(c.plan.call);
}

std::string WalkName(const ::testing::TestParamInfo<WalkCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Calls, TossFaultWalkTest, ::testing::ValuesIn(kWalks), WalkName);
INSTANTIATE_TEST_SUITE_P(Calls, ScanFaultWalkTest, ::testing::ValuesIn(kWalks), WalkName);

}  // namespace
