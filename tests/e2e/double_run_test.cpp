// Two runs of vantomir on one BBS at the same time: the later one waits for the run lock, so
// no message is tossed twice and no two exports share a number; the lock leaves no file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "tests/e2e/background_program.h"
#include "tests/e2e/bbs_fixture.h"
#include "tests/support/mail_audit.h"
#include "tools/bbs_builder.h"

namespace e2e {
namespace {

// Two programs are made to compete for one BBS and the outcome is audited. Each test fills the
// tree with numbered messages, records their text by subject in expected_, and hands two command
// lines to RunTwiceAtOnce. That helper holds the lock itself until both programs report that they
// wait, then releases it and collects their results. Afterwards the test reads the message bases
// and directories back and counts how often each subject occurs. The setup has to be finished
// before the helper is called, since the programs start inside it.
const std::string kWaiting = "waiting for another run of vantomir on this BBS to finish";
// Limit for each single wait on a program's output, not for the whole test.
constexpr auto kPatience = std::chrono::seconds(30);

// Every file of the tree with its size.
std::map<std::string, std::uintmax_t> Listing(const std::string& root) {
  // Keys are paths relative to root with their leading slash, such as "/BBS/DATA/vantomir.tos", so
  // two listings of one tree compare directly.
  std::map<std::string, std::uintmax_t> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string name = e.path().string().substr(root.size());
    // Directories count as 0, so a listing does not depend on what size the host gives them. A
    // file changed without changing its length looks the same here.
    files[name] = e.is_regular_file() ? e.file_size() : 0;
  }
  return files;
}

// Holds the run lock of a data directory the way another run would.
class HeldLock {
 public:
  // The lock sits on the directory itself, so nothing has to be created for it. An flock belongs
  // to the open file description, which a forked child shares; O_CLOEXEC closes the child's copy
  // when it executes the program, otherwise the started runs could keep the lock alive after
  // Release.
  explicit HeldLock(const std::string& hostDir)
      : fd_(::open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // LOCK_EX without LOCK_NB blocks until the lock is free. If the directory could not be opened,
    // flock is not tried and held() stays false.
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
  }
  ~HeldLock() { Release(); }
  // A copy would close the same descriptor a second time.
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }
  // Closing the descriptor gives up the lock. Setting fd_ to -1 makes a second call harmless,
  // which matters because the destructor calls this again after an explicit release.
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    held_ = false;
  }

 private:
  // -1 after a failed open or after Release.
  int fd_;
  bool held_ = false;
};

class DoubleRunTest : public BbsTest {
 protected:
  // The working directory is the BBS directory, and drive C is mapped to the root of the temporary
  // tree, so C:\BBS and the working directory are the same place.
  std::unique_ptr<BackgroundProgram> Start(const std::vector<std::string>& args) {
    return std::make_unique<BackgroundProgram>(VANTOMIR_BINARY, args, Host("BBS"),
                                               EnvList{{"QUILLMAR_DRIVE_C", dir_.path()}});
  }

  // Holds the lock, starts both runs, sees both wait without touching the tree, lets them go.
  void RunTwiceAtOnce(const std::vector<std::string>& first,
                      const std::vector<std::string>& second) {
    // Taken before either program starts, so any file made or resized while they wait shows up in
    // the comparison below.
    auto before = Listing(dir_.path());
    HeldLock lock(Host("BBS/DATA"));
    ASSERT_TRUE(lock.held());
    auto a = Start(first);
    ASSERT_TRUE(a->WaitForOutput(kWaiting, kPatience)) << a->output();
    // The second run starts once the first is known to be waiting. Which of them gets the lock
    // after the release is left open, so the tests must hold for either order.
    auto b = Start(second);
    ASSERT_TRUE(b->WaitForOutput(kWaiting, kPatience)) << b->output();
    EXPECT_TRUE(a->Running());
    EXPECT_TRUE(b->Running());
    EXPECT_EQ(Listing(dir_.path()), before) << "a waiting run changed the tree";
    // Must come before Finish: both programs are blocked on this lock and could not end while it
    // is held.
    lock.Release();
    RunResult ra = a->Finish();
    RunResult rb = b->Finish();
    EXPECT_EQ(ra.exitCode, 0) << ra.output;
    EXPECT_EQ(rb.exitCode, 0) << rb.output;
    // The line comes once, before the run's first progress line.
    for (const RunResult* r : {&ra, &rb}) {
      // If the line were missing, at would be npos and at + 1 would wrap to 0; the first check
      // would pass, but the second fails because nothing is greater than npos. Output without a
      // bullet passes the second check, since find then returns npos.
      std::size_t at = r->output.find(kWaiting);
      EXPECT_EQ(r->output.find(kWaiting, at + 1), std::string::npos) << r->output;
      EXPECT_LT(at, r->output.find(kBullet)) << r->output;
    }
  }

  // The lines of each message by subject, filled by the tests and given to the audit readers to
  // compare with.
  audit::Expected expected_;
};

TEST_F(DoubleRunTest, TwoTossesAtOnceStoreEveryMessageOnceAndLeaveNoLockFile) {
  bbs::WriteAreas(tree_, {EchoArea("GENERAL"), EchoArea("TECH")});
  std::vector<std::pair<std::string, std::string>> echo;  // base, subject
  for (const std::string area : {"GENERAL", "TECH"}) {
    // Numbers 2 to 60 make 59 messages for each area, 118 in all.
    for (int n = 2; n <= 60; ++n) {
      bbs::StoredSpec m;
      m.subject = area + "-" + std::to_string(n);
      m.text = audit::StoredText(audit::MessageLines(m.subject));
      bbs::WriteFile(Host("BBS/ECHO/" + area + "/" + std::to_string(n) + ".MSG"),
                     bbs::StoredMessage(m));
      expected_[m.subject] = audit::MessageLines(m.subject);
      echo.emplace_back(area, m.subject);
    }
  }
  std::vector<std::string> netmail;
  for (int n = 1; n <= 20; ++n) {
    bbs::StoredSpec m;
    // Odd numbers go to John Smith and even ones to Mary Jones, ten each.
    m.to = n % 2 ? "John Smith" : "Mary Jones";
    m.subject = "NET-" + std::to_string(n);
    m.destNet = 250;
    m.destNode = 10;
    m.text = audit::StoredText(audit::MessageLines(m.subject));
    bbs::WriteFile(Host("BBS/NETMAIL/" + std::to_string(n) + ".MSG"), bbs::StoredMessage(m));
    expected_[m.subject] = audit::MessageLines(m.subject);
    netmail.push_back(m.subject);
  }
  // Taken after the messages are written, so the difference at the end shows the work of the runs
  // alone.
  auto before = Listing(dir_.path());

  RunTwiceAtOnce({"-T"}, {"-T"});

  for (const std::string base : {"GENERAL", "TECH", "EMAIL"}) {
    audit::BaseContents c = audit::ReadBase(Host("BBS/MSGS"), base, expected_);
    for (const auto& p : c.problems) ADD_FAILURE() << p;
    for (const auto& [area, subject] : echo) {
      if (area == base) {
        // 0 would be a lost message, 2 one that both runs tossed.
        EXPECT_EQ(c.count[subject], 1) << subject;
      }
    }
    if (base == std::string("EMAIL")) {
      for (const auto& s : netmail) EXPECT_EQ(c.count[s], 1) << s;
    }
  }
  bbs::Bytes users = bbs::ReadFile(Host("BBS/DATA/users.dat"));
  EXPECT_EQ(bbs::MailWaiting(users, 1), 10);
  EXPECT_EQ(bbs::MailWaiting(users, 2), 10);

  // What the runs added is the bases, the marks and the toss's journal, nothing else: the lock
  // is no file.
  auto after = Listing(dir_.path());
  std::set<std::string> added;
  // Names alone are compared, so files that were there before and grew, or were rewritten, do not
  // count as added.
  for (const auto& [name, size] : after) {
    if (!before.count(name)) added.insert(name);
  }
  std::set<std::string> removed;
  for (const auto& [name, size] : before) {
    if (!after.count(name)) removed.insert(name);
  }
  EXPECT_EQ(added, (std::set<std::string>{"/BBS/DATA/vantomir.tos", "/BBS/MSGS/general.hdr",
                                          "/BBS/MSGS/general.dat", "/BBS/MSGS/tech.hdr",
                                          "/BBS/MSGS/tech.dat", "/BBS/MSGS/email.hdr",
                                          "/BBS/MSGS/email.dat", "/BBS/ECHO/GENERAL/hi_water.mrk",
                                          "/BBS/ECHO/TECH/hi_water.mrk"}));
  // All 20 netmail files must be gone and nothing else; a deleted echo message would raise the
  // count.
  EXPECT_EQ(removed.size(), netmail.size()) << "tossed netmail files are deleted";
}

TEST_F(DoubleRunTest, TwoScansAtOnceExportEveryMessageOnceUnderItsOwnNumber) {
  bbs::WriteAreas(tree_, {EchoArea("GENERAL", bbs::kAreaNewMail)});
  // Builds a base of count messages entered on the BBS. The text is appended to dat first, and the
  // header record that call returns goes into hdr, so record n - 1 belongs to message n.
  auto local = [&](const std::string& base, int count, std::uint8_t flags) {
    bbs::Bytes dat, hdr;
    for (int n = 1; n <= count; ++n) {
      bbs::RecordSpec r;
      r.fromName1 = r.fromName2 = "SYSOP";
      r.toName1 = r.toName2 = "ALL";
      r.subject = base + "-" + std::to_string(n);
      r.flags = flags;
      r.entryTime = 1700000000;
      // Netmail needs a destination address; echo messages are left without one.
      if (flags & bbs::kMsgNetmail) r.dest = {1, 100, 200, 0};
      bbs::Bytes rec = bbs::AppendLocalMessage(dat, r, audit::MessageLines(r.subject));
      hdr.insert(hdr.end(), rec.begin(), rec.end());
      expected_[r.subject] = audit::MessageLines(r.subject);
    }
    bbs::WriteFile(Host("BBS/MSGS/" + base + ".HDR"), hdr);
    bbs::WriteFile(Host("BBS/MSGS/" + base + ".DAT"), dat);
  };
  local("GENERAL", 40, 0);
  local("EMAIL", 15, bbs::kMsgNetmail);

  RunTwiceAtOnce({"-S"}, {"-S"});

  // Each base with the directory its messages are exported to.
  const std::pair<const char*, const char*> sides[] = {{"GENERAL", "BBS/ECHO/GENERAL"},
                                                       {"EMAIL", "BBS/NETMAIL"}};
  for (const auto& [base, directory] : sides) {
    audit::BaseContents c = audit::ReadBase(Host("BBS/MSGS"), base, expected_);
    for (std::size_t k = 0; k < c.records; ++k) {
      EXPECT_NE(audit::RecordFlags(c, k) & bbs::kMsgSent, 0) << base << " record " << k;
    }
    audit::StoredContents files = audit::ReadStoredDirectory(Host(directory), expected_);
    for (const auto& p : files.problems) ADD_FAILURE() << p;
    for (std::size_t k = 0; k < c.records; ++k) {
      // Two files with one subject would mean that both runs exported the record.
      EXPECT_EQ(files.count[audit::RecordSubject(c, k)], 1) << audit::RecordSubject(c, k);
    }
    // One run exported them all, numbered on from 2 in the order of the records.
    for (std::size_t k = 0; k < c.records; ++k) {
      // Record 0 must be in 2.MSG and the last of the 40 GENERAL records, k = 39, in 41.MSG; for
      // the 15 EMAIL records the last is 16.MSG. The lookup ignores case, so the test does not fix
      // how the name is spelled.
      std::string name = audit::FindNoCase(Host(directory), std::to_string(k + 2) + ".MSG");
      ASSERT_FALSE(name.empty()) << base << ": " << k + 2 << ".MSG";
      EXPECT_EQ(bbs::ParseStoredMessage(bbs::ReadFile(name)).subject, audit::RecordSubject(c, k));
    }
  }
}

}  // namespace
}  // namespace e2e
