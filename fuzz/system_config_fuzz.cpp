// Fuzzes the QUILLMAR.DAT record, short inputs padded and long ones cut to its size, and the
// directory test its three paths go through.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/dos/directory_test.h"
#include "common/dos/path_resolver.h"
#include "fuzz/fuzz_support.h"
#include "vantomir/formats/system_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> record(kSystemConfigSize, 0);
  std::copy_n(data, std::min(size, kSystemConfigSize), record.begin());
  SystemConfig config;
  DecodeSystemConfig(record.data(), config);
  fuzz::FuzzDrive& drive = fuzz::FuzzDrive::Get();
  for (const std::string* path : {&config.DataPath, &config.MsgsPath, &config.NetmailPath}) {
    FUZZ_CHECK(path->size() <= kPathCapacity);
    (void)IsDirectory(*path);  // only that it neither crashes nor leaves the drive
    DosResult<std::string> host = ResolveExisting(*path);
    if (host) FUZZ_CHECK(drive.Holds(host.Value()));
    DosResult<HostPlace> place = ResolveForCreate(*path + "MBASES.DAT");
    if (place) FUZZ_CHECK(drive.Holds(place.Value().hostDir));
  }
  return 0;
}
