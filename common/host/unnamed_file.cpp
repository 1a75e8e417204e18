// Unnamed files and their naming, through the system-call seam.
#include "common/host/unnamed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/host/host_file.h"
#include "common/host/host_path.h"
#include "common/host/syscalls.h"

namespace {

// 0 when all the bytes went; else the errno of the failure, ENOSPC for a write that took none.
int WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  Transfer written = WriteWhole(fd, data, size);
  if (written.moved == size) return 0;
  return written.err != 0 ? written.err : ENOSPC;
}

// What a file system says when it lacks a way of making or naming a file, as against a failure.
bool Unsupported(int err) {
  return err == EOPNOTSUPP || err == EINVAL || err == EISDIR || err == ENOSYS || err == EPERM;
}

// The bytes under `temporary` in the same directory, renamed as `host` without replacing it.
Placement PlaceThroughTemporary(const std::string& temporary, const std::string& host,
                                const std::uint8_t* data, std::size_t size) {
  int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd = Sys().open(temporary.c_str(), flags, kNewFileMode);
  if (fd < 0 && errno == EEXIST) {
    // Left by a run that was killed; never opened as it is, since it may be a second name of
    // a stored message.
    (void)Sys().unlink(temporary.c_str());
    fd = Sys().open(temporary.c_str(), flags, kNewFileMode);
  }
  if (fd < 0) return {Placed::kFailed, errno};
  std::size_t slash = temporary.rfind('/');
  int err = GiveDirectoryOwner(fd, slash == 0 ? "/" : temporary.substr(0, slash));
  // On the disk before it takes its name: no packer may find it empty after a power cut.
  if (err == 0) err = WriteAll(fd, data, size);
  if (err == 0 && RetryInterrupted([&] { return Sys().fdatasync(fd); }) != 0) err = errno;
  if (Sys().close(fd) != 0 && err == 0) err = errno;
  if (err == 0) {
    // The one call added per file here: the whole file takes its name, never over an entry.
    if (Sys().renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, host.c_str(), RENAME_NOREPLACE) ==
        0) {
      return {Placed::kDone};
    }
    err = errno;
    if (Unsupported(err)) {
      // No rename that keeps an existing file: a second name, then the first one goes.
      if (Sys().linkat(AT_FDCWD, temporary.c_str(), AT_FDCWD, host.c_str(), 0) == 0) {
        // A temporary name left behind is removed by the next write in the directory.
        (void)Sys().unlink(temporary.c_str());
        return {Placed::kDone};
      }
      err = errno;
    }
  }
  (void)Sys().unlink(temporary.c_str());  // not a stored message's name: a leftover is harmless
  return {err == EEXIST ? Placed::kTaken : Placed::kFailed, err};
}

}  // namespace

void CloseQuietly(int& fd) {
  if (fd < 0) return;
  (void)Sys().close(fd);  // an unnamed file, or one failed already: it goes with the close
  fd = -1;
}

UnnamedFile MakeUnnamedFile(const std::string& hostDir, const std::uint8_t* data,
                            std::size_t size) {
  UnnamedFile f;
  f.fd = Sys().open(hostDir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, kNewFileMode);
  if (f.fd < 0) {
    f.err = errno;
    f.unsupported = Unsupported(f.err);
  } else {
    f.err = GiveDirectoryOwner(f.fd, hostDir);
    if (f.err == 0) f.err = WriteAll(f.fd, data, size);
  }
  return f;
}

bool ReadBack(int fd, std::string& content, int& err) {
  struct stat st {};
  if (Sys().fstat(fd, &st) != 0) {
    err = errno;
    return false;
  }
  content.resize(static_cast<std::size_t>(st.st_size));
  Transfer read = ReadWholeAt(fd, 0, content.data(), content.size());
  err = read.err;
  return read.moved == content.size();
}

Placement PlaceMadeFile(UnnamedFile& f, const std::string& hostDir, const std::string& hostPath,
                        const std::uint8_t* data, std::size_t size,
                        std::string_view temporaryName) {
  auto throughTemporary = [&] {
    return PlaceThroughTemporary(JoinHost(hostDir, temporaryName), hostPath, data, size);
  };
  if (f.fd < 0 && f.unsupported) return throughTemporary();
  if (f.fd < 0 || f.err != 0) {
    CloseQuietly(f.fd);
    return {Placed::kFailed, f.err};
  }
  // The one call added per file: the name appears with the whole file behind it, and never
  // over an existing entry. Naming the open file needs a capability that not every user has;
  // its /proc name does not.
  int rc = Sys().linkat(f.fd, "", AT_FDCWD, hostPath.c_str(), AT_EMPTY_PATH);
  if (rc != 0 && errno == ENOENT) {
    std::string self = "/proc/self/fd/" + std::to_string(f.fd);
    rc = Sys().linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hostPath.c_str(), AT_SYMLINK_FOLLOW);
  }
  if (rc != 0) {
    int err = errno;
    if (err == EEXIST) return {Placed::kTaken, err};
    // Made on another file system than the name's: the caller makes it again, from bytes that
    // may be only in this file, so it stays open.
    if (err == EXDEV) return {Placed::kFailed, err};
    bool fallBack = err == ENOENT || Unsupported(err);
    // The bytes, where the caller kept none, come back from the file itself; the link's
    // failure is the one told should they not.
    std::string readBack;
    if (fallBack && data == nullptr) {
      int readErr = 0;
      fallBack = ReadBack(f.fd, readBack, readErr);
      data = reinterpret_cast<const std::uint8_t*>(readBack.data());
      size = readBack.size();
    }
    CloseQuietly(f.fd);
    return fallBack ? throughTemporary() : Placement{Placed::kFailed, err};
  }
  int fd = f.fd;
  f.fd = -1;
  if (Sys().close(fd) != 0) {
    // The bytes may not all have reached the file: the name goes again.
    int err = errno;
    (void)Sys().unlink(hostPath.c_str());
    return {Placed::kFailed, err};
  }
  return {Placed::kDone};
}
