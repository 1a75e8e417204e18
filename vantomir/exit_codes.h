// vantomir's exit codes, all in one place.
#pragma once

#include "common/host/program_exit.h"

// 0: every area's work done.
// A configuration that cannot work: QUILLMAR.DAT, a configured directory, MBASES.DAT.
constexpr int kBadConfigurationExit = 1;
// A message could not be stored or exported whole, or what a run took on could not be put on
// the disk: the work stays for the next run.
constexpr int kExitStoreFailed = 2;
// An area could not be worked on at all, or the run could not go on: kFatalErrorExit (255), the
// host layer's.
static_assert(kFatalErrorExit == 255, "the BBS's batch files test for 255");
