// The area list walk and the clearing of AreaNewMail.
#include "vantomir/driver/area_list.h"

#include <array>

#include "common/console.h"
#include "common/dos_error.h"
#include "common/program_exit.h"
#include "common/pstring.h"

void NextArea(RunState& run, bool scanMode) {
  if (run.AreaCounter == 0) {
    DiscardIoError();
    std::string name = run.Config.DataPath + "MBASES.DAT";
    if (!run.AreaList.OpenExisting(name, kAreaRecordSize)) {
      ConsoleWrite(NumberToText(TakeIoError()));
      ConsoleWrite(":Problem accessing " + name + ". Please fix.");
      ConsoleLineEnd();
      EndProgram(1);
    }
  }
  std::int64_t records = run.AreaList.Size();
  if (records < 0) records = 0;
  if (run.AreaCounter >= records) {
    run.AreaCounter = kEndOfAreas;
    return;
  }
  std::array<std::uint8_t, kAreaRecordSize> bytes{};
  bool selected = false;
  while (!selected && run.AreaCounter < records && run.AreaCounter < kEndOfAreas) {
    std::uint32_t number = static_cast<std::uint32_t>(run.AreaCounter);
    bytes.fill(0);
    // A record that cannot be read stays zero, an area of no type, which is passed over.
    (void)run.AreaList.Seek(number);
    (void)run.AreaList.ReadRecord(bytes.data());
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
  if (scanMode && (run.Area.AreaFlags & kAreaNewMail) != 0) {
    run.Area.AreaFlags = static_cast<std::uint16_t>(run.Area.AreaFlags & ~kAreaNewMail);
    // Left set, the flag brings the area to the next scan again, which finds nothing new.
    (void)WriteAreaNewMail(run.AreaList, static_cast<std::uint32_t>(run.AreaCounter - 1), false,
                           run.Area.AreaFlags);
  }
}
