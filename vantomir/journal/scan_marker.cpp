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
#include "vantomir/journal/note_file.h"
#include "vantomir/journal/older_notes.h"
#include "vantomir/numbering/message_range.h"

namespace {

// The marker's records, behind the note's header: each area's head, then its messages, each
// naming its head.
constexpr std::uint8_t kAreaType = 'A';
constexpr std::size_t kPassOffset = 1;
constexpr std::size_t kAreaNumberOffset = 2;
constexpr std::size_t kBaseNameOffset = 6;    // PString of capacity 8
constexpr std::size_t kDirectoryOffset = 15;  // PString of capacity 40
static_assert(kBaseNameOffset + kBaseNameCapacity + 1 == kDirectoryOffset);
static_assert(kDirectoryOffset + kMsgDirectoryCapacity + 1 <= kNoteFieldsEnd);
constexpr std::uint8_t kMessageType = 'M';
constexpr std::size_t kIndexOffset = 4;
constexpr std::size_t kNumberOffset = 8;
constexpr std::size_t kFlagsAddedOffset = 10;
constexpr std::size_t kSizeOffset = 12;
constexpr std::size_t kHashOffset = 16;  // low word, then high word
constexpr std::size_t kHeadOffset = 24;  // the record of its area's head
static_assert(kHeadOffset + 4 <= kNoteFieldsEnd);

NoteRecord EncodeHead(const NotedArea& area) {
  NoteRecord r{};
  r[0] = kAreaType;
  PutU8(r.data(), kPassOffset,
        static_cast<std::uint8_t>(area.netmailPass ? NotedPass::kNetmail : NotedPass::kArea));
  PutU16(r.data(), kAreaNumberOffset, area.areaNumber);
  PutPString(r.data(), kBaseNameOffset, kBaseNameCapacity, area.baseName);
  PutPString(r.data(), kDirectoryOffset, kMsgDirectoryCapacity, area.directory);
  return r;
}

NoteRecord EncodeMessage(const MessageInHand& message, std::uint32_t head) {
  NoteRecord r{};
  r[0] = kMessageType;
  PutU32(r.data(), kIndexOffset, message.index);
  PutI16(r.data(), kNumberOffset, message.number);
  PutU8(r.data(), kFlagsAddedOffset, message.flagsAdded);
  PutU32(r.data(), kSizeOffset, message.size);
  PutU32(r.data(), kHashOffset, static_cast<std::uint32_t>(message.hash));
  PutU32(r.data(), kHashOffset + 4, static_cast<std::uint32_t>(message.hash >> 32));
  PutU32(r.data(), kHeadOffset, head);
  return r;
}

// The areas the marker notes. A record not whole was being written when the run stopped, before
// the flush that comes ahead of any name it covers: nothing it names was put in place.
std::vector<NotedAreaRead> DecodeAreas(const NoteRead& note) {
  std::vector<NotedAreaRead> areas;
  std::vector<std::size_t> areaOfRecord(note.records.size(), SIZE_MAX);
  for (std::size_t i = 0; i < note.records.size(); ++i) {
    if (!note.whole[i]) continue;
    const std::uint8_t* r = note.records[i].data();
    if (r[0] == kAreaType) {
      NotedAreaRead& area = areas.emplace_back();
      std::uint8_t pass = GetU8(r, kPassOffset);
      area.pass = pass == static_cast<std::uint8_t>(NotedPass::kNetmail) ? NotedPass::kNetmail
                  : pass == static_cast<std::uint8_t>(NotedPass::kArea)  ? NotedPass::kArea
                                                                         : NotedPass::kNone;
      area.areaNumber = GetU16(r, kAreaNumberOffset);
      area.baseName = GetPString(r, kBaseNameOffset, kBaseNameCapacity);
      area.directory = GetPString(r, kDirectoryOffset, kMsgDirectoryCapacity);
      areaOfRecord[i] = areas.size() - 1;
      continue;
    }
    std::size_t head = GetU32(r, kHeadOffset);
    if (r[0] != kMessageType || head >= i || areaOfRecord[head] == SIZE_MAX) continue;
    MessageInHand m;
    m.index = GetU32(r, kIndexOffset);
    m.number = GetI16(r, kNumberOffset);
    m.flagsAdded = GetU8(r, kFlagsAddedOffset);
    m.size = GetU32(r, kSizeOffset);
    m.hash = GetU32(r, kHashOffset) | static_cast<std::uint64_t>(GetU32(r, kHashOffset + 4)) << 32;
    areas[areaOfRecord[head]].batch.push_back(m);
  }
  return areas;
}

// Records sealed for the marker's generation and written from record `first` on, a piece at a
// time, so that a batch of every number an area has costs no more memory than a small one.
struct RecordsWriter {
  static constexpr std::size_t kPieceRecords = 1024;

  RecordsWriter(ScanMarkerFile& into, std::uint32_t first)
      : marker(into), next(first), pieceAt(first) {}

  void Add(NoteRecord record) {
    SealNoteRecord(record, marker.generation);
    piece.insert(piece.end(), record.begin(), record.end());
    ++next;
    if (next - pieceAt == kPieceRecords) (void)Write();
  }

  [[nodiscard]] DosStatus Finish() { return Write(); }

  ScanMarkerFile& marker;
  std::uint32_t next;  // the record the next one added goes to
  std::uint32_t pieceAt;
  std::vector<std::uint8_t> piece;
  DosStatus written;  // the first piece that failed stops the rest

 private:
  DosStatus Write() {
    if (written && !piece.empty()) {
      written = marker.file.WriteAt(NoteRecordOffset(pieceAt), piece.data(), piece.size());
    }
    piece.clear();
    pieceAt = next;
    return written;
  }
};

// The header counting `records`, sealed for the marker's generation.
NoteRecord SealedHeader(const ScanMarkerFile& marker, std::uint32_t records) {
  NoteRecord header = NoteHeader(NoteKind::kScanMarker, records);
  SealNoteRecord(header, marker.generation);
  return header;
}

std::string MarkerName(const RunSettings& run) {
  return run.Config.DataPath + kScanMarkerName;
}

// Whether the stored message `name` is the one the marker describes: missing when it is not, or
// not there.
Looked<Present> LookForMessageInHand(const std::string& name, const MessageInHand& message) {
  DosFile file;
  DosStatus opened = file.OpenForReading(name, 1);
  if (!opened) {
    if (IsNotFound(opened.Code())) return Looked<Present>::Missing();
    return Looked<Present>::Unknown(opened.Failure());
  }
  if (file.ByteSizeAtOpen() != static_cast<std::int64_t>(message.size)) {
    return Looked<Present>::Missing();
  }
  std::string bytes(message.size, '\0');
  auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
  BytesRead read = file.ReadUpTo(0, data, bytes.size());
  if (!read.status) return Looked<Present>::Unknown(read.status.Failure());
  std::size_t got = read.bytes;
  (void)file.Close();  // read only
  bool same = got == bytes.size() && ContentHash(data, got) == message.hash;
  return same ? Looked<Present>::Found({}) : Looked<Present>::Missing();
}

// The messages the interrupted scan was putting out: each whose file is in place has its record
// marked sent and the mark moved over it, as the scan would have done next, and both are put on
// the disk. A file not in place leaves its record unsent, for the next scan to export.
DosStatus FinishMessagesInHand(const RunSettings& run, const NotedAreaRead& m,
                               const std::vector<MessageInHand>& messages) {
  if (messages.empty()) return {};
  bool echomail = m.pass == NotedPass::kArea;
  DosResult<std::int16_t> markRead = echomail ? ReadHighWater(m.directory) : kNoMark;
  // Moving an unknown mark could take it back below mail already tossed.
  if (!markRead) return markRead.Failure();
  std::int16_t mark = markRead.Value();
  MessageBase base;
  DosStatus opened = OpenBaseForScan(run.Config.MsgsPath, m.baseName, base);
  if (!opened) {
    if (opened.Code() == kDosFileNotFound) return {};  // the base is gone, and its records with it
    return opened;
  }
  DosStatus done;
  bool changed = false;
  std::int16_t highest = kNoMark;
  DosResult<std::uint64_t> counted = BaseRecordCount(base);
  std::int64_t records = counted ? static_cast<std::int64_t>(counted.Value()) : 0;
  if (!counted) done = counted.Failure();
  for (const MessageInHand& message : messages) {
    if (!done) break;
    if (message.flagsAdded == 0) continue;  // left the batch before it was named
    Looked<Present> placed =
        LookForMessageInHand(StoredMessageName(m.directory, message.number), message);
    // The mark is moved over the batch only once every file of it is in place (the packer may
    // have taken a file since).
    if (echomail && mark >= message.number) placed = Looked<Present>::Found({});
    if (placed.IsMissing()) continue;
    if (placed.IsUnknown()) {
      done = placed.Failure();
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
  return done;
}

// The area the killed scan had taken off the new-mail list goes back on it, if the list still
// holds it where it was.
DosStatus PutBackNewMail(const RunSettings& run, const NotedAreaRead& m) {
  DosFile list;
  DosStatus done = list.OpenExisting(run.Config.DataPath + "MBASES.DAT", kAreaRecordSize);
  if (!done) return done;
  std::array<std::uint8_t, kAreaRecordSize> bytes{};
  std::uint64_t at = static_cast<std::uint64_t>(m.areaNumber) * kAreaRecordSize;
  BytesRead read = list.ReadUpTo(at, bytes.data(), bytes.size());
  done = read.status;
  if (done && read.bytes == bytes.size()) {
    AreaRecord area;
    DecodeAreaRecord(bytes.data(), area);
    if (area.BaseName == m.baseName && area.MsgDirectory == m.directory) {
      // On the disk before the marker that asks for it goes (journal rule 5).
      done = WriteAreaNewMail(list, m.areaNumber, true, area.AreaFlags);
      if (done) done = list.Flush();
    }
  }
  return ThenClosed(done, list.Close());
}

// The run ends with `line` and `reason`, that of the failure behind it, the marker kept.
[[noreturn]] void EndRunWith(const std::string& line, const std::string& reason) {
  ConsoleWrite(line);
  ConsoleLineEnd();
  if (!reason.empty()) {
    ConsoleWrite(reason);
    ConsoleLineEnd();
  }
  EndProgram(kExitStoreFailed);
}

[[noreturn]] void EndUnfinished(const std::string& directory, const DosStatus& status) {
  EndRunWith("export failed: the interrupted scan of " + directory + " cannot be finished",
             status.Failure().Reason());
}

// What the interrupted scan left of one area, finished; the run ends when it cannot be.
void TakeUp(const RunSettings& run, const NotedAreaRead& m) {
  if (m.pass == NotedPass::kNone) return;
  DosStatus finished = FinishMessagesInHand(run, m, m.batch);
  if (!finished) EndUnfinished(m.directory, finished);
  std::string temporary = m.directory + kExportTemporaryName;
  // A piece never put in place.
  if (LookForPath(temporary).IsFound()) (void)DeleteFile(temporary);
  if (m.pass != NotedPass::kArea || !m.hadNewMail) return;
  DosStatus putBack = PutBackNewMail(run, m);
  if (!putBack) EndUnfinished(m.directory, putBack);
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

void FinishInterruptedScan(const RunSettings& run, ScanMarkerFile& marker) {
  std::string name = MarkerName(run);
  Looked<Present> there = LookForPath(name);
  // A marker that may be there must not be made anew over what it holds.
  if (there.IsUnknown()) {
    EndRunWith("export failed: " + name + " could not be looked for", there.Failure().Reason());
  }
  if (there.IsMissing()) return;
  DosFile file;
  std::vector<std::uint8_t> bytes;
  DosStatus read = file.OpenForReading(name, 1);
  if (read) {
    std::int64_t size = file.ByteSizeAtOpen();
    bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    BytesRead got = file.ReadUpTo(0, bytes.data(), bytes.size());
    bytes.resize(got.bytes);
    read = ThenClosed(got.status, file.Close());  // read only: it matters only after a failure
  }
  if (!read) EndUnfinished(name, read);
  NoteRead note = DecodeNote(bytes, NoteKind::kScanMarker);
  // The marker this run makes takes a generation that nothing left of this one holds.
  marker.generation = std::max(marker.generation, note.highestGeneration);
  // A header cut short was being made: nothing had begun.
  std::vector<NotedAreaRead> areas =
      note.inThisFormat ? DecodeAreas(note) : ReadOlderScanMarker(bytes);
  for (const NotedAreaRead& m : areas) TakeUp(run, m);
  // A marker that stays is finished again by the next run, which changes nothing.
  (void)DeleteFile(name);
}

DosStatus OpenScanMarker(const RunSettings& run, ScanMarkerFile& marker) {
  marker.batchKept = false;
  ++marker.generation;
  NoteRecord header = SealedHeader(marker, 0);
  // Not flushed: nothing is noted in it yet, and the first batch's flush of its file system
  // puts it on the disk, its name too, before any name is given (journal rule 1).
  DosStatus open = marker.file.Create(MarkerName(run), 1);
  if (open) open = marker.file.WriteAt(0, header.data(), header.size());
  return open;
}

DosStatus NoteBatches(const RunSettings& run, ScanMarkerFile& marker,
                      std::vector<NotedArea*>& areas) {
  // One that could not be made at the start is tried again, so that its failure is the one told.
  if (!marker.file.IsOpen()) {
    DosStatus open = OpenScanMarker(run, marker);
    if (!open) return open;
  }
  // A generation of its own: records of an earlier batch left behind this one's are not its own.
  ++marker.generation;
  RecordsWriter records(marker, 0);
  for (NotedArea* area : areas) {
    std::uint32_t head = records.next;
    records.Add(EncodeHead(*area));
    area->notedAt = records.next;
    for (const MessageInHand& message : area->messages) records.Add(EncodeMessage(message, head));
  }
  NoteRecord header = SealedHeader(marker, records.next);
  // The records first: a kill between them and the header leaves the batches uncounted, and
  // none of their files is named before both are on the disk.
  DosStatus noted = records.Finish();
  if (noted) noted = marker.file.WriteAt(0, header.data(), header.size());
  return noted;
}

DosStatus NoteEntriesFrom(ScanMarkerFile& marker, const NotedArea& area, std::size_t i) {
  RecordsWriter records(marker, static_cast<std::uint32_t>(area.notedAt + i));
  for (std::size_t j = i; j < area.messages.size(); ++j) {
    records.Add(EncodeMessage(area.messages[j], area.notedAt - 1));
  }
  // On the disk before a file takes the new name, or the next run would not know the file
  // (journal rule 4).
  DosStatus noted = records.Finish();
  if (noted) noted = marker.file.Flush();
  return noted;
}

void EndBatch(ScanMarkerFile& marker) {
  NoteRecord header = SealedHeader(marker, 0);
  // Left counted, the batches are finished once more by the next run, which changes nothing.
  (void)marker.file.WriteAt(0, header.data(), header.size());
}

void CloseScanMarker(const RunSettings& run, ScanMarkerFile& marker) {
  if (!marker.file.IsOpen()) return;
  (void)marker.file.Close();  // the marker goes either way
  // A batch left noted is finished by the next run.
  if (marker.batchKept) return;
  // One that stays is finished by the next run, which finds nothing left to do.
  (void)DeleteFile(MarkerName(run));
}
