// The scan's run marker in the data directory, and what the run after a kill does with it.
#include "vantomir/journal/scan_marker.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/dos/bytes.h"
#include "common/dos/dos_error.h"
#include "common/dos/dos_file.h"
#include "common/dos/durable.h"
#include "common/dos/file_operations.h"
#include "common/dos/path_resolver.h"
#include "common/dos/pstring.h"
#include "common/host/console.h"
#include "common/host/program_exit.h"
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
// Then the messages of the batch going out: their count, and one entry each.
constexpr std::size_t kBatchCountOffset = 74;
constexpr std::size_t kBatchEntriesOffset = 76;
constexpr std::size_t kEntryIndexOffset = 0;
constexpr std::size_t kEntryNumberOffset = 4;
constexpr std::size_t kEntryFlagsAddedOffset = 6;
constexpr std::size_t kEntrySizeOffset = 7;
constexpr std::size_t kEntryHashLowOffset = 11;
constexpr std::size_t kEntryHashHighOffset = 15;
constexpr std::size_t kEntrySize = 19;
static_assert(kMarkerDirectoryOffset + kMsgDirectoryCapacity + 1 == kInHandOffset);
static_assert(kMarkerBaseNameOffset + kBaseNameCapacity + 1 == kMarkerDirectoryOffset);

// A run's marker: the count is of areas, each from kBatchEntriesOffset on with a head laid out
// as the record above (kind to directory), its entry count, and its entries. An older release
// noted one area in the record (kNetmailPass or kArea) and counted its entries.
constexpr std::size_t kAreaHeadSize = kInHandOffset;
constexpr std::size_t kAreaEntryCountOffset = kAreaHeadSize;
constexpr std::size_t kAreaEntriesOffset = kAreaHeadSize + 2;

constexpr std::uint8_t kNothingBegun = 0;
constexpr std::uint8_t kNetmailPass = 1;
constexpr std::uint8_t kArea = 2;
constexpr std::uint8_t kRunBatches = 3;

using MarkerRecord = std::array<std::uint8_t, kMarkerSize>;

struct Marker {
  std::uint8_t kind = kNothingBegun;
  std::uint16_t areaNumber = 0;
  bool hadNewMail = false;
  std::string baseName;
  std::string directory;
  bool inHand = false;
  MessageInHand message;
  std::vector<MessageInHand> batch;
};

using EntryBytes = std::array<std::uint8_t, kEntrySize>;

EntryBytes EncodeEntry(const MessageInHand& message) {
  EntryBytes e{};
  PutU32(e.data(), kEntryIndexOffset, message.index);
  PutI16(e.data(), kEntryNumberOffset, message.number);
  PutU8(e.data(), kEntryFlagsAddedOffset, message.flagsAdded);
  PutU32(e.data(), kEntrySizeOffset, message.size);
  PutU32(e.data(), kEntryHashLowOffset, static_cast<std::uint32_t>(message.hash));
  PutU32(e.data(), kEntryHashHighOffset, static_cast<std::uint32_t>(message.hash >> 32));
  return e;
}

MessageInHand DecodeEntry(const std::uint8_t* e) {
  MessageInHand m;
  m.index = GetU32(e, kEntryIndexOffset);
  m.number = GetI16(e, kEntryNumberOffset);
  m.flagsAdded = GetU8(e, kEntryFlagsAddedOffset);
  m.size = GetU32(e, kEntrySizeOffset);
  m.hash = GetU32(e, kEntryHashLowOffset) |
           static_cast<std::uint64_t>(GetU32(e, kEntryHashHighOffset)) << 32;
  return m;
}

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

std::string MarkerName(const RunState& run) {
  return run.Config.DataPath + kScanMarkerName;
}

enum class Check { kYes, kNo, kUnknown };

// Whether the stored message `name` is the one the marker describes.
Check IsMessageInHand(const std::string& name, const MessageInHand& message) {
  DosFile file;
  if (!file.OpenForReading(name, 1)) {
    return IsNotFound(TakeIoError()) ? Check::kNo : Check::kUnknown;
  }
  if (file.ByteSizeAtOpen() != static_cast<std::int64_t>(message.size)) return Check::kNo;
  std::string bytes(message.size, '\0');
  std::size_t got = 0;
  auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
  if (!file.ReadUpTo(0, data, bytes.size(), got)) return Check::kUnknown;
  (void)file.Close();  // read only
  return got == bytes.size() && ContentHash(data, got) == message.hash ? Check::kYes : Check::kNo;
}

// The messages the interrupted scan was putting out: each whose file is in place has its record
// marked sent and the mark moved over it, as the scan would have done next, and both are put on
// the disk. A file not in place leaves its record unsent, for the next scan to export.
bool FinishMessagesInHand(const RunState& run, const Marker& m,
                          const std::vector<MessageInHand>& messages) {
  if (messages.empty()) return true;
  bool echomail = m.kind == kArea;
  std::optional<std::int16_t> markRead = echomail ? ReadHighWater(m.directory) : kNoMark;
  // Moving an unknown mark could take it back below mail already tossed.
  if (!markRead) return false;
  std::int16_t mark = *markRead;
  MessageBase base;
  if (!OpenBaseForScan(run.Config.MsgsPath, m.baseName, base)) {
    return TakeIoError() == kDosFileNotFound;  // the base is gone, and its records with it
  }
  bool done = true;
  bool changed = false;
  std::int16_t highest = kNoMark;
  std::int64_t records = BaseRecordCount(base);
  if (records < 0) done = false;
  for (const MessageInHand& message : messages) {
    if (!done) break;
    if (message.flagsAdded == 0) continue;  // left the batch before it was named
    Check placed = IsMessageInHand(StoredMessageName(m.directory, message.number), message);
    // The mark is moved over the batch only once every file of it is in place (the packer may
    // have taken a file since).
    if (echomail && mark >= message.number) placed = Check::kYes;
    if (placed == Check::kNo) continue;
    if (placed == Check::kUnknown) {
      done = false;
      break;
    }
    if (message.number > highest) highest = message.number;
    if (message.index >= records) continue;
    BaseHeader header;
    done = ReadBaseRecord(base, message.index, header);
    if (done && (header.Flags & kFlagSent) == 0) {
      done = RewriteBaseFlags(base, message.index,
                              static_cast<std::uint8_t>(header.Flags | message.flagsAdded));
      changed = true;
    }
  }
  if (done && changed) done = base.hdr.Flush();
  CloseBase(base);
  if (done && echomail && mark < highest) done = WriteHighWater(m.directory, highest);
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
      // On the disk before the marker that asks for it goes (journal rule 5).
      done = WriteAreaNewMail(list, m.areaNumber, true, area.AreaFlags) && list.Flush();
    }
  }
  done = list.Close() && done;
  DiscardIoError();
  return done;
}

// The run ends with `line` and the reason of the failure behind it, the marker kept.
[[noreturn]] void EndRunWith(RunState& run, const std::string& line) {
  run.StoreFailed = true;
  ConsoleWrite(line);
  ConsoleLineEnd();
  std::string reason = LastFailureReason();
  if (!reason.empty()) {
    ConsoleWrite(reason);
    ConsoleLineEnd();
  }
  EndProgram(kExitStoreFailed);
}

[[noreturn]] void EndUnfinished(RunState& run, const Marker& m) {
  EndRunWith(run, "export failed: the interrupted scan of " + m.directory + " cannot be finished");
}

// The marker of an older release: one area in the record, its batch counted behind it.
Marker DecodeOneArea(const std::vector<std::uint8_t>& bytes) {
  MarkerRecord record{};
  std::copy(bytes.begin(), bytes.begin() + kMarkerSize, record.begin());
  Marker m = DecodeMarker(record);
  std::size_t entries =
      bytes.size() >= kBatchEntriesOffset ? GetU16(bytes.data(), kBatchCountOffset) : 0;
  for (std::size_t i = 0; i < entries; ++i) {
    std::size_t at = kBatchEntriesOffset + i * kEntrySize;
    if (at + kEntrySize > bytes.size()) break;
    m.batch.push_back(DecodeEntry(bytes.data() + at));
  }
  if (m.inHand) m.batch.push_back(m.message);  // one message, as a still older scan noted it
  return m;
}

// The areas of a run's note, as far as they were written whole.
std::vector<Marker> DecodeRunBatches(const std::vector<std::uint8_t>& bytes) {
  std::vector<Marker> areas;
  std::size_t count = GetU16(bytes.data(), kBatchCountOffset);
  std::size_t at = kBatchEntriesOffset;
  for (std::size_t k = 0; k < count && at + kAreaEntriesOffset <= bytes.size(); ++k) {
    MarkerRecord head{};
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + kAreaHeadSize), head.begin());
    Marker m = DecodeMarker(head);
    m.inHand = false;
    std::size_t entries = GetU16(bytes.data(), at + kAreaEntryCountOffset);
    at += kAreaEntriesOffset;
    for (std::size_t i = 0; i < entries && at + kEntrySize <= bytes.size(); ++i) {
      m.batch.push_back(DecodeEntry(bytes.data() + at));
      at += kEntrySize;
    }
    areas.push_back(std::move(m));
  }
  return areas;
}

// What the interrupted scan left of one area, finished; the run ends when it cannot be.
void TakeUp(RunState& run, const Marker& m) {
  if (m.kind != kNetmailPass && m.kind != kArea) return;
  if (!FinishMessagesInHand(run, m, m.batch)) EndUnfinished(run, m);
  std::string temporary = m.directory + kExportTemporaryName;
  // A piece never put in place.
  if (LookForPath(temporary) == Lookup::kFound) (void)DeleteFile(temporary);
  if (m.kind == kArea && m.hadNewMail && !PutBackNewMail(run, m)) EndUnfinished(run, m);
}

}  // namespace

std::uint64_t ContentHash(const std::uint8_t* data, std::size_t size) {
  // The size and the first bytes (the header, whose names, subject and date set one message
  // apart from another, and the first lines) are enough to know our own file again, and keep
  // the cost flat however long the message.
  constexpr std::size_t kHashedBytes = 512;
  std::uint64_t h = size * kHashMultiplier;
  if (size > kHashedBytes) size = kHashedBytes;
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) MixHash(h, GetU32(data, i));
  for (; i < size; ++i) MixHash(h, data[i]);
  return h;
}

void FinishInterruptedScan(RunState& run) {
  std::string name = MarkerName(run);
  Lookup there = LookForPath(name);
  // A marker that may be there must not be made anew over what it holds.
  if (there == Lookup::kUnknown)
    EndRunWith(run, "export failed: " + name + " could not be looked for");
  if (there == Lookup::kMissing) {
    DiscardIoError();
    return;
  }
  DosFile file;
  std::vector<std::uint8_t> bytes;
  bool read = file.OpenForReading(name, 1);
  if (read) {
    std::int64_t size = file.ByteSizeAtOpen();
    bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    std::size_t got = 0;
    read = file.ReadUpTo(0, bytes.data(), bytes.size(), got);
    bytes.resize(got);
    (void)file.Close();  // read only
  }
  if (!read) {
    Marker m;
    m.directory = name;
    EndUnfinished(run, m);
  }
  // A marker cut short was being made: nothing had begun.
  std::vector<Marker> areas;
  if (bytes.size() >= kBatchEntriesOffset && bytes[kKindOffset] == kRunBatches) {
    areas = DecodeRunBatches(bytes);
  } else if (bytes.size() >= kMarkerSize) {
    areas.push_back(DecodeOneArea(bytes));
  }
  for (Marker& m : areas) TakeUp(run, m);
  // A marker that stays is finished again by the next run, which changes nothing.
  (void)DeleteFile(name);
  DiscardIoError();
}

bool OpenScanMarker(RunState& run) {
  run.ScanBatchKept = false;
  std::array<std::uint8_t, kBatchEntriesOffset> record{};
  record[kKindOffset] = kRunBatches;
  // Not flushed: nothing is noted in it yet, and the first batch's flush of its file system
  // puts it on the disk, its name too, before any name is given (journal rule 1).
  bool open = run.ScanMarker.Create(MarkerName(run), 1) &&
              run.ScanMarker.WriteAt(0, record.data(), record.size());
  DiscardIoError();
  return open;
}

bool NoteBatches(RunState& run, std::vector<NotedArea*>& areas) {
  // One that could not be made at the start is tried again, so that its failure is the one told.
  if (!run.ScanMarker.IsOpen() && !OpenScanMarker(run)) return false;
  std::vector<std::uint8_t> bytes;
  for (NotedArea* area : areas) {
    std::size_t head = bytes.size();
    bytes.resize(head + kAreaEntriesOffset + area->messages.size() * kEntrySize);
    std::uint8_t* h = bytes.data() + head;
    PutU8(h, kKindOffset, area->netmailPass ? kNetmailPass : kArea);
    PutU16(h, kAreaNumberOffset, area->areaNumber);
    PutU8(h, kHadNewMailOffset, 0);  // the flag stays on the area until its mail is out
    PutPString(h, kMarkerBaseNameOffset, kBaseNameCapacity, area->baseName);
    PutPString(h, kMarkerDirectoryOffset, kMsgDirectoryCapacity, area->directory);
    PutU16(h, kAreaEntryCountOffset, static_cast<std::uint16_t>(area->messages.size()));
    area->notedAt = static_cast<std::uint32_t>(kBatchEntriesOffset + head + kAreaEntriesOffset);
    for (std::size_t i = 0; i < area->messages.size(); ++i) {
      EntryBytes e = EncodeEntry(area->messages[i]);
      std::copy(
          e.begin(), e.end(),
          bytes.begin() + static_cast<std::ptrdiff_t>(head + kAreaEntriesOffset + i * kEntrySize));
    }
  }
  std::uint8_t count[2];
  PutU16(count, 0, static_cast<std::uint16_t>(areas.size()));
  // The areas first: a kill between the two writes leaves the batches uncounted, and none of
  // their files is named before both are on the disk.
  return run.ScanMarker.WriteAt(kBatchEntriesOffset, bytes.data(), bytes.size()) &&
         run.ScanMarker.WriteAt(kBatchCountOffset, count, sizeof count);
}

bool NoteEntriesFrom(RunState& run, const NotedArea& area, std::size_t i) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t j = i; j < area.messages.size(); ++j) {
    EntryBytes e = EncodeEntry(area.messages[j]);
    bytes.insert(bytes.end(), e.begin(), e.end());
  }
  // On the disk before a file takes the new name, or the next run would not know the file
  // (journal rule 4).
  return run.ScanMarker.WriteAt(area.notedAt + i * kEntrySize, bytes.data(), bytes.size()) &&
         run.ScanMarker.Flush();
}

void EndBatch(RunState& run) {
  std::uint8_t count[2] = {0, 0};
  // Left counted, the batches are finished once more by the next run, which changes nothing.
  (void)run.ScanMarker.WriteAt(kBatchCountOffset, count, sizeof count);
  DiscardIoError();
}

void CloseScanMarker(RunState& run) {
  if (!run.ScanMarker.IsOpen()) return;
  (void)run.ScanMarker.Close();  // the marker goes either way
  // A batch left noted is finished by the next run.
  if (run.ScanBatchKept) return;
  // One that stays is finished by the next run, which finds nothing left to do.
  (void)DeleteFile(MarkerName(run));
  DiscardIoError();
}
