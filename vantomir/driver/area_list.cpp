// The area list walk and the clearing of AreaNewMail.
#include "vantomir/driver/area_list.h"

#include <array>

#include "common/dos/dos_failure.h"
#include "common/dos/pstring.h"
#include "common/host/console.h"
#include "vantomir/driver/system_config_load.h"

namespace {

// The area list cannot be used: the run ends, as every area depends on it.
[[noreturn]] void AreaListFailure(RunState& run, const DosFailure& failure) {
  std::string name = run.Config.DataPath + "MBASES.DAT";
  EndRunWithReason(NumberToText(failure.code) + ":Problem accessing " + name + ". Please fix.",
                   kBadConfigurationExit, failure.Reason());
}

}  // namespace

void NextArea(RunState& run, bool scanMode) {
  if (run.AreaCounter == 0) {
    DosStatus opened =
        run.AreaList.OpenExisting(run.Config.DataPath + "MBASES.DAT", kAreaRecordSize);
    if (!opened) AreaListFailure(run, opened.Failure());
  }
  auto size = run.AreaList.Size();
  if (!size) AreaListFailure(run, size.Failure());
  auto records = static_cast<std::int64_t>(size.Value());
  if (run.AreaCounter >= records) {
    run.AreaCounter = kEndOfAreas;
    return;
  }
  std::array<std::uint8_t, kAreaRecordSize> bytes{};
  bool selected = false;
  while (!selected && run.AreaCounter < records && run.AreaCounter < kEndOfAreas) {
    std::uint32_t number = static_cast<std::uint32_t>(run.AreaCounter);
    bytes.fill(0);
    // Passed over, a record that cannot be read would leave its area out without a word.
    DosStatus read = run.AreaList.Seek(number);
    if (read) read = run.AreaList.ReadRecord(bytes.data());
    if (!read) AreaListFailure(run, read.Failure());
    DecodeAreaRecord(bytes.data(), run.Area);
    ++run.AreaCounter;
    bool handled = run.Area.AreaType == 1 || run.Area.AreaType == 2;
    selected = handled &&
               (!scanMode || run.Switches.AbsoluteScan || (run.Area.AreaFlags & kAreaNewMail) != 0);
  }
  if (!selected) {
    run.AreaCounter = kEndOfAreas;
    return;
  }
  // The flag stays on a selected area: the scan takes it off once the area's mail is out.
}
