// Files taken whole by their DOS names: their size, delete, rename, and whether they are there.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/dos/path_resolver.h"

// The size in bytes of the file of that name: kFound with `size`, kMissing (size 0), or
// kUnknown (size 0). A failed open leaves nothing pending; a failed look at the size does.
Lookup FileSizeOf(std::string_view dosName, std::uint64_t& size);

// Function 41h: deletes one file; read-only 5, missing 2 or 3.
[[nodiscard]] bool DeleteFile(std::string_view dosName);

// Puts the file `from` in the place of `to` in one step (an existing `to` is replaced), so
// that a reader sees either the old file or the new one. Both in one directory.
[[nodiscard]] bool RenameFile(std::string_view from, std::string_view to);

// Whether the path names an existing file or directory; unknown (its failure pending) when the
// look failed, which is never to be taken as absent.
[[nodiscard]] Lookup LookForPath(std::string_view dosName);
