// A small BBS tree in a temporary directory, with drive C: mapped onto it and the programs run
// from the BBS home C:\BBS.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tests/support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace e2e {

// The bullet of the progress lines as the console writes it (CP437 0xF9 in UTF-8).
inline const std::string kBullet = "\xE2\x88\x99";

// The lines of a console output, without their line ends; a last line without one counts.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

class BbsTest : public ::testing::Test {
 protected:
  // Own addresses 2:250/10 and 1:100/200; users JOHN SMITH, MARY JONES, SYSOP (numbers 1-3).
  void SetUp() override {
    tree_ = bbs::MakeStandardTree(dir_.path(), {{2, 250, 10, 0}, {1, 100, 200, 0}});
    bbs::WriteUsers(tree_, {"JOHN SMITH", "MARY JONES", "SYSOP"});
  }

  std::string Host(const std::string& relative) const { return tree_.Host(relative); }

  // vantomir in C:\BBS; extra environment entries are added (or removed when empty).
  RunResult Vantomir(const std::vector<std::string>& args, EnvList env = {}) {
    env.emplace_back("QUILLMAR_DRIVE_C", dir_.path());
    return RunProgram(VANTOMIR_BINARY, args, tree_.Host("BBS"), env);
  }

  RunResult Zeptra(EnvList env = {}, const std::string& cwd = "BBS") {
    env.emplace_back("QUILLMAR_DRIVE_C", dir_.path());
    return RunProgram(ZEPTRA_BINARY, {}, tree_.Host(cwd), env);
  }

  // An echomail area with its directory under BBS/ECHO/<name>.
  bbs::AreaSpec EchoArea(const std::string& name, std::uint16_t flags = 0, std::uint8_t type = 1) {
    bbs::MakeDirs(Host("BBS/ECHO/" + name));
    return bbs::AreaSpec{name, "C:\\BBS\\ECHO\\" + name + "\\", flags, type};
  }

  support::TempDir dir_{"vantomir-e2e"};
  bbs::Tree tree_;
};

// The line under a failure that names the host path tried and why it failed.
inline std::string ReasonLine(const std::string& hostPath, const std::string& reason) {
  return "  (" + hostPath + ": " + reason + ")\n";
}

// The start of the summary line that ends every toss, scan and purge.
inline const std::string kSummaryStart = "done: ";

// The console text after the banner's three lines, up to the summary line (whose counts and
// time the summary tests look at).
inline std::string AfterBanner(const std::string& output) {
  std::size_t pos = 0;
  for (int i = 0; i < 3 && pos != std::string::npos; ++i) {
    pos = output.find('\n', pos);
    if (pos != std::string::npos) ++pos;
  }
  if (pos == std::string::npos) return std::string();
  std::string rest = output.substr(pos);
  std::size_t summary = rest.rfind("\n" + kSummaryStart);
  if (rest.rfind(kSummaryStart, 0) == 0) return std::string();
  return summary == std::string::npos ? rest : rest.substr(0, summary + 1);
}

// Text as a screen shows it once each line is complete: a backspace moves the cursor one
// column left (never past the line's start) and what follows overwrites; escape sequences
// (colours, clear) show nothing. A column holds one UTF-8 character.
inline std::string Shown(const std::string& raw) {
  std::string out;
  std::vector<std::string> line;
  std::size_t column = 0;
  auto endLine = [&] {
    for (const auto& cell : line) out += cell;
    line.clear();
    column = 0;
  };
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    auto byte = static_cast<unsigned char>(c);
    if (c == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      i += 2;
      while (i < raw.size() && !(raw[i] >= '@' && raw[i] <= '~')) ++i;
    } else if (c == '\b') {
      if (column > 0) --column;
    } else if (c == '\n') {
      endLine();
      out += '\n';
    } else if ((byte & 0xC0) == 0x80 && column > 0) {
      line[column - 1] += c;  // the rest of the character in the column just written
    } else {
      if (column < line.size()) {
        line[column] = std::string(1, c);
      } else {
        line.emplace_back(1, c);
      }
      ++column;
    }
  }
  endLine();
  return out;
}

}  // namespace e2e
