// WritePackerLines: reads the configuration and the area list for reading only and writes one
// packer line per directory, or a comment that says why there is none.
#include "vantomir/driver/packer_lines.h"

#include <string>
#include <vector>

#include "common/dos/dos_file.h"
#include "common/dos/drives.h"
#include "common/dos/path_facts.h"
#include "common/dos/pstring.h"
#include "common/host/console.h"
#include "vantomir/driver/system_config_load.h"
#include "vantomir/driver/system_config_peek.h"
#include "vantomir/scan/stored_message_writer.h"

namespace {

// The packer keeps 99 bytes of a quoted word and drops the rest without a word.
constexpr std::size_t kPackerWordLimit = 99;
// 1,048,576 bytes; a tag map of exactly this size is still read.
constexpr std::uint64_t kTagMapLimit = 1U << 20;

// One line of the tag map. The line number is kept for messages about duplicates and unused
// entries; `used` is set once an area asks for the entry.
struct TagMapEntry {
  std::string baseName;  // upper case
  std::string tag;
  std::size_t line = 0;
  bool used = false;
};

// What one call of WritePackerLines gathers. `directories` and `owners` run in parallel, index by
// index, and they and `tags` grow only when a line is really written. `leftOut` and `problem`
// decide the exit code at the end.
struct Emitter {
  RunState& run;
  std::string mapName{};
  std::vector<TagMapEntry> map{};
  std::vector<std::string> tags{};         // upper case, given out so far
  std::vector<std::string> directories{};  // host paths given out so far
  std::vector<std::string> owners{};       // who has each of them
  int written = 0;
  int leftOut = 0;
  bool problem = false;
};

void Line(const std::string& text) {
  ConsoleWrite(text);
  ConsoleLineEnd();
}

// The text goes out as a comment line among the packer lines. Setting the flag makes the exit code
// an error even when the caller carries on.
void Problem(Emitter& e, const std::string& text) {
  Line("; problem: " + text);
  e.problem = true;
}

// Why `text` cannot stand between the packer's double quotes as it is; empty when it can.
// Bytes above 127 would reach the packer's file as their glyphs, not as themselves.
std::string UnquotableReason(std::string_view text, bool blankAllowed) {
  if (text.empty()) return "is empty";
  // A word of 99 bytes passes, one of 100 is refused.
  if (text.size() > kPackerWordLimit) {
    return "is longer than the " + std::to_string(kPackerWordLimit) + " bytes the packer keeps";
  }
  for (char c : text) {
    // Where char is signed, a byte such as 0x80 would be negative and be taken for a control byte,
    // so the tests work on the unsigned value.
    auto byte = static_cast<unsigned char>(c);
    if (byte == '"') return "holds a double quote";
    if (byte < 0x20 || byte == 0x7F) return "holds a control byte";
    if (byte >= 0x80) return "holds a byte above 127";
    if (byte == ' ' && !blankAllowed) return "holds a blank";
  }
  return {};
}

// The packer takes BAD for its bad mail and DEFAULT... for templates of new areas.
bool IsPackersOwnTag(const std::string& upperTag) {
  // The tag must already be in upper case. DEFAULT_X is caught by its prefix, while DEFAULTS is an
  // ordinary tag.
  return upperTag == "BAD" || upperTag == "DEFAULT" || upperTag.rfind("DEFAULT_", 0) == 0;
}

std::string AddressText(const AddressEntry& a) {
  return std::to_string(a.Zone) + ":" + std::to_string(a.Net) + "/" + std::to_string(a.Node);
}

// The host directory the packer is to be given for a stored-message directory, or why there is
// none.
std::string HostDirectory(const std::string& dosPath, std::string& host) {
  if (dosPath.empty()) return "its directory is empty";
  PathFacts facts = LookAtPath(dosPath);
  std::string named = "directory " + dosPath;
  if (!facts.mapped) {
    char letter = DriveLetterOf(dosPath);
    return named + " is on drive " + std::string(1, letter) + ":, which is not mapped (" +
           "QUILLMAR_DRIVE_" + std::string(1, letter) + " is not set)";
  }
  if (!facts.exists) return named + " does not exist (" + facts.hostPath + ")";
  if (!facts.directory) return named + " is not a directory (" + facts.hostPath + ")";
  // Slashes at the end are taken off so that one directory written with and without them compares
  // equal in WriteAreaLine; a lone "/" stays. `host` is filled even when a reason is returned, so
  // it counts only when the result is empty.
  host = facts.hostPath;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  // A blank is allowed in a path, which stands between quotes; TagReason refuses it in a tag.
  std::string why = UnquotableReason(host, true);
  return why.empty() ? std::string() : "its host path " + host + " " + why;
}

std::string TagReason(const Emitter& e, const std::string& tag) {
  std::string why = UnquotableReason(tag, false);
  if (!why.empty()) return "tag " + tag + " " + why;
  std::string upper = UpperCase(tag);
  if (IsPackersOwnTag(upper)) return "tag " + tag + " is one the packer keeps for itself";
  // Tags are compared in upper case, so Games is refused after GAMES. An area that was left out
  // does not hold its tag, and a later area may still take it.
  for (const auto& given : e.tags) {
    if (given == upper) return "tag " + tag + " is given to an area above";
  }
  return {};
}

// One NETMAIL or AREA line, or the comment that tells why `who` has none.
void WriteAreaLine(Emitter& e, std::string_view keyword, const std::string& tag,
                   const AddressEntry& address, const std::string& dosDirectory,
                   const std::string& who) {
  std::string host;
  // The checks run from the tag through the address to the directory, and the first reason found
  // is the one told; each later check is skipped once `why` is filled.
  std::string why = TagReason(e, tag);
  if (why.empty() && address.Zone == 0 && address.Net == 0 && address.Node == 0) {
    why = "its address entry is empty";
  }
  if (why.empty()) why = HostDirectory(dosDirectory, host);
  // Two lines must not share a directory; the comment names the area that already has it.
  for (std::size_t i = 0; why.empty() && i < e.directories.size(); ++i) {
    if (e.directories[i] == host) why = "directory " + host + " is that of " + e.owners[i];
  }
  if (!why.empty()) {
    Line("; " + who + " left out: " + why);
    ++e.leftOut;
    return;
  }
  // For example: AREA "GAMES" 2:10/5 MSG "/bbs/games".
  Line(std::string(keyword) + " \"" + tag + "\" " + AddressText(address) + " MSG \"" + host + "\"");
  // Entered only after the line is written, so that a left-out area blocks neither its tag nor its
  // directory for those below.
  e.tags.push_back(UpperCase(tag));
  e.directories.push_back(host);
  e.owners.push_back(who);
  ++e.written;
}

// Splits a line of the tag map into its words (blanks and tabs between them).
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::string cur;
  for (char c : line) {
    // The carriage return counts as a separator, so a map with CR LF line ends does not get it
    // into its tags.
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(cur);
  return words;
}

// Fills the map and stops at the first bad line. A semicolon starts a comment only at the
// beginning of a line's first word: "games FIDO_GAMES ; old" has four words and is refused.
bool ParseTagMap(Emitter& e, const std::string& text) {
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    // A last line without a line feed runs to the end of the text; `start` then passes the size
    // and ends the loop.
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> words = Words(std::string_view(text).substr(start, end - start));
    start = end + 1;
    // Blank and comment lines are counted too, so the number in a message is the line's place in
    // the file.
    ++number;
    if (words.empty() || words[0][0] == ';') continue;
    std::string at = "tag map " + e.mapName + " line " + std::to_string(number);
    if (words.size() != 2) {
      Problem(e, at + ": a base name and a tag expected, " + std::to_string(words.size()) +
                     " words found");
      return false;
    }
    std::string base = UpperCase(words[0]);
    for (const auto& entry : e.map) {
      if (entry.baseName == base) {
        Problem(e, at + ": " + words[0] + " is mapped on line " + std::to_string(entry.line));
        return false;
      }
    }
    e.map.push_back({base, words[1], number, false});
  }
  return true;
}

bool ReadTagMap(Emitter& e, const std::string& dosName) {
  e.mapName = dosName;
  DosFile file;
  DosStatus opened = file.OpenForReading(dosName, 1);
  if (!opened) {
    Problem(e, "tag map " + dosName + " cannot be opened" + opened.Failure().Reason());
    return false;
  }
  DosResult<std::uint64_t> size = file.ByteSize();
  // The size is tested before the buffer is allocated, so an oversized file costs no memory.
  if (!size || size.Value() > kTagMapLimit) {
    Problem(e, "tag map " + dosName + " cannot be read" +
                   (!size ? size.Failure().Reason() : std::string(" (larger than 1 MiB)")));
    return false;
  }
  std::string text(static_cast<std::size_t>(size.Value()), '\0');
  DosStatus read = file.ReadAt(0, reinterpret_cast<std::uint8_t*>(text.data()), text.size());
  if (!read) {
    Problem(e, "tag map " + dosName + " cannot be read" + read.Failure().Reason());
    return false;
  }
  return ParseTagMap(e, text);
}

// Without an entry the base name in upper case is the tag; a mapped tag keeps its own spelling.
// The entry counts as used even if the area is left out afterwards, for its tag or its directory.
std::string TagOf(Emitter& e, const std::string& baseName) {
  std::string upper = UpperCase(baseName);
  for (auto& entry : e.map) {
    if (entry.baseName == upper) {
      entry.used = true;
      return entry.tag;
    }
  }
  return upper;
}

bool ReadConfiguration(Emitter& e) {
  ConfigPeek peek = PeekSystemConfig(e.run.Config);
  switch (peek.result) {
    case ConfigPeekResult::kRead:
      break;
    case ConfigPeekResult::kNotFound:
      Problem(e, "QUILLMAR.DAT is neither in the current directory nor in a directory of PATH");
      return false;
    case ConfigPeekResult::kNotOpened:
      Problem(e, peek.name + " cannot be opened" + peek.reason);
      return false;
    case ConfigPeekResult::kShort:
    case ConfigPeekResult::kNotRead:
      Problem(e, peek.name + " cannot be read whole" + peek.reason);
      return false;
  }
  // A reference into the run's configuration: the backslash added here stays, and WriteAreas needs
  // it when it joins the path and MBASES.DAT.
  std::string& data = e.run.Config.DataPath;
  if (LacksTrailingBackslash(data)) data += '\\';
  Line("; CrashMail II area lines, written by vantomir from " + peek.name + " (" +
       peek.facts.hostPath + ") and " + data + "MBASES.DAT");
  return true;
}

void WriteAreas(Emitter& e) {
  const SystemConfig& config = e.run.Config;
  std::string listName = config.DataPath + "MBASES.DAT";
  DosFile list;
  DosStatus opened = list.OpenForReading(listName, kAreaRecordSize);
  // A failed open and a failed size end in the same result, so one test and one message serve
  // both.
  DosResult<std::uint64_t> records = opened ? list.Size() : opened.Failure();
  if (!records) {
    Problem(e, listName + " cannot be opened" + records.Failure().Reason());
    return;
  }
  std::vector<std::uint8_t> bytes(kAreaRecordSize);
  for (std::uint64_t number = 0; number < records.Value(); ++number) {
    // There is no seek: the records are read one after another from the first, and `number` only
    // keeps step for the messages.
    if (DosStatus read = list.ReadRecord(bytes.data()); !read) {
      Problem(e, listName + " record " + std::to_string(number + 1) + " cannot be read" +
                     read.Failure().Reason());
      return;
    }
    AreaRecord area;
    DecodeAreaRecord(bytes.data(), area);
    // Types other than 1 and 2 are passed over without a comment and do not count as left out. The
    // area number still advances, and a map entry for such an area is reported as unused.
    if (area.AreaType != 1 && area.AreaType != 2) continue;
    WriteAreaLine(e, "AREA", TagOf(e, area.BaseName), AreaOrigin(config, area.AddressIndex),
                  area.MsgDirectory, "area " + std::to_string(number + 1) + " " + area.BaseName);
  }
}

}  // namespace

bool IsPackerLinesRequest(std::string_view parameter) {
  return UpperCase(parameter) == UpperCase(kPackerLinesOption);
}

// The first parameter is the option itself and the second, if given, the tag map. The map is read
// before the configuration, so a bad map ends the call before any area line is written.
int WritePackerLines(RunState& run, const std::vector<std::string>& parameters) {
  Emitter e{run};
  if (parameters.size() > 2) {
    Problem(e, "one tag map at most: vantomir " + std::string(kPackerLinesOption) + " [TAGMAP]");
    return kBadConfigurationExit;
  }
  if (parameters.size() == 2 && !ReadTagMap(e, parameters[1])) return kBadConfigurationExit;
  if (!ReadConfiguration(e)) return kBadConfigurationExit;
  // The directory the netmail pass works in: the first 40 characters of the configured one.
  std::string netmail = CutToCapacity(run.Config.NetmailPath, kMsgDirectoryCapacity);
  // Netmail goes first and so claims its tag and directory; an area that shares either of them is
  // then the one left out.
  WriteAreaLine(e, "NETMAIL", "NETMAIL", AreaOrigin(run.Config, 0), netmail, "netmail");
  WriteAreas(e);
  // This must follow WriteAreas, which marks the entries it uses.
  for (const auto& entry : e.map) {
    if (!entry.used) {
      Problem(e, "tag map " + e.mapName + " line " + std::to_string(entry.line) + ": no area " +
                     entry.baseName + " is handled");
    }
  }
  Line("; " + std::to_string(e.written) + " lines written, " + std::to_string(e.leftOut) +
       " left out");
  // One area left out is enough for the error code, even though the lines for the other areas have
  // been written.
  return e.leftOut == 0 && !e.problem ? 0 : kBadConfigurationExit;
}
