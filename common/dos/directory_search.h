// The DOS directory search (functions 4Eh / 4Fh) and its patterns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/dos/dos_failure.h"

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
  // Why the last First or Next failed otherwise than by finding nothing: the look's code, host
  // path and reason.
  [[nodiscard]] const DosFailure& LookFailure() const { return failure_; }

 private:
  std::uint16_t Begin(std::string_view dosPattern, std::uint8_t mask, DirEntry& entry,
                      bool namesOnly);
  void CloseListing();
  // A look at `hostPath` that failed with `err`: kept, and its code.
  std::uint16_t LookFailed(int err, const std::string& hostPath);

  void* dir_ = nullptr;
  std::string hostDir_;
  std::string pattern_;
  std::uint8_t mask_ = 0;
  bool single_ = false;
  bool namesOnly_ = false;
  DosFailure failure_;
};

// The attribute, upper-case name and size a search reports for the host entry `name` at
// `hostPath`; false when it has no file behind it or cannot be looked at.
[[nodiscard]] bool EntryAttribute(const std::string& hostPath, std::string_view name,
                                  DirEntry& entry);

// True when `name` matches the DOS pattern (NAME.EXT, * and ?), without regard to case.
[[nodiscard]] bool MatchesDosPattern(std::string_view pattern, std::string_view name);
