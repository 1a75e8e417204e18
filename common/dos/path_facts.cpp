// The facts of a DOS path, looked at without a change.
#include "common/dos/path_facts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/dos/dos_error.h"
#include "common/dos/dos_path_parts.h"
#include "common/dos/path_resolver.h"
#include "common/host/syscalls.h"

// Gathers the facts in stages and returns at the first that fails, leaving later fields at their
// defaults: a path that does not resolve is still mapped and has a host path, but exists stays
// false.
PathFacts LookAtPath(std::string_view path) {
  PathFacts facts;
  std::string name = WithoutTrailingBackslashes(path);
  if (name.empty() || !HostPathOf(name, facts.hostPath)) return facts;
  facts.mapped = true;
  DosResult<std::string> resolved = ResolveExisting(name);
  if (!resolved) return facts;
  const std::string& host = resolved.Value();
  facts.hostPath = host;
  struct stat st {};
  if (Sys().stat(host.c_str(), &st) != 0) return facts;
  facts.exists = true;
  facts.directory = S_ISDIR(st.st_mode);
  if (facts.directory) {
    facts.writable = Sys().access(host.c_str(), W_OK | X_OK) == 0;
  } else {
    // The owner-write bit is the read-only attribute, for root too.
    bool readOnly = (st.st_mode & S_IWUSR) == 0;
    // The bit is tested apart from access, which would let root write to a file without it.
    facts.writable = !readOnly && Sys().access(host.c_str(), W_OK) == 0;
    facts.size = static_cast<std::uint64_t>(st.st_size);
    if (readOnly) facts.refused = "read-only";
  }
  // Left for a refusal by access itself: a directory, or a file whose owner-write bit is set.
  if (!facts.writable && facts.refused.empty()) facts.refused = DeniedReason(EACCES, host);
  return facts;
}
