// Reading one stored message N.MSG for the toss, and disposing of a tossed netmail file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/dos/dos_failure.h"
#include "vantomir/formats/base_header.h"
#include "vantomir/formats/msg_header.h"
#include "vantomir/formats/system_config.h"
#include "vantomir/run_state.h"

// The attribute word a netmail file kept with -D carries once tossed: local and received, and
// sent, so that a packer scanning the directory does not send it out once more as local mail.
constexpr std::uint16_t kTossedNetmailAttribute = 0x010C;

// One stored message as ReadStoredMessage read it, in an object its caller keeps from message to
// message: the fields of `record` a read does not fill stay as they were.
struct StoredMessage {
  MsgHeader header;
  BaseHeader record;  // the base record it becomes
  std::array<std::uint8_t, kMessageTextSize> text{};
  std::uint16_t textSize = 0;
};

// Reads directory + number + ".MSG" into message.header, message.text (at most 32767 bytes) and
// message.textSize, and fills the names, Subject, DateText, FileAttached and Flags of
// message.record, in the netmail pass also its eight address words. Found when the toss is to
// import it: in the netmail pass only a message addressed to one of our net/node pairs (an
// AddressTable entry of all zeros is unused) that is neither local nor received. Missing when
// there is nothing to import (no file, a directory, too short, or not for us); unknown, with
// why, for a message that is there but cannot be read now. The file is opened for reading only,
// so a read-only one counts like any other, and left as it is, so that a message whose store
// fails stays where it was; DisposeOfNetmail deals with it once it is stored. What the area's
// line must be followed by goes to `warnings`.
[[nodiscard]] Looked<Present> ReadStoredMessage(const SystemConfig& config, bool netmailPass,
                                                std::string_view directory, std::int16_t number,
                                                StoredMessage& message,
                                                std::vector<std::string>& warnings);

// Netmail pass, after the message ReadStoredMessage accepted has been stored: deletes its file
// (or, when it will not go, marks it as with -D), or with -D (`deleteTossed` false) writes the
// header back with MsgAttribute 0x010C and leaves the text alone. Fails, with why, when the file
// is as it was.
[[nodiscard]] DosStatus DisposeOfNetmail(bool deleteTossed, std::string_view directory,
                                         std::int16_t number);
