// The run lock: flock on the directory itself, which the BBS never sees.
#include "common/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>

#include "common/dos_error.h"
#include "common/dos_path.h"
#include "common/syscalls.h"

namespace {

// "host path: reason" of a call on `host` that failed with `err`.
std::string FailureText(const std::string& host, int err) {
  bool refused = err == EACCES || err == EPERM;
  return host + ": " + (refused ? DeniedReason(err, host) : ErrnoText(err));
}

}  // namespace

RunLock::~RunLock() {
  if (fd_ >= 0) (void)Sys().close(fd_);  // closing drops the lock; nothing is written
}

bool RunLock::Acquire(std::string_view dosDirectory, void (*onWait)(), std::string& failure) {
  failure.clear();
  std::string dir = WithoutTrailingBackslashes(dosDirectory);
  std::string host;
  if (ResolveExisting(dir, host) != 0) {
    if (!HostPathOf(dir, host)) host = dir;
    failure = FailureText(host, ENOENT);
    return false;
  }
  int fd = Sys().open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    failure = FailureText(host, errno);
    return false;
  }
  int locked = Sys().flock(fd, LOCK_EX | LOCK_NB);
  if (locked != 0 && errno == EWOULDBLOCK && onWait != nullptr) {
    onWait();
    locked = RetryInterrupted([&] { return Sys().flock(fd, LOCK_EX); });
  }
  if (locked != 0) {
    failure = FailureText(host, errno);
    (void)Sys().close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}
