// Whether a DOS path names an existing directory, as a directory search with mask 0x3F sees it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Trailing backslashes are ignored; an empty path fails; a bare drive root ("C:\") counts
// when the drive exists.
[[nodiscard]] bool IsDirectory(std::string_view path);

// "  (host path: reason)" for a path that fails IsDirectory: missing, not a directory, or on a
// drive that is not mapped.
std::string DirectoryFailureReason(std::string_view path);

// What the host says about a DOS path, for a sysop checking a set-up. Looking changes nothing.
struct PathFacts {
  bool mapped = false;   // its drive is mapped
  std::string hostPath;  // what exists spelled as on disk, the rest as written
  bool exists = false;
  bool directory = false;
  bool writable = false;  // a file: not read-only and ours to write; a directory: files can be made
  std::uint64_t size = 0;  // of a file, in bytes
};

// Trailing backslashes are ignored, as by IsDirectory.
PathFacts LookAtPath(std::string_view path);

// Each QUILLMAR_DRIVE_x that names no directory, with its value and why: "QUILLMAR_DRIVE_C
// names /srv/c, which does not exist". Empty when every drive set is a directory.
std::vector<std::string> DriveVariableProblems();

// Writes each of DriveVariableProblems() as a line of its own between `before` and `after`.
void SayDriveVariableProblems(std::string_view before, std::string_view after);
