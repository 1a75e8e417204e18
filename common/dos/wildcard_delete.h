// Function 13h: the delete of every file a file control block's name matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
// stayed is named, with the "  (host path: reason)" text of why.
struct WildcardDeleteCounts {
  std::uint32_t deleted = 0;
  std::uint32_t kept = 0;
  std::string firstKept;
  std::string firstKeptReason;
};
[[nodiscard]] std::uint8_t WildcardDelete(const std::uint8_t* fcb,
                                          WildcardDeleteCounts* counts = nullptr);
