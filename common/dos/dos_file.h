// Record-oriented files in the shared read/write mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/dos/dos_failure.h"

// One open DOS file with a record size. The opens answer with their failure; the other
// operations' failures leave a DOS code pending (dos_error.h). Nothing raises; the destructor
// closes.
class DosFile {
 public:
  static constexpr std::uint64_t kUnknownPlace = UINT64_MAX;

  DosFile() = default;
  ~DosFile();
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;

  // The opens answer with their failure and leave the pending register as they found it.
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
  [[nodiscard]] bool ReadRecord(std::uint8_t* record);
  [[nodiscard]] bool WriteRecord(const std::uint8_t* record);
  // Whole records transferred; a short transfer leaves 100 / 101 pending.
  [[nodiscard]] std::uint32_t BlockRead(std::uint8_t* buffer, std::uint32_t count);
  [[nodiscard]] std::uint32_t BlockWrite(const std::uint8_t* buffer, std::uint32_t count);
  // Next access at record × record size.
  [[nodiscard]] bool Seek(std::uint32_t record);
  // Whole records in the file; -1 when it cannot be told.
  [[nodiscard]] std::int64_t Size();

  // Byte-level access for partial record updates and undo, independent of the position.
  [[nodiscard]] bool ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count);
  [[nodiscard]] bool WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t count);
  // Reads up to `count` bytes at `offset`; fewer at the end of the file is no failure.
  [[nodiscard]] bool ReadUpTo(std::uint64_t offset, std::uint8_t* buffer, std::size_t count,
                              std::size_t& got);
  // Size in bytes; -1 when it cannot be told.
  [[nodiscard]] std::int64_t ByteSize();
  // Size in bytes as the open found it, for a file read once through (no system call).
  std::int64_t ByteSizeAtOpen() const { return sizeAtOpen_; }
  // Cuts the file to `bytes`.
  [[nodiscard]] bool TruncateBytes(std::uint64_t bytes);
  // What was written to the file (and its size) on the disk; not its name, which the
  // directory's flush makes durable.
  [[nodiscard]] bool Flush();
  // The file system the file lies on, as FileSystemIdOf tells it of a directory.
  [[nodiscard]] bool FileSystemId(std::uint64_t& id);
  // On a file opened for appending: the bytes go to the end in one write, so that another
  // writer's append never interleaves with them. `landedAt` is the offset where they went and
  // `written` how many went (fewer on a short write, which leaves 101 pending and returns false).
  // When the bytes went but their place cannot be learnt, `landedAt` is kUnknownPlace.
  [[nodiscard]] bool AppendBytes(const std::uint8_t* buffer, std::size_t count,
                                 std::uint64_t& landedAt, std::size_t& written);

  // 103 when not open.
  [[nodiscard]] bool Close();

 private:
  // The opens, their failure left pending.
  bool OpenResolved(std::string_view dosName, int flags, std::uint32_t recordSize);
  bool CreateOrEmpty(std::string_view dosName, std::uint32_t recordSize);
  bool CreateOnlyNew(std::string_view dosName, std::uint32_t recordSize);
  bool OpenOrCreateForAppend(std::string_view dosName, std::uint32_t recordSize);
  // The open file given its directory's owner (host_file.h); on a failure it is closed, and
  // removed when `madeNow`.
  bool TakeDirectoryOwner(const std::string& hostDir, bool madeNow);
  // `openErrno`, when given, receives the errno of an open that failed.
  bool OpenHost(const std::string& hostPath, int flags, std::uint32_t recordSize,
                int* openErrno = nullptr);

  int fd_ = -1;
  std::string hostPath_;  // what a failure names
  std::uint32_t recordSize_ = 1;
  std::int64_t sizeAtOpen_ = 0;
};
