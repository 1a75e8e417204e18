// An advisory lock on a host directory, held for as long as the object lives.
#pragma once

#include <string>

// "host path: reason" of a call on `hostPath` that failed with `err`.
std::string HostFailureText(const std::string& hostPath, int err);

class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  // Locks the host directory exclusively; when another process holds it, `onWait` is called
  // once and the lock is waited for. False, with `failure` as HostFailureText tells it, when
  // the directory cannot be opened or locked.
  [[nodiscard]] bool Acquire(const std::string& hostDir, void (*onWait)(), std::string& failure);

 private:
  int fd_ = -1;
};
