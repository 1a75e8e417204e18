// The run lock: the DOS directory resolved, then locked on the host.
#include "common/dos/run_lock.h"

#include <cerrno>

#include "common/dos/dos_path_parts.h"
#include "common/dos/path_resolver.h"

bool RunLock::Acquire(std::string_view dosDirectory, void (*onWait)(), std::string& failure) {
  failure.clear();
  std::string dir = WithoutTrailingBackslashes(dosDirectory);
  DosResult<std::string> resolved = ResolveExisting(dir);
  if (!resolved) {
    std::string host;
    if (!HostPathOf(dir, host)) host = dir;
    failure = HostFailureText(host, ENOENT);
    return false;
  }
  return lock_.Acquire(resolved.Value(), onWait, failure);
}
