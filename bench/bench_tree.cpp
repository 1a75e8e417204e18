// Writes the benchmark's BBS trees through the fixture builder, with texts shaped like real
// FidoNet traffic: mostly 1-4 KB, a few up to 30 KB, control lines, quotes, long and ANSI lines.
#include "bench/bench_tree.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "tools/bbs_builder.h"

namespace bench {

namespace {

const char* const kWords[] = {
    "the",     "board",   "message", "echo",    "modem",   "node",   "sysop",    "file",
    "upload",  "network", "point",   "packet",  "mailer",  "tosser", "area",     "reply",
    "thanks",  "again",   "tonight", "weekend", "problem", "works",  "fine",     "with",
    "and",     "but",     "when",    "after",   "before",  "every",  "somebody", "nobody",
    "really",  "quite",   "maybe",   "should",  "would",   "could",  "because",  "version",
    "disk",    "memory",  "speed",   "line",    "call",    "caller", "door",     "game",
    "a",       "of",      "to",      "in",      "is",      "it",     "on",       "for",
    "archive", "config",  "batch",   "poll",    "hub",     "zone",   "net",      "crash"};

const char* const kFirst[] = {"ALICE", "BOB",    "CAROL", "DAVE",  "ERIN",   "FRANK", "GRACE",
                              "HENRY", "IRENE",  "JACK",  "KAREN", "LARRY",  "MARY",  "NICK",
                              "OLGA",  "PETER",  "QUINN", "ROSE",  "STEVEN", "TINA",  "ULRICH",
                              "VERA",  "WALTER", "XENIA", "YVES"};
const char* const kLast[] = {"ADAMS", "BAKER",  "CLARK",   "DAVIS",   "EVANS", "FISHER", "GREEN",
                             "HALL",  "IRWIN",  "JONES",   "KING",    "LANE",  "MILLER", "NELSON",
                             "OWENS", "PARKER", "QUINLAN", "ROBERTS", "SMITH", "TURNER"};

class TextMaker {
 public:
  explicit TextMaker(std::uint32_t seed) : rng_(seed) {}

  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Uniform(0, 99) < percent; }

  std::string Words(std::size_t length) {
    std::string s;
    while (s.size() < length) {
      if (!s.empty()) s += ' ';
      s += kWords[Uniform(0, static_cast<int>(std::size(kWords)) - 1)];
    }
    s.resize(length);
    if (s.back() == ' ') s.back() = '.';
    return s;
  }

  std::size_t TextSize() {
    int r = Uniform(0, 99);
    if (r < 88) return static_cast<std::size_t>(Uniform(1024, 4096));
    if (r < 97) return static_cast<std::size_t>(Uniform(4096, 12288));
    return static_cast<std::size_t>(Uniform(12288, 30720));
  }

  // One body line as a caller types it: mostly 40-79 characters, some quotes, some
  // paragraphs typed without a line end, some ANSI colour.
  std::string BodyLine(bool ansiMessage) {
    int r = Uniform(0, 99);
    if (r < 4) return "";
    if (r < 12) return " AW> " + Words(static_cast<std::size_t>(Uniform(35, 70)));
    if (r < 22) return Words(static_cast<std::size_t>(Uniform(80, 240)));
    if (ansiMessage && r < 40) {
      return "\x1b[1;3" + std::to_string(Uniform(1, 7)) + "m" +
             Words(static_cast<std::size_t>(Uniform(30, 70))) + "\x1b[0m";
    }
    return Words(static_cast<std::size_t>(Uniform(40, 79)));
  }

  std::string Serial() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rng_()));
    return buf;
  }

  std::string SeenBy() {
    std::string s = "SEEN-BY: 250/10";
    int target = Uniform(40, 78);
    // Appended piece by piece: "literal" + std::string trips a false -Wrestrict in GCC 12.
    while (static_cast<int>(s.size()) < target) {
      s += ' ';
      s += std::to_string(Uniform(1, 999));
    }
    return s;
  }

  std::string EchoText() {
    std::string t = "\x01MSGID: 2:250/" + std::to_string(Uniform(1, 99)) + " " + Serial() + "\r";
    if (Chance(50))
      t += "\x01REPLY: 2:250/" + std::to_string(Uniform(1, 99)) + " " + Serial() + "\r";
    t += "\x01PID: Inkwell 2.3\r\x01TZUTC: 0100\r\x01"
         "CHRS: CP437 2\r";
    std::size_t size = TextSize();
    bool ansi = Chance(4);
    while (t.size() < size) t += BodyLine(ansi) + "\r";
    t += "\r--- Inkwell 2.3\r * Origin: ";
    t += Words(static_cast<std::size_t>(Uniform(15, 40)));
    t += " (2:250/";
    t += std::to_string(Uniform(1, 99));
    t += ")\r";
    for (int k = Uniform(1, 3); k > 0; --k) t += SeenBy() + "\r";
    t += "\x01PATH: 250/33 10\r";
    return t;
  }

  std::string NetmailText(const std::string& intl) {
    std::string t =
        "\x01INTL " + intl + "\r\x01MSGID: 2:280/7 " + Serial() + "\r\x01PID: Inkwell 2.3\r";
    std::size_t size = static_cast<std::size_t>(Uniform(512, 4096));
    while (t.size() < size) t += BodyLine(false) + "\r";
    return t + "\r--- Inkwell 2.3\r";
  }

  // Lines as the BBS stores a caller's message: none longer than 79, some colour codes.
  std::vector<std::string> LocalLines() {
    std::vector<std::string> lines;
    std::size_t size = TextSize(), total = 0;
    bool ansi = Chance(4);
    while (total < size) {
      std::string line = BodyLine(ansi);
      if (line.size() > 79 && line.find('\x1b') == std::string::npos) line.resize(79);
      if (Chance(5)) {
        std::string coloured = "|";
        coloured += std::to_string(Uniform(10, 15));
        coloured += line.substr(0, 60);
        coloured += "^1";
        line = coloured;
      }
      total += line.size() + 1;
      lines.push_back(line);
    }
    return lines;
  }

  std::string Name(const std::vector<std::string>& users) {
    return users[static_cast<std::size_t>(Uniform(0, static_cast<int>(users.size()) - 1))];
  }

  std::mt19937& Rng() { return rng_; }

 private:
  std::mt19937 rng_;
};

std::vector<std::string> UserNames() {
  std::vector<std::string> names;
  for (const char* f : kFirst) {
    for (const char* l : kLast) names.push_back(std::string(f) + " " + l);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string AreaName(std::size_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "AREA%02zu", i + 1);
  return buf;
}

// Names as DOS programs write them, upper case: the reference floor takes them as spelled.
void WriteMark(const bbs::Tree& tree, const std::string& dir) {
  bbs::WriteFile(tree.Host(dir + "/HI_WATER.MRK"), {1, 0});
}

std::string MsgName(std::size_t n) {
  std::string name = "/";
  name += std::to_string(n);
  name += ".MSG";
  return name;
}

std::string DosDir(const std::string& hostDir) {
  std::string s = "C:\\";
  for (char c : hostDir) s += c == '/' ? '\\' : c;
  return s + "\\";
}

std::string DateText(TextMaker& t) {
  char buf[32];
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::snprintf(buf, sizeof buf, "%02d %s 26  %02d:%02d:%02d", t.Uniform(1, 28),
                months[t.Uniform(0, 11)], t.Uniform(0, 23), t.Uniform(0, 59), t.Uniform(0, 59));
  return buf;
}

bbs::Tree StandardTree(const std::string& root, TreeLayout& layout) {
  bbs::Tree tree = bbs::MakeStandardTree(root, {{2, 250, 10, 0}, {1, 100, 200, 0}});
  layout.users = UserNames();
  bbs::WriteUsers(tree, layout.users);
  std::filesystem::rename(tree.Host("BBS/DATA/users.idx"), tree.Host("BBS/DATA/USERS.IDX"));
  std::filesystem::rename(tree.Host("BBS/DATA/users.dat"), tree.Host("BBS/DATA/USERS.DAT"));
  bbs::MakeDirs(tree.Host("BBS/misc"));
  return tree;
}

std::vector<bbs::AreaSpec> AreaSpecs(TreeLayout& layout, std::size_t count, bool newMail) {
  std::vector<bbs::AreaSpec> specs;
  for (std::size_t i = 0; i < count; ++i) {
    AreaLayout a;
    a.baseName = AreaName(i);
    a.hostDir = "BBS/ECHO/" + a.baseName;
    // A mix of what sysops strip: kludges nearly everywhere, SEEN-BY and origins in some.
    a.flags = bbs::kAreaStripKludges;
    if (i % 2 == 0) a.flags |= bbs::kAreaStripSeenBy;
    if (i % 4 == 1) a.flags |= bbs::kAreaStripOrigin;
    if (i % 8 == 3) a.flags &= static_cast<std::uint16_t>(~bbs::kAreaStripKludges);
    if (newMail) a.flags |= bbs::kAreaNewMail;
    if (i % 3 == 0) a.flags |= bbs::kAreaKeepExported;
    layout.areas.push_back(a);
    specs.push_back({a.baseName, DosDir(a.hostDir), a.flags, static_cast<std::uint8_t>(1 + i % 2)});
  }
  return specs;
}

}  // namespace

std::vector<std::uint16_t> Consecutive(std::size_t count) {
  std::vector<std::uint16_t> n;
  for (std::size_t i = 0; i < count; ++i) n.push_back(static_cast<std::uint16_t>(i + 2));
  return n;
}

TreeFacts MakeTossTree(const std::string& root, std::size_t areaCount,
                       const std::vector<std::uint16_t>& numbers, std::size_t netmail,
                       TreeLayout& layout) {
  TreeFacts facts;
  layout = {};
  bbs::Tree tree = StandardTree(root, layout);
  TextMaker maker(0x5eed0000u + static_cast<std::uint32_t>(areaCount * 7 + numbers.size()));
  bbs::WriteAreas(tree, AreaSpecs(layout, areaCount, false));
  layout.numbers = numbers;
  for (const AreaLayout& area : layout.areas) {
    bbs::MakeDirs(tree.Host(area.hostDir));
    WriteMark(tree, area.hostDir);
    for (std::uint16_t n : numbers) {
      bbs::StoredSpec m;
      m.from = maker.Name(layout.users);
      m.to = maker.Chance(70) ? "All" : maker.Name(layout.users);
      m.subject = maker.Words(static_cast<std::size_t>(maker.Uniform(8, 40)));
      m.date = DateText(maker);
      m.origNet = 250;
      m.origNode = static_cast<std::uint16_t>(maker.Uniform(1, 99));
      m.attribute = maker.Chance(3) ? 0x0010 : 0;
      m.text = maker.EchoText();
      facts.textBytes += m.text.size();
      bbs::WriteFile(tree.Host(area.hostDir + MsgName(n)), bbs::StoredMessage(m));
      ++facts.storedMessages;
    }
  }
  layout.netmail = netmail;
  for (std::size_t n = 1; n <= netmail; ++n) {
    bbs::StoredSpec m;
    bool forUs = !maker.Chance(5);
    m.from = maker.Name(layout.users);
    // Most netmail names a user of the board; some name nobody known.
    m.to = maker.Chance(90) ? maker.Name(layout.users) : "Unknown Person";
    m.subject = maker.Words(static_cast<std::size_t>(maker.Uniform(8, 40)));
    m.date = DateText(maker);
    m.origNet = 280;
    m.origNode = 7;
    m.destNet = forUs ? 250 : 999;
    m.destNode = forUs ? 10 : 1;
    m.attribute = maker.Chance(30) ? 0x0001 : 0;
    m.text = maker.NetmailText(forUs ? "2:250/10 2:280/7" : "2:999/1 2:280/7");
    facts.textBytes += m.text.size();
    if (forUs) ++facts.netmailForUs;
    bbs::WriteFile(tree.Host("BBS/NETMAIL" + MsgName(n)), bbs::StoredMessage(m));
  }
  return facts;
}

TreeFacts MakeScanTree(const std::string& root, std::size_t areaCount, std::size_t perArea,
                       std::size_t netmail, TreeLayout& layout) {
  TreeFacts facts;
  layout = {};
  bbs::Tree tree = StandardTree(root, layout);
  TextMaker maker(0x5ca40000u + static_cast<std::uint32_t>(areaCount * 7 + perArea));
  bbs::WriteAreas(tree, AreaSpecs(layout, areaCount, true));
  layout.localPerArea = perArea;
  for (const AreaLayout& area : layout.areas) {
    bbs::MakeDirs(tree.Host(area.hostDir));
    WriteMark(tree, area.hostDir);
    bbs::Bytes hdr, dat;
    for (std::size_t i = 0; i < perArea; ++i) {
      bbs::RecordSpec rec;
      rec.fromName1 = rec.fromName2 = maker.Name(layout.users);
      rec.toName1 = rec.toName2 = maker.Chance(70) ? "ALL" : maker.Name(layout.users);
      rec.subject = maker.Words(static_cast<std::size_t>(maker.Uniform(8, 40)));
      rec.entryTime = 1770000000u + static_cast<std::uint32_t>(i * 61);
      rec.flags = maker.Chance(10) ? 0x40 : 0;
      std::vector<std::string> lines = maker.LocalLines();
      for (const auto& l : lines) facts.textBytes += l.size() + 1;
      bbs::Bytes r = bbs::AppendLocalMessage(dat, rec, lines);
      hdr.insert(hdr.end(), r.begin(), r.end());
      ++facts.localMessages;
    }
    bbs::WriteFile(tree.Host("BBS/MSGS/" + area.baseName + ".HDR"), hdr);
    bbs::WriteFile(tree.Host("BBS/MSGS/" + area.baseName + ".DAT"), dat);
  }
  // Netmail callers wrote, to other nodes and to points of ours.
  layout.netmail = netmail;
  bbs::Bytes hdr, dat;
  for (std::size_t i = 0; i < netmail; ++i) {
    bbs::RecordSpec rec;
    rec.fromName1 = rec.fromName2 = maker.Name(layout.users);
    rec.toName1 = rec.toName2 = maker.Name(layout.users);
    rec.subject = maker.Words(static_cast<std::size_t>(maker.Uniform(8, 40)));
    rec.entryTime = 1770000000u + static_cast<std::uint32_t>(i * 61);
    rec.flags =
        static_cast<std::uint8_t>(bbs::kMsgNetmail | (maker.Chance(30) ? bbs::kMsgPrivate : 0));
    rec.orig = {2, 250, 10, 0};
    rec.dest = {2, 280, static_cast<std::uint16_t>(maker.Uniform(1, 99)),
                static_cast<std::uint16_t>(maker.Chance(20) ? maker.Uniform(1, 9) : 0)};
    std::vector<std::string> lines = maker.LocalLines();
    for (const auto& l : lines) facts.textBytes += l.size() + 1;
    bbs::Bytes r = bbs::AppendLocalMessage(dat, rec, lines);
    hdr.insert(hdr.end(), r.begin(), r.end());
    ++facts.netmailRecords;
  }
  if (netmail > 0) {
    bbs::WriteFile(tree.Host("BBS/MSGS/EMAIL.HDR"), hdr);
    bbs::WriteFile(tree.Host("BBS/MSGS/EMAIL.DAT"), dat);
  }
  return facts;
}

}  // namespace bench
