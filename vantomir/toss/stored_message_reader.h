// Reading one stored message N.MSG for the toss, and disposing of a tossed netmail file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vantomir/run_state.h"

// The attribute word a netmail file kept with -D carries once tossed: local and received, and
// sent, so that a packer scanning the directory does not send it out once more as local mail.
constexpr std::uint16_t kTossedNetmailAttribute = 0x010C;

// Reads directory + number + ".MSG" into run.MsgHeaderBuffer, run.MessageText (at most 32767 bytes)
// and run.TextSize, and fills the names, Subject, DateText, FileAttached and Flags of
// run.BaseHeaderBuffer, in the netmail pass also its eight address words. True when the toss is to
// import it: in the netmail pass only a message addressed to one of our net/node pairs (an
// AddressTable entry of all zeros is unused) that is neither local nor received. The file is
// opened for reading only, so a read-only one counts like any other, and left as it is, so that a
// message whose store fails stays where it was; DisposeOfNetmail deals with it once it is stored.
// `unreadable` tells a message that is there but cannot be read now (not missing, a directory or
// too short); the failure's reason is then the last one recorded (LastFailureReason).
bool ReadStoredMessage(RunState& run, std::string_view directory, std::int16_t number,
                       bool* unreadable = nullptr);

// Netmail pass, after the message ReadStoredMessage accepted has been stored: deletes its file
// (or, when it will not go, marks it as with -D), or with -D writes the header back with
// MsgAttribute 0x010C and leaves the text alone. False when the file is as it was.
bool DisposeOfNetmail(RunState& run, std::string_view directory, std::int16_t number);
