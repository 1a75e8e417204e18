// users.idx (a binary tree of names) and users.dat (one record per user).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/dos/dos_file.h"

constexpr std::size_t kUserIndexNodeSize = 45;
constexpr std::size_t kIndexKeyOffset = 0;
constexpr std::size_t kIndexKeyCapacity = 36;
constexpr std::size_t kIndexUserOffset = 37;
constexpr std::size_t kLowerLinkOffset = 39;
constexpr std::size_t kHigherLinkOffset = 41;
constexpr std::size_t kIndexDeletedOffset = 44;

constexpr std::size_t kUserRecordSize = 1567;
constexpr std::size_t kMailWaitingOffset = 443;

struct UserIndexNode {
  std::string IndexKey;
  std::uint16_t IndexUser = 0;
  std::int16_t LowerLink = -1;
  std::int16_t HigherLink = -1;
  std::uint8_t IndexDeleted = 0;
};

void DecodeUserIndexNode(const std::uint8_t* bytes, UserIndexNode& node);

// The user number of `name` in dataPath + "users.idx": missing when no node names it (also when
// there is no index), unknown when the index is there but could not be read now, so that the
// caller need not take that for a name that is not in it. Opens and closes the index itself;
// links beyond the file or in a cycle end the search without a match; no error is passed on.
[[nodiscard]] Looked<std::uint16_t> LookUpUser(std::string_view dataPath, std::string_view name);

// The same on an index held open.
[[nodiscard]] Looked<std::uint16_t> LookUpUser(DosFile& index, std::string_view name);

// The lookup on an index already open (the part worth testing and fuzzing).
[[nodiscard]] Looked<std::uint16_t> LookUpUserInIndex(DosFile& index, std::string_view name);

// Raises MailWaiting of user `user` by one (255 wraps to 0), writing only that byte. A user
// beyond the end of users.dat changes nothing. Failed when nothing was written.
DosStatus CountNetmailForUser(DosFile& usersDat, std::uint16_t user);

// MailWaiting of user `user`, read or written alone. Failed when the user has no whole record
// or the byte cannot be moved.
DosStatus ReadMailWaiting(DosFile& usersDat, std::uint16_t user, std::uint8_t& waiting);
DosStatus WriteMailWaiting(DosFile& usersDat, std::uint16_t user, std::uint8_t waiting);

// Whether users.dat holds the whole record of `user`.
[[nodiscard]] Looked<Present> UserRecordExists(DosFile& usersDat, std::uint16_t user);
