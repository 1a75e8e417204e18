// DOS paths resolved onto host names: existing ones, ones to create, and the directory that
// holds a name; case-insensitive, from the drive table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/dos/dos_failure.h"
#include "common/host/host_path.h"

// Changes drive (when the path has a letter and that drive exists) and then directory; fails
// with 3, as DOS does, when the directory is not there.
[[nodiscard]] DosStatus ChangeDirectory(std::string_view dosPath);

// Host path of an existing file or directory. Nothing there fails with 2 (the last component
// missing) or 3 (a directory on the way or the drive missing), holding only the code: a caller
// that reports it asks ResolveFailure why. Any other code is a look that failed (a listing or a
// stat of the host), with its host path and reason: whether the path is there is unknown.
[[nodiscard]] DosResult<std::string> ResolveExisting(std::string_view dosPath);

// The host path that a DOS path names: what exists spelled as on disk, the rest as written.
// False when its drive is not mapped or it names nothing (a NUL in it).
[[nodiscard]] bool HostPathOf(std::string_view dosPath, std::string& hostPath);

// The failure of a DOS path that did not resolve, told in full: for nothing there (2, 3) its
// host path and the reason (no such file or directory, not a directory, a drive that is not
// mapped); a failed look as it came.
[[nodiscard]] DosFailure ResolveFailure(const DosFailure& failure, std::string_view dosPath);

// A host directory and a name in it.
struct HostPlace {
  std::string hostDir;
  std::string name;
};

// Where a file to create goes: the directories must exist; an existing entry in another case
// is reused, a new one gets its name in lower case. Fails as ResolveExisting.
[[nodiscard]] DosResult<HostPlace> ResolveForCreate(std::string_view dosPath);

// The host directory that holds a DOS path's last component, and that component as written
// (for searches with wildcards). Fails with 3 when the directory does not exist, else as
// ResolveExisting.
[[nodiscard]] DosResult<HostPlace> ResolveParent(std::string_view dosPath);

// The entry of `hostDir` that `name` names (its name on the host), exact case first, then
// without regard to ASCII case; unknown when the look itself failed. Costs about one system
// call for a name that does not exist.
[[nodiscard]] Looked<std::string> FindInDirectory(const std::string& hostDir,
                                                  std::string_view name);

// A directory as DOS tells two apart: without regard to case or to trailing backslashes, a
// relative one taken from the current directory of its drive, so that two names of one
// directory give the same key.
std::string DirectoryKey(std::string_view dosDirectory);
