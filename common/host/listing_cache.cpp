// The listing cache of the host layer: what each directory held when it was last read, and
// whether that can still be trusted for "no such name".
#include "common/host/listing_cache.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <unordered_map>
#include <vector>

#include "common/host/ascii_case.h"
#include "common/host/syscalls.h"

namespace {

// The listing of one directory as hashes of its folded names: enough to answer "no such
// name" without a scan, and small enough to keep memory flat for big directories. The two
// low bits of each hash tell whether the name is all lower or all upper case, so that the
// usual names (12.msg, GENERAL.HDR) are found without looking at the disk.
struct Listing {
  struct timespec mtime {};
  ino_t inode = 0;
  dev_t device = 0;
  struct timespec stampedAt {};       // when mtime was read
  std::uint64_t checkedAs = 0;        // the number of the last look that found mtime unchanged
  std::vector<std::uint64_t> hashes;  // sorted
};

constexpr std::uint64_t kAllLower = 1;
constexpr std::uint64_t kAllUpper = 2;
constexpr std::uint64_t kCaseBits = kAllLower | kAllUpper;

std::uint64_t FoldedHash(std::string_view name) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : name) {
    h ^= static_cast<unsigned char>(AsciiUpper(c));
    h *= 1099511628211ull;
  }
  return h;
}

std::uint64_t ListedHash(std::string_view name) {
  bool lower = true, upper = true;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') lower = false;
    if (c >= 'a' && c <= 'z') upper = false;
  }
  return (FoldedHash(name) & ~kCaseBits) | (lower ? kAllLower : 0) | (upper ? kAllUpper : 0);
}

// Directory times move in coarse steps: a change made within the same step as our reading
// leaves the time as it was. Such a listing may miss a name, so its "no" is checked again.
constexpr long long kFineStepNanoseconds = 50'000'000;
// Many file systems keep whole seconds (ext3, ext4 with small inodes, network mounts) or two
// (FAT): a time without a fraction is taken to come from such a clock, whose step is that long.
constexpr long long kCoarseStepNanoseconds = 2'000'000'000;

long long StepOf(const struct timespec& mtime) {
  return mtime.tv_nsec == 0 ? kCoarseStepNanoseconds : kFineStepNanoseconds;
}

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

bool SameStamp(const struct stat& st, const Listing& l) {
  return st.st_ino == l.inode && st.st_mtim.tv_sec == l.mtime.tv_sec &&
         st.st_mtim.tv_nsec == l.mtime.tv_nsec;
}

struct Cache {
  bool keep = true;
  std::unordered_map<std::string, Listing> listings;
  // With no listing kept, the one read for the lookup at hand.
  Listing unkept;
  // Looks at directory times taken by the cache, numbered, so that a change can tell whether
  // the lookup just before it has looked already.
  std::uint64_t checks = 0;
};
Cache cache;

// What `listing` holds of `name`; null for a directory not read.
ListedName Answer(const Listing* listing, std::string_view name) {
  ListedName answer;
  if (listing == nullptr) return answer;
  answer.read = true;
  answer.racy = IsRacy(*listing);
  std::uint64_t key = FoldedHash(name) & ~kCaseBits;
  std::uint64_t caseBits = kCaseBits;
  for (auto it = std::lower_bound(listing->hashes.begin(), listing->hashes.end(), key);
       it != listing->hashes.end() && (*it & ~kCaseBits) == key; ++it) {
    ++answer.entries;
    caseBits &= *it;
  }
  // One entry in one case is the name in that case (an exact match would be a second entry).
  if (answer.entries == 1 && caseBits != 0) {
    answer.spelling = std::string(name);
    for (char& c : answer.spelling) {
      if ((caseBits & kAllLower) != 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if ((caseBits & kAllLower) == 0) c = AsciiUpper(c);
    }
  }
  return answer;
}

// The kept listing while the directory's time is unchanged, else one read now; null when the
// directory is not there or, with `failure` noted, could not be read. `known`: a look at the
// directory taken moments ago within the same lookup, if any.
const Listing* FreshListing(const std::string& hostDir, const struct stat* known,
                            LookFailure& failure) {
  struct stat st {};
  if (known != nullptr) {
    st = *known;
  } else if (Sys().stat(hostDir.c_str(), &st) != 0) {
    if (!MeansAbsent(errno)) failure.Note(errno, hostDir);
    return nullptr;
  }
  auto it = cache.listings.find(hostDir);
  // A listing read within the clock step of the last change is read once more when that step
  // is well past, as after a packer has just filled the directory: from then on its "no" holds.
  if (cache.keep && it != cache.listings.end() && SameStamp(st, it->second) &&
      (!IsRacy(it->second) || NanosecondsBetween(st.st_mtim, Now()) < StepOf(st.st_mtim))) {
    it->second.checkedAs = ++cache.checks;
    return &it->second;
  }
  DIR* dir = Sys().opendir(hostDir.c_str());
  if (dir == nullptr) {
    if (!MeansAbsent(errno)) failure.Note(errno, hostDir);
    return nullptr;
  }
  Listing fresh;
  fresh.stampedAt = Now();
  fresh.checkedAs = ++cache.checks;
  fresh.mtime = st.st_mtim;
  fresh.inode = st.st_ino;
  fresh.device = st.st_dev;
  // A listing cut short by a failing read would answer "no such name" for what it missed.
  errno = 0;
  while (struct dirent* e = Sys().readdir(dir)) fresh.hashes.push_back(ListedHash(e->d_name));
  int err = errno;
  (void)Sys().closedir(dir);  // a listing only read
  if (err != 0) {
    failure.Note(err, hostDir);
    return nullptr;
  }
  std::sort(fresh.hashes.begin(), fresh.hashes.end());
  if (!cache.keep) return &(cache.unkept = std::move(fresh));
  return &(cache.listings[hostDir] = std::move(fresh));
}

// The one way a name comes into a listing. A name in one case stands for one entry: noting a
// file that was there already (an open that may create, or news of the program's own file)
// must not count it twice, or its removal would leave it listed. A name in mixed case may be a
// second entry of the same hash: one entry too many only costs a look at the disk.
void AddListedName(Listing& l, std::string_view name) {
  auto& h = l.hashes;
  std::uint64_t hash = ListedHash(name);
  auto pos = std::lower_bound(h.begin(), h.end(), hash);
  if ((hash & kCaseBits) == 0 || pos == h.end() || *pos != hash) h.insert(pos, hash);
}

// The program's own change has moved the directory's time.
void RestampListing(const std::string& hostDir, Listing& l) {
  struct stat st {};
  l.stampedAt = Now();
  if (Sys().stat(hostDir.c_str(), &st) == 0) {
    l.mtime = st.st_mtim;
    l.inode = st.st_ino;
    l.device = st.st_dev;
  }
}

}  // namespace

bool MeansAbsent(int err) {
  return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG || err == ELOOP;
}

void ResetListings(bool keep) {
  cache.listings.clear();
  cache.unkept = {};
  cache.keep = keep;
}

bool HasListing(const std::string& hostDir) {
  return cache.listings.count(hostDir) != 0;
}

ListedName LookInListing(const std::string& hostDir, std::string_view name, const struct stat* seen,
                         LookFailure& failure) {
  return Answer(FreshListing(hostDir, seen, failure), name);
}

ListedName LookInKeptListing(const std::string& hostDir, std::string_view name) {
  if (!cache.keep) return {};
  auto it = cache.listings.find(hostDir);
  if (it != cache.listings.end()) return Answer(&it->second, name);
  // Once per directory: from then on its names are known without a look at the disk.
  LookFailure ignored;  // the caller asks the disk, which tells
  return Answer(FreshListing(hostDir, nullptr, ignored), name);
}

std::uint64_t ListingChecks() {
  return cache.checks;
}

void NoteChangeComing(const std::string& hostDir, std::uint64_t checkedAfter) {
  auto it = cache.listings.find(hostDir);
  if (it == cache.listings.end()) return;
  // The lookup that led to this change has just looked at the directory.
  if (it->second.checkedAs > checkedAfter) return;
  struct stat st {};
  if (Sys().stat(hostDir.c_str(), &st) != 0 || !SameStamp(st, it->second)) {
    cache.listings.erase(it);
  }
}

void ForgetListing(const std::string& hostDir) {
  cache.listings.erase(hostDir);
}

void NoteEntryAdded(const std::string& hostDir, std::string_view name) {
  auto it = cache.listings.find(hostDir);
  if (it == cache.listings.end()) return;
  AddListedName(it->second, name);
  RestampListing(hostDir, it->second);
}

void NoteEntryRemoved(const std::string& hostDir, std::string_view name) {
  auto it = cache.listings.find(hostDir);
  if (it == cache.listings.end()) return;
  auto& h = it->second.hashes;
  std::uint64_t hash = ListedHash(name);
  auto pos = std::lower_bound(h.begin(), h.end(), hash);
  if (pos != h.end() && *pos == hash) h.erase(pos);
  RestampListing(hostDir, it->second);
}
