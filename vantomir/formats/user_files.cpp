// The users.idx name tree and the MailWaiting count of users.dat.
#include "vantomir/formats/user_files.h"

#include "common/dos/bytes.h"
#include "common/dos/dos_error.h"
#include "common/dos/pstring.h"

// Finds a user's number by name in a binary tree kept in one file, and reads, writes or raises a
// one-byte mail count in the fixed-size records of another. The lookup works on an index it opens
// itself or on one held open, and walks from node 0 along signed links. The count functions ask
// UserRecordExists first, so that a number past the last record is turned away before the byte is
// moved. Missing and unknown stay apart all the way, so a failed read does not pass for an absent
// name.
static_assert(kIndexDeletedOffset + 1 == kUserIndexNodeSize, "the node fields fill 45 bytes");
static_assert(kMailWaitingOffset < kUserRecordSize, "MailWaiting lies in the user record");

void DecodeUserIndexNode(const std::uint8_t* bytes, UserIndexNode& node) {
  // The length byte and 36 characters take bytes 0 to 36, so the user word follows at 37. Byte 43,
  // between the links and the deleted flag, is not decoded.
  node.IndexKey = GetPString(bytes, kIndexKeyOffset, kIndexKeyCapacity);
  node.IndexUser = GetU16(bytes, kIndexUserOffset);
  node.LowerLink = GetI16(bytes, kLowerLinkOffset);
  node.HigherLink = GetI16(bytes, kHigherLinkOffset);
  node.IndexDeleted = GetU8(bytes, kIndexDeletedOffset);
}

namespace {

// A node's user, where the node names one.
Looked<std::uint16_t> UserOfNode(const UserIndexNode& node) {
  // A deleted node still steers the walk through its links, but a match on it names no user.
  if (node.IndexDeleted != 0 || node.IndexUser == 0) return Looked<std::uint16_t>::Missing();
  return Looked<std::uint16_t>::Found(node.IndexUser);
}

}  // namespace

Looked<std::uint16_t> LookUpUserInIndex(DosFile& index, std::string_view name) {
  // Size counts records of the size given at opening, so an index held open must have been opened
  // with kUserIndexNodeSize. ReadAt takes a byte offset instead.
  DosResult<std::uint64_t> size = index.Size();
  if (!size) return Looked<std::uint16_t>::Unknown(size.Failure());
  if (size.Value() == 0) return Looked<std::uint16_t>::Missing();
  auto nodes = static_cast<std::int64_t>(size.Value());
  // Only the sought name is raised to upper case; a node's key is compared as stored.
  std::string key = UpperCase(name);
  std::int64_t at = 0;
  // A walk down a tree visits each node at most once; a longer one is going round a cycle.
  for (std::int64_t step = 0; step < nodes; ++step) {
    std::uint8_t bytes[kUserIndexNodeSize];
    DosStatus read = index.ReadAt(static_cast<std::uint64_t>(at) * kUserIndexNodeSize, bytes,
                                  kUserIndexNodeSize);
    if (!read) return Looked<std::uint16_t>::Unknown(read.Failure());
    UserIndexNode node;
    DecodeUserIndexNode(bytes, node);
    int order = ComparePString(key, node.IndexKey);
    if (order == 0) return UserOfNode(node);
    std::int16_t link = order < 0 ? node.LowerLink : node.HigherLink;
    // With 3 nodes, links 0 to 2 are followed, while -1 or 3 ends the search.
    if (link < 0 || link >= nodes) return Looked<std::uint16_t>::Missing();
    at = link;
  }
  return Looked<std::uint16_t>::Missing();
}

Looked<std::uint16_t> LookUpUser(std::string_view dataPath, std::string_view name) {
  DosFile index;
  DosStatus opened = index.OpenExisting(std::string(dataPath) + "users.idx", kUserIndexNodeSize);
  if (!opened) {
    if (opened.Code() == kDosFileNotFound) return Looked<std::uint16_t>::Missing();
    return Looked<std::uint16_t>::Unknown(opened.Failure());
  }
  Looked<std::uint16_t> user = LookUpUserInIndex(index, name);
  (void)index.Close();  // read only
  return user;
}

Looked<std::uint16_t> LookUpUser(DosFile& index, std::string_view name) {
  return LookUpUserInIndex(index, name);
}

namespace {

std::uint64_t MailWaitingAt(std::uint16_t user) {
  // For user 2 this is 2 * 1567 + 443 = 3577.
  return static_cast<std::uint64_t>(user) * kUserRecordSize + kMailWaitingOffset;
}

}  // namespace

DosStatus ReadMailWaiting(DosFile& usersDat, std::uint16_t user, std::uint8_t& waiting) {
  Looked<Present> there = UserRecordExists(usersDat, user);
  if (there.IsUnknown()) return there.Failure();
  // A user without a record has no count to read; the file itself did not fail.
  if (there.IsMissing()) return DosFailure{kDosReadFault, {}, {}};
  return usersDat.ReadAt(MailWaitingAt(user), &waiting, 1);
}

DosStatus WriteMailWaiting(DosFile& usersDat, std::uint16_t user, std::uint8_t waiting) {
  Looked<Present> there = UserRecordExists(usersDat, user);
  if (there.IsUnknown()) return there.Failure();
  if (there.IsMissing()) return DosFailure{kDosWriteFault, {}, {}};
  return usersDat.WriteAt(MailWaitingAt(user), &waiting, 1);
}

Looked<Present> UserRecordExists(DosFile& usersDat, std::uint16_t user) {
  DosResult<std::uint64_t> records = usersDat.Size();
  if (!records) return Looked<Present>::Unknown(records.Failure());
  // Records are numbered from 0: with 5 of them, users 0 to 4 exist.
  return user < records.Value() ? Looked<Present>::Found({}) : Looked<Present>::Missing();
}

DosStatus CountNetmailForUser(DosFile& usersDat, std::uint16_t user) {
  std::uint8_t waiting = 0;
  // A failed read returns before the write, so that the zero set above is not stored as a count of
  // 1.
  if (DosStatus read = ReadMailWaiting(usersDat, user, waiting); !read) return read;
  return WriteMailWaiting(usersDat, user, static_cast<std::uint8_t>(waiting + 1));
}
