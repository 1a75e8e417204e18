// PurgeArea: deletes an area's stored messages that have gone their way, in one wildcard delete
// or file by file with -F, and keeps those the next toss would import or the packer not yet sent.
#include "vantomir/purge/purge_area.h"

#include <string>

#include "common/bytes.h"
#include "common/console.h"
#include "common/dos_error.h"
#include "common/dos_file.h"
#include "common/dos_path.h"
#include "common/durable.h"
#include "common/pstring.h"
#include "vantomir/formats/msg_header.h"
#include "vantomir/numbering/message_range.h"

namespace {

char DriveLetterOf(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return AsciiUpper(path[0]);
  return CurrentDrive();
}

// What the purge of one directory keeps, and the mark that then holds.
struct Keeping {
  bool listed = true;  // false: what is there could not be told, so nothing goes
  std::int16_t oldMark = kNoMark;
  std::int16_t newMark = kNoMark;
  int untossed = 0;  // the next toss would import them
  int unsent = 0;    // written by the scan, not yet sent by the packer
  int Kept() const { return untossed + unsent; }
  // The message the old mark names, deleted last: while it is there the mark is trusted, so a
  // purge stopped half way (a kill, a power cut) leaves no tossed message to be tossed again.
  std::string marked;
};

bool IsMarkedMessage(const Keeping& keeping, const std::string& name) {
  return keeping.oldMark > 1 && UpperCase(name) == NumberToText(keeping.oldMark) + ".MSG";
}

// Whether a stored message waits for the packer: one the scan wrote (local) that the packer
// has not marked sent. Unknown when it is there and cannot be read: an export may be unsent.
Lookup WaitsForPacker(const std::string& name) {
  DosFile file;
  if (!file.OpenForReading(name, 1)) {
    // Gone since the listing: nothing to delete either.
    return IsNotFound(TakeIoError()) ? Lookup::kMissing : Lookup::kUnknown;
  }
  std::uint8_t attribute[2];
  std::size_t got = 0;
  bool read = file.ReadUpTo(kMsgAttributeOffset, attribute, sizeof attribute, got);
  (void)file.Close();  // read only
  if (!read) return Lookup::kUnknown;
  // A file too short to hold the word is no export.
  std::uint16_t flags = got == sizeof attribute ? GetU16(attribute, 0) : 0;
  return (flags & kAttrLocal) != 0 && (flags & kAttrSent) == 0 ? Lookup::kFound : Lookup::kMissing;
}

// Whether the entry stays, counted in `keeping`; one that cannot be told about stays, and ends
// the walk with `keeping.listed` false.
bool Keeps(const RunState& run, std::string_view msgDirectory, const std::string& name,
           Keeping& keeping) {
  if (WouldBeTossed(run, name)) {
    ++keeping.untossed;
    return true;
  }
  Lookup waits = WaitsForPacker(std::string(msgDirectory) + name);
  if (waits == Lookup::kUnknown) {
    keeping.listed = false;
    return true;
  }
  if (waits == Lookup::kMissing) return false;
  ++keeping.unsent;
  std::int16_t n = MessageNumberOfName(name);
  // The mark goes to the highest kept export it covered, so the next toss trusts it and takes
  // in exactly the untossed messages above it.
  bool ownName = UpperCase(name) == NumberToText(n) + ".MSG";
  if (ownName && n > keeping.newMark && n <= keeping.oldMark) keeping.newMark = n;
  return true;
}

// The range the next toss would import, by the same trusted mark.
Keeping StartKeeping(RunState& run, std::string_view msgDirectory) {
  Keeping keeping;
  bool unknown = false;
  keeping.oldMark = ReadTrustedMark(msgDirectory, unknown);
  keeping.listed = !unknown && ListMessageRange(run, msgDirectory, keeping.oldMark);
  return keeping;
}

// One walk over the directory's stored messages: each is kept or, when `deleting`, deleted.
// True when an entry that does not stay was found (`deletedAny`: and deleted).
bool Walk(RunState& run, std::string_view msgDirectory, bool deleting, Keeping& keeping,
          bool& deletedAny) {
  std::string dir(msgDirectory);
  DirSearch search;
  DirEntry entry;
  bool foundAny = false;
  std::uint16_t rc = search.First(dir + "*.MSG", 0, entry);
  for (; rc == kDosOk; rc = search.Next(entry)) {
    if (Keeps(run, msgDirectory, entry.name, keeping)) {
      if (!keeping.listed) return foundAny;  // nothing more goes
      continue;
    }
    foundAny = true;
    if (deleting && IsMarkedMessage(keeping, entry.name)) {
      keeping.marked = entry.name;  // it goes at the end
      continue;
    }
    if (deleting) {
      // A file that stays is found again by the next purge.
      if (DeleteFile(dir + entry.name)) {
        deletedAny = true;
        ++run.Totals.Purge.Done;
      } else {
        ++run.Totals.Purge.KeptBack;
      }
    }
    DiscardIoError();
  }
  if (!EndsListing(rc)) keeping.listed = false;
  return foundAny;
}

// The DOS way: enter the directory and delete *.MSG there with the file control block; where
// mail must stay, file by file. The current directory stays there until the next purge or the
// end of the run.
bool WildcardPurgeDirectory(RunState& run, std::string_view msgDirectory, Keeping& keeping,
                            bool& deletedAny) {
  std::string dir(msgDirectory);
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();
  if (!ChangeDirectory(dir)) {
    DiscardIoError();
    return false;
  }
  char letter = DriveLetterOf(msgDirectory);
  run.WildcardDeleteBlock[kFcbDriveOffset] = FcbDrive(letter);
  keeping = StartKeeping(run, msgDirectory);
  if (!keeping.listed) return true;
  Keeping looked = keeping;
  (void)Walk(run, msgDirectory, false, looked, deletedAny);
  if (!looked.listed) {
    keeping.listed = false;
    return true;
  }
  if (looked.Kept() == 0 && keeping.oldMark <= 1) {
    WildcardDeleteCounts counts;
    deletedAny = WildcardDelete(run.WildcardDeleteBlock.data(), &counts) == kFcbDeleted;
    run.Totals.Purge.Done += static_cast<std::int32_t>(counts.deleted);
    run.Totals.Purge.KeptBack += static_cast<std::int32_t>(counts.kept);
  } else {
    (void)Walk(run, msgDirectory, true, keeping, deletedAny);
  }
  return true;
}

bool FileByFilePurge(RunState& run, std::string_view msgDirectory, Keeping& keeping) {
  keeping = StartKeeping(run, msgDirectory);
  if (!keeping.listed) return false;
  bool deletedAny = false;
  return Walk(run, msgDirectory, true, keeping, deletedAny);
}

// Said on a line of its own after the area's line.
void TellKept(RunState& run, std::string_view msgDirectory, const Keeping& keeping) {
  run.Totals.Purge.KeptBack += keeping.Kept();
  if (!keeping.listed) {
    run.Totals.Warnings.push_back("kept the stored messages in " + std::string(msgDirectory) +
                                  ": the directory could not be listed");
    return;
  }
  if (keeping.Kept() == 0) return;
  std::string line = "kept " + CountedText(keeping.Kept(), "stored message", "stored messages") +
                     " in " + std::string(msgDirectory) + ":";
  if (keeping.untossed > 0) line += " " + NumberToText(keeping.untossed) + " not yet tossed";
  if (keeping.untossed > 0 && keeping.unsent > 0) line += ",";
  if (keeping.unsent > 0) line += " " + NumberToText(keeping.unsent) + " not yet sent";
  run.Totals.Warnings.push_back(line);
}

}  // namespace

void PurgeArea(RunState& run, std::string_view msgDirectory) {
  bool deletedAny = false;
  Keeping keeping;
  if (run.Switches.WildcardPurge) {
    if (!WildcardPurgeDirectory(run, msgDirectory, keeping, deletedAny)) return;
  } else {
    deletedAny = FileByFilePurge(run, msgDirectory, keeping);
  }
  // The order, so that a stop at any moment (a kill, a power cut) leaves no tossed message to be
  // tossed again but at most the marked one: every delete but the marked message's on the disk;
  // then the new mark; then the marked message deleted, and that on the disk too.
  bool deletesKept = !deletedAny || FlushDirectory(msgDirectory);
  // A mark left higher is not trusted once its message is gone; one over kept exports stays.
  // Where not all could be told, the old mark and its message stay, so that it is trusted.
  bool marked = deletesKept && keeping.listed && WriteHighWater(msgDirectory, keeping.newMark);
  if (marked && !keeping.marked.empty()) {
    std::string name = std::string(msgDirectory) + keeping.marked;
    if (DeleteFile(name)) {
      ++run.Totals.Purge.Done;
      if (run.Switches.WildcardPurge) deletedAny = true;
      deletesKept = FlushDirectory(msgDirectory);
    } else {
      ++run.Totals.Purge.KeptBack;
    }
  }
  ConsoleWrite(deletedAny ? "gone  " : "no posts   ");
  if (!keeping.listed) ConsoleWrite(" listing failed");
  if (!keeping.listed || !deletesKept) {
    ++run.Totals.Purge.Failed;
    run.StoreFailed = true;
    KeepFailureReason(run);
  }
  if (!deletesKept) {
    run.Totals.Warnings.push_back("the deletes in " + std::string(msgDirectory) +
                                  " could not be put on the disk");
  }
  DiscardIoError();
  TellKept(run, msgDirectory, keeping);
}
