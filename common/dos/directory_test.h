// Whether a DOS path names an existing directory, as a directory search with mask 0x3F sees it.
#pragma once

#include <string>
#include <string_view>

// Trailing backslashes are ignored; an empty path fails; a bare drive root ("C:\") counts
// when the drive exists.
[[nodiscard]] bool IsDirectory(std::string_view path);

// "  (host path: reason)" for a path that fails IsDirectory: missing, not a directory, or on a
// drive that is not mapped.
std::string DirectoryFailureReason(std::string_view path);
