// The check action: drives, configuration, paths, user files, addresses and areas as a run
// would find them. It opens files for reading only and creates, moves and locks nothing.
#include "vantomir/driver/set_up_check.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/dos/case_twins.h"
#include "common/dos/directory_search.h"
#include "common/dos/dos_failure.h"
#include "common/dos/dos_file.h"
#include "common/dos/drive_variable_checks.h"
#include "common/dos/drives.h"
#include "common/dos/file_system_facts.h"
#include "common/dos/foreign_user.h"
#include "common/dos/path_facts.h"
#include "common/dos/path_resolver.h"
#include "common/dos/pstring.h"
#include "common/host/console.h"
#include "vantomir/driver/area_list.h"
#include "vantomir/driver/options.h"
#include "vantomir/driver/system_config_load.h"
#include "vantomir/driver/system_config_peek.h"
#include "vantomir/formats/base_header.h"
#include "vantomir/formats/message_base.h"
#include "vantomir/formats/msg_header.h"
#include "vantomir/formats/user_files.h"
#include "vantomir/numbering/message_range.h"
#include "vantomir/scan/scan_area.h"

namespace {

// Records read from a list or a base at a time.
constexpr std::uint32_t kRecordsPerRead = 128;

// What waiting mail will take of one file system, and what it has.
struct Room {
  std::string hostPath;  // a directory on it
  std::uint64_t free = 0;
  std::uint64_t needed = 0;
};

struct Check {
  RunState& run;
  int problems = 0;
  // While an area is checked its facts go on its one line, and its problems wait for it.
  bool inArea = false;
  std::vector<std::string> areaProblems;
  std::uint64_t areas = 0;
  std::map<std::uint64_t, Room> rooms;  // by device
  // Names of the message-base directory that differ only in case, by their DOS spelling.
  std::map<std::string, std::vector<std::string>> msgsTwins;
  // The stored-message directories seen so far, by DirectoryKey, and whose each is.
  std::map<std::string, std::string> directoryOwners;
};

// Room for one message of the largest size and its record, twice: a full disk is a problem
// even when nothing waits.
constexpr std::uint64_t kLeastRoom = 2 * (kMsgHeaderSize + kMaxTextRead + kBaseHeaderSize);
// What a stored message written by the scan takes beyond its text: header and control lines.
constexpr std::uint64_t kExportOverhead = kMsgHeaderSize + 256;

void Line(const std::string& text) {
  ConsoleWrite(text);
  ConsoleLineEnd();
}

// Stands out on a terminal: the colour of the console's other lines is put back after it.
constexpr int kProblemColour = 12;
constexpr int kCheckColour = 10;

void ProblemLine(const std::string& text) {
  SetTextColour(kProblemColour);
  Line("problem: " + text);
  SetTextColour(kCheckColour);
}

void Problem(Check& check, const std::string& text) {
  ++check.problems;
  if (check.inArea) {
    check.areaProblems.push_back(text);
  } else {
    ProblemLine(text);
  }
}

// Facts of the sets-up as a whole go on lines of their own; an area's only on its line.
void Fact(const Check& check, const std::string& text) {
  if (!check.inArea) Line(text);
}

std::string Number(std::uint64_t n) {
  return std::to_string(n);
}

std::string Counted(std::uint64_t n, std::string_view one, std::string_view many) {
  return CountedText(static_cast<std::int64_t>(n), one, many);
}

std::string ProblemCount(std::uint64_t n) {
  return n == 0 ? std::string("no problems") : Counted(n, "problem", "problems");
}

std::string Where(const std::string& dosPath, const PathFacts& facts) {
  return dosPath + " = " + (facts.mapped ? facts.hostPath : "(no host path)");
}

std::string Facts(const PathFacts& facts) {
  if (!facts.mapped) return "drive not mapped";
  if (!facts.exists) return "does not exist";
  if (facts.directory)
    return facts.writable ? "directory, writable" : "directory, " + facts.refused;
  return "file of " + Counted(facts.size, "byte", "bytes") + ", " +
         (facts.writable ? "writable" : facts.refused);
}

std::string DriveVariableOf(const std::string& dosPath) {
  char letter = DriveLetterOf(dosPath);
  return "QUILLMAR_DRIVE_" + std::string(1, letter);
}

// A directory the run works in, shown after `label` and named `what` in a problem; `mustWrite`
// when the run makes files there. Whether it can be used at all.
bool CheckDirectory(Check& check, const std::string& label, const std::string& what,
                    const std::string& path, bool mustWrite) {
  if (path.empty()) {
    Fact(check, label + " (empty)");
    Problem(check, what + " is empty");
    return false;
  }
  PathFacts facts = LookAtPath(path);
  bool backslash = !LacksTrailingBackslash(path);
  Fact(check, label + " " + Where(path, facts) + ": " + Facts(facts) +
                  (backslash ? ", ends with a backslash" : ", no trailing backslash"));
  std::string named = what + " " + path;
  if (!facts.mapped) {
    Problem(check,
            named + " is on a drive that is not mapped (" + DriveVariableOf(path) + " is not set)");
  } else if (!facts.exists) {
    Problem(check, named + " does not exist (" + facts.hostPath + ")");
  } else if (!facts.directory) {
    Problem(check, named + " is not a directory (" + facts.hostPath + ")");
  } else if (mustWrite && !facts.writable) {
    Problem(check, named + " is " + facts.refused + " (" + facts.hostPath + ")");
  }
  if (!backslash) {
    Problem(check, named + " has no trailing backslash (the BBS appends its file names to it)");
  }
  return facts.mapped && facts.directory;
}

// A file the run opens for reading and writing; `madeWhenMissing` when the run creates it.
PathFacts CheckFile(Check& check, const std::string& label, const std::string& name,
                    bool madeWhenMissing) {
  PathFacts facts = LookAtPath(name);
  std::string state = Facts(facts);
  if (facts.mapped && !facts.exists && madeWhenMissing) state = "not there yet, made when needed";
  Fact(check, label + " " + Where(name, facts) + ": " + state);
  if (!facts.mapped) return facts;
  if (!facts.exists) {
    if (!madeWhenMissing) Problem(check, name + " is missing (" + facts.hostPath + ")");
  } else if (facts.directory) {
    Problem(check, name + " is a directory (" + facts.hostPath + ")");
  } else if (!facts.writable) {
    Problem(check, name + " is " + facts.refused + " (" + facts.hostPath + ")");
  }
  return facts;
}

void CheckDrives(Check& check) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string root;
    if (DriveRoot(letter, root)) Line("drive " + std::string(1, letter) + ": = " + root);
  }
  for (const std::string& drive : DriveVariableProblems()) Problem(check, drive);
  std::string here;
  std::string current = CurrentDirectory();
  Line("current directory " + current + " = " + (HostPathOf(current, here) ? here : "?"));
}

// Reads QUILLMAR.DAT as a run does, but for reading only. False when there is none.
bool CheckConfiguration(Check& check) {
  ConfigPeek peek = PeekSystemConfig(check.run.Config);
  if (peek.result == ConfigPeekResult::kNotFound) {
    Problem(check, "QUILLMAR.DAT is neither in the current directory nor in a directory of PATH");
    return false;
  }
  Line("configuration " + Where(peek.name, peek.facts) + ": " + Facts(peek.facts));
  if (!peek.facts.writable) {
    Problem(check,
            "QUILLMAR.DAT is " + peek.facts.refused + "; a run opens it for reading and writing");
  }
  if (peek.result == ConfigPeekResult::kNotOpened) {
    Problem(check, "QUILLMAR.DAT cannot be opened" + peek.reason);
  } else if (peek.result == ConfigPeekResult::kShort) {
    Problem(check, "QUILLMAR.DAT holds " + Number(peek.facts.size) + " bytes, fewer than the " +
                       Number(kSystemConfigSize) + " of its record");
  } else if (peek.result == ConfigPeekResult::kNotRead) {
    Problem(check, "QUILLMAR.DAT cannot be read" + peek.reason);
  }
  return true;
}

// zone:net/node, and .point for a point.
std::string AddressText(const AddressEntry& a) {
  return Number(a.Zone) + ":" + Number(a.Net) + "/" + Number(a.Node) +
         (a.Point != 0 ? "." + Number(a.Point) : std::string());
}

void CheckAddresses(const SystemConfig& config) {
  bool any = false;
  for (std::size_t k = 0; k < kAddressEntries; ++k) {
    const AddressEntry& a = config.AddressTable[k];
    if (a.Zone == 0 && a.Net == 0 && a.Node == 0 && a.Point == 0) continue;
    any = true;
    Line("address " + Number(k) + " = " + AddressText(a));
  }
  if (!any) Line("address table empty");
}

// What a toss or scan of one area has waiting: how many and about how many bytes they need.
struct Waiting {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

// Records of the base not yet exported, from their flags.
Waiting UnsentRecords(const std::string& hdrName, bool netmail) {
  DosFile hdr;
  Waiting unsent;
  if (!hdr.OpenForReading(hdrName, kBaseHeaderSize)) return unsent;
  std::vector<std::uint8_t> chunk(kRecordsPerRead * kBaseHeaderSize);
  BaseHeader record;
  for (;;) {
    std::uint32_t got = hdr.BlockRead(chunk.data(), kRecordsPerRead).records;
    for (std::uint32_t i = 0; i < got; ++i) {
      DecodeBaseHeader(chunk.data() + static_cast<std::size_t>(i) * kBaseHeaderSize, record);
      if (!SelectedForExport(record, netmail)) continue;
      ++unsent.count;
      unsent.bytes += record.TextLength + kExportOverhead;
    }
    // The end of the file is a short read.
    if (got < kRecordsPerRead) break;
  }
  return unsent;
}

// Stored messages a toss would try: numbers above the trusted mark (netmail: all of them).
// Netmail with Sent and Local, which the purge deletes, is counted apart.
Waiting MessagesToToss(const std::string& directory, bool netmail, std::uint64_t& sentExports) {
  MessageRange range = LookAtMessageRange(netmail, directory);
  Waiting waiting;
  if (netmail && range.HighestNumber > 1) range.LowestNumber = 1;
  if (!netmail && range.HighestNumber <= 1) return waiting;
  std::array<std::uint8_t, kMsgHeaderSize> bytes{};
  for (std::int32_t n = range.LowestNumber; n <= range.HighestNumber; ++n) {
    if (!range.PresentNumbers.test(static_cast<std::uint16_t>(n))) continue;
    std::string name = StoredMessageName(directory, n);
    PathFacts facts = LookAtPath(name);
    if (netmail) {
      DosFile file;
      MsgHeader header;
      if (file.OpenForReading(name, kMsgHeaderSize) && file.ReadRecord(bytes.data())) {
        DecodeMsgHeader(bytes.data(), header);
        // What the purge deletes there: Local and Sent, sent exports and tossed netmail.
        constexpr std::uint16_t kSent = kAttrSent | kAttrLocal;
        if ((header.MsgAttribute & kSent) == kSent) {
          ++sentExports;
          continue;
        }
      }
    }
    ++waiting.count;
    waiting.bytes += facts.size + kBaseHeaderSize;
  }
  return waiting;
}

// Waiting mail that will go into the file system of `directory`.
void NeedRoom(Check& check, const std::string& directory, std::uint64_t bytes) {
  std::uint64_t device = 0, free = 0;
  std::string host;
  if (!FileSystemOf(directory, device, free, host)) return;
  Room& room = check.rooms[device];
  if (room.hostPath.empty()) room.hostPath = host;
  room.free = free;
  room.needed += bytes;
}

void CheckRooms(Check& check) {
  for (const auto& [device, room] : check.rooms) {
    Line("file system of " + room.hostPath + ": " + Counted(room.free, "byte", "bytes") +
         " free, waiting mail needs about " + Counted(room.needed, "byte", "bytes"));
    if (room.free < std::max(2 * room.needed, kLeastRoom)) {
      Problem(check, "the file system of " + room.hostPath + " has " +
                         Counted(room.free, "byte", "bytes") +
                         " free, less than twice what the waiting mail needs (and at least " +
                         Number(kLeastRoom) + ")");
    }
  }
}

// Names that differ only in case where the programs look for one: they find only one of them.
void CheckTwins(Check& check, const std::string& directory, const std::vector<std::string>& twins) {
  if (twins.empty()) return;
  std::string names;
  for (const std::string& name : twins) names += (names.empty() ? "" : " and ") + name;
  Problem(check, directory + " holds " + names +
                     ", one name to DOS: a run uses only one of them (" +
                     LookAtPath(directory).hostPath + ")");
}

// The twins in `directory` among the names `wanted` says it looks for.
void CheckTwinsIn(Check& check, const std::string& directory, bool (*wanted)(const std::string&)) {
  for (const auto& [upper, names] : CaseTwins(directory)) {
    if (wanted(upper)) CheckTwins(check, directory, names);
  }
}

bool IsStoredMessageOrMark(const std::string& upper) {
  return upper == "HI_WATER.MRK" ||
         (upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".MSG") == 0);
}

bool IsUserFileOrAreaList(const std::string& upper) {
  return upper == "USERS.DAT" || upper == "USERS.IDX" || upper == "MBASES.DAT";
}

// The base, mark and waiting mail of an area whose directory `directory` can be used, as the
// facts for its line.
std::string CheckAreaFiles(Check& check, const std::string& directory, const std::string& baseName,
                           bool netmail, bool msgsUsable) {
  const SystemConfig& config = check.run.Config;
  std::string hdr = BaseFileName(config.MsgsPath, baseName, ".HDR");
  Waiting toExport;
  std::string facts;
  if (msgsUsable) {
    PathFacts base = CheckFile(check, "  base", hdr, true);
    CheckFile(check, "  base", BaseFileName(config.MsgsPath, baseName, ".DAT"), true);
    if (!base.exists) facts += ", no base yet";
    for (const char* extension : {".HDR", ".DAT"}) {
      auto twins = check.msgsTwins.find(UpperCase(baseName + extension));
      if (twins != check.msgsTwins.end()) CheckTwins(check, config.MsgsPath, twins->second);
    }
    toExport = UnsentRecords(hdr, netmail);
  }
  if (directory.empty()) return facts;
  std::string usable = directory;
  if (LacksTrailingBackslash(usable)) usable += '\\';
  if (!netmail) {
    PathFacts mark = CheckFile(check, "  mark", HighWaterName(usable), true);
    if (!mark.exists) {
      facts += ", no mark yet";
    } else if (!mark.directory) {
      DosResult<std::int16_t> held = ReadHighWater(usable);
      facts += ", mark " + (held ? std::to_string(held.Value()) : std::string("unreadable"));
    }
  }
  CheckTwinsIn(check, usable, IsStoredMessageOrMark);
  std::uint64_t sent = 0;
  Waiting toToss = MessagesToToss(usable, netmail, sent);
  facts += ", " + Counted(toToss.count, "stored message", "stored messages") +
           (netmail ? " in the directory, " : " to toss, ") +
           Counted(toExport.count, "record", "records") + " to export";
  if (netmail) {
    facts +=
        ", " + Number(sent) +
        (PurgesSentNetmail() ? " sent for the purge to delete" : " sent, left in the directory");
  }
  if (msgsUsable) NeedRoom(check, config.MsgsPath, toToss.bytes);
  NeedRoom(check, usable, toExport.bytes);
  return facts;
}

// An area's one line, then its problems.
void EndArea(Check& check, const std::string& line) {
  check.inArea = false;
  Line(line);
  for (const std::string& problem : check.areaProblems) ProblemLine(problem);
  check.areaProblems.clear();
}

// A directory another area (or the netmail pass) has too: the toss takes all of its mail into
// the first one's base, and the packer sends the exports of both as one area.
void CheckSharedDirectory(Check& check, const std::string& directory, const std::string& owner) {
  if (directory.empty()) return;
  auto [seen, added] = check.directoryOwners.emplace(DirectoryKey(directory), owner);
  if (added) return;
  Problem(check, "directory " + directory + " of " + owner + " is that of " + seen->second +
                     " too: the toss takes all its mail into the base of the first, and the "
                     "packer sends the exports of both as one area");
}

std::string AreaAddress(const SystemConfig& config, std::uint8_t index) {
  if (index >= kAddressEntries) return "entry " + Number(index) + " (none: entry 0 is used)";
  return AddressText(config.AddressTable[index]) + " (entry " + Number(index) + ")";
}

void CheckAreas(Check& check, bool msgsUsable) {
  RunState& run = check.run;
  std::string name = run.Config.DataPath + "MBASES.DAT";
  DosFile list;
  if (!list.OpenForReading(name, kAreaRecordSize)) return;  // told with the area list above
  std::vector<std::uint8_t> chunk(kRecordsPerRead * kAreaRecordSize);
  std::uint64_t number = 0;
  std::uint64_t handled = 0;
  std::uint64_t others = 0;
  for (;;) {
    std::uint32_t got = list.BlockRead(chunk.data(), kRecordsPerRead).records;
    for (std::uint32_t i = 0; i < got; ++i, ++number) {
      AreaRecord area;
      DecodeAreaRecord(chunk.data() + static_cast<std::size_t>(i) * kAreaRecordSize, area);
      if (area.AreaType != 1 && area.AreaType != 2) {
        ++others;
        continue;
      }
      ++handled;
      bool newMail = (area.AreaFlags & kAreaNewMail) != 0;
      check.inArea = true;
      bool usable = CheckDirectory(check, "  directory", "directory of area " + area.BaseName,
                                   area.MsgDirectory, true);
      CheckSharedDirectory(check, area.MsgDirectory,
                           "area " + Number(number + 1) + " " + area.BaseName);
      std::string facts = CheckAreaFiles(check, usable ? area.MsgDirectory : std::string(),
                                         area.BaseName, false, msgsUsable);
      EndArea(check, "area " + Number(number + 1) + " " + area.BaseName + ": type " +
                         Number(area.AreaType) + ", address " +
                         AreaAddress(run.Config, area.AddressIndex) + ", " + area.MsgDirectory +
                         facts + ", new-mail flag " + (newMail ? "set" : "clear"));
    }
    if (got < kRecordsPerRead) break;  // the end of the list is a short read
  }
  check.areas += handled;
  if (others > 0) {
    Line(Counted(others, "record of another type", "records of other types") + " left out");
  }
}

}  // namespace

int CheckSetUp(RunState& run) {
  Check check{run, 0, false, {}, 0, {}, {}, {}};
  Line("check of the set-up; nothing is changed");
  CheckDrives(check);
  if (CheckConfiguration(check)) {
    const SystemConfig& config = run.Config;
    bool data = CheckDirectory(check, "DATA path", "DATA path", config.DataPath, false);
    std::string foreign = ForeignUserNote(config.DataPath);
    if (data && !foreign.empty()) Problem(check, foreign);
    bool netmail = CheckDirectory(check, "NETMAIL path", "NETMAIL path", config.NetmailPath, true);
    bool msgs = CheckDirectory(check, "MSGS path", "MSGS path", config.MsgsPath, true);
    // From here on as a run uses them, with the backslash the names are appended to.
    for (std::string* path :
         {&run.Config.DataPath, &run.Config.NetmailPath, &run.Config.MsgsPath}) {
      if (LacksTrailingBackslash(*path)) *path += '\\';
    }
    if (data) {
      PathFacts users = CheckFile(check, "user file", config.DataPath + "users.dat", false);
      if (users.exists && !users.directory) {
        Line("  " + Counted(users.size / kUserRecordSize, "user record", "user records"));
      }
      CheckFile(check, "user index", config.DataPath + "users.idx", false);
      PathFacts list = CheckFile(check, "area list", config.DataPath + "MBASES.DAT", false);
      if (list.exists && !list.directory) {
        Line("  " + Counted(list.size / kAreaRecordSize, "record", "records"));
      }
      CheckTwinsIn(check, config.DataPath, IsUserFileOrAreaList);
    }
    if (msgs) {
      for (auto& [upper, names] : CaseTwins(config.MsgsPath)) check.msgsTwins[upper] = names;
    }
    CheckAddresses(config);
    if (netmail) {
      check.inArea = true;
      CheckSharedDirectory(check, config.NetmailPath, "the netmail pass");
      std::string facts = CheckAreaFiles(check, config.NetmailPath, "EMAIL", true, msgs);
      EndArea(check, "netmail EMAIL: " + config.NetmailPath + facts);
    }
    if (data) CheckAreas(check, msgs);
    CheckRooms(check);
  }
  Line(Counted(check.areas, "area", "areas") + " checked, " +
       ProblemCount(static_cast<std::uint64_t>(check.problems)));
  return check.problems == 0 ? 0 : 1;
}

int ReportNoDrive(const std::string& problem) {
  Line("problem: " + problem);
  std::vector<std::string> drives = DriveVariableProblems();
  for (const std::string& drive : drives) Line("problem: " + drive);
  Line(ProblemCount(1 + drives.size()));
  return 1;
}
