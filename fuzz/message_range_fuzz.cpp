// Fuzzes the numbering of a stored-message directory: its HI_WATER.MRK and the N.MSG names in it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/dos/bytes.h"
#include "common/dos/directory_search.h"
#include "common/dos/dos_error.h"
#include "common/dos/file_operations.h"
#include "common/dos/pstring.h"
#include "fuzz/fuzz_support.h"
#include "vantomir/numbering/message_range.h"

namespace {

// The pass byte, the mark file (absent when the input ends before it), then the names, one a
// line, of the files in the directory.
constexpr std::size_t kPassAt = 0;
constexpr std::size_t kMarkAt = 1;
constexpr std::size_t kNamesAt = 3;
constexpr std::size_t kMaxNames = 16;
constexpr std::size_t kMaxNameLength = 8;
constexpr std::string_view kDirectory = "C:\\";

std::vector<std::string> FilesInDirectory() {
  std::vector<std::string> names;
  DirSearch search;
  DirEntry entry;
  for (auto rc = search.First(std::string(kDirectory) + "*.*", 0, entry); rc == kDosOk;
       rc = search.Next(entry)) {
    names.push_back(entry.name);
  }
  return names;
}

void EmptyDirectory() {
  for (const std::string& name : FilesInDirectory()) {
    FUZZ_CHECK(DeleteFile(std::string(kDirectory) + name).Ok());
  }
}

// Names as a mailer would leave them: letters, digits and the number signs before ".MSG".
std::vector<std::string> NamesOf(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> names;
  std::string name;
  for (std::size_t i = 0; i <= size && names.size() < kMaxNames; ++i) {
    char c = i < size ? static_cast<char>(data[i]) : '\n';
    if (c == '\n') {
      if (!name.empty()) names.push_back(name + ".MSG");
      name.clear();
    } else if (name.size() < kMaxNameLength && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                                                c == '-' || c == '+' || c == '$')) {
      name += c;
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzDrive& drive = fuzz::FuzzDrive::Get();
  EmptyDirectory();
  bool netmailPass = size > kPassAt && (data[kPassAt] & 1) != 0;
  bool markFile = size >= kNamesAt;
  if (markFile) drive.WriteFile("HI_WATER.MRK", data + kMarkAt, kNamesAt - kMarkAt);
  std::vector<std::string> names =
      size > kNamesAt ? NamesOf(data + kNamesAt, size - kNamesAt) : std::vector<std::string>{};
  for (const std::string& name : names) drive.WriteFile(name, data, 0);

  AreaOutcome outcome;
  DosResult<MessageRange> found = FindMessageRange(netmailPass, kDirectory, outcome);
  FUZZ_CHECK(found.Ok());
  const MessageRange& range = found.Value();
  FUZZ_CHECK(!range.Unlisted);

  std::int16_t highest = 1;
  std::int16_t lowest = 32767;
  for (const std::string& name : names) {
    highest = std::max(highest, MessageNumberOfName(name));
    lowest = std::min(lowest, MessageNumberOfName(name));
  }
  FUZZ_CHECK(range.HighestNumber == highest);
  if (names.empty()) FUZZ_CHECK(range.LowestNumber == 32767);
  // Message 1 is never offered while there are others.
  FUZZ_CHECK(range.LowestNumber != 1 || range.HighestNumber == 1);

  if (netmailPass) {
    FUZZ_CHECK(markFile || FilesInDirectory().size() == names.size());
    return 0;
  }
  // Outside the netmail pass the mark file is made when missing, and a mark whose message is
  // there covers every number up to it.
  std::vector<std::string> after = FilesInDirectory();
  FUZZ_CHECK(std::find(after.begin(), after.end(), "HI_WATER.MRK") != after.end());
  if (!markFile) return 0;
  std::int16_t mark = GetI16(data, kMarkAt);
  bool marked = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return name == NumberToText(mark) + ".MSG";
  });
  if (marked && mark > 1) FUZZ_CHECK(range.LowestNumber > mark);
  if (!marked || mark <= 1 || mark > highest) {
    FUZZ_CHECK(range.LowestNumber == (lowest == 1 && highest > 1 ? 2 : lowest) || names.empty());
  }
  return 0;
}
