// TossArea: imports the new stored messages of one directory into its message base.
#include "vantomir/toss/toss_area.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/dos/dos_failure.h"
#include "common/dos/path_resolver.h"
#include "common/dos/pstring.h"
#include "common/host/console.h"
#include "vantomir/ends_table.h"
#include "vantomir/formats/base_look_back.h"
#include "vantomir/formats/message_base.h"
#include "vantomir/formats/time_stamp.h"
#include "vantomir/formats/user_files.h"
#include "vantomir/journal/toss_progress.h"
#include "vantomir/numbering/message_range.h"
#include "vantomir/toss/stored_message_reader.h"
#include "vantomir/toss/text_to_lines.h"
#include "vantomir/toss/toss_run.h"

namespace {

// A wider number takes its full width; it is backed over by as many backspaces as it took.
constexpr std::size_t kNumberWidth = 4;
constexpr std::uint16_t kFallbackUser = 1;

// The fields no stored message supplies. The address words, NetAttribute and the last
// reserved word would otherwise carry over from a netmail record or from what the scan read.
void StartRecord(BaseHeader& record) {
  record.FromAnon = 0;
  record.FromUser = 0;
  record.ToAnon = 0;
  record.ToUser = 0;
  record.Reserved250 = 0;
  record.Reserved258 = 0;
  record.FileAttached = 0;
  record.OrigZone = record.OrigNet = record.OrigNode = record.OrigPoint = 0;
  record.DestZone = record.DestNet = record.DestNode = record.DestPoint = 0;
  record.NetAttribute = 0;
  record.Reserved324 = 0;
  record.EntryWeekday = TodayWeekday();
  record.EntryTime = NowStamp();
}

// Turns the text of the message just read into stored lines and completes its record; fails
// when the netmail recipient cannot be told now. `unknownRecipient`: given to user 1.
DosStatus PrepareRecord(const AreaInRun& area, DosFile& usersIndex, StoredMessage& message,
                        std::string& lines, bool& unknownRecipient) {
  BaseHeader& record = message.record;
  record.EntryTime = static_cast<std::int32_t>(static_cast<std::uint32_t>(record.EntryTime) + 1u);
  lines.clear();
  OriginAddress origin;
  unknownRecipient = false;
  TextToStoredLines(message.text.data(), message.textSize, area.Record.AreaFlags, area.NetmailPass,
                    lines, origin);
  if (area.NetmailPass) {
    ApplyOrigin(origin, record);
    record.Flags = static_cast<std::uint8_t>(record.Flags | kFlagNetmail);
    // The index the netmail pass holds open: read afresh for each message, a user added
    // meanwhile is found.
    Looked<std::uint16_t> looked = LookUpUser(usersIndex, record.ToName1);
    std::uint16_t user = looked.IsFound() ? looked.Value() : 0;
    // Mail for a user the index cannot tell now waits in the directory rather than going to
    // the sysop.
    if (looked.IsUnknown()) return looked.Failure();
    record.ToUser = user == 0 ? kFallbackUser : user;
    unknownRecipient = user == 0;
  }
  return {};
}

// Where this toss's appends lie, so that they can be taken back when what must follow a store
// fails. Bytes another writer appended are never cut: then nothing is taken back.
struct TossedSpan {
  std::uint64_t hdrStart = 0, datStart = 0;  // the sizes when the base was opened
  std::uint64_t hdrEnd = 0, datEnd = 0;      // where our last append ended
  bool onlyOurs = true;                      // nothing of another writer between our appends
};

DosStatus StartSpan(MessageBase& base, TossedSpan& span) {
  auto hdr = base.hdr.ByteSize();
  auto dat = base.dat.ByteSize();
  // Where both fail, the later failure is the one told.
  if (!dat) return dat.Failure();
  if (!hdr) return hdr.Failure();
  span.hdrStart = span.hdrEnd = hdr.Value();
  span.datStart = span.datEnd = dat.Value();
  return {};
}

void NoteStored(const BaseHeader& record, std::uint64_t recordAt, TossedSpan& span) {
  std::uint64_t textAt = static_cast<std::uint64_t>(record.TextStart) - 1;
  std::uint64_t recordEnd = recordAt + kBaseHeaderSize;
  if (textAt != span.datEnd || recordAt != span.hdrEnd) span.onlyOurs = false;
  span.datEnd = textAt + record.TextLength;
  span.hdrEnd = recordEnd;
}

bool StillEndsWithOurs(MessageBase& base, const TossedSpan& span) {
  auto hdr = base.hdr.ByteSize();
  if (!hdr || hdr.Value() != span.hdrEnd) return false;
  auto dat = base.dat.ByteSize();
  return dat && dat.Value() == span.datEnd;
}

bool TakeBackEverything(MessageBase& base, const TossedSpan& span) {
  return span.onlyOurs && StillEndsWithOurs(base, span) && base.hdr.TruncateBytes(span.hdrStart) &&
         base.dat.TruncateBytes(span.datStart);
}

// How one number of the range, or the whole toss, went.
enum class TossEnd {
  kTossed,       // in the base, or nothing there to toss
  kNothingNew,   // no number to try: the base is not opened
  kStoreFailed,  // a message could not be stored whole
  kReadFailed,   // a stored message that is there could not be read
  kAreaFailed,   // no mark or no base: the area is left
  kListFailed,   // the directory could not be listed whole: which messages are there is unknown
};               // each has its row in kTossEnds

// What each end of a directory's toss means. `putsAway`: messages may have been stored, so what
// was is put on the disk and let go of as far as the toss went. `stopsAtMessage`: a message
// could not be taken in; it counts as failed and the messages after it as kept back. `endsRun`:
// the run ends with kExitStoreFailed, with the reason under the area's line. `text`: what the
// area's line says. kAreaFailed has said its failure (AreaFailure: the area is left, exit code
// 255).
struct TossEndRow {
  TossEnd end;
  bool putsAway, stopsAtMessage, endsRun;
  const char* text;
};

// clang-format off
constexpr TossEndRow kTossEnds[] = {
    // end                  puts away stops  endsRun
    {TossEnd::kTossed,      true,     false, false, ""},
    {TossEnd::kNothingNew,  false,    false, false, "no posts   "},
    {TossEnd::kStoreFailed, true,     true,  true,  " store failed"},
    {TossEnd::kReadFailed,  true,     true,  true,  " read failed"},
    {TossEnd::kAreaFailed,  false,    false, false, ""},
    {TossEnd::kListFailed,  false,    false, true,  " listing failed"},
};
// clang-format on

static_assert(OneRowForEachEnd(kTossEnds, TossEnd::kListFailed),
              "one row for each end, in the order of TossEnd");

// What one call works on: the directory, the range, the open base and what it took in.
struct AreaToss {
  std::string directory;
  MessageRange range;
  std::int16_t bound = 0;  // the highest number, fixed when the loop starts
  MessageBase base;
  TossedSpan span;
  TossProgress progress;
  bool progressRead = false;  // what a stopped toss left is known: the mark may move
  BaseLookBack lookBack;      // what an unfinished toss stored, when it left its note
  bool anyStored = false;
  std::int16_t lastStored = 0;
  std::int16_t covered = kNoMark;  // echomail: the mark over every message in the base
  std::int32_t storedCount = 0;
  bool changed = false;                // the base was written: to be put on the disk
  bool mayBeInBase = false;            // a failed store may have left its record
  std::vector<std::int16_t> inBase;    // netmail in the base, to be let go of once it is durable
  std::vector<std::uint16_t> toCount;  // the users of netmail in the base not yet counted
  DosFailure why;                      // what ended the toss short, for under the area's line
  // The message being tossed; its record's fixed fields are set once for the area.
  StoredMessage message;
  std::string lines;
  AreaOutcome outcome;
};

// The record's fixed fields, the range and the open base: whether any number is to be tried.
TossEnd PrepareArea(const RunSettings& run, const AreaInRun& area, AreaToss& toss,
                    TossRun& tossRun) {
  StartRecord(toss.message.record);
  DosResult<MessageRange> found = FindMessageRange(area.NetmailPass, toss.directory, toss.outcome);
  if (!found) return TossEnd::kAreaFailed;
  MessageRange& range = toss.range;
  range = found.Value();
  // A range from part of a listing would pass over messages that are there, for good.
  if (range.Unlisted) {
    toss.why = range.UnlistedBecause;
    return TossEnd::kListFailed;
  }
  // Another area of this run tossed the directory: its mark moves only at the run's end.
  std::optional<std::int16_t> pending = PendingMarkOf(tossRun, toss.directory);
  if (pending && !area.NetmailPass && range.LowestNumber <= *pending) {
    range.LowestNumber = *pending + 1;
  }
  // Tossed netmail leaves the directory or is marked, so every number is tried.
  if (area.NetmailPass && range.HighestNumber > 1) range.LowestNumber = 1;
  if (range.LowestNumber > range.HighestNumber || (!area.NetmailPass && range.HighestNumber <= 1)) {
    return TossEnd::kNothingNew;
  }
  if (DosStatus opened = OpenBaseForAppend(run.Config.MsgsPath, area.Record.BaseName, toss.base);
      !opened) {
    AreaFailure(toss.outcome,
                "Error accessing " + run.Config.MsgsPath + area.Record.BaseName + ".*",
                opened.Failure());
    return TossEnd::kAreaFailed;
  }
  toss.bound = range.HighestNumber;
  toss.lines.reserve(2 * kMessageTextSize);
  // A toss run begun by the driver has read the journal already.
  DosStatus begun = tossRun.begun ? DosStatus() : BeginTossRun(run, tossRun);
  if (begun) begun = StartSpan(toss.base, toss.span);
  if (!begun) {
    toss.why = begun.Failure();
    return TossEnd::kStoreFailed;
  }
  if (DosStatus opened = OpenTossProgress(area, tossRun.left, toss.directory, toss.progress);
      !opened) {
    toss.why = opened.Failure();
    return TossEnd::kStoreFailed;
  }
  toss.progressRead = true;
  toss.covered = pending ? *pending : toss.progress.mark;
  // What a stopped toss stored lies behind where the journal says the base ended once its last
  // toss was let go of: it is looked for there (journal rule 8).
  std::uint64_t from = LookBackStart(toss.progress, toss.span.hdrStart) / kBaseHeaderSize;
  DosStatus looked = toss.lookBack.Load(toss.base, from);
  if (looked) {
    looked = ClearEmptyRecords(toss.base, toss.lookBack,
                               BaseFileName(run.Config.MsgsPath, area.Record.BaseName, ".HDR"));
  }
  if (!looked) {
    toss.why = looked.Failure();
    return TossEnd::kStoreFailed;
  }
  if (DosStatus spanned = StartSpan(toss.base, toss.span); !spanned) {
    toss.why = spanned.Failure();
    return TossEnd::kStoreFailed;
  }
  return TossEnd::kTossed;
}

// The message just read, in the base: appended, or found there, stored by a toss that did not
// finish (`found`).
DosStatus StoreMessage(const AreaInRun& area, DosFile& usersIndex, AreaToss& toss, bool& found) {
  bool unknownRecipient = false;
  found = false;
  DosStatus prepared = PrepareRecord(area, usersIndex, toss.message, toss.lines, unknownRecipient);
  if (!prepared) return prepared;
  BaseHeader& record = toss.message.record;
  std::uint64_t recordAt = 0;
  if (!toss.lookBack.IsEmpty())
    found = toss.lookBack.Holds(toss.base, record, toss.lines, recordAt);
  if (!found) {
    toss.changed = true;
    std::optional<std::uint64_t> storedAt = recordAt;
    if (DosStatus appended = AppendMessage(toss.base, record, toss.lines, &storedAt); !appended) {
      // A record that may be in the base is found, and counted, by the next toss.
      toss.mayBeInBase = !storedAt;
      return appended;
    }
    recordAt = *storedAt;
    NoteStored(record, recordAt, toss.span);
  } else {
    // What a stopped toss stored may never have been put on the disk.
    toss.changed = true;
  }
  // Counted once: a message found in the base is counted unless the toss that stored it was.
  if (area.NetmailPass && (!found || recordAt >= toss.progress.countedHdrEnd)) {
    toss.toCount.push_back(record.ToUser);
  }
  if (unknownRecipient) {
    toss.outcome.warnings.push_back("netmail to " + std::string(record.ToName1) +
                                    " given to user 1: no such user");
  }
  return {};
}

// Number `number` of the range: its stored message, when there is one, read and appended.
TossEnd TossOneMessage(const RunSettings& run, const AreaInRun& area, DosFile& usersIndex,
                       AreaToss& toss, std::int16_t number) {
  // A number the listing did not show has no file to open.
  bool present = toss.range.PresentNumbers.test(static_cast<std::uint16_t>(number));
  // A number wider than the field (a negative one) is backed over whole. One without a file
  // would be backed over unseen: only numbers with a file, and the last, are shown, so that a
  // sparse directory costs nothing per missing number.
  std::string shown;
  if (present || number == toss.bound) {
    shown = RightAligned(NumberToText(number), kNumberWidth);
    ConsoleWrite(shown);
  }
  Looked<Present> read = present ? ReadStoredMessage(run.Config, area.NetmailPass, toss.directory,
                                                     number, toss.message, toss.outcome.warnings)
                                 : Looked<Present>::Missing();
  if (read.IsFound()) {
    bool found = false;
    if (DosStatus stored = StoreMessage(area, usersIndex, toss, found); !stored) {
      toss.why = stored.Failure();
      return TossEnd::kStoreFailed;
    }
    if (area.NetmailPass) toss.inBase.push_back(number);
    // A mark cannot hold numbers below 2 (0.MSG, names above 32767): it stays where it was.
    if (number > 1) toss.covered = number;
    toss.anyStored = true;
    toss.lastStored = number;
    if (!found) {
      ++toss.storedCount;
      CountDone(toss.outcome, number);
    }
  } else if (read.IsUnknown()) {
    // Passing over it would put it under the mark for good.
    toss.why = read.Failure();
    return TossEnd::kReadFailed;
  } else if (present) {
    ++toss.outcome.counts.Skipped;
  }
  if (number < toss.bound && !shown.empty()) ConsoleBack(shown.size());
  return TossEnd::kTossed;
}

// Every number of the range in order; ends at the first message that cannot be taken in.
TossEnd TossMessages(const RunSettings& run, const AreaInRun& area, DosFile& usersIndex,
                     AreaToss& toss) {
  // A wider counter, so that a bound of 32767 ends the loop.
  for (std::int32_t n = toss.range.LowestNumber; n <= toss.bound; ++n) {
    TossEnd end = TossOneMessage(run, area, usersIndex, toss, static_cast<std::int16_t>(n));
    if (RowOfEnd(kTossEnds, end).stopsAtMessage) {
      ++toss.outcome.counts.Failed;
      for (std::int32_t later = n + 1; later <= toss.bound; ++later) {
        if (toss.range.PresentNumbers.test(static_cast<std::uint16_t>(later))) {
          ++toss.outcome.counts.KeptBack;
        }
      }
      return end;
    }
  }
  return TossEnd::kTossed;
}

// What was stored, handed to the run to put on the disk and let go of with every other
// directory's (FinishTossRun): the mark to be moved to the end of the range (after a failure,
// over the messages stored before it), the netmail to be counted and deleted or marked.
void PutAway(const AreaInRun& area, AreaToss& toss, TossEnd end, TossRun& tossRun) {
  // Stored messages numbered below 2 only, which no mark covers, are taken back after a
  // failure, so that the next toss takes them in once.
  bool uncovered = toss.anyStored && toss.lastStored <= 1 && toss.inBase.empty();
  if (end != TossEnd::kTossed && uncovered && TakeBackEverything(toss.base, toss.span)) {
    toss.outcome.counts.Done -= toss.storedCount;
    toss.outcome.counts.KeptBack += toss.storedCount;
    toss.outcome.lowest = toss.outcome.highest = 0;
  }
  // Unknown what a stopped toss left: nothing is let go of.
  if (!toss.progressRead) return;
  PendingPutAway p;
  p.directory = toss.directory;
  p.directoryKey = DirectoryKey(toss.directory);
  p.baseName = area.Record.BaseName;
  p.netmail = area.NetmailPass;
  p.changed = toss.changed;
  if (!area.NetmailPass) {
    p.mark = end == TossEnd::kTossed ? EndOfRangeMark(toss.directory, toss.bound, toss.covered)
                                     : toss.covered;
    p.clearsMarkNote = toss.progress.markNoted;
    p.setsMark = p.mark != toss.progress.mark || p.clearsMarkNote;
  }
  p.inBase = std::move(toss.inBase);
  p.toCount = std::move(toss.toCount);
  p.hdrEnd = toss.span.hdrEnd;
  p.keepsEntry = toss.mayBeInBase;
  if (p.changed || p.setsMark || !p.inBase.empty() || p.keepsEntry) {
    tossRun.pending.push_back(std::move(p));
  } else {
    tossRun.settled.push_back(UpperCase(area.Record.BaseName));
  }
}

// Puts away what was stored where the end leaves a base to, closes it, and tells the end.
void FinishArea(const AreaInRun& area, AreaToss& toss, TossEnd end, TossRun& tossRun) {
  if (RowOfEnd(kTossEnds, end).putsAway) PutAway(area, toss, end, tossRun);
  if (end == TossEnd::kNothingNew) tossRun.settled.push_back(UpperCase(area.Record.BaseName));
  CloseBase(toss.base);
  const TossEndRow& row = RowOfEnd(kTossEnds, end);
  ConsoleWrite(row.text);
  if (row.endsRun) {
    toss.outcome.storeFailed = true;
    KeepFailureReason(toss.outcome, toss.why);
  }
}

}  // namespace

AreaOutcome TossArea(const RunSettings& run, const AreaInRun& area, DosFile& usersIndex,
                     TossRun& tossRun) {
  AreaToss toss;
  toss.directory = area.Record.MsgDirectory;
  TossEnd end = PrepareArea(run, area, toss, tossRun);
  std::int32_t unreachable = toss.range.UnreachableNames;
  if (unreachable > 0) {
    toss.outcome.counts.Skipped += unreachable;
    toss.outcome.warnings.push_back(CountedText(unreachable, "stored message", "stored messages") +
                                    " in " + toss.directory +
                                    " are numbered above 32767, which a toss cannot reach: left "
                                    "in place");
  }
  if (end == TossEnd::kTossed) end = TossMessages(run, area, usersIndex, toss);
  FinishArea(area, toss, end, tossRun);
  return std::move(toss.outcome);
}
