// The journal of a mail event: the notes that let a run stopped by a kill or a power cut be taken
// up exactly once, and the order in which every action writes, flushes and lets go. The order is
// stated here once; the code that keeps a rule cites it ("journal rule 3").
//
// Definitions.
//   A change is on the disk once a flush covers it: a file's bytes and size by fdatasync or fsync
//   of the file, a name (created, renamed, linked, deleted) by fsync of its directory, and both
//   by syncfs of their file system. Until then any change may be lost on its own, and a later
//   one may reach the disk before an earlier one.
//   A source is what an action takes work from: a stored message a toss imports, a base record
//   a scan exports, a stored message a purge deletes. It is let go of when it stops being work
//   for the next run: the mark moves over it, its file is deleted or marked, its record is
//   marked sent, the mark goes below it.
//   A note is what the journal keeps while an action is unfinished:
//     - the toss's journal (DATA\VANTOMIR.TOS): for every base, where it ended once the toss that
//       last appended to it had let go of everything it stored; anything a toss appends lies
//       behind that. For netmail also the counts a toss is about to give users.dat;
//     - the scan's run marker: the batches of files being named, of all the areas going out
//       together (DATA\VANTOMIR.SCN).
//   Both are kept in one format (note_file.h), in which a record torn or left over from an
//   earlier note is known. The purge needs no note: its order (rule 6) keeps the old mark
//   trusted until the new one is on the disk. The notes earlier releases left (their journals,
//   markers, and a note behind the mark word of HI_WATER.MRK) are read once, in older_notes.h.
//   A run puts what every area took on on the disk together, with one flush of each file system
//   it wrote on, and then lets go of every area's sources together, with one more.
//
// Rules.
//   1. A note is on the disk, its name too, before the first change it covers. The toss's
//      appends need none made before them: they lie behind the journal's entries, which move on
//      only as rule 5 says.
//   2. A source is let go of only once what it became is on the disk: a toss flushes the base
//      before it moves the mark or deletes or marks netmail; a scan flushes the files' bytes and
//      names before it marks their records sent and moves the mark over them, and takes an area
//      off the new-mail list only once those are on the disk.
//   3. Netmail is counted only once its base is on the disk, and the counts are noted on the
//      disk before users.dat is written (the note goes with the flush of the bases, and the run
//      that takes it up trusts it only where the base holds whole the records it counts); that
//      run writes the same bytes again, so a count is made exactly once. A note of counts goes,
//      on the disk, before the run ends.
//   4. The batches of all areas going out together are noted in one note, on the disk before any
//      of their files has a name; an entry renumbered, made again or dropped is on the disk
//      before its file, or the next, is named.
//   5. A note goes only once everything it covers is on the disk and let go of: a base's entry in
//      the toss's journal moves on to where the base ends only once the base, the counts, the
//      marks and the netmail's going are flushed (a base whose area failed keeps its entry); the
//      run marker goes once the new-mail flag it would give back is flushed.
//   6. The purge puts its deletes on the disk before the new mark, writes the mark aside and
//      renames it into place, and deletes the message the old mark names last, only under a new
//      mark on the disk: while that message is there the old mark stays trusted.
//   7. A flush that fails lets go of nothing it covers and stops its area: the failure and its
//      reason are told, the area counts failed and the run ends with exit code 2.
//   8. Recovery reads every note at the start of the run, before any action: the scan's run
//      marker, and the toss's journal, whose counts are made again there. What a stopped toss
//      left in a base is found by every toss, when the base's directory comes up, by looking
//      back from the base's entry (through all of a base the journal does not name); records
//      a cut left without their text, or empty, are cut off or made Killed with no text.
//   9. A failed look is not "nothing there": unknown is never taken as missing, empty, sent or
//      mark 1, and a file that is there but cannot be read is never made anew.
//
// Proofs: the power-cut walk (tests/unit/driver/power_cut_walk_test.cpp) cuts before every change
// of a toss, a scan and a purge, and of the run that takes up each cut; the fault walks fail every
// system call in turn; `make mutate` breaks each rule (tools/mutate/slips.cmake) and must see a
// test fail.
#pragma once
