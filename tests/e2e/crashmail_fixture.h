// A BBS tree beside a real tosser and packer (CrashMail II, Debian's crashmail): the packer's
// configuration from vantomir --emit-lines, packets written with crashwrite, the outbound read
// back packet by packet, and local messages added as the BBS adds them.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/ftn_packet.h"

namespace e2e {

// Our node 2:250/10 (with 1:100/200) and its one downlink.
inline constexpr const char* kDownlink = "2:250/33";
inline constexpr const char* kEchoTag = "R25_CHAT";
inline constexpr const char* kEchoBase = "CHAT";

// 5 March 1997 07:04:09 as an entry time stamp (seconds since 1970, local time).
inline constexpr std::uint32_t kEntryTime = 857545449;

inline std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path == nullptr ? "" : path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

inline std::string Join(const std::vector<std::string>& lines, const std::string& end) {
  std::string out;
  for (const auto& l : lines) out += l + end;
  return out;
}

// A stored message's text as lines: carriage returns end them, NULs and line feeds are noise.
inline std::vector<std::string> StoredTextLines(const std::string& text) {
  std::string clean;
  for (char c : text) {
    if (c != '\0' && c != '\n') clean += c;
  }
  return ftn::TextLines(clean);
}

inline std::string AddressText(const bbs::Address& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) + "." +
         std::to_string(a.point);
}

// What the downlink's packer receives: every packed message with the packet it came in.
struct Outbound {
  std::vector<ftn::Packet> packets;
  std::vector<ftn::PackedMessage> messages;
  std::vector<ftn::PackedMessage> echomail, netmail;  // the same, by whether AREA comes first
  std::vector<std::string> flowLines;  // the .?lo files' lines: packets and attached files
};

// One inbound message as crashwrite is told to write it.
struct Posting {
  std::string from, fromAddr, to, toAddr, subject;
  std::vector<std::string> lines;
  std::string area;  // empty: netmail
  bool noMsgid = false;
  bool fileAttach = false;
  std::string packetFrom;  // the packet's origin when not the sender's address
};

class CrashmailTest : public BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    crashmail_ = FindOnPath("crashmail");
    crashwrite_ = FindOnPath("crashwrite");
    if (crashmail_.empty() || crashwrite_.empty()) {
      GTEST_SKIP() << "crashmail and crashwrite are not on PATH (Debian package crashmail)";
    }
    ftn_ = dir_.path() + "/ftn";
    for (const char* d : {"inbound", "outbound", "packets", "temp", "bad", "text"}) {
      bbs::MakeDirs(ftn_ + "/" + d);
    }
    areas_ = {EchoArea(kEchoBase, bbs::kAreaStripKludges | bbs::kAreaStripSeenBy)};
    bbs::WriteAreas(tree_, areas_);
    WritePrefs(false);
  }

  // Our AKAs, the downlink as the only node and the route for all netmail, and the bad area, by
  // hand; the netmail directory and the echomail areas as vantomir --emit-lines writes them from
  // the BBS's lists (the area's tag from a tag map), with our point 2:250/10.7 imported under
  // NETMAIL and the downlink exported to after AREA, as a sysop adds them.
  // `highWater` makes the packer keep its high-water message 1.msg in every directory; off, as
  // the README advises, since that mark covers the numbers our scan reuses for netmail.
  // No dupe check: crashwrite draws its MSGID serials from the clock, so postings of two mail
  // events within one second would clash.
  void WritePrefs(bool highWater) {
    std::ofstream p(ftn_ + "/crashmail.prefs");
    if (highWater) p << "MSG_HIGHWATER\n";
    p << "SYSOP \"Sysop\"\n"
      << "LOGFILE \"" << ftn_ << "/crashmail.log\"\n"
      << "LOGLEVEL 3\n"
      << "DUPEFILE \"" << ftn_ << "/crashmail.dupes\" 200\n"
      << "DUPEMODE IGNORE\n"
      << "DEFAULTZONE 2\n"
      << "INBOUND \"" << ftn_ << "/inbound\"\n"
      << "OUTBOUND \"" << ftn_ << "/outbound\"\n"
      << "TEMPDIR \"" << ftn_ << "/temp\"\n"
      << "CREATEPKTDIR \"" << ftn_ << "/temp\"\n"
      << "PACKETDIR \"" << ftn_ << "/packets\"\n"
      << "STATSFILE \"" << ftn_ << "/crashmail.stats\"\n"
      << "IMPORTSEENBY\n"
      << "AKA 2:250/10\n"
      << "AKA 1:100/200\n"
      << "NODE " << kDownlink << " \"\" \"\" PACKNETMAIL\n"
      << "ROUTE \"*:*/*.*\" \"" << kDownlink << ".0\" 2:250/10\n"
      << "AREA \"BAD\" 2:250/10 MSG \"" << ftn_ << "/bad\"\n";
    bbs::WriteText(Host("BBS/TAGS.TXT"), std::string(kEchoBase) + " " + kEchoTag + "\n");
    RunResult lines = Vantomir({"--emit-lines", "TAGS.TXT"});
    ASSERT_EQ(lines.exitCode, 0) << lines.output;
    int areaLines = 0;
    for (const auto& line : e2e::Lines(lines.output)) {
      p << line << "\n";
      if (line.rfind("NETMAIL ", 0) == 0) {
        p << "IMPORT 2:250/10.7\n";
        ++areaLines;
      } else if (line.rfind("AREA ", 0) == 0) {
        p << "EXPORT " << kDownlink << "\n";
        ++areaLines;
      }
    }
    EXPECT_EQ(areaLines, 1 + static_cast<int>(areas_.size())) << lines.output;
  }

  // On a failure, what every program said helps more than the assertion alone.
  void TearDown() override {
    if (HasFailure()) std::cout << transcript_;
  }

  RunResult Note(const std::string& name, const std::vector<std::string>& args, RunResult r) {
    transcript_ += "$ " + name;
    for (const auto& a : args) transcript_ += " " + a;
    transcript_ += "\n" + r.output + "[exit " + std::to_string(r.exitCode) + "]\n";
    return r;
  }

  RunResult Crashmail(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"SETTINGS", ftn_ + "/crashmail.prefs"};
    all.insert(all.end(), args.begin(), args.end());
    return Note("crashmail", all, RunProgram(crashmail_, all, ftn_, {}));
  }

  RunResult Vantomir(const std::vector<std::string>& args) {
    return Note("vantomir", args, BbsTest::Vantomir(args));
  }

  // Writes the packet into the inbound directory and returns the message as packed there.
  ftn::PackedMessage Post(const Posting& m) {
    std::string textFile = ftn_ + "/text/" + std::to_string(++postings_) + ".txt";
    bbs::WriteText(textFile, Join(m.lines, "\n"));
    std::vector<std::string> args = {"DIR",      ftn_ + "/inbound", "FROMNAME", m.from,
                                     "FROMADDR", m.fromAddr,        "TOADDR",   m.toAddr,
                                     "SUBJECT",  m.subject,         "TEXT",     textFile};
    if (!m.to.empty()) args.insert(args.end(), {"TONAME", m.to});
    if (!m.area.empty()) args.insert(args.end(), {"AREA", m.area, "ORIGIN", "Remote BBS"});
    if (m.noMsgid) args.push_back("NOMSGID");
    if (m.fileAttach) args.push_back("FILEATTACH");
    if (!m.packetFrom.empty()) args.insert(args.end(), {"PKTFROMADDR", m.packetFrom});
    auto before = Files(ftn_ + "/inbound");
    RunResult r = Note("crashwrite", args, RunProgram(crashwrite_, args, ftn_, {}));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    auto after = Files(ftn_ + "/inbound");
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    EXPECT_EQ(added.size(), 1u) << r.output;
    if (added.size() != 1) return {};
    ftn::Packet packet;
    std::string error;
    EXPECT_TRUE(ftn::ReadPacket(bbs::ReadFile(added[0]), packet, error))
        << added[0] << ": " << error;
    EXPECT_EQ(packet.messages.size(), 1u);
    return packet.messages.empty() ? ftn::PackedMessage{} : packet.messages[0];
  }

  static std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.is_regular_file()) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Every packet the packer left for the downlink: its *.pkt bundles named in the flow files and
  // the unpacked netmail of the outbound (*.out, *.cut, *.dut, *.hut).
  Outbound CollectOutbound() {
    Outbound out;
    std::vector<std::string> packetFiles;
    for (const auto& f : Files(ftn_ + "/outbound")) {
      std::string ext = std::filesystem::path(f).extension().string();
      if (ext.size() == 4 && ext.substr(2) == "ut") packetFiles.push_back(f);
      if (ext.size() == 4 && ext.substr(2) == "lo") {
        std::ifstream in(f);
        std::string line;
        while (std::getline(in, line)) {
          if (!line.empty()) out.flowLines.push_back(line);
        }
      }
    }
    for (const auto& f : Files(ftn_ + "/packets")) {
      if (std::filesystem::path(f).extension() == ".pkt") packetFiles.push_back(f);
    }
    for (const auto& f : packetFiles) {
      ftn::Packet packet;
      std::string error;
      EXPECT_TRUE(ftn::ReadPacket(bbs::ReadFile(f), packet, error)) << f << ": " << error;
      for (const auto& m : packet.messages) {
        out.messages.push_back(m);
        (m.text.rfind("AREA:", 0) == 0 ? out.echomail : out.netmail).push_back(m);
      }
      out.packets.push_back(std::move(packet));
    }
    return out;
  }

  // The mailer has sent everything: the outbound is empty again.
  void ClearOutbound() {
    for (const char* d : {"/outbound", "/packets"}) {
      for (const auto& f : Files(ftn_ + d)) std::filesystem::remove(f);
    }
  }

  void Toss() {
    RunResult cm = Crashmail({"TOSS"});
    ASSERT_EQ(cm.exitCode, 0) << cm.output;
    EXPECT_TRUE(Files(ftn_ + "/inbound").empty()) << cm.output;
    RunResult v = Vantomir({"-T"});
    ASSERT_EQ(v.exitCode, 0) << v.output;
  }

  void ScanAndPack() {
    RunResult v = Vantomir({"-S"});
    ASSERT_EQ(v.exitCode, 0) << v.output;
    RunResult cm = Crashmail({"SCAN"});
    ASSERT_EQ(cm.exitCode, 0) << cm.output;
  }

  // Local messages as the BBS appends them: records without Sent, and the area's new-mail bit.
  void AddLocal(const std::string& base, const bbs::RecordSpec& rec,
                const std::vector<std::string>& lines) {
    std::string datFile = BaseFile(base, ".DAT"), hdrFile = BaseFile(base, ".HDR");
    bbs::Bytes dat = bbs::ReadFile(datFile);
    bbs::Bytes hdr = bbs::ReadFile(hdrFile);
    bbs::Bytes record = bbs::AppendLocalMessage(dat, rec, lines);
    hdr.insert(hdr.end(), record.begin(), record.end());
    bbs::WriteFile(datFile, dat);
    bbs::WriteFile(hdrFile, hdr);
    if (base != "EMAIL") {
      for (auto& area : areas_) {
        if (area.baseName == base) area.flags |= bbs::kAreaNewMail;
      }
      bbs::WriteAreas(tree_, areas_);
    }
  }

  // A base file in whatever case it was created (ours are lower case, the fixture's upper).
  std::string BaseFile(const std::string& base, const std::string& ext) {
    std::string want = base + ext;
    for (const auto& f : Files(Host("BBS/MSGS"))) {
      std::string name = std::filesystem::path(f).filename().string();
      if (name.size() == want.size() &&
          std::equal(name.begin(), name.end(), want.begin(), [](char a, char b) {
            return std::toupper(static_cast<unsigned char>(a)) ==
                   std::toupper(static_cast<unsigned char>(b));
          })) {
        return f;
      }
    }
    return Host("BBS/MSGS/" + want);
  }

  std::vector<bbs::RecordSpec> Records(const std::string& base) {
    bbs::Bytes hdr = bbs::ReadFile(BaseFile(base, ".HDR"));
    std::vector<bbs::RecordSpec> out;
    for (std::size_t i = 0; i < bbs::RecordCount(hdr); ++i) {
      out.push_back(bbs::ParseBaseRecord(hdr, i));
    }
    return out;
  }

  std::vector<std::string> Lines(const std::string& base, const bbs::RecordSpec& rec) {
    return bbs::ReadLines(bbs::ReadFile(BaseFile(base, ".DAT")), rec.textStart, rec.textLength);
  }

  std::string crashmail_, crashwrite_, ftn_;
  std::string transcript_;
  std::vector<bbs::AreaSpec> areas_;  // MBASES.DAT; the first is the echo area kEchoBase
  int postings_ = 0;
};

template <typename T>
const T* BySubject(const std::vector<T>& items, const std::string& subject) {
  for (const auto& i : items) {
    if (i.subject == subject) return &i;
  }
  return nullptr;
}

inline Posting Echo(const std::string& subject, const std::vector<std::string>& lines) {
  Posting p;
  p.from = "Joe Remote";
  p.fromAddr = kDownlink;
  p.toAddr = "2:250/10";
  p.subject = subject;
  p.lines = lines;
  p.area = kEchoTag;
  return p;
}

inline Posting Netmail(const std::string& from, const std::string& fromAddr, const std::string& to,
                       const std::string& toAddr, const std::string& subject,
                       const std::vector<std::string>& lines) {
  Posting p;
  p.from = from;
  p.fromAddr = fromAddr;
  p.to = to;
  p.toAddr = toAddr;
  p.subject = subject;
  p.lines = lines;
  return p;
}

}  // namespace e2e
