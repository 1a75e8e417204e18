// New files of DOS names that appear whole or not at all and never over an existing entry: made
// unnamed in a batch that one flush puts on the disk before each is named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/dos/dos_failure.h"

// New files of one directory, made unnamed (no other program can see or open them) and kept so
// until one flush has put them all on the disk; then each is named in turn, so that no name
// ever stands for an empty or short file, not even after a power cut. Files not placed vanish
// with the object.
class UnnamedFilesBatch {
 public:
  UnnamedFilesBatch() = default;
  ~UnnamedFilesBatch();
  UnnamedFilesBatch(const UnnamedFilesBatch&) = delete;
  UnnamedFilesBatch& operator=(const UnnamedFilesBatch&) = delete;

  // Empties the batch, for files of the DOS directory `dosDirectory`.
  void Start(std::string_view dosDirectory);

  std::size_t Count() const { return files_.size(); }

  // Makes a file of the bytes; a failure is told when it is placed. Where no unnamed file can
  // be made, the bytes are kept and the file is made, and flushed on its own, at its placing.
  void Add(const std::uint8_t* data, std::size_t size);

  // Every file made so far on the disk, in one flush of its file system (`flushedAll` tells that
  // the flush was made: none is where no file is unnamed), or the flush's failure.
  DosStatus MakeDurable(bool& flushedAll);

  // File `i` under `dosName` (a name in the started directory), never in the place of an
  // existing entry: its unnamed file linked under the name or, where the file system has no
  // unnamed files, its bytes written to `temporaryName` (as the host spells it) in that
  // directory (a leftover of that name is removed first), which is then renamed without
  // replacing. Done when the file is there; failed with kDosFileExists, the file kept for
  // another name; else failed with no file under either name.
  DosStatus Place(std::size_t i, std::string_view dosName, std::string_view temporaryName);
  // Lets go of file `i` without placing it.
  void Drop(std::size_t i);
  void Clear();

 private:
  DosStatus PlaceFile(std::size_t i, std::string_view dosName, std::string_view temporaryName);

  struct File {
    std::string content;  // only where the bytes are not in an unnamed file
    int fd = -1;
    int err = 0;
    bool unsupported = false;
    bool remake = false;
  };
  std::vector<File> files_;
  std::string dosDir_;
  std::string hostDir_;
};
