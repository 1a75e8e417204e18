// A temporary host tree with DOS drives mapped onto it, for the tests of the host layer.
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/dos_error.h"
#include "common/dos_file.h"
#include "common/dos_path.h"
#include "common/syscalls.h"

namespace hosttest {

// Every test starts with no drive mapped but C:, which is `c_`; D: is `d_` when a test maps it.
// The environment, the working directory, the drive table and the system-call table are put
// back afterwards.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      std::string var = DriveVariable(letter);
      const char* old = std::getenv(var.c_str());
      savedDrives_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(var.c_str());
    }
    if (const char* old = std::getenv("PATH")) savedPath_ = old;
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    savedCwd_ = cwd;

    std::string pattern = (std::filesystem::temp_directory_path() / "hosttest.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = std::filesystem::canonical(pattern).string();
    c_ = root_ + "/c";
    d_ = root_ + "/d";
    MakeDir(c_);
    MakeDir(d_);
    MapDrive('C', c_);
    DiscardIoError();
  }

  void TearDown() override {
    Sys() = RealSysCalls();
    DiscardIoError();
    EXPECT_EQ(::chdir(savedCwd_.c_str()), 0);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      const auto& old = savedDrives_[static_cast<std::size_t>(letter - 'A')];
      std::string var = DriveVariable(letter);
      if (old) {
        ::setenv(var.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(var.c_str());
      }
    }
    if (savedPath_) {
      ::setenv("PATH", savedPath_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    std::string ignored;
    InitDrives(ignored);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static std::string DriveVariable(char letter) { return std::string("QUILLMAR_DRIVE_") + letter; }

  static void MapDrive(char letter, const std::string& hostDir) {
    ::setenv(DriveVariable(letter).c_str(), hostDir.c_str(), 1);
  }

  // Makes `hostDir` the working directory and maps the drives afresh; true when a drive holds it.
  static bool StartIn(const std::string& hostDir, std::string* problem = nullptr) {
    if (::chdir(hostDir.c_str()) != 0) return false;
    std::string reason;
    bool ok = InitDrives(reason);
    if (problem) *problem = reason;
    return ok;
  }

  static void MakeDir(const std::string& hostDir) { std::filesystem::create_directories(hostDir); }

  static void WriteHostFile(const std::string& hostPath, const std::string& bytes) {
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  static std::string ReadHostFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static bool HostExists(const std::string& hostPath) {
    struct stat st {};
    return ::lstat(hostPath.c_str(), &st) == 0;
  }

  // Clears the owner write bit: read-only in the DOS sense.
  static void MakeReadOnly(const std::string& hostPath) {
    ASSERT_EQ(::chmod(hostPath.c_str(), 0444), 0);
  }

  // The names of a host directory as they are on disk.
  static std::vector<std::string> HostNames(const std::string& hostDir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(hostDir)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The whole file as the layer opens it; nullopt when it cannot be opened.
  static std::optional<std::string> ReadDos(std::string_view dosName) {
    DosFile file;
    if (!file.OpenExisting(dosName, 1)) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(file.ByteSize()), '\0');
    file.BlockRead(reinterpret_cast<std::uint8_t*>(bytes.data()),
                   static_cast<std::uint32_t>(bytes.size()));
    return bytes;
  }

  std::string root_;
  std::string c_;
  std::string d_;

 private:
  std::vector<std::optional<std::string>> savedDrives_;
  std::optional<std::string> savedPath_;
  std::string savedCwd_;
};

}  // namespace hosttest
