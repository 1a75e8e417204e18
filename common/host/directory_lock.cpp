// flock on the directory itself, which the BBS never sees.
#include "common/host/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "common/host/host_error.h"
#include "common/host/syscalls.h"

// Acquire opens the directory and keeps the descriptor, which carries the lock until the
// destructor closes it; failures are told through HostFailureText.
std::string HostFailureText(const std::string& hostPath, int err) {
  return hostPath + ": " + HostFailureReason(err, hostPath);
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) (void)Sys().close(fd_);  // closing drops the lock; nothing is written
}

bool DirectoryLock::Acquire(const std::string& hostDir, void (*onWait)(), std::string& failure) {
  failure.clear();
  int fd = Sys().open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    failure = HostFailureText(hostDir, errno);
    return false;
  }
  // Tried without blocking first, so onWait is called only when the lock is held elsewhere. With a
  // null onWait a held lock is a failure at once.
  int locked = Sys().flock(fd, LOCK_EX | LOCK_NB);
  if (locked != 0 && errno == EWOULDBLOCK && onWait != nullptr) {
    onWait();
    locked = RetryInterrupted([&] { return Sys().flock(fd, LOCK_EX); });
  }
  if (locked != 0) {
    // Built before the close, which could change errno.
    failure = HostFailureText(hostDir, errno);
    (void)Sys().close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}
