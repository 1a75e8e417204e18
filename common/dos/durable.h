// Flushes that put what a run wrote on the disk, in the order that lets it let go of the old.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/dos/dos_failure.h"

// The directory's entries (names added, renamed or removed) on the disk. Trailing backslashes
// are ignored.
DosStatus FlushDirectory(std::string_view dosDirectory);

// The file system that holds the directory, to tell whether one flush of it covers a file too.
[[nodiscard]] DosResult<std::uint64_t> FileSystemIdOf(std::string_view dosDirectory);

// Everything written to the file system that holds the directory, on the disk: one flush for
// many new files.
DosStatus FlushFileSystemOf(std::string_view dosDirectory);

// The file systems a run has written on, each put on the disk by one flush, however many
// directories and files of it the run changed.
class FileSystemFlushes {
 public:
  // The directory's file system, to be flushed by the next FlushAll. One that cannot be told is
  // kept as a file system of its own, flushed through that directory.
  void Add(std::string_view dosDirectory);
  // One flush of each file system added since the last FlushAll; the first failure.
  DosStatus FlushAll();
  // Whether the last FlushAll put the directory's file system on the disk; false for one not
  // added before it.
  [[nodiscard]] bool Flushed(std::string_view dosDirectory) const;
  // The failure of the directory's flush; code 0 and no reason when it did not fail.
  [[nodiscard]] DosFailure FailureOf(std::string_view dosDirectory) const;

 private:
  struct System {
    std::uint64_t id = 0;
    bool known = false;
    std::string through;  // a directory on it, to open for the flush
    bool pending = false;
    bool flushed = false;
    DosFailure failure;
  };
  const System* SystemOf(std::string_view dosDirectory) const;
  std::vector<System> systems_;
  std::vector<std::pair<std::string, std::size_t>> directories_;
};
