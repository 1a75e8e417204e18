// The scan's run marker in the data directory, and what the run after a kill does with it.
#include "vantomir/scan/scan_marker.h"

#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/console.h"
#include "common/dos_error.h"
#include "common/dos_file.h"
#include "common/program_exit.h"
#include "common/pstring.h"
#include "vantomir/formats/area_record.h"
#include "vantomir/formats/message_base.h"
#include "vantomir/numbering/message_range.h"

namespace {

// The marker is one record.
constexpr std::size_t kKindOffset = 0;  // 0 nothing begun, 1 the netmail pass, 2 an area
constexpr std::size_t kAreaNumberOffset = 1;
constexpr std::size_t kHadNewMailOffset = 3;
constexpr std::size_t kMarkerBaseNameOffset = 4;    // PString of capacity 8
constexpr std::size_t kMarkerDirectoryOffset = 13;  // PString of capacity 40
constexpr std::size_t kInHandOffset = 54;           // 1 when the fields below count
constexpr std::size_t kIndexOffset = 55;
constexpr std::size_t kNumberOffset = 59;
constexpr std::size_t kFlagsAddedOffset = 61;
constexpr std::size_t kSizeOffset = 62;
constexpr std::size_t kHashLowOffset = 66;
constexpr std::size_t kHashHighOffset = 70;
constexpr std::size_t kMarkerSize = 74;
static_assert(kMarkerDirectoryOffset + kMsgDirectoryCapacity + 1 == kInHandOffset);
static_assert(kMarkerBaseNameOffset + kBaseNameCapacity + 1 == kMarkerDirectoryOffset);

constexpr std::uint8_t kNothingBegun = 0;
constexpr std::uint8_t kNetmailPass = 1;
constexpr std::uint8_t kArea = 2;

using MarkerRecord = std::array<std::uint8_t, kMarkerSize>;

struct Marker {
  std::uint8_t kind = kNothingBegun;
  std::uint16_t areaNumber = 0;
  bool hadNewMail = false;
  std::string baseName;
  std::string directory;
  bool inHand = false;
  MessageInHand message;
};

Marker DecodeMarker(const MarkerRecord& r) {
  Marker m;
  m.kind = GetU8(r.data(), kKindOffset);
  m.areaNumber = GetU16(r.data(), kAreaNumberOffset);
  m.hadNewMail = GetU8(r.data(), kHadNewMailOffset) != 0;
  m.baseName = GetPString(r.data(), kMarkerBaseNameOffset, kBaseNameCapacity);
  m.directory = GetPString(r.data(), kMarkerDirectoryOffset, kMsgDirectoryCapacity);
  m.inHand = GetU8(r.data(), kInHandOffset) != 0;
  m.message.index = GetU32(r.data(), kIndexOffset);
  m.message.number = GetI16(r.data(), kNumberOffset);
  m.message.flagsAdded = GetU8(r.data(), kFlagsAddedOffset);
  m.message.size = GetU32(r.data(), kSizeOffset);
  m.message.hash = GetU32(r.data(), kHashLowOffset) |
                   static_cast<std::uint64_t>(GetU32(r.data(), kHashHighOffset)) << 32;
  return m;
}

void EncodeInHand(const MessageInHand& message, std::uint8_t* r) {
  PutU8(r, kInHandOffset, 1);
  PutU32(r, kIndexOffset, message.index);
  PutI16(r, kNumberOffset, message.number);
  PutU8(r, kFlagsAddedOffset, message.flagsAdded);
  PutU32(r, kSizeOffset, message.size);
  PutU32(r, kHashLowOffset, static_cast<std::uint32_t>(message.hash));
  PutU32(r, kHashHighOffset, static_cast<std::uint32_t>(message.hash >> 32));
}

std::string MarkerName(const RunState& run) {
  return run.Config.DataPath + kScanMarkerName;
}

enum class Check { kYes, kNo, kUnknown };

// Whether the stored message `name` is the one the marker describes.
Check IsMessageInHand(const std::string& name, const MessageInHand& message) {
  DosFile file;
  if (!file.OpenForReading(name, 1)) {
    std::uint16_t err = TakeIoError();
    return err == kDosFileNotFound || err == kDosPathNotFound ? Check::kNo : Check::kUnknown;
  }
  if (file.ByteSizeAtOpen() != static_cast<std::int64_t>(message.size)) return Check::kNo;
  std::string bytes(message.size, '\0');
  std::size_t got = 0;
  auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
  if (!file.ReadUpTo(0, data, bytes.size(), got)) return Check::kUnknown;
  (void)file.Close();  // read only
  return got == bytes.size() && ContentHash(data, got) == message.hash ? Check::kYes : Check::kNo;
}

// The message the killed scan was placing: once its file is in place, its record is marked
// sent and the mark moved over it, as the scan would have done next. A file not in place
// leaves the record unsent, for the next scan to export.
bool FinishMessageInHand(const RunState& run, const Marker& m) {
  const MessageInHand& message = m.message;
  Check placed = IsMessageInHand(StoredMessageName(m.directory, message.number), message);
  bool echomail = m.kind == kArea;
  std::int16_t mark = echomail ? ReadHighWater(m.directory) : kNoMark;
  // The mark is moved over a number only once its file is in place (the packer may have
  // taken the file since).
  if (echomail && mark == message.number) placed = Check::kYes;
  if (placed == Check::kNo) return true;
  if (placed == Check::kUnknown) return false;
  MessageBase base;
  if (!OpenBaseForScan(run.Config.MsgsPath, m.baseName, base)) {
    return TakeIoError() == kDosFileNotFound;  // the base is gone, and its record with it
  }
  bool done = true;
  std::int64_t records = BaseRecordCount(base);
  if (records < 0) {
    done = false;
  } else if (message.index < records) {
    BaseHeader header;
    done = ReadBaseRecord(base, message.index, header);
    if (done && (header.Flags & kFlagSent) == 0) {
      done = RewriteBaseFlags(base, message.index,
                              static_cast<std::uint8_t>(header.Flags | message.flagsAdded));
    }
  }
  CloseBase(base);
  if (done && echomail && mark < message.number) done = WriteHighWater(m.directory, message.number);
  DiscardIoError();
  return done;
}

// The area the killed scan had taken off the new-mail list goes back on it, if the list still
// holds it where it was.
bool PutBackNewMail(const RunState& run, const Marker& m) {
  DosFile list;
  if (!list.OpenExisting(run.Config.DataPath + "MBASES.DAT", kAreaRecordSize)) return false;
  std::array<std::uint8_t, kAreaRecordSize> bytes{};
  std::size_t got = 0;
  std::uint64_t at = static_cast<std::uint64_t>(m.areaNumber) * kAreaRecordSize;
  bool done = list.ReadUpTo(at, bytes.data(), bytes.size(), got);
  if (done && got == bytes.size()) {
    AreaRecord area;
    DecodeAreaRecord(bytes.data(), area);
    if (area.BaseName == m.baseName && area.MsgDirectory == m.directory) {
      done = WriteAreaNewMail(list, m.areaNumber, true, area.AreaFlags);
    }
  }
  done = list.Close() && done;
  DiscardIoError();
  return done;
}

[[noreturn]] void EndUnfinished(const Marker& m) {
  ConsoleWrite("export failed: the interrupted scan of " + m.directory + " cannot be finished");
  ConsoleLineEnd();
  EndProgram(kExitStoreFailed);
}

}  // namespace

std::uint64_t ContentHash(const std::uint8_t* data, std::size_t size) {
  // The size and the first bytes (the header, whose names, subject and date set one message
  // apart from another, and the first lines) are enough to know our own file again, and keep
  // the cost flat however long the message.
  constexpr std::size_t kHashedBytes = 512;
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = size * kMultiplier;
  if (size > kHashedBytes) size = kHashedBytes;
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    h = (h ^ GetU32(data, i)) * kMultiplier;
    h ^= h >> 29;
  }
  for (; i < size; ++i) {
    h = (h ^ data[i]) * kMultiplier;
    h ^= h >> 29;
  }
  return h;
}

void FinishInterruptedScan(RunState& run) {
  std::string name = MarkerName(run);
  if (!PathExists(name)) {
    DiscardIoError();
    return;
  }
  MarkerRecord record{};
  std::size_t got = 0;
  DosFile file;
  bool read = file.OpenForReading(name, 1) && file.ReadUpTo(0, record.data(), kMarkerSize, got);
  if (file.IsOpen()) (void)file.Close();  // read only
  Marker m;
  // A marker cut short was being made: nothing had begun.
  if (read && got == kMarkerSize) m = DecodeMarker(record);
  if (!read) {
    m.directory = name;
    EndUnfinished(m);
  }
  if (m.kind != kNothingBegun) {
    if (m.inHand && !FinishMessageInHand(run, m)) EndUnfinished(m);
    std::string temporary = m.directory + kExportTemporaryName;
    if (PathExists(temporary)) (void)DeleteFile(temporary);  // a piece never put in place
    if (m.kind == kArea && m.hadNewMail && !PutBackNewMail(run, m)) EndUnfinished(m);
  }
  // A marker that stays is finished again by the next run, which changes nothing.
  (void)DeleteFile(name);
  DiscardIoError();
}

bool OpenScanMarker(RunState& run) {
  run.ScanMarker.Unmap();
  run.ScanMarkerRecord = nullptr;
  MarkerRecord record{};
  bool open = run.ScanMarker.Create(MarkerName(run), 1) &&
              run.ScanMarker.WriteAt(0, record.data(), record.size());
  DiscardIoError();
  return open;
}

bool NoteScanOf(RunState& run, std::uint32_t record, bool hadNewMail) {
  // One that could not be made at the start is tried again, so that its failure is the one
  // told.
  if (!run.ScanMarker.IsOpen() && !OpenScanMarker(run)) return false;
  MarkerRecord r{};
  PutU8(r.data(), kKindOffset, run.NetmailPass ? kNetmailPass : kArea);
  PutU16(r.data(), kAreaNumberOffset, static_cast<std::uint16_t>(record));
  PutU8(r.data(), kHadNewMailOffset, hadNewMail ? 1 : 0);
  PutPString(r.data(), kMarkerBaseNameOffset, kBaseNameCapacity, run.Area.BaseName);
  PutPString(r.data(), kMarkerDirectoryOffset, kMsgDirectoryCapacity, run.Area.MsgDirectory);
  bool noted = run.ScanMarker.WriteAt(0, r.data(), r.size());
  DiscardIoError();
  return noted;
}

bool NoteMessageInHand(RunState& run, const MessageInHand& message) {
  MarkerRecord r{};
  EncodeInHand(message, r.data());
  if (std::uint8_t* mapped = run.ScanMarkerRecord) {
    // Stored in the marker's own pages: no system call per message, and what a killed scan
    // stored last is what the next run reads. A kill may fall between two stores, so the
    // fields count only once the flag is set again after them: a record that mixes two
    // messages never counts.
    mapped[kInHandOffset] = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(mapped + kIndexOffset, r.data() + kIndexOffset, kMarkerSize - kIndexOffset);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    mapped[kInHandOffset] = 1;
    return true;
  }
  bool noted =
      run.ScanMarker.IsOpen() &&
      run.ScanMarker.WriteAt(kInHandOffset, r.data() + kInHandOffset, kMarkerSize - kInHandOffset);
  // Where the record cannot be mapped, each message costs this write.
  if (noted) run.ScanMarkerRecord = run.ScanMarker.MapBytes(kMarkerSize);
  DiscardIoError();
  return noted;
}

void CloseScanMarker(RunState& run) {
  run.ScanMarkerRecord = nullptr;
  if (!run.ScanMarker.IsOpen()) return;
  (void)run.ScanMarker.Close();  // the marker goes either way
  // One that stays is finished by the next run, which finds nothing left to do.
  (void)DeleteFile(MarkerName(run));
  DiscardIoError();
}
