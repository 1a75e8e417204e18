// Which stored messages of a directory are new, and the directory's HI_WATER.MRK.
#include "vantomir/numbering/message_range.h"

#include <optional>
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

// The first word of an open mark file, 1 when the file is shorter; none when it could not be
// read, which leaves the mark unknown.
std::optional<std::int16_t> ReadMark(DosFile& file) {
  std::uint8_t record[kMarkRecordSize];
  BytesRead read = file.ReadUpTo(kMarkOffset, record, sizeof record);
  if (!read.status) return std::nullopt;
  return read.bytes == sizeof record ? GetI16(record, kMarkOffset) : kNoMark;
}

// Whether an open that failed found nothing there (the failure taken), rather than failing.
bool FoundNothing() {
  return IsNotFound(TakeIoError());
}

bool WriteMark(DosFile& file, std::int16_t number) {
  std::uint8_t record[kMarkRecordSize];
  PutI16(record, kMarkOffset, number);
  return file.WriteRecord(record).Ok();
}

// Whether the marked message is still there; false with `failed` set when that cannot be told.
bool StoredMessageExists(std::string_view directory, std::int16_t number, bool& failed) {
  DirSearch search;
  DirEntry entry;
  std::uint16_t found = search.First(StoredMessageName(directory, number), 0, entry);
  failed = !EndsListing(found);
  return found == kDosOk;
}

// The mark of an echomail directory, trusted only while the marked message is still there; a
// missing mark file is created holding 1 unless `onlyLook`. False when it cannot be.
// `unknown` tells that the marked message could not be looked for.
bool TrustedMark(std::string_view directory, std::int16_t& mark, bool onlyLook, bool& unknown) {
  DosFile file;
  mark = kNoMark;
  if (!(onlyLook
            ? DoneOrLeftPending(file.OpenForReading(HighWaterName(directory), kMarkRecordSize))
            : DoneOrLeftPending(file.OpenExisting(HighWaterName(directory), kMarkRecordSize)))) {
    // A mark that is there but cannot be opened is not 1: taking it so would toss the whole
    // directory again, and making it anew would lose it. Its reason stays for the area's line.
    if (!FoundNothing()) {
      unknown = true;
      return onlyLook;
    }
    if (onlyLook) return true;
    if (!DoneOrLeftPending(file.Create(HighWaterName(directory), kMarkRecordSize)) ||
        !WriteMark(file, kNoMark)) {
      return false;
    }
    // A new mark lost to a power cut is a missing one, which holds 1 as this one does.
    return file.Close().Ok();
  }
  std::optional<std::int16_t> read = ReadMark(file);
  (void)file.Close();  // opened for reading only
  if (!read) {
    unknown = true;
    return true;
  }
  mark = *read;
  if (!StoredMessageExists(directory, mark, unknown)) mark = kNoMark;
  return true;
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
  DiscardIoError();
  range.Unlisted = !EndsListing(found);
  return range;
}

namespace {

// TryFindMessageRange, creating no mark when `onlyLook`.
std::optional<MessageRange> FindRange(bool netmailPass, std::string_view directory, bool onlyLook) {
  std::int16_t mark = kNoMark;
  bool markUnknown = false;
  if (!netmailPass && !TrustedMark(directory, mark, onlyLook, markUnknown)) return std::nullopt;
  MessageRange range = ListMessageRange(directory, mark);
  range.Unlisted = range.Unlisted || markUnknown;
  return range;
}

}  // namespace

std::optional<MessageRange> TryFindMessageRange(bool netmailPass, std::string_view directory) {
  return FindRange(netmailPass, directory, false);
}

MessageRange LookAtMessageRange(bool netmailPass, std::string_view directory) {
  // Looking only, it always finds a range.
  return FindRange(netmailPass, directory, true).value_or(MessageRange{});
}

std::int16_t ReadTrustedMark(std::string_view directory, bool& unknown) {
  unknown = false;
  std::optional<std::int16_t> mark = ReadHighWater(directory);
  if (!mark) {
    unknown = true;
    return kNoMark;
  }
  if (*mark > 1 && !StoredMessageExists(directory, *mark, unknown)) mark = kNoMark;
  DiscardIoError();
  return *mark;
}

bool WouldBeTossed(const MessageRange& range, std::string_view name) {
  std::int16_t n = MessageNumberOfName(name);
  // The toss opens the file by the number's own name, so 0012.MSG is not the 12 it tries.
  return range.HighestNumber > 1 && n >= range.LowestNumber && n <= range.HighestNumber &&
         UpperCase(name) == NumberToText(n) + ".MSG";
}

void MarkNotCreated(AreaOutcome& outcome, std::string_view directory) {
  AreaFailure(outcome, "Error creating " + std::string(directory) + "\\HI_WATER.MRK");
}

std::optional<MessageRange> FindMessageRange(bool netmailPass, std::string_view directory,
                                             AreaOutcome& outcome) {
  std::optional<MessageRange> range = TryFindMessageRange(netmailPass, directory);
  if (!range) MarkNotCreated(outcome, directory);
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

// A leftover aside file removed. The marks' callers tell the last failure from the register.
void RemoveAside(const std::string& aside) {
  Looked<Present> left = LookForPath(aside);
  if (left.IsUnknown()) SetIoError(left.Failure());
  if (left.IsFound()) (void)DoneOrLeftPending(DeleteFile(aside));
}

// The new mark written aside, flushed when `flush`.
bool WriteAside(std::string_view directory, std::int16_t number, bool flush) {
  std::uint8_t bytes[kMarkFileRoom] = {};
  std::size_t size = NewMarkBytes(directory, number, bytes);
  DosFile file;
  bool written = DoneOrLeftPending(file.Create(AsideName(directory), 1));
  written = written && file.WriteAt(0, bytes, size) && (!flush || file.Flush());
  return file.IsOpen() && file.Close() && written;
}

}  // namespace

bool WriteHighWater(std::string_view directory, std::int16_t number) {
  // Written aside and put in place in one step: a failure or a crash leaves the old mark,
  // never an empty one, which would make the next toss take the whole directory in again.
  std::string aside = AsideName(directory);
  bool written = WriteAside(directory, number, true);
  // Its callers tell the last failure from the register.
  written = written && DoneOrLeftPending(RenameFile(aside, HighWaterName(directory)));
  // A leftover aside file is overwritten by the next write; the old mark is what counts.
  if (!written) RemoveAside(aside);
  written = written && FlushDirectory(directory);
  DiscardIoError();
  return written;
}

bool WriteHighWaterAside(std::string_view directory, std::int16_t number) {
  return WriteAside(directory, number, false);
}

bool PutHighWaterInPlace(std::string_view directory) {
  return DoneOrLeftPending(RenameFile(AsideName(directory), HighWaterName(directory)));
}

void DropHighWaterAside(std::string_view directory) {
  std::string aside = AsideName(directory);
  RemoveAside(aside);
  DiscardIoError();
}

bool OpenHighWater(std::string_view directory, HighWaterFile& mark) {
  std::string name = HighWaterName(directory);
  // A new mark's name goes on the disk with the flush of the scan's names, before it covers one.
  bool open =
      DoneOrLeftPending(mark.file.OpenExisting(name, kMarkRecordSize)) ||
      (DoneOrLeftPending(mark.file.Create(name, kMarkRecordSize)) && WriteMark(mark.file, kNoMark));
  auto size = open ? mark.file.ByteSize() : DosResult<std::uint64_t>(0);
  if (open && size && size.Value() > kMarkRecordSize) {
    open = mark.file.TruncateBytes(kMarkRecordSize).Ok();
  }
  DiscardIoError();
  return open;
}

bool UpdateHighWater(HighWaterFile& mark, std::int16_t number) {
  std::uint8_t record[kMarkRecordSize];
  PutI16(record, kMarkOffset, number);
  bool written = mark.file.WriteAt(0, record, kMarkRecordSize).Ok();
  DiscardIoError();
  return written;
}

bool FlushHighWater(HighWaterFile& mark) {
  return mark.file.Flush().Ok();
}

std::int16_t EndOfRangeMark(std::string_view directory, std::int16_t bound, std::int16_t covered) {
  bool unknown = false;
  // Where the look fails, the range's end stands, as it always did.
  if (StoredMessageExists(directory, bound, unknown) || unknown) return bound;
  return covered;
}

std::optional<std::int16_t> ReadHighWater(std::string_view directory) {
  DosFile file;
  if (!DoneOrLeftPending(file.OpenForReading(HighWaterName(directory), kMarkRecordSize))) {
    if (FoundNothing()) return kNoMark;
    return std::nullopt;
  }
  std::optional<std::int16_t> mark = ReadMark(file);
  (void)file.Close();  // read only
  DiscardIoError();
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
