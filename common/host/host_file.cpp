// Whole transfers on host files, through the seam.
#include "common/host/host_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/host/syscalls.h"

namespace {

// Makes `step(done)`, one call for the bytes from `done` on, until `count` have moved, a call
// fails or one moves none.
template <typename Step>
Transfer Whole(std::size_t count, Step step) {
  Transfer t;
  while (t.moved < count) {
    ssize_t n = RetryInterrupted([&] { return step(t.moved); });
    if (n < 0) {
      t.err = errno != 0 ? errno : EIO;  // a failed call is never told as the end
      break;
    }
    if (n == 0) break;
    t.moved += static_cast<std::size_t>(n);
  }
  return t;
}

}  // namespace

Transfer ReadWhole(int fd, void* buffer, std::size_t count) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  return Whole(count, [&](std::size_t done) { return Sys().read(fd, bytes + done, count - done); });
}

Transfer WriteWhole(int fd, const void* buffer, std::size_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  return Whole(count,
               [&](std::size_t done) { return Sys().write(fd, bytes + done, count - done); });
}

Transfer ReadWholeAt(int fd, std::uint64_t offset, void* buffer, std::size_t count) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  return Whole(count, [&](std::size_t done) {
    return Sys().pread(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
  });
}

Transfer WriteWholeAt(int fd, std::uint64_t offset, const void* buffer, std::size_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  return Whole(count, [&](std::size_t done) {
    return Sys().pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
  });
}

int GiveDirectoryOwner(int fd, const std::string& hostDir) {
  if (Sys().geteuid() != 0) return 0;
  struct stat dir {};
  struct stat st {};
  if (Sys().stat(hostDir.c_str(), &dir) != 0 || Sys().fstat(fd, &st) != 0) return errno;
  if (st.st_uid == dir.st_uid && st.st_gid == dir.st_gid) return 0;
  return Sys().fchown(fd, dir.st_uid, dir.st_gid) != 0 ? errno : 0;
}
