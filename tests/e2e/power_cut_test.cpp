// Power cuts during and after a toss, a scan and a purge: the BBS tree is on ext4, xfs or btrfs
// in an image file behind a loop device, the run is stopped at a random moment, the journal is
// given time to commit, and the image is copied; the copy is the disk the cut leaves. Mounted
// again (the journal replayed), it gets the next mail event's runs and must then hold what an
// uninterrupted run gives: nothing lost, at most one message per directory stored or exported
// twice, every record whole, and never a short N.MSG for the packer to find.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "tests/e2e/bbs_fixture.h"
#include "tests/support/kill_moments.h"
#include "tests/support/loop_disk.h"
#include "tests/support/mail_audit.h"

namespace e2e {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kAfterTheEnd{3000};
// The journal's commit of what it was given: a second at commit=1, and here up to about a
// second more until the loop device has it in its file. On xfs, which has no such timer, the
// cut keeps little more than what was flushed.
constexpr milliseconds kCommitTime{2500};

// A file system, how many cuts each action gets on it, and which of them this test makes: the
// cuts are dealt out to `parts` tests that run side by side, each after an uninterrupted run of
// its own.
struct Disk {
  const support::FileSystem* fs;
  int cutsDuring;
  int cutsAfter;
  int part;  // counted from 1
  int parts;

  bool Makes(int cut) const { return (cut - 1) % parts == part - 1; }
  std::string Name() const {
    return fs->name + "_" + std::to_string(part) + "of" + std::to_string(parts);
  }
};
void PrintTo(const Disk& disk, std::ostream* os) {
  *os << disk.Name();
}

std::vector<Disk> InParts(const support::FileSystem& fs, int cutsDuring, int cutsAfter, int parts) {
  std::vector<Disk> disks;
  for (int part = 1; part <= parts; ++part) {
    disks.push_back({&fs, cutsDuring, cutsAfter, part, parts});
  }
  return disks;
}

struct Side {
  std::string base;
  std::string directory;  // from the drive root
};

// What a tree holds, by base and subject.
using Counts = std::map<std::string, std::map<std::string, int>>;
struct Tally {
  Counts stored;   // records
  Counts sent;     // records marked sent
  Counts files;    // N.MSG files in the base's directory
  Counts waiting;  // of those, the ones a toss takes in
  std::vector<std::string> baseProblems, fileProblems;
};

int CountOf(const Counts& counts, const std::string& base, const std::string& subject) {
  auto b = counts.find(base);
  if (b == counts.end()) return 0;
  auto s = b->second.find(subject);
  return s == b->second.end() ? 0 : s->second;
}

const std::map<std::string, int>& Of(const Counts& counts, const std::string& base) {
  static const std::map<std::string, int> none;
  auto b = counts.find(base);
  return b == counts.end() ? none : b->second;
}

std::set<std::string> Subjects(const Counts& a, const Counts& b, const std::string& base) {
  std::set<std::string> all;
  for (const Counts* c : {&a, &b}) {
    if (auto it = c->find(base); it != c->end()) {
      for (const auto& [s, n] : it->second) all.insert(s);
    }
  }
  return all;
}

// What a file beyond those of the uninterrupted run means.
enum class ExtraFile { kLeftBehind, kExportedTwice, kLeftForNextPurge };

struct Action {
  std::string flag;
  std::vector<std::string> nextEvent;
  ExtraFile extraFile;
};

// A run of vantomir that the cut stops where it is.
class CutRun {
 public:
  CutRun(const std::string& root, const std::string& flag) : start_(Clock::now()) {
    pid_ = StartProgram(VANTOMIR_BINARY, {flag}, root + "/BBS", {{"QUILLMAR_DRIVE_C", root}}, out_);
    ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
  }
  ~CutRun() {
    Kill();
    if (out_ >= 0) ::close(out_);
  }
  CutRun(const CutRun&) = delete;
  CutRun& operator=(const CutRun&) = delete;

  // Lets it run until `at` after its start and stops it there, unless it has ended.
  void StopAt(microseconds at) {
    auto deadline = start_ + at;
    while (Clock::now() < deadline) {
      Reap(false);
      auto left = std::chrono::duration_cast<microseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      if (out_ < 0) {
        ::usleep(static_cast<useconds_t>(std::min<long long>(left.count(), 500)));
        continue;
      }
      struct pollfd p {
        out_, POLLIN, 0
      };
      struct timespec wait {
        0, static_cast<long>(std::min<long long>(left.count(), 500)) * 1000
      };
      if (::ppoll(&p, 1, &wait, nullptr) > 0) Drain();
    }
    Reap(false);
    if (!ended_) ::kill(pid_, SIGSTOP);
  }

  // Lets it run to its end.
  void Finish() {
    while (out_ >= 0) {
      struct pollfd p {
        out_, POLLIN, 0
      };
      if (::poll(&p, 1, -1) > 0) Drain();
    }
    Reap(true);
  }

  void Kill() {
    if (ended_) return;
    ::kill(pid_, SIGKILL);
    Reap(true);
  }

  bool ended() const { return ended_; }
  // How long after its start it ended, seen to within a fraction of a millisecond.
  microseconds took() const { return std::chrono::duration_cast<microseconds>(end_ - start_); }
  int exitCode() const { return exitCode_; }
  const std::string& output() const { return output_; }

 private:
  void Drain() {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n > 0) {
        output_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) {
        ::close(out_);
        out_ = -1;
      }
      return;
    }
  }
  void Reap(bool block) {
    if (ended_) return;
    int status = 0;
    if (::waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return;
    ended_ = true;
    end_ = Clock::now();
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (out_ >= 0) Drain();
  }

  Clock::time_point start_, end_;
  pid_t pid_ = -1;
  int out_ = -1;
  bool ended_ = false;
  int exitCode_ = -1;
  std::string output_;
};

class PowerCutTest : public BbsTest, public testing::WithParamInterface<Disk> {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    const std::string& name = fs().name;
    std::string missing = support::LoopDisksMissing(fs());
    if (!missing.empty()) GTEST_SKIP() << "no power-cut test on " << name << " here: " << missing;
    std::string problem;
    if (!support::MakeImage(Image("pristine"), fs(), problem)) {
      GTEST_SKIP() << "no power-cut test on " << name << " here: " << problem;
    }
    pristine_ =
        std::make_unique<support::LoopMount>(Image("pristine"), work_.Host("pristine"), fs());
    if (!pristine_->ok()) {
      GTEST_SKIP() << "no power-cut test on " << name << " here: "
                   << (support::KernelLists(name)
                           ? ""
                           : "the kernel has no " + name + " in /proc/filesystems and ")
                   << pristine_->problem();
    }
  }

  const support::FileSystem& fs() const { return *GetParam().fs; }

  std::string Image(const std::string& name) const { return work_.Host(name + ".img"); }

  void AddSide(const std::string& base, const std::string& directory) {
    sides_.push_back({base, directory});
  }

  // An incoming stored message, waiting to be tossed.
  void PutIncoming(const std::string& file, const std::string& subject, const std::string& to,
                   std::uint16_t destNet, std::uint16_t destNode) {
    expected_[subject] = audit::PutStoredMessage(Host(file), subject, to, destNet, destNode, 4);
  }

  // Records with their lines, written as the base's whole .HDR and .DAT.
  void WriteBase(const std::string& base, const std::vector<bbs::RecordSpec>& records) {
    bbs::Bytes hdr, dat;
    for (const bbs::RecordSpec& r : records) {
      // A tossed message holds the lines of its stored message.
      auto known = expected_.find(r.subject);
      std::vector<std::string> lines =
          known != expected_.end()
              ? known->second
              : audit::MessageLines(r.subject, 1 + static_cast<int>(r.subject.size() % 5));
      bbs::Bytes rec = bbs::AppendLocalMessage(dat, r, lines);
      hdr.insert(hdr.end(), rec.begin(), rec.end());
      expected_[r.subject] = lines;
    }
    bbs::WriteFile(Host("BBS/MSGS/" + base + ".HDR"), hdr);
    bbs::WriteFile(Host("BBS/MSGS/" + base + ".DAT"), dat);
  }

  static bbs::RecordSpec Local(const std::string& subject, std::uint8_t flags) {
    bbs::RecordSpec r;
    r.fromName1 = r.fromName2 = r.fromName3 = "SYSOP";
    r.toName1 = r.toName2 = r.toName3 = "FRANK LANE";
    r.subject = subject;
    r.flags = flags;
    r.entryTime = 1700000000;
    r.orig = {2, 250, 10, 0};
    r.dest = {1, 100, 200, 0};
    return r;
  }

  Tally Read(const std::string& root) const {
    Tally t;
    for (const Side& side : sides_) {
      audit::BaseContents base = audit::ReadBase(root + "/BBS/MSGS", side.base, expected_);
      t.stored[side.base] = base.count;
      for (std::size_t k = 0; k < base.records; ++k) {
        if (audit::RecordFlags(base, k) & bbs::kMsgSent) {
          ++t.sent[side.base][audit::RecordSubject(base, k)];
        }
      }
      for (const std::string& p : base.problems) t.baseProblems.push_back(p);
      audit::StoredContents files =
          audit::ReadStoredDirectory(root + "/" + side.directory, expected_);
      t.files[side.base] = files.count;
      t.waiting[side.base] = files.waiting;
      for (const std::string& p : files.problems) {
        t.fileProblems.push_back(side.directory + "/" + p);
      }
    }
    return t;
  }

  // One failure per kind of fault and place, naming a few; counted for the summary.
  void Fault(const std::string& when, const std::string& where, const std::string& what,
             const std::vector<std::string>& items) {
    if (items.empty()) return;
    faults_[what] += static_cast<int>(items.size());
    std::string some;
    for (std::size_t i = 0; i < items.size() && i < 3; ++i) some += (i ? "; " : " ") + items[i];
    ADD_FAILURE() << when << ": " << where << (where.empty() ? "" : ": ") << items.size() << " "
                  << what << ":" << some << (items.size() > 3 ? " ..." : "");
  }

  // The disk as the cut left it, before any run has mended it.
  void CheckCutDisk(const Tally& cut, const std::string& when) {
    Fault(when, "", "short or empty N.MSG on the cut disk", cut.fileProblems);
    for (const Side& side : sides_) {
      std::vector<std::string> gone, sentWithoutFile;
      // A stored message the toss had still to take in goes only once it is in its base.
      for (const auto& [subject, n] : before_.waiting[side.base]) {
        if (CountOf(before_.stored, side.base, subject) > 0) continue;
        if (CountOf(cut.stored, side.base, subject) == 0 &&
            CountOf(cut.files, side.base, subject) == 0) {
          gone.push_back(subject);
        }
      }
      // A record marked sent by the scan has its N.MSG there.
      for (const auto& [subject, n] : Of(cut.sent, side.base)) {
        if (!exports_.count(subject)) continue;
        if (n > CountOf(before_.sent, side.base, subject) &&
            CountOf(cut.files, side.base, subject) == 0) {
          sentWithoutFile.push_back(subject);
        }
      }
      Fault(when, side.base, "stored messages gone from the disk but not in the base", gone);
      Fault(when, side.base, "records marked sent without their N.MSG", sentWithoutFile);
    }
  }

  // After the next event: the uninterrupted run's result, give or take one duplicate per
  // directory.
  void CheckAgainst(const Tally& whole, const Tally& cut, ExtraFile extraFile,
                    const std::string& when) {
    Fault(when, "", "records not whole or not their own", cut.baseProblems);
    Fault(when, "", "short or empty N.MSG after the next event", cut.fileProblems);
    for (const Side& side : sides_) {
      std::vector<std::string> lost, unsent, filesLost, leftBehind, twice, thrice, strangers;
      for (const std::string& s : Subjects(whole.stored, cut.stored, side.base)) {
        // A record of no message at all (zeros where the record was) is none of the tree's.
        if (!expected_.count(s)) {
          strangers.push_back("\"" + s + "\"");
          continue;
        }
        int want = CountOf(whole.stored, side.base, s), got = CountOf(cut.stored, side.base, s);
        if (got < want) lost.push_back(s);
        if (got == want + 1) twice.push_back(s + " (stored)");
        if (got > want + 1) thrice.push_back(s + " (stored " + std::to_string(got) + " times)");
        if (got >= want && CountOf(cut.sent, side.base, s) < CountOf(whole.sent, side.base, s)) {
          unsent.push_back(s);
        }
      }
      for (const std::string& s : Subjects(whole.files, cut.files, side.base)) {
        int want = CountOf(whole.files, side.base, s), got = CountOf(cut.files, side.base, s);
        if (got < want) filesLost.push_back(s);
        if (got <= want || extraFile == ExtraFile::kLeftForNextPurge) continue;
        if (extraFile == ExtraFile::kLeftBehind) {
          leftBehind.push_back(s);
        } else if (got == want + 1) {
          twice.push_back(s + " (exported)");
        } else {
          thrice.push_back(s + " (exported " + std::to_string(got) + " times)");
        }
      }
      Fault(when, side.base, "messages lost from the base", lost);
      Fault(when, side.base, "subjects of no message in the base", strangers);
      Fault(when, side.base, "records not marked sent", unsent);
      Fault(when, side.base, "stored messages lost from the directory", filesLost);
      Fault(when, side.base, "stored messages left behind in the directory", leftBehind);
      Fault(when, side.base, "messages stored or exported more than twice", thrice);
      duplicates_ += static_cast<int>(twice.size());
      mostInOneDirectory_ = std::max(mostInOneDirectory_, static_cast<int>(twice.size()));
      EXPECT_LE(twice.size(), 1u) << when << ": " << side.base << ": " << twice.size()
                                  << " messages stored or exported twice, first "
                                  << (twice.empty() ? "" : twice[0]);
    }
  }

  // Runs the next mail event's programs on a tree; false when one did not end normally.
  bool NextEvent(const Action& action, const std::string& root, const std::string& when) {
    for (const std::string& flag : action.nextEvent) {
      RunResult r =
          RunProgram(VANTOMIR_BINARY, {flag}, root + "/BBS", {{"QUILLMAR_DRIVE_C", root}});
      EXPECT_EQ(r.exitCode, 0) << when << ", then vantomir " << flag << "\n" << r.output;
      if (r.exitCode != 0) return false;
    }
    return true;
  }

  // The tree built so far goes onto the pristine disk, which every run then starts from.
  void Seal() {
    before_ = Read(dir_.path());
    std::filesystem::copy(dir_.path(), pristine_->root(), std::filesystem::copy_options::recursive);
    std::string problem;
    ASSERT_TRUE(pristine_->Unmount(problem)) << problem;
  }

  // A fresh disk from the pristine image, mounted.
  std::unique_ptr<support::LoopMount> Fresh(const std::string& name) {
    std::string problem;
    std::filesystem::remove(Image(name));
    if (!support::CopyImage(Image("pristine"), Image(name), problem)) {
      ADD_FAILURE() << problem;
      return nullptr;
    }
    auto disk = std::make_unique<support::LoopMount>(Image(name), work_.Host(name), fs());
    if (!disk->ok()) {
      ADD_FAILURE() << disk->problem();
      return nullptr;
    }
    return disk;
  }

  void CutsOf(const Action& action, unsigned seed) {
    Seal();
    if (HasFatalFailure()) return;
    // The uninterrupted run, which also tells how long a run takes here.
    Tally whole;
    microseconds took{};
    {
      auto disk = Fresh("whole");
      ASSERT_TRUE(disk);
      CutRun run(disk->root(), action.flag);
      run.Finish();
      ASSERT_EQ(run.exitCode(), 0) << run.output();
      took = run.took();
      ASSERT_TRUE(NextEvent(action, disk->root(), "the uninterrupted run"));
      whole = Read(disk->root());
      ASSERT_TRUE(whole.baseProblems.empty()) << whole.baseProblems[0];
      ASSERT_TRUE(whole.fileProblems.empty()) << whole.fileProblems[0];
    }
    std::vector<microseconds> moments;
    for (const auto& m : support::SpreadKills(took, GetParam().cutsDuring, seed)) {
      moments.push_back(m.at);
    }
    for (const auto& m : support::SpreadKills(kAfterTheEnd, GetParam().cutsAfter, seed + 1)) {
      moments.push_back(took + m.at);
    }
    int number = 0;
    int made = 0;
    for (microseconds at : moments) {
      if (!GetParam().Makes(++number)) continue;
      ++made;
      std::string when = "vantomir " + action.flag + ", cut " + std::to_string(number) + " at " +
                         std::to_string(at.count()) + " us";
      auto disk = Fresh("run");
      ASSERT_TRUE(disk);
      {
        CutRun run(disk->root(), action.flag);
        run.StopAt(at);
        bool ended = run.ended();
        when += ended ? " (" + std::to_string((at - run.took()).count()) + " us after its end)"
                      : " (during the run)";
        std::this_thread::sleep_for(kCommitTime);
        std::string problem;
        ASSERT_TRUE(support::SnapshotImage(Image("run"), Image("cut"), problem)) << problem;
        run.Kill();
        ASSERT_TRUE(disk->Unmount(problem)) << problem;
        if (ended && run.exitCode() != 0) {
          ADD_FAILURE() << when << ": exit code " << run.exitCode() << "\n" << run.output();
        }
      }
      support::LoopMount cut(Image("cut"), work_.Host("cut"), fs());
      ASSERT_TRUE(cut.ok()) << when << ": " << cut.problem();
      CheckCutDisk(Read(cut.root()), when);
      if (NextEvent(action, cut.root(), when)) {
        CheckAgainst(whole, Read(cut.root()), action.extraFile, when);
      }
    }
    std::string summary = "power cuts of vantomir " + action.flag + " on " + GetParam().Name() +
                          ": " + std::to_string(made) + " of " + std::to_string(moments.size()) +
                          " cuts, run " + std::to_string(took.count() / 1000) + " ms; duplicates " +
                          std::to_string(duplicates_) + " (most in one directory of one cut " +
                          std::to_string(mostInOneDirectory_) + ")";
    for (const auto& [what, n] : faults_) {
      if (n > 0) summary += "; " + what + " " + std::to_string(n);
    }
    std::cout << summary << std::endl;
    RecordProperty("duplicates", duplicates_);
    RecordProperty("most_duplicates_in_a_directory", mostInOneDirectory_);
  }

  support::TempDir work_{"vantomir-power-cut"};
  std::unique_ptr<support::LoopMount> pristine_;
  std::vector<Side> sides_;
  audit::Expected expected_;
  std::set<std::string> exports_;  // subjects the scan is to export
  Tally before_;                   // the tree every run starts from
  std::map<std::string, int> faults_;
  int duplicates_ = 0;
  int mostInOneDirectory_ = 0;
};

constexpr int kAreas = 4;
constexpr int kPerArea = 250;
constexpr int kNetmail = 100;

TEST_P(PowerCutTest, TossKeepsEveryMessage) {
  std::vector<bbs::AreaSpec> areas;
  for (int a = 1; a <= kAreas; ++a) {
    std::string area = "AREA" + std::to_string(a);
    areas.push_back(EchoArea(area));
    AddSide(area, "BBS/ECHO/" + area);
    if (a > kAreas / 2) {
      // Where mail events have been before: a base, and the mark the last purge left.
      std::vector<bbs::RecordSpec> earlier;
      for (int k = 1; k <= 20; ++k) {
        earlier.push_back(Local(area + "-earlier-" + std::to_string(k), bbs::kMsgSent));
      }
      WriteBase(area, earlier);
      bbs::WriteFile(Host("BBS/ECHO/" + area + "/HI_WATER.MRK"), {1, 0});
    }
    for (int n = 2; n < 2 + kPerArea; ++n) {
      PutIncoming("BBS/ECHO/" + area + "/" + std::to_string(n) + ".MSG",
                  area + "-" + std::to_string(n), "All", 0, 0);
    }
  }
  bbs::WriteAreas(tree_, areas);
  AddSide("EMAIL", "BBS/NETMAIL");
  for (int n = 1; n <= kNetmail; ++n) {
    PutIncoming("BBS/NETMAIL/" + std::to_string(n) + ".MSG", "NET-" + std::to_string(n),
                "John Smith", 250, 10);
  }
  CutsOf({"-T", {"-T"}, ExtraFile::kLeftBehind}, 20261225);
}

TEST_P(PowerCutTest, ScanExportsEveryMessageOnce) {
  std::vector<bbs::AreaSpec> areas;
  auto locals = [&](const std::string& base, int count, std::uint8_t flags) {
    std::vector<bbs::RecordSpec> records;
    for (int n = 1; n <= count; ++n) {
      records.push_back(Local(base + "-" + std::to_string(n), flags));
      exports_.insert(records.back().subject);
    }
    WriteBase(base, records);
  };
  for (int a = 1; a <= kAreas; ++a) {
    std::string area = "AREA" + std::to_string(a);
    areas.push_back(EchoArea(area, bbs::kAreaNewMail));
    AddSide(area, "BBS/ECHO/" + area);
    locals(area, kPerArea, 0);
  }
  bbs::WriteAreas(tree_, areas);
  AddSide("EMAIL", "BBS/NETMAIL");
  locals("EMAIL", kNetmail, bbs::kMsgNetmail);
  CutsOf({"-S", {"-T", "-S"}, ExtraFile::kExportedTwice}, 20261226);
}

// Each area as a mail event and the packer leave it: messages tossed, the scan's exports above
// them (the packer has sent every other one, the last among them), and new incoming mail above
// the mark.
TEST_P(PowerCutTest, PurgeKeepsWhatTheNextTossImports) {
  constexpr int kTossed = 150, kExported = 40, kIncoming = 100;
  std::vector<bbs::AreaSpec> areas;
  for (int a = 1; a <= kAreas; ++a) {
    std::string area = "AREA" + std::to_string(a);
    std::string dir = "BBS/ECHO/" + area + "/";
    areas.push_back(EchoArea(area));
    AddSide(area, "BBS/ECHO/" + area);
    std::vector<bbs::RecordSpec> records;
    int n = 2;
    for (; n < 2 + kTossed; ++n) {
      std::string subject = area + "-" + std::to_string(n);
      PutIncoming(dir + std::to_string(n) + ".MSG", subject, "All", 0, 0);
      records.push_back(Local(subject, bbs::kMsgSent));
      records.back().orig = {2, 250, 33, 0};
    }
    for (int e = 1; e <= kExported; ++e, ++n) {
      std::string subject = area + "-" + std::to_string(n);
      records.push_back(Local(subject, bbs::kMsgSent));
    }
    WriteBase(area, records);
    for (int k = kTossed; k < kTossed + kExported; ++k) {
      const bbs::RecordSpec& r = records[static_cast<std::size_t>(k)];
      bbs::StoredSpec m;
      m.from = "Sysop";
      m.to = "Frank Lane";
      m.subject = r.subject;
      m.attribute = static_cast<std::uint16_t>(bbs::kAttrLocal | (k % 2 ? bbs::kAttrSent : 0));
      m.text = audit::StoredText(expected_[r.subject]);
      bbs::WriteFile(Host(dir + std::to_string(k + 2) + ".MSG"), bbs::StoredMessage(m));
    }
    bbs::WriteFile(Host(dir + "HI_WATER.MRK"), {static_cast<std::uint8_t>((n - 1) & 0xFF),
                                                static_cast<std::uint8_t>((n - 1) >> 8)});
    for (int i = 0; i < kIncoming; ++i, ++n) {
      PutIncoming(dir + std::to_string(n) + ".MSG", area + "-" + std::to_string(n), "All", 0, 0);
    }
  }
  bbs::WriteAreas(tree_, areas);
  CutsOf({"-P", {"-T"}, ExtraFile::kLeftForNextPurge}, 20261227);
}

// Each cut waits some three seconds for the disk, so xfs and btrfs, which tripled the time,
// get a smaller sample than ext4: one cut in each third of the run and two after its end. The
// waits are what makes them long, so the cuts go to tests of three or so each. No prefix, so
// that the names still start with PowerCutTest.
std::vector<Disk> AllDisks() {
  std::vector<Disk> all;
  for (const std::vector<Disk>& disks :
       {InParts(support::kExt4, 5, 4, 3), InParts(support::kXfs, 3, 2, 2),
        InParts(support::kBtrfs, 3, 2, 2)}) {
    all.insert(all.end(), disks.begin(), disks.end());
  }
  return all;
}
INSTANTIATE_TEST_SUITE_P(, PowerCutTest, testing::ValuesIn(AllDisks()),
                         [](const testing::TestParamInfo<Disk>& p) { return p.param.Name(); });

}  // namespace
}  // namespace e2e
