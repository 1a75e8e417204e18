// Who owns what a run makes: run as root, every file it makes or replaces in the tree gets the
// owner of its directory; run as a user who does not own the data directory, it says so first.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/bbs_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The user and group the tree is given: nobody's, which every Linux host has.
constexpr uid_t kTreeUser = 65534;
constexpr gid_t kTreeGroup = 65534;
const char* const kSetpriv = "/usr/bin/setpriv";

class TreeOwnerTest : public BbsTest {
 protected:
  // Echomail and netmail to toss, and netmail to export.
  void AddMailBothWays() {
    bbs::WriteAreas(tree_, {EchoArea("GENERAL", bbs::kAreaNewMail)});
    for (int n = 2; n <= 3; ++n) {
      bbs::StoredSpec m;
      m.text = "Echo " + std::to_string(n) + "\r";
      bbs::WriteFile(Host("BBS/ECHO/GENERAL/" + std::to_string(n) + ".msg"), bbs::StoredMessage(m));
    }
    bbs::StoredSpec net;
    net.to = "John Smith";
    net.destNet = 250;
    net.destNode = 10;
    net.text = "For John\r";
    bbs::WriteFile(Host("BBS/NETMAIL/2.msg"), bbs::StoredMessage(net));
    bbs::Bytes dat;
    bbs::RecordSpec rec;
    rec.flags = bbs::kMsgNetmail;
    rec.fromName1 = "SYSOP";
    rec.toName1 = "FAR AWAY";
    rec.dest = {2, 250, 33, 0};
    bbs::Bytes hdr = bbs::AppendLocalMessage(dat, rec, {"Written here"});
    bbs::WriteFile(Host("BBS/MSGS/EMAIL.HDR"), hdr);
    bbs::WriteFile(Host("BBS/MSGS/EMAIL.DAT"), dat);
  }

  // Every entry under the tree that is not owned by `user`:`group`.
  std::vector<std::string> NotOwnedBy(uid_t user, gid_t group) const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) == 0 && (st.st_uid != user || st.st_gid != group)) {
        out.push_back(e.path().string());
      }
    }
    return out;
  }

  void GiveTree(uid_t user, gid_t group, bool openToAll) {
    auto give = [&](const fs::path& p) {
      ASSERT_EQ(::lchown(p.c_str(), user, group), 0) << p;
      if (openToAll) ::chmod(p.c_str(), fs::is_directory(p) ? 0777 : 0666);
    };
    give(dir_.path());
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) give(e.path());
  }
};

TEST_F(TreeOwnerTest, ARootRunGivesEveryFileItMakesTheOwnerOfItsDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a tree to another user";
  AddMailBothWays();
  GiveTree(kTreeUser, kTreeGroup, false);
  for (const char* action : {"-T", "-S", "-P"}) {
    SCOPED_TRACE(action);
    RunResult r = Vantomir({action});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("warning:"), std::string::npos) << r.output;
    EXPECT_EQ(NotOwnedBy(kTreeUser, kTreeGroup), std::vector<std::string>{}) << r.output;
  }
  // Bases and a mark were made, the mark replaced by the purge, and the export (unsent) kept.
  for (const char* made : {"BBS/MSGS/general.hdr", "BBS/MSGS/general.dat", "BBS/MSGS/EMAIL.HDR",
                           "BBS/ECHO/GENERAL/hi_water.mrk", "BBS/NETMAIL/2.msg"}) {
    EXPECT_TRUE(bbs::FileExists(Host(made))) << made;
  }
  EXPECT_EQ(bbs::ParseStoredMessage(bbs::ReadFile(Host("BBS/NETMAIL/2.msg"))).from, "Sysop");
}

TEST_F(TreeOwnerTest, AnotherUserThanTheDataDirectorysOwnerIsWarnedAtTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start a run as another user";
  if (::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << kSetpriv << " is not installed";
  bbs::WriteAreas(tree_, {EchoArea("GENERAL")});
  GiveTree(4242, 4242, true);  // a user without a name, but open to anyone
  const std::string note = "running as user nobody, but C:\\BBS\\DATA\\ (" + Host("BBS/DATA") +
                           ") belongs to 4242: the files this run makes belong to nobody, which "
                           "the BBS and the packer, running as 4242, may not be able to change; "
                           "run it as 4242 (or as root, which gives each new file the owner of "
                           "its directory)";
  auto asNobody = [&](const std::string& action) {
    return RunProgram(
        kSetpriv,
        {"--reuid=" + std::to_string(kTreeUser), "--regid=" + std::to_string(kTreeGroup),
         "--clear-groups", VANTOMIR_BINARY, action},
        Host("BBS"), {{"QUILLMAR_DRIVE_C", dir_.path()}});
  };
  RunResult toss = asNobody("-T");
  EXPECT_EQ(toss.exitCode, 0) << toss.output;
  EXPECT_EQ(AfterBanner(toss.output).substr(0, AfterBanner(toss.output).find('\n')),
            "warning: " + note)
      << toss.output;
  RunResult check = asNobody("-C");
  EXPECT_EQ(check.exitCode, 1) << check.output;
  EXPECT_NE(check.output.find("\nproblem: " + note + "\n"), std::string::npos) << check.output;
  // As the owner, or as root, nothing is said.
  EXPECT_EQ(Vantomir({"-C"}).exitCode, 0);
}

}  // namespace
}  // namespace e2e
