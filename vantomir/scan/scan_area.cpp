// ScanArea: exports the new local messages of a message base as stored messages N.MSG.
#include "vantomir/scan/scan_area.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/console.h"
#include "common/directory_check.h"
#include "common/dos_error.h"
#include "common/dos_file.h"
#include "common/pstring.h"
#include "vantomir/formats/message_base.h"
#include "vantomir/numbering/message_range.h"
#include "vantomir/scan/stored_message_writer.h"

namespace {

constexpr std::int32_t kLastMessageNumber = 32767;
constexpr std::size_t kRecordNumberWidth = 5;
constexpr std::uint32_t kSerialRange = 65535;

// The same test the toss makes: numbers above a trusted mark are waiting to be imported.
bool HasMailToToss(const RunState& run) {
  return run.HighestNumber > 1 && run.LowestNumber <= run.HighestNumber;
}

void SetAreaNewMailAgain(RunState& run) {
  run.Area.AreaFlags = static_cast<std::uint16_t>(run.Area.AreaFlags | kAreaNewMail);
  if (run.AreaCounter < 1 || !run.AreaList.IsOpen()) return;
  WriteAreaNewMail(run.AreaList, static_cast<std::uint32_t>(run.AreaCounter - 1), true,
                   run.Area.AreaFlags);
}

// Echomail: the directory's mark holds `number`, so the next toss starts above it.
bool MarkCovers(const RunState& run, HighWaterFile& mark, std::int32_t number) {
  return run.NetmailPass || UpdateHighWater(mark, static_cast<std::int16_t>(number));
}

bool SelectedForExport(const BaseHeader& record, bool netmailPass) {
  if ((record.Flags & (kFlagSent | kFlagKilled | kFlagNoExport)) != 0) return false;
  return !netmailPass || (record.Flags & kFlagNetmail) != 0;
}

std::uint8_t ExportedFlags(const RunState& run, std::uint8_t flags) {
  flags = static_cast<std::uint8_t>(flags | kFlagSent);
  bool killedOnExport = run.NetmailPass || (run.Area.AreaTypeWord == 2 &&
                                            (run.Area.AreaFlags & kAreaKeepExported) == 0);
  if (killedOnExport) flags = static_cast<std::uint8_t>(flags | kFlagKilled);
  return flags;
}

// The .DAT bytes that can hold the record's lines. False when the file cannot be read there;
// a file that ends early gives what it has.
bool ReadExportText(MessageBase& base, const BaseHeader& record, std::vector<std::uint8_t>& text) {
  text.clear();
  if (record.TextLength == 0 || record.TextStart < 1) return true;
  auto start = static_cast<std::uint64_t>(record.TextStart) - 1;
  text.resize(ExportTextReach(record.TextLength));
  std::size_t got = 0;
  bool read = base.dat.ReadUpTo(start, text.data(), text.size(), got);
  text.resize(got);
  return read;
}

// Header, netmail kludge lines and text lines of the record, as one block for one write.
bool AssembleStoredMessage(RunState& run, MessageBase& base, std::vector<std::uint8_t>& text,
                           std::string& content) {
  if (!ReadExportText(base, run.BaseHeaderBuffer, text)) return false;
  ExportArea area;
  area.netmailPass = run.NetmailPass;
  area.areaFlags = run.Area.AreaFlags;
  area.origin = AreaOrigin(run.Config, run.Area.AddressIndex);
  FillExportHeader(run.BaseHeaderBuffer, area, run.MsgHeaderBuffer);

  std::array<std::uint8_t, kMsgHeaderSize> header{};
  EncodeMsgHeader(run.MsgHeaderBuffer, header.data());
  content.assign(reinterpret_cast<const char*>(header.data()), header.size());
  if (run.NetmailPass) {
    std::uint32_t first = RandomBelow(kSerialRange);
    std::uint32_t second = RandomBelow(kSerialRange);
    AppendNetmailKludges(run.BaseHeaderBuffer, MsgIdSerial(first, second), content);
  }
  AppendExportLines(text.data(), text.size(), run.BaseHeaderBuffer.TextLength,
                    (run.Area.AreaFlags & kColourFilterMode) != 0, content);
  return true;
}

enum class StoreOutcome { kStored, kNoNumberLeft, kFailed };

// Creates the stored message under the first free number above `counter`, never over an
// existing file, and writes it whole. A file that cannot be written whole is removed again.
StoreOutcome StoreMessage(std::string_view directory, std::int32_t counter,
                          const std::string& content, std::int32_t& number) {
  DosFile file;
  number = counter;
  for (;;) {
    if (number >= kLastMessageNumber) return StoreOutcome::kNoNumberLeft;
    ++number;
    std::string name = StoredMessageName(directory, number);
    if (file.CreateNew(name, 1)) {
      std::uint32_t size = static_cast<std::uint32_t>(content.size());
      bool whole =
          file.BlockWrite(reinterpret_cast<const std::uint8_t*>(content.data()), size) == size;
      whole = file.Close() && whole;
      if (whole) return StoreOutcome::kStored;
      DeleteFile(name);
      return StoreOutcome::kFailed;
    }
    // A name that is there already (another program's file, a directory) is passed over.
    if (!PathExists(name)) return StoreOutcome::kFailed;
  }
}

}  // namespace

void ScanArea(RunState& run) {
  const std::string directory = run.Area.MsgDirectory;
  // The numbering ends the run when it cannot make a missing mark file; the mark is made here
  // first, so that when that fails the area is back on the new-mail list before the run ends.
  if (!run.NetmailPass && !PathExists(HighWaterName(directory))) {
    WriteHighWater(directory, 1);
    if (!PathExists(HighWaterName(directory))) SetAreaNewMailAgain(run);
  }
  FindMessageRange(run, directory);
  std::int32_t counter = run.HighestNumber;

  if (!IsDirectory(directory)) {
    ConsoleWrite("WARNING: Cannot access " + directory);
    ConsoleLineEnd();
    return;
  }

  MessageBase base;
  DiscardIoError();
  if (!OpenBaseForScan(run.Config.MsgsPath, run.Area.BaseName, base)) {
    // No base is no local mail; a base that is there but cannot be opened keeps its mail.
    if (TakeIoError() != kDosFileNotFound) {
      ConsoleWrite("base not opened, export failed");
      run.StoreFailed = true;
      if (!run.NetmailPass) SetAreaNewMailAgain(run);
    }
    return;
  }

  // Exporting now would move the mark over mail that has not been imported yet.
  if (!run.NetmailPass && HasMailToToss(run)) {
    CloseBase(base);
    SetAreaNewMailAgain(run);
    ConsoleWrite("toss first");
    DiscardIoError();
    return;
  }

  HighWaterFile mark;
  if (!run.NetmailPass && !OpenHighWater(directory, mark)) {
    CloseBase(base);
    SetAreaNewMailAgain(run);
    ConsoleWrite("export failed: HI_WATER.MRK not written");
    run.StoreFailed = true;
    return;
  }

  std::int64_t records = BaseRecordCount(base);
  if (records < 0) records = 0;
  if (records > std::numeric_limits<std::int32_t>::max()) {
    records = std::numeric_limits<std::int32_t>::max();
  }

  bool exportedAny = false;
  // Records that stay unexported after a failure or for want of numbers.
  bool leftBehind = false;
  std::vector<std::uint8_t> text;
  std::string content;
  for (std::uint32_t i = 1; i <= static_cast<std::uint32_t>(records); ++i) {
    if (!ReadBaseRecord(base, i - 1, run.BaseHeaderBuffer)) continue;
    if (!SelectedForExport(run.BaseHeaderBuffer, run.NetmailPass)) continue;
    exportedAny = true;
    if (counter >= kLastMessageNumber) {
      ConsoleWrite("message numbers used up");
      leftBehind = true;
      break;
    }

    std::string shown =
        RightAligned(NumberToText(static_cast<std::int32_t>(i)), kRecordNumberWidth);
    ConsoleWrite(shown);
    std::string erase(shown.size(), '\b');

    std::int32_t number = counter;
    StoreOutcome outcome = StoreOutcome::kFailed;
    if (AssembleStoredMessage(run, base, text, content)) {
      outcome = StoreMessage(directory, counter, content, number);
    }
    if (outcome == StoreOutcome::kNoNumberLeft) {
      ConsoleWrite(erase);
      ConsoleWrite("message numbers used up");
      leftBehind = true;
      break;
    }
    // The record is marked only once its file is complete and the directory's mark covers it,
    // so that no later toss takes it back in; when either cannot be written the file goes
    // again, so the message is neither lost nor sent twice. The mark is put back after the walk.
    if (outcome == StoreOutcome::kStored &&
        !(MarkCovers(run, mark, number) &&
          RewriteBaseFlags(base, i - 1, ExportedFlags(run, run.BaseHeaderBuffer.Flags)))) {
      DeleteFile(StoredMessageName(directory, number));
      outcome = StoreOutcome::kFailed;
    }
    if (outcome == StoreOutcome::kFailed) {
      ConsoleWrite(" export failed");
      run.StoreFailed = true;
      leftBehind = true;
      break;
    }
    counter = number;
    ConsoleWrite(erase);
  }

  DiscardIoError();
  // Without its mark the next toss would take this directory's messages back in: say so.
  bool markWritten = MarkCovers(run, mark, counter);
  CloseBase(base);
  // The area was taken off the new-mail list when it was selected; what stays behind must be
  // found by the next scan.
  if (leftBehind && !run.NetmailPass) SetAreaNewMailAgain(run);
  if (!exportedAny) ConsoleWrite("no messages");
  if (!markWritten) {
    ConsoleWrite(" export failed: HI_WATER.MRK not written");
    run.StoreFailed = true;
  }
  DiscardIoError();
}
