// The facts of a DOS path that the set-up check shows: where it lies, what it is, whether it can
// be written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
