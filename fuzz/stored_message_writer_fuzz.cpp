// Fuzzes the scan's builder of exported stored messages on a hostile record and .DAT bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/dos/bytes.h"
#include "common/dos/pstring.h"
#include "fuzz/fuzz_support.h"
#include "vantomir/formats/area_record.h"
#include "vantomir/formats/base_header.h"
#include "vantomir/formats/msg_header.h"
#include "vantomir/formats/stored_line.h"
#include "vantomir/formats/system_config.h"
#include "vantomir/scan/stored_message_writer.h"

namespace {

// Ahead of the record: the area's flags word, the pass byte, the area's address index.
constexpr std::size_t kAreaFlagsAt = 0;
constexpr std::size_t kPassAt = 2;
constexpr std::size_t kAddressIndexAt = 3;
constexpr std::size_t kRecordAt = 4;
constexpr std::size_t kPrefixSize = kRecordAt + kBaseHeaderSize;
constexpr std::size_t kDateTextLength = 19;

void CheckHeader(const MsgHeader& header, const BaseHeader& record, const ExportArea& area) {
  std::uint8_t bytes[kMsgHeaderSize];
  EncodeMsgHeader(header, bytes);
  MsgHeader reread;
  DecodeMsgHeader(bytes, reread);
  // The date text is 19 characters and a NUL, whatever the stamp.
  std::string date = NulToPString(reread.MsgDateTime, kMsgDateTimeSize, kMsgDateTimeSize);
  FUZZ_CHECK(date.size() == kDateTextLength);
  FUZZ_CHECK(date == MsgDateText(record.EntryTime));
  std::string subject = NulToPString(reread.MsgSubject, kMsgSubjectSize, kMsgSubjectSize);
  FUZZ_CHECK(subject.size() <= kSubjectCapacity);
  FUZZ_CHECK(reread.MsgDestZone == 0 && reread.MsgOrigZone == 0 && reread.MsgReplyTo == 0);
  FUZZ_CHECK(reread.MsgDestPoint == 0 && reread.MsgOrigPoint == 0 && reread.MsgNextReply == 0);
  FUZZ_CHECK(((reread.MsgAttribute & kAttrFileAttached) != 0) ==
             (record.FileAttached != 0 ||
              (area.netmailPass && (record.NetAttribute & kAttrFileAttached) != 0)));
  if (!area.netmailPass) {
    FUZZ_CHECK((reread.MsgAttribute & ~(kAttrPrivate | kAttrFileAttached)) == kAttrLocal);
    FUZZ_CHECK(reread.MsgDestNet == 0 && reread.MsgDestNode == 0);
    FUZZ_CHECK(reread.MsgOrigNet == area.origin.Net && reread.MsgOrigNode == area.origin.Node);
  }
}

void CheckKludges(const BaseHeader& record) {
  std::string serial = MsgIdSerial(0xFFFFFFFFu, 0x12345u);
  FUZZ_CHECK(serial.size() == 8);
  std::string kludges;
  AppendNetmailKludges(record, serial, kludges);
  // Each line is 0x01, its text, a CR, and nothing else.
  std::size_t start = 0;
  int lines = 0;
  while (start < kludges.size()) {
    std::size_t end = kludges.find('\r', start);
    FUZZ_CHECK(end != std::string::npos);
    FUZZ_CHECK(kludges[start] == '\x01');
    FUZZ_CHECK(kludges.find('\x01', start + 1) > end);
    start = end + 1;
    ++lines;
  }
  FUZZ_CHECK(lines == 3 + (record.DestPoint != 0) + (record.OrigPoint != 0));
}

void CheckLines(const std::uint8_t* dat, std::size_t datSize, std::uint16_t textLength,
                bool colourMode) {
  std::string lines;
  AppendExportLines(dat, datSize, textLength, colourMode, lines);
  FUZZ_CHECK(lines.find('\0') == std::string::npos);
  FUZZ_CHECK(textLength != 0 || lines.empty());
  FUZZ_CHECK(lines.empty() || lines.back() == '\r');
  // The scan reads only this far into the .DAT file; nothing beyond may count.
  std::size_t reach = std::min(datSize, StoredLinesReach(textLength));
  std::string withinReach;
  AppendExportLines(dat, reach, textLength, colourMode, withinReach);
  FUZZ_CHECK(withinReach == lines);
  // Line by line, each as its own treatment gives it.
  std::string oneByOne;
  std::size_t pos = 0;
  while (pos < textLength && pos < datSize) {
    std::string_view stored;
    bool whole = NextStoredLine(dat, datSize, pos, stored);
    oneByOne += ExportTextLine(stored, colourMode) + "\r";
    if (!whole) break;
  }
  FUZZ_CHECK(oneByOne == lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t prefix[kPrefixSize] = {};
  std::memcpy(prefix, data, std::min(size, kPrefixSize));
  SystemConfig config;
  for (std::size_t k = 0; k < kAddressEntries; ++k) {
    config.AddressTable[k] = {static_cast<std::uint16_t>(k + 1),
                              static_cast<std::uint16_t>(100 + k),
                              static_cast<std::uint16_t>(200 + k)};
  }
  ExportArea area;
  area.areaFlags = GetU16(prefix, kAreaFlagsAt);
  area.netmailPass = (prefix[kPassAt] & 1) != 0;
  std::uint8_t addressIndex = prefix[kAddressIndexAt];
  area.origin = AreaOrigin(config, addressIndex);
  FUZZ_CHECK(&AreaOrigin(config, addressIndex) >= &config.AddressTable.front() &&
             &AreaOrigin(config, addressIndex) <= &config.AddressTable.back());

  BaseHeader record;
  DecodeBaseHeader(prefix + kRecordAt, record);
  MsgHeader header;
  FillExportHeader(record, area, header);
  CheckHeader(header, record, area);
  CheckKludges(record);

  const std::uint8_t* dat = data + std::min(size, kPrefixSize);
  std::size_t datSize = size - std::min(size, kPrefixSize);
  // The scan positions the .DAT file at TextStart - 1; here the bytes after the record are
  // the file from there on.
  CheckLines(dat, datSize, record.TextLength, (area.areaFlags & kColourFilterMode) != 0);
  std::string line = ExportTextLine(fuzz::AsText(dat, std::min<std::size_t>(datSize, 255)),
                                    (area.areaFlags & kColourFilterMode) != 0);
  FUZZ_CHECK(line.find('\0') == std::string::npos);
  return 0;
}
