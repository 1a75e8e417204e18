// New files that appear whole: unnamed files linked under their names, or temporary names
// renamed without replacing, made one by one or in a batch flushed once.
#include "common/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "common/dos_error.h"
#include "common/dos_path.h"
#include "common/host_file.h"
#include "common/listing_cache.h"
#include "common/syscalls.h"

namespace {

enum class ListedCreate { kGo, kTaken, kAskTheDisk };

// For a new file in a directory resolved moments ago whose listing holds the name in no
// spelling: its host directory and lower-case name, after one stat of the name as written
// (other programs write upper case), which may have come since the listing was read. The
// exclusive create or link answers for the lower-case one. kTaken (with 80 pending) when the name
// as written is there; kAskTheDisk when the careful way must decide.
ListedCreate ListedCreateTarget(std::string_view dosName, std::string& dir, std::string& name) {
  ListedTarget listed = ResolveListedForCreate(dosName);
  if (!listed.found) return ListedCreate::kAskTheDisk;
  dir = listed.hostDir;
  name = listed.name;
  if (listed.asWritten == name) return ListedCreate::kGo;
  std::string other = JoinHost(dir, listed.asWritten);
  struct stat st {};
  if (Sys().stat(other.c_str(), &st) == 0) {
    SetIoError(kDosFileExists, other, ErrnoText(EEXIST));
    return ListedCreate::kTaken;
  }
  // A stat that failed otherwise tells nothing.
  return errno == ENOENT ? ListedCreate::kGo : ListedCreate::kAskTheDisk;
}

// Where a new file of a DOS name goes.
struct Target {
  std::string dir;
  std::string name;
  std::string host;
  ListedCreate listed = ListedCreate::kGo;
};

// 0 and the target; kDosFileExists when the name is taken; else the resolve error, pending.
std::uint16_t ResolveTarget(std::string_view dosName, Target& t) {
  t.listed = ListedCreateTarget(dosName, t.dir, t.name);
  if (t.listed == ListedCreate::kTaken) return kDosFileExists;
  if (t.listed == ListedCreate::kAskTheDisk) {
    std::uint64_t checks = ListingChecks();
    std::uint16_t err = ResolveForCreate(dosName, t.dir, t.name);
    if (err != kDosOk) {
      SetResolveError(err, dosName);
      return err;
    }
    NoteChangeComing(t.dir, checks);
  }
  t.host = JoinHost(t.dir, t.name);
  return kDosOk;
}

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

void CloseQuietly(int& fd) {
  if (fd < 0) return;
  (void)Sys().close(fd);  // an unnamed file, or one failed already: it goes with the close
  fd = -1;
}

// An unnamed file of `hostDir` holding the bytes, in place of the create of the name: a file no
// other program can see or open yet. On a failed write the file stays open, for its owner to
// close.
struct UnnamedFile {
  int fd = -1;
  int err = 0;  // 0: made and written whole
  bool unsupported = false;
};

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

enum class Placed { kDone, kTaken, kFailed, kUnsupported };

// How a placing went, with the errno of its failure (0: the bytes fell short, no reason given).
struct Placement {
  Placed how = Placed::kFailed;
  int err = 0;
};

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

// The bytes of an unnamed file, read back for a file to be made anew elsewhere. False, with the
// errno of the failure in `err` (0: the file ended before its size), when they cannot be had.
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

// The made file `f` linked as the target's name, or the bytes through the temporary name where
// the file system has no unnamed files. kTaken leaves `f` open for another name; every other
// end closes it.
Placement PlaceMadeFile(UnnamedFile& f, const Target& t, const std::uint8_t* data, std::size_t size,
                        std::string_view temporaryName) {
  auto throughTemporary = [&] {
    return PlaceThroughTemporary(JoinHost(t.dir, temporaryName), t.host, data, size);
  };
  if (f.fd < 0 && f.unsupported) return throughTemporary();
  if (f.fd < 0 || f.err != 0) {
    CloseQuietly(f.fd);
    return {Placed::kFailed, f.err};
  }
  // The one call added per file: the name appears with the whole file behind it, and never
  // over an existing entry. Naming the open file needs a capability that not every user has;
  // its /proc name does not.
  int rc = Sys().linkat(f.fd, "", AT_FDCWD, t.host.c_str(), AT_EMPTY_PATH);
  if (rc != 0 && errno == ENOENT) {
    std::string self = "/proc/self/fd/" + std::to_string(f.fd);
    rc = Sys().linkat(AT_FDCWD, self.c_str(), AT_FDCWD, t.host.c_str(), AT_SYMLINK_FOLLOW);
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
    (void)Sys().unlink(t.host.c_str());
    return {Placed::kFailed, err};
  }
  return {Placed::kDone};
}

// The result of a placement, with the listing told of the new name or the failure pending.
std::uint16_t Finish(const Target& t, Placement placed) {
  switch (placed.how) {
    case Placed::kDone:
      NoteEntryAdded(t.dir, t.name);
      return kDosOk;
    case Placed::kTaken:
      SetIoError(kDosFileExists);
      return kDosFileExists;
    case Placed::kFailed:
    case Placed::kUnsupported:
      break;
  }
  if (placed.err == 0) {
    SetIoError(kDosWriteFault, t.host, "written short");
    return kDosWriteFault;
  }
  SetHostError(placed.err, t.host);
  return DosErrorFromErrno(placed.err);
}

}  // namespace

std::uint16_t CreateWholeFile(std::string_view dosName, const std::uint8_t* data, std::size_t size,
                              std::string_view temporaryName) {
  Target t;
  if (std::uint16_t err = ResolveTarget(dosName, t); err != kDosOk) return err;
  UnnamedFile made = MakeUnnamedFile(t.dir, data, size);
  // Closed however this ends: still open when the name was taken, or when a call on the way
  // ends the run.
  struct CloseAtEnd {
    UnnamedFile& file;
    ~CloseAtEnd() { CloseQuietly(file.fd); }
  } closeAtEnd{made};
  Placement placed = PlaceMadeFile(made, t, data, size, temporaryName);
  CloseQuietly(made.fd);
  return Finish(t, placed);
}

UnnamedFilesBatch::~UnnamedFilesBatch() {
  Clear();
}

void UnnamedFilesBatch::Start(std::string_view dosDirectory) {
  Clear();
  std::string probe(dosDirectory);
  if (probe.empty() || (probe.back() != '\\' && probe.back() != '/')) probe += '\\';
  dosDir_ = probe;
  probe += 'X';
  std::string last;
  hostDir_.clear();
  // Told, if it matters, when the first file is placed.
  if (ResolveParent(probe, hostDir_, last) != kDosOk) hostDir_.clear();
  DiscardIoError();
}

void UnnamedFilesBatch::Add(const std::uint8_t* data, std::size_t size) {
  File f;
  if (!hostDir_.empty()) {
    UnnamedFile made = MakeUnnamedFile(hostDir_, data, size);
    f.fd = made.fd;
    f.err = made.err;
    f.unsupported = made.unsupported;
  }
  // Kept to be made at its placing, where no unnamed file holds the bytes.
  if (f.fd < 0 || f.err != 0) {
    CloseQuietly(f.fd);
    f.content.assign(reinterpret_cast<const char*>(data), size);
    f.remake = true;
  }
  files_.push_back(std::move(f));
}

bool UnnamedFilesBatch::MakeDurable(bool& flushedAll) {
  flushedAll = false;
  bool any = false;
  for (const File& f : files_) any = any || f.fd >= 0;
  if (!any) return true;
  int fd = Sys().open(hostDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    SetHostError(errno, hostDir_);
    return false;
  }
  int err = RetryInterrupted([&] { return Sys().syncfs(fd); }) == 0 ? 0 : errno;
  (void)Sys().close(fd);  // opened for the flush only
  if (err != 0) SetHostError(err, hostDir_);
  flushedAll = err == 0;
  return err == 0;
}

namespace {

// Failures of a file made ahead that its placing may not meet: its directory gone while being
// replaced, or the disk full until a file made before it was let go.
bool MomentsFailure(int err) {
  return err == ENOENT || err == ENOSPC || err == EDQUOT;
}

}  // namespace

std::uint16_t UnnamedFilesBatch::Place(std::size_t i, std::string_view dosName,
                                       std::string_view temporaryName) {
  File& f = files_[i];
  Target t;
  std::uint16_t code = ResolveTarget(dosName, t);
  if (code != kDosOk) return code;
  // Null while the unnamed file holds the only copy.
  const auto* bytes =
      f.content.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(f.content.data());
  UnnamedFile made{std::exchange(f.fd, -1), f.err, f.unsupported};
  // What is still open of it goes back to the batch however this ends.
  struct GiveBack {
    File& file;
    const UnnamedFile& made;
    ~GiveBack() {
      file.fd = made.fd;
      file.err = made.err;
      file.unsupported = made.unsupported;
    }
  };
  Placement placed;
  {
    GiveBack back{f, made};
    // Made anew where the name is when that lies elsewhere now; such a file has missed the
    // batch's flush and is flushed on its own.
    int readErr = 0;
    auto remake = [&] {
      if (made.fd >= 0 && f.content.empty() && !ReadBack(made.fd, f.content, readErr)) {
        return false;
      }
      bytes = reinterpret_cast<const std::uint8_t*>(f.content.data());
      CloseQuietly(made.fd);
      made = MakeUnnamedFile(t.dir, bytes, f.content.size());
      if (made.fd >= 0 && made.err == 0 &&
          RetryInterrupted([&] { return Sys().fdatasync(made.fd); }) != 0) {
        made.err = errno;
      }
      return true;
    };
    bool ready = true;
    if (t.dir != hostDir_ || f.remake || (made.fd < 0 && MomentsFailure(made.err))) {
      ready = remake();
    }
    std::size_t size = f.content.size();
    if (!ready) {
      placed = {Placed::kFailed, readErr};
    } else {
      placed = PlaceMadeFile(made, t, bytes, size, temporaryName);
      if (placed.how == Placed::kFailed && placed.err == EXDEV) {
        // Made on the file system the directory was on before it was replaced.
        placed = remake() ? PlaceMadeFile(made, t, bytes, f.content.size(), temporaryName)
                          : Placement{Placed::kFailed, readErr};
      }
    }
  }
  return Finish(t, placed);
}

void UnnamedFilesBatch::Drop(std::size_t i) {
  CloseQuietly(files_[i].fd);
  files_[i].content.clear();
}

void UnnamedFilesBatch::Clear() {
  for (File& f : files_) CloseQuietly(f.fd);  // unnamed files: nothing of them stays
  files_.clear();
}

void RaiseOpenFileLimit() {
  struct rlimit limit {};
  if (Sys().getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)Sys().setrlimit(RLIMIT_NOFILE, &limit);
}
