// The state of one run of vantomir: owned by the driver, passed by reference to the actions.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

#include "common/dos_file.h"
#include "vantomir/formats/area_record.h"
#include "vantomir/formats/base_header.h"
#include "vantomir/formats/msg_header.h"
#include "vantomir/formats/system_config.h"

constexpr std::int16_t kEndOfAreas = 32767;
constexpr std::size_t kMessageTextSize = 32768;
constexpr std::size_t kMaxTextRead = 32767;

// Exit code of a run in which a message could not be stored or exported whole.
constexpr int kExitStoreFailed = 2;

struct RunSwitches {
  bool NetmailEnabled = true;
  bool WildcardPurge = true;
  bool DeleteTossedNetmail = true;
  bool BiosVideo = false;
  bool OnlyNetmail = false;
  bool AbsoluteScan = false;
};

struct RunState {
  RunSwitches Switches;
  bool NetmailPass = false;
  std::string StartDirectory;
  SystemConfig Config;

  std::int16_t AreaCounter = 0;
  DosFile AreaList;  // MBASES.DAT, open through the area loop
  AreaRecord Area;   // the current area

  BaseHeader BaseHeaderBuffer;
  MsgHeader MsgHeaderBuffer;
  std::array<std::uint8_t, kMessageTextSize> MessageText{};
  std::uint16_t TextSize = 0;

  // Wider than a message number, so that one above a mark of 32767 still says "nothing new".
  std::int32_t LowestNumber = 0;
  std::int16_t HighestNumber = 0;
  // The numbers FindMessageRange saw in its one pass over the listing (indexed by the number's
  // 16 bits), so that the toss opens only files that were there.
  std::bitset<65536> PresentNumbers;

  std::array<std::uint8_t, kFcbSize> WildcardDeleteBlock{};

  // Open through the netmail pass.
  DosFile UsersDat;
  DosFile UsersIdx;

  // Set when a message could not be stored or exported whole; the run then ends with
  // kExitStoreFailed.
  bool StoreFailed = false;
};
