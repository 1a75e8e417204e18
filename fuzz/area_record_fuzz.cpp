// Fuzzes the MBASES.DAT records: every 272 bytes of the input is one area, the last padded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/dos/path_resolver.h"
#include "fuzz/fuzz_support.h"
#include "vantomir/formats/area_record.h"
#include "vantomir/formats/system_config.h"
#include "vantomir/scan/stored_message_writer.h"

namespace {

// The names the programs form from an area must resolve on the drive or not at all.
void CheckNamesStayOnTheDrive(const fuzz::FuzzDrive& drive, const AreaRecord& area) {
  // Directory and file name are joined with no separator added, so whatever the record's directory
  // ends in runs straight into the name.
  for (const std::string& name : {area.MsgDirectory + "HI_WATER.MRK", area.MsgDirectory + "2.MSG",
                                  "C:\\MSGS\\" + area.BaseName + ".HDR"}) {
    DosResult<std::string> host = ResolveExisting(name);
    // A name that fails to resolve is fine; only a success must stay under the drive's root.
    if (host) FUZZ_CHECK(drive.Holds(host.Value()));
    DosResult<HostPlace> place = ResolveForCreate(name);
    if (place) {
      FUZZ_CHECK(drive.Holds(place.Value().hostDir));
      // The explicit length 2 keeps the NUL in the search set; a slash would make the name reach
      // into another directory.
      FUZZ_CHECK(place.Value().name.find_first_of(std::string("/\0", 2)) == std::string::npos);
    }
  }
  DosResult<HostPlace> parent = ResolveParent(area.MsgDirectory + "*.MSG");
  if (parent) FUZZ_CHECK(drive.Holds(parent.Value().hostDir));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::FuzzDrive& drive = fuzz::FuzzDrive::Get();
  SystemConfig config;
  for (std::size_t at = 0; at < size; at += kAreaRecordSize) {
    // Zeroed anew each round, so a short tail is padded: 300 bytes give one full record, then 28
    // bytes and 244 zeros.
    std::uint8_t bytes[kAreaRecordSize] = {};
    std::memcpy(bytes, data + at, std::min(size - at, kAreaRecordSize));
    AreaRecord area;
    DecodeAreaRecord(bytes, area);
    FUZZ_CHECK(area.BaseName.size() <= kBaseNameCapacity);
    FUZZ_CHECK(area.MsgDirectory.size() <= kMsgDirectoryCapacity);
    FUZZ_CHECK((area.AreaTypeWord & 0xFF) == area.AreaType);
    const AddressEntry& origin = AreaOrigin(config, area.AddressIndex);
    // The index is decoded from the input, so whatever its value the reference must still lie
    // inside config's table.
    FUZZ_CHECK(&origin >= &config.AddressTable.front() && &origin <= &config.AddressTable.back());
    CheckNamesStayOnTheDrive(drive, area);
  }
  return 0;
}
