// TossArea: imports the new stored messages of one directory into its message base.
#include "vantomir/toss/toss_area.h"

#include <string>

#include "common/console.h"
#include "common/dos_error.h"
#include "common/program_exit.h"
#include "common/pstring.h"
#include "vantomir/formats/message_base.h"
#include "vantomir/formats/time_stamp.h"
#include "vantomir/formats/user_files.h"
#include "vantomir/toss/message_range.h"
#include "vantomir/toss/stored_message_reader.h"
#include "vantomir/toss/text_to_lines.h"

namespace {

constexpr std::size_t kNumberWidth = 4;
constexpr const char* kEraseNumber = "\b\b\b\b";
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

// Builds the lines and the rest of the record of the message just read and appends both;
// false when the message could not be stored whole (the base is then as it was before).
bool StoreMessage(RunState& run, MessageBase& base, std::string& lines) {
  BaseHeader& record = run.baseHeader;
  record.EntryTime = static_cast<std::int32_t>(static_cast<std::uint32_t>(record.EntryTime) + 1u);
  lines.clear();
  OriginAddress origin;
  TextToStoredLines(run.MessageText.data(), run.TextSize, run.area.AreaFlags, run.NetmailPass,
                    lines, origin);
  if (run.NetmailPass) {
    if (origin.set) {
      record.OrigZone = origin.zone;
      record.OrigNet = origin.net;
      record.OrigNode = origin.node;
      record.OrigPoint = origin.point;
    }
    record.Flags = static_cast<std::uint8_t>(record.Flags | kFlagNetmail);
    std::uint16_t user = LookUpUser(run.config.DataPath, record.ToName1);
    record.ToUser = user == 0 ? kFallbackUser : user;
  }
  return AppendMessage(base, record, lines);
}

}  // namespace

void TossArea(RunState& run) {
  StartRecord(run.baseHeader);
  const std::string directory = run.area.MsgDirectory;
  FindMessageRange(run, directory);
  // Tossed netmail leaves the directory or is marked, so every number is tried.
  if (run.NetmailPass && run.HighestNumber > 1) run.LowestNumber = 1;
  if (run.LowestNumber > run.HighestNumber || (!run.NetmailPass && run.HighestNumber <= 1)) {
    ConsoleWrite("no posts   ");
    DiscardIoError();
    return;
  }

  MessageBase base;
  if (!OpenBaseForAppend(run.config.MsgsPath, run.area.BaseName, base)) {
    FatalError("Error accessing " + run.config.MsgsPath + run.area.BaseName + ".*");
  }

  const std::int16_t bound = run.HighestNumber;
  bool failed = false;
  bool anyStored = false;
  std::int16_t lastStored = 0;
  std::string lines;
  lines.reserve(2 * kMessageTextSize);
  // A wider counter, so that a bound of 32767 ends the loop.
  for (std::int32_t n = run.LowestNumber; n <= bound; ++n) {
    auto number = static_cast<std::int16_t>(n);
    ConsoleWriteRight(NumberToText(number), kNumberWidth);
    if (ReadStoredMessage(run, directory, number)) {
      if (!StoreMessage(run, base, lines)) {
        failed = true;
        break;
      }
      // Only a message that is in the base may leave the netmail directory or be counted.
      if (run.NetmailPass) {
        CountNetmailForUser(run.usersDat, run.baseHeader.ToUser);
        DisposeOfNetmail(run, directory, number);
      }
      anyStored = true;
      lastStored = number;
    }
    if (number < bound) ConsoleWrite(kEraseNumber);
    DiscardIoError();
  }
  CloseBase(base);

  if (failed) {
    ConsoleWrite(" store failed");
    run.storeFailed = true;
  }
  if (!run.NetmailPass) {
    // After a failure the mark covers only what is in the base, so that the next toss picks
    // up the failed message and those after it. The last stored message's file is still
    // there, so the next toss trusts that mark.
    if (!failed) {
      WriteHighWater(directory, bound);
    } else if (anyStored) {
      WriteHighWater(directory, lastStored);
    }
  }
  DiscardIoError();
}
