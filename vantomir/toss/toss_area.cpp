// TossArea: imports the new stored messages of one directory into its message base.
#include "vantomir/toss/toss_area.h"

#include <string>

#include "common/console.h"
#include "common/dos_error.h"
#include "common/pstring.h"
#include "vantomir/formats/message_base.h"
#include "vantomir/formats/time_stamp.h"
#include "vantomir/formats/user_files.h"
#include "vantomir/numbering/message_range.h"
#include "vantomir/toss/stored_message_reader.h"
#include "vantomir/toss/text_to_lines.h"

namespace {

// Five columns, so that 32767 does not run into the number before it.
constexpr std::size_t kNumberWidth = 5;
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

// Turns the text of the message just read into stored lines and completes its record; false
// when the netmail recipient cannot be told now. `unknownRecipient`: given to user 1.
bool PrepareRecord(RunState& run, std::string& lines, bool& unknownRecipient) {
  BaseHeader& record = run.BaseHeaderBuffer;
  record.EntryTime = static_cast<std::int32_t>(static_cast<std::uint32_t>(record.EntryTime) + 1u);
  lines.clear();
  OriginAddress origin;
  unknownRecipient = false;
  TextToStoredLines(run.MessageText.data(), run.TextSize, run.Area.AreaFlags, run.NetmailPass,
                    lines, origin);
  if (run.NetmailPass) {
    ApplyOrigin(origin, record);
    record.Flags = static_cast<std::uint8_t>(record.Flags | kFlagNetmail);
    bool indexUnreadable = false;
    std::uint16_t user = LookUpUser(run.Config.DataPath, record.ToName1, &indexUnreadable);
    // Mail for a user the index cannot tell now waits in the directory rather than going to
    // the sysop.
    if (indexUnreadable) return false;
    record.ToUser = user == 0 ? kFallbackUser : user;
    unknownRecipient = user == 0;
  }
  return true;
}

// Where this toss's appends lie, so that they can be taken back when what must follow a store
// fails. Bytes another writer appended are never cut: then nothing is taken back.
struct TossedSpan {
  std::uint64_t hdrStart = 0, datStart = 0;  // the sizes when the base was opened
  std::uint64_t hdrEnd = 0, datEnd = 0;      // where our last append ended
  std::uint64_t lastRecordAt = 0, lastTextAt = 0;
  bool onlyOurs = true;  // nothing of another writer between our appends
};

bool StartSpan(MessageBase& base, TossedSpan& span) {
  std::int64_t hdr = base.hdr.ByteSize();
  std::int64_t dat = base.dat.ByteSize();
  if (hdr < 0 || dat < 0) return false;
  span.hdrStart = span.hdrEnd = static_cast<std::uint64_t>(hdr);
  span.datStart = span.datEnd = static_cast<std::uint64_t>(dat);
  return true;
}

void NoteStored(const BaseHeader& record, std::uint64_t recordAt, TossedSpan& span) {
  std::uint64_t textAt = static_cast<std::uint64_t>(record.TextStart) - 1;
  std::uint64_t recordEnd = recordAt + kBaseHeaderSize;
  if (textAt != span.datEnd || recordAt != span.hdrEnd) span.onlyOurs = false;
  span.lastTextAt = textAt;
  span.lastRecordAt = recordAt;
  span.datEnd = textAt + record.TextLength;
  span.hdrEnd = recordEnd;
}

bool StillEndsWithOurs(MessageBase& base, const TossedSpan& span) {
  return base.hdr.ByteSize() == static_cast<std::int64_t>(span.hdrEnd) &&
         base.dat.ByteSize() == static_cast<std::int64_t>(span.datEnd);
}

bool TakeBackLastMessage(MessageBase& base, const TossedSpan& span) {
  return StillEndsWithOurs(base, span) && base.hdr.TruncateBytes(span.lastRecordAt) &&
         base.dat.TruncateBytes(span.lastTextAt);
}

bool TakeBackEverything(MessageBase& base, const TossedSpan& span) {
  return span.onlyOurs && StillEndsWithOurs(base, span) && base.hdr.TruncateBytes(span.hdrStart) &&
         base.dat.TruncateBytes(span.datStart);
}

// Netmail: the stored message is counted for its user and its file disposed of; when either
// fails, what was done is taken back, so the message stays where it was and is tossed once.
bool FinishNetmail(RunState& run, MessageBase& base, const TossedSpan& span,
                   const std::string& directory, std::int16_t number) {
  std::uint16_t user = run.BaseHeaderBuffer.ToUser;
  bool counted = false;
  std::int64_t users = run.UsersDat.Size();
  if (users < 0) {
    // Whether the user has a record cannot be told: the message waits rather than being
    // stored without its count.
    (void)TakeBackLastMessage(base, span);
    return false;
  }
  if (user < users) {
    counted = CountNetmailForUser(run.UsersDat, user);
    if (!counted) {
      // The failure is reported either way; a record left in the base is tossed again, twice
      // rather than never.
      (void)TakeBackLastMessage(base, span);
      return false;
    }
  }
  if (DisposeOfNetmail(run, directory, number)) return true;
  // As above: the message stays in the directory, and what cannot be taken back is reported
  // with the failure.
  if (counted) (void)UncountNetmailForUser(run.UsersDat, user);
  (void)TakeBackLastMessage(base, span);
  return false;
}

// How one number of the range, or the whole toss, went.
enum class TossEnd {
  kTossed,       // in the base, or nothing there to toss
  kNothingNew,   // no number to try: the base is not opened
  kStoreFailed,  // a message could not be stored whole
  kReadFailed,   // a stored message that is there could not be read
  kAreaFailed,   // no mark or no base: the area is left
  kListFailed,   // the directory could not be listed whole: which messages are there is unknown
};

// What one call works on: the directory, the range, the open base and what it took in.
struct AreaToss {
  std::string directory;
  std::int16_t bound = 0;  // the highest number, fixed when the loop starts
  MessageBase base;
  TossedSpan span;
  TossMark mark;  // echomail: moved before every message stored
  bool anyStored = false;
  std::int16_t lastStored = 0;
  std::int32_t storedCount = 0;
  bool lookedBack = false;   // the first message to store was compared with the base's last one
  bool mayBeInBase = false;  // a failed store may have left its record
  std::string lines;
};

// The record's fixed fields, the range and the open base: whether any number is to be tried.
TossEnd PrepareArea(RunState& run, AreaToss& toss) {
  StartRecord(run.BaseHeaderBuffer);
  bool unlisted = false;
  if (!FindMessageRange(run, toss.directory, &unlisted)) return TossEnd::kAreaFailed;
  // A range from part of a listing would pass over messages that are there, for good.
  if (unlisted) return TossEnd::kListFailed;
  // Tossed netmail leaves the directory or is marked, so every number is tried.
  if (run.NetmailPass && run.HighestNumber > 1) run.LowestNumber = 1;
  if (run.LowestNumber > run.HighestNumber || (!run.NetmailPass && run.HighestNumber <= 1)) {
    return TossEnd::kNothingNew;
  }
  if (!OpenBaseForAppend(run.Config.MsgsPath, run.Area.BaseName, toss.base)) {
    AreaFailure(run, "Error accessing " + run.Config.MsgsPath + run.Area.BaseName + ".*");
    return TossEnd::kAreaFailed;
  }
  toss.bound = run.HighestNumber;
  toss.lines.reserve(2 * kMessageTextSize);
  if (!StartSpan(toss.base, toss.span)) return TossEnd::kStoreFailed;
  // Without a mark to move, a stopped toss would take its messages in again.
  if (!run.NetmailPass && !OpenTossMark(toss.directory, toss.mark)) return TossEnd::kStoreFailed;
  return TossEnd::kTossed;
}

// The message just read, in the base: appended, or found there as the last record.
bool StoreMessage(RunState& run, AreaToss& toss, std::int16_t number) {
  bool unknownRecipient = false;
  if (!PrepareRecord(run, toss.lines, unknownRecipient)) return false;
  BaseHeader& record = run.BaseHeaderBuffer;
  std::uint64_t recordAt = 0;
  bool inBase = false;
  if (!toss.lookedBack) {
    toss.lookedBack = true;
    // Once per directory: a toss stopped between a store and its mark (in netmail, its
    // disposal) left that message as the base's last record. In echomail the mark names it.
    bool named = run.NetmailPass || (toss.mark.pendingKnown && toss.mark.pending == number);
    inBase = named && LastRecordHolds(toss.base, record, toss.lines, recordAt);
    DiscardIoError();
  }
  if (!inBase) {
    // The one write per echomail message this costs: the mark over those stored before it,
    // and this one named, so that a toss stopped at any moment stores nothing twice.
    if (!run.NetmailPass && !NoteStoring(toss.mark, number)) return false;
    if (!AppendMessage(toss.base, record, toss.lines, &recordAt)) {
      toss.mayBeInBase = recordAt == DosFile::kUnknownPlace;
      return false;
    }
  }
  NoteStored(record, recordAt, toss.span);
  if (unknownRecipient) {
    run.Totals.Warnings.push_back("netmail to " + std::string(record.ToName1) +
                                  " given to user 1: no such user");
  }
  return true;
}

// Number `number` of the range: its stored message, when there is one, read and appended.
TossEnd TossOneMessage(RunState& run, AreaToss& toss, std::int16_t number) {
  bool unreadable = false;
  // A number the listing did not show has no file to open.
  bool present = run.PresentNumbers.test(static_cast<std::uint16_t>(number));
  // A number wider than the field (a negative one) is backed over whole. One without a file
  // would be backed over unseen: only numbers with a file, and the last, are shown, so that a
  // sparse directory costs nothing per missing number.
  std::string shown;
  if (present || number == toss.bound) {
    shown = RightAligned(NumberToText(number), kNumberWidth);
    ConsoleWrite(shown);
  }
  if (present && ReadStoredMessage(run, toss.directory, number, &unreadable)) {
    if (!StoreMessage(run, toss, number)) return TossEnd::kStoreFailed;
    // Only a message that is in the base may leave the netmail directory or be counted.
    if (run.NetmailPass && !FinishNetmail(run, toss.base, toss.span, toss.directory, number)) {
      return TossEnd::kStoreFailed;
    }
    // A mark cannot hold numbers below 2 (0.MSG, names above 32767): it stays where it was.
    if (number > 1) toss.mark.covered = number;
    toss.anyStored = true;
    toss.lastStored = number;
    ++toss.storedCount;
    CountDone(run.Totals, run.Totals.Toss, number);
  } else if (unreadable) {
    // Passing over it would put it under the mark for good.
    return TossEnd::kReadFailed;
  } else if (present) {
    ++run.Totals.Toss.Skipped;
  }
  if (number < toss.bound && !shown.empty()) ConsoleBack(shown.size());
  DiscardIoError();
  return TossEnd::kTossed;
}

// Every number of the range in order; ends at the first message that cannot be taken in.
TossEnd TossMessages(RunState& run, AreaToss& toss) {
  // A wider counter, so that a bound of 32767 ends the loop.
  for (std::int32_t n = run.LowestNumber; n <= toss.bound; ++n) {
    TossEnd end = TossOneMessage(run, toss, static_cast<std::int16_t>(n));
    if (end != TossEnd::kTossed) {
      ++run.Totals.Toss.Failed;
      for (std::int32_t later = n + 1; later <= toss.bound; ++later) {
        if (run.PresentNumbers.test(static_cast<std::uint16_t>(later))) ++run.Totals.Toss.KeptBack;
      }
      return end;
    }
  }
  return TossEnd::kTossed;
}

// Echomail: the mark moved to the end of the range. Then the base is closed and a failure told.
void FinishArea(RunState& run, AreaToss& toss, TossEnd end) {
  if (end == TossEnd::kNothingNew || end == TossEnd::kAreaFailed) {
    if (end == TossEnd::kNothingNew) ConsoleWrite("no posts   ");
    DiscardIoError();
    return;
  }
  if (!run.NetmailPass && end != TossEnd::kListFailed) {
    // After a failure the mark covers the messages stored before it; it goes on naming the
    // failed one only when that may be in the base (its place could not be learnt), for the
    // next toss to look for. Stored messages numbered below 2 only, which no mark covers, are
    // taken back, so that the next toss takes them in once.
    bool uncovered = toss.anyStored && toss.lastStored <= 1;
    if (end == TossEnd::kTossed &&
        !EndTossMark(toss.mark, EndOfRangeMark(toss.directory, toss.bound, toss.mark.covered))) {
      end = TossEnd::kStoreFailed;
      ++run.Totals.Toss.Failed;
    } else if (end != TossEnd::kTossed && !toss.mayBeInBase && toss.mark.file.IsOpen()) {
      // A mark left naming the failed message costs the next toss only a look.
      (void)EndTossMark(toss.mark, toss.mark.covered);
    }
    if (end != TossEnd::kTossed && uncovered && TakeBackEverything(toss.base, toss.span)) {
      run.Totals.Toss.Done -= toss.storedCount;
      run.Totals.Toss.KeptBack += toss.storedCount;
      run.Totals.AreaLow = run.Totals.AreaHigh = 0;
    }
  }
  // Each move of the mark was checked when it was made.
  if (toss.mark.file.IsOpen()) (void)toss.mark.file.Close();
  CloseBase(toss.base);
  if (end == TossEnd::kReadFailed) ConsoleWrite(" read failed");
  if (end == TossEnd::kStoreFailed) ConsoleWrite(" store failed");
  if (end == TossEnd::kListFailed) ConsoleWrite(" listing failed");
  if (end != TossEnd::kTossed) {
    run.StoreFailed = true;
    KeepFailureReason(run);
  }
  DiscardIoError();
}

}  // namespace

void TossArea(RunState& run) {
  AreaToss toss;
  toss.directory = run.Area.MsgDirectory;
  TossEnd end = PrepareArea(run, toss);
  if (run.UnreachableNames > 0) {
    run.Totals.Toss.Skipped += run.UnreachableNames;
    run.Totals.Warnings.push_back(NumberToText(run.UnreachableNames) + " stored messages in " +
                                  toss.directory +
                                  " are numbered above 32767, which a toss cannot reach: left "
                                  "in place");
  }
  if (end == TossEnd::kTossed) end = TossMessages(run, toss);
  FinishArea(run, toss, end);
}
