// The SystemConfig record of QUILLMAR.DAT: the paths and own addresses this system reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Gives the places of three paths and an address table within a 9471-byte record, and the struct
// that DecodeSystemConfig fills from them.
constexpr std::size_t kSystemConfigSize = 9471;
constexpr std::size_t kDataPathOffset = 0;
constexpr std::size_t kMsgsPathOffset = 164;
constexpr std::size_t kNetmailPathOffset = 5956;
constexpr std::size_t kPathCapacity = 81;
constexpr std::size_t kAddressTableOffset = 6448;
// Four 16-bit words fill an entry, so the table takes 80 bytes and ends at 6528.
constexpr std::size_t kAddressEntrySize = 8;
constexpr std::size_t kAddressEntries = 10;

struct AddressEntry {
  std::uint16_t Zone = 0;
  std::uint16_t Net = 0;
  std::uint16_t Node = 0;
  std::uint16_t Point = 0;
};

struct SystemConfig {
  std::string DataPath;
  std::string MsgsPath;
  std::string NetmailPath;
  // Every entry is copied as stored, including those that are all zero.
  std::array<AddressEntry, kAddressEntries> AddressTable{};
};

void DecodeSystemConfig(const std::uint8_t* bytes, SystemConfig& config);
