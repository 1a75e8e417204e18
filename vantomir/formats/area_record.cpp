// The MBASES.DAT record: the fields this system reads, at their offsets.
#include "vantomir/formats/area_record.h"

#include "common/dos/bytes.h"

// Decodes one area record from raw bytes and sets or clears the new-mail bit of a record on disk,
// both by fixed offsets.
static_assert(kBaseNameOffset + 1 + kBaseNameCapacity == kMsgDirectoryOffset,
              "the base name ends where the directory starts");
static_assert(kAddressIndexOffset < kAreaRecordSize, "the address index lies in the record");

void DecodeAreaRecord(const std::uint8_t* bytes, AreaRecord& area) {
  area.BaseName = GetPString(bytes, kBaseNameOffset, kBaseNameCapacity);
  area.MsgDirectory = GetPString(bytes, kMsgDirectoryOffset, kMsgDirectoryCapacity);
  area.AreaFlags = GetU16(bytes, kAreaFlagsOffset);
  area.AreaType = GetU8(bytes, kAreaTypeOffset);
  // Starts at the same byte as AreaType, so it also takes in the next one.
  area.AreaTypeWord = GetU16(bytes, kAreaTypeOffset);
  area.AddressIndex = GetU8(bytes, kAddressIndexOffset);
}

DosStatus WriteAreaNewMail(DosFile& areaList, std::uint32_t record, bool set,
                           std::uint16_t knownFlags) {
  // Widened before multiplying, so a high record number cannot wrap at 32 bits.
  std::uint64_t at = static_cast<std::uint64_t>(record) * kAreaRecordSize + kAreaFlagsOffset;
  std::uint8_t word[2];
  // Read afresh so that the other bits go back as the disk has them; `knownFlags` stands in only
  // when this read fails.
  std::uint16_t flags = areaList.ReadAt(at, word, sizeof word) ? GetU16(word, 0) : knownFlags;
  flags = static_cast<std::uint16_t>(set ? flags | kAreaNewMail : flags & ~kAreaNewMail);
  PutU16(word, 0, flags);
  return areaList.WriteAt(at, word, sizeof word);
}
