// A small BBS tree for walks through the system-call seam: its mail, the driver's whole run in
// this process, and the checks that nothing was lost, doubled or miscounted.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/host/program_exit.h"
#include "common/host/syscalls.h"
#include "tests/support/fault_injection.h"
#include "tests/support/in_process_run.h"
#include "tests/support/mail_audit.h"
#include "tests/support/temp_drive.h"
#include "tools/bbs_builder.h"
#include "vantomir/driver/run_report.h"
#include "vantomir/driver/run_sequence.h"
#include "vantomir/run_state.h"

namespace walk {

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
  // What the run's outcomes add up to: the messages and areas counted failed, over every action,
  // and whether an area could not be worked on at all.
  int failed = 0;
  bool areaFailed = false;
  bool passedOver = false;  // an area whose directory could not be reached
  bool fired = false;       // the chosen call came and failed
  std::string target;       // the file it was about, from the BBS home on
};

class MailTreeTest : public ::testing::Test {
 public:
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
      std::string subject = PutEchomail(n);
      if (n > 1) mail_.echoToToss.push_back(subject);
    }
  }

  // GENERAL's n.MSG, an echomail message ECHO-n to toss; its subject.
  std::string PutEchomail(int n) {
    bbs::StoredSpec m;
    m.from = "Echo Poster";
    m.subject = "ECHO-" + std::to_string(n);
    m.text = audit::StoredText(audit::MessageLines(m.subject));
    bbs::WriteFile(Host("BBS/ECHO/GENERAL/" + std::to_string(n) + ".MSG"), bbs::StoredMessage(m));
    mail_.echomail[m.subject] = audit::MessageLines(m.subject);
    return m.subject;
  }

  // The driver's whole run in this process, as main does it; the console is captured.
  Outcome Run(const std::vector<std::string>& parameters) {
    Outcome o;
    support::InProcessRun r = support::RunInProcess(Host("BBS"), parameters);
    o.exitCode = r.exitCode;
    o.console = std::move(r.console);
    const RunReport& report = *r.report;
    o.storeFailed = report.StoreFailed;
    o.failed = report.Totals.Toss.Failed + report.Totals.Scan.Failed + report.Totals.Purge.Failed;
    o.areaFailed = report.AnyAreaFailed;
    o.passedOver = report.AnyAreaPassedOver;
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
    int doubled = 0;
    for (const auto& s : messages) {
      int n = base.count.count(s) ? base.count.at(s) : 0;
      if (n == 2 && doubled < doublesAllowed_) {
        ++doubled;
        continue;
      }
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

  // Whether the run's outcome says it did all its work: exit code 0, no message or area counted
  // failed, and no area passed over (an area directory that fails the directory test is, without
  // changing the exit code).
  static bool ToldAllWell(const Outcome& o) {
    return o.exitCode == 0 && o.failed == 0 && !o.passedOver;
  }

  static void CheckTold(const Outcome& o, const std::string& when) {
    bool said = o.console.find("store failed") != std::string::npos ||
                o.console.find("read failed") != std::string::npos ||
                o.console.find("export failed") != std::string::npos ||
                o.console.find("listing failed") != std::string::npos ||
                o.console.find("could not be put on the disk") != std::string::npos;
    // Every failure is told, on the console too.
    EXPECT_EQ(said, o.storeFailed) << when << "\n" << o.console;
    // The exit code says what the outcomes add up to.
    if (o.failed > 0) {
      EXPECT_NE(o.exitCode, 0) << when;
    }
    if (o.areaFailed) {
      EXPECT_TRUE(o.exitCode == kFatalErrorExit || o.exitCode == kExitStoreFailed) << when;
    }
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
        "store failed",       "read failed",      "export failed",
        "Error creating ",    "Error accessing ", "Error reading from ",
        "Problem accessing ", "cannot find ",     "listing failed"};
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
      std::string subject = PutEchomail(n);
      mail_.echoToToss.push_back(subject);
      mail_.echoStillToToss.push_back(subject);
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

  // A toss and a scan done, then two more echomail messages to toss: a tree for a purge.
  void TossScanAndAddLaterEchomail() {
    AddMailToToss();
    Outcome toss = Run({"-T"});
    Outcome scan = Run({"-S"});
    ASSERT_EQ(toss.exitCode + scan.exitCode, 0) << toss.console << scan.console;
    AddLaterEchomail();
  }

 protected:
  std::optional<support::TempDrive> drive_;
  bbs::Tree tree_;
  Mail mail_;
  bbs::Bytes usersBefore_;
  bool partialTailAllowed_ = false;
  // Messages of a base that may be stored twice: a cut may leave one per directory so.
  int doublesAllowed_ = 0;
};

}  // namespace walk
