// Hostile BBS trees: files that are truncated, empty, oversized or random never make either
// program crash or hang, and every run ends with one of the program's documented exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tests/support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace e2e {
namespace {

constexpr unsigned kSeed = 20240607;
constexpr std::size_t kOversize = 300 * 1024;
constexpr int kRunTimeoutSeconds = 60;

const std::vector<int> kVantomirExitCodes = {0, 1, 2, 255};
const std::vector<int> kZeptraExitCodes = {0, 2, 3, 5, 101};

// Every action, and the options that change what the actions do with the files; each run works
// on what the runs before it left.
const std::vector<std::vector<std::string>> kVantomirRuns = {
    {"-T", "-D"}, {"-T"}, {"-S-A"}, {"-T-S"}, {"-D"}, {"-P-F"}, {"-P"}};

bool Documented(const std::vector<int>& codes, int code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The sanitizer build reports on standard error and ends with exit code 1, which vantomir also
// ends with on its own, so the report itself is looked for.
bool SanitizerReported(const std::string& output) {
  return output.find("Sanitizer") != std::string::npos ||
         output.find("runtime error:") != std::string::npos;
}

// The standard engine's sequence is fixed by the language, so the trees are the same anywhere.
bbs::Bytes RandomBytes(std::mt19937& rng, std::size_t size) {
  bbs::Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// A tree with something for every action: echomail and netmail to toss, local messages in both
// bases to scan, a marked directory to purge and a BBS list to page. Drive C: is a directory
// below the test's own, so that what lies above the drive's root can be watched.
class HostileTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = outer_.path() + "/c";
    tree_ = bbs::MakeStandardTree(root_, {{2, 250, 10, 0}, {1, 100, 200, 0}});
    bbs::WriteUsers(tree_, {"JOHN SMITH", "MARY JONES", "SYSOP"});
    bbs::MakeDirs(Host("BBS/ECHO/GENERAL"));
    bbs::MakeDirs(Host("BBS/ECHO/LOCAL"));
    WriteAreas({{"GENERAL", "C:\\BBS\\ECHO\\GENERAL\\", 0x04E0, 1},
                {"LOCAL", "C:\\BBS\\ECHO\\LOCAL\\", 0x0400, 2}});

    bbs::StoredSpec echo;
    echo.text = "\x01MSGID: 2:250/10 12345678\rFirst line\r\nSEEN-BY: 250/10\r * Origin: here\r";
    for (int n : {2, 3}) WriteStored("BBS/ECHO/GENERAL/" + std::to_string(n) + ".MSG", echo);
    bbs::WriteFile(Host("BBS/ECHO/GENERAL/HI_WATER.MRK"), {1, 0});

    bbs::StoredSpec net;
    net.to = "John Smith";
    net.destNet = 250;
    net.destNode = 10;
    net.text = "\x01MSGID: 2:280/1.5 1a2b3c4d\rHello John\r";
    for (int n : {1, 2}) WriteStored("BBS/NETMAIL/" + std::to_string(n) + ".MSG", net);

    WriteBase("GENERAL", 0, {"Local text", std::string(120, 'x'), "\x1b[1mANSI"});
    WriteBase("EMAIL", 0x20, {"Netmail text"});

    bbs::MakeDirs(Host("BBS/misc"));
    std::string list;
    for (int i = 1; i <= 20; ++i) list += "BBS " + std::to_string(i) + " (555) 123-4567\r\n";
    bbs::WriteText(Host("BBS/misc/bbslist.asc"), list);
  }

  std::string Host(const std::string& relative) const { return tree_.Host(relative); }

  void WriteAreas(const std::vector<bbs::AreaSpec>& areas) { bbs::WriteAreas(tree_, areas); }

  void WriteStored(const std::string& file, const bbs::StoredSpec& msg) {
    bbs::WriteFile(Host(file), bbs::StoredMessage(msg));
  }

  // Two local messages waiting for export.
  void WriteBase(const std::string& base, std::uint8_t flags,
                 const std::vector<std::string>& lines) {
    bbs::Bytes hdr, dat;
    for (int k = 0; k < 2; ++k) {
      bbs::RecordSpec rec;
      rec.fromName1 = rec.fromName2 = "SYSOP";
      rec.toName1 = rec.toName2 = "JOHN SMITH";
      rec.dest = {1, 100, 200, 0};
      rec.orig = {2, 250, 10, 0};
      rec.subject = "Subject " + std::to_string(k);
      rec.entryTime = 857545449;
      rec.flags = flags;
      bbs::Bytes record = bbs::AppendLocalMessage(dat, rec, lines);
      hdr.insert(hdr.end(), record.begin(), record.end());
    }
    bbs::WriteFile(Host("BBS/MSGS/" + base + ".HDR"), hdr);
    bbs::WriteFile(Host("BBS/MSGS/" + base + ".DAT"), dat);
  }

  RunResult Run(const std::string& binary, const std::vector<std::string>& args) {
    return RunProgram(binary, args, Host("BBS"), {{"QUILLMAR_DRIVE_C", root_}}, kRunTimeoutSeconds);
  }

  void RunEverything(const std::string& tree) {
    for (const auto& args : kVantomirRuns) {
      std::string what = tree + ", vantomir";
      for (const std::string& a : args) what += " " + a;
      Check(what, Run(VANTOMIR_BINARY, args), kVantomirExitCodes);
    }
    Check(tree + ", zeptra", Run(ZEPTRA_BINARY, {}), kZeptraExitCodes);
  }

  static void Check(const std::string& what, const RunResult& r, const std::vector<int>& codes) {
    EXPECT_TRUE(Documented(codes, r.exitCode)) << what << ": exit code " << r.exitCode << "\n"
                                               << r.output.substr(0, 2000);
    EXPECT_FALSE(SanitizerReported(r.output)) << what << "\n" << r.output.substr(0, 4000);
  }

  support::TempDir outer_{"vantomir-e2e"};
  std::string root_;
  bbs::Tree tree_;
};

enum class Damage { kTruncated, kEmpty, kOversized, kRandom };

bbs::Bytes Damaged(const bbs::Bytes& file, Damage damage, std::mt19937& rng) {
  switch (damage) {
    case Damage::kTruncated:
      return bbs::Bytes(file.begin(), file.begin() + (file.empty() ? 0 : rng() % file.size()));
    case Damage::kEmpty:
      return {};
    case Damage::kOversized: {
      bbs::Bytes grown = file;
      bbs::Bytes tail = RandomBytes(rng, kOversize);
      grown.insert(grown.end(), tail.begin(), tail.end());
      return grown;
    }
    case Damage::kRandom:
      return RandomBytes(rng, std::max<std::size_t>(file.size(), 1 + rng() % 4096));
  }
  return file;
}

// One file of the tree and one kind of damage; all copies of the file are damaged alike.
struct DamageCase {
  std::string name;
  std::vector<std::string> files;  // relative to the drive root
  Damage damage;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<DamageCase> DamageCases() {
  const std::vector<std::pair<std::string, std::vector<std::string>>> victims = {
      {"QuillmarDat", {"BBS/QUILLMAR.DAT"}},
      {"MbasesDat", {"BBS/DATA/MBASES.DAT"}},
      {"UsersDat", {"BBS/DATA/users.dat"}},
      {"UsersIdx", {"BBS/DATA/users.idx"}},
      {"BaseHdr", {"BBS/MSGS/GENERAL.HDR", "BBS/MSGS/EMAIL.HDR"}},
      {"BaseDat", {"BBS/MSGS/GENERAL.DAT", "BBS/MSGS/EMAIL.DAT"}},
      {"StoredMessage", {"BBS/ECHO/GENERAL/3.MSG", "BBS/NETMAIL/2.MSG"}},
      {"HighWaterMark", {"BBS/ECHO/GENERAL/HI_WATER.MRK"}},
      {"BbsList", {"BBS/misc/bbslist.asc"}},
  };
  const std::vector<std::pair<std::string, Damage>> damages = {{"Truncated", Damage::kTruncated},
                                                               {"Empty", Damage::kEmpty},
                                                               {"Oversized", Damage::kOversized},
                                                               {"Random", Damage::kRandom}};
  std::vector<DamageCase> cases;
  for (const auto& [victim, files] : victims) {
    for (const auto& [how, damage] : damages) cases.push_back({victim + how, files, damage});
  }
  return cases;
}

class DamagedFileTest : public HostileTreeTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFileTest, EveryRunEndsWithADocumentedExitCode) {
  const DamageCase& c = GetParam();
  // One seed per case, so that a failing case reproduces on its own.
  std::vector<unsigned> material(c.name.begin(), c.name.end());
  material.push_back(kSeed);
  std::seed_seq seed(material.begin(), material.end());
  std::mt19937 rng(seed);
  for (const std::string& file : c.files) {
    bbs::WriteFile(Host(file), Damaged(bbs::ReadFile(Host(file)), c.damage, rng));
  }
  RunEverything(c.name);
}

INSTANTIATE_TEST_SUITE_P(HostileTree, DamagedFileTest, ::testing::ValuesIn(DamageCases()),
                         [](const ::testing::TestParamInfo<DamageCase>& param) {
                           return param.param.name;
                         });

// Hand-made trees for what random bytes seldom hit.

TEST_F(HostileTreeTest, DirectoriesClimbingAboveTheDriveRootStayOnTheDrive) {
  // A NUL inside a name must not cut the host path short of the ".." step it follows.
  const std::string nulClimb = std::string("C:\\..", 5) + '\0' + "\\";
  WriteAreas({{"UP", "C:\\..\\..\\", 0x0400, 1},
              {"NULUP", nulClimb, 0x0400, 1},
              {"BACK", "\\BBS\\..\\..\\..\\BBS\\ECHO\\GENERAL\\", 0x0400, 2}});
  const bbs::Bytes sentinel = bbs::ToBytes("not a message of this BBS");
  bbs::WriteFile(outer_.path() + "/5.MSG", sentinel);

  RunEverything("climbing directories");

  std::set<std::string> above;
  for (const auto& entry : std::filesystem::directory_iterator(outer_.path())) {
    above.insert(entry.path().filename().string());
  }
  EXPECT_EQ(above, (std::set<std::string>{"5.MSG", "c"}));
  EXPECT_EQ(bbs::ReadFile(outer_.path() + "/5.MSG"), sentinel);
}

TEST_F(HostileTreeTest, IndexLinksInACycleEndTheLookup) {
  // Node 0 and node 1 send every search to each other; node 2 links past the end.
  bbs::WriteFile(Host("BBS/DATA/users.idx"),
                 bbs::IndexNodes({{"MMM", 2, 1, 1}, {"AAA", 3, 0, 0}, {"ZZZ", 3, 500, 2}}));
  RunEverything("index cycle");
  // Both netmail messages were tossed once, for the fallback user 1.
  EXPECT_EQ(bbs::MailWaiting(bbs::ReadFile(Host("BBS/DATA/users.dat")), 1), 2);
}

TEST_F(HostileTreeTest, MessageNumbersAtTheTopOfTheRange) {
  bbs::StoredSpec msg;
  msg.to = "John Smith";
  msg.destNet = 250;
  msg.destNode = 10;
  msg.text = "top\r";
  // 99999 reads as -31073, the low 16 bits; the mark keeps the toss to the last number, and
  // the scan finds no number left above it.
  for (const char* name : {"32766.MSG", "32767.MSG", "X1.MSG", "-5.MSG", "99999.MSG"}) {
    WriteStored(std::string("BBS/ECHO/GENERAL/") + name, msg);
  }
  bbs::WriteFile(Host("BBS/ECHO/GENERAL/HI_WATER.MRK"), {0xFE, 0x7F});
  for (const char* name : {"X1.MSG", "-5.MSG", "3.MSG"}) {
    WriteStored(std::string("BBS/NETMAIL/") + name, msg);
  }
  RunEverything("numbers at the top");
  // 32767.MSG was tossed once; with the mark at 32767 nothing in the directory is new again.
  EXPECT_EQ(bbs::RecordCount(bbs::ReadFile(Host("BBS/MSGS/GENERAL.HDR"))), 3u);
}

TEST_F(HostileTreeTest, RecordsPointingPastTheirText) {
  bbs::Bytes hdr;
  for (std::uint32_t start : {0u, 0xFFFFFFFBu, 0x7FFFFFFFu, 1u, 9u}) {
    bbs::RecordSpec rec;
    rec.fromName1 = "SYSOP";
    rec.toName1 = "ALL";
    rec.textStart = start;
    rec.textLength = 0xFFFF;
    rec.entryTime = 0xFFFFFFFFu;
    rec.flags = 0x20;
    bbs::Bytes record = bbs::BaseRecord(rec);
    hdr.insert(hdr.end(), record.begin(), record.end());
  }
  for (const char* base : {"GENERAL", "EMAIL"}) {
    bbs::WriteFile(Host(std::string("BBS/MSGS/") + base + ".HDR"), hdr);
    bbs::WriteFile(Host(std::string("BBS/MSGS/") + base + ".DAT"), {200, 'a', 'b', 0, 3});
  }
  RunEverything("records past their text");
}

TEST_F(HostileTreeTest, StoredMessagesLongerThanTheTextBuffer) {
  std::mt19937 rng(kSeed);
  bbs::StoredSpec msg;
  msg.to = "John Smith";
  msg.destNet = 250;
  msg.destNode = 10;
  // No line end at all: every line is cut by the wrap or the ANSI limit.
  bbs::Bytes text = RandomBytes(rng, 40000);
  for (auto& b : text) b = b == 0x0D || b == 0x8D ? 'r' : b;
  msg.text.assign(text.begin(), text.end());
  WriteStored("BBS/ECHO/GENERAL/3.MSG", msg);
  WriteStored("BBS/NETMAIL/2.MSG", msg);
  RunEverything("longer than the text buffer");
}

}  // namespace
}  // namespace e2e
