// Reading one stored message N.MSG for the toss, and disposing of a tossed netmail file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vantomir/run_state.h"

// The attribute word a netmail file kept with -D carries once tossed: local and received.
constexpr std::uint16_t kTossedNetmailAttribute = 0x0104;

// directory (ending with a backslash) + the number in decimal + ".MSG".
std::string StoredMessageName(std::string_view directory, std::int16_t number);

// Reads directory + number + ".MSG" into run.msgHeader, run.MessageText (at most 32767 bytes)
// and run.TextSize, and fills the names, Subject, DateText, FileAttached and Flags of
// run.baseHeader, in the netmail pass also its eight address words. True when the toss is to
// import it: in the netmail pass only a message addressed to one of our net/node pairs that is
// neither local nor received. The file is left as it is, so that a message whose store fails
// stays where it was; DisposeOfNetmail deals with it once it is stored.
bool ReadStoredMessage(RunState& run, std::string_view directory, std::int16_t number);

// Netmail pass, after the message ReadStoredMessage accepted has been stored: deletes its file,
// or with -D writes the header back with MsgAttribute 0x0104 and leaves the text alone. A
// failure is silent and leaves the file as it was.
void DisposeOfNetmail(RunState& run, std::string_view directory, std::int16_t number);
