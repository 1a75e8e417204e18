// The 272-byte AreaRecord of the area list MBASES.DAT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/dos/dos_file.h"

constexpr std::size_t kAreaRecordSize = 272;
constexpr std::size_t kBaseNameOffset = 41;
constexpr std::size_t kBaseNameCapacity = 8;
constexpr std::size_t kMsgDirectoryOffset = 50;
constexpr std::size_t kMsgDirectoryCapacity = 40;
constexpr std::size_t kAreaFlagsOffset = 199;
constexpr std::size_t kAreaTypeOffset = 201;
constexpr std::size_t kAddressIndexOffset = 258;

constexpr std::uint16_t kAreaSecondName = 0x0002;
constexpr std::uint16_t kColourFilterMode = 0x0010;
constexpr std::uint16_t kAreaStripKludges = 0x0020;
constexpr std::uint16_t kAreaStripSeenBy = 0x0040;
constexpr std::uint16_t kAreaStripOrigin = 0x0080;
constexpr std::uint16_t kAreaNewMail = 0x0400;
constexpr std::uint16_t kAreaKeepExported = 0x1000;

struct AreaRecord {
  std::string BaseName;
  std::string MsgDirectory;
  std::uint16_t AreaFlags = 0;
  std::uint8_t AreaType = 0;
  // AreaType and the byte after it as one word, as the scan's type-2 test reads them.
  std::uint16_t AreaTypeWord = 0;
  std::uint8_t AddressIndex = 0;
};

void DecodeAreaRecord(const std::uint8_t* bytes, AreaRecord& area);

// Sets or clears AreaNewMail in record `record` of an open MBASES.DAT. Only the flags word is
// written, taken fresh from the file, so that what another node changed in the record stays;
// `knownFlags` stands in when the word cannot be read. Failed when the word cannot be written.
DosStatus WriteAreaNewMail(DosFile& areaList, std::uint32_t record, bool set,
                           std::uint16_t knownFlags);
