// The parts of an exported stored message: header fields, date text, kludge lines, text lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vantomir/formats/base_header.h"
#include "vantomir/formats/msg_header.h"
#include "vantomir/formats/system_config.h"
#include "vantomir/formats/time_stamp.h"

// What of the area and the run decides how a record goes out.
struct ExportArea {
  bool netmailPass = false;
  std::uint16_t areaFlags = 0;
  // Echomail: the area's own address, which goes into the origin words.
  AddressEntry origin;
};

// The AddressTable entry named by an area's AddressIndex; an index above 9 names no entry and
// gets entry 0.
const AddressEntry& AreaOrigin(const SystemConfig& config, std::uint8_t addressIndex);

// "DD Mon YY  HH:MM:SS", 19 characters. A negative stamp (a corrupt record) counts as 0, so
// that the text always fits its field with a NUL after it.
std::string MsgDateText(TimeStamp entryTime);

// Echomail: local, private when the record is; netmail: the record's NetAttribute, always
// local too, since packers send only local messages. Either way with the file-attach bit when
// the record carries a file.
std::uint16_t ExportAttribute(const BaseHeader& record, bool netmailPass);

// All 190 bytes of the header of an exported record.
void FillExportHeader(const BaseHeader& record, const ExportArea& area, MsgHeader& header);

// Eight upper-case hexadecimal digits, four from each draw.
std::string MsgIdSerial(std::uint32_t first, std::uint32_t second);

// INTL, TOPT (destination point), FMPT (origin point), MSGID and PID, each ended with a CR.
void AppendNetmailKludges(const BaseHeader& record, std::string_view serial, std::string& out);

// One stored line as it goes out, without its CR: NULs dropped; a continued line loses its
// mark and nothing else; a line with ESC stays; any other line loses its colour codes.
std::string ExportTextLine(std::string_view stored, bool colourFilterMode);

// The lines of a message, each treated and ended with a CR, from its .DAT bytes: lines are
// taken until TextLength bytes are consumed or the bytes end (a line cut short by the end of
// the file goes out with what there is). Lines of any length go out whole.
void AppendExportLines(const std::uint8_t* text, std::size_t size, std::uint16_t textLength,
                       bool colourFilterMode, std::string& out);
// The same into `out`, which has room for `size` bytes: the lines never take more than the
// bytes they come from. Returns the end of what went there.
char* PutExportLines(const std::uint8_t* text, std::size_t size, std::uint16_t textLength,
                     bool colourFilterMode, char* out);
