// The state of one run of vantomir, owned by the driver; the actions see only its settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/dos/dos_file.h"
#include "vantomir/area_outcome.h"
#include "vantomir/exit_codes.h"
#include "vantomir/formats/area_record.h"
#include "vantomir/formats/base_header.h"
#include "vantomir/formats/msg_header.h"
#include "vantomir/formats/system_config.h"

constexpr std::int16_t kEndOfAreas = 32767;
constexpr std::size_t kMessageTextSize = 32768;
constexpr std::size_t kMaxTextRead = 32767;

struct RunSwitches {
  bool NetmailEnabled = true;
  bool WildcardPurge = true;
  bool DeleteTossedNetmail = true;
  bool BiosVideo = false;
  bool OnlyNetmail = false;
  bool AbsoluteScan = false;
};

// What the run as a whole holds, fixed before the first action: read-only to every action.
struct RunSettings {
  RunSwitches Switches;
  std::string StartDirectory;
  SystemConfig Config;
};

// The area an action works on, as the driver hands it over.
struct AreaInRun {
  AreaRecord Record;
  bool NetmailPass = false;
  std::int16_t AreaCounter = 0;  // one past the area's record in the list; 0 in the netmail pass
};

// The driver's own: the settings, the area loop and the area it is at. No action takes it.
struct RunState : RunSettings {
  bool NetmailPass = false;

  std::int16_t AreaCounter = 0;
  DosFile AreaList;  // MBASES.DAT, open through the area loop
  AreaRecord Area;   // the current area
};
