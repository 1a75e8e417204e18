// A flush made through a host directory opened for it alone.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "common/host/syscalls.h"

// `flush` on the open directory (fsync for its entries, syncfs for its whole file system):
// false, with the errno of the open or the flush in `err`, when either fails.
template <typename Flush>
[[nodiscard]] bool FlushThroughHostDirectory(const std::string& hostDir, Flush flush, int& err) {
  err = 0;
  int fd = Sys().open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    err = errno;
    return false;
  }
  bool flushed = RetryInterrupted([&] { return flush(fd); }) == 0;
  int flushErrno = errno;
  (void)Sys().close(fd);  // opened for the flush only
  if (!flushed) err = flushErrno;
  return flushed;
}
