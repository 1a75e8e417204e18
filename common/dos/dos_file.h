// Record-oriented files in the shared read/write mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/dos/dos_failure.h"

// Whole records moved by a block transfer, also when it fell short, which is its failure.
struct RecordsMoved {
  std::uint32_t records = 0;
  DosStatus status;
};

// Bytes read up to a count, also when the read failed part way.
struct BytesRead {
  std::size_t bytes = 0;
  DosStatus status;
};

// Where an append went and how much of it: `landedAt` is empty when nothing went, or when the
// bytes went but their place cannot be told.
struct Appended {
  std::optional<std::uint64_t> landedAt;
  std::size_t written = 0;
  DosStatus status;
};

// One open DOS file with a record size. Every operation that can fail answers with its failure;
// nothing raises; the destructor closes.
class DosFile {
 public:
  DosFile() = default;
  ~DosFile();
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;

  // The opens answer with their failure and leave nothing pending.
  // Opens an existing file for shared reading and writing; never creates; a read-only file
  // fails with 5.
  [[nodiscard]] DosStatus OpenExisting(std::string_view dosName, std::uint32_t recordSize);
  // Opens an existing file for reading only; a read-only file is fine here.
  [[nodiscard]] DosStatus OpenForReading(std::string_view dosName, std::uint32_t recordSize);
  // Creates the file, or empties an existing one.
  [[nodiscard]] DosStatus Create(std::string_view dosName, std::uint32_t recordSize);
  // Creates the file only when no file of that name (in any case) exists; fails with 5 else.
  [[nodiscard]] DosStatus CreateNew(std::string_view dosName, std::uint32_t recordSize);
  // Opens for shared reading and appending, creating the file when none of that name exists
  // (a file another writer creates meanwhile is opened, never emptied). Every write of such a
  // file goes to its end, positioned ones too: use AppendBytes.
  [[nodiscard]] DosStatus OpenForAppend(std::string_view dosName, std::uint32_t recordSize);

  bool IsOpen() const { return fd_ >= 0; }

  // One record at the current position, which advances; short read 100, short write 101.
  DosStatus ReadRecord(std::uint8_t* record);
  DosStatus WriteRecord(const std::uint8_t* record);
  // Whole records transferred; a short transfer fails with 100 / 101.
  [[nodiscard]] RecordsMoved BlockRead(std::uint8_t* buffer, std::uint32_t count);
  [[nodiscard]] RecordsMoved BlockWrite(const std::uint8_t* buffer, std::uint32_t count);
  // Next access at record × record size.
  DosStatus Seek(std::uint32_t record);
  // Whole records in the file.
  [[nodiscard]] DosResult<std::uint64_t> Size();

  // Byte-level access for partial record updates and undo, independent of the position.
  DosStatus ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count);
  DosStatus WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t count);
  // Reads up to `count` bytes at `offset`; fewer at the end of the file is no failure.
  [[nodiscard]] BytesRead ReadUpTo(std::uint64_t offset, std::uint8_t* buffer, std::size_t count);
  // Size in bytes.
  [[nodiscard]] DosResult<std::uint64_t> ByteSize();
  // Size in bytes as the open found it, for a file read once through (no system call).
  std::int64_t ByteSizeAtOpen() const { return sizeAtOpen_; }
  // Cuts the file to `bytes`.
  DosStatus TruncateBytes(std::uint64_t bytes);
  // What was written to the file (and its size) on the disk; not its name, which the
  // directory's flush makes durable.
  DosStatus Flush();
  // On a file opened for appending: the bytes go to the end in one write, so that another
  // writer's append never interleaves with them. A short write fails with 101 and tells how
  // many went.
  [[nodiscard]] Appended AppendBytes(const std::uint8_t* buffer, std::size_t count);

  // 103 when not open.
  DosStatus Close();

 private:
  DosStatus OpenResolved(std::string_view dosName, int flags, std::uint32_t recordSize);
  // The file `name` in `dir` opened by an open that may make it, given its directory's owner
  // and told to the listing.
  DosStatus OpenMadeNow(const std::string& dir, const std::string& name, int flags,
                        std::uint32_t recordSize);
  // The open file given its directory's owner (host_file.h); on a failure it is closed, and
  // removed when `madeNow`.
  DosStatus TakeDirectoryOwner(const std::string& hostDir, bool madeNow);
  // `openErrno`, when given, receives the errno of an open that failed.
  DosStatus OpenHost(const std::string& hostPath, int flags, std::uint32_t recordSize,
                     int* openErrno = nullptr);

  int fd_ = -1;
  std::string hostPath_;  // what a failure names
  std::uint32_t recordSize_ = 1;
  std::int64_t sizeAtOpen_ = 0;
};
