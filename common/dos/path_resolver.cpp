// DOS paths resolved onto host names, case-insensitively, from the drive table.
#include "common/dos/path_resolver.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include <optional>
#include <vector>

#include "common/dos/dos_error.h"
#include "common/dos/dos_path_parts.h"
#include "common/dos/drives.h"
#include "common/dos/known_directories.h"
#include "common/dos/pstring.h"
#include "common/host/listing_cache.h"
#include "common/host/syscalls.h"

namespace {

bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

DosFailure LookFailed(const LookFailure& failure) {
  return LookFailureOf(failure.err, failure.hostPath);
}

// Nothing there: the code alone, until a caller asks ResolveFailure why.
DosFailure NothingThere(std::uint16_t code) {
  return DosFailure{code, {}, {}};
}

struct AbsolutePath {
  int drive = 0;
  std::vector<std::string> parts;  // as written, "." and ".." applied
};

std::optional<AbsolutePath> ToAbsolute(std::string_view dosPath) {
  // DOS takes names as ASCIIZ, so none holds a NUL; one from a corrupt record names nothing,
  // where the host would cut the path short ("..<NUL>" would reach above the drive's root).
  if (dosPath.find('\0') != std::string_view::npos) return std::nullopt;
  AbsolutePath abs;
  abs.drive = CurrentDriveIndex();
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    char letter = AsciiUpper(dosPath[0]);
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    abs.drive = letter - 'A';
    dosPath.remove_prefix(2);
  }
  const Drive& d = DriveAt(abs.drive);
  if (!d.mapped) return std::nullopt;
  bool rooted = !dosPath.empty() && (dosPath[0] == '\\' || dosPath[0] == '/');
  if (!rooted) abs.parts = d.current;
  for (std::string& part : SplitDosPath(dosPath)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!abs.parts.empty()) abs.parts.pop_back();
      continue;
    }
    abs.parts.push_back(std::move(part));
  }
  return abs;
}

// FindInDirectory with, when the caller has one, a look at the directory taken just before.
// False with `failure` noted when the look failed: then whether the name is there is unknown.
bool FindEntry(const std::string& hostDir, std::string_view name, std::string& actual,
               const struct stat* dirStat, LookFailure& failure, bool lookAtVariants = true);

// Resolves the directories of `parts[0..count)` to host names; fails with 3, or with a failed
// look. `dirStat`, when given, receives the look at the directory that the whole-path stat took.
DosStatus ResolveDirs(const AbsolutePath& abs, std::size_t count, std::string& hostDir,
                      std::optional<struct stat>* dirStat = nullptr) {
  hostDir = DriveAt(abs.drive).root;
  if (count == 0) return {};
  // Directories spelled as on disk, the usual case, cost one look for the whole path, which
  // the lookup in the directory then reuses; only a miss walks them one by one.
  std::string whole = hostDir;
  for (std::size_t i = 0; i < count; ++i) whole = JoinHost(whole, abs.parts[i]);
  struct stat st {};
  if (Sys().stat(whole.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    hostDir = std::move(whole);
    if (dirStat != nullptr) *dirStat = st;
    return {};
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::string actual;
    LookFailure failure;
    if (!FindEntry(hostDir, abs.parts[i], actual, nullptr, failure)) {
      return failure.failed() ? LookFailed(failure) : NothingThere(kDosPathNotFound);
    }
    hostDir = JoinHost(hostDir, actual);
  }
  return {};
}

bool IsHostDirectory(const std::string& path) {
  struct stat st {};
  return Sys().stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directories above the path's last part, as ResolveDirs resolves them; the directory found
// is noted as known under its DOS name.
DosStatus ResolveParentDirs(std::string_view dosPath, const AbsolutePath& abs, std::string& hostDir,
                            std::optional<struct stat>& dirStat) {
  DosStatus dirs = ResolveDirs(abs, abs.parts.size() - 1, hostDir, &dirStat);
  if (!dirs) return dirs;
  std::string_view dosDir, dosName;
  if (SplitAbsolute(dosPath, dosDir, dosName) && dosDir.find('\0') == std::string_view::npos) {
    NoteKnownDirectory(dosDir, hostDir);
  }
  return {};
}

}  // namespace

DosStatus ChangeDirectory(std::string_view dosPath) {
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    char letter = AsciiUpper(dosPath[0]);
    if (letter >= 'A' && letter <= 'Z' && DriveAt(letter - 'A').mapped) {
      SetCurrentDrive(letter - 'A');
    }
  }
  auto abs = ToAbsolute(dosPath);
  std::string hostDir;
  DosStatus resolved = NothingThere(kDosPathNotFound);
  if (abs) resolved = ResolveDirs(*abs, abs->parts.size(), hostDir);
  if (resolved && !IsHostDirectory(hostDir)) resolved = NothingThere(kDosPathNotFound);
  if (!resolved) return ResolveFailure(resolved.Failure(), dosPath);
  // Keep the host's spelling of each component, so the path reported matches the disk.
  std::vector<std::string> actualParts;
  std::string walk = DriveAt(abs->drive).root;
  for (const auto& part : abs->parts) {
    // Each part was resolved just above; a look that fails now keeps the part as written.
    Looked<std::string> found = FindInDirectory(walk, part);
    std::string actual = found.IsFound() ? found.Value() : part;
    walk = JoinHost(walk, actual);
    actualParts.push_back(actual);
  }
  SetCurrentParts(abs->drive, std::move(actualParts));
  return {};
}

DosResult<std::string> ResolveExisting(std::string_view dosPath) {
  auto abs = ToAbsolute(dosPath);
  if (!abs) return NothingThere(kDosPathNotFound);
  if (abs->parts.empty()) return DriveAt(abs->drive).root;
  std::string hostDir;
  std::optional<struct stat> dirStat;
  DosStatus dirs = ResolveParentDirs(dosPath, *abs, hostDir, dirStat);
  if (!dirs) return dirs.Failure();
  std::string actual;
  LookFailure failure;
  if (!FindEntry(hostDir, abs->parts.back(), actual, dirStat ? &*dirStat : nullptr, failure)) {
    if (failure.failed()) return LookFailed(failure);
    // A file on the way, or a drive root that is gone, is a missing path. The miss has just
    // listed a real directory, so only the rarer cases cost the extra look.
    bool isDirectory = HasListing(hostDir) || IsHostDirectory(hostDir);
    return NothingThere(isDirectory ? kDosFileNotFound : kDosPathNotFound);
  }
  return JoinHost(hostDir, actual);
}

namespace {

// The host path of `abs` as far as it exists, the rest as written; `reason` tells why the
// path stops where it does (empty when all of it exists).
std::string WalkAsFarAsItExists(const AbsolutePath& abs, std::string& reason) {
  std::string host = DriveAt(abs.drive).root;
  reason.clear();
  for (const std::string& part : abs.parts) {
    std::string actual;
    LookFailure failure;
    if (reason.empty() && !IsHostDirectory(host)) {
      reason = ErrnoText(ENOTDIR);
    } else if (reason.empty() && !FindEntry(host, part, actual, nullptr, failure)) {
      reason = ErrnoText(failure.failed() ? failure.err : ENOENT);
    }
    host = JoinHost(host, reason.empty() ? actual : part);
  }
  return host;
}

}  // namespace

bool HostPathOf(std::string_view dosPath, std::string& hostPath) {
  auto abs = ToAbsolute(dosPath);
  if (!abs) return false;
  std::string reason;
  hostPath = WalkAsFarAsItExists(*abs, reason);
  return true;
}

DosFailure ResolveFailure(const DosFailure& failure, std::string_view dosPath) {
  // A failed look tells its own reason.
  if (!IsNotFound(failure.code)) return failure;
  std::uint16_t code = failure.code;
  auto abs = ToAbsolute(dosPath);
  if (!abs) {
    char letter = DriveLetterOf(dosPath);
    if (dosPath.find('\0') != std::string_view::npos)
      return DosFailure{code, {}, "a NUL in the name"};
    return DosFailure{code, std::string(1, letter) + ":",
                      "drive not mapped: QUILLMAR_DRIVE_" + std::string(1, letter) + " is not set"};
  }
  std::string reason;
  std::string host = WalkAsFarAsItExists(*abs, reason);
  if (reason.empty()) {
    // All of it is there: then it is not what the caller needed.
    struct stat st {};
    bool there = Sys().stat(host.c_str(), &st) == 0;
    reason = ErrnoText(!there ? ENOENT : S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR);
  }
  return DosFailure{code, host, reason};
}

DosResult<HostPlace> ResolveForCreate(std::string_view dosPath) {
  auto abs = ToAbsolute(dosPath);
  if (!abs || abs->parts.empty()) return NothingThere(kDosPathNotFound);
  HostPlace place;
  std::optional<struct stat> dirStat;
  DosStatus dirs = ResolveParentDirs(dosPath, *abs, place.hostDir, dirStat);
  if (!dirs) return dirs.Failure();
  std::string actual;
  LookFailure failure;
  // A name to create needs no second look at its spellings: the spelling it gets when none is
  // found is the lower-case one, which the create itself then meets if it is there. A failed
  // look could hide the name in another spelling, which a create would then stand beside.
  bool found = FindEntry(place.hostDir, abs->parts.back(), actual, dirStat ? &*dirStat : nullptr,
                         failure, false);
  if (failure.failed()) return LookFailed(failure);
  place.name = found ? actual : AsciiLowerCase(abs->parts.back());
  return place;
}

DosResult<HostPlace> ResolveParent(std::string_view dosPath) {
  auto abs = ToAbsolute(dosPath);
  if (!abs) return NothingThere(kDosPathNotFound);
  HostPlace place;
  if (abs->parts.empty()) {
    place.hostDir = DriveAt(abs->drive).root;
    return place;
  }
  place.name = abs->parts.back();
  DosStatus dirs = ResolveDirs(*abs, abs->parts.size() - 1, place.hostDir);
  if (!dirs) return dirs.Failure();
  return place;
}

Looked<std::string> FindInDirectory(const std::string& hostDir, std::string_view name) {
  std::string actual;
  LookFailure failure;
  if (FindEntry(hostDir, name, actual, nullptr, failure)) {
    return Looked<std::string>::Found(std::move(actual));
  }
  if (failure.failed()) return Looked<std::string>::Unknown(LookFailed(failure));
  return Looked<std::string>::Missing();
}

namespace {

bool FindEntry(const std::string& hostDir, std::string_view name, std::string& actual,
               const struct stat* dirStat, LookFailure& failure, bool lookAtVariants) {
  if (name.empty() || name.find('/') != std::string_view::npos) return false;
  struct stat st {};
  // A stat that fails otherwise than by finding nothing leaves the answer unknown.
  auto there = [&](const std::string& path) {
    if (Sys().stat(path.c_str(), &st) == 0) return true;
    if (!MeansAbsent(errno)) failure.Note(errno, path);
    return false;
  };
  ListedName listed;
  if (HasListing(hostDir)) {
    // A directory listed before answers after one look at its time: a single entry folding
    // to the name, all in one case, is that name in that case.
    listed = LookInListing(hostDir, name, dirStat, failure);
    if (!listed.read) return false;
    if (!listed.racy) {
      if (listed.entries == 0) return false;
      if (!listed.spelling.empty()) {
        actual = listed.spelling;
        return true;
      }
    }
  }
  if (there(JoinHost(hostDir, name))) {
    actual = std::string(name);
    return true;
  }
  if (failure.failed()) return false;
  if (!listed.read) listed = LookInListing(hostDir, name, dirStat, failure);
  if (!listed.read) return false;
  std::string lower = AsciiLowerCase(name);
  if (listed.entries == 0) {
    if (!listed.racy || !lookAtVariants) return false;
    // Other programs write names in lower or upper case; those are worth a look.
    std::string upper = UpperCase(name);
    for (const std::string& variant : {lower, upper}) {
      if (variant == name) continue;  // looked at already
      if (there(JoinHost(hostDir, variant))) {
        actual = variant;
        return true;
      }
      if (failure.failed()) return false;
    }
    return false;
  }
  if (there(JoinHost(hostDir, lower))) {
    actual = lower;
    return true;
  }
  if (failure.failed()) return false;
  DIR* dir = Sys().opendir(hostDir.c_str());
  if (dir == nullptr) {
    if (!MeansAbsent(errno)) failure.Note(errno, hostDir);
    return false;
  }
  bool found = false;
  errno = 0;
  while (struct dirent* e = Sys().readdir(dir)) {
    if (SameFolded(e->d_name, name)) {
      actual = e->d_name;
      found = true;
      break;
    }
  }
  if (!found && errno != 0) failure.Note(errno, hostDir);
  (void)Sys().closedir(dir);  // a listing only read
  return found;
}

}  // namespace

std::string DirectoryKey(std::string_view dosDirectory) {
  std::string dir = WithoutTrailingBackslashes(dosDirectory);
  std::string host;
  std::string key = HostPathOf(dir, host) ? host : dir;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return UpperCase(key);
}
