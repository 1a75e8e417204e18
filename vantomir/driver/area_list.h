// NextArea: walks MBASES.DAT and hands over each area selected for the run; the key that tells
// whether two areas name one directory.
#pragma once

#include <string>
#include <string_view>

#include "vantomir/run_state.h"

// On return either run.Area holds the selected record and AreaCounter is one past its number,
// or AreaCounter is kEndOfAreas. In scan mode a selected area loses AreaNewMail in the file.
void NextArea(RunState& run, bool scanMode);

// A directory as DOS tells two apart: without regard to case or to trailing backslashes, a
// relative one taken from the current directory of its drive, so that two names of one
// directory give the same key.
std::string DirectoryKey(std::string_view dosDirectory);
