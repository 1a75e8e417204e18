// Drives, per-drive current directories and case-insensitive names: DOS paths onto the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Maps the drives from QUILLMAR_DRIVE_A..Z (C: defaults to the host root) and makes current
// the drive that holds the host working directory. False, with the reason, when no drive does.
[[nodiscard]] bool InitDrives(std::string& problem);

// 'A'..'Z'.
char CurrentDrive();

// The drive a DOS path names, upper case, else the current drive.
char DriveLetterOf(std::string_view dosPath);

// The host directory of a mapped drive; false when the drive is not mapped.
[[nodiscard]] bool DriveRoot(char letter, std::string& hostRoot);

// "C:\BBS", or "C:\" at a root.
std::string CurrentDirectory();

// Changes drive (when the path has a letter and that drive exists) and then directory.
// A failure leaves error 3 pending.
[[nodiscard]] bool ChangeDirectory(std::string_view dosPath);

// A DOS directory path without its trailing backslashes, a drive root ("C:\\", "\\") kept whole.
std::string WithoutTrailingBackslashes(std::string_view dosPath);

// Host path of an existing file or directory; 0, or the DOS error (2 last component missing,
// 3 a directory on the way or the drive missing). Any other code means the look itself failed
// (a listing or a stat of the host): whether the path is there is unknown, and the failure is
// left pending with its host path and reason.
[[nodiscard]] std::uint16_t ResolveExisting(std::string_view dosPath, std::string& hostPath);

// The host path that a DOS path names: what exists spelled as on disk, the rest as written.
// False when its drive is not mapped or it names nothing (a NUL in it).
[[nodiscard]] bool HostPathOf(std::string_view dosPath, std::string& hostPath);

// Leaves `code` pending for a DOS path that did not resolve, with its host path and the reason
// (no such file or directory, not a directory, a drive that is not mapped). A code other than 2
// and 3 is a failed look, whose own reason is pending already and stays.
void SetResolveError(std::uint16_t code, std::string_view dosPath);

// Host path of a file for a caller that opens it at once, without a look at the disk: true
// when the path is absolute, lies in the directory resolved last and names an entry that the
// directory's listing holds in one spelling. The open tells whether it is still there; when
// it is not, ResolveExisting has the answer.
[[nodiscard]] bool ResolveListed(std::string_view dosPath, std::string& hostPath);

// For a new file in a directory resolved moments ago, without a look at the disk: its host
// directory, its name in lower case and its name as written, when the path is absolute and
// the directory's listing holds no entry of that name in any spelling. Names another program
// may have added since the listing was read are for the caller to look for; the create itself
// is exclusive, and then the caller calls NoteEntryAdded.
struct ListedTarget {
  bool found = false;  // false: the careful way (ResolveForCreate) must decide
  std::string hostDir, name, asWritten;
};
[[nodiscard]] ListedTarget ResolveListedForCreate(std::string_view dosPath);

// Host directory and name for a file to create: the directories must exist; an existing entry
// in another case is reused, a new one gets its name in lower case.
[[nodiscard]] std::uint16_t ResolveForCreate(std::string_view dosPath, std::string& hostDir,
                                             std::string& name);

// Splits a DOS path into the host directory that holds its last component and that component
// as written (for searches with wildcards). 3 when the directory does not exist.
[[nodiscard]] std::uint16_t ResolveParent(std::string_view dosPath, std::string& hostDir,
                                          std::string& lastName);

// The answer of a look for a name: a fact, or unknown when the look itself failed (a listing or
// a stat of the host that did not answer). Unknown is never to be taken as absent.
enum class Lookup { kFound, kMissing, kUnknown };

struct EntryFound {
  Lookup lookup = Lookup::kMissing;
  std::string actual;       // the entry's name on the host, when found
  std::uint16_t error = 0;  // unknown: the DOS code of the failure, left pending with its reason
};

// The entry of `hostDir` that `name` names, exact case first, then without regard to ASCII
// case. Costs about one system call for a name that does not exist.
[[nodiscard]] EntryFound FindInDirectory(const std::string& hostDir, std::string_view name);

// The value of an environment variable; PATH comes in DOS form, joined with ";".
std::string GetEnvironment(std::string_view name);

// A host directory and a name in it, joined with one '/'.
inline std::string JoinHost(const std::string& hostDir, std::string_view name) {
  std::string out = hostDir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// A directory as DOS tells two apart: without regard to case or to trailing backslashes, a
// relative one taken from the current directory of its drive, so that two names of one
// directory give the same key.
std::string DirectoryKey(std::string_view dosDirectory);
