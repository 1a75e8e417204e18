// The users.idx name tree and the MailWaiting count of users.dat.
#include "vantomir/formats/user_files.h"

#include "common/dos/bytes.h"
#include "common/dos/dos_error.h"
#include "common/dos/pstring.h"

static_assert(kIndexDeletedOffset + 1 == kUserIndexNodeSize, "the node fields fill 45 bytes");
static_assert(kMailWaitingOffset < kUserRecordSize, "MailWaiting lies in the user record");

void DecodeUserIndexNode(const std::uint8_t* bytes, UserIndexNode& node) {
  node.IndexKey = GetPString(bytes, kIndexKeyOffset, kIndexKeyCapacity);
  node.IndexUser = GetU16(bytes, kIndexUserOffset);
  node.LowerLink = GetI16(bytes, kLowerLinkOffset);
  node.HigherLink = GetI16(bytes, kHigherLinkOffset);
  node.IndexDeleted = GetU8(bytes, kIndexDeletedOffset);
}

std::uint16_t LookUpUserInIndex(DosFile& index, std::string_view name, bool* unreadable) {
  auto size = index.Size();
  if (!size && unreadable != nullptr) *unreadable = true;
  if (!size || size.Value() == 0) return 0;
  auto nodes = static_cast<std::int64_t>(size.Value());
  std::string key = UpperCase(name);
  std::int64_t at = 0;
  // A walk down a tree visits each node at most once; a longer one is going round a cycle.
  for (std::int64_t step = 0; step < nodes; ++step) {
    std::uint8_t bytes[kUserIndexNodeSize];
    if (!index.ReadAt(static_cast<std::uint64_t>(at) * kUserIndexNodeSize, bytes,
                      kUserIndexNodeSize)) {
      if (unreadable != nullptr) *unreadable = true;
      return 0;
    }
    UserIndexNode node;
    DecodeUserIndexNode(bytes, node);
    int order = ComparePString(key, node.IndexKey);
    if (order == 0) return node.IndexDeleted == 0 ? node.IndexUser : 0;
    std::int16_t link = order < 0 ? node.LowerLink : node.HigherLink;
    if (link < 0 || link >= nodes) return 0;
    at = link;
  }
  return 0;
}

namespace {

// The lookup's own failures stay inside it; what the caller had pending is kept.
template <typename Lookup>
std::uint16_t KeepingCallersError(Lookup lookUp) {
  std::uint16_t callersError = TakeIoError();
  std::uint16_t user = lookUp();
  DiscardIoError();
  if (callersError != kDosOk) SetIoError(callersError);
  return user;
}

}  // namespace

std::uint16_t LookUpUser(std::string_view dataPath, std::string_view name, bool* unreadable) {
  if (unreadable != nullptr) *unreadable = false;
  return KeepingCallersError([&]() -> std::uint16_t {
    DosFile index;
    DosStatus opened = index.OpenExisting(std::string(dataPath) + "users.idx", kUserIndexNodeSize);
    if (!opened) {
      if (opened.Code() != kDosFileNotFound && unreadable != nullptr) *unreadable = true;
      return 0;
    }
    std::uint16_t user = LookUpUserInIndex(index, name, unreadable);
    (void)index.Close();  // read only
    return user;
  });
}

std::uint16_t LookUpUser(DosFile& index, std::string_view name, bool* unreadable) {
  if (unreadable != nullptr) *unreadable = false;
  return KeepingCallersError([&] { return LookUpUserInIndex(index, name, unreadable); });
}

namespace {

std::uint64_t MailWaitingAt(std::uint16_t user) {
  return static_cast<std::uint64_t>(user) * kUserRecordSize + kMailWaitingOffset;
}

}  // namespace

bool ReadMailWaiting(DosFile& usersDat, std::uint16_t user, std::uint8_t& waiting) {
  return UserRecordExists(usersDat, user) && usersDat.ReadAt(MailWaitingAt(user), &waiting, 1);
}

bool WriteMailWaiting(DosFile& usersDat, std::uint16_t user, std::uint8_t waiting) {
  return UserRecordExists(usersDat, user) && usersDat.WriteAt(MailWaitingAt(user), &waiting, 1);
}

bool UserRecordExists(DosFile& usersDat, std::uint16_t user) {
  auto records = usersDat.Size();
  return records && user < records.Value();
}

bool CountNetmailForUser(DosFile& usersDat, std::uint16_t user) {
  std::uint8_t waiting = 0;
  return ReadMailWaiting(usersDat, user, waiting) &&
         WriteMailWaiting(usersDat, user, static_cast<std::uint8_t>(waiting + 1));
}
