// PurgeArea: deletes an area's stored messages that have gone their way, in one wildcard delete
// or file by file with -F, and keeps those the next toss would import or the packer not yet sent.
#include "vantomir/purge/purge_area.h"

#include <array>
#include <string>
#include <utility>

#include "common/dos/bytes.h"
#include "common/dos/directory_search.h"
#include "common/dos/directory_test.h"
#include "common/dos/dos_error.h"
#include "common/dos/dos_file.h"
#include "common/dos/drives.h"
#include "common/dos/durable.h"
#include "common/dos/file_operations.h"
#include "common/dos/path_resolver.h"
#include "common/dos/pstring.h"
#include "common/dos/wildcard_delete.h"
#include "common/host/console.h"
#include "vantomir/formats/msg_header.h"
#include "vantomir/numbering/message_range.h"

namespace {

// What the purge of one directory keeps, and the mark that then holds.
struct Keeping {
  bool listed = true;      // false: what is there could not be told, so nothing goes
  DosFailure whyUnlisted;  // the look that failed
  MessageRange range;      // what the next toss would import
  std::int16_t oldMark = kNoMark;
  std::int16_t newMark = kNoMark;
  int untossed = 0;  // the next toss would import them
  int unsent = 0;    // written by the scan, not yet sent by the packer
  int Kept() const { return untossed + unsent; }
  int gone = 0;
  int held = 0;  // the marked message, kept because the mark could not be moved
  // Deletes that failed: the first one named, with why; `covered` when the mark stays over one.
  int notDeleted = 0;
  std::string firstNotDeleted;
  std::string whyNotDeleted;  // " (host path: reason)"
  bool covered = false;
  // The message the old mark names, deleted last: while it is there the mark is trusted, so a
  // purge stopped half way (a kill, a power cut) leaves no tossed message to be tossed again.
  std::string marked;
};

bool IsMarkedMessage(const Keeping& keeping, const std::string& name) {
  return keeping.oldMark > 1 && UpperCase(name) == NumberToText(keeping.oldMark) + ".MSG";
}

// "(host path: reason)" of the failure just recorded.
std::string FailureInBrackets(const std::string& reason) {
  std::size_t from = reason.find('(');
  return from == std::string::npos ? std::string() : " " + reason.substr(from);
}

// A stored message that stays because its delete failed. One the toss took in keeps the mark
// over it: a mark below it would have the next toss take it in again.
void NotDeleted(Keeping& keeping, const std::string& name, const std::string& reason) {
  if (keeping.notDeleted++ == 0) {
    keeping.firstNotDeleted = name;
    keeping.whyNotDeleted = FailureInBrackets(reason);
  }
  std::int16_t n = MessageNumberOfName(name);
  if (UpperCase(name) != NumberToText(n) + ".MSG" || n <= 1 || n > keeping.oldMark) return;
  keeping.covered = true;
  if (n > keeping.newMark) keeping.newMark = n;
}

// The attribute word of stored message `name`: found, missing when it is gone since the listing,
// unknown when it is there and cannot be read. A file too short to hold the word has none set.
Looked<std::uint16_t> ReadAttributeWord(const std::string& name) {
  DosFile file;
  DosStatus opened = file.OpenForReading(name, 1);
  if (!opened) {
    if (IsNotFound(opened.Code())) return Looked<std::uint16_t>::Missing();
    return Looked<std::uint16_t>::Unknown(opened.Failure());
  }
  std::uint8_t attribute[2];
  BytesRead read = file.ReadUpTo(kMsgAttributeOffset, attribute, sizeof attribute);
  (void)file.Close();  // read only
  if (!read.status) return Looked<std::uint16_t>::Unknown(read.status.Failure());
  return Looked<std::uint16_t>::Found(read.bytes == sizeof attribute ? GetU16(attribute, 0) : 0);
}

// Whether the attribute word read holds the flags `wanted` asks for; missing or unknown as read.
template <typename Wanted>
Looked<Present> FlagsSay(const Looked<std::uint16_t>& read, Wanted wanted) {
  if (read.IsUnknown()) return Looked<Present>::Unknown(read.Failure());
  if (read.IsMissing() || !wanted(read.Value())) return Looked<Present>::Missing();
  return Looked<Present>::Found({});
}

// Whether a stored message waits for the packer: one the scan wrote (local) that the packer
// has not marked sent. Unknown when it is there and cannot be read: an export may be unsent.
Looked<Present> WaitsForPacker(const std::string& name) {
  // Gone since the listing: nothing to delete either.
  return FlagsSay(ReadAttributeWord(name), [](std::uint16_t flags) {
    return (flags & kAttrLocal) != 0 && (flags & kAttrSent) == 0;
  });
}

// Nothing goes: what is there could not be told, for `failure`.
void Unlisted(Keeping& keeping, const DosFailure& failure) {
  keeping.listed = false;
  keeping.whyUnlisted = failure;
}

// Whether the entry stays, counted in `keeping`; one that cannot be told about stays, and ends
// the walk with `keeping.listed` false.
bool Keeps(std::string_view msgDirectory, const std::string& name, Keeping& keeping) {
  if (WouldBeTossed(keeping.range, name)) {
    ++keeping.untossed;
    return true;
  }
  Looked<Present> waits = WaitsForPacker(std::string(msgDirectory) + name);
  if (waits.IsUnknown()) {
    Unlisted(keeping, waits.Failure());
    return true;
  }
  if (waits.IsMissing()) return false;
  ++keeping.unsent;
  std::int16_t n = MessageNumberOfName(name);
  // The mark goes to the highest kept export it covered, so the next toss trusts it and takes
  // in exactly the untossed messages above it.
  bool ownName = UpperCase(name) == NumberToText(n) + ".MSG";
  if (ownName && n > keeping.newMark && n <= keeping.oldMark) keeping.newMark = n;
  return true;
}

// The range the next toss would import, by the same trusted mark.
Keeping StartKeeping(std::string_view msgDirectory) {
  Keeping keeping;
  DosResult<std::int16_t> mark = ReadTrustedMark(msgDirectory);
  keeping.oldMark = mark ? mark.Value() : kNoMark;
  if (!mark) {
    Unlisted(keeping, mark.Failure());
    return keeping;
  }
  keeping.range = ListMessageRange(msgDirectory, keeping.oldMark);
  if (keeping.range.Unlisted) Unlisted(keeping, keeping.range.UnlistedBecause);
  return keeping;
}

// One walk over the directory's stored messages: each is kept or, when `deleting`, deleted.
// True when an entry that does not stay was found (`deletedAny`: and deleted).
bool Walk(AreaOutcome& outcome, std::string_view msgDirectory, bool deleting, Keeping& keeping,
          bool& deletedAny) {
  std::string dir(msgDirectory);
  DirSearch search;
  DirEntry entry;
  bool foundAny = false;
  std::uint16_t rc = search.First(dir + "*.MSG", 0, entry);
  for (; rc == kDosOk; rc = search.Next(entry)) {
    if (Keeps(msgDirectory, entry.name, keeping)) {
      if (!keeping.listed) return foundAny;  // nothing more goes
      continue;
    }
    foundAny = true;
    // A read-only marked message is found to stay before the mark is written, not after.
    bool readOnly = (entry.attribute & kAttrReadOnly) != 0;
    if (deleting && !readOnly && IsMarkedMessage(keeping, entry.name)) {
      keeping.marked = entry.name;  // it goes at the end
      continue;
    }
    if (deleting) {
      // A file that stays is found again by the next purge.
      DosStatus deleted = DeleteFile(dir + entry.name);
      if (deleted) {
        deletedAny = true;
        ++keeping.gone;
        ++outcome.counts.Done;
      } else {
        NotDeleted(keeping, entry.name, deleted.Failure().Reason());
        ++outcome.counts.KeptBack;
      }
    }
  }
  if (!EndsListing(rc)) Unlisted(keeping, search.LookFailure());
  return foundAny;
}

// The DOS way: enter the directory and delete *.MSG there with the file control block; where
// mail must stay, file by file. The current directory stays there until the next purge or the
// end of the run.
bool WildcardPurgeDirectory(const PurgeRun& purge, std::string_view msgDirectory, Keeping& keeping,
                            bool& deletedAny, AreaOutcome& outcome) {
  std::string dir(msgDirectory);
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();
  if (!ChangeDirectory(dir)) return false;
  std::array<std::uint8_t, kFcbSize> block = purge.wildcardDeleteBlock;
  block[kFcbDriveOffset] = FcbDrive(DriveLetterOf(msgDirectory));
  keeping = StartKeeping(msgDirectory);
  if (!keeping.listed) return true;
  Keeping looked = keeping;
  (void)Walk(outcome, msgDirectory, false, looked, deletedAny);
  if (!looked.listed) {
    Unlisted(keeping, looked.whyUnlisted);
    return true;
  }
  if (looked.Kept() == 0 && keeping.oldMark <= 1) {
    WildcardDeleteCounts counts;
    deletedAny = WildcardDelete(block.data(), &counts) == kFcbDeleted;
    outcome.counts.Done += static_cast<std::int32_t>(counts.deleted);
    outcome.counts.KeptBack += static_cast<std::int32_t>(counts.kept);
    keeping.gone = static_cast<int>(counts.deleted);
    // Under a mark of 1 nothing that stays is one the toss took in or would take in.
    if (counts.kept > 0) NotDeleted(keeping, counts.firstKept, counts.firstKeptReason);
    keeping.notDeleted = static_cast<int>(counts.kept);
  } else {
    (void)Walk(outcome, msgDirectory, true, keeping, deletedAny);
  }
  return true;
}

bool FileByFilePurge(AreaOutcome& outcome, std::string_view msgDirectory, Keeping& keeping) {
  keeping = StartKeeping(msgDirectory);
  if (!keeping.listed) return false;
  bool deletedAny = false;
  (void)Walk(outcome, msgDirectory, true, keeping, deletedAny);
  return deletedAny;
}

// What the area's line says: "gone  " only when everything went, else what went and what
// stayed; "no posts   " (netmail: "nothing sent") when there was nothing to delete.
std::string PurgeText(const Keeping& keeping, const char* nothing) {
  int stayed = keeping.Kept() + keeping.notDeleted + keeping.held;
  if (stayed == 0) return keeping.gone > 0 ? "gone  " : nothing;
  std::string text = keeping.gone > 0 ? NumberToText(keeping.gone) + " gone, " : "";
  return text + NumberToText(stayed) + " kept";
}

// Said on a line of its own: what could not be deleted, and that the mark stays over it.
void TellNotDeleted(AreaOutcome& outcome, std::string_view msgDirectory, const Keeping& keeping,
                    bool markHeld) {
  if (keeping.notDeleted == 0) return;
  bool one = keeping.notDeleted == 1;
  std::string line = "could not delete ";
  if (one) {
    line += keeping.firstNotDeleted + " in " + std::string(msgDirectory);
  } else {
    line += CountedText(keeping.notDeleted, "stored message", "stored messages") + " in " +
            std::string(msgDirectory) + ", " + keeping.firstNotDeleted + " first";
  }
  line += keeping.whyNotDeleted;
  if (keeping.covered && markHeld) {
    line += one ? "; the mark stays over it, so no toss takes it in again"
                : "; the mark stays over them, so no toss takes them in again";
  } else if (keeping.covered) {
    line += "; the mark could not be kept over it, so the next toss takes it in again";
  }
  outcome.warnings.push_back(line);
}

// Said on a line of its own after the area's line.
void TellKept(AreaOutcome& outcome, std::string_view msgDirectory, const Keeping& keeping) {
  outcome.counts.KeptBack += keeping.Kept();
  if (!keeping.listed) {
    outcome.warnings.push_back("kept the stored messages in " + std::string(msgDirectory) +
                               ": the directory could not be listed");
    return;
  }
  if (keeping.Kept() == 0) return;
  std::string line = "kept " + CountedText(keeping.Kept(), "stored message", "stored messages") +
                     " in " + std::string(msgDirectory) + ":";
  if (keeping.untossed > 0) line += " " + NumberToText(keeping.untossed) + " not yet tossed";
  if (keeping.untossed > 0 && keeping.unsent > 0) line += ",";
  if (keeping.unsent > 0) line += " " + NumberToText(keeping.unsent) + " not yet sent";
  outcome.warnings.push_back(line);
}

// Whether a netmail file has gone its way: Local and Sent, an export the packer has sent or a
// netmail the toss kept with -D. The toss never takes in a local one, so none of them can be
// mail still to toss. Unknown when it cannot be read.
Looked<Present> SentNetmail(const RunSettings& run, const std::string& name) {
  return FlagsSay(ReadAttributeWord(name), [&run](std::uint16_t flags) {
    if ((flags & (kAttrLocal | kAttrSent)) != (kAttrLocal | kAttrSent)) return false;
    // -D on the purge's line keeps tossed netmail, as it does on the toss's.
    bool tossed = (flags & kAttrReceived) != 0;
    return !tossed || run.Switches.DeleteTossedNetmail;
  });
}

// The netmail directory: only what has gone its way goes, file by file, and never 1.MSG, which
// a packer keeps there as its own high-water message. No mark: the toss keeps none there.
AreaOutcome PurgeSentNetmail(const RunSettings& run, std::string_view directory) {
  AreaOutcome outcome;
  std::string dir(directory);
  Keeping keeping;
  DirSearch search;
  DirEntry entry;
  std::uint16_t rc = search.First(dir + "*.MSG", 0, entry);
  for (; rc == kDosOk; rc = search.Next(entry)) {
    if (entry.name == "1.MSG") continue;
    Looked<Present> sent = SentNetmail(run, dir + entry.name);
    if (sent.IsUnknown()) {
      Unlisted(keeping, sent.Failure());
      break;
    }
    if (sent.IsMissing()) continue;
    DosStatus deleted = DeleteFile(dir + entry.name);
    if (deleted) {
      ++keeping.gone;
      ++outcome.counts.Done;
    } else {
      NotDeleted(keeping, entry.name, deleted.Failure().Reason());
      ++outcome.counts.KeptBack;
    }
  }
  if (keeping.listed && !EndsListing(rc)) Unlisted(keeping, search.LookFailure());
  if (!keeping.listed) KeepFailureReason(outcome, keeping.whyUnlisted);
  DosStatus flushed = keeping.gone == 0 ? DosStatus() : FlushDirectory(directory);
  bool deletesKept = flushed.Ok();
  ConsoleWrite(PurgeText(keeping, "nothing sent"));
  if (!keeping.listed) ConsoleWrite(" listing failed");
  if (!keeping.listed || !deletesKept) {
    ++outcome.counts.Failed;
    outcome.storeFailed = true;
    if (keeping.listed) KeepFailureReason(outcome, flushed.Failure());
  }
  if (!deletesKept) {
    outcome.warnings.push_back("the deletes in " + dir + " could not be put on the disk");
  }
  TellNotDeleted(outcome, directory, keeping, true);
  return outcome;
}

// The area's directory as later steps of the run name it: after a wildcard purge the current
// directory is the area's, and a later area's purge moves it on.
std::string PathForLater(std::string_view msgDirectory, bool entered) {
  if (!entered) return std::string(msgDirectory);
  std::string path = CurrentDirectory();
  if (path.empty() || path.back() != '\\') path += '\\';
  return path;
}

const PurgedDirectory* PurgedBefore(const PurgeRun& purge, const std::string& path) {
  for (const PurgedDirectory& d : purge.directories) {
    if (UpperCase(d.path) == UpperCase(path)) return &d;
  }
  return nullptr;
}

// The area stops here: it counts failed, once, and the run ends with exit code 2.
void CountFailed(AreaOutcome& outcome, PurgedDirectory& d) {
  outcome.storeFailed = true;
  if (d.failed) return;
  d.failed = true;
  ++outcome.counts.Failed;
}

// The old mark stands, and with it the message that keeps it trusted.
void TellMarkStays(AreaOutcome& outcome, PurgedDirectory& d, const std::string& failure) {
  outcome.warnings.push_back("the new HI_WATER.MRK of " + d.told +
                             " could not be put on the disk: the old mark stays" +
                             FailureInBrackets(failure));
  if (!d.marked.empty()) {
    ++outcome.counts.KeptBack;
    outcome.warnings.push_back("kept " + d.marked + " in " + d.told +
                               ": the mark could not be moved" + FailureInBrackets(failure));
  }
  CountFailed(outcome, d);
}

void TellDeletesNotKept(AreaOutcome& outcome, PurgedDirectory& d, const std::string& failure) {
  outcome.warnings.push_back("the deletes in " + d.told + " could not be put on the disk" +
                             FailureInBrackets(failure));
  if (d.markAside && !d.marked.empty()) {
    ++outcome.counts.KeptBack;
    outcome.warnings.push_back("kept " + d.marked + " in " + d.told +
                               ": the mark could not be moved" + FailureInBrackets(failure));
  }
  CountFailed(outcome, d);
}

// Step 1 of the run's end: every area's deletes, and the new marks' bytes aside, on the disk.
void PutDeletesOnTheDisk(AreaOutcome& outcome, PurgeRun& purge) {
  for (const PurgedDirectory& d : purge.directories) purge.flushes.Add(d.path);
  (void)purge.flushes.FlushAll();
  for (PurgedDirectory& d : purge.directories) {
    if (purge.flushes.Flushed(d.path)) continue;
    TellDeletesNotKept(outcome, d, purge.flushes.FailureOf(d.path).Reason());
    d.markAside = false;
    (void)DropHighWaterAside(d.path);
  }
}

// Step 2: each new mark put in place, under deletes on the disk, and the marks on the disk.
// Where that fails the old mark goes back, trusted while its message stays.
void PutMarksInPlace(AreaOutcome& outcome, PurgeRun& purge) {
  std::vector<bool> inPlace(purge.directories.size(), false);
  for (std::size_t i = 0; i < purge.directories.size(); ++i) {
    PurgedDirectory& d = purge.directories[i];
    if (!d.markAside) continue;
    DosStatus put = PutHighWaterInPlace(d.path);
    if (put) {
      inPlace[i] = true;
      purge.flushes.Add(d.path);
      continue;
    }
    (void)DropHighWaterAside(d.path);
    TellMarkStays(outcome, d, put.Failure().Reason());
  }
  (void)purge.flushes.FlushAll();
  for (std::size_t i = 0; i < purge.directories.size(); ++i) {
    PurgedDirectory& d = purge.directories[i];
    d.markAside = inPlace[i] && purge.flushes.Flushed(d.path);
    if (!inPlace[i] || d.markAside) continue;
    (void)WriteHighWater(d.path, d.oldMark);
    TellMarkStays(outcome, d, purge.flushes.FailureOf(d.path).Reason());
  }
}

// Step 3: the old marks' messages deleted, only under new marks on the disk, and on the disk.
void DeleteMarkedMessages(AreaOutcome& outcome, PurgeRun& purge) {
  std::vector<bool> deleted(purge.directories.size(), false);
  for (std::size_t i = 0; i < purge.directories.size(); ++i) {
    PurgedDirectory& d = purge.directories[i];
    if (!d.markAside || d.marked.empty()) continue;
    DosStatus gone = DeleteFile(d.path + d.marked);
    if (gone) {
      deleted[i] = true;
      ++outcome.counts.Done;
      purge.flushes.Add(d.path);
      continue;
    }
    Keeping keeping;
    keeping.oldMark = d.oldMark;
    NotDeleted(keeping, d.marked, gone.Failure().Reason());
    ++outcome.counts.KeptBack;
    // It stays, so the mark goes back over it.
    bool markHeld = WriteHighWater(d.path, d.oldMark).Ok();
    if (!markHeld) CountFailed(outcome, d);
    TellNotDeleted(outcome, d.told, keeping, markHeld);
  }
  (void)purge.flushes.FlushAll();
  for (std::size_t i = 0; i < purge.directories.size(); ++i) {
    PurgedDirectory& d = purge.directories[i];
    if (!deleted[i] || purge.flushes.Flushed(d.path)) continue;
    // The new mark is on the disk, so a delete undone by a cut leaves no mark trusted over it.
    outcome.warnings.push_back("the deletes in " + d.told + " could not be put on the disk" +
                               FailureInBrackets(purge.flushes.FailureOf(d.path).Reason()));
    CountFailed(outcome, d);
  }
}

}  // namespace

AreaOutcome PurgeArea(const RunSettings& run, const AreaInRun& area, PurgeRun& purge) {
  std::string_view msgDirectory = area.Record.MsgDirectory;
  if (area.NetmailPass) return PurgeSentNetmail(run, msgDirectory);
  AreaOutcome outcome;
  bool deletedAny = false;
  Keeping keeping;
  bool entered = run.Switches.WildcardPurge;
  if (entered) {
    if (!WildcardPurgeDirectory(purge, msgDirectory, keeping, deletedAny, outcome)) return outcome;
  } else {
    deletedAny = FileByFilePurge(outcome, msgDirectory, keeping);
  }
  PurgedDirectory d;
  d.told = std::string(msgDirectory);
  d.path = PathForLater(msgDirectory, entered);
  d.oldMark = keeping.oldMark;
  // A directory of two areas is purged by the first; its marked message goes once.
  const PurgedDirectory* before = PurgedBefore(purge, d.path);
  if (before != nullptr && before->marked == keeping.marked) keeping.marked.clear();
  d.marked = keeping.marked;
  // Journal rule 6: the deletes on the disk, then the new mark, then the marked message gone.
  // The mark's bytes go aside now, to be on the disk with the deletes before it is put in place.
  // A mark left higher is not trusted once its message is gone; one over kept exports stays.
  // Where not all could be told, the old mark and its message stay, so that it is trusted.
  bool markDue = keeping.listed && before == nullptr;
  DosStatus aside = markDue ? WriteHighWaterAside(d.path, keeping.newMark) : DosStatus();
  d.markAside = markDue && aside.Ok();
  std::string markFailure = aside ? std::string() : aside.Failure().Reason();
  if (markDue && !d.markAside) (void)DropHighWaterAside(d.path);
  // The old mark stays and nothing is lost, but the run must not say all went well (journal
  // rule 7). A missing directory has no mark to move, and is said apart.
  bool markFailed = markDue && !d.markAside && IsDirectory(msgDirectory);
  if (markDue && !d.markAside && !d.marked.empty()) {
    ++keeping.held;
    ++outcome.counts.KeptBack;
    outcome.warnings.push_back("kept " + keeping.marked + " in " + d.told +
                               ": the mark could not be moved" + FailureInBrackets(markFailure));
  }
  // Where nothing fails the marked message goes at the end of the run; what fails then is said
  // after the areas' lines.
  Keeping said = keeping;
  if (d.markAside && !d.marked.empty()) ++said.gone;
  ConsoleWrite(PurgeText(said, "no posts   "));
  if (!keeping.listed) ConsoleWrite(" listing failed");
  if (!keeping.listed || markFailed) {
    ++outcome.counts.Failed;
    outcome.storeFailed = true;
    d.failed = true;
    KeepFailureReason(outcome, keeping.listed ? aside.Failure() : keeping.whyUnlisted);
  }
  if (markFailed) {
    outcome.warnings.push_back("the new HI_WATER.MRK of " + d.told +
                               " could not be put on the disk: the old mark stays" +
                               FailureInBrackets(markFailure));
  }
  TellNotDeleted(outcome, msgDirectory, keeping, true);
  TellKept(outcome, msgDirectory, keeping);
  if (deletedAny || d.markAside) purge.directories.push_back(std::move(d));
  return outcome;
}

AreaOutcome FinishPurgeRun(PurgeRun& purge) {
  AreaOutcome end;
  if (purge.directories.empty()) return end;
  PutDeletesOnTheDisk(end, purge);
  PutMarksInPlace(end, purge);
  DeleteMarkedMessages(end, purge);
  purge.directories.clear();
  return end;
}
