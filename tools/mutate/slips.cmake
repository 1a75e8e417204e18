# The slips that the tests guarding the order must catch: each one a plausible mistake in the code
# that keeps notes, flushes and letting go in their order, or that tells unknown from missing.
# slip(NAME RULE FILE FIND REPLACE TESTS [VAR=VALUE]): in FILE the text FIND (found exactly once)
# becomes REPLACE; the unit tests named by the GoogleTest filter TESTS, run with the variable when
# one is given, must then fail.
#
# The purge's flushes are shared by all areas of a run; a dropped one is seen by the order of its
# calls (PurgeAreaTest) even where the power-cut walk cannot tell it: the steps it keeps apart
# change the same directory, whose changes a file system's journal does not reorder.

slip(extents-moved-before-goings-flushed "a note goes only once everything it covers is on the disk and let go of"
  vantomir/toss/toss_run.cpp
  [=[  (void)goings.FlushAll();]=]
  [=[  for (const PendingPutAway& p : t.pending) SetExtent(run, p.baseName, t.journal);
  (void)WriteTossJournal(t.journal);
  (void)goings.FlushAll();]=]
  "Events/PowerCut*Toss*")

slip(base-not-flushed "a source is let go of only once what it became is on the disk"
  vantomir/toss/toss_run.cpp
  [=[  (void)stored.FlushAll();
  for (std::size_t i = 0; i < t.pending.size(); ++i) {
    const PendingPutAway& p = t.pending[i];
    if (failed[i]) continue;
    if (p.changed && !stored.Flushed(msgs)) {]=]
  [=[  for (std::size_t i = 0; i < t.pending.size(); ++i) {
    const PendingPutAway& p = t.pending[i];
    if (failed[i]) continue;
    if (false) {]=]
  "Events/PowerCut*Toss*")

slip(counts-not-noted "counts are noted before users.dat is written"
  vantomir/toss/toss_run.cpp
  [=[    if (DosStatus noted = WriteTossJournal(j); !noted) {]=]
  [=[    if (DosStatus noted; !noted) {]=]
  "Events/PowerCut*Toss*")

slip(goings-not-flushed "the toss's journal goes only once its sources' going is on the disk"
  vantomir/toss/toss_run.cpp
  [=[  (void)goings.FlushAll();
  bool countsDurable = countsNoted && countsWritten && goings.Flushed(data);
  for (std::size_t i = 0; i < t.pending.size(); ++i) {
    const PendingPutAway& p = t.pending[i];
    if (failed[i]) continue;
    bool durable = (p.inBase.empty() && !p.setsMark) || goings.Flushed(p.directory);]=]
  [=[  bool countsDurable = countsNoted && countsWritten;
  for (std::size_t i = 0; i < t.pending.size(); ++i) {
    const PendingPutAway& p = t.pending[i];
    if (failed[i]) continue;
    bool durable = true;]=]
  "Events/PowerCut*Toss*")

slip(counts-left-noted "counts are made exactly once: their note goes on the disk before the run ends"
  vantomir/toss/toss_run.cpp
  [=[  bool flush = countsNoted && countsDurable;]=]
  [=[  bool flush = false;]=]
  "Events/PowerCut*Toss*")

slip(counts-made-again-left-noted "counts are made exactly once: their note goes on the disk before the run ends"
  vantomir/toss/toss_run.cpp
  [=[    DosStatus flushed = t.journal.file.Flush();]=]
  [=[    DosStatus flushed;]=]
  "Events/PowerCutTwiceWalk*Toss*")

slip(failed-toss-flush-told-as-success "a flush that fails stops its area"
  vantomir/toss/toss_run.cpp
  [=[  ++end.counts.Failed;
  end.storeFailed = true;
  end.warnings.push_back(what]=]
  [=[  end.warnings.push_back(what]=]
  "Calls/TossFaultWalkTest.*Syncfs*")

slip(unreadable-mark-taken-as-missing "a failed look is not nothing there"
  vantomir/numbering/message_range.cpp
  [=[    if (!IsNotFound(opened.Code())) {]=]
  [=[    if (false) {]=]
  "FaultWalk.AMarkThatCannotBeOpenedIsNeverMadeAnew")

slip(records-without-text-taken-as-stored "a record whose text never reached the disk is no message"
  vantomir/formats/base_look_back.cpp
  [=[  return record.TextStart < 1 ||]=]
  [=[  return false &&]=]
  "Events/PowerCut*Toss*")

slip(empty-records-cleared-at-once "a record whose text is still coming is a live writer's, not a cut's"
  vantomir/formats/base_look_back.cpp
  [=[  if (DosStatus live = DropTheLiveOnes(base, empty); !live) return live;]=]
  [=[]=]
  "LookBackRaceTest.*")

slip(piece-cut-at-once "a piece of a record is cut only once it stays as it is"
  vantomir/formats/message_base.cpp
  [=[      if (!PieceStaysAsItIs(base.hdr, landedAt)) continue;  // its writer went on]=]
  [=[]=]
  "Races/AppendRaceTest.*")

slip(batch-note-not-flushed "a batch is noted on the disk before any of its names"
  vantomir/scan/scan_area.cpp
  [=[    (void)notedFlush.FlushAll();
    bool noteOnDisk = notedFlush.Flushed(run.Config.DataPath);]=]
  [=[    bool noteOnDisk = true;]=]
  "Events/PowerCut*Scan*")

slip(unnamed-files-not-flushed "a batch's files are on the disk before any of them has a name"
  vantomir/scan/scan_area.cpp
  [=[      bool filesOnDisk = notedFlush.Flushed(going[k]->directory);]=]
  [=[      bool filesOnDisk = true;]=]
  "ScanFaultTest.AFailedFlushOfTheFilesNamesNoneThoughTheMarkersFlushWentWell")

slip(descriptors-held-unbounded "a scan holds no more files open than the process may"
  vantomir/scan/scan_area.cpp
  [=[  if (held < scanRun.heldShare) return false;]=]
  [=[  if (true) return false;]=]
  "ScanFaultTest.MoreMessagesThanOpenFilesAllGoOut")

slip(batch-note-elsewhere-not-flushed "a batch is noted on the disk before any of its names (marker elsewhere)"
  vantomir/scan/scan_area.cpp
  [=[    notedFlush.Add(run.Config.DataPath);                           // the marker
    (void)notedFlush.FlushAll();
    bool noteOnDisk = notedFlush.Flushed(run.Config.DataPath);]=]
  [=[    (void)notedFlush.FlushAll();
    bool noteOnDisk = true;]=]
  "Events/PowerCut*OnThreeFileSystems")

slip(sent-flags-elsewhere-not-flushed "the batch's note goes only once the records it covers are marked sent on the disk"
  vantomir/scan/scan_area.cpp
  [=[  if (anyLetGo) letGoFlush.Add(run.Config.MsgsPath);  // the bases
  (void)letGoFlush.FlushAll();
  bool basesOnDisk = letGoFlush.Flushed(run.Config.MsgsPath);]=]
  [=[  (void)letGoFlush.FlushAll();
  bool basesOnDisk = true;]=]
  "Events/PowerCut*OnThreeFileSystems")

slip(renumbered-entry-not-flushed "a batch is noted on the disk before any of its names"
  vantomir/journal/scan_marker.cpp
  [=[  if (noted) noted = marker.file.Flush();]=]
  [=[  if (noted) noted = {};]=]
  "Events/PowerCut*ANumberIsTaken")

slip(names-not-flushed-before-sent "a record is marked sent only once its file's name is on the disk"
  vantomir/scan/scan_area.cpp
  [=[  (void)namesFlush.FlushAll();
  bool kept = false;
  bool anyLetGo = false;
  FileSystemFlushes letGoFlush;
  BaseHeader now;
  for (std::size_t k = 0; k < going.size(); ++k) {
    if (named[k] == 0) continue;
    AreaScan& scan = *going[k];
    bool namesOnDisk = namesFlush.Flushed(scan.directory);]=]
  [=[  bool kept = false;
  bool anyLetGo = false;
  FileSystemFlushes letGoFlush;
  BaseHeader now;
  for (std::size_t k = 0; k < going.size(); ++k) {
    if (named[k] == 0) continue;
    AreaScan& scan = *going[k];
    bool namesOnDisk = true;]=]
  "Events/PowerCut*Scan*")

slip(names-flush-failure-lets-go "a flush that fails lets go of nothing it covers"
  vantomir/scan/scan_area.cpp
  [=[    bool namesOnDisk = namesFlush.Flushed(scan.directory);]=]
  [=[    bool namesOnDisk = true;]=]
  "Flushes/BatchFlushTest.*")

slip(new-mail-flag-cleared-before-export-on-disk "an area leaves the new-mail list only once its mail is out on the disk"
  vantomir/scan/scan_area.cpp
  [=[  if (held && !scan.batch.empty()) return outcome;  // it goes out with the run's batch
  if (scan.clearNewMail) {
    scanRun.newMailToClear.push_back({scan.areaNumber, scan.area.BaseName, scan.recordCount});
  }
  CloseBase(scan.base);
  if (held) scanRun.held.pop_back();  // nothing of it waits
  return outcome;
}

AreaOutcome FinishScanRun(const RunSettings& run, ScanRun& scanRun) {
  AreaOutcome end;
  PutOut(run, scanRun, end);
  ClearNewMail(run, scanRun);]=]
  [=[  if (scan.clearNewMail) {
    scanRun.newMailToClear.push_back({scan.areaNumber, scan.area.BaseName, scan.recordCount});
  }
  if (held && !scan.batch.empty()) return outcome;  // it goes out with the run's batch
  CloseBase(scan.base);
  if (held) scanRun.held.pop_back();  // nothing of it waits
  return outcome;
}

AreaOutcome FinishScanRun(const RunSettings& run, ScanRun& scanRun) {
  AreaOutcome end;
  ClearNewMail(run, scanRun);
  PutOut(run, scanRun, end);]=]
  "Events/PowerCutWalk.*Scan*")

slip(marker-flag-not-flushed "the run marker goes only once the flag it gives back is on the disk"
  vantomir/journal/scan_marker.cpp
  [=[      if (done) done = list.Flush();]=]
  [=[      if (done) done = {};]=]
  # An older release's marker: the scan of today notes no flag to give back.
  "ScanTree.AnOlderMarkersFlagThatCannotBeFlushedKeepsTheMarker")

slip(placed-under-the-mark-forgotten "a file under the mark is in place, though its record is not yet sent"
  vantomir/journal/scan_marker.cpp
  [=[    if (echomail && mark >= message.number) placed = Looked<Present>::Found({});]=]
  [=[]=]
  "FaultWalk.AFileUnderTheMarkThatThePackerTookIsNotExportedAgain")

slip(unknown-waiting-mail-taken-as-none "a failed look is not nothing there"
  vantomir/scan/scan_area.cpp
  [=[    if (!there.IsMissing()) return there;]=]
  [=[    if (there.IsFound()) return there;]=]
  "Calls/ScanBeforeOneTossFaultWalkTest.*"
  # The listing cache answers the look without a call that could fail.
  VANTOMIR_NO_LISTING_CACHE=1)

slip(marked-message-deleted-though-mark-unwritten "the marked message goes last, and only under a new mark"
  vantomir/purge/purge_area.cpp
  [=[    if (!d.markAside || d.marked.empty()) continue;]=]
  [=[    if (d.marked.empty()) continue;]=]
  "Calls/PurgeMarkFaultWalkTest.*")

slip(marked-message-delete-not-flushed "the marked message goes last, and its going is on the disk"
  vantomir/purge/purge_area.cpp
  [=[    TellNotDeleted(outcome, d.told, keeping, markHeld);
  }
  (void)purge.flushes.FlushAll();]=]
  [=[    TellNotDeleted(outcome, d.told, keeping, markHeld);
  }]=]
  "Events/PowerCut*Purge*")

slip(marks-put-in-place-before-deletes-flushed "the purge puts its deletes on the disk before the new mark"
  vantomir/purge/purge_area.cpp
  [=[  PutDeletesOnTheDisk(end, purge);
]=]
  [=[]=]
  "PurgeAreaTest.*:Events/PowerCut*Purge*")

slip(marked-messages-deleted-before-marks-flushed "the marked message goes only under a new mark on the disk"
  vantomir/purge/purge_area.cpp
  [=[    TellMarkStays(outcome, d, put.Failure().Reason());
  }
  (void)purge.flushes.FlushAll();]=]
  [=[    TellMarkStays(outcome, d, put.Failure().Reason());
  }]=]
  "PurgeAreaTest.*:Events/PowerCut*Purge*")

slip(marked-message-deleted-under-unflushed-mark "the marked message goes only under a new mark on the disk"
  vantomir/purge/purge_area.cpp
  [=[    d.markAside = inPlace[i] && purge.flushes.Flushed(d.path);]=]
  [=[    d.markAside = inPlace[i];]=]
  "PurgeAreaTest.*")

slip(purge-flush-failure-stops-nothing "a flush that fails lets go of nothing it covers"
  vantomir/purge/purge_area.cpp
  [=[    if (purge.flushes.Flushed(d.path)) continue;
    TellDeletesNotKept]=]
  [=[    if (true) continue;
    TellDeletesNotKept]=]
  "PurgeAreaTest.*")

slip(failed-mark-told-as-success "a flush that fails stops its area"
  vantomir/purge/purge_area.cpp
  [=[if (!keeping.listed || markFailed) {]=]
  [=[if (!keeping.listed) {]=]
  "Calls/PurgeFaultWalkTest.*DiskFull*")

slip(file-system-flush-without-syncfs "a flush says it was made only when it was"
  common/dos/durable.cpp
  [=[return FlushThroughDirectory(dosDirectory, [](int fd) { return Sys().syncfs(fd); });]=]
  [=[return FlushThroughDirectory(dosDirectory, [](int) { return 0; });]=]
  "Events/PowerCut*")
