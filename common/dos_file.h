// Record-oriented files in the shared read/write mode, and the DOS file and directory services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/dos_path.h"

// One open DOS file with a record size. Failures leave a DOS code pending (dos_error.h) and
// raise nothing; the destructor closes.
class DosFile {
 public:
  static constexpr std::uint64_t kUnknownPlace = UINT64_MAX;

  DosFile() = default;
  ~DosFile();
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;

  // Opens an existing file for shared reading and writing; never creates; a read-only file
  // fails with 5.
  [[nodiscard]] bool OpenExisting(std::string_view dosName, std::uint32_t recordSize);
  // Opens an existing file for reading only; a read-only file is fine here.
  [[nodiscard]] bool OpenForReading(std::string_view dosName, std::uint32_t recordSize);
  // Creates the file, or empties an existing one.
  [[nodiscard]] bool Create(std::string_view dosName, std::uint32_t recordSize);
  // Creates the file only when no file of that name (in any case) exists; fails with 5 else.
  [[nodiscard]] bool CreateNew(std::string_view dosName, std::uint32_t recordSize);
  // Opens for shared reading and appending, creating the file when none of that name exists
  // (a file another writer creates meanwhile is opened, never emptied). Every write of such a
  // file goes to its end, positioned ones too: use AppendBytes.
  [[nodiscard]] bool OpenForAppend(std::string_view dosName, std::uint32_t recordSize);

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
  bool OpenResolved(std::string_view dosName, int flags, std::uint32_t recordSize);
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

// The size in bytes of the file of that name: kFound with `size`, kMissing (size 0), or
// kUnknown (size 0). A failed open leaves nothing pending; a failed look at the size does.
Lookup FileSizeOf(std::string_view dosName, std::uint64_t& size);

// Function 41h: deletes one file; read-only 5, missing 2 or 3.
[[nodiscard]] bool DeleteFile(std::string_view dosName);

// Puts the file `from` in the place of `to` in one step (an existing `to` is replaced), so
// that a reader sees either the old file or the new one. Both in one directory.
[[nodiscard]] bool RenameFile(std::string_view from, std::string_view to);

// Whether the path names an existing file or directory; unknown (its failure pending) when the
// look failed, which is never to be taken as absent.
[[nodiscard]] Lookup LookForPath(std::string_view dosName);

// DOS attribute bits as the directory search reports them.
enum DosAttribute : std::uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrAll = 0x3F,
};

struct DirEntry {
  std::string name;  // upper case, as DOS reports it
  std::uint8_t attribute = 0;
  std::uint32_t size = 0;
};

// Functions 4Eh / 4Fh: walks the entries that match a NAME.EXT pattern with * and ?, among
// normal files plus the hidden, system and directory entries the mask admits. The listing is
// read as the walk goes, so a big directory costs no memory.
class DirSearch {
 public:
  DirSearch() = default;
  ~DirSearch();
  DirSearch(const DirSearch&) = delete;
  DirSearch& operator=(const DirSearch&) = delete;

  // 0 and the first entry, or the DOS code (2 / 18 nothing found, 3 no such directory).
  [[nodiscard]] std::uint16_t First(std::string_view dosPattern, std::uint8_t mask,
                                    DirEntry& entry);
  // As First, for a walk that needs the names only: a wildcard walk then admits plain files
  // and directories by the type the listing gives, without a look at each entry, and reports
  // neither the read-only bit nor the size.
  [[nodiscard]] std::uint16_t FirstName(std::string_view dosPattern, std::uint8_t mask,
                                        DirEntry& entry);
  [[nodiscard]] std::uint16_t Next(DirEntry& entry);

 private:
  std::uint16_t Begin(std::string_view dosPattern, std::uint8_t mask, DirEntry& entry,
                      bool namesOnly);
  void CloseListing();

  void* dir_ = nullptr;
  std::string hostDir_;
  std::string pattern_;
  std::uint8_t mask_ = 0;
  bool single_ = false;
  bool namesOnly_ = false;
};

// True when `name` matches the DOS pattern (NAME.EXT, * and ?), without regard to case.
[[nodiscard]] bool MatchesDosPattern(std::string_view pattern, std::string_view name);

// The file control block of function 13h: the drive byte (0 the current drive, 1 A:, 2 B:, ...)
// and the name as 8 + 3 characters padded with blanks; the rest is not looked at here.
constexpr std::size_t kFcbSize = 37;
constexpr std::size_t kFcbDriveOffset = 0;
constexpr std::size_t kFcbNameOffset = 1;
constexpr std::size_t kFcbNameSize = 8;
constexpr std::size_t kFcbExtensionOffset = 9;
constexpr std::size_t kFcbExtensionSize = 3;

// The drive byte of a file control block for drive 'A'..'Z'.
constexpr std::uint8_t FcbDrive(char letter) {
  return static_cast<std::uint8_t>(letter - 'A' + 1);
}

// What function 13h gives back in AL.
constexpr std::uint8_t kFcbDeleted = 0;
constexpr std::uint8_t kFcbNoneDeleted = 255;

// Function 13h: deletes the files of the block's name in the current directory of the drive
// in its drive byte. kFcbDeleted when one was deleted, kFcbNoneDeleted else. `deleted` and
// `kept`, when given, count the matching files that went and those that stayed; the first that
// stayed is named, with LastFailureReason's text of why.
struct WildcardDeleteCounts {
  std::uint32_t deleted = 0;
  std::uint32_t kept = 0;
  std::string firstKept;
  std::string firstKeptReason;
};
[[nodiscard]] std::uint8_t WildcardDelete(const std::uint8_t* fcb,
                                          WildcardDeleteCounts* counts = nullptr);
