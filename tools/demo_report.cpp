// Prints the state of a BBS tree in plain lines (bases, stored messages, waiting mail, the
// display file), read back with the programs' own readers; run from the BBS home.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/dos/directory_search.h"
#include "common/dos/directory_test.h"
#include "common/dos/dos_error.h"
#include "common/dos/dos_file.h"
#include "common/dos/drives.h"
#include "common/dos/file_operations.h"
#include "common/dos/path_resolver.h"
#include "common/dos/pstring.h"
#include "vantomir/driver/options.h"
#include "vantomir/formats/area_record.h"
#include "vantomir/formats/base_header.h"
#include "vantomir/formats/message_base.h"
#include "vantomir/formats/msg_header.h"
#include "vantomir/formats/stored_line.h"
#include "vantomir/formats/system_config.h"
#include "vantomir/formats/user_files.h"
#include "vantomir/numbering/message_range.h"

namespace {

// At most this many names go on the line; with nine files the first eight are listed, then " ...
// ", the ninth and "(9 files)".
constexpr std::size_t kListedNames = 8;

void Line(const std::string& text) {
  std::printf("%s\n", text.c_str());
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string Plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The whole file, or false when it cannot be opened.
bool ReadWhole(const std::string& dosName, std::vector<std::uint8_t>& bytes) {
  DosFile file;
  bytes.clear();
  // Record size 1 makes the block count and size below plain bytes. The vector is already cleared,
  // so a failed open leaves the caller nothing from an earlier read.
  if (!file.OpenForReading(dosName, 1)) return false;
  auto size = file.ByteSize();
  if (size && size.Value() > 0) {
    bytes.resize(static_cast<std::size_t>(size.Value()));
    // The second resize cuts the buffer to the bytes that were really read, so a short read gives
    // a shorter vector, not a tail of zeros. Callers therefore test the size before they decode.
    bytes.resize(file.BlockRead(bytes.data(), static_cast<std::uint32_t>(size.Value())).records);
  }
  (void)file.Close();  // read only; what was read is shown
  return true;
}

bool LoadConfig(SystemConfig& config) {
  std::vector<std::uint8_t> bytes;
  // The name has no directory, so it is looked up from the current one. The size test keeps the
  // decoder from reading past the buffer; a longer file is accepted and its tail ignored.
  if (!ReadWhole("QUILLMAR.DAT", bytes) || bytes.size() < kSystemConfigSize) return false;
  DecodeSystemConfig(bytes.data(), config);
  return true;
}

std::vector<AreaRecord> LoadAreas(const SystemConfig& config) {
  std::vector<AreaRecord> areas;
  std::vector<std::uint8_t> bytes;
  if (!ReadWhole(config.DataPath + "MBASES.DAT", bytes)) return areas;
  // A tail shorter than one record is dropped: two records and five more bytes give two areas. The
  // list keeps file order, which is also the order of the report.
  for (std::size_t at = 0; at + kAreaRecordSize <= bytes.size(); at += kAreaRecordSize) {
    AreaRecord area;
    DecodeAreaRecord(bytes.data() + at, area);
    areas.push_back(area);
  }
  return areas;
}

void ReportBase(const SystemConfig& config, const std::string& baseName) {
  MessageBase base;
  std::string head = "base " + baseName + ": ";
  if (!base.hdr.OpenForReading(BaseFileName(config.MsgsPath, baseName, ".HDR"), kBaseHeaderSize)) {
    Line(head + "no message base");
    return;
  }
  // Without its .DAT the records are still counted; the text shows as no lines.
  (void)base.dat.OpenForReading(BaseFileName(config.MsgsPath, baseName, ".DAT"), 1);
  DosResult<std::uint64_t> counted = BaseRecordCount(base);
  // A count that fails becomes -1, so the loop below does not run and the line shows "-1 records",
  // which tells it from an empty base with 0.
  std::int64_t records = counted ? static_cast<std::int64_t>(counted.Value()) : -1;
  std::int64_t sent = 0;
  BaseHeader header;
  for (std::int64_t i = 0; i < records; ++i) {
    // A record that cannot be read still belongs to the total but never to the sent count.
    if (ReadBaseRecord(base, static_cast<std::uint32_t>(i), header) &&
        (header.Flags & kFlagSent) != 0) {
      ++sent;
    }
  }
  std::string text =
      head + Plural(records, "record", "records") + ", " + std::to_string(sent) + " sent";
  // The last record is read again because the header may still hold an earlier one when a read in
  // the loop failed. If this read fails too, the line ends after the counts.
  if (records > 0 && ReadBaseRecord(base, static_cast<std::uint32_t>(records - 1), header)) {
    std::vector<std::uint8_t> body;
    // Unread text shows as no lines.
    if (base.dat.IsOpen()) (void)ReadMessageText(base, header, body);
    std::size_t pos = 0, lines = 0;
    std::string_view line;
    // A line counts when it starts before the length given in the header; the walk also ends when
    // no further line is found, so an empty body gives 0 lines.
    while (pos < header.TextLength && NextStoredLine(body.data(), body.size(), pos, line)) {
      ++lines;
    }
    text += "; last from " + Quoted(header.FromName1) + " to " + Quoted(header.ToName1) + ", " +
            Quoted(header.Subject) + ", " +
            Plural(static_cast<std::int64_t>(lines), "line", "lines");
  }
  CloseBase(base);
  Line(text);
}

struct StoredName {
  std::int32_t number;
  std::string name;
};

// Lists a directory's *.MSG files by number and describes the highest one. The directory must end
// in a backslash, since file names are appended to it directly.
void ReportStoredMessages(const std::string& directory, bool withMark) {
  std::string head = "messages " + directory + ": ";
  if (!IsDirectory(directory)) {
    Line(head + "no such directory");
    return;
  }
  std::vector<StoredName> found;
  DirSearch search;
  DirEntry entry;
  // Any result other than kDosOk ends the search, so an error midway ends the list just as the
  // last entry does.
  for (std::uint16_t r = search.First(directory + "*.MSG", 0, entry); r == kDosOk;
       r = search.Next(entry)) {
    found.push_back({TextToNumber(entry.name), entry.name});
  }
  // Sorted by number because as text 10.MSG would come before 2.MSG. The code below relies on this
  // order: the last element is taken as the newest message.
  std::sort(found.begin(), found.end(),
            [](const StoredName& a, const StoredName& b) { return a.number < b.number; });
  std::string text = head;
  if (found.empty()) {
    text += "none";
  } else {
    for (std::size_t i = 0; i < found.size() && i < kListedNames; ++i) {
      text += (i > 0 ? " " : "") + found[i].name;
    }
    if (found.size() > kListedNames) {
      text += " ... " + found.back().name + " (" + std::to_string(found.size()) + " files)";
    }
    std::vector<std::uint8_t> last;
    // A file too short for a header, or one that cannot be opened, still has its name listed; only
    // the "last from" part is missing.
    if (ReadWhole(directory + found.back().name, last) && last.size() >= kMsgHeaderSize) {
      MsgHeader h;
      DecodeMsgHeader(last.data(), h);
      text += "; last from " +
              Quoted(NulToPString(h.MsgFromUser, kMsgFromUserSize, kNameCapacity)) + " to " +
              Quoted(NulToPString(h.MsgToUser, kMsgToUserSize, kNameCapacity)) + ", " +
              Quoted(NulToPString(h.MsgSubject, kMsgSubjectSize, kSubjectCapacity));
    }
  }
  if (withMark) {
    // Looking for the file first keeps a missing mark apart from one that exists but cannot be
    // read.
    if (LookForPath(directory + "HI_WATER.MRK").IsFound()) {
      DosResult<std::int16_t> mark = ReadHighWater(directory);
      text += "; HI_WATER.MRK " + (mark ? std::to_string(mark.Value()) : std::string("unreadable"));
    } else {
      text += "; no HI_WATER.MRK";
    }
  }
  Line(text);
}

void ReportWaitingMail(const SystemConfig& config) {
  std::vector<std::uint8_t> index, users;
  if (!ReadWhole(config.DataPath + "users.idx", index) ||
      !ReadWhole(config.DataPath + "users.dat", users)) {
    Line("users: no user files");
    return;
  }
  for (std::size_t at = 0; at + kUserIndexNodeSize <= index.size(); at += kUserIndexNodeSize) {
    UserIndexNode node;
    DecodeUserIndexNode(index.data() + at, node);
    // The index node holds the record number in users.dat. Number 3 gives the byte at 3 *
    // kUserRecordSize + kMailWaitingOffset; the count is that single byte, so it cannot exceed
    // 255.
    std::size_t byte =
        static_cast<std::size_t>(node.IndexUser) * kUserRecordSize + kMailWaitingOffset;
    // Number 0 is passed over, and so is a node whose byte would lie past the end of users.dat.
    if (node.IndexUser == 0 || byte >= users.size()) continue;
    Line("user " + node.IndexKey + " (" + std::to_string(node.IndexUser) +
         "): " + std::to_string(users[byte]) + " mail waiting");
  }
}

void ReportDisplayFile() {
  std::string name = CurrentDirectory() + "\\misc\\zeptra.asc";
  std::vector<std::uint8_t> bytes;
  if (!ReadWhole(name, bytes)) {
    Line("display " + name + ": not written");
    return;
  }
  std::string text(bytes.begin(), bytes.end());
  std::size_t lines = 0, pages = 0;
  // Lines end at CR LF, and a rest without one counts as a line too: "a\r\nb" gives two lines,
  // "a\r\n" one, an empty file none.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    ++lines;
    // Only a line that is exactly %PA counts as a page; the same text inside a longer line does
    // not.
    if (line == "%PA") ++pages;
    if (end == std::string::npos) break;
    at = end + 2;
  }
  Line("display " + name + ": " + Plural(static_cast<std::int64_t>(bytes.size()), "byte", "bytes") +
       ", " + Plural(static_cast<std::int64_t>(lines), "line", "lines") + ", " +
       Plural(static_cast<std::int64_t>(pages), "page", "pages"));
}

}  // namespace

// The drives must be set up before the first DOS name is opened, and the configuration must be
// loaded before the paths taken from it are used. Only these two steps can end the report with 1;
// a missing base, directory or user file is told on its own line and the report goes on.
int main() {
  std::string problem;
  if (!InitDrives(SettingsFromEnvironment(), problem)) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  SystemConfig config;
  if (!LoadConfig(config)) {
    std::fprintf(stderr, "no QUILLMAR.DAT in %s\n", CurrentDirectory().c_str());
    return 1;
  }
  std::vector<AreaRecord> areas = LoadAreas(config);

  ReportBase(config, "EMAIL");
  for (const AreaRecord& area : areas) ReportBase(config, area.BaseName);
  ReportStoredMessages(config.NetmailPath, false);
  for (const AreaRecord& area : areas) ReportStoredMessages(area.MsgDirectory, true);
  ReportWaitingMail(config);
  ReportDisplayFile();
  return 0;
}
