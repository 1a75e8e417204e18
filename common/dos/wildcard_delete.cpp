// The wildcard delete on the host: the matching files of one directory unlinked as its listing
// is walked.
#include "common/dos/wildcard_delete.h"

#include <dirent.h>

#include <cerrno>

#include "common/dos/directory_search.h"
#include "common/dos/dos_error.h"
#include "common/dos/path_resolver.h"
#include "common/host/listing_cache.h"
#include "common/host/syscalls.h"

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
  DosResult<HostPlace> parent = ResolveParent(where + pattern);
  if (!parent) return kFcbNoneDeleted;
  const std::string& hostDir = parent.Value().hostDir;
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
      DosFailure why =
          readOnly ? DosFailure{kDosAccessDenied, host, "read-only"} : HostFailure(errno, host);
      counts->firstKeptReason = why.Reason();
    }
  }
  (void)Sys().closedir(dir);  // a listing only read
  ForgetListing(hostDir);
  return deletedAny ? kFcbDeleted : kFcbNoneDeleted;
}
