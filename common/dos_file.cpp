// Record files, deletion, directory search and the wildcard delete on the host.
#include "common/dos_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/dos_error.h"
#include "common/dos_path.h"
#include "common/host_file.h"
#include "common/listing_cache.h"
#include "common/pstring.h"
#include "common/syscalls.h"

namespace {

void SplitHostPath(const std::string& hostPath, std::string& dir, std::string& name) {
  std::size_t slash = hostPath.rfind('/');
  dir = slash == 0 ? "/" : hostPath.substr(0, slash);
  name = hostPath.substr(slash + 1);
}

bool ReadOnlyMode(const struct stat& st) {
  return (st.st_mode & S_IWUSR) == 0;
}

// Why an existing entry is refused: the look at it failed (`err`), it is a directory or no
// regular file (a FIFO, a device), or it is read-only.
std::string DeniedBecause(int err, const struct stat& st) {
  if (err != 0) return ErrnoText(err);
  if (S_ISDIR(st.st_mode)) return ErrnoText(EISDIR);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return "read-only";
}

// A transfer that moved fewer bytes than asked: the host's reason, or none given.
void SetShortTransfer(std::uint16_t code, int err, const std::string& hostPath) {
  SetIoError(code, hostPath,
             err != 0                ? ErrnoText(err)
             : code == kDosReadFault ? "file ends early"
                                     : "write cut short");
}

// '*' takes any run, '?' one character or, at the end of the part, none.
bool GlobMatch(std::string_view pat, std::string_view text) {
  if (pat.empty()) return text.empty();
  if (pat[0] == '*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (GlobMatch(pat.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  if (text.empty()) return pat.find_first_not_of("?*") == std::string_view::npos;
  if (pat[0] == '?' || AsciiUpper(pat[0]) == AsciiUpper(text[0])) {
    return GlobMatch(pat.substr(1), text.substr(1));
  }
  return false;
}

void SplitExtension(std::string_view name, std::string_view& base, std::string_view& ext) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    base = name;
    ext = {};
  } else {
    base = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
}

bool HasWildcards(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

// How the look at one entry went.
enum class EntryLook { kSeen, kGone, kFailed };

// Attribute of a host entry; kGone for an entry that has no file behind it (a dangling link, or
// one deleted since the listing), kFailed, with errno, when it cannot be examined now.
EntryLook LookAtEntry(const std::string& hostPath, std::string_view name, DirEntry& entry) {
  struct stat st {};
  if (Sys().stat(hostPath.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? EntryLook::kGone : EntryLook::kFailed;
  }
  std::uint8_t attr = 0;
  if (S_ISDIR(st.st_mode)) {
    attr |= kAttrDirectory;
  } else {
    attr |= kAttrArchive;
    if (!S_ISREG(st.st_mode)) attr |= kAttrSystem;
  }
  if (ReadOnlyMode(st)) attr |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.') attr |= kAttrHidden;
  entry.name = UpperCase(name);
  entry.attribute = attr;
  entry.size = static_cast<std::uint32_t>(st.st_size);
  return EntryLook::kSeen;
}

bool EntryAttribute(const std::string& hostPath, std::string_view name, DirEntry& entry) {
  return LookAtEntry(hostPath, name, entry) == EntryLook::kSeen;
}

// For a walk that wants names only: the type the listing gave is enough to admit an entry,
// so a plain file or directory costs no look at the host; links and entries of unknown type
// are looked at. The read-only bit and the size stay unknown (0).
EntryLook ListedLook(const std::string& hostDir, const struct dirent& e, DirEntry& entry) {
  if (e.d_type != DT_REG && e.d_type != DT_DIR) {
    EntryLook look = LookAtEntry(JoinHost(hostDir, e.d_name), e.d_name, entry);
    entry.attribute &= static_cast<std::uint8_t>(~kAttrReadOnly);
    entry.size = 0;
    return look;
  }
  std::string_view name = e.d_name;
  std::uint8_t attr = e.d_type == DT_DIR ? kAttrDirectory : kAttrArchive;
  if (name[0] == '.') attr |= kAttrHidden;
  entry.name = UpperCase(name);
  entry.attribute = attr;
  entry.size = 0;
  return EntryLook::kSeen;
}

bool Admitted(std::uint8_t attr, std::uint8_t mask) {
  return (attr & (kAttrHidden | kAttrSystem | kAttrDirectory) & ~mask) == 0;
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

bool DosFile::OpenHost(const std::string& hostPath, int flags, std::uint32_t recordSize,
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
    if (openErrno != nullptr) *openErrno = errno;
    SetHostError(errno, hostPath);
    return false;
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
      SetIoError(kDosAccessDenied, hostPath, DeniedBecause(err, st));
      return false;
    }
  }
  fd_ = fd;
  hostPath_ = hostPath;
  sizeAtOpen_ = st.st_size;
  return true;
}

bool DosFile::TakeDirectoryOwner(const std::string& hostDir, bool madeNow) {
  int err = GiveDirectoryOwner(fd_, hostDir);
  if (err == 0) return true;
  // A file the tree's user could not change would hold up the BBS or the packer: it is not
  // made at all.
  (void)Sys().close(fd_);  // nothing written yet
  fd_ = -1;
  if (madeNow) (void)Sys().unlink(hostPath_.c_str());
  SetHostError(err, hostPath_);
  return false;
}

bool DosFile::OpenResolved(std::string_view dosName, int flags, std::uint32_t recordSize) {
  std::string host;
  // A name just listed is opened as listed: no look at the directory first. Only an open
  // that finds nothing there asks the disk again.
  if (ResolveListed(dosName, host)) {
    int openErrno = 0;
    if (OpenHost(host, flags, recordSize, &openErrno)) return true;
    if (openErrno != ENOENT && openErrno != ENOTDIR) return false;
  }
  std::uint16_t err = ResolveExisting(dosName, host);
  if (err != kDosOk) {
    SetResolveError(err, dosName);
    return false;
  }
  return OpenHost(host, flags, recordSize);
}

bool DosFile::OpenExisting(std::string_view dosName, std::uint32_t recordSize) {
  return OpenResolved(dosName, O_RDWR, recordSize);
}

bool DosFile::OpenForReading(std::string_view dosName, std::uint32_t recordSize) {
  return OpenResolved(dosName, O_RDONLY, recordSize);
}

bool DosFile::Create(std::string_view dosName, std::uint32_t recordSize) {
  std::string dir, name;
  std::uint16_t err = ResolveForCreate(dosName, dir, name);
  if (err != kDosOk) {
    SetResolveError(err, dosName);
    return false;
  }
  std::string host = JoinHost(dir, name);
  struct stat st {};
  bool existed = Sys().stat(host.c_str(), &st) == 0;
  if (existed && (S_ISDIR(st.st_mode) || ReadOnlyMode(st))) {
    SetIoError(kDosAccessDenied, host, DeniedBecause(0, st));
    return false;
  }
  if (!existed) NoteChangeComing(dir);
  if (!OpenHost(host, O_RDWR | O_CREAT | O_TRUNC, recordSize)) return false;
  if (!TakeDirectoryOwner(dir, !existed)) return false;
  if (!existed) NoteEntryAdded(dir, name);
  return true;
}

bool DosFile::CreateNew(std::string_view dosName, std::uint32_t recordSize) {
  std::string dir, name;
  std::uint64_t checks = ListingChecks();
  std::uint16_t err = ResolveForCreate(dosName, dir, name);
  if (err != kDosOk) {
    SetResolveError(err, dosName);
    return false;
  }
  NoteChangeComing(dir, checks);
  if (!OpenHost(JoinHost(dir, name), O_RDWR | O_CREAT | O_EXCL, recordSize)) return false;
  if (!TakeDirectoryOwner(dir, true)) return false;
  NoteEntryAdded(dir, name);
  return true;
}

bool DosFile::OpenForAppend(std::string_view dosName, std::uint32_t recordSize) {
  std::string host;
  std::uint16_t err = ResolveExisting(dosName, host);
  if (err == kDosOk) return OpenHost(host, O_RDWR | O_APPEND, recordSize);
  if (err != kDosFileNotFound) {
    SetResolveError(err, dosName);
    return false;
  }
  std::string dir, name;
  err = ResolveForCreate(dosName, dir, name);
  if (err != kDosOk) {
    SetResolveError(err, dosName);
    return false;
  }
  NoteChangeComing(dir);
  if (!OpenHost(JoinHost(dir, name), O_RDWR | O_APPEND | O_CREAT, recordSize)) return false;
  if (!TakeDirectoryOwner(dir, true)) return false;
  NoteEntryAdded(dir, name);
  return true;
}

bool DosFile::ReadRecord(std::uint8_t* record) {
  return BlockRead(record, 1) == 1;
}

bool DosFile::WriteRecord(const std::uint8_t* record) {
  return BlockWrite(record, 1) == 1;
}

std::uint32_t DosFile::BlockRead(std::uint8_t* buffer, std::uint32_t count) {
  if (fd_ < 0) {
    SetIoError(kDosNotOpen);
    return 0;
  }
  std::size_t want = static_cast<std::size_t>(count) * recordSize_;
  Transfer read = ReadWhole(fd_, buffer, want);
  std::size_t got = read.moved;
  std::uint32_t records = static_cast<std::uint32_t>(got / recordSize_);
  // A partial record at the end is given back so the next read starts at a record boundary.
  // Should that step back fail, the short read has been reported already.
  if (got % recordSize_ != 0) {
    (void)Sys().lseek(fd_, -static_cast<off_t>(got % recordSize_), SEEK_CUR);
  }
  if (got < want) SetShortTransfer(kDosReadFault, read.err, hostPath_);
  return records;
}

std::uint32_t DosFile::BlockWrite(const std::uint8_t* buffer, std::uint32_t count) {
  if (fd_ < 0) {
    SetIoError(kDosNotOpen);
    return 0;
  }
  std::size_t want = static_cast<std::size_t>(count) * recordSize_;
  Transfer written = WriteWhole(fd_, buffer, want);
  if (written.moved < want) SetShortTransfer(kDosWriteFault, written.err, hostPath_);
  return static_cast<std::uint32_t>(written.moved / recordSize_);
}

bool DosFile::Seek(std::uint32_t record) {
  if (fd_ < 0) {
    SetIoError(kDosNotOpen);
    return false;
  }
  off_t where = static_cast<off_t>(record) * recordSize_;
  if (Sys().lseek(fd_, where, SEEK_SET) != where) {
    SetHostError(errno, hostPath_);
    return false;
  }
  return true;
}

std::int64_t DosFile::ByteSize() {
  if (fd_ < 0) {
    SetIoError(kDosNotOpen);
    return -1;
  }
  struct stat st {};
  if (Sys().fstat(fd_, &st) != 0) {
    SetHostError(errno, hostPath_);
    return -1;
  }
  return st.st_size;
}

std::int64_t DosFile::Size() {
  std::int64_t bytes = ByteSize();
  return bytes < 0 ? -1 : bytes / recordSize_;
}

bool DosFile::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
  if (fd_ < 0) {
    SetIoError(kDosNotOpen);
    return false;
  }
  Transfer read = ReadWholeAt(fd_, offset, buffer, count);
  if (read.moved < count) {
    SetShortTransfer(kDosReadFault, read.err, hostPath_);
    return false;
  }
  return true;
}

bool DosFile::ReadUpTo(std::uint64_t offset, std::uint8_t* buffer, std::size_t count,
                       std::size_t& got) {
  got = 0;
  if (fd_ < 0) {
    SetIoError(kDosNotOpen);
    return false;
  }
  // Fewer bytes with no failure: the file ends there.
  Transfer read = ReadWholeAt(fd_, offset, buffer, count);
  got = read.moved;
  if (read.err != 0) {
    SetShortTransfer(kDosReadFault, read.err, hostPath_);
    return false;
  }
  return true;
}

bool DosFile::WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t count) {
  if (fd_ < 0) {
    SetIoError(kDosNotOpen);
    return false;
  }
  Transfer written = WriteWholeAt(fd_, offset, buffer, count);
  if (written.moved < count) {
    SetShortTransfer(kDosWriteFault, written.err, hostPath_);
    return false;
  }
  return true;
}

bool DosFile::TruncateBytes(std::uint64_t bytes) {
  if (fd_ < 0) {
    SetIoError(kDosNotOpen);
    return false;
  }
  if (Sys().ftruncate(fd_, static_cast<off_t>(bytes)) != 0) {
    SetHostError(errno, hostPath_);
    return false;
  }
  return true;
}

bool DosFile::Flush() {
  if (fd_ < 0) {
    SetIoError(kDosNotOpen);
    return false;
  }
  if (RetryInterrupted([&] { return Sys().fdatasync(fd_); }) != 0) {
    SetHostError(errno, hostPath_);
    return false;
  }
  return true;
}

bool DosFile::FileSystemId(std::uint64_t& id) {
  struct stat st {};
  if (fd_ < 0 || Sys().fstat(fd_, &st) != 0) return false;
  id = static_cast<std::uint64_t>(st.st_dev);
  return true;
}

bool DosFile::AppendBytes(const std::uint8_t* buffer, std::size_t count, std::uint64_t& landedAt,
                          std::size_t& written) {
  written = 0;
  landedAt = 0;
  if (fd_ < 0) {
    SetIoError(kDosNotOpen);
    return false;
  }
  ssize_t n = RetryInterrupted([&] { return Sys().write(fd_, buffer, count); });
  if (n < 0) {
    SetHostError(errno, hostPath_);
    return false;
  }
  written = static_cast<std::size_t>(n);
  // One lseek per append: the append leaves the position just past the bytes it wrote, which
  // tells where they landed even while another node appends to the same file.
  off_t end = Sys().lseek(fd_, 0, SEEK_CUR);
  if (end < 0 || static_cast<std::uint64_t>(end) < written) {
    // Where the bytes went cannot be told: no caller may cut on a guess.
    SetShortTransfer(kDosWriteFault, end < 0 ? errno : 0, hostPath_);
    landedAt = kUnknownPlace;
    return false;
  }
  landedAt = static_cast<std::uint64_t>(end) - written;
  if (written < count) {
    SetShortTransfer(kDosWriteFault, 0, hostPath_);
    return false;
  }
  return true;
}

bool DosFile::Close() {
  if (fd_ < 0) {
    SetIoError(kDosNotOpen);
    return false;
  }
  int rc = Sys().close(fd_);
  fd_ = -1;
  if (rc != 0) {
    SetHostError(errno, hostPath_);
    return false;
  }
  return true;
}

bool DeleteFile(std::string_view dosName) {
  std::string host;
  std::uint16_t err = ResolveExisting(dosName, host);
  if (err != kDosOk) {
    SetResolveError(err, dosName);
    return false;
  }
  struct stat st {};
  if (Sys().stat(host.c_str(), &st) != 0) {
    SetIoError(DosErrorFromErrno(errno), host, ErrnoText(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode) || ReadOnlyMode(st)) {
    SetIoError(kDosAccessDenied, host, DeniedBecause(0, st));
    return false;
  }
  std::string dir, name;
  SplitHostPath(host, dir, name);
  NoteChangeComing(dir);
  if (Sys().unlink(host.c_str()) != 0) {
    SetHostError(errno, host);
    return false;
  }
  NoteEntryRemoved(dir, name);
  return true;
}

bool RenameFile(std::string_view from, std::string_view to) {
  std::string fromHost;
  std::uint16_t err = ResolveExisting(from, fromHost);
  if (err != kDosOk) {
    SetResolveError(err, from);
    return false;
  }
  std::string toDir, toName;
  err = ResolveForCreate(to, toDir, toName);
  if (err != kDosOk) {
    SetResolveError(err, to);
    return false;
  }
  std::string toHost = JoinHost(toDir, toName);
  struct stat st {};
  bool existed = Sys().stat(toHost.c_str(), &st) == 0;
  if (existed && (S_ISDIR(st.st_mode) || ReadOnlyMode(st))) {
    SetIoError(kDosAccessDenied, toHost, DeniedBecause(0, st));
    return false;
  }
  std::string fromDir, fromName;
  SplitHostPath(fromHost, fromDir, fromName);
  NoteChangeComing(fromDir);
  if (toDir != fromDir) NoteChangeComing(toDir);
  if (Sys().rename(fromHost.c_str(), toHost.c_str()) != 0) {
    SetHostError(errno, toHost);
    return false;
  }
  NoteEntryRemoved(fromDir, fromName);
  if (!existed) NoteEntryAdded(toDir, toName);
  return true;
}

Lookup LookForPath(std::string_view dosName) {
  std::string host;
  std::uint16_t err = ResolveExisting(dosName, host);
  if (err == kDosOk) return Lookup::kFound;
  if (IsNotFound(err)) return Lookup::kMissing;
  return Lookup::kUnknown;
}

bool MatchesDosPattern(std::string_view pattern, std::string_view name) {
  std::string_view pBase, pExt, nBase, nExt;
  SplitExtension(pattern, pBase, pExt);
  SplitExtension(name, nBase, nExt);
  if (pattern.find('.') == std::string_view::npos) pExt = {};
  return GlobMatch(pBase, nBase) && GlobMatch(pExt, nExt);
}

DirSearch::~DirSearch() {
  CloseListing();
}

void DirSearch::CloseListing() {
  if (dir_ != nullptr) (void)Sys().closedir(static_cast<DIR*>(dir_));  // a listing only read
  dir_ = nullptr;
}

std::uint16_t DirSearch::First(std::string_view dosPattern, std::uint8_t mask, DirEntry& entry) {
  return Begin(dosPattern, mask, entry, false);
}

std::uint16_t DirSearch::FirstName(std::string_view dosPattern, std::uint8_t mask,
                                   DirEntry& entry) {
  return Begin(dosPattern, mask, entry, true);
}

std::uint16_t DirSearch::Begin(std::string_view dosPattern, std::uint8_t mask, DirEntry& entry,
                               bool namesOnly) {
  CloseListing();
  namesOnly_ = namesOnly;
  std::string last;
  // A directory that could not be looked at is no answer: its failure stays pending.
  if (std::uint16_t err = ResolveParent(dosPattern, hostDir_, last)) {
    return err == kDosFileNotFound ? static_cast<std::uint16_t>(kDosPathNotFound) : err;
  }
  mask_ = mask;
  pattern_ = last;
  single_ = !HasWildcards(last);
  if (single_) {
    if (last.empty()) return kDosFileNotFound;
    EntryFound named = FindInDirectory(hostDir_, last);
    if (named.lookup == Lookup::kUnknown) return named.error;
    if (named.lookup == Lookup::kMissing) return kDosFileNotFound;
    DirEntry found;
    std::string host = JoinHost(hostDir_, named.actual);
    EntryLook look = LookAtEntry(host, named.actual, found);
    if (look == EntryLook::kFailed) return SetLookFailure(errno, host);
    if (look == EntryLook::kGone || !Admitted(found.attribute, mask_)) return kDosFileNotFound;
    entry = found;
    return kDosOk;
  }
  DIR* dir = Sys().opendir(hostDir_.c_str());
  if (dir == nullptr) {
    return errno == ENOENT || errno == ENOTDIR ? static_cast<std::uint16_t>(kDosPathNotFound)
                                               : SetLookFailure(errno, hostDir_);
  }
  dir_ = dir;
  return Next(entry);
}

std::uint16_t DirSearch::Next(DirEntry& entry) {
  if (single_ || dir_ == nullptr) return kDosNoMoreFiles;
  while (true) {
    errno = 0;
    struct dirent* e = Sys().readdir(static_cast<DIR*>(dir_));
    if (e == nullptr) {
      // The end of the listing leaves errno alone; a failure sets it.
      int err = errno;
      CloseListing();
      return err == 0 ? static_cast<std::uint16_t>(kDosNoMoreFiles) : SetLookFailure(err, hostDir_);
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!MatchesDosPattern(pattern_, name)) continue;
    DirEntry found;
    EntryLook look = namesOnly_ ? ListedLook(hostDir_, *e, found)
                                : LookAtEntry(JoinHost(hostDir_, name), name, found);
    if (look == EntryLook::kFailed) {
      int err = errno;
      std::string failed = JoinHost(hostDir_, name);  // the name lives in the listing
      CloseListing();
      return SetLookFailure(err, failed);
    }
    if (look == EntryLook::kGone || !Admitted(found.attribute, mask_)) continue;
    entry = found;
    return kDosOk;
  }
}

std::uint8_t WildcardDelete(const std::uint8_t* fcb, WildcardDeleteCounts* counts) {
  WildcardDeleteCounts ignored;
  if (counts == nullptr) counts = &ignored;
  auto field = [&](std::size_t from, std::size_t count) {
    std::string s(reinterpret_cast<const char*>(fcb + from), count);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  std::string where;
  std::uint8_t drive = fcb[kFcbDriveOffset];
  if (drive >= FcbDrive('A') && drive <= FcbDrive('Z')) {
    where += static_cast<char>('A' + drive - FcbDrive('A'));
    where += ':';
  }
  std::string pattern =
      field(kFcbNameOffset, kFcbNameSize) + "." + field(kFcbExtensionOffset, kFcbExtensionSize);
  std::string hostDir, last;
  if (ResolveParent(where + pattern, hostDir, last) != kDosOk) return kFcbNoneDeleted;
  DIR* dir = Sys().opendir(hostDir.c_str());
  if (dir == nullptr) return kFcbNoneDeleted;
  // Unlinking during the walk is safe on POSIX and keeps a big directory out of memory.
  bool deletedAny = false;
  while (struct dirent* e = Sys().readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || !MatchesDosPattern(pattern, name)) continue;
    DirEntry found;
    if (!EntryAttribute(JoinHost(hostDir, name), name, found)) continue;
    if ((found.attribute & (kAttrHidden | kAttrSystem | kAttrDirectory)) != 0) continue;
    std::string host = JoinHost(hostDir, name);
    bool readOnly = (found.attribute & kAttrReadOnly) != 0;
    if (!readOnly && Sys().unlink(host.c_str()) == 0) {
      deletedAny = true;
      ++counts->deleted;
      continue;
    }
    // The first file that stays is named, with why, so that what stayed can be said.
    if (counts->kept++ == 0) {
      counts->firstKept = found.name;
      if (readOnly) {
        SetIoError(kDosAccessDenied, host, "read-only");
      } else {
        SetHostError(errno, host);
      }
      counts->firstKeptReason = LastFailureReason();
    }
  }
  (void)Sys().closedir(dir);  // a listing only read
  ForgetListing(hostDir);
  return deletedAny ? kFcbDeleted : kFcbNoneDeleted;
}

Lookup FileSizeOf(std::string_view dosName, std::uint64_t& size) {
  size = 0;
  DosFile file;
  if (!file.OpenForReading(dosName, 1)) {
    return IsNotFound(TakeIoError()) ? Lookup::kMissing : Lookup::kUnknown;
  }
  std::int64_t bytes = file.ByteSize();
  (void)file.Close();  // read only
  if (bytes < 0) return Lookup::kUnknown;
  size = static_cast<std::uint64_t>(bytes);
  return Lookup::kFound;
}
