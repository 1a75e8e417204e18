// ScanArea: exports the new local messages of a message base as stored messages N.MSG.
#include "vantomir/scan/scan_area.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/dos/directory_test.h"
#include "common/dos/dos_error.h"
#include "common/dos/dos_file.h"
#include "common/dos/durable.h"
#include "common/dos/file_operations.h"
#include "common/dos/path_resolver.h"
#include "common/dos/pstring.h"
#include "common/dos/whole_file.h"
#include "common/host/clock.h"
#include "common/host/console.h"
#include "vantomir/ends_table.h"
#include "vantomir/formats/area_record.h"
#include "vantomir/formats/message_base.h"
#include "vantomir/formats/stored_line.h"
#include "vantomir/journal/scan_marker.h"
#include "vantomir/numbering/message_range.h"
#include "vantomir/scan/stored_message_writer.h"

namespace {

constexpr std::size_t kRecordNumberWidth = 5;
constexpr std::uint32_t kSerialRange = 65535;

// How a scan of an area ends; it decides whether the area stays on the new-mail list.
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

// How a scan of an area ended, with the reason line of the failure that ended it (empty where
// none is told).
struct Ending {
  Ending(ScanEnd how) : end(how) {}  // NOLINT: implicit, for an end that tells no reason
  Ending(ScanEnd how, std::string why) : end(how), reason(std::move(why)) {}
  Ending(ScanEnd how, const DosFailure& failed)
      : end(how), reason(failed.Reason()), failure(failed) {}

  ScanEnd end;
  std::string reason;
  DosFailure failure;  // where the end tells it on a line of its own (kNoMarkFile)
};

// A batch left noted for the next run to finish holds the marker: nothing more goes out, and no
// reason is told.
DosFailure HeldByKeptBatch() {
  return DosFailure{kDosWriteFault, {}, {}};
}

// A selected record whose message waits unnamed.
struct Outgoing {
  BaseHeader record;  // as its message was made from it
  MessageInHand message;
  bool dropped = false;  // another node took it from the export meanwhile
};

}  // namespace

// What the scan of one area works on: the directory, the open base and mark, the message
// counter, and the messages made and not yet named, which outlive the area's call until the
// run's batch goes out.
struct AreaScan {
  std::string directory;
  // The area as the list gave it, for a message made again after the area's line.
  AreaRecord area;
  std::uint16_t areaNumber = 0;  // its record in the area list
  bool netmailPass = false;
  bool hadNewMail = false;
  MessageBase base;
  HighWaterFile mark;
  std::int32_t counter = 0;   // the last number named: the mark goes over it
  std::int32_t numbered = 0;  // the last number given to a message in hand
  bool exportedAny = false;
  std::uint32_t stoppedAt = 0;  // the record the walk was at
  std::uint32_t next = 0;       // the next record to read
  std::uint32_t recordCount = 0;
  bool counted = false;  // recordCount is the walk's
  BaseRecordReader records{base};
  BaseHeader record;         // the record being read
  bool readFailed = false;   // a record could not be read: it waits for the next scan
  std::string unreadReason;  // why the last of those could not be read
  // The numbers taken in the directory, as its listing showed them.
  std::bitset<65536> present;
  std::vector<std::uint8_t> text;
  std::string content;
  UnnamedFilesBatch files;
  std::vector<Outgoing> batch;
  NotedArea noted;
  std::size_t keptFrom = 0;  // the batch's messages from here on are out of the counts
  bool onLine = true;        // the area's console line is still being written
  bool walked = false;       // every record was read
  bool clearNewMail = false;
  // The message of a record another node changed after it was made, made again.
  UnnamedFilesBatch remade;
  // How the area ended after its line: kReady while nothing failed.
  ScanEnd lateEnd = ScanEnd::kReady;
};

ScanRun::ScanRun() = default;
ScanRun::~ScanRun() = default;

namespace {

// The messages waiting unnamed hold a descriptor each, their areas' bases and marks three; when
// the run holds as many as it may, the batch goes out early. The share starts small and doubles
// while a probe finds that many more free beside kSpareDescriptors for the run's other files,
// so that it fits any limit the process was given.
constexpr std::size_t kSpareDescriptors = 256;
constexpr std::size_t kMostHeldShare = 65536;
constexpr std::size_t kDescriptorsPerArea = 3;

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
Looked<Present> MailToToss(const MessageRange& range, std::string_view directory) {
  if (range.HighestNumber <= 1) return Looked<Present>::Missing();
  for (std::int32_t n = range.LowestNumber; n <= range.HighestNumber; ++n) {
    if (!range.PresentNumbers.test(static_cast<std::uint16_t>(n))) continue;
    Looked<Present> there = LookForPath(StoredMessageName(directory, n));
    if (!there.IsMissing()) return there;
  }
  return Looked<Present>::Missing();
}

// What each end of an area's scan means. `leavesMail`: local mail stays unexported, so the area
// stays on the new-mail list. `walked`: the records were walked, so the mark moves over the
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

static_assert(OneRowForEachEnd(kScanEnds, ScanEnd::kListFailed),
              "one row for each end, in the order of ScanEnd");

// Echomail: moves the directory's mark to `number`, so that the next toss starts above it.
// The netmail pass has no mark.
DosStatus MoveMarkTo(const AreaScan& scan, HighWaterFile& mark, std::int32_t number) {
  if (scan.netmailPass) return {};
  return UpdateHighWater(mark, static_cast<std::int16_t>(number));
}

}  // namespace

bool SelectedForExport(const BaseHeader& record, bool netmailPass) {
  if ((record.Flags & (kFlagSent | kFlagKilled | kFlagNoExport)) != 0) return false;
  return !netmailPass || (record.Flags & kFlagNetmail) != 0;
}

namespace {

std::uint8_t ExportedFlags(const AreaScan& scan, std::uint8_t flags) {
  flags = static_cast<std::uint8_t>(flags | kFlagSent);
  bool killedOnExport = scan.netmailPass || (scan.area.AreaTypeWord == 2 &&
                                             (scan.area.AreaFlags & kAreaKeepExported) == 0);
  if (killedOnExport) flags = static_cast<std::uint8_t>(flags | kFlagKilled);
  return flags;
}

// Header, netmail kludge lines and text lines of `record`, as one block for one write: the
// first `size` bytes of scan.content. The block only grows, so that its bytes are not cleared
// before every message.
DosStatus AssembleStoredMessage(const SystemConfig& config, AreaScan& scan,
                                const BaseHeader& record, std::size_t& size) {
  std::size_t textSize = 0;
  DosStatus read = ReadMessageTextInto(scan.base, record, scan.text.data(), textSize);
  if (!read) return read;
  ExportArea area;
  area.netmailPass = scan.netmailPass;
  area.areaFlags = scan.area.AreaFlags;
  area.origin = AreaOrigin(config, scan.area.AddressIndex);
  MsgHeader header;
  FillExportHeader(record, area, header);

  std::string kludges;
  if (scan.netmailPass) {
    std::uint32_t first = RandomBelow(kSerialRange);
    std::uint32_t second = RandomBelow(kSerialRange);
    AppendNetmailKludges(record, MsgIdSerial(first, second), kludges);
  }
  std::string& content = scan.content;
  std::size_t linesAt = kMsgHeaderSize + kludges.size();
  if (content.size() < linesAt + textSize) content.resize(linesAt + textSize);
  EncodeMsgHeader(header, reinterpret_cast<std::uint8_t*>(content.data()));
  std::memcpy(content.data() + kMsgHeaderSize, kludges.data(), kludges.size());
  char* end =
      PutExportLines(scan.text.data(), textSize, record.TextLength,
                     (scan.area.AreaFlags & kColourFilterMode) != 0, content.data() + linesAt);
  size = static_cast<std::size_t>(end - content.data());
  return {};
}

// An area whose .DAT file is missing: a base that cannot be opened when its .HDR file holds a
// record the scan would export, or cannot be read (then with the reason of that failure, else
// with `missingDataReason`); without either, no base.
Ending EndWithoutData(const RunSettings& run, const AreaScan& scan, std::string missingDataReason) {
  MessageBase base;
  DosStatus opened = base.hdr.OpenExisting(
      BaseFileName(run.Config.MsgsPath, scan.area.BaseName, ".HDR"), kBaseHeaderSize);
  if (!opened) {
    if (opened.Code() == kDosFileNotFound) return ScanEnd::kNoBase;
    return Ending(ScanEnd::kBaseNotOpened, opened.Failure().Reason());
  }
  Ending end = ScanEnd::kNoBase;
  DosResult<std::uint64_t> counted = BaseRecordCount(base);
  std::int64_t records = counted ? static_cast<std::int64_t>(counted.Value()) : 0;
  if (!counted) end = Ending(ScanEnd::kBaseNotOpened, counted.Failure().Reason());
  BaseHeader record;
  for (std::int64_t index = 0; end.end == ScanEnd::kNoBase && index < records; ++index) {
    DosStatus read = ReadBaseRecord(base, static_cast<std::uint32_t>(index), record);
    if (!read) {
      end = Ending(ScanEnd::kBaseNotOpened, read.Failure().Reason());
    } else if (SelectedForExport(record, scan.netmailPass)) {
      end = Ending(ScanEnd::kBaseNotOpened, missingDataReason);
    }
  }
  CloseBase(base);
  return end;
}

// The number range, the directory, the base and the mark: whether the walk may start.
Ending PrepareArea(const RunSettings& run, const ScanMarkerFile& marker, AreaScan& scan,
                   AreaOutcome& outcome) {
  // The run ends when no mark file can be made, but only once the area is back on the new-mail
  // list.
  DosResult<MessageRange> range = TryFindMessageRange(scan.netmailPass, scan.directory);
  if (!range) return Ending(ScanEnd::kNoMarkFile, range.Failure());
  scan.counter = scan.numbered = range.Value().HighestNumber;
  scan.present = range.Value().PresentNumbers;
  if (!IsDirectory(scan.directory)) return ScanEnd::kNoDirectory;
  if (marker.batchKept) return Ending(ScanEnd::kNotNoted, HeldByKeptBatch().Reason());
  DosStatus opened = OpenBaseForScan(run.Config.MsgsPath, scan.area.BaseName, scan.base);
  if (!opened) {
    std::string reason = opened.Failure().Reason();
    if (opened.Code() != kDosFileNotFound) {
      // One that is there and refused leaves the area, as in the toss: the same exit code.
      outcome.areaFailed = true;
      return Ending(ScanEnd::kBaseNotOpened, reason);
    }
    return EndWithoutData(run, scan, reason);
  }
  // Which numbers are taken, and whether mail waits to be tossed, is not known.
  if (range.Value().Unlisted) {
    return Ending(ScanEnd::kListFailed, range.Value().UnlistedBecause.Reason());
  }
  if (scan.netmailPass) return ScanEnd::kReady;
  // Exporting now would move the mark over mail that has not been imported yet.
  Looked<Present> toToss = MailToToss(range.Value(), scan.directory);
  if (toToss.IsUnknown()) return Ending(ScanEnd::kListFailed, toToss.Failure().Reason());
  if (toToss.IsFound()) return ScanEnd::kMailToToss;
  DosStatus markOpened = OpenHighWater(scan.directory, scan.mark);
  if (!markOpened) return Ending(ScanEnd::kMarkNotOpened, markOpened.Failure().Reason());
  return ScanEnd::kReady;
}

// The first free number above `number` by the listing, or 0 when none is left.
std::int32_t NextFreeNumber(const AreaScan& scan, std::int32_t number) {
  do {
    if (number >= kLastMessageNumber) return 0;
    ++number;
  } while (scan.present.test(static_cast<std::uint16_t>(number)));
  return number;
}

// Whether `wanted` more descriptors can be opened now, by opening as many (the marker, read
// only) and letting them go again; `got` says how many could.
bool DescriptorsFree(const RunSettings& run, std::size_t wanted, std::size_t& got) {
  std::vector<DosFile> probes(wanted);
  got = 0;
  for (DosFile& probe : probes) {
    if (!probe.OpenForReading(run.Config.DataPath + kScanMarkerName, 1)) break;
    ++got;
  }
  return got == wanted;  // each is closed with the vector
}

// Whether the run holds as many descriptors as it may; a share that can grow is doubled first.
bool HeldFull(const RunSettings& run, ScanRun& scanRun) {
  std::size_t held = scanRun.heldFiles + kDescriptorsPerArea * scanRun.held.size();
  if (held < scanRun.heldShare) return false;
  if (scanRun.shareFound || scanRun.heldShare >= kMostHeldShare) return true;
  std::size_t got = 0;
  if (DescriptorsFree(run, scanRun.heldShare + kSpareDescriptors, got)) {
    scanRun.heldShare *= 2;
    return false;
  }
  scanRun.shareFound = true;
  if (got <= kSpareDescriptors) return true;
  scanRun.heldShare += got - kSpareDescriptors;
  return held >= scanRun.heldShare;
}

// Records from scan.next on, read and their messages made into unnamed files, each under the
// next free number, until the walk is over or the run holds as many files as it may.
// kExportFailed or kNumbersUsedUp when a message cannot be made; what is in hand stays held.
Ending FillBatch(const RunSettings& run, ScanRun& scanRun, AreaScan& scan, AreaOutcome& outcome) {
  if (scan.text.empty()) {
    // Room for the longest text there can be, so that no text needs its room cleared first.
    scan.text.resize(StoredLinesReach(std::numeric_limits<std::uint16_t>::max()));
  }
  while (scan.next < scan.recordCount) {
    // Each call takes one at least, so that a run full of other areas' files still goes on.
    if (!scan.batch.empty() && HeldFull(run, scanRun)) break;
    std::uint32_t index = scan.next;
    BaseHeader& record = scan.record;
    DosStatus read = scan.records.Read(index, record);
    if (!read) {
      // Left where it is for now; the walk ends as failed, so that the next scan comes back.
      ++outcome.counts.KeptBack;
      scan.readFailed = true;
      scan.unreadReason = read.Failure().Reason();
      ++scan.next;
      continue;
    }
    if (!SelectedForExport(record, scan.netmailPass)) {
      ++scan.next;
      continue;
    }
    scan.exportedAny = true;
    scan.stoppedAt = index;
    std::int32_t number = NextFreeNumber(scan, scan.numbered);
    if (number == 0) return ScanEnd::kNumbersUsedUp;
    std::size_t size = 0;
    DosStatus assembled = AssembleStoredMessage(run.Config, scan, record, size);
    if (!assembled) return Ending(ScanEnd::kExportFailed, assembled.Failure().Reason());
    if (scan.onLine) {
      std::array<char, kShownRoom> room;
      std::string_view shown = ShownNumber(index + 1, room);
      ConsoleWrite(shown);
      ConsoleBack(shown.size());
    }
    ++scan.next;
    Outgoing out;
    out.record = record;
    out.message.index = index;
    out.message.number = static_cast<std::int16_t>(number);
    out.message.flagsAdded = ExportedFlags(scan, 0);
    out.message.size = static_cast<std::uint32_t>(size);
    const auto* data = reinterpret_cast<const std::uint8_t*>(scan.content.data());
    out.message.hash = ContentHash(data, size);
    scan.files.Add(data, size);
    scan.batch.push_back(std::move(out));
    scan.numbered = number;
    ++scanRun.heldFiles;
    // Counted for the area's account now; a failure after its line takes it back.
    CountDone(outcome, number);
  }
  if (scan.next >= scan.recordCount) {
    scan.walked = true;
    std::vector<std::uint8_t>().swap(scan.text);
    std::string().swap(scan.content);
  }
  return ScanEnd::kReady;
}

// The messages of the batch from `from` to `to` that are still to go out.
std::size_t LiveCount(const AreaScan& scan, std::size_t from, std::size_t to) {
  std::size_t live = 0;
  for (std::size_t i = from; i < to && i < scan.batch.size(); ++i) {
    if (!scan.batch[i].dropped) ++live;
  }
  return live;
}

// Message `i`, whose record another node no longer lets go out, leaves the batch; the ones after
// it move down a number each, so that the numbers stay in a row, and that is on the disk before
// any of them is named (journal rule 4). The dropped entry adds no flag.
DosStatus DropFromBatch(ScanMarkerFile& marker, AreaScan& scan, std::size_t i,
                        AreaOutcome& outcome) {
  scan.files.Drop(i);
  std::int16_t number = scan.batch[i].message.number;
  scan.batch[i].dropped = true;
  scan.noted.messages[i].number = 0;
  scan.noted.messages[i].flagsAdded = 0;
  for (std::size_t j = i + 1; j < scan.batch.size(); ++j) {
    if (scan.batch[j].dropped) continue;
    std::swap(number, scan.batch[j].message.number);
    scan.noted.messages[j] = scan.batch[j].message;
  }
  --outcome.counts.Done;
  return NoteEntriesFrom(marker, scan.noted, i);
}

// Message `i`, whose record another node changed since its message was made, made again from the
// record as it is now, noted, and both on the disk before it is named; kExportFailed with the
// reason when that fails.
Ending RemakeMessage(const RunSettings& run, ScanMarkerFile& marker, AreaScan& scan, std::size_t i,
                     const BaseHeader& now) {
  if (scan.text.empty())
    scan.text.resize(StoredLinesReach(std::numeric_limits<std::uint16_t>::max()));
  std::size_t size = 0;
  DosStatus assembled = AssembleStoredMessage(run.Config, scan, now, size);
  if (!assembled) return Ending(ScanEnd::kExportFailed, assembled.Failure().Reason());
  Outgoing& out = scan.batch[i];
  out.record = now;
  out.message.size = static_cast<std::uint32_t>(size);
  const auto* data = reinterpret_cast<const std::uint8_t*>(scan.content.data());
  out.message.hash = ContentHash(data, size);
  scan.noted.messages[i] = out.message;
  scan.files.Drop(i);
  scan.remade.Start(scan.directory);
  scan.remade.Add(data, size);
  DosStatus remadeNoted = NoteEntriesFrom(marker, scan.noted, i);
  if (!remadeNoted) return Ending(ScanEnd::kExportFailed, remadeNoted.Failure().Reason());
  bool flushed = false;
  DosStatus durable = scan.remade.MakeDurable(flushed);
  if (!durable) return Ending(ScanEnd::kExportFailed, durable.Failure().Reason());
  return ScanEnd::kReady;
}

// How far the naming of a batch came, and why it stopped short (kReady when it did not).
struct Naming {
  std::size_t named = 0;
  Ending stop = ScanEnd::kReady;
};

// Names the batch's files in order, each under its number or the first free one above it. A
// record another node changed since its message was made goes out as it is now: its message is
// made again, or it leaves the batch when it is no longer to go out.
Naming NameBatch(const RunSettings& run, ScanMarkerFile& marker, AreaScan& scan,
                 AreaOutcome& outcome) {
  Naming naming;
  std::size_t& named = naming.named;
  auto failed = [&](const DosStatus& status) {
    naming.stop = Ending(ScanEnd::kExportFailed, status.Failure().Reason());
  };
  BaseHeader now;
  for (; named < scan.batch.size(); ++named) {
    Outgoing& out = scan.batch[named];
    if (out.dropped) continue;
    // Read on its own just before its file is named: a change another node made while the
    // files before it were named is seen.
    DosStatus read = ReadBaseRecord(scan.base, out.message.index, now);
    if (!read) {
      failed(read);
      break;
    }
    UnnamedFilesBatch* files = &scan.files;
    std::size_t file = named;
    if (!(now == out.record)) {
      if (!SelectedForExport(now, scan.netmailPass)) {
        DosStatus dropped = DropFromBatch(marker, scan, named, outcome);
        if (dropped) continue;
        failed(dropped);
        break;
      }
      Ending remade = RemakeMessage(run, marker, scan, named, now);
      if (remade.end != ScanEnd::kReady) {
        naming.stop = std::move(remade);
        break;
      }
      files = &scan.remade;
      file = 0;
    }
    DosStatus placed;
    DosStatus renumberNoted;
    for (;;) {
      placed = files->Place(file, StoredMessageName(scan.directory, out.message.number),
                            kExportTemporaryName);
      // A name that is there already (another program's file, a directory) is passed over.
      if (placed.Code() != kDosFileExists) break;
      std::int32_t number = NextFreeNumber(scan, out.message.number);
      if (number == 0) break;
      out.message.number = static_cast<std::int16_t>(number);
      scan.noted.messages[named] = out.message;
      renumberNoted = NoteEntriesFrom(marker, scan.noted, named);
      if (!renumberNoted) break;
    }
    if (!renumberNoted) {
      naming.stop = Ending(ScanEnd::kExportFailed, renumberNoted.Failure().Reason());
      break;
    }
    if (placed.Code() == kDosFileExists) {
      naming.stop = ScanEnd::kNumbersUsedUp;
      break;
    }
    if (!placed) {
      naming.stop = Ending(ScanEnd::kExportFailed, placed.Failure().Reason());
      break;
    }
    scan.counter = out.message.number;
  }
  for (std::size_t i = named; i < scan.batch.size(); ++i) scan.files.Drop(i);
  scan.remade.Clear();
  return naming;
}

// The area's messages from `from` on did not go out: taken back from the counts. An area whose
// line is over counts one failed and the others kept back, and says so after the run; the area
// still being walked says it on its line.
void FailFrom(ScanRun& scanRun, AreaScan& scan, std::size_t from, ScanEnd end,
              const std::string& reason, AreaOutcome& outcome) {
  std::size_t left = 0;
  if (from < scan.keptFrom) {
    left = LiveCount(scan, from, scan.keptFrom);
    outcome.counts.Done -= static_cast<std::int32_t>(left);
    scan.keptFrom = from;
  }
  if (from < scan.batch.size()) scan.stoppedAt = scan.batch[from].message.index;
  bool first = scan.lateEnd == ScanEnd::kReady;
  if (first) scan.lateEnd = end;
  outcome.storeFailed = true;
  if (scan.onLine) {
    OfferFailureReason(outcome, reason);
    return;
  }
  if (!first) {
    outcome.counts.KeptBack += static_cast<std::int32_t>(left);
    return;
  }
  ++outcome.counts.Failed;
  if (left > 1) outcome.counts.KeptBack += static_cast<std::int32_t>(left - 1);
  scanRun.lateFailures.push_back(
      end == ScanEnd::kNumbersUsedUp
          ? "every number up to 32767 is taken in " + scan.directory +
                ": a purge after the packer's scan frees them"
          : scan.directory + " export failed: " + NumberToText(static_cast<std::int32_t>(left)) +
                " messages wait for the next scan");
  scanRun.lateFailures.push_back(
      reason.empty() && end != ScanEnd::kNumbersUsedUp ? "  (the reason was not told)" : reason);
}

// Every batch held goes out together, so that neither a kill nor a power cut at any moment loses
// a message, sends one twice, or shows the packer an empty or short file: each message written
// into an unnamed file and all the batches noted in the run marker; both on the disk with one
// flush of each file system (journal rule 4); each file named, and the names on the disk; then
// the marks moved over the last names and each record's Flags byte made Sent from a read taken
// just before its write, and those on the disk (rule 2); then the note cleared. A run stopped
// before that is finished by the next one from the note (FinishInterruptedScan). A flush that
// fails stops the areas it covers, and lets go of nothing of theirs (rule 7).
void PutOut(const RunSettings& run, ScanRun& scanRun, AreaOutcome& outcome) {
  std::vector<AreaScan*> going;
  std::vector<NotedArea*> noted;
  for (auto& held : scanRun.held) {
    AreaScan& scan = *held;
    if (scan.batch.empty()) continue;
    scan.noted.netmailPass = scan.netmailPass;
    scan.noted.areaNumber = scan.areaNumber;
    scan.noted.baseName = scan.area.BaseName;
    scan.noted.directory = scan.directory;
    scan.noted.messages.clear();
    for (const Outgoing& out : scan.batch) scan.noted.messages.push_back(out.message);
    scan.keptFrom = scan.batch.size();
    going.push_back(&scan);
    noted.push_back(&scan.noted);
  }
  if (going.empty()) return;
  std::vector<std::size_t> named(going.size(), 0);
  std::vector<bool> ready(going.size(), true);
  auto failAll = [&](const std::string& reason) {
    for (std::size_t k = 0; k < going.size(); ++k) {
      if (ready[k]) FailFrom(scanRun, *going[k], 0, ScanEnd::kExportFailed, reason, outcome);
      ready[k] = false;
    }
  };
  bool heldByKeptBatch = scanRun.marker.batchKept;
  DosStatus batchesNoted =
      heldByKeptBatch ? DosStatus(HeldByKeptBatch()) : NoteBatches(run, scanRun.marker, noted);
  if (!batchesNoted) {
    failAll(batchesNoted.Failure().Reason());
  } else {
    FileSystemFlushes notedFlush;
    for (AreaScan* scan : going) notedFlush.Add(scan->directory);  // the unnamed files
    notedFlush.Add(run.Config.DataPath);                           // the marker
    (void)notedFlush.FlushAll();
    bool noteOnDisk = notedFlush.Flushed(run.Config.DataPath);
    if (!noteOnDisk) failAll(notedFlush.FailureOf(run.Config.DataPath).Reason());
    for (std::size_t k = 0; k < going.size(); ++k) {
      bool filesOnDisk = notedFlush.Flushed(going[k]->directory);
      if (!ready[k] || filesOnDisk) continue;
      FailFrom(scanRun, *going[k], 0, ScanEnd::kExportFailed,
               notedFlush.FailureOf(going[k]->directory).Reason(), outcome);
      ready[k] = false;
    }
  }
  FileSystemFlushes namesFlush;
  for (std::size_t k = 0; k < going.size(); ++k) {
    if (!ready[k]) continue;
    AreaScan& scan = *going[k];
    Naming naming = NameBatch(run, scanRun.marker, scan, outcome);
    named[k] = naming.named;
    if (naming.stop.end != ScanEnd::kReady) {
      FailFrom(scanRun, scan, named[k], naming.stop.end, naming.stop.reason, outcome);
    }
    if (named[k] > 0) namesFlush.Add(scan.directory);
  }
  (void)namesFlush.FlushAll();
  bool kept = false;
  bool anyLetGo = false;
  FileSystemFlushes letGoFlush;
  BaseHeader now;
  for (std::size_t k = 0; k < going.size(); ++k) {
    if (named[k] == 0) continue;
    AreaScan& scan = *going[k];
    bool namesOnDisk = namesFlush.Flushed(scan.directory);
    // The failure that keeps the note: the names', the mark's or a record's.
    DosStatus durable = namesOnDisk ? MoveMarkTo(scan, scan.mark, scan.counter)
                                    : DosStatus(namesFlush.FailureOf(scan.directory));
    for (std::size_t i = 0; durable && i < named[k]; ++i) {
      if (scan.batch[i].dropped) continue;
      const MessageInHand& m = scan.batch[i].message;
      durable = ReadBaseRecord(scan.base, m.index, now);
      if (durable) {
        durable = RewriteBaseFlags(scan.base, m.index,
                                   static_cast<std::uint8_t>(now.Flags | m.flagsAdded));
      }
    }
    if (!durable) {
      // The note stays: the next run marks what was named.
      kept = true;
      FailFrom(scanRun, scan, 0, ScanEnd::kExportFailed, durable.Failure().Reason(), outcome);
      named[k] = 0;
      continue;
    }
    letGoFlush.Add(scan.directory);  // the mark
    anyLetGo = true;
  }
  if (anyLetGo) letGoFlush.Add(run.Config.MsgsPath);  // the bases
  (void)letGoFlush.FlushAll();
  bool basesOnDisk = letGoFlush.Flushed(run.Config.MsgsPath);
  for (std::size_t k = 0; k < going.size(); ++k) {
    if (named[k] == 0) continue;
    AreaScan& scan = *going[k];
    bool marksOnDisk = letGoFlush.Flushed(scan.directory);
    if (marksOnDisk && basesOnDisk) continue;
    kept = true;
    std::string reason = letGoFlush.FailureOf(run.Config.MsgsPath).Reason();
    if (basesOnDisk) reason = letGoFlush.FailureOf(scan.directory).Reason();
    FailFrom(scanRun, scan, 0, ScanEnd::kExportFailed, reason, outcome);
  }
  if (kept) {
    scanRun.marker.batchKept = true;
  } else {
    EndBatch(scanRun.marker);
  }
  for (AreaScan* scan : going) {
    scan->batch.clear();
    scan->files.Start(scan->directory);
  }
  scanRun.heldFiles = 0;
  // The areas that are over let go of their bases and marks.
  auto over = [&](const std::unique_ptr<AreaScan>& held) {
    AreaScan& scan = *held;
    if (scan.onLine || !scan.batch.empty()) return false;
    if (scan.clearNewMail && scan.lateEnd == ScanEnd::kReady) {
      scanRun.newMailToClear.push_back({scan.areaNumber, scan.area.BaseName, scan.recordCount});
    }
    CloseBase(scan.base);
    return true;
  };
  scanRun.held.erase(std::remove_if(scanRun.held.begin(), scanRun.held.end(), over),
                     scanRun.held.end());
}

// The records of the base in order, each selected one made into a message held for the run's
// batch; when the run holds as many as it may, every batch goes out at once. Ends at the first
// that cannot go out. The record count is taken once: records appended meanwhile wait for the
// next scan.
Ending ExportMessages(const RunSettings& run, ScanRun& scanRun, AreaScan& scan,
                      AreaOutcome& outcome) {
  DosResult<std::uint64_t> counted = BaseRecordCount(scan.base);
  // A size that cannot be told is no empty base.
  if (!counted) return Ending(ScanEnd::kExportFailed, counted.Failure().Reason());
  auto records = static_cast<std::int64_t>(counted.Value());
  if (records > std::numeric_limits<std::int32_t>::max()) {
    records = std::numeric_limits<std::int32_t>::max();
  }
  scan.recordCount = static_cast<std::uint32_t>(records);
  scan.counted = true;
  scan.files.Start(scan.directory);
  for (;;) {
    Ending filled = FillBatch(run, scanRun, scan, outcome);
    if (filled.end != ScanEnd::kReady) return filled;  // what is in hand goes out with the run's
    if (scan.walked) break;
    PutOut(run, scanRun, outcome);
    // Its reason went under the area's line already.
    if (scan.lateEnd != ScanEnd::kReady) return scan.lateEnd;
  }
  if (scan.readFailed) return Ending(ScanEnd::kRecordUnread, scan.unreadReason);
  return ScanEnd::kWalked;
}

// The records from `from` on that a scan would export: the local mail an end leaves behind. A
// look that fails makes its reason `lastReason`.
std::int32_t CountLeftBehind(AreaScan& scan, std::uint32_t from, std::string& lastReason) {
  DosResult<std::uint64_t> counted = BaseRecordCount(scan.base);
  std::int64_t records = counted ? static_cast<std::int64_t>(counted.Value()) : 0;
  if (!counted) lastReason = counted.Failure().Reason();
  std::int32_t count = 0;
  BaseHeader record;
  for (std::int64_t index = from; index < records; ++index) {
    DosStatus read = ReadBaseRecord(scan.base, static_cast<std::uint32_t>(index), record);
    if (!read) {
      lastReason = read.Failure().Reason();
    } else if (SelectedForExport(record, scan.netmailPass)) {
      ++count;
    }
  }
  return count;
}

// What the end leaves in the counts: the failed record, and the records kept back.
void CountEnd(AreaScan& scan, const ScanEndRow& row, AreaOutcome& outcome,
              std::string& lastReason) {
  MessageCounts& counts = outcome.counts;
  if (row.countsFailed) ++counts.Failed;
  switch (row.keptFrom) {
    case KeptFrom::kNone:
      break;
    case KeptFrom::kFirstRecord:
      counts.KeptBack += CountLeftBehind(scan, 0, lastReason);
      break;
    case KeptFrom::kStoppedRecord:
      counts.KeptBack += CountLeftBehind(scan, scan.stoppedAt, lastReason);
      break;
    case KeptFrom::kAfterStoppedRecord:
      counts.KeptBack += CountLeftBehind(scan, scan.stoppedAt + 1, lastReason);
      break;
  }
}

// The area's line and what goes under it, with `reason` where the end tells one.
void TellEnd(const AreaScan& scan, const Ending& end, const ScanEndRow& row,
             const std::string& reason, AreaOutcome& outcome) {
  if (row.end == ScanEnd::kNoMarkFile) MarkNotCreated(outcome, scan.directory, end.failure);
  if (row.end == ScanEnd::kNoDirectory) {
    outcome.passedOver = true;
    ConsoleWrite("WARNING: Cannot access " + scan.directory);
    ConsoleLineEnd();
    ConsoleWrite(DirectoryFailureReason(scan.directory));
  }
  if (row.end == ScanEnd::kNumbersUsedUp) {
    outcome.warnings.push_back("every number up to 32767 is taken in " + scan.directory +
                               ": a purge after the packer's scan frees them");
  }
  ConsoleWrite(row.text);
  if (row.endsRun) outcome.storeFailed = true;
  // A reason the batch's flush kept stands.
  if (row.reason) OfferFailureReason(outcome, reason);
}

// Puts the mark over the last number written where nothing waits to be named, says how the
// scan ended, and notes whether the area's new-mail flag may go.
void FinishArea(AreaScan& scan, const Ending& end, AreaOutcome& outcome) {
  const ScanEndRow& row = RowOfEnd(kScanEnds, end.end);
  // The reason told is that of the failure met last: the end's, the mark's, a count's.
  std::string reason = end.reason;
  bool markWritten = true;
  if (row.walked && scan.batch.empty()) {
    // Without its mark the next toss would take this directory's messages back in: say so.
    DosStatus moved = MoveMarkTo(scan, scan.mark, scan.counter);
    markWritten = moved.Ok();
    if (!moved) reason = moved.Failure().Reason();
  }
  CountEnd(scan, row, outcome, reason);
  TellEnd(scan, end, row, reason, outcome);
  if (row.walked) {
    if (!scan.exportedAny) ConsoleWrite("no messages");
    if (!markWritten) {
      ConsoleWrite(" export failed: HI_WATER.MRK not written");
      if (!row.countsFailed) ++outcome.counts.Failed;  // else counted already
      outcome.storeFailed = true;
      outcome.failureReason = reason;
      outcome.reasonReplaces = true;
    }
  }
  // The area was left on the new-mail list; it comes off once its mail is out and on the disk.
  // Only a flag the list set is taken off (-A selects areas without it).
  scan.clearNewMail = scan.hadNewMail && !row.leavesMail && markWritten;
  scan.onLine = false;
}

// The whole records of the base's .HDR file now: none for a missing one; unknown when it cannot
// be told.
Looked<std::uint64_t> HdrRecords(const RunSettings& run, std::string_view baseName) {
  Looked<std::uint64_t> size = FileSizeOf(BaseFileName(run.Config.MsgsPath, baseName, ".HDR"));
  if (!size.IsFound()) return size;
  return Looked<std::uint64_t>::Found(size.Value() / kBaseHeaderSize);
}

// Records of the base beyond those its scan looked at: mail entered since, which the flag must
// bring to the next scan. Unknown counts as some.
bool EnteredSinceTheWalk(const RunSettings& run, const NewMailToClear& area) {
  Looked<std::uint64_t> records = HdrRecords(run, area.baseName);
  return records.IsUnknown() || (records.IsFound() && records.Value() > area.walkedRecords);
}

// The new-mail flag of each area whose mail went out, cleared once that is on the disk; given
// back where mail was entered after the walk, whose node may have set the flag after the walk
// and before the clearing. Not flushed: a flag left set only brings the area to the next scan.
void ClearNewMail(const RunSettings& run, ScanRun& scanRun) {
  if (scanRun.newMailToClear.empty()) return;
  DosFile list;
  if (!list.OpenExisting(run.Config.DataPath + "MBASES.DAT", kAreaRecordSize)) return;
  for (const NewMailToClear& area : scanRun.newMailToClear) {
    std::array<std::uint8_t, kAreaRecordSize> bytes{};
    std::uint64_t at = static_cast<std::uint64_t>(area.areaNumber) * kAreaRecordSize;
    BytesRead read = list.ReadUpTo(at, bytes.data(), bytes.size());
    if (!read.status || read.bytes != bytes.size()) continue;
    AreaRecord record;
    DecodeAreaRecord(bytes.data(), record);
    // The list changed meanwhile: the flag is left to the next scan.
    if (record.BaseName != area.baseName || (record.AreaFlags & kAreaNewMail) == 0) continue;
    if (!WriteAreaNewMail(list, area.areaNumber, false, record.AreaFlags)) continue;
    if (EnteredSinceTheWalk(run, area)) {
      (void)WriteAreaNewMail(list, area.areaNumber, true, record.AreaFlags);
    }
  }
  (void)list.Close();  // a flag left set costs a look
}

}  // namespace

AreaOutcome ScanArea(const RunSettings& run, const AreaInRun& area, ScanRun& scanRun) {
  AreaOutcome outcome;
  auto owned = std::make_unique<AreaScan>();
  AreaScan& scan = *owned;
  scan.directory = area.Record.MsgDirectory;
  scan.area = area.Record;
  scan.areaNumber = static_cast<std::uint16_t>(area.AreaCounter - 1);
  scan.netmailPass = area.NetmailPass;
  scan.hadNewMail =
      !area.NetmailPass && area.AreaCounter >= 1 && (area.Record.AreaFlags & kAreaNewMail) != 0;
  Ending end = PrepareArea(run, scanRun.marker, scan, outcome);
  bool held = end.end == ScanEnd::kReady;
  if (held) {
    scanRun.held.push_back(std::move(owned));
    end = ExportMessages(run, scanRun, scan, outcome);
  }
  FinishArea(scan, end, outcome);
  // An area that ended before its walk: what its base held then is what the flag stood for.
  if (!scan.counted) {
    Looked<std::uint64_t> records = HdrRecords(run, scan.area.BaseName);
    if (records.IsFound()) {
      scan.recordCount =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(records.Value(), UINT32_MAX));
    }
  }
  if (held && !scan.batch.empty()) return outcome;  // it goes out with the run's batch
  if (scan.clearNewMail) {
    scanRun.newMailToClear.push_back({scan.areaNumber, scan.area.BaseName, scan.recordCount});
  }
  CloseBase(scan.base);
  if (held) scanRun.held.pop_back();  // nothing of it waits
  return outcome;
}

AreaOutcome FinishScanRun(const RunSettings& run, ScanRun& scanRun) {
  AreaOutcome end;
  PutOut(run, scanRun, end);
  ClearNewMail(run, scanRun);
  end.endFailures = std::move(scanRun.lateFailures);
  scanRun.lateFailures.clear();
  return end;
}
