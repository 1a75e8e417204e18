// The example systemd units: their environment file sets what the programs and the units' own
// command lines read, and the services' command lines, run as systemd would run them (a dry run
// with a stand-in packer), run the mail event and the purge in the BBS home under one lock.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/bbs_fixture.h"

namespace e2e {
namespace {

const std::string kUnits = std::string(PACKAGING_DIR) + "/systemd/";

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// KEY=VALUE lines of an environment file, in order.
EnvList EnvironmentFile(const std::string& path) {
  EnvList out;
  std::istringstream in(ReadText(path));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

// The ExecStart= of a unit with its continuation lines joined, and with $$ handed to the shell
// as $, as systemd does.
std::string ExecStart(const std::string& unit) {
  std::string text = std::regex_replace(ReadText(kUnits + unit), std::regex("\\\\\n"), " ");
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("\nExecStart=([^\n]*)"))) return {};
  return std::regex_replace(m[1].str(), std::regex("\\$\\$"), "$");
}

class MailEventUnitsTest : public BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    bbs::WriteAreas(tree_, {EchoArea("CHAT")});
    // The stand-in packer notes its calls in the programs' log, so that the order shows.
    bbs::MakeDirs(dir_.path() + "/bin");
    bbs::WriteText(dir_.path() + "/bin/crashmail",
                   "#!/bin/sh\necho \"crashmail $*\" >>\"$VANTOMIR_LOG\"\n");
    ::chmod((dir_.path() + "/bin/crashmail").c_str(), 0755);
    std::filesystem::create_symlink(VANTOMIR_BINARY, dir_.path() + "/bin/vantomir");
  }

  // The environment file with its example BBS tree moved onto the test's tree, every other host
  // path under host/ in it, and the BBS home (C:\QUILL there) a link to the tree's C:\BBS.
  EnvList MovedEnvironment() {
    EnvList env;
    for (auto [key, value] : EnvironmentFile(kUnits + "vantomir.env")) {
      const std::string example = "/srv/dosbox/c";
      if (value.rfind(example, 0) == 0) {
        value = dir_.path() + value.substr(example.size());
      } else if (!value.empty() && value[0] == '/') {
        value = dir_.path() + "/host" + value;
        bbs::MakeDirs(std::filesystem::path(value).parent_path());
      }
      env.emplace_back(key, value);
    }
    for (const auto& [key, value] : env) {
      if (key == "QUILLMAR_HOME" && !std::filesystem::exists(value)) {
        std::filesystem::create_symlink(Host("BBS"), value);
      }
    }
    env.emplace_back("PATH", dir_.path() + "/bin:/usr/bin:/bin");
    return env;
  }

  std::string Value(const EnvList& env, const std::string& key) {
    for (const auto& [k, v] : env) {
      if (k == key) return v;
    }
    return {};
  }

  // The log's lines without their time and process id.
  std::vector<std::string> LogLines(const std::string& path) {
    std::vector<std::string> out;
    static const std::regex stamp("^\\S+ \\S+ vantomir\\[\\d+\\] ");
    for (const auto& line : Lines(ReadText(path))) {
      if (line.rfind("crashmail ", 0) == 0) {
        out.push_back(line);
      } else if (line.find("start: ") != std::string::npos) {
        out.push_back(std::regex_replace(line, stamp, ""));
      }
    }
    return out;
  }
};

// Every variable of the file is read by the programs or by the units' command lines, and every
// one the command lines use is in the file.
TEST_F(MailEventUnitsTest, EnvironmentFileHoldsWhatIsRead) {
  const std::set<std::string> programsRead = {"VANTOMIR_LOG"};
  std::string commands =
      ExecStart("vantomir-mail-event.service") + " " + ExecStart("vantomir-purge.service");
  std::set<std::string> used;
  static const std::regex variable("\\$\\{?([A-Z_]+)");
  for (std::sregex_iterator it(commands.begin(), commands.end(), variable), end; it != end; ++it) {
    used.insert((*it)[1].str());
  }
  std::set<std::string> keys;
  for (const auto& [key, value] : EnvironmentFile(kUnits + "vantomir.env")) {
    keys.insert(key);
    bool drive = std::regex_match(key, std::regex("QUILLMAR_DRIVE_[A-Z]"));
    EXPECT_TRUE(drive || programsRead.count(key) || used.count(key)) << key << " is read by none";
  }
  for (const auto& name : used) EXPECT_TRUE(keys.count(name)) << name << " is not in the file";
  for (const char* unit : {"vantomir-mail-event.service", "vantomir-purge.service"}) {
    EXPECT_NE(ReadText(kUnits + unit).find("EnvironmentFile=/etc/default/vantomir"),
              std::string::npos)
        << unit;
  }
}

// The log lies in the directory each unit makes for its user, which a user other than root could
// not create in /var/log.
TEST_F(MailEventUnitsTest, TheLogIsInTheDirectoryTheUnitsMakeForTheirUser) {
  std::string log;
  for (const auto& [key, value] : EnvironmentFile(kUnits + "vantomir.env")) {
    if (key == "VANTOMIR_LOG") log = value;
  }
  for (const char* unit : {"vantomir-mail-event.service", "vantomir-purge.service"}) {
    std::smatch m;
    std::string text = ReadText(kUnits + unit);
    ASSERT_TRUE(std::regex_search(text, m, std::regex("\nLogsDirectory=([^\n]+)"))) << unit;
    EXPECT_EQ(std::filesystem::path(log).parent_path(), "/var/log/" + m[1].str()) << unit;
  }
}

TEST_F(MailEventUnitsTest, ServicesRunTheEventAndThePurgeInTheBbsHome) {
  EnvList env = MovedEnvironment();
  std::string log = Value(env, "VANTOMIR_LOG");
  std::string prefs = Value(env, "CRASHMAIL_PREFS");
  std::string home = Host("BBS");
  for (const char* unit : {"vantomir-mail-event.service", "vantomir-purge.service"}) {
    RunResult r = RunProgram("/bin/sh", {"-c", ExecStart(unit)}, dir_.path(), env);
    EXPECT_EQ(r.exitCode, 0) << unit << "\n" << r.output;
  }
  EXPECT_EQ(LogLines(log), (std::vector<std::string>{
                               "crashmail SETTINGS " + prefs + " TOSS",
                               "start: vantomir 1.O, toss, parameters -T, in " + home,
                               "start: vantomir 1.O, scan, parameters -S, in " + home,
                               "crashmail SETTINGS " + prefs + " SCAN",
                               "start: vantomir 1.O, purge, parameters -P, in " + home,
                           }));
  EXPECT_TRUE(std::filesystem::exists(Value(env, "MAIL_EVENT_LOCK")));
}

// A failed step ends the event there: no scan, no pack after a toss that failed.
TEST_F(MailEventUnitsTest, AFailedStepEndsTheEvent) {
  EnvList env = MovedEnvironment();
  std::filesystem::remove(Host("BBS/DATA/users.dat"));
  RunResult r =
      RunProgram("/bin/sh", {"-c", ExecStart("vantomir-mail-event.service")}, dir_.path(), env);
  EXPECT_NE(r.exitCode, 0) << r.output;
  std::vector<std::string> lines = LogLines(Value(env, "VANTOMIR_LOG"));
  ASSERT_EQ(lines.size(), 2u) << r.output;
  EXPECT_NE(lines[1].find("toss"), std::string::npos);
}

}  // namespace
}  // namespace e2e
