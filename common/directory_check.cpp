// The directory test used for the configured paths and by the scan.
#include "common/directory_check.h"

#include <string>

#include "common/dos_file.h"
#include "common/dos_path.h"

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
