// LoadSystemConfig: the configuration file search along PATH and the directory checks.
#include "vantomir/driver/system_config_load.h"

#include <array>

#include "common/console.h"
#include "common/directory_check.h"
#include "common/dos_error.h"
#include "common/dos_file.h"
#include "common/dos_path.h"
#include "common/program_exit.h"
#include "common/pstring.h"

namespace {

constexpr std::string_view kConfigName = "QUILLMAR.DAT";

bool IsPlainFile(const std::string& name) {
  DirSearch search;
  DirEntry entry;
  if (search.First(name, kAttrAll, entry) != 0) return false;
  return (entry.attribute & (kAttrDirectory | kAttrVolume)) == 0;
}

}  // namespace

std::string FindConfigFile(std::string_view pathList) {
  std::string candidate(kConfigName);
  if (IsPlainFile(candidate)) return candidate;
  std::size_t start = 0;
  while (start <= pathList.size()) {
    std::size_t end = pathList.find(';', start);
    if (end == std::string_view::npos) end = pathList.size();
    std::string dir(pathList.substr(start, end - start));
    start = end + 1;
    if (dir.empty()) continue;
    if (dir.back() != ':' && dir.back() != '\\') dir += '\\';
    candidate = dir + std::string(kConfigName);
    if (IsPlainFile(candidate)) return candidate;
  }
  return {};
}

void BadPathError(std::string_view name) {
  ConsoleWrite("the ");
  ConsoleWrite(name);
  ConsoleWrite(" path is bad.  please correct it.");
  ConsoleLineEnd();
  EndProgram(0);
}

void LoadSystemConfig(RunState& run) {
  std::string name = CutToCapacity(FindConfigFile(GetEnvironment("PATH")), kPathCapacity);
  DosFile file;
  if (name.empty() || !file.OpenExisting(name, kSystemConfigSize)) {
    ConsoleWrite("QUILLMAR.DAT must be in the current directory or the path.");
    ConsoleLineEnd();
    EndProgram(1);
  }
  DiscardIoError();
  // Bytes a short read leaves out stay zero, so a short file reads as empty paths.
  std::array<std::uint8_t, kSystemConfigSize> record{};
  // The read's error stays pending and is told below.
  (void)file.ReadRecord(record.data());
  DecodeSystemConfig(record.data(), run.Config);
  if (!IsDirectory(run.Config.DataPath)) BadPathError("DATA");
  if (!IsDirectory(run.Config.NetmailPath)) BadPathError("NETMAIL");
  if (!IsDirectory(run.Config.MsgsPath)) BadPathError("MSGS");
  (void)file.Close();  // as the read: any error is pending and told now
  if (TakeIoError() != kDosOk) FatalError("Error reading from QUILLMAR.DAT");
}
