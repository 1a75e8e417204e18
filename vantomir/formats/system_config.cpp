// The QUILLMAR.DAT record: the three paths and the own addresses.
#include "vantomir/formats/system_config.h"

#include "common/dos/bytes.h"

// Decodes one fixed-size record into a SystemConfig: three length-prefixed paths and a table of
// addresses, four words to each. No length is passed in, so the caller must hand over a buffer
// that reaches at least to the end of the address table.
static_assert(kAddressTableOffset + kAddressEntries * kAddressEntrySize <= kSystemConfigSize,
              "the address table lies in the record");

namespace {
constexpr std::size_t kAddressZone = 0;
constexpr std::size_t kAddressNet = 2;
constexpr std::size_t kAddressNode = 4;
constexpr std::size_t kAddressPoint = 6;
}  // namespace

void DecodeSystemConfig(const std::uint8_t* bytes, SystemConfig& config) {
  config.DataPath = GetPString(bytes, kDataPathOffset, kPathCapacity);
  config.MsgsPath = GetPString(bytes, kMsgsPathOffset, kPathCapacity);
  config.NetmailPath = GetPString(bytes, kNetmailPathOffset, kPathCapacity);
  // Every slot is copied as it stands, with no check of its values.
  for (std::size_t k = 0; k < kAddressEntries; ++k) {
    std::size_t entry = kAddressTableOffset + kAddressEntrySize * k;
    config.AddressTable[k].Zone = GetU16(bytes, entry + kAddressZone);
    config.AddressTable[k].Net = GetU16(bytes, entry + kAddressNet);
    config.AddressTable[k].Node = GetU16(bytes, entry + kAddressNode);
    config.AddressTable[k].Point = GetU16(bytes, entry + kAddressPoint);
  }
}
