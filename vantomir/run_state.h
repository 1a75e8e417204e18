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

// What one action did over the run.
struct ActionCounts : MessageCounts {
  std::int32_t Areas = 0;  // the netmail pass counts as one
  bool Ran = false;
};

struct RunTotals {
  ActionCounts Toss, Scan, Purge;
  // Said after the current area's line, each on a line of its own.
  std::vector<std::string> Warnings;
  std::int64_t StartedAt = 0;  // MonotonicMilliseconds() when the run began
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

struct RunState : RunSettings {
  bool NetmailPass = false;

  std::int16_t AreaCounter = 0;
  DosFile AreaList;  // MBASES.DAT, open through the area loop
  AreaRecord Area;   // the current area

  // Set when a message could not be stored or exported whole; the run then ends with
  // kExitStoreFailed.
  bool StoreFailed = false;

  RunTotals Totals;
  // Set when an area could not be worked on at all and was left: the run ends with
  // kFatalErrorExit.
  bool AnyAreaFailed = false;
  // Set when an area was passed over because its directory could not be reached.
  bool AnyAreaPassedOver = false;
};
