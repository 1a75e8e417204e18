// The run lock: flock on the directory itself, which the BBS never sees.
#include "common/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>

#include "common/dos_path.h"
#include "common/syscalls.h"

RunLock::~RunLock() {
  if (fd_ >= 0) (void)Sys().close(fd_);  // closing drops the lock; nothing is written
}

bool RunLock::Acquire(std::string_view dosDirectory, void (*onWait)()) {
  std::string dir = WithoutTrailingBackslashes(dosDirectory);
  std::string host;
  if (ResolveExisting(dir, host) != 0) return false;
  int fd = Sys().open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  if (Sys().flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK || onWait == nullptr) {
      (void)Sys().close(fd);
      return false;
    }
    onWait();
    if (RetryInterrupted([&] { return Sys().flock(fd, LOCK_EX); }) != 0) {
      (void)Sys().close(fd);
      return false;
    }
  }
  fd_ = fd;
  return true;
}
