// The QUILLMAR.DAT codec against records the builder writes at fixed offsets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/bbs_builder.h"
#include "vantomir/formats/system_config.h"

// Decodes raw system configuration records and compares the three paths and the address table with
// known values. One test takes its record from the builder; the other fills a record with letters
// and overwrites the length bytes, so the expected texts can be cut straight from the input.
TEST(SystemConfigCodec, DecodesPathsAndAllTenAddresses) {
  std::vector<bbs::Address> addresses;
  for (std::uint16_t k = 0; k < 10; ++k) {
    // The fourth value is the same in all ten addresses and is not compared after decoding.
    addresses.push_back({static_cast<std::uint16_t>(1 + k), static_cast<std::uint16_t>(100 + k),
                         static_cast<std::uint16_t>(0xF000 + k), 0xAAAA});
  }
  bbs::Bytes bytes = bbs::SystemConfigRecord("C:\\BBS\\DATA\\", "C:\\BBS\\MSGS\\",
                                             "C:\\BBS\\NETMAIL\\", addresses);
  SystemConfig config;
  DecodeSystemConfig(bytes.data(), config);
  EXPECT_EQ(config.DataPath, "C:\\BBS\\DATA\\");
  EXPECT_EQ(config.MsgsPath, "C:\\BBS\\MSGS\\");
  EXPECT_EQ(config.NetmailPath, "C:\\BBS\\NETMAIL\\");
  for (std::size_t k = 0; k < 10; ++k) {
    EXPECT_EQ(config.AddressTable[k].Zone, 1 + k) << k;
    EXPECT_EQ(config.AddressTable[k].Net, 100 + k) << k;
    EXPECT_EQ(config.AddressTable[k].Node, 0xF000 + k) << k;
  }
}

TEST(SystemConfigCodec, PathsKeepAtMost81Characters) {
  bbs::Bytes bytes(kSystemConfigSize, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>('A' + i % 26);
  bytes[0] = 81;
  // 81 is the longest length taken as it stands. 82 and 255 are both cut to 81, so this text runs
  // from 165 up to, not including, 246.
  bytes[164] = 82;
  bytes[5956] = 0xFF;
  SystemConfig config;
  DecodeSystemConfig(bytes.data(), config);
  EXPECT_EQ(config.DataPath, std::string(bytes.begin() + 1, bytes.begin() + 82));
  EXPECT_EQ(config.MsgsPath, std::string(bytes.begin() + 165, bytes.begin() + 246));
  EXPECT_EQ(config.NetmailPath, std::string(bytes.begin() + 5957, bytes.begin() + 6038));
}
