// Which stored messages of a directory are new, and the directory's HI_WATER.MRK.
#include "vantomir/numbering/message_range.h"

#include <string>

#include "common/dos/bytes.h"
#include "common/dos/directory_search.h"
#include "common/dos/dos_error.h"
#include "common/dos/dos_file.h"
#include "common/dos/durable.h"
#include "common/dos/file_operations.h"
#include "common/dos/path_resolver.h"
#include "common/dos/pstring.h"

namespace {

constexpr std::uint32_t kMarkRecordSize = 2;
constexpr std::size_t kMarkOffset = 0;
constexpr const char* kMarkAsideName = "HI_WATER.NEW";
// The mark word and a toss's note behind it.
constexpr std::size_t kMarkFileRoom = 16;

// The first word of an open mark file, 1 when the file is shorter; failed when it could not be
// read, which leaves the mark unknown.
DosResult<std::int16_t> ReadMark(DosFile& file) {
  std::uint8_t record[kMarkRecordSize];
  BytesRead read = file.ReadUpTo(kMarkOffset, record, sizeof record);
  if (!read.status) return read.status.Failure();
  return read.bytes == sizeof record ? GetI16(record, kMarkOffset) : kNoMark;
}

DosStatus WriteMark(DosFile& file, std::int16_t number) {
  std::uint8_t record[kMarkRecordSize];
  PutI16(record, kMarkOffset, number);
  return file.WriteRecord(record);
}

// Whether the marked message is still there; unknown, with the search's failure, when the look
// failed.
Looked<Present> StoredMessageExists(std::string_view directory, std::int16_t number) {
  DirSearch search;
  DirEntry entry;
  std::uint16_t found = search.First(StoredMessageName(directory, number), 0, entry);
  if (!EndsListing(found)) return Looked<Present>::Unknown(search.LookFailure());
  return found == kDosOk ? Looked<Present>::Found({}) : Looked<Present>::Missing();
}

// The mark of an echomail directory, trusted only while the marked message is still there; a
// missing mark file is created holding 1 unless `onlyLook`. Failed when it cannot be; unknown
// when the mark could not be read or the marked message could not be looked for.
DosResult<Looked<std::int16_t>> TrustedMark(std::string_view directory, bool onlyLook) {
  DosFile file;
  DosStatus opened = onlyLook ? file.OpenForReading(HighWaterName(directory), kMarkRecordSize)
                              : file.OpenExisting(HighWaterName(directory), kMarkRecordSize);
  if (!opened) {
    // A mark that is there but cannot be opened is not 1: taking it so would toss the whole
    // directory again, and making it anew would lose it. Its reason stays for the area's line.
    if (!IsNotFound(opened.Code())) {
      if (!onlyLook) return opened.Failure();
      return Looked<std::int16_t>::Unknown(opened.Failure());
    }
    if (onlyLook) return Looked<std::int16_t>::Found(kNoMark);
    DosStatus made = file.Create(HighWaterName(directory), kMarkRecordSize);
    if (made) made = WriteMark(file, kNoMark);
    // A new mark lost to a power cut is a missing one, which holds 1 as this one does.
    if (made) made = file.Close();
    if (!made) return made.Failure();
    return Looked<std::int16_t>::Found(kNoMark);
  }
  DosResult<std::int16_t> read = ReadMark(file);
  (void)file.Close();  // opened for reading only
  if (!read) return Looked<std::int16_t>::Unknown(read.Failure());
  Looked<Present> there = StoredMessageExists(directory, read.Value());
  if (there.IsUnknown()) return Looked<std::int16_t>::Unknown(there.Failure());
  return Looked<std::int16_t>::Found(there.IsFound() ? read.Value() : kNoMark);
}

}  // namespace

bool EndsListing(std::uint16_t searchResult) {
  return searchResult == kDosOk || searchResult == kDosFileNotFound ||
         searchResult == kDosPathNotFound || searchResult == kDosNoMoreFiles;
}

MessageRange ListMessageRange(std::string_view directory, std::int16_t mark) {
  MessageRange range;
  DirSearch search;
  DirEntry entry;
  std::string pattern = std::string(directory) + "*.MSG";
  std::uint16_t found = search.FirstName(pattern, 0, entry);
  for (; found == kDosOk; found = search.Next(entry)) {
    std::int16_t n = MessageNumberOfName(entry.name);
    if (TextToNumber(entry.name) > kLastMessageNumber) ++range.UnreachableNames;
    range.PresentNumbers.set(static_cast<std::uint16_t>(n));
    if (n < range.LowestNumber) range.LowestNumber = n;
    if (n > range.HighestNumber) range.HighestNumber = n;
  }

  if (mark <= range.HighestNumber && mark > 1) range.LowestNumber = mark + 1;
  if (range.LowestNumber == 1 && range.HighestNumber > 1) range.LowestNumber = 2;
  range.Unlisted = !EndsListing(found);
  if (range.Unlisted) range.UnlistedBecause = search.LookFailure();
  return range;
}

namespace {

// TryFindMessageRange, creating no mark when `onlyLook`.
DosResult<MessageRange> FindRange(bool netmailPass, std::string_view directory, bool onlyLook) {
  if (netmailPass) return ListMessageRange(directory, kNoMark);
  DosResult<Looked<std::int16_t>> mark = TrustedMark(directory, onlyLook);
  if (!mark) return mark.Failure();
  bool markUnknown = mark.Value().IsUnknown();
  MessageRange range = ListMessageRange(directory, markUnknown ? kNoMark : mark.Value().Value());
  // The listing's failure, the later look, is the one told.
  if (markUnknown && !range.Unlisted) {
    range.Unlisted = true;
    range.UnlistedBecause = mark.Value().Failure();
  }
  return range;
}

}  // namespace

DosResult<MessageRange> TryFindMessageRange(bool netmailPass, std::string_view directory) {
  return FindRange(netmailPass, directory, false);
}

MessageRange LookAtMessageRange(bool netmailPass, std::string_view directory) {
  // Looking only, it always finds a range.
  DosResult<MessageRange> range = FindRange(netmailPass, directory, true);
  return range ? range.Value() : MessageRange{};
}

DosResult<std::int16_t> ReadTrustedMark(std::string_view directory) {
  DosResult<std::int16_t> mark = ReadHighWater(directory);
  if (!mark || mark.Value() <= 1) return mark;
  Looked<Present> there = StoredMessageExists(directory, mark.Value());
  if (there.IsUnknown()) return there.Failure();
  return there.IsFound() ? mark : DosResult<std::int16_t>(kNoMark);
}

bool WouldBeTossed(const MessageRange& range, std::string_view name) {
  std::int16_t n = MessageNumberOfName(name);
  // The toss opens the file by the number's own name, so 0012.MSG is not the 12 it tries.
  return range.HighestNumber > 1 && n >= range.LowestNumber && n <= range.HighestNumber &&
         UpperCase(name) == NumberToText(n) + ".MSG";
}

namespace {

std::string MarkNotCreatedLine(std::string_view directory) {
  return "Error creating " + std::string(directory) + "\\HI_WATER.MRK";
}

}  // namespace

void MarkNotCreated(AreaOutcome& outcome, std::string_view directory, const DosFailure& failure) {
  AreaFailure(outcome, MarkNotCreatedLine(directory), failure);
}

DosResult<MessageRange> FindMessageRange(bool netmailPass, std::string_view directory,
                                         AreaOutcome& outcome) {
  DosResult<MessageRange> range = TryFindMessageRange(netmailPass, directory);
  if (!range) MarkNotCreated(outcome, directory, range.Failure());
  return range;
}

std::size_t MarkAndNoteBytes(const std::uint8_t* bytes, std::size_t got) {
  bool noted = got >= kMarkNoteAt + kMarkNoteSize && GetU16(bytes, kMarkNoteAt) == kMarkNoteTag;
  return noted ? kMarkNoteAt + kMarkNoteSize : kMarkWordSize;
}

namespace {

// The new mark file's bytes: the word, and a toss's note behind it, which must outlive the
// mark's change. Their count.
std::size_t NewMarkBytes(std::string_view directory, std::int16_t number,
                         std::uint8_t (&bytes)[kMarkFileRoom]) {
  std::size_t kept = 0;
  DosFile old;
  // A mark that cannot be read has no note to keep.
  if (old.OpenForReading(HighWaterName(directory), 1)) {
    BytesRead read = old.ReadUpTo(0, bytes, sizeof bytes);
    kept = read.status ? read.bytes : 0;
    (void)old.Close();  // read only
  }
  PutI16(bytes, kMarkOffset, number);
  return MarkAndNoteBytes(bytes, kept);
}

std::string AsideName(std::string_view directory) {
  return std::string(directory) + kMarkAsideName;
}

// A leftover aside file removed.
DosStatus RemoveAside(const std::string& aside) {
  Looked<Present> left = LookForPath(aside);
  if (left.IsUnknown()) return left.Failure();
  return left.IsFound() ? DeleteFile(aside) : DosStatus();
}

// The new mark written aside, flushed when `flush`.
DosStatus WriteAside(std::string_view directory, std::int16_t number, bool flush) {
  std::uint8_t bytes[kMarkFileRoom] = {};
  std::size_t size = NewMarkBytes(directory, number, bytes);
  DosFile file;
  DosStatus written = file.Create(AsideName(directory), 1);
  if (!written) return written;
  written = file.WriteAt(0, bytes, size);
  if (written && flush) written = file.Flush();
  DosStatus closed = file.Close();
  return written ? closed : written;
}

}  // namespace

DosStatus WriteHighWater(std::string_view directory, std::int16_t number) {
  // Written aside and put in place in one step: a failure or a crash leaves the old mark,
  // never an empty one, which would make the next toss take the whole directory in again.
  std::string aside = AsideName(directory);
  DosStatus written = WriteAside(directory, number, true);
  if (written) written = RenameFile(aside, HighWaterName(directory));
  // A leftover aside file is overwritten by the next write; the old mark is what counts, and
  // so is the failure that kept it.
  if (!written) (void)RemoveAside(aside);
  if (written) written = FlushDirectory(directory);
  return written;
}

DosStatus WriteHighWaterAside(std::string_view directory, std::int16_t number) {
  return WriteAside(directory, number, false);
}

DosStatus PutHighWaterInPlace(std::string_view directory) {
  return RenameFile(AsideName(directory), HighWaterName(directory));
}

DosStatus DropHighWaterAside(std::string_view directory) {
  return RemoveAside(AsideName(directory));
}

DosStatus OpenHighWater(std::string_view directory, HighWaterFile& mark) {
  std::string name = HighWaterName(directory);
  // A new mark's name goes on the disk with the flush of the scan's names, before it covers one.
  DosStatus open = mark.file.OpenExisting(name, kMarkRecordSize);
  if (!open) {
    open = mark.file.Create(name, kMarkRecordSize);
    if (open) open = WriteMark(mark.file, kNoMark);
  }
  if (!open) return open;
  DosResult<std::uint64_t> size = mark.file.ByteSize();
  if (size && size.Value() > kMarkRecordSize) return mark.file.TruncateBytes(kMarkRecordSize);
  return open;
}

DosStatus UpdateHighWater(HighWaterFile& mark, std::int16_t number) {
  std::uint8_t record[kMarkRecordSize];
  PutI16(record, kMarkOffset, number);
  return mark.file.WriteAt(0, record, kMarkRecordSize);
}

DosStatus FlushHighWater(HighWaterFile& mark) {
  return mark.file.Flush();
}

std::int16_t EndOfRangeMark(std::string_view directory, std::int16_t bound, std::int16_t covered) {
  // Where the look fails, the range's end stands, as it always did.
  if (!StoredMessageExists(directory, bound).IsMissing()) return bound;
  return covered;
}

DosResult<std::int16_t> ReadHighWater(std::string_view directory) {
  DosFile file;
  DosStatus opened = file.OpenForReading(HighWaterName(directory), kMarkRecordSize);
  if (!opened) {
    if (IsNotFound(opened.Code())) return kNoMark;
    return opened.Failure();
  }
  DosResult<std::int16_t> mark = ReadMark(file);
  (void)file.Close();  // read only
  return mark;
}

std::string StoredMessageName(std::string_view directory, std::int32_t number) {
  return std::string(directory) + NumberToText(number) + ".MSG";
}

std::string HighWaterName(std::string_view directory) {
  return std::string(directory) + "HI_WATER.MRK";
}

std::int16_t MessageNumberOfName(std::string_view name) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(TextToNumber(name) & 0xFFFF));
}
