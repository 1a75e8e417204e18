// Record files on the host: opened through the resolver, moved whole, flushed.
#include "common/dos/dos_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/dos/dos_error.h"
#include "common/dos/known_directories.h"
#include "common/dos/path_resolver.h"
#include "common/dos/read_only.h"
#include "common/host/host_file.h"
#include "common/host/listing_cache.h"
#include "common/host/syscalls.h"

namespace {

// A transfer that moved fewer bytes than asked: the host's reason, or none given.
DosFailure ShortTransfer(std::uint16_t code, int err, const std::string& hostPath) {
  return DosFailure{code, hostPath,
                    err != 0                ? ErrnoText(err)
                    : code == kDosReadFault ? "file ends early"
                                            : "write cut short"};
}

DosFailure NotOpen() {
  return DosFailure{kDosNotOpen, {}, {}};
}

}  // namespace

// A close that matters is asked for with Close(); these ones have nobody to tell.
DosFile::~DosFile() {
  if (fd_ >= 0) (void)Sys().close(fd_);
}

DosFile::DosFile(DosFile&& other) noexcept
    : fd_(other.fd_),
      hostPath_(std::move(other.hostPath_)),
      recordSize_(other.recordSize_),
      sizeAtOpen_(other.sizeAtOpen_) {
  other.fd_ = -1;
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) (void)Sys().close(fd_);
    fd_ = other.fd_;
    hostPath_ = std::move(other.hostPath_);
    recordSize_ = other.recordSize_;
    sizeAtOpen_ = other.sizeAtOpen_;
    other.fd_ = -1;
  }
  return *this;
}

DosStatus DosFile::OpenHost(const std::string& hostPath, int flags, std::uint32_t recordSize,
                            int* openErrno) {
  if (fd_ >= 0) {
    (void)Sys().close(fd_);
    fd_ = -1;
  }
  recordSize_ = recordSize == 0 ? 1 : recordSize;
  // Without blocking, so that a FIFO or a device under a file's name is refused below rather
  // than waited on; on a regular file the flag changes nothing.
  int fd = Sys().open(hostPath.c_str(), flags | O_CLOEXEC | O_NONBLOCK, kNewFileMode);
  if (fd < 0) {
    int err = errno;
    if (openErrno != nullptr) *openErrno = err;
    return HostFailure(err, hostPath);
  }
  struct stat st {};
  bool writing = (flags & O_ACCMODE) != O_RDONLY;
  // A file this open has just made is empty, ours and writable: nothing to look at.
  bool madeNow = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  // One fstat per open of an existing file: the read-only rule (a file whose owner write bit
  // is clear is refused for writing, also for root, as DOS refuses it) and the size.
  if (!madeNow) {
    int err = Sys().fstat(fd, &st) != 0 ? errno : 0;
    if (err != 0 || !S_ISREG(st.st_mode) || (writing && ReadOnlyMode(st))) {
      (void)Sys().close(fd);  // the open has failed already
      return DosFailure{kDosAccessDenied, hostPath, DeniedBecause(err, st)};
    }
  }
  fd_ = fd;
  hostPath_ = hostPath;
  sizeAtOpen_ = st.st_size;
  return {};
}

DosStatus DosFile::TakeDirectoryOwner(const std::string& hostDir, bool madeNow) {
  int err = GiveDirectoryOwner(fd_, hostDir);
  if (err == 0) return {};
  // A file the tree's user could not change would hold up the BBS or the packer: it is not
  // made at all.
  (void)Sys().close(fd_);  // nothing written yet
  fd_ = -1;
  if (madeNow) (void)Sys().unlink(hostPath_.c_str());
  return HostFailure(err, hostPath_);
}

DosStatus DosFile::OpenExisting(std::string_view dosName, std::uint32_t recordSize) {
  return OpenResolved(dosName, O_RDWR, recordSize);
}

DosStatus DosFile::OpenForReading(std::string_view dosName, std::uint32_t recordSize) {
  return OpenResolved(dosName, O_RDONLY, recordSize);
}

DosStatus DosFile::OpenResolved(std::string_view dosName, int flags, std::uint32_t recordSize) {
  std::string host;
  // A name just listed is opened as listed: no look at the directory first. Only an open
  // that finds nothing there asks the disk again.
  if (ResolveListed(dosName, host)) {
    int openErrno = 0;
    DosStatus opened = OpenHost(host, flags, recordSize, &openErrno);
    if (opened || (openErrno != ENOENT && openErrno != ENOTDIR)) return opened;
  }
  DosResult<std::string> resolved = ResolveExisting(dosName);
  if (!resolved) return ResolveFailure(resolved.Failure(), dosName);
  return OpenHost(resolved.Value(), flags, recordSize);
}

DosStatus DosFile::Create(std::string_view dosName, std::uint32_t recordSize) {
  DosResult<HostPlace> place = ResolveForCreate(dosName);
  if (!place) return ResolveFailure(place.Failure(), dosName);
  const auto& [dir, name] = place.Value();
  std::string host = JoinHost(dir, name);
  struct stat st {};
  bool existed = Sys().stat(host.c_str(), &st) == 0;
  if (existed && (S_ISDIR(st.st_mode) || ReadOnlyMode(st))) {
    return DosFailure{kDosAccessDenied, host, DeniedBecause(0, st)};
  }
  if (!existed) NoteChangeComing(dir);
  if (DosStatus opened = OpenHost(host, O_RDWR | O_CREAT | O_TRUNC, recordSize); !opened) {
    return opened;
  }
  if (DosStatus owned = TakeDirectoryOwner(dir, !existed); !owned) return owned;
  if (!existed) NoteEntryAdded(dir, name);
  return {};
}

DosStatus DosFile::CreateNew(std::string_view dosName, std::uint32_t recordSize) {
  std::uint64_t checks = ListingChecks();
  DosResult<HostPlace> place = ResolveForCreate(dosName);
  if (!place) return ResolveFailure(place.Failure(), dosName);
  const auto& [dir, name] = place.Value();
  NoteChangeComing(dir, checks);
  return OpenMadeNow(dir, name, O_RDWR | O_CREAT | O_EXCL, recordSize);
}

DosStatus DosFile::OpenForAppend(std::string_view dosName, std::uint32_t recordSize) {
  DosResult<std::string> existing = ResolveExisting(dosName);
  if (existing) return OpenHost(existing.Value(), O_RDWR | O_APPEND, recordSize);
  if (existing.Failure().code != kDosFileNotFound) {
    return ResolveFailure(existing.Failure(), dosName);
  }
  DosResult<HostPlace> place = ResolveForCreate(dosName);
  if (!place) return ResolveFailure(place.Failure(), dosName);
  const auto& [dir, name] = place.Value();
  NoteChangeComing(dir);
  return OpenMadeNow(dir, name, O_RDWR | O_APPEND | O_CREAT, recordSize);
}

DosStatus DosFile::OpenMadeNow(const std::string& dir, const std::string& name, int flags,
                               std::uint32_t recordSize) {
  if (DosStatus opened = OpenHost(JoinHost(dir, name), flags, recordSize); !opened) return opened;
  if (DosStatus owned = TakeDirectoryOwner(dir, true); !owned) return owned;
  NoteEntryAdded(dir, name);
  return {};
}

DosStatus DosFile::ReadRecord(std::uint8_t* record) {
  return BlockRead(record, 1).status;
}

DosStatus DosFile::WriteRecord(const std::uint8_t* record) {
  return BlockWrite(record, 1).status;
}

RecordsMoved DosFile::BlockRead(std::uint8_t* buffer, std::uint32_t count) {
  if (fd_ < 0) return {0, NotOpen()};
  std::size_t want = static_cast<std::size_t>(count) * recordSize_;
  Transfer read = ReadWhole(fd_, buffer, want);
  std::size_t got = read.moved;
  auto records = static_cast<std::uint32_t>(got / recordSize_);
  // A partial record at the end is given back so the next read starts at a record boundary.
  // Should that step back fail, the short read has been reported already.
  if (got % recordSize_ != 0) {
    (void)Sys().lseek(fd_, -static_cast<off_t>(got % recordSize_), SEEK_CUR);
  }
  if (got < want) return {records, ShortTransfer(kDosReadFault, read.err, hostPath_)};
  return {records, {}};
}

RecordsMoved DosFile::BlockWrite(const std::uint8_t* buffer, std::uint32_t count) {
  if (fd_ < 0) return {0, NotOpen()};
  std::size_t want = static_cast<std::size_t>(count) * recordSize_;
  Transfer written = WriteWhole(fd_, buffer, want);
  auto records = static_cast<std::uint32_t>(written.moved / recordSize_);
  if (written.moved < want) {
    return {records, ShortTransfer(kDosWriteFault, written.err, hostPath_)};
  }
  return {records, {}};
}

DosStatus DosFile::Seek(std::uint32_t record) {
  if (fd_ < 0) return NotOpen();
  off_t where = static_cast<off_t>(record) * recordSize_;
  if (Sys().lseek(fd_, where, SEEK_SET) != where) return HostFailure(errno, hostPath_);
  return {};
}

DosResult<std::uint64_t> DosFile::ByteSize() {
  if (fd_ < 0) return NotOpen();
  struct stat st {};
  if (Sys().fstat(fd_, &st) != 0) return HostFailure(errno, hostPath_);
  return static_cast<std::uint64_t>(st.st_size);
}

DosResult<std::uint64_t> DosFile::Size() {
  DosResult<std::uint64_t> bytes = ByteSize();
  if (!bytes) return bytes;
  return bytes.Value() / recordSize_;
}

DosStatus DosFile::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
  if (fd_ < 0) return NotOpen();
  Transfer read = ReadWholeAt(fd_, offset, buffer, count);
  if (read.moved < count) return ShortTransfer(kDosReadFault, read.err, hostPath_);
  return {};
}

BytesRead DosFile::ReadUpTo(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
  if (fd_ < 0) return {0, NotOpen()};
  // Fewer bytes with no failure: the file ends there.
  Transfer read = ReadWholeAt(fd_, offset, buffer, count);
  if (read.err != 0) {
    return {read.moved, ShortTransfer(kDosReadFault, read.err, hostPath_)};
  }
  return {read.moved, {}};
}

DosStatus DosFile::WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t count) {
  if (fd_ < 0) return NotOpen();
  Transfer written = WriteWholeAt(fd_, offset, buffer, count);
  if (written.moved < count) {
    return ShortTransfer(kDosWriteFault, written.err, hostPath_);
  }
  return {};
}

DosStatus DosFile::TruncateBytes(std::uint64_t bytes) {
  if (fd_ < 0) return NotOpen();
  if (Sys().ftruncate(fd_, static_cast<off_t>(bytes)) != 0) {
    return HostFailure(errno, hostPath_);
  }
  return {};
}

DosStatus DosFile::Flush() {
  if (fd_ < 0) return NotOpen();
  if (RetryInterrupted([&] { return Sys().fdatasync(fd_); }) != 0) {
    return HostFailure(errno, hostPath_);
  }
  return {};
}

Appended DosFile::AppendBytes(const std::uint8_t* buffer, std::size_t count) {
  if (fd_ < 0) return {std::nullopt, 0, NotOpen()};
  ssize_t n = RetryInterrupted([&] { return Sys().write(fd_, buffer, count); });
  if (n < 0) return {std::nullopt, 0, HostFailure(errno, hostPath_)};
  auto written = static_cast<std::size_t>(n);
  // One lseek per append: the append leaves the position just past the bytes it wrote, which
  // tells where they landed even while another node appends to the same file.
  off_t end = Sys().lseek(fd_, 0, SEEK_CUR);
  if (end < 0 || static_cast<std::uint64_t>(end) < written) {
    // Where the bytes went cannot be told: no caller may cut on a guess.
    int err = end < 0 ? errno : 0;
    return {std::nullopt, written, ShortTransfer(kDosWriteFault, err, hostPath_)};
  }
  std::uint64_t landedAt = static_cast<std::uint64_t>(end) - written;
  if (written < count) {
    return {landedAt, written, ShortTransfer(kDosWriteFault, 0, hostPath_)};
  }
  return {landedAt, written, {}};
}

DosStatus DosFile::Close() {
  if (fd_ < 0) return NotOpen();
  int rc = Sys().close(fd_);
  fd_ = -1;
  if (rc != 0) return HostFailure(errno, hostPath_);
  return {};
}
