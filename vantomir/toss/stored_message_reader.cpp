// Reads one stored message into the toss's buffers and judges whether it is to be imported.
#include "vantomir/toss/stored_message_reader.h"

#include <array>
#include <cstring>

#include "common/dos/bytes.h"
#include "common/dos/directory_search.h"
#include "common/dos/dos_error.h"
#include "common/dos/dos_file.h"
#include "common/dos/file_operations.h"
#include "common/dos/pstring.h"
#include "vantomir/numbering/message_range.h"

namespace {

void CopyHeaderFields(const MsgHeader& msg, BaseHeader& record) {
  record.FileAttached = (msg.MsgAttribute & kAttrFileAttached) != 0 ? 1 : 0;
  record.FromName1 = NulToPString(msg.MsgFromUser, kMsgFromUserSize, kNameCapacity);
  record.FromName2 = record.FromName1;
  record.FromName3 = record.FromName1;
  record.ToName1 = NulToPString(msg.MsgToUser, kMsgToUserSize, kNameCapacity);
  record.ToName2 = record.ToName1;
  record.ToName3 = record.ToName1;
  record.Subject = NulToPString(msg.MsgSubject, kMsgSubjectSize, kSubjectCapacity);
  record.DateText = NulToPString(msg.MsgDateTime, kMsgDateTimeSize, kDateTextCapacity);
  record.Flags = (msg.MsgAttribute & kAttrPrivate) != 0
                     ? static_cast<std::uint8_t>(kFlagSent | kFlagPrivate)
                     : kFlagSent;
}

// An entry of all zeros is an unused slot of the table, not the address 0:0/0.
bool IsUnused(const AddressEntry& entry) {
  return entry.Zone == 0 && entry.Net == 0 && entry.Node == 0 && entry.Point == 0;
}

// Netmail is ours when it is neither local nor received and its net/node is one of our own;
// every matching entry is looked at, so the zone of the last one wins. Unused entries match
// nothing, or a packer's high-water message (to 0/0) would be tossed as mail.
bool AcceptNetmail(const SystemConfig& config, const MsgHeader& msg, BaseHeader& record) {
  record.OrigNet = msg.MsgOrigNet;
  record.OrigNode = msg.MsgOrigNode;
  record.DestNode = msg.MsgDestNode;
  record.DestNet = msg.MsgDestNet;
  record.OrigZone = 0;
  record.OrigPoint = 0;
  record.DestZone = 0;
  record.DestPoint = 0;
  if ((msg.MsgAttribute & (kAttrLocal | kAttrReceived)) != 0) return false;
  bool accepted = false;
  for (const AddressEntry& own : config.AddressTable) {
    if (!IsUnused(own) && own.Node == record.DestNode && own.Net == record.DestNet) {
      record.DestZone = own.Zone;
      accepted = true;
    }
  }
  return accepted;
}

bool NothingThere(std::uint16_t code) {
  return IsNotFound(code) || code == kDosNoMoreFiles;
}

// A missing file and a directory of that name are no message to toss. Any other failure to
// open, and a file whose entry cannot be looked at, is a message that is there but cannot be
// read now: passed over, it would go under the mark for good.
Looked<Present> NotOpened(const std::string& name, const DosFailure& openFailure) {
  if (NothingThere(openFailure.code)) return Looked<Present>::Missing();
  DirSearch search;
  DirEntry entry;
  std::uint16_t looked = search.First(name, kAttrAll, entry);
  if (NothingThere(looked)) return Looked<Present>::Missing();
  if (looked != kDosOk) return Looked<Present>::Unknown(search.LookFailure());
  if ((entry.attribute & (kAttrDirectory | kAttrHidden)) != 0) return Looked<Present>::Missing();
  return Looked<Present>::Unknown(openFailure);
}

Looked<Present> ReadAndJudge(const SystemConfig& config, bool netmailPass, const std::string& name,
                             StoredMessage& message, std::vector<std::string>& warnings,
                             bool& cut) {
  DosFile file;
  // The toss never writes the file it reads (disposal opens its own), so a read-only one is
  // read like any other rather than passed over and, in echomail, put under the mark unread.
  DosStatus opened = file.OpenForReading(name, 1);
  if (!opened) return NotOpened(name, opened.Failure());
  std::int64_t size = file.ByteSizeAtOpen();
  if (size < static_cast<std::int64_t>(kMsgHeaderSize)) {
    warnings.push_back(name + " is too short to be a stored message (" +
                       NumberToText(static_cast<std::int32_t>(size)) + " bytes): left in place");
    return Looked<Present>::Missing();
  }
  // Header and text come in one read; the text is copied on only for a message to import.
  std::int64_t textBytes = size - static_cast<std::int64_t>(kMsgHeaderSize);
  cut = textBytes > static_cast<std::int64_t>(kMaxTextRead);
  auto count = static_cast<std::uint32_t>(
      kMsgHeaderSize + static_cast<std::size_t>(textBytes < static_cast<std::int64_t>(kMaxTextRead)
                                                    ? textBytes
                                                    : kMaxTextRead));
  std::array<std::uint8_t, kMsgHeaderSize + kMaxTextRead> bytes;
  RecordsMoved moved = file.BlockRead(bytes.data(), count);
  std::uint32_t got = moved.records;
  // A header that cannot be read whole would leave the previous message's fields in place; the
  // read asked for more than a header, so it fell short.
  if (got < kMsgHeaderSize) return Looked<Present>::Unknown(moved.status.Failure());
  DecodeMsgHeader(bytes.data(), message.header);
  CopyHeaderFields(message.header, message.record);

  if (netmailPass && !AcceptNetmail(config, message.header, message.record)) {
    return Looked<Present>::Missing();
  }

  // A short read keeps what came.
  message.textSize = static_cast<std::uint16_t>(got - kMsgHeaderSize);
  std::memcpy(message.text.data(), bytes.data() + kMsgHeaderSize, message.textSize);
  return Looked<Present>::Found({});
}

}  // namespace

Looked<Present> ReadStoredMessage(const SystemConfig& config, bool netmailPass,
                                  std::string_view directory, std::int16_t number,
                                  StoredMessage& message, std::vector<std::string>& warnings) {
  bool cut = false;
  std::string name = StoredMessageName(directory, number);
  Looked<Present> read = ReadAndJudge(config, netmailPass, name, message, warnings, cut);
  if (read.IsFound() && cut) {
    warnings.push_back(name + " has more than 32767 bytes of text: cut there");
  }
  return read;
}

namespace {

// The attribute word only, so that nothing else of the header is written again. A file gone
// meanwhile has nothing to mark, and cannot come back into the base either.
DosStatus MarkTossed(const std::string& name) {
  DosFile file;
  DosStatus opened = file.OpenExisting(name, 1);
  if (!opened) return opened.Code() == kDosFileNotFound ? DosStatus() : opened;
  std::uint8_t attribute[2];
  PutU16(attribute, 0, kTossedNetmailAttribute);
  DosStatus written = file.WriteAt(kMsgAttributeOffset, attribute, sizeof attribute);
  return ThenClosed(written, file.Close());
}

}  // namespace

DosStatus DisposeOfNetmail(bool deleteTossed, std::string_view directory, std::int16_t number) {
  std::string name = StoredMessageName(directory, number);
  if (deleteTossed) {
    DosStatus deleted = DeleteFile(name);
    // Another program took the file away first: it cannot come back into the base either.
    if (deleted || deleted.Code() == kDosFileNotFound) return {};
    // A file that will not go is at least marked, so that no later toss takes it in again.
  }
  return MarkTossed(name);
}
