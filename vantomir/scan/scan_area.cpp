// ScanArea: exports the new local messages of a message base as stored messages N.MSG.
#include "vantomir/scan/scan_area.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/console.h"
#include "common/directory_check.h"
#include "common/dos_error.h"
#include "common/dos_file.h"
#include "common/whole_file.h"
#include "vantomir/formats/message_base.h"
#include "vantomir/formats/stored_line.h"
#include "vantomir/numbering/message_range.h"
#include "vantomir/scan/scan_marker.h"
#include "vantomir/scan/stored_message_writer.h"

namespace {

constexpr std::size_t kRecordNumberWidth = 5;
constexpr std::uint32_t kSerialRange = 65535;

// How a scan of an area ends; it decides whether the area goes back on the new-mail list.
enum class ScanEnd {
  kReady,          // prepared, or a record went out: the walk goes on
  kNoMarkFile,     // echomail: no mark file could be made
  kNoDirectory,    // the directory is not there
  kNoBase,         // no base: no local mail
  kNotNoted,       // the run marker could not note the scan
  kBaseNotOpened,  // a base that is there could not be opened
  kMailToToss,     // echomail: numbers above the mark wait to be imported
  kMarkNotOpened,  // echomail: the mark could not be opened to be moved
  kWalked,         // every record selected went out
  kNumbersUsedUp,  // records stay for want of numbers
  kExportFailed,   // a record stays after a failure
  kRecordUnread,   // walked, but a record that could not be read stays
};

// What one call works on: the directory, the open base and mark, and the message counter.
struct AreaScan {
  std::string directory;
  MessageBase base;
  HighWaterFile mark;
  std::int32_t counter = 0;
  bool exportedAny = false;
  std::uint32_t stoppedAt = 0;  // the record the walk was at
  bool readFailed = false;      // a record could not be read: it waits for the next scan
  // Room for the longest text there can be, so that no text needs its room cleared first.
  std::vector<std::uint8_t> text =
      std::vector<std::uint8_t>(StoredLinesReach(std::numeric_limits<std::uint16_t>::max()));
  std::string content;
};

// A record read ahead of the one going out; a selected one has its message written ahead, in
// the same order.
struct RecordAhead {
  std::uint32_t index = 0;
  bool read = false;       // false: it could not be read
  bool assembled = false;  // its message was made and queued
  BaseHeader record;
  MessageInHand message;
};

// How many records are read ahead at most, of which WholeFilesAhead::kDepth are selected ones.
constexpr std::size_t kRecordsAhead = 16;

constexpr std::size_t kShownRoom = 10;  // the digits of a record number

// The number of the record going out, right-aligned in kRecordNumberWidth columns, as the
// console shows it until the record is out.
std::string_view ShownNumber(std::uint32_t number, std::array<char, kShownRoom>& room) {
  char* end = room.data() + room.size();
  char* at = end;
  do {
    *--at = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (static_cast<std::size_t>(end - at) < kRecordNumberWidth) *--at = ' ';
  return std::string_view(at, static_cast<std::size_t>(end - at));
}

// The same test the toss makes: numbers above a trusted mark are waiting to be imported. Only a
// name the toss opens counts; 0012.MSG or 12ABC.MSG stand for 12 but are never imported.
bool HasMailToToss(const RunState& run, std::string_view directory) {
  if (run.HighestNumber <= 1) return false;
  for (std::int32_t n = run.LowestNumber; n <= run.HighestNumber; ++n) {
    if (run.PresentNumbers.test(static_cast<std::uint16_t>(n)) &&
        PathExists(StoredMessageName(directory, n))) {
      return true;
    }
  }
  DiscardIoError();
  return false;
}

// Whether local mail of the area stays unexported after the scan ends this way.
bool LeavesMailBehind(ScanEnd end) {
  switch (end) {
    case ScanEnd::kNoMarkFile:
    case ScanEnd::kNoDirectory:
    case ScanEnd::kNotNoted:
    case ScanEnd::kBaseNotOpened:
    case ScanEnd::kMailToToss:
    case ScanEnd::kMarkNotOpened:
    case ScanEnd::kNumbersUsedUp:
    case ScanEnd::kExportFailed:
    case ScanEnd::kRecordUnread:
      return true;
    case ScanEnd::kReady:
    case ScanEnd::kNoBase:
    case ScanEnd::kWalked:
      return false;
  }
  return false;
}

// The area was taken off the new-mail list when it was selected; echomail left behind must be
// found by the next scan. Only a flag the selection took is given back (-A selects areas
// without it). The netmail pass is no area of the list.
void DecideAreaNewMail(RunState& run, ScanEnd end) {
  if (run.NetmailPass || !run.AreaNewMailTaken || !LeavesMailBehind(end)) return;
  run.Area.AreaFlags = static_cast<std::uint16_t>(run.Area.AreaFlags | kAreaNewMail);
  if (run.AreaCounter < 1 || !run.AreaList.IsOpen()) return;
  // Nothing else could keep the area on the list; a scan with -A still finds its mail.
  (void)WriteAreaNewMail(run.AreaList, static_cast<std::uint32_t>(run.AreaCounter - 1), true,
                         run.Area.AreaFlags);
}

// Echomail: moves the directory's mark to `number`, so that the next toss starts above it.
// The netmail pass has no mark.
bool MoveMarkTo(const RunState& run, HighWaterFile& mark, std::int32_t number) {
  return run.NetmailPass || UpdateHighWater(mark, static_cast<std::int16_t>(number));
}

}  // namespace

bool SelectedForExport(const BaseHeader& record, bool netmailPass) {
  if ((record.Flags & (kFlagSent | kFlagKilled | kFlagNoExport)) != 0) return false;
  return !netmailPass || (record.Flags & kFlagNetmail) != 0;
}

namespace {

std::uint8_t ExportedFlags(const RunState& run, std::uint8_t flags) {
  flags = static_cast<std::uint8_t>(flags | kFlagSent);
  bool killedOnExport = run.NetmailPass || (run.Area.AreaTypeWord == 2 &&
                                            (run.Area.AreaFlags & kAreaKeepExported) == 0);
  if (killedOnExport) flags = static_cast<std::uint8_t>(flags | kFlagKilled);
  return flags;
}

// Header, netmail kludge lines and text lines of the record, as one block for one write: the
// first `size` bytes of `content`. The block only grows, so that its bytes are not cleared
// before every message.
bool AssembleStoredMessage(RunState& run, MessageBase& base, std::vector<std::uint8_t>& text,
                           std::string& content, std::size_t& size) {
  std::size_t textSize = 0;
  if (!ReadMessageTextInto(base, run.BaseHeaderBuffer, text.data(), textSize)) return false;
  ExportArea area;
  area.netmailPass = run.NetmailPass;
  area.areaFlags = run.Area.AreaFlags;
  area.origin = AreaOrigin(run.Config, run.Area.AddressIndex);
  FillExportHeader(run.BaseHeaderBuffer, area, run.MsgHeaderBuffer);

  std::string kludges;
  if (run.NetmailPass) {
    std::uint32_t first = RandomBelow(kSerialRange);
    std::uint32_t second = RandomBelow(kSerialRange);
    AppendNetmailKludges(run.BaseHeaderBuffer, MsgIdSerial(first, second), kludges);
  }
  std::size_t linesAt = kMsgHeaderSize + kludges.size();
  if (content.size() < linesAt + textSize) content.resize(linesAt + textSize);
  EncodeMsgHeader(run.MsgHeaderBuffer, reinterpret_cast<std::uint8_t*>(content.data()));
  std::memcpy(content.data() + kMsgHeaderSize, kludges.data(), kludges.size());
  char* end =
      PutExportLines(text.data(), textSize, run.BaseHeaderBuffer.TextLength,
                     (run.Area.AreaFlags & kColourFilterMode) != 0, content.data() + linesAt);
  size = static_cast<std::size_t>(end - content.data());
  return true;
}

enum class StoreOutcome { kStored, kNoNumberLeft, kFailed };

// Puts the stored message in place under the first free number above `counter`, never over an
// existing file, whole or not at all: `place(name)` makes the file and gives its DOS result.
// The run marker names it first.
template <typename Place>
StoreOutcome PlaceStoredMessage(RunState& run, std::string_view directory, std::int32_t counter,
                                MessageInHand& message, std::int32_t& number, Place place) {
  number = counter;
  for (;;) {
    if (number >= kLastMessageNumber) return StoreOutcome::kNoNumberLeft;
    ++number;
    message.number = static_cast<std::int16_t>(number);
    // Noted in the marker (a store, no call): a kill between the file's arrival and its
    // record's marking leaves the file known to the next run, which marks the record instead
    // of exporting it twice.
    if (!NoteMessageInHand(run, message)) return StoreOutcome::kFailed;
    std::uint16_t placed = place(StoredMessageName(directory, number));
    if (placed == kDosOk) return StoreOutcome::kStored;
    // A name that is there already (another program's file, a directory) is passed over.
    if (placed != kDosFileExists) return StoreOutcome::kFailed;
  }
}

// Whether the .HDR file of the area holds a record the scan would export; one that cannot be
// read counts as one.
bool HoldsMailToExport(RunState& run) {
  MessageBase base;
  if (!base.hdr.OpenExisting(BaseFileName(run.Config.MsgsPath, run.Area.BaseName, ".HDR"),
                             kBaseHeaderSize)) {
    return TakeIoError() != kDosFileNotFound;
  }
  std::int64_t records = BaseRecordCount(base);
  bool holds = records < 0;
  BaseHeader record;
  for (std::int64_t index = 0; !holds && index < records; ++index) {
    holds = !ReadBaseRecord(base, static_cast<std::uint32_t>(index), record) ||
            SelectedForExport(record, run.NetmailPass);
  }
  CloseBase(base);
  DiscardIoError();
  return holds;
}

// The number range, the directory, the base and the mark: whether the walk may start.
ScanEnd PrepareArea(RunState& run, AreaScan& scan) {
  // The run ends when no mark file can be made, but only once the area is back on the new-mail
  // list.
  if (!TryFindMessageRange(run, scan.directory)) return ScanEnd::kNoMarkFile;
  scan.counter = run.HighestNumber;
  if (!IsDirectory(scan.directory)) return ScanEnd::kNoDirectory;
  DiscardIoError();
  // The netmail pass is noted here; an area was noted when it was selected.
  if (run.NetmailPass && !NoteScanOf(run, 0, false)) return ScanEnd::kNotNoted;
  if (!OpenBaseForScan(run.Config.MsgsPath, run.Area.BaseName, scan.base)) {
    if (TakeIoError() != kDosFileNotFound) return ScanEnd::kBaseNotOpened;
    // A .DAT missing beside a .HDR that holds mail to export is a base that cannot be opened.
    return HoldsMailToExport(run) ? ScanEnd::kBaseNotOpened : ScanEnd::kNoBase;
  }
  if (run.NetmailPass) return ScanEnd::kReady;
  // Exporting now would move the mark over mail that has not been imported yet.
  if (HasMailToToss(run, scan.directory)) return ScanEnd::kMailToToss;
  if (!OpenHighWater(scan.directory, scan.mark)) return ScanEnd::kMarkNotOpened;
  return ScanEnd::kReady;
}

// After the stored message of record `index` (from 0) was put in place under `number`, or not:
// the mark moved over it and the record marked sent. The record is marked only once its file
// is complete and the mark covers it, so that no later toss takes it back in; when either
// cannot be written the file goes again, so the message is neither lost nor sent twice. The
// mark is put back after the walk.
ScanEnd FinishExport(RunState& run, AreaScan& scan, std::uint32_t index, StoreOutcome outcome,
                     std::int32_t number, std::size_t shownSize) {
  if (outcome == StoreOutcome::kNoNumberLeft) {
    ConsoleBack(shownSize);
    return ScanEnd::kNumbersUsedUp;
  }
  if (outcome == StoreOutcome::kStored &&
      !(MoveMarkTo(run, scan.mark, number) &&
        RewriteBaseFlags(scan.base, index, ExportedFlags(run, run.BaseHeaderBuffer.Flags)))) {
    // The record stays unsent and is exported again. The mark goes back first: a run killed
    // with the mark over a file already removed would take the record for sent. A whole file
    // that cannot be removed would be the one copy sent twice, which the failure reported
    // below makes known.
    (void)MoveMarkTo(run, scan.mark, scan.counter);
    (void)DeleteFile(StoredMessageName(scan.directory, number));
    outcome = StoreOutcome::kFailed;
  }
  if (outcome == StoreOutcome::kFailed) return ScanEnd::kExportFailed;
  scan.counter = number;
  CountDone(run.Totals, run.Totals.Scan, number);
  ConsoleBack(shownSize);
  return ScanEnd::kReady;
}

// Record `index`, selected and in run.BaseHeaderBuffer, shown while it goes out under the first
// free number, `place(name)` making its file; `message` null when its message could not be
// made.
template <typename Place>
ScanEnd ExportRecord(RunState& run, AreaScan& scan, std::uint32_t index, MessageInHand* message,
                     Place place) {
  std::array<char, kShownRoom> room;
  std::string_view shown = ShownNumber(index + 1, room);
  ConsoleWrite(shown);
  std::int32_t number = scan.counter;
  StoreOutcome outcome = StoreOutcome::kFailed;
  if (message != nullptr) {
    outcome = PlaceStoredMessage(run, scan.directory, scan.counter, *message, number, place);
  }
  return FinishExport(run, scan, index, outcome, number, shown.size());
}

// Record `index`, selected and in run.BaseHeaderBuffer, exported with its message made now.
ScanEnd ExportOneMessage(RunState& run, AreaScan& scan, std::uint32_t index) {
  MessageInHand message;
  message.index = index;
  message.flagsAdded = ExportedFlags(run, 0);
  std::size_t size = 0;
  bool made = AssembleStoredMessage(run, scan.base, scan.text, scan.content, size);
  const auto* data = reinterpret_cast<const std::uint8_t*>(scan.content.data());
  if (made) {
    message.size = static_cast<std::uint32_t>(size);
    message.hash = ContentHash(data, size);
  }
  return ExportRecord(run, scan, index, made ? &message : nullptr, [&](std::string_view name) {
    return CreateWholeFile(name, data, size, kExportTemporaryName);
  });
}

// Reads record `index` ahead; a selected one has its message made and queued in `files`.
void ReadAhead(RunState& run, AreaScan& scan, std::uint32_t index, WholeFilesAhead& files,
               std::deque<RecordAhead>& ahead) {
  RecordAhead r;
  r.index = index;
  r.read = ReadBaseRecord(scan.base, index, run.BaseHeaderBuffer);
  if (r.read && !SelectedForExport(run.BaseHeaderBuffer, run.NetmailPass)) return;
  if (r.read) {
    r.record = run.BaseHeaderBuffer;
    std::size_t size = 0;
    r.assembled = AssembleStoredMessage(run, scan.base, scan.text, scan.content, size);
    if (r.assembled) {
      r.message.index = index;
      r.message.flagsAdded = ExportedFlags(run, 0);
      r.message.size = static_cast<std::uint32_t>(size);
      r.message.hash =
          ContentHash(reinterpret_cast<const std::uint8_t*>(scan.content.data()), size);
      files.Add(scan.content, size);
    }
  }
  ahead.push_back(std::move(r));
}

// The records of the base in order, each selected one exported; ends at the first that cannot
// go out. The record count is taken once: records appended meanwhile wait for the next scan.
// Records are read, and their messages written into unnamed files by a second thread, a few
// ahead of the one going out, so that the disk makes the files while the records before them
// are put in place; every step another program or a later run can see stays in the records'
// order.
ScanEnd ExportMessages(RunState& run, AreaScan& scan) {
  std::int64_t records = BaseRecordCount(scan.base);
  // A size that cannot be told is no empty base.
  if (records < 0) return ScanEnd::kExportFailed;
  if (records > std::numeric_limits<std::int32_t>::max()) {
    records = std::numeric_limits<std::int32_t>::max();
  }
  WholeFilesAhead files;
  files.Start(scan.directory);
  std::deque<RecordAhead> ahead;
  std::uint32_t next = 0;
  BaseHeader now;
  for (;;) {
    while (next < static_cast<std::uint32_t>(records) && ahead.size() < kRecordsAhead &&
           files.HasRoom()) {
      ReadAhead(run, scan, next++, files, ahead);
    }
    if (ahead.empty()) break;
    RecordAhead r = std::move(ahead.front());
    ahead.pop_front();
    // Read once more just before it goes out (one call per message): a record another node
    // changed meanwhile goes out as it is now, or not at all, and its flags are written from
    // what they are now. One that could not be read ahead is tried again here, in its turn.
    bool readNow = ReadBaseRecord(scan.base, r.index, now);
    if (!readNow || !r.read || !(now == r.record)) {
      if (r.assembled) files.DropOldest();
      r.assembled = false;
    }
    r.read = readNow;
    if (readNow) r.record = now;
    if (!r.read) {
      // Left where it is for now; the walk ends as failed, so that the next scan comes back
      // to it.
      ++run.Totals.Scan.KeptBack;
      scan.readFailed = true;
      continue;
    }
    if (!SelectedForExport(r.record, run.NetmailPass)) continue;
    run.BaseHeaderBuffer = r.record;
    scan.exportedAny = true;
    scan.stoppedAt = r.index;
    if (scan.counter >= kLastMessageNumber) return ScanEnd::kNumbersUsedUp;
    // Its message made ahead is the oldest file of `files`.
    ScanEnd end = r.assembled ? ExportRecord(run, scan, r.index, &r.message,
                                             [&](std::string_view name) {
                                               return files.PlaceOldest(name, kExportTemporaryName);
                                             })
                              : ExportOneMessage(run, scan, r.index);
    if (end != ScanEnd::kReady) return end;
  }
  return scan.readFailed ? ScanEnd::kRecordUnread : ScanEnd::kWalked;
}

// The records from `from` on that a scan would export: the local mail an end leaves behind.
std::int32_t CountLeftBehind(const RunState& run, AreaScan& scan, std::uint32_t from) {
  std::int64_t records = BaseRecordCount(scan.base);
  std::int32_t count = 0;
  BaseHeader record;
  for (std::int64_t index = from; index < records; ++index) {
    if (ReadBaseRecord(scan.base, static_cast<std::uint32_t>(index), record) &&
        SelectedForExport(record, run.NetmailPass)) {
      ++count;
    }
  }
  return count;
}

// What the end leaves in the counts: the failed record, and the records kept back.
void CountEnd(RunState& run, AreaScan& scan, ScanEnd end) {
  ActionCounts& counts = run.Totals.Scan;
  switch (end) {
    case ScanEnd::kExportFailed:
      ++counts.Failed;
      counts.KeptBack += CountLeftBehind(run, scan, scan.stoppedAt + 1);
      break;
    case ScanEnd::kNumbersUsedUp:
      counts.KeptBack += CountLeftBehind(run, scan, scan.stoppedAt);
      break;
    case ScanEnd::kMailToToss:
    case ScanEnd::kMarkNotOpened:
      counts.KeptBack += CountLeftBehind(run, scan, 0);
      if (end == ScanEnd::kMarkNotOpened) ++counts.Failed;
      break;
    case ScanEnd::kBaseNotOpened:
    case ScanEnd::kNotNoted:
      ++counts.Failed;
      break;
    case ScanEnd::kRecordUnread:  // each record counted as kept back when it was met
    case ScanEnd::kNoMarkFile:
    case ScanEnd::kNoDirectory:
    case ScanEnd::kNoBase:
    case ScanEnd::kReady:
    case ScanEnd::kWalked:
      break;
  }
}

// Puts the mark over the last number written, closes the base, keeps the area on the new-mail
// list when mail stays behind, and says how the scan ended.
void FinishArea(RunState& run, AreaScan& scan, ScanEnd end) {
  bool walked = end == ScanEnd::kWalked || end == ScanEnd::kNumbersUsedUp ||
                end == ScanEnd::kExportFailed || end == ScanEnd::kRecordUnread;
  bool markWritten = true;
  if (walked) {
    DiscardIoError();
    // Without its mark the next toss would take this directory's messages back in: say so.
    markWritten = MoveMarkTo(run, scan.mark, scan.counter);
  }
  CountEnd(run, scan, end);
  CloseBase(scan.base);
  DecideAreaNewMail(run, end);
  switch (end) {
    case ScanEnd::kNoMarkFile:
      MarkNotCreated(run, scan.directory);
      break;
    case ScanEnd::kNoDirectory:
      ConsoleWrite("WARNING: Cannot access " + scan.directory);
      ConsoleLineEnd();
      ConsoleWrite(DirectoryFailureReason(scan.directory));
      break;
    case ScanEnd::kBaseNotOpened:
      ConsoleWrite("base not opened, export failed");
      run.StoreFailed = true;
      KeepFailureReason(run);
      break;
    case ScanEnd::kMailToToss:
      ConsoleWrite("toss first");
      break;
    case ScanEnd::kMarkNotOpened:
      ConsoleWrite("export failed: HI_WATER.MRK not written");
      run.StoreFailed = true;
      KeepFailureReason(run);
      break;
    case ScanEnd::kNumbersUsedUp:
      ConsoleWrite("message numbers used up");
      run.Totals.Warnings.push_back("every number up to 32767 is taken in " + scan.directory +
                                    ": a purge after the packer's scan frees them");
      run.StoreFailed = true;
      break;
    case ScanEnd::kNotNoted:
      ConsoleWrite("export failed: " + std::string(kScanMarkerName) + " not written");
      run.StoreFailed = true;
      KeepFailureReason(run);
      break;
    case ScanEnd::kExportFailed:
    case ScanEnd::kRecordUnread:
      ConsoleWrite(" export failed");
      run.StoreFailed = true;
      KeepFailureReason(run);
      break;
    case ScanEnd::kReady:
    case ScanEnd::kNoBase:
    case ScanEnd::kWalked:
      break;
  }
  if (walked) {
    if (!scan.exportedAny) ConsoleWrite("no messages");
    if (!markWritten) {
      ConsoleWrite(" export failed: HI_WATER.MRK not written");
      if (end != ScanEnd::kExportFailed) ++run.Totals.Scan.Failed;  // else counted already
      run.StoreFailed = true;
      KeepFailureReason(run);
    }
  }
  DiscardIoError();
}

}  // namespace

void ScanArea(RunState& run) {
  AreaScan scan;
  scan.directory = run.Area.MsgDirectory;
  ScanEnd end = PrepareArea(run, scan);
  if (end == ScanEnd::kReady) end = ExportMessages(run, scan);
  FinishArea(run, scan, end);
}
