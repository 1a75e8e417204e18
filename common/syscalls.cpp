// The real system calls behind the seam.
#include "common/syscalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// open is variadic in C, so its address does not fit the table's three-argument pointer; this
// wrapper gives it that fixed shape.
int RealOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int RealStat(const char* path, struct stat* st) {
  return ::stat(path, st);
}
int RealFstat(int fd, struct stat* st) {
  return ::fstat(fd, st);
}

const SysCalls kReal = {
    RealOpen, ::close,     ::read,   ::write,  ::pread,   ::pwrite,  ::lseek,    RealFstat,
    RealStat, ::ftruncate, ::unlink, ::rename, ::opendir, ::readdir, ::closedir, ::flock,
};

// A copy, so entries changed through Sys() leave kReal intact to restore from.
SysCalls current = kReal;

}  // namespace

SysCalls& Sys() {
  return current;
}

const SysCalls& RealSysCalls() {
  return kReal;
}
