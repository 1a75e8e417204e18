// ScanArea: exports the new local messages of a message base as stored messages N.MSG.
#include "vantomir/scan/scan_area.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/console.h"
#include "common/directory_check.h"
#include "common/dos_error.h"
#include "common/dos_file.h"
#include "common/durable.h"
#include "common/whole_file.h"
#include "vantomir/formats/message_base.h"
#include "vantomir/formats/stored_line.h"
#include "vantomir/journal/scan_marker.h"
#include "vantomir/numbering/message_range.h"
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
  kListFailed,     // the directory or its mark could not be read: what is there is unknown
};                 // each has its row in kScanEnds

// What one call works on: the directory, the open base and mark, and the message counter.
struct AreaScan {
  std::string directory;
  MessageBase base;
  HighWaterFile mark;
  std::int32_t counter = 0;
  bool exportedAny = false;
  std::uint32_t stoppedAt = 0;  // the record the walk was at
  std::uint32_t next = 0;       // the next record to read
  BaseRecordReader records{base};
  // Whether the run marker and the base lie on the directory's file system, so that one flush
  // of it covers them too.
  bool sharingChecked = false;
  bool markerShared = false;
  bool baseShared = false;
  bool readFailed = false;  // a record could not be read: it waits for the next scan
  // Room for the longest text there can be, so that no text needs its room cleared first.
  std::vector<std::uint8_t> text =
      std::vector<std::uint8_t>(StoredLinesReach(std::numeric_limits<std::uint16_t>::max()));
  std::string content;
};

// Up to this many messages go out together: made unnamed, put on the disk by one flush, named,
// and their records marked sent with one flush of the base and one of the mark. Each holds an
// open file until it is named.
constexpr std::size_t kBatchSize = 256;

// A selected record whose message waits in the batch.
struct Outgoing {
  BaseHeader record;  // as its message was made from it
  MessageInHand message;
};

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
// Unknown when a look failed: that is no "nothing to toss".
Lookup MailToToss(const RunState& run, std::string_view directory) {
  if (run.HighestNumber <= 1) return Lookup::kMissing;
  for (std::int32_t n = run.LowestNumber; n <= run.HighestNumber; ++n) {
    if (!run.PresentNumbers.test(static_cast<std::uint16_t>(n))) continue;
    Lookup there = LookForPath(StoredMessageName(directory, n));
    if (there != Lookup::kMissing) return there;
  }
  DiscardIoError();
  return Lookup::kMissing;
}

// What each end of an area's scan means. `leavesMail`: local mail stays unexported, so the area
// goes back on the new-mail list. `walked`: the records were walked, so the mark moves over the
// last number written. `countsFailed`: one failed export in the counts. `endsRun`: the run ends
// with kExitStoreFailed, with the reason under the area's line where `reason`. `keptFrom`: the
// selected records counted as kept back. `text`: what the area's line says.
enum class KeptFrom { kNone, kFirstRecord, kStoppedRecord, kAfterStoppedRecord };

struct ScanEndRow {
  ScanEnd end;
  bool leavesMail, walked, countsFailed, endsRun, reason;
  KeptFrom keptFrom;
  const char* text;
};

static_assert(std::string_view(kScanMarkerName) == "VANTOMIR.SCN", "named in a row below");

// kNoMarkFile (the area is left: "Error creating ...", exit code 255), kNoDirectory (a warning
// and its reason) and kNumbersUsedUp (a warning) say more than their text; see TellEnd. Every end
// that ends the run with kExitStoreFailed counts one failed, so that the summary agrees.
// clang-format off
constexpr ScanEndRow kScanEnds[] = {
    // end                    mail   walked failed endsRun reason kept back from
    {ScanEnd::kReady,         false, false, false, false, false, KeptFrom::kNone, ""},
    {ScanEnd::kNoMarkFile,    true,  false, false, false, false, KeptFrom::kNone, ""},
    {ScanEnd::kNoDirectory,   true,  false, false, false, false, KeptFrom::kNone, ""},
    {ScanEnd::kNoBase,        false, false, false, false, false, KeptFrom::kNone, ""},
    {ScanEnd::kNotNoted,      true,  false, true,  true,  true,  KeptFrom::kNone,
     "export failed: VANTOMIR.SCN not written"},
    {ScanEnd::kBaseNotOpened, true,  false, true,  true,  true,  KeptFrom::kNone,
     "base not opened, export failed"},
    {ScanEnd::kMailToToss,    true,  false, false, false, false, KeptFrom::kFirstRecord,
     "toss first"},
    {ScanEnd::kMarkNotOpened, true,  false, true,  true,  true,  KeptFrom::kFirstRecord,
     "export failed: HI_WATER.MRK not written"},
    {ScanEnd::kWalked,        false, true,  false, false, false, KeptFrom::kNone, ""},
    {ScanEnd::kNumbersUsedUp, true,  true,  true,  true,  false, KeptFrom::kStoppedRecord,
     "message numbers used up"},
    {ScanEnd::kExportFailed,  true,  true,  true,  true,  true,  KeptFrom::kAfterStoppedRecord,
     " export failed"},
    // Each unread record was counted kept back when it was met.
    {ScanEnd::kRecordUnread,  true,  true,  true,  true,  true,  KeptFrom::kNone,
     " export failed"},
    {ScanEnd::kListFailed,    true,  false, true,  true,  true,  KeptFrom::kFirstRecord,
     " listing failed"},
};
// clang-format on

constexpr bool EveryEndHasItsRow() {
  std::size_t i = 0;
  for (const ScanEndRow& row : kScanEnds) {
    if (static_cast<std::size_t>(row.end) != i++) return false;
  }
  return i == static_cast<std::size_t>(ScanEnd::kListFailed) + 1;
}
static_assert(EveryEndHasItsRow(), "one row for each end, in the order of ScanEnd");

const ScanEndRow& RowOf(ScanEnd end) {
  return kScanEnds[static_cast<std::size_t>(end)];
}

// The area was taken off the new-mail list when it was selected; echomail left behind must be
// found by the next scan. Only a flag the selection took is given back (-A selects areas
// without it). The netmail pass is no area of the list. False when the flag could not be
// given back: the run marker, which noted the flag, then stays for the next run to give it back.
bool DecideAreaNewMail(RunState& run, ScanEnd end) {
  if (run.NetmailPass || !run.AreaNewMailTaken || !RowOf(end).leavesMail) return true;
  run.Area.AreaFlags = static_cast<std::uint16_t>(run.Area.AreaFlags | kAreaNewMail);
  if (run.AreaCounter < 1 || !run.AreaList.IsOpen()) return true;
  // Nothing else could keep the area on the list; a scan with -A still finds its mail.
  // On the disk before the run marker, which would give it back, goes (journal rule 5).
  if (WriteAreaNewMail(run.AreaList, static_cast<std::uint32_t>(run.AreaCounter - 1), true,
                       run.Area.AreaFlags) &&
      run.AreaList.Flush()) {
    return true;
  }
  KeepFailureReason(run);
  ++run.Totals.Scan.Failed;
  run.ScanBatchKept = true;
  run.StoreFailed = true;
  run.Totals.Warnings.push_back("the new-mail flag of " + run.Area.MsgDirectory +
                                " could not be given back: the next run gives it back");
  return false;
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
  bool unlisted = false;
  if (!TryFindMessageRange(run, scan.directory, &unlisted)) return ScanEnd::kNoMarkFile;
  scan.counter = run.HighestNumber;
  if (!IsDirectory(scan.directory)) return ScanEnd::kNoDirectory;
  DiscardIoError();
  // A batch left noted for the next run to finish holds the marker: nothing more goes out.
  if (run.ScanBatchKept) return ScanEnd::kNotNoted;
  // The netmail pass is noted here; an area was noted when it was selected.
  if (run.NetmailPass && !NoteScanOf(run, 0, false)) return ScanEnd::kNotNoted;
  if (!OpenBaseForScan(run.Config.MsgsPath, run.Area.BaseName, scan.base)) {
    if (TakeIoError() != kDosFileNotFound) {
      // One that is there and refused leaves the area, as in the toss: the same exit code.
      run.AreaFailed = run.AnyAreaFailed = true;
      return ScanEnd::kBaseNotOpened;
    }
    // A .DAT missing beside a .HDR that holds mail to export is a base that cannot be opened.
    return HoldsMailToExport(run) ? ScanEnd::kBaseNotOpened : ScanEnd::kNoBase;
  }
  // Which numbers are taken, and whether mail waits to be tossed, is not known.
  if (unlisted) return ScanEnd::kListFailed;
  if (run.NetmailPass) return ScanEnd::kReady;
  // Exporting now would move the mark over mail that has not been imported yet.
  Lookup toToss = MailToToss(run, scan.directory);
  if (toToss == Lookup::kUnknown) return ScanEnd::kListFailed;
  if (toToss == Lookup::kFound) return ScanEnd::kMailToToss;
  if (!OpenHighWater(scan.directory, scan.mark)) return ScanEnd::kMarkNotOpened;
  return ScanEnd::kReady;
}

// Records from scan.next on, read and their messages made into the batch until it is full.
// kExportFailed, with the batch so far to go out first, when a message cannot be made.
ScanEnd FillBatch(RunState& run, AreaScan& scan, std::uint32_t records, UnnamedFilesBatch& files,
                  std::vector<Outgoing>& batch) {
  while (scan.next < records && batch.size() < kBatchSize) {
    std::uint32_t index = scan.next;
    if (!scan.records.Read(index, run.BaseHeaderBuffer)) {
      // Left where it is for now; the walk ends as failed, so that the next scan comes back.
      ++run.Totals.Scan.KeptBack;
      scan.readFailed = true;
      ++scan.next;
      continue;
    }
    if (!SelectedForExport(run.BaseHeaderBuffer, run.NetmailPass)) {
      ++scan.next;
      continue;
    }
    scan.exportedAny = true;
    std::size_t size = 0;
    if (!AssembleStoredMessage(run, scan.base, scan.text, scan.content, size)) {
      scan.stoppedAt = index;
      return ScanEnd::kExportFailed;
    }
    ++scan.next;
    Outgoing out;
    out.record = run.BaseHeaderBuffer;
    out.message.index = index;
    out.message.flagsAdded = ExportedFlags(run, 0);
    out.message.size = static_cast<std::uint32_t>(size);
    const auto* data = reinterpret_cast<const std::uint8_t*>(scan.content.data());
    out.message.hash = ContentHash(data, size);
    files.Add(data, size);
    batch.push_back(std::move(out));
  }
  return ScanEnd::kReady;
}

// The first free number above `number` by the listing, or 0 when none is left.
std::int32_t NextFreeNumber(const RunState& run, std::int32_t number) {
  do {
    if (number >= kLastMessageNumber) return 0;
    ++number;
  } while (run.PresentNumbers.test(static_cast<std::uint16_t>(number)));
  return number;
}

// Names the batch's files in order, each under the first free number; a record another node
// changed since its message was made goes out again from there, as it is now. Gives how many
// were named, and why the naming stopped short (kReady when it did not).
std::size_t NameBatch(RunState& run, AreaScan& scan, UnnamedFilesBatch& files,
                      std::vector<Outgoing>& batch, ScanEnd& end) {
  end = ScanEnd::kReady;
  std::size_t named = 0;
  BaseHeader now;
  for (; named < batch.size(); ++named) {
    Outgoing& out = batch[named];
    // Read on its own just before its file is named: a change another node made while the
    // files before it were named is seen.
    if (!ReadBaseRecord(scan.base, out.message.index, now) || !(now == out.record)) {
      scan.next = out.message.index;
      scan.records.Forget();
      break;
    }
    std::array<char, kShownRoom> room;
    std::string_view shown = ShownNumber(out.message.index + 1, room);
    ConsoleWrite(shown);
    std::uint16_t placed = kDosFileExists;
    for (;;) {
      placed = files.Place(named, StoredMessageName(scan.directory, out.message.number),
                           kExportTemporaryName);
      // A name that is there already (another program's file, a directory) is passed over.
      if (placed != kDosFileExists) break;
      std::int32_t number = NextFreeNumber(run, out.message.number);
      if (number == 0) break;
      out.message.number = static_cast<std::int16_t>(number);
      if (!NoteBatchEntry(run, named, out.message)) {
        placed = kDosWriteFault;
        break;
      }
    }
    if (placed != kDosOk) {
      // The failed record's number stays on the line, before the failure.
      scan.stoppedAt = out.message.index;
      end = placed == kDosFileExists ? ScanEnd::kNumbersUsedUp : ScanEnd::kExportFailed;
      if (end == ScanEnd::kNumbersUsedUp) ConsoleBack(shown.size());
      break;
    }
    ConsoleBack(shown.size());
    scan.counter = out.message.number;
  }
  for (std::size_t i = named; i < batch.size(); ++i) files.Drop(i);
  return named;
}

// A batch goes out so that neither a kill nor a power cut at any moment loses a message, sends one
// twice, or shows the packer an empty or short file: every message written into an unnamed file
// and the batch noted; both on the disk (journal rule 4); each file named and the directory
// flushed; then the mark moved over the last name and each record's Flags byte made Sent from a
// read taken just before its write, and those flushed (rule 2); then the note cleared. A run
// stopped before that is finished by the next one from the note (FinishInterruptedScan); a flush
// that fails leaves the note for it, and the area stops.
ScanEnd PutBatchOut(RunState& run, AreaScan& scan, UnnamedFilesBatch& files,
                    std::vector<Outgoing>& batch) {
  if (batch.empty()) return ScanEnd::kReady;
  scan.stoppedAt = batch.front().message.index;
  std::vector<MessageInHand> noted;
  std::int32_t number = scan.counter;
  for (Outgoing& out : batch) {
    number = NextFreeNumber(run, number);
    if (number == 0) break;
    out.message.number = static_cast<std::int16_t>(number);
    noted.push_back(out.message);
  }
  ScanEnd end = ScanEnd::kReady;
  if (noted.size() < batch.size()) {
    scan.stoppedAt = batch[noted.size()].message.index;
    end = ScanEnd::kNumbersUsedUp;
    batch.resize(noted.size());
  }
  if (batch.empty()) return end;
  if (!scan.sharingChecked) {
    std::uint64_t directory = 0, base = 0;
    scan.markerShared = MarkerLiesIn(run, scan.directory);
    scan.baseShared = FileSystemIdOf(scan.directory, directory) &&
                      scan.base.hdr.FileSystemId(base) && base == directory;
    DiscardIoError();
    scan.sharingChecked = true;
  }
  // The note must be on the disk before a name is given (journal rule 4): the file system's
  // flush covers it only where it was made and the marker shares it.
  bool flushedAll = false;
  if (!NoteBatch(run, noted, false) || !files.MakeDurable(flushedAll) ||
      ((!flushedAll || !scan.markerShared) && !FlushScanMarker(run))) {
    EndBatch(run);
    return ScanEnd::kExportFailed;
  }
  ScanEnd namingEnd = ScanEnd::kReady;
  std::size_t named = NameBatch(run, scan, files, batch, namingEnd);
  if (namingEnd != ScanEnd::kReady) end = namingEnd;
  if (named == 0) {
    EndBatch(run);
    return end;
  }
  bool durable = FlushDirectory(scan.directory) && MoveMarkTo(run, scan.mark, scan.counter);
  BaseHeader now;
  for (std::size_t i = 0; durable && i < named; ++i) {
    const MessageInHand& m = batch[i].message;
    durable =
        ReadBaseRecord(scan.base, m.index, now) &&
        RewriteBaseFlags(scan.base, m.index, static_cast<std::uint8_t>(now.Flags | m.flagsAdded));
  }
  // One flush of the file system where the base lies on it too; else one of each file.
  durable = durable && (scan.baseShared ? FlushFileSystemOf(scan.directory)
                                        : scan.base.hdr.Flush() &&
                                              (run.NetmailPass || FlushHighWater(scan.mark)));
  if (!durable) {
    // The note stays: the next run marks what was named.
    run.ScanBatchKept = true;
    scan.stoppedAt = batch[named - 1].message.index;
    return ScanEnd::kExportFailed;
  }
  EndBatch(run);
  for (std::size_t i = 0; i < named; ++i)
    CountDone(run.Totals, run.Totals.Scan, batch[i].message.number);
  return end;
}

// The records of the base in order, each selected one exported; ends at the first that cannot
// go out. The record count is taken once: records appended meanwhile wait for the next scan.
ScanEnd ExportMessages(RunState& run, AreaScan& scan) {
  std::int64_t records = BaseRecordCount(scan.base);
  // A size that cannot be told is no empty base.
  if (records < 0) return ScanEnd::kExportFailed;
  if (records > std::numeric_limits<std::int32_t>::max()) {
    records = std::numeric_limits<std::int32_t>::max();
  }
  auto count = static_cast<std::uint32_t>(records);
  UnnamedFilesBatch files;
  std::vector<Outgoing> batch;
  for (;;) {
    files.Start(scan.directory);
    batch.clear();
    ScanEnd filled = FillBatch(run, scan, count, files, batch);
    std::uint32_t failedAt = scan.stoppedAt;
    if (batch.empty() && filled == ScanEnd::kReady) break;
    ScanEnd end = PutBatchOut(run, scan, files, batch);
    if (end != ScanEnd::kReady) return end;
    if (filled != ScanEnd::kReady) {
      scan.stoppedAt = failedAt;
      return filled;
    }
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
void CountEnd(RunState& run, AreaScan& scan, const ScanEndRow& row) {
  ActionCounts& counts = run.Totals.Scan;
  if (row.countsFailed) ++counts.Failed;
  switch (row.keptFrom) {
    case KeptFrom::kNone:
      break;
    case KeptFrom::kFirstRecord:
      counts.KeptBack += CountLeftBehind(run, scan, 0);
      break;
    case KeptFrom::kStoppedRecord:
      counts.KeptBack += CountLeftBehind(run, scan, scan.stoppedAt);
      break;
    case KeptFrom::kAfterStoppedRecord:
      counts.KeptBack += CountLeftBehind(run, scan, scan.stoppedAt + 1);
      break;
  }
}

// The area's line and what goes under it.
void TellEnd(RunState& run, const AreaScan& scan, const ScanEndRow& row) {
  if (row.end == ScanEnd::kNoMarkFile) MarkNotCreated(run, scan.directory);
  if (row.end == ScanEnd::kNoDirectory) {
    ConsoleWrite("WARNING: Cannot access " + scan.directory);
    ConsoleLineEnd();
    ConsoleWrite(DirectoryFailureReason(scan.directory));
  }
  if (row.end == ScanEnd::kNumbersUsedUp) {
    run.Totals.Warnings.push_back("every number up to 32767 is taken in " + scan.directory +
                                  ": a purge after the packer's scan frees them");
  }
  ConsoleWrite(row.text);
  if (row.endsRun) run.StoreFailed = true;
  if (row.reason) KeepFailureReason(run);
}

// Puts the mark over the last number written, closes the base, keeps the area on the new-mail
// list when mail stays behind, and says how the scan ended.
void FinishArea(RunState& run, AreaScan& scan, ScanEnd end) {
  const ScanEndRow& row = RowOf(end);
  bool markWritten = true;
  if (row.walked) {
    DiscardIoError();
    // Without its mark the next toss would take this directory's messages back in: say so.
    markWritten = MoveMarkTo(run, scan.mark, scan.counter);
  }
  CountEnd(run, scan, row);
  CloseBase(scan.base);
  bool flagGivenBack = DecideAreaNewMail(run, end);
  TellEnd(run, scan, row);
  if (!flagGivenBack) ConsoleWrite(" export failed");
  if (row.walked) {
    if (!scan.exportedAny) ConsoleWrite("no messages");
    if (!markWritten) {
      ConsoleWrite(" export failed: HI_WATER.MRK not written");
      if (!row.countsFailed) ++run.Totals.Scan.Failed;  // else counted already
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
