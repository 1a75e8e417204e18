// PurgeArea: one wildcard delete in the area's directory, or file by file with -F.
#include "vantomir/purge/purge_area.h"

#include <string>

#include "common/console.h"
#include "common/dos_error.h"
#include "common/dos_file.h"
#include "common/dos_path.h"
#include "common/pstring.h"
#include "vantomir/numbering/message_range.h"

namespace {

char DriveLetterOf(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return AsciiUpper(path[0]);
  return CurrentDrive();
}

// The DOS way: enter the directory and delete *.MSG there with the file control block. The
// current directory stays there until the next purge or the end of the run.
bool WildcardPurgeDirectory(RunState& run, std::string_view msgDirectory, bool& deletedAny) {
  std::string dir(msgDirectory);
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();
  if (!ChangeDirectory(dir)) {
    DiscardIoError();
    return false;
  }
  char letter = DriveLetterOf(msgDirectory);
  run.WildcardDeleteBlock[kFcbDriveOffset] = FcbDrive(letter);
  WildcardDeleteCounts counts;
  deletedAny = WildcardDelete(run.WildcardDeleteBlock.data(), &counts) == kFcbDeleted;
  run.Totals.Purge.Done += static_cast<std::int32_t>(counts.deleted);
  run.Totals.Purge.KeptBack += static_cast<std::int32_t>(counts.kept);
  return true;
}

bool FileByFilePurge(RunState& run, std::string_view msgDirectory) {
  std::string dir(msgDirectory);
  DirSearch search;
  DirEntry entry;
  bool foundAny = false;
  for (std::uint16_t rc = search.First(dir + "*.MSG", 0, entry); rc == kDosOk;
       rc = search.Next(entry)) {
    foundAny = true;
    // A file that stays is found again by the next purge.
    if (DeleteFile(dir + entry.name)) {
      ++run.Totals.Purge.Done;
    } else {
      ++run.Totals.Purge.KeptBack;
    }
    DiscardIoError();
  }
  return foundAny;
}

}  // namespace

void PurgeArea(RunState& run, std::string_view msgDirectory) {
  bool deletedAny = false;
  if (run.Switches.WildcardPurge) {
    if (!WildcardPurgeDirectory(run, msgDirectory, deletedAny)) return;
  } else {
    deletedAny = FileByFilePurge(run, msgDirectory);
  }
  ConsoleWrite(deletedAny ? "gone  " : "no posts   ");
  // A mark left higher is not trusted once its message is gone.
  (void)WriteHighWater(msgDirectory, kNoMark);
  DiscardIoError();
}
