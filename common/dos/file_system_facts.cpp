// The file system of a DOS directory, through stat and statfs.
#include "common/dos/file_system_facts.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include "common/dos/path_facts.h"
#include "common/host/syscalls.h"

// Takes the host path from LookAtPath, asks stat and statfs about it, and fills the three results
// only after both succeed, so a false return leaves the caller's variables untouched.
bool FileSystemOf(std::string_view dosDirectory, std::uint64_t& device, std::uint64_t& freeBytes,
                  std::string& hostPath) {
  PathFacts facts = LookAtPath(dosDirectory);
  if (!facts.exists || !facts.directory) return false;
  struct stat st {};
  struct statfs fs {};
  if (Sys().stat(facts.hostPath.c_str(), &st) != 0) return false;
  if (Sys().statfs(facts.hostPath.c_str(), &fs) != 0) return false;
  device = static_cast<std::uint64_t>(st.st_dev);
  // f_bavail leaves out blocks reserved for root; widening both factors first keeps the product in
  // 64 bits.
  freeBytes = static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_bsize);
  hostPath = facts.hostPath;
  return true;
}
