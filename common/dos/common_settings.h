// What the program's own environment variables set for the layers below it. The program reads
// them and hands them down; nothing here reads the environment for them.
#pragma once

#include <array>
#include <string>

struct CommonSettings {
  static constexpr int kDriveCount = 26;  // A: to Z:
  // The host directory each drive is mapped onto (QUILLMAR_DRIVE_A..Z), as given; empty where
  // the variable is unset or empty.
  std::array<std::string, kDriveCount> driveRoots;
  // The speed devices of the lookups, each with a switch to turn it off, so that what each buys
  // can be measured and a fault blamed on one can be ruled out.
  bool listingCache = true;      // VANTOMIR_NO_LISTING_CACHE: every lookup asks the disk
  bool knownDirectories = true;  // VANTOMIR_NO_KNOWN_DIRECTORIES: every path walked
  std::string logPath;           // VANTOMIR_LOG: the host file of the run log; empty: none
};
