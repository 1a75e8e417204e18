// A temporary host directory mapped as drive C: and made current, for tests that touch files.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>

#include "common/dos_error.h"
#include "common/dos_path.h"

class TempDrive {
 public:
  TempDrive() {
    char pattern[] = "/tmp/formats_test_XXXXXX";
    root_ = ::mkdtemp(pattern);
    if (const char* old = std::getenv("QUILLMAR_DRIVE_C")) oldDrive_ = old;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) oldCwd_ = cwd;
    ::setenv("QUILLMAR_DRIVE_C", root_.c_str(), 1);
    ok_ = ::chdir(root_.c_str()) == 0 && InitDrives(problem_);
    DiscardIoError();
  }
  ~TempDrive() {
    if (!oldCwd_.empty() && ::chdir(oldCwd_.c_str()) != 0) oldCwd_.clear();
    if (oldDrive_) {
      ::setenv("QUILLMAR_DRIVE_C", oldDrive_->c_str(), 1);
    } else {
      ::unsetenv("QUILLMAR_DRIVE_C");
    }
    std::string ignored;
    InitDrives(ignored);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    DiscardIoError();
  }
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  bool ok() const { return ok_; }
  const std::string& problem() const { return problem_; }
  // Host path of a path relative to the root of drive C:.
  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }

 private:
  std::string root_;
  std::optional<std::string> oldDrive_;
  std::string oldCwd_;
  std::string problem_;
  bool ok_ = false;
};
