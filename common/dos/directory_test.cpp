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
    return ResolveExisting("\\").Ok();
  }
  if (name.size() == 2 && name[1] == ':') {
    if (!hadSeparator) return false;
    return ResolveExisting(name + "\\").Ok();
  }
  DirSearch search;
  DirEntry entry;
  if (search.First(name, kAttrAll, entry) != 0) return false;
  return (entry.attribute & kAttrDirectory) != 0;
}

std::string DirectoryFailureReason(std::string_view path) {
  std::string name = WithoutTrailingBackslashes(path);
  if (name.empty()) return "  (no path given)";
  DosResult<std::string> resolved = ResolveExisting(name);
  if (resolved) return "  (" + resolved.Value() + ": " + ErrnoText(ENOTDIR) + ")";
  return ResolveFailure(resolved.Failure(), name).Reason();
}
