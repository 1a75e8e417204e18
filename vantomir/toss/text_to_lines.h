// Turning the text of a stored message into the StoredLines of a message base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vantomir/formats/base_header.h"

struct OriginAddress {
  bool set = false;  // a parsable MSGID was seen
  std::uint16_t zone = 0, net = 0, node = 0, point = 0;
  // What the INTL and FMPT kludges say, for a message without a MSGID that gives the origin.
  bool intlSeen = false, fmptSeen = false;
  std::uint16_t intlZone = 0, fmptPoint = 0;
};

// Reflows the text (CR and 0x8D end a line, LF and NUL are dropped, 80-column wrap at the
// last blank after column 65, ANSI lines up to 254 characters with the continuation mark),
// drops the kludge / SEEN-BY / origin lines that `areaFlags` asks to strip, and appends each
// kept line to `out` as a StoredLine. In the netmail pass every line holding "MSGID: " with a
// zone sets `origin` again (the last one wins), and so do the INTL and FMPT kludges for their
// fields. A line that the end of the text ends and that received no character is not stored.
void TextToStoredLines(const std::uint8_t* text, std::size_t size, std::uint16_t areaFlags,
                       bool netmailPass, std::string& out, OriginAddress& origin);

// The origin address of one line holding "MSGID: "; false when the line changes no address.
bool ParseMsgIdOrigin(std::string_view line, OriginAddress& origin);

// The origin zone of a kludge line "\x01INTL dest-address zone:net/node", or the origin point
// of "\x01FMPT point"; false when the line is neither.
bool ParseIntlOrFmpt(std::string_view line, OriginAddress& origin);

// Puts the origin into the record's origin words: all four from a MSGID; without one, the zone
// from INTL and the point from FMPT where they were seen, and the header's net and node stay.
void ApplyOrigin(const OriginAddress& origin, BaseHeader& record);
