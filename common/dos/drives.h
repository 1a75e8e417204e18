// The drive table: the drives mapped onto host directories and each drive's current directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/dos/common_settings.h"

// Maps the drives the settings give (C: defaults to the host root), switches the lookups'
// devices as they say, and makes current the drive that holds the host working directory.
// False, with the reason, when no drive does.
[[nodiscard]] bool InitDrives(const CommonSettings& settings, std::string& problem);

// 'A'..'Z'.
char CurrentDrive();

// The drive a DOS path names, upper case, else the current drive.
char DriveLetterOf(std::string_view dosPath);

// The host directory of a mapped drive; false when the drive is not mapped.
[[nodiscard]] bool DriveRoot(char letter, std::string& hostRoot);

// "C:\BBS", or "C:\" at a root.
std::string CurrentDirectory();

// The host directory the settings named for a drive, as given (empty: none), for a check of
// the set-up.
const std::string& DriveVariableValue(char letter);

// One drive of the table, for the resolver.
struct Drive {
  bool mapped = false;
  std::string root;                  // host directory, no trailing slash except "/"
  std::vector<std::string> current;  // host names of the current directory, from the root
};
constexpr int kDriveCount = CommonSettings::kDriveCount;

// Drive 0 is A:.
const Drive& DriveAt(int index);
int CurrentDriveIndex();
void SetCurrentDrive(int index);
void SetCurrentParts(int index, std::vector<std::string> parts);

// The mapped drive whose root holds the host path (the longest root wins), and the rest of the
// path below that root; -1 when no drive holds it.
int DriveHolding(const std::string& hostPath, std::string& rest);
