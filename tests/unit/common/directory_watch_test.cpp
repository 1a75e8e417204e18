// New files in a directory another program writes to: a name it adds in any spelling after the
// directory was listed is never taken a second time, whether a watch tells of it or the disk
// must be asked.
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/statfs.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/syscalls.h"
#include "common/whole_file.h"
#include "tests/support/host_test.h"

namespace hosttest {
namespace {

enum class News {
  kWatched,         // the watch tells
  kNetworkDrive,    // a file system whose watches miss other machines' changes: never watched
  kNoWatches,       // no watch can be made
  kReadFails,       // reading the news fails
  kReadCutShort,    // a read ends inside an event
  kNewsOverflowed,  // the queue ran over and the news is lost
  kSwitchedOff,     // VANTOMIR_NO_WATCH: none is made
};

struct Host {
  const char* name;
  News news;
};

void PrintTo(const Host& host, std::ostream* os) {
  *os << host.name;
}

News news = News::kWatched;
std::vector<std::string> statted;
int watchesMade = 0;

bool IsWatchDescriptor(int fd) {
  return support::detail::FileOfDescriptor(fd) == "anon_inode:inotify";
}

int StatfsAs(const char* path, struct statfs* fs) {
  int rc = RealSysCalls().statfs(path, fs);
  if (rc == 0 && news == News::kNetworkDrive) fs->f_type = NFS_SUPER_MAGIC;
  return rc;
}

int InitAs(int flags) {
  if (news == News::kNoWatches) {
    errno = EMFILE;
    return -1;
  }
  ++watchesMade;
  return RealSysCalls().inotify_init1(flags);
}

ssize_t ReadAs(int fd, void* buffer, std::size_t n) {
  if (!IsWatchDescriptor(fd)) return RealSysCalls().read(fd, buffer, n);
  switch (news) {
    case News::kReadFails:
      errno = EIO;
      return -1;
    case News::kReadCutShort: {
      ssize_t got = RealSysCalls().read(fd, buffer, n);
      return got > 20 ? 20 : got;
    }
    case News::kNewsOverflowed: {
      // What was queued is dropped, as the kernel drops it.
      std::vector<char> lost(n);
      (void)RealSysCalls().read(fd, lost.data(), n);
      struct inotify_event overflow {};
      overflow.wd = -1;
      overflow.mask = IN_Q_OVERFLOW;
      std::memcpy(buffer, &overflow, sizeof overflow);
      return sizeof overflow;
    }
    default:
      return RealSysCalls().read(fd, buffer, n);
  }
}

int StatNoted(const char* path, struct stat* st) {
  statted.push_back(path);
  return RealSysCalls().stat(path, st);
}

class NewFileBesideAnotherProgram : public HostTest, public ::testing::WithParamInterface<Host> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    news = GetParam().news;
    statted.clear();
    watchesMade = 0;
    support::TempDrive::AllDevicesOn();
    if (news == News::kSwitchedOff) ::setenv("VANTOMIR_NO_WATCH", "1", 1);
    Sys().statfs = &StatfsAs;
    Sys().inotify_init1 = &InitAs;
    Sys().read = &ReadAs;
    Sys().stat = &StatNoted;
    MakeDir(c_ + "/OUT");
    ASSERT_TRUE(StartIn(c_));
    // Two files of our own: from then on the directory's names are known without the disk.
    Create(2, kDosOk);
    Create(3, kDosOk);
  }

  void Create(int number, std::uint16_t expected) {
    std::string name = "C:\\OUT\\" + std::to_string(number) + ".MSG";
    std::string bytes = "message " + std::to_string(number);
    EXPECT_EQ(CreateWholeFile(name, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              bytes.size(), "vantomir.tmp"),
              expected)
        << name;
    DiscardIoError();
  }

  bool StattedName(const std::string& name) const {
    for (const std::string& path : statted) {
      if (path == c_ + "/OUT/" + name) return true;
    }
    return false;
  }
};

TEST_P(NewFileBesideAnotherProgram, NeverTakesANameItAddedInAnySpelling) {
  // Without a watch the disk is asked for the spelling other programs write, upper case; a
  // watch tells of every spelling.
  bool everySpelling = GetParam().news != News::kNetworkDrive &&
                       GetParam().news != News::kNoWatches && GetParam().news != News::kSwitchedOff;
  WriteHostFile(c_ + "/OUT/4.MSG", "theirs, upper case");
  if (everySpelling) WriteHostFile(c_ + "/OUT/5.Msg", "theirs, mixed case");
  WriteHostFile(c_ + "/elsewhere.tmp", "theirs, moved in");
  ASSERT_EQ(::rename((c_ + "/elsewhere.tmp").c_str(), (c_ + "/OUT/6.MSG").c_str()), 0);
  Create(4, kDosFileExists);
  if (everySpelling) Create(5, kDosFileExists);
  Create(6, kDosFileExists);
  Create(7, kDosOk);

  EXPECT_EQ(ReadHostFile(c_ + "/OUT/4.MSG"), "theirs, upper case");
  EXPECT_EQ(ReadHostFile(c_ + "/OUT/6.MSG"), "theirs, moved in");
  EXPECT_EQ(ReadHostFile(c_ + "/OUT/7.msg"), "message 7");
  std::vector<std::string> names = {"2.msg", "3.msg", "4.MSG", "6.MSG", "7.msg"};
  if (everySpelling) {
    EXPECT_EQ(ReadHostFile(c_ + "/OUT/5.Msg"), "theirs, mixed case");
    names.insert(names.begin() + 3, "5.Msg");
  }
  EXPECT_EQ(HostNames(c_ + "/OUT"), names);
  if (GetParam().news == News::kWatched) {
    // The watch told: no look at the disk for the spelling another program would write.
    EXPECT_FALSE(StattedName("7.MSG")) << ::testing::PrintToString(statted);
  } else if (!everySpelling) {
    EXPECT_TRUE(StattedName("7.MSG"));
  }
  if (GetParam().news == News::kSwitchedOff) {
    EXPECT_EQ(watchesMade, 0);
  }
}

TEST_P(NewFileBesideAnotherProgram, ADirectoryPutInThePlaceOfTheWatchedOneIsListedAnew) {
  ASSERT_EQ(::rename((c_ + "/OUT").c_str(), (c_ + "/OLD").c_str()), 0);
  MakeDir(c_ + "/OUT");
  WriteHostFile(c_ + "/OUT/4.MSG", "theirs");
  Create(4, kDosFileExists);
  Create(5, kDosOk);
  EXPECT_EQ(HostNames(c_ + "/OUT"), (std::vector<std::string>{"4.MSG", "5.msg"}));
  EXPECT_EQ(HostNames(c_ + "/OLD"), (std::vector<std::string>{"2.msg", "3.msg"}));
}

// The path of a directory in use comes to lead to another one, of which a watch on the first
// tells nothing: a parent renamed and made anew, a link pointed elsewhere.
TEST_P(NewFileBesideAnotherProgram, APathThatComesToLeadElsewhereIsListedAnew) {
  auto create = [](const std::string& dosDir, int number) {
    std::string bytes = "message " + std::to_string(number);
    std::uint16_t code =
        CreateWholeFile(dosDir + std::to_string(number) + ".MSG",
                        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), "t.tmp");
    DiscardIoError();
    return code;
  };
  MakeDir(c_ + "/A/OUT");
  MakeDir(c_ + "/X");
  MakeDir(c_ + "/Y");
  ASSERT_EQ(::symlink((c_ + "/X").c_str(), (c_ + "/L").c_str()), 0);
  for (const char* dir : {"C:\\A\\OUT\\", "C:\\L\\"}) {
    EXPECT_EQ(create(dir, 2), kDosOk) << dir;
    EXPECT_EQ(create(dir, 3), kDosOk) << dir;
  }
  ASSERT_EQ(::rename((c_ + "/A").c_str(), (c_ + "/OLD").c_str()), 0);
  MakeDir(c_ + "/A/OUT");
  WriteHostFile(c_ + "/A/OUT/4.MSG", "theirs");
  WriteHostFile(c_ + "/Y/4.MSG", "theirs");
  ASSERT_EQ(::unlink((c_ + "/L").c_str()), 0);
  ASSERT_EQ(::symlink((c_ + "/Y").c_str(), (c_ + "/L").c_str()), 0);
  for (const char* dir : {"C:\\A\\OUT\\", "C:\\L\\"}) {
    EXPECT_EQ(create(dir, 4), kDosFileExists) << dir;
    EXPECT_EQ(create(dir, 5), kDosOk) << dir;
  }
  EXPECT_EQ(HostNames(c_ + "/A/OUT"), (std::vector<std::string>{"4.MSG", "5.msg"}));
  EXPECT_EQ(HostNames(c_ + "/Y"), (std::vector<std::string>{"4.MSG", "5.msg"}));
  EXPECT_EQ(HostNames(c_ + "/OLD/OUT"), (std::vector<std::string>{"2.msg", "3.msg"}));
  EXPECT_EQ(HostNames(c_ + "/X"), (std::vector<std::string>{"2.msg", "3.msg"}));
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, NewFileBesideAnotherProgram,
    ::testing::Values(Host{"Watched", News::kWatched}, Host{"NetworkDrive", News::kNetworkDrive},
                      Host{"NoWatches", News::kNoWatches}, Host{"ReadFails", News::kReadFails},
                      Host{"ReadCutShort", News::kReadCutShort},
                      Host{"NewsOverflowed", News::kNewsOverflowed},
                      Host{"WatchSwitchedOff", News::kSwitchedOff}),
    [](const ::testing::TestParamInfo<Host>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace hosttest
