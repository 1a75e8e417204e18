// The directory test of the configured paths and of the scan, and why a path failed it.
#include "common/dos/directory_test.h"

#include <cerrno>
#include <string>

#include "common/dos/directory_search.h"
#include "common/dos/dos_error.h"
#include "common/dos/dos_path_parts.h"
#include "common/dos/path_resolver.h"

bool IsDirectory(std::string_view path) {
  std::string name(path);
  bool hadSeparator = !name.empty() && name.back() == '\\';
  while (!name.empty() && name.back() == '\\') name.pop_back();
  if (name.empty()) {
    // "\" alone: the root of the current drive.
    if (!hadSeparator) return false;
    std::string host;
    return ResolveExisting("\\", host) == 0;
  }
  if (name.size() == 2 && name[1] == ':') {
    if (!hadSeparator) return false;
    std::string host;
    return ResolveExisting(name + "\\", host) == 0;
  }
  DirSearch search;
  DirEntry entry;
  if (search.First(name, kAttrAll, entry) != 0) return false;
  return (entry.attribute & kAttrDirectory) != 0;
}

std::string DirectoryFailureReason(std::string_view path) {
  std::string name = WithoutTrailingBackslashes(path);
  if (name.empty()) return "  (no path given)";
  std::string host;
  std::uint16_t err = ResolveExisting(name, host);
  if (err == kDosOk) return "  (" + host + ": " + ErrnoText(ENOTDIR) + ")";
  SetResolveError(err, name);
  DiscardIoError();  // only its reason was wanted
  return LastFailureReason();
}
