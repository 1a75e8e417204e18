// Fuzzes the toss's reader of N.MSG files: the fuzz bytes are the file, read in both passes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/dos/directory_search.h"
#include "common/dos/dos_error.h"
#include "common/dos/dos_file.h"
#include "fuzz/fuzz_support.h"
#include "vantomir/formats/msg_header.h"
#include "vantomir/toss/stored_message_reader.h"

namespace {

// This number and the digits in kFileName must agree: the reader is given 7, while the input is
// written to the drive as 7.MSG.
constexpr std::int16_t kNumber = 7;
constexpr std::string_view kDirectory = "C:\\";
constexpr std::string_view kFileName = "7.MSG";

const SystemConfig& Config() {
  static const SystemConfig config = [] {
    SystemConfig c;
    // Entries 0 and 9 differ only in their first number, so the same 250 and 10 occur under both 2
    // and 3.
    c.AddressTable[0] = {2, 250, 10};
    c.AddressTable[1] = {1, 100, 200};
    c.AddressTable[9] = {3, 250, 10};
    return c;
  }();
  return config;
}

// The message holds the 32 KB text buffer: one for the whole process.
StoredMessage& Message() {
  static std::unique_ptr<StoredMessage> message = std::make_unique<StoredMessage>();
  return *message;
}

bool FileExists() {
  DosFile file;
  return file.OpenForReading(std::string(kDirectory) + std::string(kFileName), 1).Ok();
}

// Gives an empty vector when the file can't be opened or its size can't be had. The second resize
// cuts the buffer to what BlockRead delivered, so a short read shows up as a smaller size.
std::vector<std::uint8_t> FileBytes() {
  DosFile file;
  std::vector<std::uint8_t> bytes;
  if (file.OpenForReading(std::string(kDirectory) + std::string(kFileName), 1)) {
    auto size = file.ByteSize();
    bytes.resize(size ? static_cast<std::size_t>(size.Value()) : 0);
    bytes.resize(file.BlockRead(bytes.data(), static_cast<std::uint32_t>(bytes.size())).records);
  }
  return bytes;
}

// What every accepted message must hold, whatever the pass.
void CheckAccepted(const StoredMessage& message, std::size_t size) {
  // Must come before the next check, whose unsigned subtraction would wrap for a shorter file. A
  // file of exactly kMsgHeaderSize bytes has textSize 0.
  FUZZ_CHECK(size >= kMsgHeaderSize);
  FUZZ_CHECK(message.textSize == std::min(size - kMsgHeaderSize, kMaxTextRead));
  const BaseHeader& record = message.record;
  FUZZ_CHECK(record.FromName1.size() <= kNameCapacity && record.ToName1.size() <= kNameCapacity);
  FUZZ_CHECK(record.Subject.size() <= kSubjectCapacity);
  FUZZ_CHECK(record.DateText.size() <= kDateTextCapacity);
  FUZZ_CHECK(record.FileAttached <= 1);
  FUZZ_CHECK((record.Flags & ~(kFlagSent | kFlagPrivate)) == 0);
}

// Writes the file afresh on each call, so a pass doesn't depend on the one before having deleted
// or marked it. deleteTossed matters only for accepted netmail.
void ReadAs(const std::uint8_t* data, std::size_t size, bool netmailPass, bool deleteTossed) {
  StoredMessage& message = Message();
  std::vector<std::string> warnings;
  fuzz::FuzzDrive::Get().WriteFile(kFileName, data, size);
  bool accepted =
      ReadStoredMessage(Config(), netmailPass, kDirectory, kNumber, message, warnings).IsFound();
  if (accepted) CheckAccepted(message, size);
  if (!netmailPass) {
    // The echomail pass takes every whole file and leaves it alone.
    FUZZ_CHECK(accepted == (size >= kMsgHeaderSize));
    return;
  }
  if (!accepted) return;
  FUZZ_CHECK((message.header.MsgAttribute & (kAttrLocal | kAttrReceived)) == 0);
  FUZZ_CHECK(DisposeOfNetmail(deleteTossed, kDirectory, kNumber));
  if (deleteTossed) {
    FUZZ_CHECK(!FileExists());
    return;
  }
  // Kept with -D: only the attribute word differs, so the next run refuses the message.
  std::vector<std::uint8_t> after = FileBytes();
  // Comes before the indexing and the three-iterator std::equal below, which both rely on `after`
  // being as long as the input.
  FUZZ_CHECK(after.size() == size);
  // The attribute word is stored low byte first.
  FUZZ_CHECK(after[kMsgAttributeOffset] == (kTossedNetmailAttribute & 0xFF));
  FUZZ_CHECK(after[kMsgAttributeOffset + 1] == (kTossedNetmailAttribute >> 8));
  // Puts the input's own attribute bytes back, once the new ones are checked, so that one
  // comparison covers the whole file.
  after[kMsgAttributeOffset] = data[kMsgAttributeOffset];
  after[kMsgAttributeOffset + 1] = data[kMsgAttributeOffset + 1];
  FUZZ_CHECK(std::equal(after.begin(), after.end(), data));
  // Reads the file on the drive, which still has the tossed attribute; only the copy in `after`
  // was restored.
  FUZZ_CHECK(
      ReadStoredMessage(Config(), netmailPass, kDirectory, kNumber, message, warnings).IsMissing());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReadAs(data, size, false, true);
  ReadAs(data, size, true, true);
  ReadAs(data, size, true, false);
  return 0;
}
