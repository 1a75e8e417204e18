// LoadSystemConfig: the configuration file search along PATH and the directory checks.
#include "vantomir/driver/system_config_load.h"

#include <array>

#include "common/dos/directory_search.h"
#include "common/dos/directory_test.h"
#include "common/dos/dos_error.h"
#include "common/dos/dos_file.h"
#include "common/dos/drives.h"
#include "common/dos/environment.h"
#include "common/dos/foreign_user.h"
#include "common/dos/path_resolver.h"
#include "common/dos/pstring.h"
#include "common/host/console.h"
#include "common/host/program_exit.h"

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

void WriteReasonLine(std::string_view reason) {
  if (reason.empty()) return;
  ConsoleWrite(reason);
  ConsoleLineEnd();
}

void EndRunWithReason(std::string_view line, int code, std::string_view reason) {
  ConsoleWrite(line);
  ConsoleLineEnd();
  WriteReasonLine(reason);
  EndProgram(code);
}

void BadPathError(std::string_view name, std::string_view path) {
  ConsoleWrite("the ");
  ConsoleWrite(name);
  ConsoleWrite(" path is bad.  please correct it.");
  ConsoleLineEnd();
  WriteReasonLine(DirectoryFailureReason(path));
  // Under cron a configuration that cannot work must not look like a run that did.
  EndProgram(kBadConfigurationExit);
}

bool LacksTrailingBackslash(std::string_view path) {
  return !path.empty() && path.back() != '\\' && path.back() != ':';
}

void MendTrailingBackslash(std::string& path, std::string_view what) {
  if (!LacksTrailingBackslash(path)) return;
  ConsoleWrite("note: " + std::string(what) + " " + path + " has no trailing backslash; used as " +
               path + "\\");
  ConsoleLineEnd();
  path += '\\';
}

namespace {

// The directories are checked as the BBS has them; a read that failed outright is told at once,
// while a short file is told after them, since its missing bytes read as empty paths.
void CheckConfiguredPath(std::string& path, const char* name) {
  if (!IsDirectory(path)) BadPathError(name, path);
  MendTrailingBackslash(path, std::string(name) + " path");
}

}  // namespace

void LoadSystemConfig(RunState& run) {
  std::string name = CutToCapacity(FindConfigFile(GetEnvironment("PATH")), kPathCapacity);
  DosFile file;
  DosStatus opened;
  if (!name.empty()) opened = file.OpenExisting(name, kSystemConfigSize);
  if (name.empty() || !opened) {
    // One that is there but refused is no missing one: its reason says what to mend.
    ConsoleWrite(name.empty() ? "QUILLMAR.DAT must be in the current directory or the path."
                              : name + " is there but cannot be opened for reading and writing.");
    ConsoleLineEnd();
    std::string here;
    if (name.empty()) {
      WriteReasonLine(HostPathOf(CurrentDirectory(), here)
                          ? "  (none in " + here + " nor in any directory of PATH)"
                          : "");
    } else {
      WriteReasonLine(opened.Failure().Reason());
    }
    EndProgram(kBadConfigurationExit);
  }
  // Bytes a short read leaves out stay zero, so a short file reads as empty paths.
  std::array<std::uint8_t, kSystemConfigSize> record{};
  DosStatus read = file.ReadRecord(record.data());
  if (!read && file.ByteSizeAtOpen() >= static_cast<std::int64_t>(kSystemConfigSize)) {
    EndRunWithReason("Error reading from QUILLMAR.DAT", kFatalErrorExit, read.Failure().Reason());
  }
  // A short read is told below, once the paths are checked and the file is closed.
  DecodeSystemConfig(record.data(), run.Config);
  CheckConfiguredPath(run.Config.DataPath, "DATA");
  CheckConfiguredPath(run.Config.NetmailPath, "NETMAIL");
  CheckConfiguredPath(run.Config.MsgsPath, "MSGS");
  DosStatus failed = ThenClosed(read, file.Close());
  if (!failed) {
    EndRunWithReason("Error reading from QUILLMAR.DAT", kFatalErrorExit, failed.Failure().Reason());
  }
  std::string foreign = ForeignUserNote(run.Config.DataPath);
  if (!foreign.empty()) {
    ConsoleWrite("warning: " + foreign);
    ConsoleLineEnd();
  }
}
