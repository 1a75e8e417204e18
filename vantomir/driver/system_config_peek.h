// QUILLMAR.DAT found and read as a run finds it, but opened for reading only: for the actions
// that look at a set-up and change nothing.
#pragma once

#include <string>

#include "common/dos/path_facts.h"
#include "vantomir/formats/system_config.h"

enum class ConfigPeekResult { kRead, kNotFound, kNotOpened, kShort, kNotRead };

struct ConfigPeek {
  ConfigPeekResult result = ConfigPeekResult::kNotFound;
  std::string name;    // as found along PATH; empty when kNotFound
  PathFacts facts;     // of `name`
  std::string reason;  // "  (host path: reason)" of a failed open or read, when known
};

// Fills `config` from the record; bytes a short or failed read left out read as zero.
ConfigPeek PeekSystemConfig(SystemConfig& config);
