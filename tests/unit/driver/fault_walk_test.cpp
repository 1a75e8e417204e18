// Walks a small toss and a small scan through a failure of every entry of the system-call seam,
// one call at a time: no message may be lost or stored twice, and the run must say so.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/program_exit.h"
#include "common/syscalls.h"
#include "tests/support/fault_injection.h"
#include "tests/support/mail_audit.h"
#include "tests/support/temp_drive.h"
#include "tools/bbs_builder.h"
#include "vantomir/driver/run_sequence.h"
#include "vantomir/run_state.h"

namespace {

// A walk longer than this means the run never stops making the chosen call.
constexpr long kWalkLimit = 2000;

// One way a call of the seam fails. Each row is walked through a toss and a scan: the first
// call of its entry fails, then the second, and so on until a run makes no more such calls.
struct WalkCase {
  const char* name;
  const char* what;
  support::SeamEntry entry;
  int err;
  bool shortTransfer = false;  // half of the bytes move, and the call says so
  bool takesEffect = false;    // the call is made, then reported as failed
  bool undoFails = false;      // every ftruncate fails too, so a short write cannot be undone
  long result = -1;            // what a failing call gives when it gives a number (isatty: 0)
};

const WalkCase kWalks[] = {
    {"WriteDiskFull", "disk full", SEAM_ENTRY(write), ENOSPC},
    {"WriteError", "write error", SEAM_ENTRY(write), EIO},
    {"ShortWrite", "disk full mid-write", SEAM_ENTRY(write), ENOSPC, true},
    {"ShortWriteWithoutUndo", "disk full mid-write", SEAM_ENTRY(write), ENOSPC, true, false, true},
    {"PwriteDiskFull", "disk full", SEAM_ENTRY(pwrite), ENOSPC},
    {"ShortPwrite", "write error mid-write", SEAM_ENTRY(pwrite), EIO, true},
    {"OpenDenied", "access denied", SEAM_ENTRY(open), EACCES},
    {"OpenDiskFull", "disk full", SEAM_ENTRY(open), ENOSPC},
    {"OpenError", "read error", SEAM_ENTRY(open), EIO},
    {"CloseError", "write-back error", SEAM_ENTRY(close), EIO, false, true},
    {"ReadError", "read error", SEAM_ENTRY(read), EIO},
    {"ShortRead", "read cut short", SEAM_ENTRY(read), EIO, true},
    {"PreadError", "read error", SEAM_ENTRY(pread), EIO},
    {"ShortPread", "read cut short", SEAM_ENTRY(pread), EIO, true},
    {"LseekError", "seek error", SEAM_ENTRY(lseek), EIO},
    {"FstatError", "read error", SEAM_ENTRY(fstat), EIO},
    {"StatError", "read error", SEAM_ENTRY(stat), EIO},
    {"StatDenied", "access denied", SEAM_ENTRY(stat), EACCES},
    {"FtruncateError", "write error", SEAM_ENTRY(ftruncate), EIO},
    {"FdatasyncError", "flush failed", SEAM_ENTRY(fdatasync), EIO},
    {"FsyncError", "flush failed", SEAM_ENTRY(fsync), EIO},
    {"SyncfsError", "flush failed", SEAM_ENTRY(syncfs), EIO},
    {"MmapError", "no memory", SEAM_ENTRY(mmap), ENOMEM},
    {"MunmapError", "bad address", SEAM_ENTRY(munmap), EINVAL, false, true},
    {"UnlinkDenied", "access denied", SEAM_ENTRY(unlink), EACCES},
    {"UnlinkError", "write error", SEAM_ENTRY(unlink), EIO},
    {"RenameError", "write error", SEAM_ENTRY(rename), EIO},
    {"LinkatError", "write error", SEAM_ENTRY(linkat), EIO},
    {"LinkatDiskFull", "disk full", SEAM_ENTRY(linkat), ENOSPC},
    {"LinkatUnsupported", "no links on this file system", SEAM_ENTRY(linkat), EPERM},
    {"OpenUnsupported", "no unnamed files on this file system", SEAM_ENTRY(open), EOPNOTSUPP},
    {"Renameat2Error", "write error", SEAM_ENTRY(renameat2), EIO},
    {"OpendirDenied", "access denied", SEAM_ENTRY(opendir), EACCES},
    {"OpendirError", "read error", SEAM_ENTRY(opendir), EIO},
    {"ReaddirError", "read error", SEAM_ENTRY(readdir), EIO},
    {"ClosedirError", "read error", SEAM_ENTRY(closedir), EIO, false, true},
    {"FlockBusy", "lock held elsewhere", SEAM_ENTRY(flock), EWOULDBLOCK},
    {"FlockError", "no locks left", SEAM_ENTRY(flock), ENOLCK},
    {"FlockIoError", "lock error", SEAM_ENTRY(flock), EIO},
    {"StatfsError", "file system unknown", SEAM_ENTRY(statfs), EIO},
    {"GetcwdError", "working directory unreadable", SEAM_ENTRY(getcwd), EACCES},
    {"RealpathError", "drive root unresolvable", SEAM_ENTRY(realpath), ENOENT},
    {"GetenvUnset", "variable unset", SEAM_ENTRY(getenv), 0},
    {"ClockError", "clock unreadable", SEAM_ENTRY(clock_gettime), EINVAL},
    {"TimeOfDayError", "clock unreadable", SEAM_ENTRY(gettimeofday), EFAULT},
    {"LocaltimeError", "local time unknown", SEAM_ENTRY(localtime_r), EOVERFLOW},
    {"IsattyNo", "not a terminal", SEAM_ENTRY(isatty), ENOTTY, false, false, false, 0},
    {"ConsoleWriteError", "console gone", SEAM_ENTRY(fwrite), EPIPE, false, false, false, 0},
    {"ConsoleFlushError", "console gone", SEAM_ENTRY(fflush), EPIPE, false, false, false, -1},
};

constexpr unsigned kToss = 1;
constexpr unsigned kScan = 2;

// What the walk finds wrong in the programs today. Each is a fault to mend, not an outcome to
// accept: its walk is skipped with the reason until then, and its line goes when it is mended.
struct OpenFault {
  const char* row;
  unsigned runs;
  const char* what;
};

// None open now; a row goes here, with what it does wrong, when the walk finds a new one.
const std::vector<OpenFault> kOpenFaults = {};

const char* OpenFaultOf(const WalkCase& c, unsigned run) {
  for (const OpenFault& f : kOpenFaults) {
    if (std::strcmp(f.row, c.name) == 0 && (f.runs & run) != 0) return f.what;
  }
  return nullptr;
}

void PrintTo(const WalkCase& c, std::ostream* os) {
  *os << c.name;
}

// The messages of a walk tree and where each must end up.
struct Mail {
  audit::Expected netmail;   // EMAIL base
  audit::Expected echomail;  // GENERAL base
  // Netmail stored messages to toss, by subject; and the user each one counts for.
  std::map<std::string, std::size_t> netmailUser;
  std::vector<std::string> echoToToss;                   // files 2.MSG.. of the area
  std::vector<std::string> echoStillToToss;              // of those, the ones not tossed yet
  std::vector<std::string> localNetmail, localEchomail;  // records for the scan
  std::string alreadyInBase;                             // an old record of GENERAL
};

struct Outcome {
  int exitCode = -1;
  bool storeFailed = false;
  std::string console;
  bool fired = false;  // the chosen call came and failed
  std::string target;  // the file it was about, from the BBS home on
};

class FaultWalk : public ::testing::Test {
 protected:
  void TearDown() override { drive_.reset(); }

  std::string Host(const std::string& relative) const { return drive_->Host(relative); }

  // A fresh BBS tree: own address 2:250/10, users JOHN SMITH (1), MARY JONES (2), SYSOP (3),
  // the netmail base EMAIL and one echomail area GENERAL whose base already holds a message.
  void MakeTree() {
    drive_.reset();
    drive_.emplace("faultwalk");
    ASSERT_TRUE(drive_->ok()) << drive_->problem();
    tree_ = bbs::MakeStandardTree(drive_->root(), {{2, 250, 10, 0}});
    bbs::WriteUsers(tree_, {"JOHN SMITH", "MARY JONES", "SYSOP"});
    bbs::MakeDirs(Host("BBS/ECHO/GENERAL"));
    bbs::WriteAreas(tree_,
                    {{"GENERAL", "C:\\BBS\\ECHO\\GENERAL\\", bbs::kAreaNewMail, 1, 0, 0, 0}});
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
      if (flags & bbs::kMsgNetmail) {
        r.toName1 = r.toName2 = r.toName3 = "FRANK LANE";
        r.orig = {2, 250, 10, 0};
        r.dest = {1, 100, 200, 0};
      }
      bbs::Bytes rec = bbs::AppendLocalMessage(d, r, audit::MessageLines(subject));
      h.insert(h.end(), rec.begin(), rec.end());
    };
    addLocal(dat, hdr, "OLD", bbs::kMsgSent);
    mail_.echomail["OLD"] = audit::MessageLines("OLD");
    for (const char* s : {"EXPORT-E1", "EXPORT-E2"}) {
      addLocal(dat, hdr, s, 0);
      mail_.localEchomail.push_back(s);
      mail_.echomail[s] = audit::MessageLines(s);
    }
    bbs::WriteFile(Host("BBS/MSGS/GENERAL.HDR"), hdr);
    bbs::WriteFile(Host("BBS/MSGS/GENERAL.DAT"), dat);

    bbs::Bytes edat, ehdr;
    addLocal(edat, ehdr, "SENT-NET", bbs::kMsgNetmail | bbs::kMsgSent);
    mail_.netmail["SENT-NET"] = audit::MessageLines("SENT-NET");
    for (const char* s : {"EXPORT-N1", "EXPORT-N2"}) {
      addLocal(edat, ehdr, s, bbs::kMsgNetmail);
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
    // The drives are set up as main does it, which ends the program when they cannot be.
    if (!support::TempDrive::StartIn(Host("BBS"), &o.console)) {
      o.exitCode = kFatalErrorExit;
      return o;
    }
    auto run = std::make_unique<RunState>();
    ::testing::internal::CaptureStdout();
    try {
      o.exitCode = RunVantomir(*run, parameters);
    } catch (const ProgramExit& exit) {
      o.exitCode = exit.code;
    }
    std::fflush(stdout);
    o.console = ::testing::internal::GetCapturedStdout();
    o.storeFailed = run->StoreFailed;
    return o;
  }

  Outcome RunWithFault(const WalkCase& c, long failing, const std::vector<std::string>& args) {
    support::FaultInjector faults(
        {c.entry, failing, c.err, c.shortTransfer, c.takesEffect, c.result});
    if (c.undoFails) faults.Add({SEAM_ENTRY(ftruncate), 0, EIO});
    Outcome o = Run(args);
    o.fired = faults.fired();
    std::size_t bbs = faults.target().find("/BBS/");
    o.target = bbs == std::string::npos ? faults.target() : faults.target().substr(bbs + 1);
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
    for (std::size_t user = 0; user * bbs::kUserRecordSize < users.size(); ++user) {
      if (complete) {
        EXPECT_EQ(bbs::MailWaiting(users, user), waiting[user])
            << when << ": MailWaiting of user " << user;
      } else {
        EXPECT_LE(bbs::MailWaiting(users, user), waiting[user])
            << when << ": MailWaiting of user " << user;
      }
      for (std::size_t i = 0; i < bbs::kUserRecordSize; ++i) {
        if (i == bbs::kUserMailWaitingOffset) continue;
        std::size_t at = user * bbs::kUserRecordSize + i;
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
    bool markerKept = !audit::FindNoCase(Host("BBS/DATA"), "VANTOMIR.SCN").empty();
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
          bool sent = (audit::RecordFlags(base, k) & bbs::kMsgSent) != 0;
          if (markerKept) {
            // The run marker names the batch: the next run marks what is in place.
            EXPECT_TRUE(!sent || exported == 1) << when << ": Sent of " << s;
          } else {
            EXPECT_EQ(sent, exported == 1) << when << ": Sent of " << s;
          }
        }
      }
      EXPECT_EQ(files.count["SENT-NET"], 0) << when;
      EXPECT_EQ(files.count["OLD"], 0) << when;
    }
  }

  // Whether the run says it did all its work: exit code 0 without the report that keeps exit
  // code 0, an area directory that fails the directory test (the area is left). A configured
  // path that fails it ends the run with exit code 1; it is checked for all the same.
  static bool ToldAllWell(const Outcome& o) {
    return o.exitCode == 0 && o.console.find(" path is bad.") == std::string::npos &&
           o.console.find("WARNING: Cannot access ") == std::string::npos;
  }

  static void CheckTold(const Outcome& o, const std::string& when) {
    bool said = o.console.find("store failed") != std::string::npos ||
                o.console.find("read failed") != std::string::npos ||
                o.console.find("export failed") != std::string::npos ||
                o.console.find("listing failed") != std::string::npos ||
                o.console.find("could not be put on the disk") != std::string::npos;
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
    CheckReasonsGiven(o, when);
  }

  // Every report of a file or directory that could not be used is followed by the line that
  // names the host path and the reason.
  static void CheckReasonsGiven(const Outcome& o, const std::string& when) {
    static const char* const kReports[] = {
        "store failed",     "read failed",         "export failed",      "Error creating ",
        "Error accessing ", "Error reading from ", "Problem accessing ", "cannot find "};
    std::size_t start = 0;
    while (start < o.console.size()) {
      std::size_t end = o.console.find('\n', start);
      if (end == std::string::npos) end = o.console.size();
      std::string line = o.console.substr(start, end - start);
      start = end + 1;
      for (const char* report : kReports) {
        if (line.find(report) == std::string::npos) continue;
        EXPECT_EQ(o.console.compare(start, 3, "  ("), 0)
            << when << ": no reason under \"" << line << "\"\n"
            << o.console;
        break;
      }
    }
  }

  // Two more echomail messages of GENERAL, above the scan's exports, for a toss still to come.
  void AddLaterEchomail() {
    for (int n = 9; n <= 10; ++n) {
      bbs::StoredSpec m;
      m.from = "Echo Poster";
      m.subject = "ECHO-" + std::to_string(n);
      m.text = audit::StoredText(audit::MessageLines(m.subject));
      bbs::WriteFile(Host("BBS/ECHO/GENERAL/" + std::to_string(n) + ".MSG"), bbs::StoredMessage(m));
      mail_.echomail[m.subject] = audit::MessageLines(m.subject);
      mail_.echoToToss.push_back(m.subject);
      mail_.echoStillToToss.push_back(m.subject);
    }
  }

  // Each message the scan wrote is still in its directory, once, for the packer.
  void CheckExportsKept(const std::string& when) {
    const std::pair<const char*, const std::vector<std::string>*> sides[] = {
        {"BBS/NETMAIL", &mail_.localNetmail}, {"BBS/ECHO/GENERAL", &mail_.localEchomail}};
    for (const auto& [directory, local] : sides) {
      audit::StoredContents files = audit::ReadStoredDirectory(Host(directory), {});
      for (const std::string& s : *local) {
        EXPECT_EQ(files.count[s], 1) << when << ": unsent export " << s << " in " << directory;
      }
    }
  }

  // Each echomail message still to be tossed is still in its directory.
  void CheckEchomailWaiting(const std::string& when) {
    audit::StoredContents files = audit::ReadStoredDirectory(Host("BBS/ECHO/GENERAL"), {});
    for (const std::string& s : mail_.echoStillToToss) {
      EXPECT_EQ(files.waiting[s], 1) << when << ": untossed " << s;
    }
  }

  std::optional<support::TempDrive> drive_;
  bbs::Tree tree_;
  Mail mail_;
  bbs::Bytes usersBefore_;
  bool partialTailAllowed_ = false;
};

std::string Describe(const WalkCase& c, long n, const Outcome& o) {
  return std::string(c.what) + ": " + c.entry.name + " #" + std::to_string(n) + " fails (" +
         std::strerror(c.err) + (c.shortTransfer ? ", short" : "") +
         (c.undoFails ? ", its undo fails too" : "") + ")" + (o.fired ? " on " + o.target : "");
}

class TossFaultWalkTest : public FaultWalk, public ::testing::WithParamInterface<WalkCase> {};
class ScanFaultWalkTest : public FaultWalk, public ::testing::WithParamInterface<WalkCase> {};
class ScanBeforeTossFaultWalkTest : public FaultWalk,
                                    public ::testing::WithParamInterface<WalkCase> {};
class PurgeFaultWalkTest : public FaultWalk, public ::testing::WithParamInterface<WalkCase> {};
class AfterKilledScanFaultWalkTest : public FaultWalk,
                                     public ::testing::WithParamInterface<WalkCase> {};

TEST_P(TossFaultWalkTest, LosesNothingAndStoresNothingTwice) {
  const WalkCase& c = GetParam();
  if (const char* open = OpenFaultOf(c, kToss)) GTEST_SKIP() << "open fault: " << open;
  for (long n = 1; n <= kWalkLimit; ++n) {
    MakeTree();
    AddMailToToss();
    Outcome faulty = RunWithFault(c, n, {"-T"});
    std::string when = Describe(c, n, faulty);
    if (!faulty.fired) {
      EXPECT_EQ(faulty.exitCode, 0) << when << "\n" << faulty.console;
      CheckToss(true, when + ", a run without failure");
      return;
    }
    CheckTold(faulty, when);
    bool toldAllWell = ToldAllWell(faulty);
    partialTailAllowed_ = c.undoFails;
    CheckToss(toldAllWell, when + (toldAllWell ? ", said nothing" : ""));
    partialTailAllowed_ = false;
    Outcome again = Run({"-T"});
    EXPECT_EQ(again.exitCode, 0) << when << ", second run\n" << again.console;
    CheckToss(true, when + ", after a second run");
    // One failing step is enough to see; the steps after it would repeat it.
    if (HasFailure()) return;
  }
  FAIL() << c.what << ": the run never stops calling " << c.entry.name;
}

TEST_P(ScanFaultWalkTest, LosesNothingAndExportsNothingTwice) {
  const WalkCase& c = GetParam();
  if (const char* open = OpenFaultOf(c, kScan)) GTEST_SKIP() << "open fault: " << open;
  for (long n = 1; n <= kWalkLimit; ++n) {
    MakeTree();
    Outcome faulty = RunWithFault(c, n, {"-S"});
    std::string when = Describe(c, n, faulty);
    if (!faulty.fired) {
      EXPECT_EQ(faulty.exitCode, 0) << when << "\n" << faulty.console;
      CheckScan(true, when + ", a run without failure");
      return;
    }
    CheckTold(faulty, when);
    bool toldAllWell = ToldAllWell(faulty);
    partialTailAllowed_ = c.undoFails;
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
  FAIL() << c.what << ": the run never stops calling " << c.entry.name;
}

// A scan while echomail waits to be tossed: a failed look must not read as "nothing to toss",
// or the mark would move over mail never imported.
TEST_P(ScanBeforeTossFaultWalkTest, LeavesUntossedMailForTheToss) {
  const WalkCase& c = GetParam();
  for (long n = 1; n <= kWalkLimit; ++n) {
    MakeTree();
    AddMailToToss();
    mail_.echoStillToToss = mail_.echoToToss;
    Outcome faulty = RunWithFault(c, n, {"-S"});
    std::string when = Describe(c, n, faulty);
    if (!faulty.fired) {
      EXPECT_EQ(faulty.exitCode, 0) << when << "\n" << faulty.console;
      return;
    }
    CheckTold(faulty, when);
    CheckEchomailWaiting(when + ", after the scan");
    Outcome toss = Run({"-T"});
    EXPECT_EQ(toss.exitCode, 0) << when << ", toss after\n" << toss.console;
    CheckToss(true, when + ", toss after the scan");
    Outcome scan = Run({"-S"});
    EXPECT_EQ(scan.exitCode, 0) << when << ", scan after\n" << scan.console;
    CheckScan(true, when + ", scan after the toss");
    if (HasFailure()) return;
  }
  FAIL() << c.what << ": the run never stops calling " << c.entry.name;
}

// A purge after a toss and a scan, with unsent exports and untossed echomail in the area: what
// it cannot tell about stays, and the next toss imports every message once.
TEST_P(PurgeFaultWalkTest, KeepsUnsentAndUntossedMail) {
  const WalkCase& c = GetParam();
  for (long n = 1; n <= kWalkLimit; ++n) {
    MakeTree();
    AddMailToToss();
    Outcome toss = Run({"-T"});
    Outcome scan = Run({"-S"});
    ASSERT_EQ(toss.exitCode + scan.exitCode, 0) << toss.console << scan.console;
    AddLaterEchomail();
    Outcome faulty = RunWithFault(c, n, {"-P"});
    std::string when = Describe(c, n, faulty);
    if (faulty.fired) {
      CheckTold(faulty, when);
    } else {
      EXPECT_EQ(faulty.exitCode, 0) << when << "\n" << faulty.console;
    }
    CheckExportsKept(when + ", after the purge");
    CheckEchomailWaiting(when + ", after the purge");
    Outcome again = Run({"-T"});
    EXPECT_EQ(again.exitCode, 0) << when << ", toss after\n" << again.console;
    CheckToss(true, when + ", toss after the purge");
    if (!faulty.fired || HasFailure()) return;
  }
  FAIL() << c.what << ": the run never stops calling " << c.entry.name;
}

// A scan killed at a chosen moment of an export: the call named by the row is made, and the
// run ends there, as a kill just after it would end it.
struct KillMoment {
  const char* name;
  bool (*isTheCall)(const char* entry, std::size_t bytes);
};

const KillMoment* killMoment = nullptr;
long killAfter = 0;
long killSeen = 0;

void DieAfter(const char* entry, std::size_t bytes) {
  if (killMoment->isTheCall(entry, bytes) && ++killSeen == killAfter) throw ProgramExit{137};
}

int LinkatThenDie(int fromDir, const char* from, int toDir, const char* to, int flags) {
  // The marker may name the message by a store into its mapped record, which no call shows:
  // the moment it names it is the one just before the file is linked in place.
  DieAfter("before linkat", 0);
  int rc = RealSysCalls().linkat(fromDir, from, toDir, to, flags);
  if (rc == 0) DieAfter("linkat", 0);
  return rc;
}

ssize_t PwriteThenDie(int fd, const void* buf, std::size_t n, off_t off) {
  // The mark may be moved by a store into its mapped page, which no call shows: the moment it
  // is over the file is the one just before the record's flags are written.
  if (n == 1) DieAfter("before pwrite", n);
  ssize_t rc = RealSysCalls().pwrite(fd, buf, n, off);
  if (rc == static_cast<ssize_t>(n)) DieAfter("pwrite", n);
  return rc;
}

bool Is(const char* entry, const char* name) {
  return std::strcmp(entry, name) == 0;
}

const KillMoment kKillMoments[] = {
    // The marker names the message; nothing is in place yet.
    {"MessageNoted", [](const char* e, std::size_t) { return Is(e, "before linkat"); }},
    // The file is in place, the mark not yet over it, the record not yet sent.
    {"FileInPlace", [](const char* e, std::size_t) { return Is(e, "linkat"); }},
    // The mark is over the file, the record not yet sent.
    {"MarkMoved", [](const char* e, std::size_t n) { return Is(e, "before pwrite") && n == 1; }},
    // The record is sent.
    {"RecordSent", [](const char* e, std::size_t n) { return Is(e, "pwrite") && n == 1; }},
};

class KilledScanMomentTest : public FaultWalk,
                             public ::testing::WithParamInterface<std::tuple<KillMoment, bool>> {};

void PrintTo(const KillMoment& m, std::ostream* os) {
  *os << m.name;
}

TEST_P(KilledScanMomentTest, TheNextRunFinishesTheExportAndNothingGoesOutTwice) {
  const auto& [moment, tossFirst] = GetParam();
  // The first four such calls of the run: netmail and echomail exports alike.
  for (long k = 1; k <= 4; ++k) {
    MakeTree();
    std::string when = std::string("killed after ") + moment.name + " #" + std::to_string(k) +
                       (tossFirst ? ", then a toss" : "");
    {
      support::ScopedSysCalls sys;
      killMoment = &moment;
      killAfter = k;
      killSeen = 0;
      Sys().linkat = &LinkatThenDie;
      Sys().pwrite = &PwriteThenDie;
      Outcome killed = Run({"-S"});
      EXPECT_EQ(killed.exitCode, 137) << when << "\n" << killed.console;
    }
    if (tossFirst) {
      Outcome toss = Run({"-T"});
      EXPECT_EQ(toss.exitCode, 0) << when << "\n" << toss.console;
      CheckBase("GENERAL", mail_.echomail, mail_.localEchomail, true, when);
      CheckBase("EMAIL", mail_.netmail, mail_.localNetmail, true, when);
    }
    Outcome again = Run({"-S"});
    EXPECT_EQ(again.exitCode, 0) << when << "\n" << again.console;
    CheckScan(true, when + ", then a scan");
    EXPECT_FALSE(bbs::FileExists(Host("BBS/DATA/VANTOMIR.SCN"))) << when;
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledScanMomentTest,
                         ::testing::Combine(::testing::ValuesIn(kKillMoments), ::testing::Bool()),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) +
                                  (std::get<1>(p.param) ? "ThenToss" : "ThenScan");
                         });

// A scan killed with files in place and their records not yet marked, then a run that meets a
// failure while it finishes that scan: nothing is stranded or exported twice.
TEST_P(AfterKilledScanFaultWalkTest, FinishesTheKilledScanOnce) {
  const WalkCase& c = GetParam();
  for (long n = 1; n <= kWalkLimit; ++n) {
    MakeTree();
    {
      // Killed with its second file in place: the first batch's names are given, its records
      // not yet marked sent.
      support::ScopedSysCalls sys;
      killMoment = &kKillMoments[1];
      killAfter = 2;
      killSeen = 0;
      Sys().linkat = &LinkatThenDie;
      Sys().pwrite = &PwriteThenDie;
      Outcome killed = Run({"-S"});
      ASSERT_EQ(killed.exitCode, 137) << killed.console;
      ASSERT_FALSE(audit::FindNoCase(Host("BBS/DATA"), "VANTOMIR.SCN").empty());
    }
    Outcome faulty = RunWithFault(c, n, {"-S"});
    std::string when = "after a killed scan, " + Describe(c, n, faulty);
    if (!faulty.fired) {
      EXPECT_EQ(faulty.exitCode, 0) << when << "\n" << faulty.console;
      CheckScan(true, when + ", a run without failure");
      return;
    }
    CheckTold(faulty, when);
    CheckScan(false, when);
    Outcome again = Run({"-S"});
    EXPECT_EQ(again.exitCode, 0) << when << ", second run\n" << again.console;
    CheckScan(true, when + ", after a second run");
    EXPECT_FALSE(bbs::FileExists(Host("BBS/DATA/VANTOMIR.SCN"))) << when;
    if (HasFailure()) return;
  }
  FAIL() << c.what << ": the run never stops calling " << c.entry.name;
}

// Another program deletes a netmail file between the toss's read and its delete: the message is
// in the base and counted, and stays so.
TEST_F(FaultWalk, NetmailAlreadyGoneAtItsDeleteCountsAsDisposed) {
  MakeTree();
  AddMailToToss();
  WalkCase gone{"UnlinkGone", "file gone", SEAM_ENTRY(unlink), ENOENT, false, true};
  Outcome o = RunWithFault(gone, 1, {"-T"});
  ASSERT_TRUE(o.fired);
  EXPECT_NE(o.target.find("NETMAIL"), std::string::npos) << o.target;
  EXPECT_EQ(o.exitCode, 0) << o.console;
  CheckToss(true, "netmail 1.MSG gone at its delete");
}

// -D keeps a tossed netmail file and marks it: only its attribute word is written, so what
// another program changes in the rest of its header meanwhile is kept.
TEST_F(FaultWalk, KeptNetmailGetsOnlyItsAttributeWordWritten) {
  struct Write {
    std::string file;
    off_t at;
    std::size_t size;
  };
  static std::vector<Write>* writes = nullptr;
  static ssize_t (*under)(int, const void*, std::size_t, off_t) = nullptr;
  MakeTree();
  AddMailToToss();
  std::vector<Write> seen;
  support::ScopedSysCalls restore;
  writes = &seen;
  under = restore.saved().pwrite;
  Sys().pwrite = [](int fd, const void* buffer, std::size_t n, off_t at) -> ssize_t {
    writes->push_back({support::detail::FileOfDescriptor(fd), at, n});
    return under(fd, buffer, n, at);
  };
  Outcome o = Run({"-T", "-D"});
  EXPECT_EQ(o.exitCode, 0) << o.console;
  int marked = 0;
  for (const Write& w : seen) {
    if (w.file.find("/NETMAIL/") == std::string::npos) continue;
    ++marked;
    EXPECT_EQ(w.at, static_cast<off_t>(bbs::kStoredAttributeOffset)) << w.file;
    EXPECT_EQ(w.size, 2u) << w.file;
  }
  EXPECT_EQ(marked, 3);
}

// No mark can cover 0.MSG: a store that fails after it takes it back out of the base, so that
// the next toss imports it once, whichever write fails.
TEST_F(FaultWalk, FailedStoreAfterZeroMsgImportsItOnce) {
  const WalkCase full{"WriteDiskFull", "disk full", SEAM_ENTRY(write), ENOSPC};
  for (long n = 1; n <= kWalkLimit; ++n) {
    MakeTree();
    std::vector<std::string> subjects;
    for (int number : {0, 2, 3}) {
      bbs::StoredSpec m;
      m.from = "Echo Poster";
      m.subject = "ZERO-" + std::to_string(number);
      m.text = audit::StoredText(audit::MessageLines(m.subject));
      bbs::WriteFile(Host("BBS/ECHO/GENERAL/" + std::to_string(number) + ".MSG"),
                     bbs::StoredMessage(m));
      mail_.echomail[m.subject] = audit::MessageLines(m.subject);
      subjects.push_back(m.subject);
    }
    Outcome faulty = RunWithFault(full, n, {"-T", "-N"});
    std::string when = Describe(full, n, faulty);
    CheckBase("GENERAL", mail_.echomail, subjects, !faulty.fired, when);
    if (!faulty.fired) return;
    Outcome again = Run({"-T", "-N"});
    EXPECT_EQ(again.exitCode, 0) << when << ", second run\n" << again.console;
    CheckBase("GENERAL", mail_.echomail, subjects, true, when + ", after a second run");
    if (HasFailure()) return;
  }
}

std::string WalkName(const ::testing::TestParamInfo<WalkCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Calls, TossFaultWalkTest, ::testing::ValuesIn(kWalks), WalkName);
INSTANTIATE_TEST_SUITE_P(Calls, ScanFaultWalkTest, ::testing::ValuesIn(kWalks), WalkName);
INSTANTIATE_TEST_SUITE_P(Calls, ScanBeforeTossFaultWalkTest, ::testing::ValuesIn(kWalks), WalkName);
INSTANTIATE_TEST_SUITE_P(Calls, PurgeFaultWalkTest, ::testing::ValuesIn(kWalks), WalkName);
INSTANTIATE_TEST_SUITE_P(Calls, AfterKilledScanFaultWalkTest, ::testing::ValuesIn(kWalks),
                         WalkName);

}  // namespace
