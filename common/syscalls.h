// The one seam through which the host layer reaches the operating system, so that tests can
// make any call fail with a chosen errno.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

struct SysCalls {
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
  int (*unlink)(const char* path);
  int (*rename)(const char* from, const char* to);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  int (*flock)(int fd, int operation);
};

// The table in use; tests replace entries and put the originals back.
SysCalls& Sys();

// The table as the host provides it.
const SysCalls& RealSysCalls();
