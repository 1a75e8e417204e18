// New files made unnamed in a host directory, then named whole: linked under their name or,
// where the file system has no unnamed files, written under a temporary name and renamed
// without replacing; never over an existing entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// An unnamed file of `hostDir` holding the bytes, in place of the create of the name: a file no
// other program can see or open yet. On a failed write the file stays open, for its owner to
// close.
struct UnnamedFile {
  int fd = -1;
  int err = 0;  // 0: made and written whole
  bool unsupported = false;
};

UnnamedFile MakeUnnamedFile(const std::string& hostDir, const std::uint8_t* data, std::size_t size);

// Closes an unnamed file, or one failed already, and marks it closed.
void CloseQuietly(int& fd);

enum class Placed { kDone, kTaken, kFailed, kUnsupported };

// How a placing went, with the errno of its failure (0: the bytes fell short, no reason given).
struct Placement {
  Placed how = Placed::kFailed;
  int err = 0;
};

// The bytes of an unnamed file, read back for a file to be made anew elsewhere. False, with the
// errno of the failure in `err` (0: the file ended before its size), when they cannot be had.
[[nodiscard]] bool ReadBack(int fd, std::string& content, int& err);

// The made file `f` linked as `hostPath` (a name in `hostDir`), or the bytes (null: read back
// from `f`) through `temporaryName` in `hostDir` where the file system has no unnamed files.
// kTaken leaves `f` open for another name; every other end closes it.
Placement PlaceMadeFile(UnnamedFile& f, const std::string& hostDir, const std::string& hostPath,
                        const std::uint8_t* data, std::size_t size, std::string_view temporaryName);
