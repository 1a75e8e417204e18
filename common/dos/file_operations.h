// Files taken whole by their DOS names: their size, delete, rename, and whether they are there.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/dos/dos_failure.h"
#include "common/dos/path_resolver.h"

// The size in bytes of the file of that name: found, missing, or unknown with why.
[[nodiscard]] Looked<std::uint64_t> FileSizeOf(std::string_view dosName);

// Function 41h: deletes one file; read-only 5, missing 2 or 3.
[[nodiscard]] DosStatus DeleteFile(std::string_view dosName);

// Puts the file `from` in the place of `to` in one step (an existing `to` is replaced), so
// that a reader sees either the old file or the new one. Both in one directory.
[[nodiscard]] DosStatus RenameFile(std::string_view from, std::string_view to);

// Whether the path names an existing file or directory; unknown when the look failed, which is
// never to be taken as absent.
[[nodiscard]] Looked<Present> LookForPath(std::string_view dosName);
