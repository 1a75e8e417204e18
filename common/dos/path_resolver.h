// DOS paths resolved onto host names: existing ones, ones to create, and the directory that
// holds a name; case-insensitive, from the drive table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/dos/dos_failure.h"
#include "common/host/host_path.h"

// Changes drive (when the path has a letter and that drive exists) and then directory.
// A failure leaves error 3 pending.
[[nodiscard]] bool ChangeDirectory(std::string_view dosPath);

// Host path of an existing file or directory; 0, or the DOS error (2 last component missing,
// 3 a directory on the way or the drive missing). Any other code means the look itself failed
// (a listing or a stat of the host): whether the path is there is unknown, and the failure is
// left pending with its host path and reason.
[[nodiscard]] std::uint16_t ResolveExisting(std::string_view dosPath, std::string& hostPath);

// The host path that a DOS path names: what exists spelled as on disk, the rest as written.
// False when its drive is not mapped or it names nothing (a NUL in it).
[[nodiscard]] bool HostPathOf(std::string_view dosPath, std::string& hostPath);

// Leaves `code` pending for a DOS path that did not resolve, with its host path and the reason
// (no such file or directory, not a directory, a drive that is not mapped). A code other than 2
// and 3 is a failed look, whose own reason is pending already and stays.
void SetResolveError(std::uint16_t code, std::string_view dosPath);

// The failure of a DOS path that did not resolve with `code`, as SetResolveError gives it; for a
// failed look, the one it left pending, taken.
[[nodiscard]] DosFailure ResolveFailure(std::uint16_t code, std::string_view dosPath);

// Host directory and name for a file to create: the directories must exist; an existing entry
// in another case is reused, a new one gets its name in lower case.
[[nodiscard]] std::uint16_t ResolveForCreate(std::string_view dosPath, std::string& hostDir,
                                             std::string& name);

// Splits a DOS path into the host directory that holds its last component and that component
// as written (for searches with wildcards). 3 when the directory does not exist.
[[nodiscard]] std::uint16_t ResolveParent(std::string_view dosPath, std::string& hostDir,
                                          std::string& lastName);

// The answer of a look for a name: a fact, or unknown when the look itself failed (a listing or
// a stat of the host that did not answer). Unknown is never to be taken as absent.
enum class Lookup { kFound, kMissing, kUnknown };

struct EntryFound {
  Lookup lookup = Lookup::kMissing;
  std::string actual;       // the entry's name on the host, when found
  std::uint16_t error = 0;  // unknown: the DOS code of the failure, left pending with its reason
};

// The entry of `hostDir` that `name` names, exact case first, then without regard to ASCII
// case. Costs about one system call for a name that does not exist.
[[nodiscard]] EntryFound FindInDirectory(const std::string& hostDir, std::string_view name);

// A directory as DOS tells two apart: without regard to case or to trailing backslashes, a
// relative one taken from the current directory of its drive, so that two names of one
// directory give the same key.
std::string DirectoryKey(std::string_view dosDirectory);
