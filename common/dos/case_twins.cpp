// Case twins, found in one listing of the directory.
#include "common/dos/case_twins.h"

#include <dirent.h>

#include <algorithm>
#include <map>

#include "common/dos/path_facts.h"
#include "common/dos/pstring.h"
#include "common/host/syscalls.h"

// Groups the names from one directory walk by upper-case spelling and returns the groups of two or
// more; a missing or unreadable directory gives an empty list, just as one without twins does.
std::vector<std::pair<std::string, std::vector<std::string>>> CaseTwins(
    std::string_view dosDirectory) {
  std::vector<std::pair<std::string, std::vector<std::string>>> twins;
  PathFacts facts = LookAtPath(dosDirectory);
  if (!facts.exists || !facts.directory) return twins;
  DIR* dir = Sys().opendir(facts.hostPath.c_str());
  if (dir == nullptr) return twins;
  std::map<std::string, std::vector<std::string>> byName;
  while (struct dirent* entry = Sys().readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string upper = name;
    for (char& c : upper) c = AsciiUpper(c);
    byName[upper].push_back(name);
  }
  (void)Sys().closedir(dir);
  // The map yields groups in key order and the sort settles the order within each, so the result
  // does not depend on the order readdir gave.
  for (auto& [upper, names] : byName) {
    if (names.size() < 2) continue;
    std::sort(names.begin(), names.end());
    twins.emplace_back(upper, names);
  }
  return twins;
}
