// The MBASES.DAT record codec against records the builder writes at fixed offsets.
#include <gtest/gtest.h>

#include <string>

#include "tools/bbs_builder.h"
#include "vantomir/formats/area_record.h"

TEST(AreaRecordCodec, DecodesTheFieldsThisSystemReads) {
  bbs::AreaSpec fixture;
  fixture.baseName = "GENERAL";
  fixture.msgDirectory = "C:\\FIDO\\ECHO\\GENERAL\\";
  fixture.flags = 0x14F2;
  fixture.type = 2;
  fixture.byteAfterType = 1;
  fixture.addressIndex = 7;
  fixture.fill = 0xEE;
  bbs::Bytes bytes = bbs::AreaRecord(fixture);

  AreaRecord area;
  DecodeAreaRecord(bytes.data(), area);
  EXPECT_EQ(area.BaseName, "GENERAL");
  EXPECT_EQ(area.MsgDirectory, fixture.msgDirectory);
  EXPECT_EQ(area.AreaFlags, 0x14F2);
  EXPECT_EQ(area.AreaType, 2);
  EXPECT_EQ(area.AreaTypeWord, 0x0102);
  EXPECT_EQ(area.AddressIndex, 7);

  // Corrupt length bytes keep the texts inside their fields.
  bytes[41] = 0xFF;
  bytes[50] = 0xFF;
  DecodeAreaRecord(bytes.data(), area);
  EXPECT_EQ(area.BaseName, std::string(bytes.begin() + 42, bytes.begin() + 50));
  EXPECT_EQ(area.MsgDirectory, std::string(bytes.begin() + 51, bytes.begin() + 91));
}
