// The 326-byte BaseHeader record of a message base's .HDR file, decoded field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Describes the record as byte offsets, text capacities and flag bits, and BaseHeader as its
// decoded form. Offsets are used instead of laying a struct over the bytes because words lie at
// odd places, such as 1 and 123, where a compiler would normally insert padding.
constexpr std::size_t kBaseHeaderSize = 326;

constexpr std::size_t kFromAnonOffset = 0;
constexpr std::size_t kFromUserOffset = 1;
// Each name takes 37 bytes, a length byte and 36 characters: 3, 40, 77, and then 114, where the
// address starts.
constexpr std::size_t kFromName1Offset = 3;
constexpr std::size_t kFromName2Offset = 40;
constexpr std::size_t kFromName3Offset = 77;
constexpr std::size_t kOrigZoneOffset = 114;
constexpr std::size_t kOrigNetOffset = 116;
constexpr std::size_t kOrigNodeOffset = 118;
constexpr std::size_t kOrigPointOffset = 120;
constexpr std::size_t kToAnonOffset = 122;
constexpr std::size_t kToUserOffset = 123;
constexpr std::size_t kToName1Offset = 125;
constexpr std::size_t kToName2Offset = 162;
constexpr std::size_t kToName3Offset = 199;
constexpr std::size_t kDestZoneOffset = 236;
constexpr std::size_t kDestNetOffset = 238;
constexpr std::size_t kDestNodeOffset = 240;
constexpr std::size_t kDestPointOffset = 242;
constexpr std::size_t kTextStartOffset = 244;
constexpr std::size_t kTextLengthOffset = 248;
constexpr std::size_t kReserved250Offset = 250;
constexpr std::size_t kEntryTimeOffset = 252;
constexpr std::size_t kEntryWeekdayOffset = 256;
// RewriteBaseFlags writes this single byte directly in the file, without encoding a record.
constexpr std::size_t kFlagsOffset = 257;
constexpr std::size_t kReserved258Offset = 258;
constexpr std::size_t kSubjectOffset = 260;
constexpr std::size_t kDateTextOffset = 301;
constexpr std::size_t kFileAttachedOffset = 321;
constexpr std::size_t kNetAttributeOffset = 322;
constexpr std::size_t kReserved324Offset = 324;

// The capacities leave out the length byte in front of each text.
constexpr std::size_t kNameCapacity = 36;
constexpr std::size_t kSubjectCapacity = 40;
constexpr std::size_t kDateTextCapacity = 19;

// Bits of BaseHeader::Flags, which can be combined.
constexpr std::uint8_t kFlagKilled = 0x01;
constexpr std::uint8_t kFlagSent = 0x02;
constexpr std::uint8_t kFlagNoExport = 0x04;
constexpr std::uint8_t kFlagNetmail = 0x20;
constexpr std::uint8_t kFlagPrivate = 0x40;

struct BaseHeader {
  std::uint8_t FromAnon = 0;
  std::uint16_t FromUser = 0;
  std::string FromName1, FromName2, FromName3;
  std::uint16_t OrigZone = 0, OrigNet = 0, OrigNode = 0, OrigPoint = 0;
  std::uint8_t ToAnon = 0;
  std::uint16_t ToUser = 0;
  std::string ToName1, ToName2, ToName3;
  std::uint16_t DestZone = 0, DestNet = 0, DestNode = 0, DestPoint = 0;
  // Counted from 1: lines at the very start of the .DAT file have TextStart 1, and a value below 1
  // means there are no lines to read.
  std::int32_t TextStart = 0;
  // Sixteen bits, so AppendMessage refuses lines longer than 65535 bytes.
  std::uint16_t TextLength = 0;
  std::uint16_t Reserved250 = 0;
  std::int32_t EntryTime = 0;
  std::uint8_t EntryWeekday = 0;
  std::uint8_t Flags = 0;
  std::uint16_t Reserved258 = 0;
  std::string Subject;
  std::string DateText;
  std::uint8_t FileAttached = 0;
  std::uint16_t NetAttribute = 0;
  std::uint16_t Reserved324 = 0;

  // Compares the reserved words and TextStart too, so the same message stored twice in a base
  // gives unequal headers.
  bool operator==(const BaseHeader&) const = default;
};

// Length bytes above a field's capacity are cut to it, so a corrupt record reads safely.
void DecodeBaseHeader(const std::uint8_t* bytes, BaseHeader& header);
// Writes all 326 bytes; the bytes after each text are zero.
void EncodeBaseHeader(const BaseHeader& header, std::uint8_t* bytes);
