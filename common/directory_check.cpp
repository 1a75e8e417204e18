// The directory test used for the configured paths and by the scan.
#include "common/directory_check.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>

#include "common/console.h"
#include "common/dos_error.h"
#include "common/dos_file.h"
#include "common/dos_path.h"
#include "common/pstring.h"
#include "common/syscalls.h"

// Answers questions about DOS paths by resolving them to host paths and asking the host through
// Sys(). IsDirectory tests drive roots by resolving them and other paths by a DOS directory
// search. LookAtPath gathers what the host knows of a path, and FileSystemOf and CaseTwins go on
// only when it reports an existing directory. The drive variable checks bypass DOS mapping and
// look at the environment values themselves.
bool IsDirectory(std::string_view path) {
  std::string name(path);
  bool hadSeparator = !name.empty() && name.back() == '\\';
  while (!name.empty() && name.back() == '\\') name.pop_back();
  if (name.empty()) {
    // "\" alone: the root of the current drive.
    if (!hadSeparator) return false;
    // A root has no entry of its own that a search could find, so resolving it is the whole test.
    std::string host;
    return ResolveExisting("\\", host) == 0;
  }
  if (name.size() == 2 && name[1] == ':') {
    // "C:" without a backslash is not taken as the root. For "C:\" the loop above left "C:", so
    // the backslash is put back before resolving.
    if (!hadSeparator) return false;
    std::string host;
    return ResolveExisting(name + "\\", host) == 0;
  }
  DirSearch search;
  DirEntry entry;
  if (search.First(name, kAttrAll, entry) != 0) return false;
  return (entry.attribute & kAttrDirectory) != 0;
}

std::string DirectoryFailureReason(std::string_view path) {
  std::string name = WithoutTrailingBackslashes(path);
  if (name.empty()) return "  (no path given)";
  std::string host;
  std::uint16_t err = ResolveExisting(name, host);
  // The path resolves, so for a path that failed IsDirectory the reason left is that it is
  // something other than a directory.
  if (err == kDosOk) return "  (" + host + ": " + ErrnoText(ENOTDIR) + ")";
  SetResolveError(err, name);
  DiscardIoError();  // only its reason was wanted
  return LastFailureReason();
}

// Fills the facts step by step and returns at the first step that fails, so the fields already set
// tell how far it got: mapped without exists means the drive is known but the path did not resolve
// or could not be examined.
PathFacts LookAtPath(std::string_view path) {
  PathFacts facts;
  std::string name = WithoutTrailingBackslashes(path);
  if (name.empty() || !HostPathOf(name, facts.hostPath)) return facts;
  facts.mapped = true;
  std::string host;
  if (ResolveExisting(name, host) != 0) return facts;
  facts.hostPath = host;
  struct stat st {};
  if (Sys().stat(host.c_str(), &st) != 0) return facts;
  facts.exists = true;
  facts.directory = S_ISDIR(st.st_mode);
  if (facts.directory) {
    // Making a file in a directory takes search permission as well as write permission.
    facts.writable = Sys().access(host.c_str(), W_OK | X_OK) == 0;
  } else {
    // The owner-write bit is the read-only attribute, for root too.
    bool readOnly = (st.st_mode & S_IWUSR) == 0;
    facts.writable = !readOnly && Sys().access(host.c_str(), W_OK) == 0;
    facts.size = static_cast<std::uint64_t>(st.st_size);
    if (readOnly) facts.refused = "read-only";
  }
  // A read-only file already has its reason; any other refusal is worded as EACCES, whatever errno
  // access() left.
  if (!facts.writable && facts.refused.empty()) facts.refused = DeniedReason(EACCES, host);
  return facts;
}

std::vector<std::string> DriveVariableProblems() {
  std::vector<std::string> problems;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string name = std::string("QUILLMAR_DRIVE_") + letter;
    const char* value = Sys().getenv(name.c_str());
    // An empty variable counts as unset, not as a problem.
    if (value == nullptr || *value == '\0') continue;
    std::string said = name + " names " + value + ", which ";
    struct stat st {};
    if (Sys().stat(value, &st) != 0) {
      // Copied at once, since building the strings below may change errno.
      int err = errno;
      problems.push_back(said + (err == ENOENT || err == ENOTDIR
                                     ? std::string("does not exist")
                                     : "cannot be looked at: " + ErrnoText(err)));
    } else if (!S_ISDIR(st.st_mode)) {
      problems.push_back(said + "is not a directory");
    }
  }
  return problems;
}

void SayDriveVariableProblems(std::string_view before, std::string_view after) {
  for (const std::string& problem : DriveVariableProblems()) {
    ConsoleWrite(std::string(before) + problem + std::string(after));
    ConsoleLineEnd();
  }
}

bool FileSystemOf(std::string_view dosDirectory, std::uint64_t& device, std::uint64_t& freeBytes,
                  std::string& hostPath) {
  PathFacts facts = LookAtPath(dosDirectory);
  if (!facts.exists || !facts.directory) return false;
  struct stat st {};
  struct statfs fs {};
  if (Sys().stat(facts.hostPath.c_str(), &st) != 0) return false;
  if (Sys().statfs(facts.hostPath.c_str(), &fs) != 0) return false;
  // The outputs are set only after both calls succeed, so a false return leaves the caller's
  // variables as they were.
  device = static_cast<std::uint64_t>(st.st_dev);
  // f_bavail leaves out blocks reserved for root. Both factors are widened before multiplying:
  // 1000 blocks of 4096 bytes give 4096000.
  freeBytes = static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_bsize);
  hostPath = facts.hostPath;
  return true;
}

std::vector<std::pair<std::string, std::vector<std::string>>> CaseTwins(
    std::string_view dosDirectory) {
  std::vector<std::pair<std::string, std::vector<std::string>>> twins;
  PathFacts facts = LookAtPath(dosDirectory);
  if (!facts.exists || !facts.directory) return twins;
  DIR* dir = Sys().opendir(facts.hostPath.c_str());
  // A directory that cannot be opened gives the same empty result as one without twins.
  if (dir == nullptr) return twins;
  // Keyed by the upper-case spelling and ordered, so the groups come out sorted by name.
  std::map<std::string, std::vector<std::string>> byName;
  while (struct dirent* entry = Sys().readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string upper = name;
    for (char& c : upper) c = AsciiUpper(c);
    byName[upper].push_back(name);
  }
  (void)Sys().closedir(dir);
  for (auto& [upper, names] : byName) {
    if (names.size() < 2) continue;
    // readdir promises no order; sorting keeps the result the same from run to run.
    std::sort(names.begin(), names.end());
    twins.emplace_back(upper, names);
  }
  return twins;
}

std::string ForeignUserNote(std::string_view dosDirectory) {
  uid_t user = Sys().geteuid();
  std::string host;
  struct stat st {};
  // The order of the tests matters: st_uid is read only once stat has filled it.
  if (user == 0 || !HostPathOf(dosDirectory, host) || Sys().stat(host.c_str(), &st) != 0 ||
      st.st_uid == user) {
    return {};
  }
  std::string me = HostUserName(user);
  std::string owner = HostUserName(st.st_uid);
  return "running as user " + me + ", but " + std::string(dosDirectory) + " (" + host +
         ") belongs to " + owner + ": the files this run makes belong to " + me +
         ", which the BBS and the packer, running as " + owner +
         ", may not be able to change; run it as " + owner +
         (st.st_uid == 0 ? ""
                         : " (or as root, which gives each new file the owner of its directory)");
}
