// New files of DOS names in a batch flushed once: each name resolved and kept true in the
// listings, each file made and named whole on the host (unnamed_file).
#include "common/dos/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/dos/dos_error.h"
#include "common/dos/known_directories.h"
#include "common/dos/path_resolver.h"
#include "common/host/host_path.h"
#include "common/host/listing_cache.h"
#include "common/host/syscalls.h"
#include "common/host/unnamed_file.h"

namespace {

enum class ListedCreate { kGo, kTaken, kAskTheDisk };

// For a new file in a directory resolved moments ago whose listing holds the name in no
// spelling: its host directory and lower-case name, after one stat of the name as written
// (other programs write upper case), which may have come since the listing was read. The
// exclusive create or link answers for the lower-case one. kTaken when the name as written is
// there (`taken` its host path); kAskTheDisk when the careful way must decide.
ListedCreate ListedCreateTarget(std::string_view dosName, std::string& dir, std::string& name,
                                std::string& taken) {
  ListedTarget listed = ResolveListedForCreate(dosName);
  if (!listed.found) return ListedCreate::kAskTheDisk;
  dir = listed.hostDir;
  name = listed.name;
  if (listed.asWritten == name) return ListedCreate::kGo;
  std::string other = JoinHost(dir, listed.asWritten);
  struct stat st {};
  if (Sys().stat(other.c_str(), &st) == 0) {
    taken = other;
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

// The target; fails with kDosFileExists when the name is taken, else as the resolve.
DosStatus ResolveTarget(std::string_view dosName, Target& t) {
  std::string taken;
  t.listed = ListedCreateTarget(dosName, t.dir, t.name, taken);
  if (t.listed == ListedCreate::kTaken) return DosFailure{kDosFileExists, taken, ErrnoText(EEXIST)};
  if (t.listed == ListedCreate::kAskTheDisk) {
    std::uint64_t checks = ListingChecks();
    DosResult<HostPlace> place = ResolveForCreate(dosName);
    if (!place) return ResolveFailure(place.Failure(), dosName);
    t.dir = place.Value().hostDir;
    t.name = place.Value().name;
    NoteChangeComing(t.dir, checks);
  }
  t.host = JoinHost(t.dir, t.name);
  return {};
}

// The result of a placement, with the listing told of the new name.
DosStatus Finish(const Target& t, Placement placed) {
  switch (placed.how) {
    case Placed::kDone:
      NoteEntryAdded(t.dir, t.name);
      return {};
    case Placed::kTaken:
      return DosFailure{kDosFileExists, {}, {}};
    case Placed::kFailed:
    case Placed::kUnsupported:
      break;
  }
  if (placed.err == 0) return DosFailure{kDosWriteFault, t.host, "written short"};
  return HostFailure(placed.err, t.host);
}

}  // namespace

UnnamedFilesBatch::~UnnamedFilesBatch() {
  Clear();
}

void UnnamedFilesBatch::Start(std::string_view dosDirectory) {
  Clear();
  std::string probe(dosDirectory);
  if (probe.empty() || (probe.back() != '\\' && probe.back() != '/')) probe += '\\';
  dosDir_ = probe;
  probe += 'X';
  // Told, if it matters, when the first file is placed.
  DosResult<HostPlace> parent = ResolveParent(probe);
  hostDir_ = parent ? parent.Value().hostDir : std::string();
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

DosStatus UnnamedFilesBatch::MakeDurable(bool& flushedAll) {
  flushedAll = false;
  bool any = false;
  for (const File& f : files_) any = any || f.fd >= 0;
  if (!any) return {};
  int fd = Sys().open(hostDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return HostFailure(errno, hostDir_);
  int err = RetryInterrupted([&] { return Sys().syncfs(fd); }) == 0 ? 0 : errno;
  (void)Sys().close(fd);  // opened for the flush only
  if (err != 0) return HostFailure(err, hostDir_);
  flushedAll = true;
  return {};
}

namespace {

// Failures of a file made ahead that its placing may not meet: its directory gone while being
// replaced, or the disk full until a file made before it was let go.
bool MomentsFailure(int err) {
  return err == ENOENT || err == ENOSPC || err == EDQUOT;
}

}  // namespace

DosStatus UnnamedFilesBatch::Place(std::size_t i, std::string_view dosName,
                                   std::string_view temporaryName) {
  return PlaceFile(i, dosName, temporaryName);
}

DosStatus UnnamedFilesBatch::PlaceFile(std::size_t i, std::string_view dosName,
                                       std::string_view temporaryName) {
  File& f = files_[i];
  Target t;
  DosStatus target = ResolveTarget(dosName, t);
  if (!target) return target;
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
      placed = PlaceMadeFile(made, t.dir, t.host, bytes, size, temporaryName);
      if (placed.how == Placed::kFailed && placed.err == EXDEV) {
        // Made on the file system the directory was on before it was replaced.
        placed = remake()
                     ? PlaceMadeFile(made, t.dir, t.host, bytes, f.content.size(), temporaryName)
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
