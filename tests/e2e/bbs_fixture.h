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

// The console text after the banner's three lines.
inline std::string AfterBanner(const std::string& output) {
  std::size_t pos = 0;
  for (int i = 0; i < 3 && pos != std::string::npos; ++i) {
    pos = output.find('\n', pos);
    if (pos != std::string::npos) ++pos;
  }
  return pos == std::string::npos ? std::string() : output.substr(pos);
}

}  // namespace e2e
