// Flushes that put what a run wrote on the disk, in the order that lets it let go of the old.
#pragma once

#include <string_view>

// The directory's entries (names added, renamed or removed) on the disk. Trailing backslashes
// are ignored. False, with the DOS code and the host path pending, when the flush fails.
[[nodiscard]] bool FlushDirectory(std::string_view dosDirectory);

// The file system that holds the directory, to tell whether one flush of it covers a file too.
[[nodiscard]] bool FileSystemIdOf(std::string_view dosDirectory, std::uint64_t& id);

// Everything written to the file system that holds the directory, on the disk: one flush for
// many new files. False as FlushDirectory.
[[nodiscard]] bool FlushFileSystemOf(std::string_view dosDirectory);
