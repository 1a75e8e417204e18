// The one temporary drive of the tests and fuzzers: a fresh directory mapped as drive C: and
// made current, with the drive variables, the switches of the speed devices, PATH and the working
// directory put back afterwards.
#pragma once

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/dos/dos_error.h"
#include "common/dos/drives.h"
#include "tests/support/temp_dir.h"
#include "vantomir/driver/options.h"

namespace support {

class TempDrive {
 public:
  // No drive is mapped but C:, onto the new directory, which is the working directory.
  explicit TempDrive(const std::string& prefix = "quillmar-drive") : dir_(prefix) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      std::string var = DriveVariable(letter);
      const char* old = std::getenv(var.c_str());
      savedDrives_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(var.c_str());
    }
    for (const char* var : kDeviceSwitches) {
      const char* old = std::getenv(var);
      savedSwitches_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
    }
    if (const char* old = std::getenv("PATH")) savedPath_ = old;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) savedCwd_ = cwd;
    Map('C', dir_.path());
    ok_ = StartIn(dir_.path(), &problem_);
  }
  ~TempDrive() {
    if (!savedCwd_.empty()) (void)::chdir(savedCwd_.c_str());
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      const auto& old = savedDrives_[static_cast<std::size_t>(letter - 'A')];
      if (old) {
        ::setenv(DriveVariable(letter).c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(DriveVariable(letter).c_str());
      }
    }
    for (std::size_t i = 0; i < std::size(kDeviceSwitches); ++i) {
      if (savedSwitches_[i]) {
        ::setenv(kDeviceSwitches[i], savedSwitches_[i]->c_str(), 1);
      } else {
        ::unsetenv(kDeviceSwitches[i]);
      }
    }
    if (savedPath_) {
      ::setenv("PATH", savedPath_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    std::string ignored;
    (void)InitDrives(SettingsFromEnvironment(), ignored);
  }
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  // Whether the drives could be mapped at the start, and why not.
  bool ok() const { return ok_; }
  const std::string& problem() const { return problem_; }
  // The host directory of drive C:, and a host path under it.
  const std::string& root() const { return dir_.path(); }
  std::string Host(const std::string& relative) const { return dir_.Host(relative); }

  static std::string DriveVariable(char letter) { return std::string("QUILLMAR_DRIVE_") + letter; }

  // Maps a drive for the next StartIn.
  static void Map(char letter, const std::string& hostDir) {
    ::setenv(DriveVariable(letter).c_str(), hostDir.c_str(), 1);
  }

  // The variables that switch the speed devices of the lookups off. The tests run with them as
  // the environment has them, so that the whole suite can be run with a device off; a test of
  // what a device saves turns them all on for its next StartIn.
  static constexpr const char* kDeviceSwitches[] = {"VANTOMIR_NO_LISTING_CACHE",
                                                    "VANTOMIR_NO_KNOWN_DIRECTORIES"};
  static void AllDevicesOn() {
    for (const char* var : kDeviceSwitches) ::unsetenv(var);
  }

  // Makes `hostDir` the working directory and maps the drives afresh from the environment, as
  // vantomir reads it; true when a drive holds it.
  static bool StartIn(const std::string& hostDir, std::string* problem = nullptr) {
    if (::chdir(hostDir.c_str()) != 0) return false;
    std::string reason;
    bool ok = InitDrives(SettingsFromEnvironment(), reason);
    if (problem) *problem = reason;
    return ok;
  }

 private:
  TempDir dir_;
  std::vector<std::optional<std::string>> savedDrives_;
  std::vector<std::optional<std::string>> savedSwitches_;
  std::optional<std::string> savedPath_;
  std::string savedCwd_;
  std::string problem_;
  bool ok_ = false;
};

}  // namespace support
