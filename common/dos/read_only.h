// The DOS read-only attribute on the host: the owner's write bit, for root too.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "common/host/host_error.h"

inline bool ReadOnlyMode(const struct stat& st) {
  return (st.st_mode & S_IWUSR) == 0;
}

// Why an existing entry is refused: the look at it failed (`err`), it is a directory or no
// regular file (a FIFO, a device), or it is read-only.
inline std::string DeniedBecause(int err, const struct stat& st) {
  if (err != 0) return ErrnoText(err);
  if (S_ISDIR(st.st_mode)) return ErrnoText(EISDIR);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return "read-only";
}
