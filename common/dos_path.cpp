// Drive mapping, current directories and the directory listing cache.
#include "common/dos_path.h"

#include <climits>
#include <ctime>

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/directory_watch.h"
#include "common/dos_error.h"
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
  bool watch = true;             // VANTOMIR_NO_WATCH: listings checked by the directory's time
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

std::uint64_t FoldedHash(std::string_view name) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : name) {
    h ^= static_cast<unsigned char>(AsciiUpper(c));
    h *= 1099511628211ull;
  }
  return h;
}

std::string NormalizeHostRoot(std::string root) {
  char buf[PATH_MAX];
  // A root that cannot be resolved is kept as written.
  if (Sys().realpath(root.c_str(), buf) != nullptr) root = buf;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// The listing of one directory as hashes of its folded names: enough to answer "no such
// name" without a scan, and small enough to keep memory flat for big directories. The two
// low bits of each hash tell whether the name is all lower or all upper case, so that the
// usual names (12.msg, GENERAL.HDR) are found without looking at the disk.
struct Listing {
  struct timespec mtime {};
  ino_t inode = 0;
  dev_t device = 0;
  struct timespec stampedAt {};  // when mtime was read
  std::uint64_t checkedAs = 0;   // the number of the last look that found mtime unchanged
  // Read while a watch on the directory told of every entry added since, and kept up with
  // that news: its "no such name" holds without a look at the disk.
  bool watched = false;
  std::vector<std::uint64_t> hashes;  // sorted
};

constexpr std::uint64_t kAllLower = 1;
constexpr std::uint64_t kAllUpper = 2;
constexpr std::uint64_t kCaseBits = kAllLower | kAllUpper;

std::uint64_t ListedHash(std::string_view name) {
  bool lower = true, upper = true;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') lower = false;
    if (c >= 'a' && c <= 'z') upper = false;
  }
  return (FoldedHash(name) & ~kCaseBits) | (lower ? kAllLower : 0) | (upper ? kAllUpper : 0);
}

// The entries of a listing that fold to `name`, and the case bits they all share.
struct ListedMatch {
  int entries = 0;
  std::uint64_t caseBits = kCaseBits;
};

ListedMatch FindListed(const Listing& l, std::string_view name) {
  std::uint64_t key = FoldedHash(name) & ~kCaseBits;
  ListedMatch m;
  for (auto it = std::lower_bound(l.hashes.begin(), l.hashes.end(), key);
       it != l.hashes.end() && (*it & ~kCaseBits) == key; ++it) {
    ++m.entries;
    m.caseBits &= *it;
  }
  return m;
}

// A look at the host that failed otherwise than by finding nothing: what it was about and why.
struct LookFailure {
  int err = 0;
  std::string hostPath;
  bool failed() const { return err != 0; }
  void Note(int e, std::string path) {
    if (failed()) return;  // the first failure is the one that matters
    err = e;
    hostPath = std::move(path);
  }
};

// Whether a failed look at a path answers "not there": anything else leaves it unknown.
bool MeansAbsent(int err) {
  return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG || err == ELOOP;
}

// Leaves the failure pending with its path and reason; its DOS code, never one that reads as
// "not found".
std::uint16_t ReportLookFailure(const LookFailure& failure) {
  SetHostError(failure.err, failure.hostPath);
  std::uint16_t code = DosErrorFromErrno(failure.err);
  return code == kDosFileNotFound || code == kDosPathNotFound
             ? static_cast<std::uint16_t>(kDosReadFault)
             : code;
}

// Directory times move in coarse steps: a change made within the same step as our reading
// leaves the time as it was. Such a listing may miss a name, so its "no" is checked again.
constexpr long long kRacyNanoseconds = 50'000'000;
// Many file systems keep whole seconds (ext3, ext4 with small inodes, network mounts) or two
// (FAT): a time without a fraction is taken to come from such a clock, whose step is that long.
constexpr long long kCoarseStepNanoseconds = 2'000'000'000;

long long StepOf(const struct timespec& mtime) {
  return mtime.tv_nsec == 0 ? kCoarseStepNanoseconds : kRacyNanoseconds;
}

// Looks at directory times taken by the cache, numbered, so that a change can tell whether the
// lookup just before it has looked already.
std::uint64_t listingChecks = 0;

struct timespec Now() {
  struct timespec now {};
  (void)Sys().clock_gettime(CLOCK_REALTIME, &now);  // cannot fail for this clock
  return now;
}

long long NanosecondsBetween(const struct timespec& from, const struct timespec& to) {
  return (static_cast<long long>(to.tv_sec) - from.tv_sec) * 1'000'000'000LL +
         (to.tv_nsec - from.tv_nsec);
}

bool IsRacy(const Listing& l) {
  return NanosecondsBetween(l.mtime, l.stampedAt) < StepOf(l.mtime);
}

std::unordered_map<std::string, Listing> listings;
// With the listing cache off, the one listing read for the lookup at hand, kept by none.
Listing unkept;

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

bool SameStamp(const struct stat& st, const Listing& l) {
  return st.st_ino == l.inode && st.st_mtim.tv_sec == l.mtime.tv_sec &&
         st.st_mtim.tv_nsec == l.mtime.tv_nsec;
}

// `known` is a look at the directory taken moments ago within the same lookup, if any. Null
// when the directory is not there or, with `failure` noted, could not be read.
const Listing* FreshListing(const std::string& hostDir, const struct stat* known = nullptr,
                            LookFailure* failure = nullptr) {
  LookFailure ignored;
  if (failure == nullptr) failure = &ignored;
  struct stat st {};
  if (known != nullptr) {
    st = *known;
  } else if (Sys().stat(hostDir.c_str(), &st) != 0) {
    if (!MeansAbsent(errno)) failure->Note(errno, hostDir);
    return nullptr;
  }
  auto it = listings.find(hostDir);
  // A listing read within the clock step of the last change is read once more when that step
  // is well past, as after a packer has just filled the directory: from then on its "no" holds.
  if (devices.listingCache && it != listings.end() && SameStamp(st, it->second) &&
      (!IsRacy(it->second) || NanosecondsBetween(st.st_mtim, Now()) < StepOf(st.st_mtim))) {
    it->second.checkedAs = ++listingChecks;
    return &it->second;
  }
  DIR* dir = Sys().opendir(hostDir.c_str());
  if (dir == nullptr) {
    if (!MeansAbsent(errno)) failure->Note(errno, hostDir);
    return nullptr;
  }
  Listing fresh;
  fresh.watched = IsWatchedAs(hostDir, st.st_ino, st.st_dev);
  fresh.stampedAt = Now();
  fresh.checkedAs = ++listingChecks;
  fresh.mtime = st.st_mtim;
  fresh.inode = st.st_ino;
  fresh.device = st.st_dev;
  // A listing cut short by a failing read would answer "no such name" for what it missed.
  errno = 0;
  while (struct dirent* e = Sys().readdir(dir)) fresh.hashes.push_back(ListedHash(e->d_name));
  int err = errno;
  (void)Sys().closedir(dir);  // a listing only read
  if (err != 0) {
    failure->Note(err, hostDir);
    return nullptr;
  }
  std::sort(fresh.hashes.begin(), fresh.hashes.end());
  if (!devices.listingCache) return &(unkept = std::move(fresh));
  return &(listings[hostDir] = std::move(fresh));
}

// A name in one case stands for one entry: noting a file that was there already (an open that
// may create, or news of the program's own file) must not count it twice, or its removal would
// leave it listed. A name in mixed case may be a second entry of the same hash: one entry too
// many only costs a look at the disk.
void AddListedName(Listing& l, std::string_view name) {
  auto& h = l.hashes;
  std::uint64_t hash = ListedHash(name);
  auto pos = std::lower_bound(h.begin(), h.end(), hash);
  if ((hash & kCaseBits) == 0 || pos == h.end() || *pos != hash) h.insert(pos, hash);
}

void RestampListing(const std::string& hostDir, Listing& l) {
  struct stat st {};
  l.stampedAt = Now();
  if (Sys().stat(hostDir.c_str(), &st) == 0) {
    l.mtime = st.st_mtim;
    l.inode = st.st_ino;
    l.device = st.st_dev;
  }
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
  listings.clear();
  unkept = {};
  StopWatching();
  knownDirectories = {};
  devices.watch = !SwitchedOff("VANTOMIR_NO_WATCH");
  devices.listingCache = !SwitchedOff("VANTOMIR_NO_LISTING_CACHE");
  devices.knownDirectories = !SwitchedOff("VANTOMIR_NO_KNOWN_DIRECTORIES");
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
  int best = -1;
  std::size_t bestLen = 0;
  for (int i = 0; i < kDriveCount; ++i) {
    if (!drives[i].mapped) continue;
    const std::string& root = drives[i].root;
    bool holds = root == "/" || cwd == root ||
                 (cwd.size() > root.size() && cwd.compare(0, root.size(), root) == 0 &&
                  cwd[root.size()] == '/');
    if (holds && (best < 0 || root.size() > bestLen)) {
      best = i;
      bestLen = root.size();
    }
  }
  if (best < 0) {
    problem = "the working directory " + cwd + " lies on no mapped drive (QUILLMAR_DRIVE_x)";
    return false;
  }
  currentDrive = best;
  std::string rest = drives[best].root == "/" ? cwd : cwd.substr(bestLen);
  drives[best].current = SplitDosPath(rest);
  return true;
}

char CurrentDrive() {
  return static_cast<char>('A' + currentDrive);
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
    bool isDirectory = listings.count(hostDir) != 0 || IsHostDirectory(hostDir);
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

// The listing of the known directory that holds `dosPath`, read once when there is none yet;
// null when the path is not one of those.
const Listing* KnownListing(std::string_view dosPath, const KnownDirectory*& known,
                            std::string_view& name) {
  std::string_view dir;
  if (!devices.listingCache || !SplitAbsolute(dosPath, dir, name)) return nullptr;
  known = FindKnownDirectory(dir);
  if (known == nullptr) return nullptr;
  if (auto it = listings.find(known->host); it != listings.end()) return &it->second;
  // Once per directory: from then on its names are known without a look at the disk.
  return FreshListing(known->host);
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
  if (code != kDosFileNotFound && code != kDosPathNotFound) return;
  auto abs = ToAbsolute(dosPath);
  if (!abs) {
    bool lettered = dosPath.size() >= 2 && dosPath[1] == ':';
    char letter = lettered ? AsciiUpper(dosPath[0]) : CurrentDrive();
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
  const KnownDirectory* known = nullptr;
  std::string_view name;
  const Listing* listing = KnownListing(dosPath, known, name);
  if (listing == nullptr) return false;
  // A name the listing holds in one spelling is taken as that spelling; whether it is still
  // there is for the open to find out.
  ListedMatch m = FindListed(*listing, name);
  if (m.entries != 1 || m.caseBits == 0) return false;
  hostPath = JoinHost(known->host, name);
  std::size_t at = hostPath.size() - name.size();
  for (std::size_t i = at; i < hostPath.size(); ++i) {
    hostPath[i] = (m.caseBits & kAllLower) ? AsciiLower(hostPath[i]) : AsciiUpper(hostPath[i]);
  }
  return true;
}

namespace {

// Keeps the listings of watched directories up with what the watches tell.
class ListingNews : public WatchListener {
 public:
  void EntryAdded(const std::string& hostDir, std::string_view name) override {
    // Most news is of the program's own files, noted already.
    if (auto it = listings.find(hostDir); it != listings.end()) AddListedName(it->second, name);
  }
  void NewsLost(const std::string* hostDir) override {
    if (hostDir != nullptr) {
      listings.erase(*hostDir);
      return;
    }
    // What the lost news would have added is read again; the watch, where it goes on, keeps
    // the new listing up.
    for (auto it = listings.begin(); it != listings.end();) {
      it = it->second.watched ? listings.erase(it) : std::next(it);
    }
  }
};

// The listing of `hostDir` as it stands now when a watch keeps it so (`watched` set), else as
// the cache has it (`seen`: a look at the directory just taken, or null); null when it cannot be
// read. A directory not watched yet is watched first and then listed again, so that no entry can
// come between the listing and the watch.
const Listing* CurrentListing(const std::string& hostDir, const struct stat* seen) {
  ListingNews news;
  TakeWatchNews(news);
  auto it = listings.find(hostDir);
  if (it != listings.end() && it->second.watched) {
    // The watch is on the directory the path led to when it began; a parent renamed or a link
    // pointed elsewhere leads the path to another, of which no news comes. One stat of the
    // directory per new file (a lookup of its name, no search of it) tells, where the caller
    // has not just taken it.
    struct stat st {};
    bool looked = seen != nullptr || Sys().stat(hostDir.c_str(), &st) == 0;
    if (seen != nullptr) st = *seen;
    if (looked && st.st_ino == it->second.inode && st.st_dev == it->second.device) {
      return &it->second;
    }
    listings.erase(it);
    it = listings.end();
  }
  if (devices.watch && StartWatching(hostDir)) {
    listings.erase(hostDir);
    return FreshListing(hostDir);
  }
  return it != listings.end() ? &it->second : FreshListing(hostDir);
}

}  // namespace

bool ResolveListedForCreate(std::string_view dosPath, std::string& hostDir, std::string& name,
                            std::string& asWritten, bool& current, const std::string* seenDir,
                            const struct stat* seen) {
  const KnownDirectory* known = nullptr;
  std::string_view last;
  if (KnownListing(dosPath, known, last) == nullptr) return false;
  bool seenHere = seenDir != nullptr && seen != nullptr && *seenDir == known->host;
  const Listing* listing = CurrentListing(known->host, seenHere ? seen : nullptr);
  if (listing == nullptr || FindListed(*listing, last).entries != 0) return false;
  hostDir = known->host;
  name = Lower(last);
  asWritten = std::string(last);
  current = listing->watched;
  return true;
}

void NoteListedEntryAdded(const std::string& hostDir, const std::string& name) {
  auto it = listings.find(hostDir);
  if (it == listings.end()) return;
  auto& h = it->second.hashes;
  std::uint64_t hash = ListedHash(name);
  h.insert(std::lower_bound(h.begin(), h.end(), hash), hash);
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
  const Listing* listing = nullptr;
  if (listings.count(hostDir) != 0) {
    // A directory listed before answers after one look at its time: a single entry folding
    // to the name, all in one case, is that name in that case (an exact match would be a
    // second entry).
    listing = FreshListing(hostDir, dirStat, &failure);
    if (listing == nullptr) return false;
    ListedMatch m = FindListed(*listing, name);
    if (!IsRacy(*listing)) {
      if (m.entries == 0) return false;
      if (m.entries == 1 && m.caseBits != 0) {
        actual = std::string(name);
        for (char& c : actual) c = (m.caseBits & kAllLower) ? AsciiLower(c) : AsciiUpper(c);
        return true;
      }
    }
  }
  if (there(JoinHost(hostDir, name))) {
    actual = std::string(name);
    return true;
  }
  if (failure.failed()) return false;
  if (listing == nullptr) listing = FreshListing(hostDir, dirStat, &failure);
  if (listing == nullptr) return false;
  std::string lower = Lower(name);
  if (FindListed(*listing, name).entries == 0) {
    if (!IsRacy(*listing) || !lookAtVariants) return false;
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

std::uint64_t ListingChecks() {
  return listingChecks;
}

void NoteChangeComing(const std::string& hostDir, std::uint64_t checkedAfter) {
  auto it = listings.find(hostDir);
  if (it == listings.end()) return;
  // The lookup that led to this change has just looked at the directory.
  if (it->second.checkedAs > checkedAfter) return;
  struct stat st {};
  if (Sys().stat(hostDir.c_str(), &st) != 0 || !SameStamp(st, it->second)) listings.erase(it);
}

void ForgetListing(const std::string& hostDir) {
  listings.erase(hostDir);
}

void NoteEntryAdded(const std::string& hostDir, const std::string& name) {
  auto it = listings.find(hostDir);
  if (it == listings.end()) return;
  AddListedName(it->second, name);
  RestampListing(hostDir, it->second);
}

void NoteEntryRemoved(const std::string& hostDir, const std::string& name) {
  auto it = listings.find(hostDir);
  if (it == listings.end()) return;
  auto& h = it->second.hashes;
  std::uint64_t hash = ListedHash(name);
  auto pos = std::lower_bound(h.begin(), h.end(), hash);
  if (pos != h.end() && *pos == hash) h.erase(pos);
  RestampListing(hostDir, it->second);
}

namespace {

// DOS name of a host directory on the drive that holds it (longest root wins); empty when no
// drive holds it.
std::string HostToDosPath(const std::string& hostPath) {
  if (hostPath.empty() || hostPath[0] != '/') return {};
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
  if (best < 0) return {};
  std::string rest = drives[best].root == "/" ? hostPath : hostPath.substr(bestLen);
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
