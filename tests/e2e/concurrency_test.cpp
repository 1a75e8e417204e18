// vantomir tossing and scanning while another node of the BBS appends messages to the same bases
// and rewrites other fields of the same records: both writers' messages stay whole and their
// own, and nothing the other node wrote is lost.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/e2e/bbs_fixture.h"
#include "tests/support/mail_audit.h"
#include "tools/bbs_builder.h"

namespace e2e {
namespace {

constexpr int kNodeMessagesPerBase = 200;

// The bytes the other node rewrites: in .HDR records the neighbours of Flags (257), in
// MBASES.DAT records bytes beside AreaFlags (199-200), in users.dat those beside MailWaiting (443).
constexpr std::size_t kHdrBytes[] = {0, 256, 258, 259, 325};
constexpr std::size_t kAreaBytes[] = {0, 198, 203};
constexpr std::size_t kUserBytes[] = {1, 442, 444};

// The other node: a BBS writing as this system expects every writer to: lines in one append,
// the record in one append with TextStart taken from where the lines landed, and field updates
// of just the bytes it means. Runs until `stopFd` becomes readable, then writes what it did to
// `summary`: one line per message it appended ("M base subject") and one per byte it wrote last
// ("B file offset value").
[[noreturn]] void OtherNode(const std::string& bbs, int readyFd, int stopFd,
                            const std::string& summary) {
  struct Base {
    std::string name;
    int appendHdr, appendDat, hdr;
    std::uint8_t flags;
    int appended = 0;
  };
  auto open = [&](const std::string& name, int flags) {
    std::string path = audit::FindNoCase(bbs + "/MSGS", name);
    return ::open(path.c_str(), flags);
  };
  Base bases[] = {
      {"GENERAL", open("GENERAL.HDR", O_WRONLY | O_APPEND),
       open("GENERAL.DAT", O_WRONLY | O_APPEND), open("GENERAL.HDR", O_RDWR), 0},
      {"EMAIL", open("EMAIL.HDR", O_WRONLY | O_APPEND), open("EMAIL.DAT", O_WRONLY | O_APPEND),
       open("EMAIL.HDR", O_RDWR), bbs::kMsgNetmail},
  };
  int areas = ::open((bbs + "/DATA/MBASES.DAT").c_str(), O_RDWR);
  int users = ::open((bbs + "/DATA/users.dat").c_str(), O_RDWR);
  std::map<std::pair<std::string, std::uint64_t>, std::uint8_t> last;
  std::vector<std::pair<std::string, std::string>> appended;
  bool failed = false;
  auto poke = [&](int fd, const std::string& file, std::uint64_t at, std::uint8_t value) {
    if (::pwrite(fd, &value, 1, static_cast<off_t>(at)) != 1) failed = true;
    last[{file, at}] = value;
  };
  auto records = [](int fd, std::size_t size) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) / size : 0;
  };

  for (std::uint64_t i = 0;; ++i) {
    struct pollfd p {
      stopFd, POLLIN, 0
    };
    if (::poll(&p, 1, 0) > 0) break;
    Base& base = bases[i % 2];
    if (i % 4 < 2 && base.appended < kNodeMessagesPerBase) {
      std::string subject = "NODE-" + base.name + "-" + std::to_string(++base.appended);
      bbs::Bytes lines = bbs::StoredLines(audit::MessageLines(subject));
      bool whole =
          ::write(base.appendDat, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
      off_t end = ::lseek(base.appendDat, 0, SEEK_CUR);
      bbs::RecordSpec r;
      r.fromName1 = r.fromName2 = r.fromName3 = "A CALLER";
      r.toName1 = r.toName2 = r.toName3 = "ALL";
      r.subject = subject;
      r.flags = base.flags;
      r.entryTime = 1700000000;
      if (base.flags & bbs::kMsgNetmail) r.dest = {1, 100, 200, 0};
      r.textStart = static_cast<std::uint32_t>(end - static_cast<off_t>(lines.size()) + 1);
      r.textLength = static_cast<std::uint16_t>(lines.size());
      bbs::Bytes record = bbs::BaseRecord(r);
      whole = whole && ::write(base.appendHdr, record.data(), record.size()) ==
                           static_cast<ssize_t>(record.size());
      if (!whole) failed = true;
      appended.emplace_back(base.name, subject);
    }
    auto value = static_cast<std::uint8_t>(i * 37 + 11);
    if (std::uint64_t n = records(base.hdr, bbs::kRecordSize)) {
      std::uint64_t k = (i * 7919) % n;
      for (std::size_t b : kHdrBytes) {
        poke(base.hdr, base.name + ".HDR", k * bbs::kRecordSize + b, value++);
      }
    }
    if (std::uint64_t n = records(areas, bbs::kAreaRecordSize)) {
      for (std::size_t b : kAreaBytes)
        poke(areas, "MBASES.DAT", (i % n) * bbs::kAreaRecordSize + b, value++);
    }
    if (std::uint64_t n = records(users, bbs::kUserRecordSize)) {
      for (std::size_t b : kUserBytes)
        poke(users, "users.dat", (i % n) * bbs::kUserRecordSize + b, value++);
    }
    if (i == 0 && ::write(readyFd, "r", 1) != 1) failed = true;
    ::usleep(100);
  }

  std::ofstream out(summary);
  for (const auto& [base, subject] : appended) out << "M " << base << " " << subject << "\n";
  for (const auto& [where, value] : last) {
    out << "B " << where.first << " " << where.second << " " << int(value) << "\n";
  }
  out << (failed ? "FAILED\n" : "DONE\n");
  out.close();
  ::_exit(0);
}

class ConcurrencyTest : public BbsTest {
 protected:
  void Put(const std::string& file, const std::string& subject, const std::string& to,
           std::uint16_t destNet, std::uint16_t destNode) {
    expected_[subject] = audit::PutStoredMessage(Host(file), subject, to, destNet, destNode);
  }

  // Local messages, not yet sent, as the BBS left them in a base.
  void Local(const std::string& base, int count, std::uint8_t flags) {
    bbs::Bytes dat, hdr;
    for (int n = 1; n <= count; ++n) {
      bbs::RecordSpec r;
      r.fromName1 = r.fromName2 = r.fromName3 = "SYSOP";
      r.toName1 = r.toName2 = r.toName3 = "ALL";
      r.subject = "LOCAL-" + base + "-" + std::to_string(n);
      r.flags = flags;
      r.entryTime = 1700000000;
      if (flags & bbs::kMsgNetmail) r.dest = {1, 100, 200, 0};
      bbs::Bytes rec = bbs::AppendLocalMessage(dat, r, audit::MessageLines(r.subject));
      hdr.insert(hdr.end(), rec.begin(), rec.end());
      expected_[r.subject] = audit::MessageLines(r.subject);
      once_[base].push_back(r.subject);
      local_[base].push_back(r.subject);
    }
    bbs::WriteFile(Host("BBS/MSGS/" + base + ".HDR"), hdr);
    bbs::WriteFile(Host("BBS/MSGS/" + base + ".DAT"), dat);
  }

  audit::Expected expected_;
  std::map<std::string, std::vector<std::string>> once_;   // base -> messages stored once
  std::map<std::string, std::vector<std::string>> local_;  // base -> messages for the scan
};

TEST_F(ConcurrencyTest, AnotherNodeWritingTheSameFilesLosesNothingAndGetsNothingMixedUp) {
  bbs::WriteAreas(tree_,
                  {EchoArea("GENERAL", bbs::kAreaNewMail), EchoArea("TECH", bbs::kAreaNewMail)});
  for (int n = 2; n <= 301; ++n) {
    std::string subject = "GENERAL-" + std::to_string(n);
    Put("BBS/ECHO/GENERAL/" + std::to_string(n) + ".MSG", subject, "All", 0, 0);
    once_["GENERAL"].push_back(subject);
  }
  for (int n = 2; n <= 101; ++n) {
    std::string subject = "TECH-" + std::to_string(n);
    Put("BBS/ECHO/TECH/" + std::to_string(n) + ".MSG", subject, "All", 0, 0);
    once_["TECH"].push_back(subject);
  }
  std::map<std::size_t, int> mailFor;
  for (int n = 1; n <= 150; ++n) {
    std::string subject = "NET-" + std::to_string(n);
    Put("BBS/NETMAIL/" + std::to_string(n) + ".MSG", subject, n % 3 ? "John Smith" : "Mary Jones",
        250, 10);
    once_["EMAIL"].push_back(subject);
    ++mailFor[n % 3 ? 1 : 2];
  }
  Local("GENERAL", 50, 0);
  Local("EMAIL", 30, bbs::kMsgNetmail);
  bbs::Bytes areasBefore = bbs::ReadFile(Host("BBS/DATA/MBASES.DAT"));
  bbs::Bytes usersBefore = bbs::ReadFile(Host("BBS/DATA/users.dat"));

  int ready[2], stop[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(stop), 0);
  std::string summary = dir_.path() + "/other-node.txt";
  pid_t node = ::fork();
  ASSERT_GE(node, 0);
  if (node == 0) OtherNode(Host("BBS"), ready[1], stop[0], summary);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  RunResult toss = Vantomir({"-T"});
  RunResult scan = Vantomir({"-S"});

  ASSERT_EQ(::write(stop[1], "s", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(node, &status, 0), node);
  for (int fd : {ready[0], ready[1], stop[0], stop[1]}) ::close(fd);
  EXPECT_EQ(toss.exitCode, 0) << toss.output;
  EXPECT_EQ(scan.exitCode, 0) << scan.output;

  std::map<std::string, std::map<std::uint64_t, std::uint8_t>> nodeBytes;
  std::ifstream in(summary);
  std::string line, end;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "M") {
      std::string base, subject;
      words >> base >> subject;
      expected_[subject] = audit::MessageLines(subject);
      once_[base].push_back(subject);
      local_[base].push_back(subject);
    } else if (kind == "B") {
      std::string file;
      std::uint64_t at = 0;
      int value = 0;
      words >> file >> at >> value;
      nodeBytes[file][at] = static_cast<std::uint8_t>(value);
    } else {
      end = kind;
    }
  }
  ASSERT_EQ(end, "DONE") << "the other node could not write";

  // Every record of every base is whole and holds its own lines; every message is there once.
  std::map<std::string, audit::BaseContents> bases;
  for (const std::string name : {"GENERAL", "TECH", "EMAIL"}) {
    bases[name] = audit::ReadBase(Host("BBS/MSGS"), name, expected_);
    const audit::BaseContents& c = bases[name];
    for (const auto& p : c.problems) ADD_FAILURE() << p;
    for (const auto& s : once_[name]) EXPECT_EQ(c.count.count(s) ? c.count.at(s) : 0, 1) << s;
    EXPECT_EQ(c.records, once_[name].size()) << name;
  }

  // The other node's bytes are as it last wrote them.
  auto checkBytes = [&](const std::string& file, const bbs::Bytes& bytes) {
    for (const auto& [at, value] : nodeBytes[file]) {
      ASSERT_LT(at, bytes.size()) << file;
      EXPECT_EQ(bytes[at], value) << file << " byte " << at;
    }
  };
  checkBytes("GENERAL.HDR", bases["GENERAL"].hdr);
  checkBytes("EMAIL.HDR", bases["EMAIL"].hdr);
  bbs::Bytes areas = bbs::ReadFile(Host("BBS/DATA/MBASES.DAT"));
  checkBytes("MBASES.DAT", areas);
  bbs::Bytes users = bbs::ReadFile(Host("BBS/DATA/users.dat"));
  checkBytes("users.dat", users);
  EXPECT_FALSE(nodeBytes["GENERAL.HDR"].empty());
  EXPECT_FALSE(nodeBytes["MBASES.DAT"].empty());

  // Ours are right too: the waiting mail counted, the areas' new-mail marks cleared but where
  // a local message entered after the scan's walk still waits for the next scan, and no other
  // byte of those files changed but by the other node.
  for (std::size_t user = 0; user * bbs::kUserRecordSize < users.size(); ++user) {
    EXPECT_EQ(bbs::MailWaiting(users, user), mailFor[user]) << "user " << user;
  }
  const char* const kAreaBases[] = {"GENERAL", "TECH"};
  for (std::size_t k = 0; k * bbs::kAreaRecordSize < areas.size(); ++k) {
    std::size_t at = k * bbs::kAreaRecordSize + bbs::kAreaFlagsOffset;
    bool waits = false;
    const audit::BaseContents& c = bases[kAreaBases[k]];
    for (std::size_t r = 0; r < c.records; ++r) {
      bool local = std::find(local_[kAreaBases[k]].begin(), local_[kAreaBases[k]].end(),
                             audit::RecordSubject(c, r)) != local_[kAreaBases[k]].end();
      if (local && (audit::RecordFlags(c, r) & bbs::kMsgSent) == 0) waits = true;
    }
    std::uint16_t cleared = bbs::Word(areasBefore, at) & ~bbs::kAreaNewMail;
    EXPECT_EQ(bbs::Word(areas, at), waits ? cleared | bbs::kAreaNewMail : cleared) << "area " << k;
  }
  for (const auto& [file, before, now] : {std::tuple{"MBASES.DAT", &areasBefore, &areas},
                                          std::tuple{"users.dat", &usersBefore, &users}}) {
    for (std::size_t at = 0; at < now->size(); ++at) {
      bool ours = std::string(file) == "users.dat"
                      ? at % bbs::kUserRecordSize == 443
                      : (at % bbs::kAreaRecordSize == bbs::kAreaFlagsOffset ||
                         at % bbs::kAreaRecordSize == bbs::kAreaFlagsOffset + 1);
      if (ours || nodeBytes[file].count(at)) continue;
      EXPECT_EQ((*now)[at], (*before)[at]) << file << " byte " << at;
    }
  }

  // Every local message the scan took is in one stored message, whole, and marked sent.
  const std::pair<const char*, const char*> sides[] = {{"GENERAL", "BBS/ECHO/GENERAL"},
                                                       {"EMAIL", "BBS/NETMAIL"}};
  for (const auto& [name, directory] : sides) {
    audit::StoredContents files = audit::ReadStoredDirectory(Host(directory), expected_);
    for (const auto& p : files.problems) ADD_FAILURE() << p;
    const audit::BaseContents& c = bases[name];
    std::map<std::string, bool> sent;
    for (std::size_t k = 0; k < c.records; ++k) {
      sent[audit::RecordSubject(c, k)] = (audit::RecordFlags(c, k) & bbs::kMsgSent) != 0;
    }
    for (const auto& s : local_[name]) {
      int exported = files.count.count(s) ? files.count.at(s) : 0;
      EXPECT_EQ(exported, sent[s] ? 1 : 0) << s;
      if (s.rfind("LOCAL-", 0) == 0) {
        EXPECT_EQ(exported, 1) << s;
      }
    }
  }
}

}  // namespace
}  // namespace e2e
