// The drive table, mapped from the program's settings.
#include "common/dos/drives.h"

#include <climits>

#include <array>

#include "common/dos/dos_path_parts.h"
#include "common/dos/known_directories.h"
#include "common/dos/pstring.h"
#include "common/host/listing_cache.h"
#include "common/host/syscalls.h"

namespace {

// Keeps one drive table, one current drive and the settings' raw values as state shared by the
// whole program. InitDrives fills them, then picks the starting drive by matching the working
// directory against the mapped roots with DriveHolding. The other functions read or replace that
// state, so InitDrives has to succeed before their answers mean anything. Those taking an index do
// not check it: it must lie from 0 to below kDriveCount.
constexpr int kDefaultDrive = 'C' - 'A';

std::array<Drive, kDriveCount> drives;
int currentDrive = kDefaultDrive;
std::array<std::string, kDriveCount> driveVariables;

// getcwd reports a path free of symbolic links, so a root spelled through a link would not match
// it as a prefix unless resolved here.
std::string NormalizeHostRoot(std::string root) {
  char buf[PATH_MAX];
  // A root that cannot be resolved is kept as written.
  if (Sys().realpath(root.c_str(), buf) != nullptr) root = buf;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

}  // namespace

int DriveHolding(const std::string& hostPath, std::string& rest) {
  int best = -1;
  std::size_t bestLen = 0;
  for (int i = 0; i < kDriveCount; ++i) {
    if (!drives[i].mapped) continue;
    const std::string& root = drives[i].root;
    // The character after the root must be a slash: /srv/c holds /srv/c/bbs but not /srv/cd. The
    // root "/" is tested apart because it already ends in that slash.
    bool holds = root == "/" || hostPath == root ||
                 (hostPath.size() > root.size() && hostPath.compare(0, root.size(), root) == 0 &&
                  hostPath[root.size()] == '/');
    // Only a strictly longer root replaces the best one, so of two drives with the same root the
    // lower letter wins.
    if (holds && (best < 0 || root.size() > bestLen)) {
      best = i;
      bestLen = root.size();
    }
  }
  // Under root /srv/c, /srv/c/bbs leaves /bbs and /srv/c itself leaves an empty rest. When no
  // drive matches, rest is not touched.
  if (best >= 0) rest = drives[best].root == "/" ? hostPath : hostPath.substr(bestLen);
  return best;
}

bool InitDrives(const CommonSettings& settings, std::string& problem) {
  ResetKnownDirectories(settings.knownDirectories, settings.listingCache);
  ResetListings(settings.listingCache);
  driveVariables = settings.driveRoots;
  for (int i = 0; i < kDriveCount; ++i) {
    // Clears what an earlier call left, so no old root or current directory survives.
    drives[i] = Drive{};
    const std::string& value = settings.driveRoots[i];
    if (!value.empty()) {
      drives[i].mapped = true;
      drives[i].root = NormalizeHostRoot(value);
    } else if (i == kDefaultDrive) {
      drives[i].mapped = true;
      drives[i].root = "/";
    }
  }
  char buf[PATH_MAX];
  if (Sys().getcwd(buf, sizeof buf) == nullptr) {
    problem = "cannot read the working directory";
    return false;
  }
  std::string cwd = buf;
  std::string rest;
  int best = DriveHolding(cwd, rest);
  if (best < 0) {
    problem = "the working directory " + cwd + " lies on no mapped drive (QUILLMAR_DRIVE_x)";
    return false;
  }
  currentDrive = best;
  // The other drives keep an empty list, which means they start at their root.
  drives[best].current = SplitDosPath(rest);
  return true;
}

char CurrentDrive() {
  return static_cast<char>('A' + currentDrive);
}

char DriveLetterOf(std::string_view dosPath) {
  if (dosPath.size() >= 2 && dosPath[1] == ':') return AsciiUpper(dosPath[0]);
  return CurrentDrive();
}

bool DriveRoot(char letter, std::string& hostRoot) {
  letter = AsciiUpper(letter);
  if (letter < 'A' || letter > 'Z' || !drives[letter - 'A'].mapped) return false;
  hostRoot = drives[letter - 'A'].root;
  return true;
}

std::string CurrentDirectory() {
  std::string out;
  out += CurrentDrive();
  out += ":\\";
  const auto& parts = drives[currentDrive].current;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  return out;
}

const std::string& DriveVariableValue(char letter) {
  // The letter must be A to Z in either case, as the index is not checked.
  return driveVariables[static_cast<std::size_t>(AsciiUpper(letter) - 'A')];
}

const Drive& DriveAt(int index) {
  return drives[index];
}

int CurrentDriveIndex() {
  return currentDrive;
}

void SetCurrentDrive(int index) {
  currentDrive = index;
}

void SetCurrentParts(int index, std::vector<std::string> parts) {
  drives[index].current = std::move(parts);
}
