// An advisory lock that keeps two runs on one BBS apart, without a file in the BBS tree.
#pragma once

#include <string>
#include <string_view>

#include "common/host/directory_lock.h"

// Holds an exclusive lock on a directory for as long as it lives.
class RunLock {
 public:
  // Locks the directory (a DOS path); when another process holds it, `onWait` is called once
  // and the lock is waited for. False when the directory cannot be opened or locked (a file
  // system without locks, such as NFS without its lock manager), with `failure` naming the host
  // path and the reason ("/srv/bbs/DATA: No locks available"); the run then goes on unguarded,
  // as it would on DOS.
  [[nodiscard]] bool Acquire(std::string_view dosDirectory, void (*onWait)(), std::string& failure);

 private:
  DirectoryLock lock_;
};
