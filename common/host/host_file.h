// Host files under the DOS ones: the mode new files are made with, and whole transfers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// A new file: read and write for its owner, read for the others, before the umask.
constexpr mode_t kNewFileMode = 0644;

// How a whole transfer went: the bytes moved, and the errno of the call that failed, 0 when none
// did. Fewer bytes than asked with no errno: a read that found the end of the file, or a write
// that took nothing.
struct Transfer {
  std::size_t moved = 0;
  int err = 0;
};

// `count` bytes at the current position, which advances; a short transfer is continued and a
// call interrupted by a signal made again, until all have moved, a call fails or one moves none.
[[nodiscard]] Transfer ReadWhole(int fd, void* buffer, std::size_t count);
[[nodiscard]] Transfer WriteWhole(int fd, const void* buffer, std::size_t count);
// The same at `offset`, the position left alone.
[[nodiscard]] Transfer ReadWholeAt(int fd, std::uint64_t offset, void* buffer, std::size_t count);
[[nodiscard]] Transfer WriteWholeAt(int fd, std::uint64_t offset, const void* buffer,
                                    std::size_t count);

// A file this run has just made in `hostDir`, given the owner and group of that directory when
// the run is root's, so that the BBS and the packer, running as the tree's user, can go on
// with it; as any other user nothing changes. 0, or the errno of the call that failed.
[[nodiscard]] int GiveDirectoryOwner(int fd, const std::string& hostDir);
