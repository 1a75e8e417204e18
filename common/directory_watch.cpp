// Directory watches through inotify, for the listing cache.
#include "common/directory_watch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "common/syscalls.h"

namespace {

constexpr int kNotTried = -2;
constexpr int kUnavailable = -1;

int watchFd = kNotTried;
// A watch and the directory it is on, which the path may no longer lead to.
struct Watch {
  int wd = -1;
  ino_t inode = 0;
  dev_t device = 0;
};

std::unordered_map<int, std::string> dirOfWatch;
std::unordered_map<std::string, Watch> watchOfDir;
std::unordered_set<std::string> refused;

constexpr std::uint32_t kWatchedEvents =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose watches see every change to a directory, because every change is made by
// this machine's kernel. A network file system tells nothing of another client's files.
bool SeesEveryChange(const std::string& path) {
  struct statfs fs {};
  if (Sys().statfs(path.c_str(), &fs) != 0) return false;
  constexpr std::uint32_t kZfs = 0x2fc12fc1;
  constexpr std::uint32_t kJfs = 0x3153464a;
  constexpr std::uint32_t kBcachefs = 0xca451a4e;
  switch (static_cast<std::uint32_t>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 as well
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case kJfs:
    case kZfs:
    case kBcachefs:
      return true;
    default:
      return false;
  }
}

void Forget(int watch) {
  auto it = dirOfWatch.find(watch);
  if (it == dirOfWatch.end()) return;
  watchOfDir.erase(it->second);
  dirOfWatch.erase(it);
}

// Reading fails only in ways that are no passing trouble: no watch is believed from then on.
void GiveUp(WatchListener& listener) {
  if (watchFd >= 0) (void)Sys().close(watchFd);  // nothing of it is kept
  watchFd = kUnavailable;
  dirOfWatch.clear();
  watchOfDir.clear();
  listener.NewsLost(nullptr);
}

// A new watch on the directory `held` names (a /proc name of an open descriptor), noted as that
// of `hostDir`.
bool AddWatch(const std::string& hostDir, const std::string& held, const struct stat& st) {
  if (!SeesEveryChange(held)) {
    refused.insert(hostDir);
    return false;
  }
  if (watchFd == kNotTried) {
    watchFd = Sys().inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watchFd < 0) {
      watchFd = kUnavailable;
      return false;
    }
  }
  int wd = Sys().inotify_add_watch(watchFd, held.c_str(), kWatchedEvents);
  if (wd < 0) {
    refused.insert(hostDir);
    return false;
  }
  // The same directory under a second name shares the watch: its news is told under one name.
  if (dirOfWatch.count(wd) != 0) {
    refused.insert(hostDir);
    return false;
  }
  dirOfWatch[wd] = hostDir;
  watchOfDir[hostDir] = Watch{wd, st.st_ino, st.st_dev};
  return true;
}

// Room for many events, and always for one with the longest name.
constexpr std::size_t kLongestEvent = sizeof(struct inotify_event) + NAME_MAX + 1;
constexpr std::size_t kNewsBuffer = 4096 + kLongestEvent;

}  // namespace

bool StartWatching(const std::string& hostDir) {
  if (watchFd == kUnavailable || refused.count(hostDir) != 0) return false;
  // The directory held open while its watch is made, so that the watch, its inode and its
  // file system are those of one directory, whatever the path leads to meanwhile.
  int dir = Sys().open(hostDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir < 0) return false;  // not refused for good: the directory may come
  struct stat st {};
  bool known = Sys().fstat(dir, &st) == 0;
  auto it = watchOfDir.find(hostDir);
  bool same = it != watchOfDir.end() && known && it->second.inode == st.st_ino &&
              it->second.device == st.st_dev;
  if (it != watchOfDir.end() && !same) StopWatching(hostDir);
  std::string held = "/proc/self/fd/" + std::to_string(dir);
  bool watched = same;
  if (!same && known) watched = AddWatch(hostDir, held, st);
  (void)Sys().close(dir);  // only held, never read
  return watched;
}

bool IsWatchedAs(const std::string& hostDir, ino_t inode, dev_t device) {
  auto it = watchOfDir.find(hostDir);
  return it != watchOfDir.end() && it->second.inode == inode && it->second.device == device;
}

void TakeWatchNews(WatchListener& listener) {
  if (watchFd < 0 || dirOfWatch.empty()) return;
  alignas(struct inotify_event) char buffer[kNewsBuffer];
  for (;;) {
    ssize_t got = RetryInterrupted([&] { return Sys().read(watchFd, buffer, sizeof buffer); });
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) {
      GiveUp(listener);
      return;
    }
    auto size = static_cast<std::size_t>(got);
    std::size_t at = 0;
    while (at < size) {
      struct inotify_event event {};
      if (size - at < sizeof event) break;
      std::memcpy(&event, buffer + at, sizeof event);
      if (size - at - sizeof event < event.len) break;
      const char* name = buffer + at + sizeof event;
      at += sizeof event + event.len;
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        listener.NewsLost(nullptr);
        continue;
      }
      auto dir = dirOfWatch.find(event.wd);
      if (dir == dirOfWatch.end()) continue;  // a watch ended already
      std::string hostDir = dir->second;
      if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
        // The path names another directory now, or none: it is watched anew when needed.
        if ((event.mask & IN_IGNORED) == 0) (void)Sys().inotify_rm_watch(watchFd, event.wd);
        Forget(event.wd);
        listener.NewsLost(&hostDir);
        continue;
      }
      std::size_t length = strnlen(name, event.len);
      if (length != 0) listener.EntryAdded(hostDir, std::string_view(name, length));
    }
    if (at != size) {
      // A read cut short inside an event: what it held is not known.
      GiveUp(listener);
      return;
    }
    // A buffer that had room for more held all there was.
    if (size < sizeof buffer - kLongestEvent) return;
  }
}

void StopWatching(const std::string& hostDir) {
  auto it = watchOfDir.find(hostDir);
  if (it == watchOfDir.end()) return;
  int wd = it->second.wd;
  // A watch that is gone already needs no ending.
  (void)Sys().inotify_rm_watch(watchFd, wd);
  Forget(wd);
}

void StopWatching() {
  if (watchFd >= 0) (void)Sys().close(watchFd);  // the watches end with it
  watchFd = kNotTried;
  dirOfWatch.clear();
  watchOfDir.clear();
  refused.clear();
}
