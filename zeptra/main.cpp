// zeptra: pages the BBS list \misc\bbslist.asc into the display file \misc\zeptra.asc.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/dos/dos_error.h"
#include "common/dos/dos_file.h"
#include "common/dos/drive_variable_checks.h"
#include "common/dos/drives.h"
#include "common/dos/environment.h"
#include "common/dos/pstring.h"
#include "common/host/console.h"
#include "common/host/program_exit.h"
#include "common/host/run_log.h"
#include "zeptra/pager.h"

namespace {

constexpr std::string_view kListName = "misc\\bbslist.asc";
constexpr std::string_view kDisplayName = "misc\\zeptra.asc";
constexpr std::uint32_t kReadPiece = 32 * 1024;
constexpr int kBannerColour = 9;
constexpr int kNoDriveExit = 3;
constexpr const char* kVersionLine = "zeptra version 1.O";

// Every file operation must succeed: the first failure ends the run with its DOS code.
// `fallback` keeps a failure from ever ending as success should it carry no code.
void CheckFile(const DosStatus& status, std::string_view dosName, std::uint16_t fallback) {
  if (status) return;
  std::uint16_t code = status.Code();
  // Only a failure that has its code has a reason of its own to tell.
  std::string reason = code == kDosOk ? std::string() : status.Failure().Reason();
  if (code == kDosOk) code = fallback;
  ConsoleWrite(" error ");
  ConsoleWriteNumber(code);
  ConsoleWrite(" accessing ");
  ConsoleWrite(dosName);
  ConsoleLineEnd();
  if (!reason.empty()) {
    ConsoleWrite(reason);
    ConsoleLineEnd();
  }
  EndProgram(code);
}

void WriteOut(DosFile& file, std::string& out, std::string_view dosName) {
  auto want = static_cast<std::uint32_t>(out.size());
  CheckFile(file.BlockWrite(reinterpret_cast<const std::uint8_t*>(out.data()), want).status,
            dosName, kDosWriteFault);
  out.clear();
}

void PageList(const std::string& listName, const std::string& displayName) {
  // The list first: without one, the display file the callers see stays as it was.
  DosFile list;
  CheckFile(list.OpenForReading(listName, 1), listName, kDosFileNotFound);
  // Reading up to the size known at the start lets a short read mean a real fault, not the
  // end of the file.
  auto size = list.ByteSize();
  if (!size) CheckFile(size.Failure(), listName, kDosReadFault);
  auto left = static_cast<std::int64_t>(size.Value());

  DosFile display;
  CheckFile(display.Create(displayName, 1), displayName, kDosAccessDenied);
  std::string out;
  zeptra::BeginPages(out);
  WriteOut(display, out, displayName);

  zeptra::Pager pager;
  std::vector<std::uint8_t> piece(kReadPiece);
  while (left > 0 && !pager.textEnded) {
    auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(left, kReadPiece));
    CheckFile(list.BlockRead(piece.data(), want).status, listName, kDosReadFault);
    left -= want;
    zeptra::PageInput(pager, {reinterpret_cast<const char*>(piece.data()), want}, out);
    WriteOut(display, out, displayName);
  }
  zeptra::EndPages(pager, out);
  WriteOut(display, out, displayName);
  CheckFile(display.Close(), displayName, kDosWriteFault);
}

void WriteBanner() {
  SetTextColour(kBannerColour);
  ConsoleWrite(" ZEPTRA external bbslist utility - part of the vantomir mail tools");
  ConsoleLineEnd();
}

// --help and --version answer and change nothing.
bool AnswerParameters(const std::vector<std::string>& parameters) {
  if (parameters.empty()) return false;
  std::string first = UpperCase(parameters[0]);
  if (first == "--VERSION") {
    ConsoleWrite(kVersionLine);
    ConsoleLineEnd();
    return true;
  }
  if (first == "--HELP" || first == "-H" || first == "-?" || first == "/?") {
    ConsoleLineEnd();
    WriteBanner();
    static constexpr const char* kHelp[] = {
        " pages \\misc\\bbslist.asc of the current directory into \\misc\\zeptra.asc",
        " (14 lines a page); takes no parameters",
        " --help, -h, -?, /?  this text",
        " --version           the version",
    };
    for (const char* line : kHelp) {
      ConsoleWrite(line);
      ConsoleLineEnd();
    }
    return true;
  }
  return false;
}

// What the environment variables the programs share set for common/, as vantomir reads them:
// the drives, the lookups' devices and the run log.
CommonSettings SettingsFromEnvironment() {
  CommonSettings settings;
  for (int i = 0; i < CommonSettings::kDriveCount; ++i) {
    settings.driveRoots[i] =
        GetEnvironment(std::string("QUILLMAR_DRIVE_") + static_cast<char>('A' + i));
  }
  auto switchedOff = [](const std::string& value) { return !value.empty() && value != "0"; };
  settings.listingCache = !switchedOff(GetEnvironment("VANTOMIR_NO_LISTING_CACHE"));
  settings.knownDirectories = !switchedOff(GetEnvironment("VANTOMIR_NO_KNOWN_DIRECTORIES"));
  settings.logPath = GetEnvironment("VANTOMIR_LOG");
  return settings;
}

void Run(const std::vector<std::string>& parameters) {
  ConsoleInit();
  if (AnswerParameters(parameters)) return;
  const CommonSettings settings = SettingsFromEnvironment();
  ChooseRunLog(settings.logPath);
  LogStart("zeptra", "start: zeptra");
  std::string problem;
  if (!InitDrives(settings, problem)) {
    ConsoleWrite(problem);
    ConsoleLineEnd();
    SayDriveVariableProblems("  (", ")");
    EndProgram(kNoDriveExit);
  }
  ConsoleLineEnd();
  WriteBanner();
  // The program takes no parameters; one given by mistake is said, and the run goes on.
  for (const std::string& p : parameters) {
    ConsoleWrite("unknown parameter " + p + ", ignored");
    ConsoleLineEnd();
  }

  std::string directory = CurrentDirectory();
  PageList(zeptra::JoinDosPath(directory, kListName), zeptra::JoinDosPath(directory, kDisplayName));
}

}  // namespace

int main(int argc, char** argv) {
  int code = 0;
  try {
    Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const ProgramExit& exit) {
    code = exit.code;
  }
  LogEnd("end: exit code " + std::to_string(code));
  ConsoleRestore();
  return code;
}
