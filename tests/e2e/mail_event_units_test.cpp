// The mail event script and the example systemd units that run it: the environment file holds
// what the script and the programs read, the units run the event and the purge in the BBS home
// under one lock, each step's code decides whether the event goes on, and beside the real packer
// one broken area holds back only its own mail while no packet is lost.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/crashmail_fixture.h"
#include "tests/support/mail_audit.h"

namespace e2e {
namespace {

const std::string kUnits = std::string(PACKAGING_DIR) + "/systemd/";
const std::string kScript = std::string(PACKAGING_DIR) + "/vantomir-event";

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// NAME=value lines of an environment file, in order, the value as written (quotes kept).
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

// The ExecStart= of a unit with its continuation lines joined.
std::string ExecStart(const std::string& unit) {
  std::string text = std::regex_replace(ReadText(kUnits + unit), std::regex("\\\\\n"), " ");
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("\nExecStart=([^\n]*)"))) return {};
  return m[1].str();
}

// The example environment file written to `root`/vantomir.env with its BBS tree moved onto the
// test's (drive C: at `root`), every other host path under `root`/host, the BBS home (C:\QUILL
// there) a link to `home`, and `extra` lines after it, which win. Gives the file's path.
std::string WriteMovedEnvironment(const std::string& root, const std::string& home,
                                  const std::string& extra = "") {
  std::string text;
  for (auto [key, value] : EnvironmentFile(kUnits + "vantomir.env")) {
    const std::string example = "/srv/dosbox/c";
    if (value.rfind(example, 0) == 0) {
      value = root + value.substr(example.size());
    } else if (!value.empty() && value[0] == '/') {
      value = root + "/host" + value;
      bbs::MakeDirs(std::filesystem::path(value).parent_path());
    }
    if (key == "QUILLMAR_HOME" && !std::filesystem::exists(value)) {
      std::filesystem::create_symlink(home, value);
    }
    text += key + "=" + value + "\n";
  }
  std::string path = root + "/vantomir.env";
  bbs::WriteText(path, text + extra);
  return path;
}

// The script's lines of a log without their time and process id.
std::vector<std::string> EventLines(const std::string& log) {
  std::vector<std::string> out;
  static const std::regex stamp("^\\S+ \\S+ vantomir-event\\[\\d+\\] ");
  for (const auto& line : Lines(ReadText(log))) {
    if (std::regex_search(line, stamp)) out.push_back(std::regex_replace(line, stamp, ""));
  }
  return out;
}

// A directory of programs for PATH: vantomir, the event script and, when given, a stand-in.
std::string ProgramDirectory(const std::string& root, const std::string& standIn = "") {
  std::string bin = root + "/bin";
  bbs::MakeDirs(bin);
  std::filesystem::create_symlink(VANTOMIR_BINARY, bin + "/vantomir");
  std::filesystem::create_symlink(kScript, bin + "/vantomir-event");
  if (!standIn.empty()) {
    bbs::WriteText(bin + "/crashmail", standIn);
    ::chmod((bin + "/crashmail").c_str(), 0755);
  }
  return bin;
}

const std::string kPackerToss = "crashmail SETTINGS /etc/crashmail/crashmail.prefs TOSS";
const std::string kPackerScan = "crashmail SETTINGS /etc/crashmail/crashmail.prefs SCAN";

class MailEventUnitsTest : public BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    bbs::WriteAreas(tree_, {EchoArea("CHAT")});
    // The stand-in packer notes its calls and their second in the log, and ends with the code
    // STANDIN_<TOSS|SCAN>_EXIT asks for.
    bin_ = ProgramDirectory(dir_.path(),
                            "#!/bin/sh\necho \"crashmail $* at $(date +%s)\" >>\"$VANTOMIR_LOG\"\n"
                            "case \"$*\" in *TOSS) exit \"${STANDIN_TOSS_EXIT:-0}\" ;; esac\n"
                            "exit \"${STANDIN_SCAN_EXIT:-0}\"\n");
    envFile_ = WriteMovedEnvironment(dir_.path(), Host("BBS"));
    for (const auto& [key, value] : EnvironmentFile(envFile_)) {
      if (key == "VANTOMIR_LOG") log_ = value;
      if (key == "MAIL_EVENT_LOCK") lock_ = value;
    }
  }

  // The unit's command as systemd starts it: the program found along its path.
  RunResult RunUnit(const std::string& unit, EnvList env = {}) {
    env.insert(env.begin(), {{"PATH", bin_ + ":/usr/bin:/bin"}, {"VANTOMIR_ENV", envFile_}});
    return RunProgram("/bin/sh", {"-c", ExecStart(unit)}, "/", env);
  }

  // The log's lines of the script, of the stand-in packer (without its second) and the start
  // lines of vantomir.
  std::vector<std::string> LogLines() {
    std::vector<std::string> out;
    static const std::regex stamp("^\\S+ \\S+ (vantomir|vantomir-event)\\[\\d+\\] ");
    static const std::regex second(" at \\d+$");
    for (const auto& line : Lines(ReadText(log_))) {
      if (line.rfind("crashmail ", 0) == 0) {
        out.push_back(std::regex_replace(line, second, ""));
      } else if (line.find("] start: ") != std::string::npos ||
                 line.find("vantomir-event[") != std::string::npos) {
        out.push_back(std::regex_replace(line, stamp, ""));
      }
    }
    return out;
  }

  std::string bin_, envFile_, log_, lock_;
};

// Every setting of the file is read by the script or by the programs, both units run the script,
// and the script names every setting it reads in the file.
TEST_F(MailEventUnitsTest, EnvironmentFileHoldsWhatIsRead) {
  const std::string script = ReadText(kScript);
  std::set<std::string> keys;
  for (const auto& [key, value] : EnvironmentFile(kUnits + "vantomir.env")) {
    keys.insert(key);
    bool programs =
        key == "VANTOMIR_LOG" || std::regex_match(key, std::regex("QUILLMAR_DRIVE_[A-Z]"));
    bool byScript =
        script.find("${" + key) != std::string::npos || script.find("$" + key) != std::string::npos;
    EXPECT_TRUE(programs || byScript) << key << " is read by none";
  }
  static const std::regex setting("\\$\\{?((QUILLMAR|VANTOMIR|PACKER|MAIL)_[A-Z_]+)");
  for (std::sregex_iterator it(script.begin(), script.end(), setting), end; it != end; ++it) {
    std::string name = (*it)[1].str();
    if (name == "VANTOMIR_ENV") continue;  // names the file itself
    EXPECT_TRUE(keys.count(name)) << name << " is not in the file";
  }
  EXPECT_EQ(ExecStart("vantomir-mail-event.service"), "vantomir-event");
  EXPECT_EQ(ExecStart("vantomir-purge.service"), "vantomir-event purge");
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
  for (const char* unit : {"vantomir-mail-event.service", "vantomir-purge.service"}) {
    RunResult r = RunUnit(unit);
    EXPECT_EQ(r.exitCode, 0) << unit << "\n" << r.output;
  }
  std::string home;  // the link C:\QUILL; the programs see where it leads
  for (const auto& [key, value] : EnvironmentFile(envFile_)) {
    if (key == "QUILLMAR_HOME") home = value;
  }
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "start: mail event in " + home,
                            "crashmail SETTINGS /etc/crashmail/crashmail.prefs TOSS",
                            kPackerToss + " ended with 0",
                            "start: vantomir 1.O, toss, parameters -T, in " + Host("BBS"),
                            "vantomir -T ended with 0",
                            "start: vantomir 1.O, scan, parameters -S, in " + Host("BBS"),
                            "vantomir -S ended with 0",
                            "crashmail SETTINGS /etc/crashmail/crashmail.prefs SCAN",
                            kPackerScan + " ended with 0",
                            "end: exit code 0",
                            "start: purge in " + home,
                            "start: vantomir 1.O, purge, parameters -P, in " + Host("BBS"),
                            "vantomir -P ended with 0",
                            "end: exit code 0",
                        }));
  EXPECT_TRUE(std::filesystem::exists(lock_));
  // The packer names its packets after the second: its two runs never share one, and a whole
  // second lies between them, since the packer's clock lags the stand-in's date.
  std::vector<long> seconds;
  static const std::regex at(" at (\\d+)$");
  for (const auto& line : Lines(ReadText(log_))) {
    std::smatch m;
    if (line.rfind("crashmail ", 0) == 0 && std::regex_search(line, m, at)) {
      seconds.push_back(std::stol(m[1].str()));
    }
  }
  ASSERT_EQ(seconds.size(), 2u);
  EXPECT_GE(seconds[1] - seconds[0], 2);
}

// Which code of a step lets the event go on and which ends it, and the code it ends with.
struct StepCase {
  const char* name;
  std::function<void(const bbs::Tree&)> breakIt;
  EnvList env;
  std::vector<std::string> steps;  // "what ended with code", in order
  int exitCode;
};

class MailEventStepsTest : public MailEventUnitsTest,
                           public ::testing::WithParamInterface<StepCase> {};

TEST_P(MailEventStepsTest, EachStepsCodeDecidesWhetherTheEventGoesOn) {
  const StepCase& c = GetParam();
  if (c.breakIt) c.breakIt(tree_);
  RunResult r = RunUnit("vantomir-mail-event.service", c.env);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
  std::vector<std::string> steps;
  for (const auto& line : EventLines(log_)) {
    if (line.find(" ended with ") != std::string::npos) steps.push_back(line);
  }
  EXPECT_EQ(steps, c.steps) << r.output;
  std::vector<std::string> lines = EventLines(log_);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "end: exit code " + std::to_string(c.exitCode));
}

const std::string kTossOk = kPackerToss + " ended with 0";
const std::string kScanOk = kPackerScan + " ended with 0";

// An area whose base is read-only: its toss leaves it (255), the others go on.
void ReadOnlyBase(const bbs::Tree& tree) {
  audit::PutStoredMessage(tree.Host("BBS/ECHO/CHAT/2.msg"), "Waiting", "All", 0, 0);
  bbs::WriteFile(tree.Host("BBS/MSGS/CHAT.HDR"), {});
  bbs::WriteFile(tree.Host("BBS/MSGS/CHAT.DAT"), {});
  ::chmod(tree.Host("BBS/MSGS/CHAT.HDR").c_str(), 0444);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MailEventStepsTest,
    ::testing::Values(
        StepCase{"AreaLeft",
                 ReadOnlyBase,
                 {},
                 {kTossOk, "vantomir -T ended with 255", "vantomir -S ended with 0", kScanOk},
                 255},
        // A failure of the whole run gives 255 too; the scan meets it again, and packing what
        // is there loses nothing.
        StepCase{"UserFilesMissing",
                 [](const bbs::Tree& bbsTree) {
                   std::filesystem::remove(bbsTree.Host("BBS/DATA/users.dat"));
                 },
                 {},
                 {kTossOk, "vantomir -T ended with 255", "vantomir -S ended with 255", kScanOk},
                 255},
        StepCase{"ConfigurationMissing",
                 [](const bbs::Tree& bbsTree) {
                   std::filesystem::remove(bbsTree.Host("BBS/QUILLMAR.DAT"));
                 },
                 {},
                 {kTossOk, "vantomir -T ended with 1"},
                 1},
        StepCase{"PackerTossFails",
                 nullptr,
                 {{"STANDIN_TOSS_EXIT", "3"}},
                 {kPackerToss + " ended with 3"},
                 3},
        StepCase{"WorstCodeWins",
                 ReadOnlyBase,
                 {{"STANDIN_SCAN_EXIT", "4"}},
                 {kTossOk, "vantomir -T ended with 255", "vantomir -S ended with 0",
                  kPackerScan + " ended with 4"},
                 255}),
    [](const ::testing::TestParamInfo<StepCase>& stepCase) {
      return std::string(stepCase.param.name);
    });

// Nothing runs without the settings.
TEST_F(MailEventUnitsTest, WithoutItsEnvironmentFileNothingRuns) {
  RunResult r = RunUnit("vantomir-mail-event.service", {{"VANTOMIR_ENV", dir_.path() + "/none"}});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("environment file " + dir_.path() + "/none not readable; nothing done"),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(std::filesystem::exists(log_));
}

// ---------------------------------------------------------------------------------------------
// The event beside the real packer.

class MailEventBesidePackerTest : public CrashmailTest {};

// One area with a read-only base and a netmail routed through us: the packer's toss packs the
// routed netmail, our scan's mail is packed by its scan, and both packets reach the outbound
// (the packer names packets after the second, so two runs in one second would lose the first
// one's). The other area's mail goes both ways; the broken area's waits in its directory.
TEST_F(MailEventBesidePackerTest, OneBrokenAreaHoldsBackOnlyItsOwnMailAndNoPacketIsLost) {
  areas_.push_back(EchoArea("GAMES"));
  bbs::WriteAreas(tree_, areas_);
  ASSERT_NO_FATAL_FAILURE(WritePrefs(false));
  bbs::WriteFile(Host("BBS/MSGS/GAMES.HDR"), {});
  bbs::WriteFile(Host("BBS/MSGS/GAMES.DAT"), {});
  ::chmod(Host("BBS/MSGS/GAMES.HDR").c_str(), 0444);

  Post(Echo("Inbound chat", {"For the chat area."}));
  Posting games = Echo("Inbound games", {"For the broken area."});
  games.area = "GAMES";
  Post(games);
  Post(Netmail("Joe Remote", kDownlink, "John Smith", "2:250/10", "Inbound netmail", {"Hi."}));
  Post(Netmail("Joe Remote", kDownlink, "Far Away", "2:250/99", "Routed netmail", {"Onward."}));
  bbs::RecordSpec echo;
  echo.fromName1 = "JOHN SMITH";
  echo.toName1 = "ALL";
  echo.subject = "Outbound chat";
  echo.entryTime = kEntryTime;
  AddLocal(kEchoBase, echo, {"From the BBS."});
  bbs::RecordSpec net = echo;
  net.toName1 = "JOE REMOTE";
  net.orig = {2, 250, 10, 0};
  net.dest = {2, 250, 33, 0};
  net.flags = bbs::kMsgNetmail;
  net.netAttribute = bbs::kAttrLocal;
  net.subject = "Outbound netmail";
  AddLocal("EMAIL", net, {"Hello Joe."});

  const std::string prefs = ftn_ + "/crashmail.prefs";
  std::string env =
      WriteMovedEnvironment(dir_.path(), Host("BBS"),
                            "PACKER_TOSS='" + crashmail_ + " SETTINGS " + prefs + " TOSS'\n" +
                                "PACKER_SCAN='" + crashmail_ + " SETTINGS " + prefs + " SCAN'\n");
  std::string bin = ProgramDirectory(dir_.path());
  RunResult r = Note("vantomir-event", {},
                     RunProgram(bin + "/vantomir-event", {}, "/",
                                {{"VANTOMIR_ENV", env}, {"PATH", bin + ":/usr/bin:/bin"}}));
  EXPECT_EQ(r.exitCode, 255);
  std::vector<std::string> steps;
  for (const auto& line : e2e::Lines(r.output)) {
    std::size_t at = line.find(" ended with ");
    if (line.find("vantomir-event[") != std::string::npos && at != std::string::npos) {
      steps.push_back(line.substr(line.rfind(' ') + 1));
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"0", "255", "0", "0"}));

  // In: the healthy area's echomail and our netmail are in the bases.
  auto subjects = [&](const std::string& base) {
    std::set<std::string> s;
    for (const auto& rec : Records(base)) s.insert(rec.subject);
    return s;
  };
  EXPECT_EQ(subjects(kEchoBase), (std::set<std::string>{"Inbound chat", "Outbound chat"}));
  EXPECT_EQ(subjects("EMAIL"), (std::set<std::string>{"Inbound netmail", "Outbound netmail"}));
  // The broken area's mail waits for the next toss.
  EXPECT_EQ(audit::ReadStoredDirectory(Host("BBS/ECHO/GAMES"), {}).waiting["Inbound games"], 1);
  EXPECT_TRUE(Files(ftn_ + "/bad").empty());

  // Out: every message, from the toss's packet and the scan's, once.
  Outbound out = CollectOutbound();
  std::multiset<std::string> packed;
  for (const auto& m : out.messages) packed.insert(m.subject);
  EXPECT_EQ(packed,
            (std::multiset<std::string>{"Routed netmail", "Outbound chat", "Outbound netmail"}));
}

}  // namespace
}  // namespace e2e
