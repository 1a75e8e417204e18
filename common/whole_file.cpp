// New files that appear whole: unnamed files linked under their names, or temporary names
// renamed without replacing, made at once or ahead on a second thread.
#include "common/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "common/dos_error.h"
#include "common/dos_path.h"
#include "common/syscalls.h"

namespace {

// A new file: read and write for its owner, read for the others, before the umask.
constexpr mode_t kNewFileMode = 0644;

enum class ListedCreate { kGo, kTaken, kAskTheDisk };

// For a new file in a directory resolved moments ago whose listing holds the name in no
// spelling: its host directory and lower-case name. Where a watch keeps the listing current,
// that is all; else after one stat, of the name as written (other programs write upper case),
// which may have come since the listing was read. The exclusive create or link answers for
// the lower-case one. kTaken (with 80 pending) when the name as written is there; kAskTheDisk
// when the careful way must decide.
ListedCreate ListedCreateTarget(std::string_view dosName, std::string& dir, std::string& name,
                                const std::string* seenDir, const struct stat* seen) {
  std::string asWritten;
  bool current = false;
  if (!ResolveListedForCreate(dosName, dir, name, asWritten, current, seenDir, seen)) {
    return ListedCreate::kAskTheDisk;
  }
  // The watch's one read per new file stands in for this stat, which costs a search of the
  // directory (a tenth of an export).
  if (current || asWritten == name) return ListedCreate::kGo;
  std::string other = JoinHost(dir, asWritten);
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
// `seen`: a look at the host directory `seenDir` just taken, or null.
std::uint16_t ResolveTarget(std::string_view dosName, Target& t,
                            const std::string* seenDir = nullptr,
                            const struct stat* seen = nullptr) {
  t.listed = ListedCreateTarget(dosName, t.dir, t.name, seenDir, seen);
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

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = RetryInterrupted([&] { return Sys().write(fd, data + done, size - done); });
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// What a file system says when it lacks a way of making or naming a file, as against a failure.
bool Unsupported(int err) {
  return err == EOPNOTSUPP || err == EINVAL || err == EISDIR || err == ENOSYS || err == EPERM;
}

void CloseKeepingErrno(int& fd) {
  if (fd < 0) return;
  int err = errno;
  (void)Sys().close(fd);  // an unnamed file, or one failed already: it goes with the close
  errno = err;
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
  errno = 0;
  f.fd = Sys().open(hostDir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, kNewFileMode);
  if (f.fd < 0) {
    f.err = errno;
    f.unsupported = Unsupported(errno);
  } else if (!WriteAll(f.fd, data, size)) {
    f.err = errno;
  }
  return f;
}

enum class Placed { kDone, kTaken, kFailed, kUnsupported };

// The bytes under `temporary` in the same directory, renamed as `host` without replacing it.
Placed PlaceThroughTemporary(const std::string& temporary, const std::string& host,
                             const std::uint8_t* data, std::size_t size) {
  int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd = Sys().open(temporary.c_str(), flags, kNewFileMode);
  if (fd < 0 && errno == EEXIST) {
    // Left by a run that was killed; never opened as it is, since it may be a second name of
    // a stored message.
    (void)Sys().unlink(temporary.c_str());
    fd = Sys().open(temporary.c_str(), flags, kNewFileMode);
  }
  if (fd < 0) return Placed::kFailed;
  bool whole = WriteAll(fd, data, size);
  int err = errno;
  whole = Sys().close(fd) == 0 && whole;
  if (whole) {
    // The one call added per file here: the whole file takes its name, never over an entry.
    if (Sys().renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, host.c_str(), RENAME_NOREPLACE) ==
        0) {
      return Placed::kDone;
    }
    err = errno;
    if (Unsupported(err)) {
      // No rename that keeps an existing file: a second name, then the first one goes.
      if (Sys().linkat(AT_FDCWD, temporary.c_str(), AT_FDCWD, host.c_str(), 0) == 0) {
        // A temporary name left behind is removed by the next write in the directory.
        (void)Sys().unlink(temporary.c_str());
        return Placed::kDone;
      }
      err = errno;
    }
  } else if (err == 0) {
    err = errno;
  }
  (void)Sys().unlink(temporary.c_str());  // not a stored message's name: a leftover is harmless
  errno = err;
  return err == EEXIST ? Placed::kTaken : Placed::kFailed;
}

// The made file `f` linked as the target's name, or the bytes through the temporary name where
// the file system has no unnamed files. kTaken leaves `f` open for another name; every other
// end closes it.
Placed PlaceMadeFile(UnnamedFile& f, const Target& t, const std::uint8_t* data, std::size_t size,
                     std::string_view temporaryName) {
  auto throughTemporary = [&] {
    return PlaceThroughTemporary(JoinHost(t.dir, temporaryName), t.host, data, size);
  };
  if (f.fd < 0 && f.unsupported) return throughTemporary();
  if (f.fd < 0 || f.err != 0) {
    errno = f.err;
    CloseKeepingErrno(f.fd);
    return Placed::kFailed;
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
    if (err == EEXIST) return Placed::kTaken;
    CloseKeepingErrno(f.fd);
    errno = err;
    return err == ENOENT || Unsupported(err) ? throughTemporary() : Placed::kFailed;
  }
  int fd = f.fd;
  f.fd = -1;
  if (Sys().close(fd) != 0) {
    // The bytes may not all have reached the file: the name goes again.
    int err = errno;
    (void)Sys().unlink(t.host.c_str());
    errno = err;
    return Placed::kFailed;
  }
  return Placed::kDone;
}

// The result of a placement, with the listing told of the new name or the failure pending.
std::uint16_t Finish(const Target& t, Placed placed) {
  switch (placed) {
    case Placed::kDone:
      if (t.listed == ListedCreate::kGo) {
        NoteListedEntryAdded(t.dir, t.name);
      } else {
        NoteEntryAdded(t.dir, t.name);
      }
      return kDosOk;
    case Placed::kTaken:
      SetIoError(kDosFileExists);
      return kDosFileExists;
    case Placed::kFailed:
    case Placed::kUnsupported:
      break;
  }
  if (errno == 0) {
    SetIoError(kDosWriteFault, t.host, "written short");
    return kDosWriteFault;
  }
  int err = errno;
  SetHostError(err, t.host);
  return DosErrorFromErrno(err);
}

const std::uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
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
    ~CloseAtEnd() { CloseKeepingErrno(file.fd); }
  } closeAtEnd{made};
  Placed placed = PlaceMadeFile(made, t, data, size, temporaryName);
  CloseKeepingErrno(made.fd);
  return Finish(t, placed);
}

namespace {

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// About the time of one file on a local disk.
constexpr int kSpins = 4096;

}  // namespace

template <typename Ready>
void WholeFilesAhead::Await(Ready ready, std::condition_variable& wake, std::atomic<bool>& asleep) {
  for (int i = 0; i < kSpins; ++i) {
    if (ready()) return;
    Pause();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  asleep = true;
  wake.wait(lock, ready);
  asleep = false;
}

void WholeFilesAhead::Wake(std::condition_variable& wake, const std::atomic<bool>& asleep) {
  if (!asleep) return;
  std::lock_guard<std::mutex> lock(mutex_);
  wake.notify_one();
}

WholeFilesAhead::~WholeFilesAhead() {
  if (worker_.joinable()) {
    // The files queued are made first, so that the calls of a walk that ends early do not
    // depend on how far the thread had got.
    Await(
        [&] {
          for (const Slot& s : slots_) {
            if (s.state == State::kQueued || s.state == State::kMaking) return false;
          }
          return true;
        },
        made_, ownerAsleep_);
    stop_ = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queued_.notify_one();
    }
    worker_.join();
  }
  for (Slot& s : slots_) CloseKeepingErrno(s.fd);  // unnamed files: nothing of them stays
}

void WholeFilesAhead::Start(std::string_view dosDirectory) {
  std::string probe(dosDirectory);
  if (probe.empty() || (probe.back() != '\\' && probe.back() != '/')) probe += '\\';
  probe += 'X';
  std::string last;
  if (ResolveParent(probe, hostDir_, last) != kDosOk) {
    // Told, if it matters, when the first file is placed.
    DiscardIoError();
    return;
  }
  try {
    worker_ = std::thread([this] { Work(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    threaded_ = false;  // each file is made when it is placed
  }
}

void WholeFilesAhead::Add(std::string& content, std::size_t size) {
  Slot& s = slots_[(oldest_ + count_) % kDepth];
  s.content.swap(content);
  s.size = size;
  ++count_;
  s.state = threaded_ ? State::kQueued : State::kMade;
  if (threaded_) Wake(queued_, workerAsleep_);
}

void WholeFilesAhead::Work() {
  for (;;) {
    Slot& s = slots_[nextToMake_];
    Await([&] { return stop_ || s.state == State::kQueued; }, queued_, workerAsleep_);
    if (stop_) return;
    // A look at the directory with each file, off the owner's way: it tells the owner that
    // the path still leads to the directory it watches.
    s.dirSeen = Sys().stat(hostDir_.c_str(), &s.dir) == 0;
    UnnamedFile f = MakeUnnamedFile(hostDir_, Bytes(s.content), s.size);
    s.fd = f.fd;
    s.err = f.err;
    s.unsupported = f.unsupported;
    nextToMake_ = (nextToMake_ + 1) % kDepth;
    s.state = State::kMade;
    Wake(made_, ownerAsleep_);
  }
}

WholeFilesAhead::Slot& WholeFilesAhead::WaitForOldest() {
  Slot& s = slots_[oldest_];
  Await([&] { return s.state == State::kMade; }, made_, ownerAsleep_);
  return s;
}

void WholeFilesAhead::ReleaseOldest() {
  Slot& s = slots_[oldest_];
  CloseKeepingErrno(s.fd);
  s.size = 0;
  s.err = 0;
  s.unsupported = false;
  s.state = State::kFree;
  oldest_ = (oldest_ + 1) % kDepth;
  --count_;
}

namespace {

// Failures of a file made ahead that its placing may not meet: its directory gone while being
// replaced, or the disk full until a file made before it was let go.
bool MomentsFailure(int err) {
  return err == ENOENT || err == ENOSPC || err == EDQUOT;
}

}  // namespace

std::uint16_t WholeFilesAhead::PlaceOldest(std::string_view dosName,
                                           std::string_view temporaryName) {
  Slot& s = WaitForOldest();
  if (!threaded_) {
    std::uint16_t code = CreateWholeFile(dosName, Bytes(s.content), s.size, temporaryName);
    if (code != kDosFileExists) ReleaseOldest();
    return code;
  }
  Target t;
  std::uint16_t code = ResolveTarget(dosName, t, &hostDir_, s.dirSeen ? &s.dir : nullptr);
  // Taken moments ago: good for this name only.
  s.dirSeen = false;
  if (code != kDosOk) {
    if (code != kDosFileExists) ReleaseOldest();
    return code;
  }
  // The slot's file in hand; what is still open of it goes back to the slot however this ends,
  // also when a call on the way ends the run.
  UnnamedFile made{std::exchange(s.fd, -1), s.err, s.unsupported};
  struct GiveBack {
    Slot& slot;
    const UnnamedFile& file;
    ~GiveBack() {
      slot.fd = file.fd;
      slot.err = file.err;
      slot.unsupported = file.unsupported;
    }
  };
  Placed placed = Placed::kFailed;
  {
    GiveBack back{s, made};
    auto remake = [&] {
      CloseKeepingErrno(made.fd);
      made = MakeUnnamedFile(t.dir, Bytes(s.content), s.size);
    };
    // Made where the name is when that lies elsewhere now.
    if (t.dir != hostDir_ || (made.fd < 0 && MomentsFailure(made.err))) remake();
    placed = PlaceMadeFile(made, t, Bytes(s.content), s.size, temporaryName);
    if (placed == Placed::kFailed && errno == EXDEV) {
      // Made on the file system the directory was on before it was replaced.
      remake();
      placed = PlaceMadeFile(made, t, Bytes(s.content), s.size, temporaryName);
    }
  }
  code = Finish(t, placed);
  if (placed != Placed::kTaken) ReleaseOldest();
  return code;
}

void WholeFilesAhead::DropOldest() {
  (void)WaitForOldest();
  ReleaseOldest();
}
