// Whether a DOS path names an existing directory, as a directory search with mask 0x3F sees it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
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
  // Why it is not writable: "read-only" (owner write bit clear) or DeniedReason's text.
  std::string refused;
  std::uint64_t size = 0;  // of a file, in bytes
};

// Trailing backslashes are ignored, as by IsDirectory.
PathFacts LookAtPath(std::string_view path);

// Each QUILLMAR_DRIVE_x that names no directory, with its value and why: "QUILLMAR_DRIVE_C
// names /srv/c, which does not exist". Empty when every drive set is a directory.
std::vector<std::string> DriveVariableProblems();

// Writes each of DriveVariableProblems() as a line of its own between `before` and `after`.
void SayDriveVariableProblems(std::string_view before, std::string_view after);

// The file system that holds an existing directory: its device, the bytes free to this user and
// the host path looked at. False when it cannot be told.
bool FileSystemOf(std::string_view dosDirectory, std::uint64_t& device, std::uint64_t& freeBytes,
                  std::string& hostPath);

// The names of an existing directory that differ only in case, each group in the upper-case
// spelling a DOS name has ("GENERAL.HDR" -> {"GENERAL.HDR", "general.hdr"}). A program that
// looks for one of them finds only one.
std::vector<std::pair<std::string, std::vector<std::string>>> CaseTwins(
    std::string_view dosDirectory);

// When the run's user is neither root nor the owner of the DOS directory: that, naming both,
// since what the run makes then belongs to a user the BBS and the packer may not share. Empty
// when the user is one of them or the owner cannot be told.
std::string ForeignUserNote(std::string_view dosDirectory);
