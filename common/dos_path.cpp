// Drive mapping, current directories, and DOS paths resolved onto host names.
#include "common/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include <array>
#include <optional>
#include <vector>

#include "common/dos_error.h"
#include "common/listing_cache.h"
#include "common/pstring.h"
#include "common/syscalls.h"

namespace {

struct Drive {
  bool mapped = false;
  std::string root;                  // host directory, no trailing slash except "/"
  std::vector<std::string> current;  // host names of the current directory, from the root
};

constexpr int kDriveCount = 26;  // A: to Z:
constexpr int kDefaultDrive = 'C' - 'A';

std::array<Drive, kDriveCount> drives;
int currentDrive = kDefaultDrive;

// The speed devices of the lookups, each with a switch to turn it off (read when the drives are
// mapped), so that what each buys can be measured and a fault blamed on one can be ruled out.
struct Devices {
  bool listingCache = true;      // VANTOMIR_NO_LISTING_CACHE: every lookup asks the disk
  bool knownDirectories = true;  // VANTOMIR_NO_KNOWN_DIRECTORIES: every path walked
};
Devices devices;

bool SwitchedOff(const char* variable) {
  const char* value = Sys().getenv(variable);
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// The mapped drive whose root holds the host path (the longest root wins), and the rest of the
// path below that root; -1 when no drive holds it.
int DriveHolding(const std::string& hostPath, std::string& rest) {
  int best = -1;
  std::size_t bestLen = 0;
  for (int i = 0; i < kDriveCount; ++i) {
    if (!drives[i].mapped) continue;
    const std::string& root = drives[i].root;
    bool holds = root == "/" || hostPath == root ||
                 (hostPath.size() > root.size() && hostPath.compare(0, root.size(), root) == 0 &&
                  hostPath[root.size()] == '/');
    if (holds && (best < 0 || root.size() > bestLen)) {
      best = i;
      bestLen = root.size();
    }
  }
  if (best >= 0) rest = drives[best].root == "/" ? hostPath : hostPath.substr(bestLen);
  return best;
}

std::string NormalizeHostRoot(std::string root) {
  char buf[PATH_MAX];
  // A root that cannot be resolved is kept as written.
  if (Sys().realpath(root.c_str(), buf) != nullptr) root = buf;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::uint16_t ReportLookFailure(const LookFailure& failure) {
  return SetLookFailure(failure.err, failure.hostPath);
}

// The directory parts of the last absolute DOS paths resolved ("C:\BBS\ECHO\AREA01") and their
// host directories, so that a file opened next in one of them skips the walk to it. A toss or
// scan works in a few directories at a time: the area's, the bases' and the users'.
struct KnownDirectory {
  std::string dos;
  std::string host;
};
constexpr std::size_t kKnownDirectories = 4;
std::array<KnownDirectory, kKnownDirectories> knownDirectories;
std::size_t nextKnown = 0;

void NoteKnownDirectory(std::string_view dosDir, const std::string& hostDir) {
  if (!devices.knownDirectories) return;
  for (KnownDirectory& k : knownDirectories) {
    if (k.dos == dosDir) {
      k.host = hostDir;
      return;
    }
  }
  knownDirectories[nextKnown] = {std::string(dosDir), hostDir};
  nextKnown = (nextKnown + 1) % kKnownDirectories;
}

const KnownDirectory* FindKnownDirectory(std::string_view dosDir) {
  for (const KnownDirectory& k : knownDirectories) {
    if (!k.dos.empty() && k.dos == dosDir) return &k;
  }
  return nullptr;
}

// Splits "X:\...\NAME" into its directory and its name; false for other forms, whose meaning
// depends on the current directory, and for names that are none.
bool SplitAbsolute(std::string_view dosPath, std::string_view& dir, std::string_view& name) {
  if (dosPath.size() < 4 || dosPath[1] != ':' || (dosPath[2] != '\\' && dosPath[2] != '/')) {
    return false;
  }
  std::size_t slash = dosPath.find_last_of("\\/");
  dir = dosPath.substr(0, slash);
  name = dosPath.substr(slash + 1);
  return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string_view::npos;
}

// Splits on '\\' and '/', dropping empty parts.
std::vector<std::string> SplitDosPath(std::string_view path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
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
  abs.drive = currentDrive;
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    char letter = AsciiUpper(dosPath[0]);
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    abs.drive = letter - 'A';
    dosPath.remove_prefix(2);
  }
  const Drive& d = drives[abs.drive];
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

// Resolves the directories of `parts[0..count)` to host names; 0, 3, or the code of a failed
// look left pending. `dirStat`, when given, receives the look at the directory that the
// whole-path stat took.
std::uint16_t ResolveDirs(const AbsolutePath& abs, std::size_t count, std::string& hostDir,
                          std::optional<struct stat>* dirStat = nullptr) {
  hostDir = drives[abs.drive].root;
  if (count == 0) return kDosOk;
  // Directories spelled as on disk, the usual case, cost one look for the whole path, which
  // the lookup in the directory then reuses; only a miss walks them one by one.
  std::string whole = hostDir;
  for (std::size_t i = 0; i < count; ++i) whole = JoinHost(whole, abs.parts[i]);
  struct stat st {};
  if (Sys().stat(whole.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    hostDir = std::move(whole);
    if (dirStat != nullptr) *dirStat = st;
    return kDosOk;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::string actual;
    LookFailure failure;
    if (!FindEntry(hostDir, abs.parts[i], actual, nullptr, failure)) {
      return failure.failed() ? ReportLookFailure(failure)
                              : static_cast<std::uint16_t>(kDosPathNotFound);
    }
    hostDir = JoinHost(hostDir, actual);
  }
  return kDosOk;
}

bool IsHostDirectory(const std::string& path) {
  struct stat st {};
  return Sys().stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool InitDrives(std::string& problem) {
  knownDirectories = {};
  devices.listingCache = !SwitchedOff("VANTOMIR_NO_LISTING_CACHE");
  devices.knownDirectories = !SwitchedOff("VANTOMIR_NO_KNOWN_DIRECTORIES");
  ResetListings(devices.listingCache);
  for (int i = 0; i < kDriveCount; ++i) {
    drives[i] = Drive{};
    std::string var = std::string("QUILLMAR_DRIVE_") + static_cast<char>('A' + i);
    const char* value = Sys().getenv(var.c_str());
    if (value != nullptr && *value != '\0') {
      drives[i].mapped = true;
      drives[i].root = NormalizeHostRoot(value);
    } else if (i == kDefaultDrive) {
      drives[i].mapped = true;
      drives[i].root = "/";
    }
  }
  char buf[PATH_MAX];
  if (Sys().getcwd(buf, sizeof buf) == nullptr) {
    problem = "cannot read the working directory";
    return false;
  }
  std::string cwd = buf;
  std::string rest;
  int best = DriveHolding(cwd, rest);
  if (best < 0) {
    problem = "the working directory " + cwd + " lies on no mapped drive (QUILLMAR_DRIVE_x)";
    return false;
  }
  currentDrive = best;
  drives[best].current = SplitDosPath(rest);
  return true;
}

char CurrentDrive() {
  return static_cast<char>('A' + currentDrive);
}

char DriveLetterOf(std::string_view dosPath) {
  if (dosPath.size() >= 2 && dosPath[1] == ':') return AsciiUpper(dosPath[0]);
  return CurrentDrive();
}

bool DriveRoot(char letter, std::string& hostRoot) {
  letter = AsciiUpper(letter);
  if (letter < 'A' || letter > 'Z' || !drives[letter - 'A'].mapped) return false;
  hostRoot = drives[letter - 'A'].root;
  return true;
}

std::string CurrentDirectory() {
  std::string out;
  out += CurrentDrive();
  out += ":\\";
  const auto& parts = drives[currentDrive].current;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  return out;
}

bool ChangeDirectory(std::string_view dosPath) {
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    char letter = AsciiUpper(dosPath[0]);
    if (letter >= 'A' && letter <= 'Z' && drives[letter - 'A'].mapped) currentDrive = letter - 'A';
  }
  auto abs = ToAbsolute(dosPath);
  std::string hostDir;
  std::uint16_t resolved = kDosPathNotFound;
  if (abs) resolved = ResolveDirs(*abs, abs->parts.size(), hostDir);
  if (resolved == kDosOk && !IsHostDirectory(hostDir)) resolved = kDosPathNotFound;
  if (resolved != kDosOk) {
    SetResolveError(resolved, dosPath);
    return false;
  }
  // Keep the host's spelling of each component, so the path reported matches the disk.
  std::vector<std::string> actualParts;
  std::string walk = drives[abs->drive].root;
  for (const auto& part : abs->parts) {
    // Each part was resolved just above; a look that fails now keeps the part as written.
    EntryFound found = FindInDirectory(walk, part);
    DiscardIoError();
    std::string actual = found.lookup == Lookup::kFound ? found.actual : part;
    walk = JoinHost(walk, actual);
    actualParts.push_back(actual);
  }
  drives[abs->drive].current = std::move(actualParts);
  return true;
}

std::uint16_t ResolveExisting(std::string_view dosPath, std::string& hostPath) {
  auto abs = ToAbsolute(dosPath);
  if (!abs) return kDosPathNotFound;
  if (abs->parts.empty()) {
    hostPath = drives[abs->drive].root;
    return kDosOk;
  }
  std::string hostDir;
  std::optional<struct stat> dirStat;
  if (std::uint16_t err = ResolveDirs(*abs, abs->parts.size() - 1, hostDir, &dirStat)) {
    return err;
  }
  std::string_view dosDir, dosName;
  if (SplitAbsolute(dosPath, dosDir, dosName) && dosDir.find('\0') == std::string_view::npos) {
    NoteKnownDirectory(dosDir, hostDir);
  }
  std::string actual;
  LookFailure failure;
  if (!FindEntry(hostDir, abs->parts.back(), actual, dirStat ? &*dirStat : nullptr, failure)) {
    if (failure.failed()) return ReportLookFailure(failure);
    // A file on the way, or a drive root that is gone, is a missing path. The miss has just
    // listed a real directory, so only the rarer cases cost the extra look.
    bool isDirectory = HasListing(hostDir) || IsHostDirectory(hostDir);
    return isDirectory ? kDosFileNotFound : kDosPathNotFound;
  }
  hostPath = JoinHost(hostDir, actual);
  return kDosOk;
}

namespace {

// The host path of `abs` as far as it exists, the rest as written; `reason` tells why the
// path stops where it does (empty when all of it exists).
std::string WalkAsFarAsItExists(const AbsolutePath& abs, std::string& reason) {
  std::string host = drives[abs.drive].root;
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

// The known directory that holds `dosPath`, and the name in it; null when the path is not one
// of those, or no listing is kept to answer for its names.
const KnownDirectory* KnownDirectoryOf(std::string_view dosPath, std::string_view& name) {
  std::string_view dir;
  if (!devices.listingCache || !SplitAbsolute(dosPath, dir, name)) return nullptr;
  return FindKnownDirectory(dir);
}

}  // namespace

bool HostPathOf(std::string_view dosPath, std::string& hostPath) {
  auto abs = ToAbsolute(dosPath);
  if (!abs) return false;
  std::string reason;
  hostPath = WalkAsFarAsItExists(*abs, reason);
  return true;
}

void SetResolveError(std::uint16_t code, std::string_view dosPath) {
  // A failed look left its own reason pending.
  if (!IsNotFound(code)) return;
  auto abs = ToAbsolute(dosPath);
  if (!abs) {
    char letter = DriveLetterOf(dosPath);
    if (dosPath.find('\0') != std::string_view::npos) {
      SetIoError(code, {}, "a NUL in the name");
    } else {
      SetIoError(code, std::string(1, letter) + ":",
                 "drive not mapped: QUILLMAR_DRIVE_" + std::string(1, letter) + " is not set");
    }
    return;
  }
  std::string reason;
  std::string host = WalkAsFarAsItExists(*abs, reason);
  if (reason.empty()) {
    // All of it is there: then it is not what the caller needed.
    struct stat st {};
    bool there = Sys().stat(host.c_str(), &st) == 0;
    reason = ErrnoText(!there ? ENOENT : S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR);
  }
  SetIoError(code, host, reason);
}

bool ResolveListed(std::string_view dosPath, std::string& hostPath) {
  std::string_view name;
  const KnownDirectory* known = KnownDirectoryOf(dosPath, name);
  if (known == nullptr) return false;
  // A name the listing holds in one spelling is taken as that spelling; whether it is still
  // there is for the open to find out.
  ListedName listed = LookInKeptListing(known->host, name);
  if (!listed.read || listed.spelling.empty()) return false;
  hostPath = JoinHost(known->host, listed.spelling);
  return true;
}

ListedTarget ResolveListedForCreate(std::string_view dosPath) {
  ListedTarget target;
  std::string_view last;
  const KnownDirectory* known = KnownDirectoryOf(dosPath, last);
  if (known == nullptr) return target;
  ListedName listed = LookInKeptListing(known->host, last);
  if (!listed.read || listed.entries != 0) return target;
  target.found = true;
  target.hostDir = known->host;
  target.name = Lower(last);
  target.asWritten = std::string(last);
  return target;
}

std::uint16_t ResolveForCreate(std::string_view dosPath, std::string& hostDir, std::string& name) {
  auto abs = ToAbsolute(dosPath);
  if (!abs || abs->parts.empty()) return kDosPathNotFound;
  std::optional<struct stat> dirStat;
  if (std::uint16_t err = ResolveDirs(*abs, abs->parts.size() - 1, hostDir, &dirStat)) {
    return err;
  }
  std::string_view dosDir, dosName;
  if (SplitAbsolute(dosPath, dosDir, dosName) && dosDir.find('\0') == std::string_view::npos) {
    NoteKnownDirectory(dosDir, hostDir);
  }
  std::string actual;
  LookFailure failure;
  // A name to create needs no second look at its spellings: the spelling it gets when none is
  // found is the lower-case one, which the create itself then meets if it is there. A failed
  // look could hide the name in another spelling, which a create would then stand beside.
  bool found =
      FindEntry(hostDir, abs->parts.back(), actual, dirStat ? &*dirStat : nullptr, failure, false);
  if (failure.failed()) return ReportLookFailure(failure);
  name = found ? actual : Lower(abs->parts.back());
  return kDosOk;
}

std::uint16_t ResolveParent(std::string_view dosPath, std::string& hostDir, std::string& lastName) {
  auto abs = ToAbsolute(dosPath);
  if (!abs) return kDosPathNotFound;
  if (abs->parts.empty()) {
    hostDir = drives[abs->drive].root;
    lastName.clear();
    return kDosOk;
  }
  lastName = abs->parts.back();
  return ResolveDirs(*abs, abs->parts.size() - 1, hostDir);
}

EntryFound FindInDirectory(const std::string& hostDir, std::string_view name) {
  EntryFound found;
  LookFailure failure;
  if (FindEntry(hostDir, name, found.actual, nullptr, failure)) {
    found.lookup = Lookup::kFound;
  } else if (failure.failed()) {
    found.lookup = Lookup::kUnknown;
    found.error = ReportLookFailure(failure);
  }
  return found;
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
  std::string lower = Lower(name);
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

namespace {

// DOS name of a host directory on the drive that holds it (longest root wins); empty when no
// drive holds it.
std::string HostToDosPath(const std::string& hostPath) {
  if (hostPath.empty() || hostPath[0] != '/') return {};
  std::string rest;
  int best = DriveHolding(hostPath, rest);
  if (best < 0) return {};
  std::string out;
  out += static_cast<char>('A' + best);
  out += ":\\";
  auto parts = SplitDosPath(rest);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string GetEnvironment(std::string_view name) {
  std::string key(name);
  const char* value = Sys().getenv(key.c_str());
  if (value == nullptr) return {};
  if (key != "PATH") return value;
  std::string out;
  std::string_view rest = value;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    std::string dos = HostToDosPath(dir);
    // The drive roots are held resolved; an entry spelled through a link to one is not.
    char resolved[PATH_MAX];
    if (dos.empty() && !dir.empty() && Sys().realpath(dir.c_str(), resolved) != nullptr) {
      dos = HostToDosPath(resolved);
    }
    if (!dos.empty()) {
      if (!out.empty()) out += ';';
      out += dos;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

std::string WithoutTrailingBackslashes(std::string_view dosPath) {
  std::string name(dosPath);
  while (name.size() > 1 && name.back() == '\\' && name[name.size() - 2] != ':') name.pop_back();
  return name;
}

std::string DirectoryKey(std::string_view dosDirectory) {
  std::string dir = WithoutTrailingBackslashes(dosDirectory);
  std::string host;
  std::string key = HostPathOf(dir, host) ? host : dir;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return UpperCase(key);
}
