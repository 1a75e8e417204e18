// The known directories: a toss or scan works in a few directories at a time (the area's, the
// bases' and the users'), so a handful is kept.
#include "common/dos/known_directories.h"

#include <array>

#include "common/dos/dos_path_parts.h"
#include "common/host/ascii_case.h"
#include "common/host/host_path.h"
#include "common/host/listing_cache.h"

namespace {

struct KnownDirectory {
  std::string dos;
  std::string host;
};
constexpr std::size_t kKnownDirectories = 4;
std::array<KnownDirectory, kKnownDirectories> knownDirectories;
std::size_t nextKnown = 0;
bool keepKnown = true;
bool listingsKept = true;

const KnownDirectory* FindKnownDirectory(std::string_view dosDir) {
  for (const KnownDirectory& k : knownDirectories) {
    if (!k.dos.empty() && k.dos == dosDir) return &k;
  }
  return nullptr;
}

// The known directory that holds `dosPath`, and the name in it; null when the path is not one
// of those, or no listing is kept to answer for its names.
const KnownDirectory* KnownDirectoryOf(std::string_view dosPath, std::string_view& name) {
  std::string_view dir;
  if (!listingsKept || !SplitAbsolute(dosPath, dir, name)) return nullptr;
  return FindKnownDirectory(dir);
}

}  // namespace

void ResetKnownDirectories(bool keep, bool listings) {
  knownDirectories = {};
  keepKnown = keep;
  listingsKept = listings;
}

void NoteKnownDirectory(std::string_view dosDir, const std::string& hostDir) {
  if (!keepKnown) return;
  for (KnownDirectory& k : knownDirectories) {
    if (k.dos == dosDir) {
      k.host = hostDir;
      return;
    }
  }
  knownDirectories[nextKnown] = {std::string(dosDir), hostDir};
  nextKnown = (nextKnown + 1) % kKnownDirectories;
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
  target.name = AsciiLowerCase(last);
  target.asWritten = std::string(last);
  return target;
}
