// The toss run's journal, and the letting go of what every directory's toss stored.
#include "vantomir/toss/toss_run.h"

#include <algorithm>
#include <map>

#include "common/dos/dos_error.h"
#include "common/dos/durable.h"
#include "common/dos/file_operations.h"
#include "common/dos/path_resolver.h"
#include "common/dos/pstring.h"
#include "vantomir/formats/message_base.h"
#include "vantomir/formats/user_files.h"
#include "vantomir/journal/toss_progress.h"
#include "vantomir/toss/stored_message_reader.h"

namespace {

std::string UsersDatName(const RunSettings& run) {
  return run.Config.DataPath + "users.dat";
}

// The size of an existing file, 0 for a missing one; the failure when it cannot be told.
DosResult<std::uint64_t> SizeOrNothing(const std::string& name) {
  Looked<std::uint64_t> size = FileSizeOf(name);
  if (size.IsUnknown()) return size.Failure();
  return size.IsFound() ? size.Value() : 0;
}

// Whether the base holds, from `from` to `to` in its .HDR file, whole records whose text lies in
// its .DAT file: then a count noted for them beside the base's flush is one for messages there.
bool HoldsWholeRecords(const RunSettings& run, std::string_view baseName, std::uint64_t from,
                       std::uint64_t to) {
  MessageBase base;
  if (!OpenBaseForScan(run.Config.MsgsPath, baseName, base)) return false;
  auto hdr = base.hdr.ByteSize();
  auto dat = base.dat.ByteSize();
  bool whole = hdr && dat && hdr.Value() >= to;
  BaseHeader record;
  for (std::uint64_t at = from; whole && at + kBaseHeaderSize <= to; at += kBaseHeaderSize) {
    whole = ReadBaseRecord(base, static_cast<std::uint32_t>(at / kBaseHeaderSize), record) &&
            record.TextStart >= 1 &&
            static_cast<std::uint64_t>(record.TextStart) - 1 + record.TextLength <= dat.Value();
  }
  CloseBase(base);
  return whole;
}

// MailWaiting as noted, written to users.dat, and put on the disk when `flush`.
DosStatus WriteCounts(const RunSettings& run, const MailWaitingCounts& counts, bool flush) {
  if (counts.empty()) return {};
  DosFile users;
  if (DosStatus opened = users.OpenExisting(UsersDatName(run), kUserRecordSize); !opened) {
    return opened;
  }
  DosStatus written;
  for (const auto& [user, waiting] : counts) {
    written = WriteMailWaiting(users, user, waiting);
    if (!written) break;
  }
  if (written && flush) written = users.Flush();
  return ThenClosed(written, users.Close());
}

// The counts a stopped toss noted, made again where its base holds what they count; else they
// are dropped, and the records it left are counted as the look-back finds them.
DosStatus TakeUpCounts(const RunSettings& run, TossJournal& left) {
  const TossJournalEntry* netmail = EntryOf(left, "EMAIL");
  if (left.countedAll) {
    left.countedAll = false;
    left.counted = true;
    DosResult<std::uint64_t> end =
        SizeOrNothing(BaseFileName(run.Config.MsgsPath, "EMAIL", ".HDR"));
    left.countedHdrEnd = end ? end.Value() : 0;
    if (!end) return end.Failure();
    return {};
  }
  if (!left.counted || left.counts.empty()) return {};
  // Without an entry the stopped toss's records may lie anywhere in the base.
  std::uint64_t from = netmail != nullptr ? netmail->hdrStart : 0;
  if (from > left.countedHdrEnd) from = 0;
  if (!HoldsWholeRecords(run, "EMAIL", from, left.countedHdrEnd)) {
    left.counted = false;
    left.countedHdrEnd = 0;
    left.counts.clear();
    return {};
  }
  if (DosStatus written = WriteCounts(run, left.counts, true); !written) return written;
  left.counts.clear();
  return {};
}

// " (host path: reason)" of a failure's Reason().
std::string InBrackets(const std::string& reason) {
  std::size_t from = reason.find('(');
  return from == std::string::npos ? std::string() : " " + reason.substr(from);
}

// A put-away that cannot be done: nothing of it is let go of, and the run says so.
void FailPutAway(AreaOutcome& end, const PendingPutAway& p, const std::string& what,
                 const std::string& reason) {
  ++end.counts.Failed;
  end.storeFailed = true;
  end.warnings.push_back(what + " of " + p.directory + " could not be put on the disk" +
                         InBrackets(reason) + ": the next toss finds what was stored in the base");
}

// MailWaiting as the netmail in the base leaves it: the users' counts read once, each message
// one more. A user without a record counts nothing.
DosStatus CountNetmail(const RunSettings& run, const PendingPutAway& p, MailWaitingCounts& counts) {
  DosFile users;
  if (DosStatus opened = users.OpenExisting(UsersDatName(run), kUserRecordSize); !opened) {
    return opened;
  }
  auto records = users.Size();
  std::map<std::uint16_t, std::uint8_t> waiting;
  DosStatus read = records ? DosStatus() : DosStatus(records.Failure());
  for (std::uint16_t user : p.toCount) {
    if (!read || user >= records.Value()) continue;
    auto it = waiting.find(user);
    if (it == waiting.end()) {
      std::uint8_t now = 0;
      read = ReadMailWaiting(users, user, now);
      if (!read) break;
      it = waiting.emplace(user, now).first;
    }
    it->second = static_cast<std::uint8_t>(it->second + 1);  // 255 wraps to 0, as the BBS does
  }
  // Read only. After a failed read, a failed close is the last failure, and the one told.
  DosStatus closed = users.Close();
  counts.assign(waiting.begin(), waiting.end());
  if (!read && !closed) return closed;
  return read;
}

// Where the base ends now, as its entry: the next toss looks back from there. A base whose sizes
// cannot be told loses its entry, so that the next toss looks through all of it.
void SetExtent(const RunSettings& run, const std::string& baseName, TossJournal& j) {
  TossJournalEntry entry;
  entry.baseName = UpperCase(baseName);
  DosResult<std::uint64_t> hdr = SizeOrNothing(BaseFileName(run.Config.MsgsPath, baseName, ".HDR"));
  DosResult<std::uint64_t> dat(0);
  if (hdr) dat = SizeOrNothing(BaseFileName(run.Config.MsgsPath, baseName, ".DAT"));
  bool told = hdr && dat;
  if (told) {
    entry.hdrStart = hdr.Value();
    entry.datStart = dat.Value();
  }
  auto known = std::find_if(j.entries.begin(), j.entries.end(), [&](const TossJournalEntry& e) {
    return e.baseName == entry.baseName;
  });
  if (known != j.entries.end()) j.entries.erase(known);
  if (told) j.entries.push_back(entry);
}

}  // namespace

namespace {

DosStatus TakeUpTheJournal(const RunSettings& run, TossRun& t) {
  if (DosStatus read = ReadTossJournal(run.Config.DataPath, t.left); !read) {
    t.unreadable = true;
    return read;
  }
  bool countsNoted = t.left.countedAll || !t.left.counts.empty();
  if (DosStatus counts = TakeUpCounts(run, t.left); !counts) return counts;
  t.journal.name = t.left.name;
  t.journal.entries = t.left.entries;
  t.journal.counted = t.left.counted;
  t.journal.countedHdrEnd = t.left.countedHdrEnd;
  t.journal.generation = t.left.generation;
  t.journal.file = std::move(t.left.file);
  // Counts made again, or found untrustworthy, are no longer noted, on the disk, before anything
  // else: a later run would make them once more, over what the BBS has changed since.
  if (countsNoted) {
    if (DosStatus written = WriteTossJournal(t.journal); !written) return written;
    DosStatus flushed = t.journal.file.Flush();
    if (!flushed) return flushed;
  }
  t.begun = true;
  return {};
}

}  // namespace

DosStatus BeginTossRun(const RunSettings& run, TossRun& t) {
  return TakeUpTheJournal(run, t);
}

std::optional<std::int16_t> PendingMarkOf(const TossRun& t, std::string_view directory) {
  std::string key = DirectoryKey(directory);
  for (const PendingPutAway& p : t.pending) {
    if (p.setsMark && p.directoryKey == key) return p.mark;
  }
  return std::nullopt;
}

AreaOutcome FinishTossRun(const RunSettings& run, TossRun& t) {
  AreaOutcome end;
  if (!t.begun) return end;
  if (t.pending.empty() && t.settled.empty()) {
    (void)t.journal.file.Close();  // nothing tossed: the journal stays as it is
    return end;
  }
  const std::string& msgs = run.Config.MsgsPath;
  const std::string& data = run.Config.DataPath;
  std::vector<bool> failed(t.pending.size(), false);
  std::vector<MailWaitingCounts> counts(t.pending.size());
  bool countsNoted = false;

  // The bases on the disk, and the netmail's counts noted beside them: the run that takes the
  // note up trusts it only where the base holds what it counts (journal rule 3).
  FileSystemFlushes stored;
  for (std::size_t i = 0; i < t.pending.size(); ++i) {
    PendingPutAway& p = t.pending[i];
    if (p.changed) stored.Add(msgs);
    if (p.toCount.empty()) continue;
    if (DosStatus counted = CountNetmail(run, p, counts[i]); !counted) {
      failed[i] = true;
      FailPutAway(end, p, "the netmail counts", counted.Failure().Reason());
      continue;
    }
    TossJournal& j = t.journal;
    bool wasCounted = j.counted;
    std::uint64_t wasCountedHdrEnd = j.countedHdrEnd;
    j.counted = true;
    j.countedHdrEnd = p.hdrEnd;
    j.counts = counts[i];
    if (DosStatus noted = WriteTossJournal(j); !noted) {
      j.counted = wasCounted;
      j.countedHdrEnd = wasCountedHdrEnd;
      j.counts.clear();
      counts[i].clear();
      failed[i] = true;
      FailPutAway(end, p, "the netmail counts", noted.Failure().Reason());
      continue;
    }
    countsNoted = true;
    stored.Add(data);
  }
  (void)stored.FlushAll();
  for (std::size_t i = 0; i < t.pending.size(); ++i) {
    const PendingPutAway& p = t.pending[i];
    if (failed[i]) continue;
    if (p.changed && !stored.Flushed(msgs)) {
      failed[i] = true;
      FailPutAway(end, p, "what was tossed", stored.FailureOf(msgs).Reason());
    } else if (!counts[i].empty() && !stored.Flushed(data)) {
      failed[i] = true;
      FailPutAway(end, p, "the netmail counts", stored.FailureOf(data).Reason());
    }
  }

  // Only then let go of the sources (journal rule 2).
  FileSystemFlushes goings;
  bool countsWritten = !countsNoted;
  for (std::size_t i = 0; i < t.pending.size(); ++i) {
    PendingPutAway& p = t.pending[i];
    if (failed[i]) continue;
    if (!counts[i].empty()) {
      DosStatus written = WriteCounts(run, counts[i], false);
      countsWritten = written.Ok();
      if (!written) {
        failed[i] = true;
        FailPutAway(end, p, "the netmail counts", written.Failure().Reason());
        continue;
      }
      goings.Add(data);
    }
    for (std::int16_t number : p.inBase) {
      DosStatus disposed = DisposeOfNetmail(run.Switches.DeleteTossedNetmail, p.directory, number);
      if (disposed) continue;
      // The entry stays, so the next toss finds the message in the base rather than storing
      // it again, and tries once more to let go of it.
      p.keepsEntry = true;
      end.warnings.push_back(StoredMessageName(p.directory, number) +
                             " is in the base but could not be deleted or marked: left in "
                             "place, and the next toss knows it" +
                             disposed.Failure().Reason());
    }
    if (!p.inBase.empty()) goings.Add(p.directory);
    if (p.setsMark) {
      DosStatus moved = MoveTossMark(HighWaterName(p.directory), p.mark, p.clearsMarkNote);
      if (!moved) {
        failed[i] = true;
        FailPutAway(end, p, "the new HI_WATER.MRK", moved.Failure().Reason());
        continue;
      }
      goings.Add(p.directory);
    }
  }
  (void)goings.FlushAll();
  bool countsDurable = countsNoted && countsWritten && goings.Flushed(data);
  for (std::size_t i = 0; i < t.pending.size(); ++i) {
    const PendingPutAway& p = t.pending[i];
    if (failed[i]) continue;
    bool durable = (p.inBase.empty() && !p.setsMark) || goings.Flushed(p.directory);
    if (!counts[i].empty() && !goings.Flushed(data)) durable = false;
    if (durable) continue;
    failed[i] = true;
    std::string reason = goings.FailureOf(p.directory).Reason();
    if (reason.empty()) reason = goings.FailureOf(data).Reason();
    FailPutAway(end, p, p.netmail ? "the tossed netmail's going" : "the new HI_WATER.MRK", reason);
  }

  // Each base whose toss let go of all it stored now ends where the next toss looks back from;
  // one whose put-away failed keeps its older entry (journal rule 5). Written only now that the
  // marks and the netmail's going are on the disk, and not flushed: lost, the older entry still
  // lies before anything a later toss appends.
  std::vector<std::string> settled = t.settled;
  std::vector<std::string> unsettled;
  for (std::size_t i = 0; i < t.pending.size(); ++i) {
    std::string name = UpperCase(t.pending[i].baseName);
    (failed[i] || t.pending[i].keepsEntry ? unsettled : settled).push_back(name);
  }
  for (const std::string& name : settled) {
    if (std::find(unsettled.begin(), unsettled.end(), name) != unsettled.end()) continue;
    SetExtent(run, name, t.journal);
  }
  bool countsGo = countsDurable || !countsNoted;
  if (countsGo) t.journal.counts.clear();
  if (countsGo && std::find(unsettled.begin(), unsettled.end(), "EMAIL") == unsettled.end()) {
    t.journal.counted = false;
    t.journal.countedHdrEnd = 0;
  }
  // A count left noted would be made again over what the BBS has since changed: its going is
  // put on the disk before the run ends (journal rule 3).
  bool flush = countsNoted && countsDurable;
  DosStatus kept = WriteTossJournal(t.journal);
  if (kept && flush) kept = t.journal.file.Flush();
  if (!kept && flush) {
    ++end.counts.Failed;
    end.storeFailed = true;
    end.warnings.push_back("the end of the toss's journal " + t.journal.name +
                           " could not be put on the disk" + InBrackets(kept.Failure().Reason()) +
                           ": the next toss writes its netmail counts again");
  }
  (void)t.journal.file.Close();
  return end;
}
