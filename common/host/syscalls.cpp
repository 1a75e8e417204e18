// The real system calls behind the seam.
#include "common/host/syscalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// ::open is variadic, so its address does not fit the table's three-argument pointer. The mode is
// passed on every call and counts only when the flags can create a file.
int RealOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int RealStat(const char* path, struct stat* st) {
  return ::stat(path, st);
}
int RealFstat(int fd, struct stat* st) {
  return ::fstat(fd, st);
}
int RealStatfs(const char* path, struct statfs* fs) {
  return ::statfs(path, fs);
}
// Fills the unused time zone argument with null, since the table's entry takes the time alone.
int RealGettimeofday(struct timeval* tv) {
  return ::gettimeofday(tv, nullptr);
}

// Designated initializers must follow the order of the fields in SysCalls, and an entry left out
// would be a null pointer that crashes when called.
const SysCalls kReal = {
    .open = RealOpen,
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .pread = ::pread,
    .pwrite = ::pwrite,
    .lseek = ::lseek,
    .fstat = RealFstat,
    .stat = RealStat,
    .ftruncate = ::ftruncate,
    .fdatasync = ::fdatasync,
    .fsync = ::fsync,
    .syncfs = ::syncfs,
    .unlink = ::unlink,
    .rename = ::rename,
    .linkat = ::linkat,
    .renameat2 = ::renameat2,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .flock = ::flock,
    .access = ::access,
    .fchown = ::fchown,
    .getcwd = ::getcwd,
    .realpath = ::realpath,
    .statfs = RealStatfs,
    .getenv = ::getenv,
    .getpid = ::getpid,
    .geteuid = ::geteuid,
    .getrlimit = ::getrlimit,
    .setrlimit = ::setrlimit,
    .clock_gettime = ::clock_gettime,
    .gettimeofday = RealGettimeofday,
    .localtime_r = ::localtime_r,
    .nanosleep = ::nanosleep,
    .isatty = ::isatty,
    .fwrite = std::fwrite,
    .fflush = std::fflush,
};

// A writable copy: replacing an entry here leaves kReal whole to restore from.
SysCalls current = kReal;

}  // namespace

// Returned by reference, so a replaced entry holds for every later call through Sys().
SysCalls& Sys() {
  return current;
}

const SysCalls& RealSysCalls() {
  return kReal;
}
