// The one seam through which the host layer reaches the operating system, so that tests can
// make any call fail with a chosen errno.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

struct SysCalls {
  // Files and directories.
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buf, std::size_t n);
  ssize_t (*write)(int fd, const void* buf, std::size_t n);
  ssize_t (*pread)(int fd, void* buf, std::size_t n, off_t off);
  ssize_t (*pwrite)(int fd, const void* buf, std::size_t n, off_t off);
  off_t (*lseek)(int fd, off_t off, int whence);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*ftruncate)(int fd, off_t len);
  // Flushes: a file's data, a file or directory whole, a whole file system.
  int (*fdatasync)(int fd);
  int (*fsync)(int fd);
  int (*syncfs)(int fd);
  int (*unlink)(const char* path);
  int (*rename)(const char* from, const char* to);
  int (*linkat)(int fromDir, const char* from, int toDir, const char* to, int flags);
  int (*renameat2)(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  int (*flock)(int fd, int operation);
  int (*access)(const char* path, int mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  char* (*getcwd)(char* buf, std::size_t size);
  char* (*realpath)(const char* path, char* resolved);
  int (*statfs)(const char* path, struct statfs* fs);
  // The process environment, its id and the user it runs as.
  char* (*getenv)(const char* name);
  pid_t (*getpid)();
  uid_t (*geteuid)();
  int (*getrlimit)(int resource, struct rlimit* limit);
  int (*setrlimit)(int resource, const struct rlimit* limit);
  // Clocks.
  int (*clock_gettime)(clockid_t clock, struct timespec* ts);
  int (*gettimeofday)(struct timeval* tv);
  struct tm* (*localtime_r)(const time_t* seconds, struct tm* local);
  int (*nanosleep)(const struct timespec* wanted, struct timespec* left);
  // The console.
  int (*isatty)(int fd);
  std::size_t (*fwrite)(const void* data, std::size_t size, std::size_t count, std::FILE* stream);
  int (*fflush)(std::FILE* stream);
};

// The table in use; tests replace entries and put the originals back.
SysCalls& Sys();

// The table as the host provides it.
const SysCalls& RealSysCalls();

// Calls `call` until it ends otherwise than interrupted by a signal (-1 with EINTR).
template <typename Call>
auto RetryInterrupted(Call call) {
  auto rc = call();
  while (rc < 0 && errno == EINTR) rc = call();
  return rc;
}
