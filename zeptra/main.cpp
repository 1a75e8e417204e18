// zeptra: pages the BBS list \misc\bbslist.asc into the display file \misc\zeptra.asc.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/dos_error.h"
#include "common/dos_file.h"
#include "common/dos_path.h"
#include "common/program_exit.h"
#include "common/run_log.h"
#include "zeptra/pager.h"

namespace {

constexpr std::string_view kListName = "misc\\bbslist.asc";
constexpr std::string_view kDisplayName = "misc\\zeptra.asc";
constexpr std::uint32_t kReadPiece = 32 * 1024;
constexpr int kBannerColour = 9;
constexpr int kNoDriveExit = 3;

// Every file operation must succeed: the first failure ends the run with its DOS code.
// `fallback` keeps a failure from ever ending as success should no code be pending.
void CheckFile(bool ok, std::string_view dosName, std::uint16_t fallback) {
  std::uint16_t code = TakeIoError();
  if (ok && code == kDosOk) return;
  if (code == kDosOk) code = fallback;
  ConsoleWrite(" error ");
  ConsoleWriteNumber(code);
  ConsoleWrite(" accessing ");
  ConsoleWrite(dosName);
  ConsoleLineEnd();
  EndProgram(code);
}

void WriteOut(DosFile& file, std::string& out, std::string_view dosName) {
  auto want = static_cast<std::uint32_t>(out.size());
  CheckFile(file.BlockWrite(reinterpret_cast<const std::uint8_t*>(out.data()), want) == want,
            dosName, kDosWriteFault);
  out.clear();
}

void PageList(const std::string& listName, const std::string& displayName) {
  DosFile display;
  CheckFile(display.Create(displayName, 1), displayName, kDosAccessDenied);
  std::string out;
  zeptra::BeginPages(out);
  WriteOut(display, out, displayName);

  DosFile list;
  CheckFile(list.OpenForReading(listName, 1), listName, kDosFileNotFound);
  // Reading up to the size known at the start lets a short read mean a real fault, not the
  // end of the file.
  std::int64_t left = list.ByteSize();
  CheckFile(left >= 0, listName, kDosReadFault);

  zeptra::Pager pager;
  std::vector<std::uint8_t> piece(kReadPiece);
  while (left > 0 && !pager.textEnded) {
    auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(left, kReadPiece));
    CheckFile(list.BlockRead(piece.data(), want) == want, listName, kDosReadFault);
    left -= want;
    zeptra::PageInput(pager, {reinterpret_cast<const char*>(piece.data()), want}, out);
    WriteOut(display, out, displayName);
  }
  zeptra::EndPages(pager, out);
  WriteOut(display, out, displayName);
  CheckFile(display.Close(), displayName, kDosWriteFault);
}

void Run() {
  ConsoleInit();
  LogStart("zeptra", "start: zeptra");
  std::string problem;
  if (!InitDrives(problem)) {
    ConsoleWrite(problem);
    ConsoleLineEnd();
    EndProgram(kNoDriveExit);
  }
  ConsoleLineEnd();
  SetTextColour(kBannerColour);
  ConsoleWrite(" ZEPTRA external bbslist utility - part of the vantomir mail tools");
  ConsoleLineEnd();

  std::string directory = CurrentDirectory();
  PageList(zeptra::JoinDosPath(directory, kListName), zeptra::JoinDosPath(directory, kDisplayName));
}

}  // namespace

int main() {
  int code = 0;
  try {
    Run();
  } catch (const ProgramExit& exit) {
    code = exit.code;
  }
  LogEnd("end: exit code " + std::to_string(code));
  ConsoleRestore();
  return code;
}
