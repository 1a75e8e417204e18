// PeekSystemConfig: the configuration search and read of a run, without opening for writing.
#include "vantomir/driver/system_config_peek.h"

#include <array>

#include "common/dos/dos_file.h"
#include "common/dos/environment.h"
#include "common/dos/pstring.h"
#include "vantomir/driver/system_config_load.h"

// Finds the configuration, notes its path facts, then tries a read-only open and one record read,
// sorting the outcome into a ConfigPeekResult. Failures are handed back to the caller instead of
// ending the program, and `config` is decoded on every path.
ConfigPeek PeekSystemConfig(SystemConfig& config) {
  ConfigPeek peek;
  peek.name = CutToCapacity(FindConfigFile(GetEnvironment("PATH")), kPathCapacity);
  std::array<std::uint8_t, kSystemConfigSize> record{};
  if (peek.name.empty()) {
    DecodeSystemConfig(record.data(), config);
    return peek;
  }
  peek.facts = LookAtPath(peek.name);
  DosFile file;
  DosStatus opened = file.OpenForReading(peek.name, kSystemConfigSize);
  if (!opened) {
    peek.result = ConfigPeekResult::kNotOpened;
    peek.reason = opened.Failure().Reason();
  } else if (DosStatus read = file.ReadRecord(record.data()); !read) {
    // The size comes from the look taken before the open: under one record, the failed read counts
    // as kShort, otherwise as kNotRead.
    bool shortFile = peek.facts.size < kSystemConfigSize;
    peek.result = shortFile ? ConfigPeekResult::kShort : ConfigPeekResult::kNotRead;
    peek.reason = read.Failure().Reason();
  } else {
    peek.result = ConfigPeekResult::kRead;
  }
  DecodeSystemConfig(record.data(), config);
  return peek;
}
