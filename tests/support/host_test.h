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

#include "common/dos/dos_error.h"
#include "common/dos/dos_file.h"
#include "common/dos/file_operations.h"
#include "common/dos/path_resolver.h"
#include "common/dos/whole_file.h"
#include "common/host/syscalls.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_drive.h"

namespace hosttest {

// ResolveExisting's answer as its code, the host path it found put in `hostPath`.
inline std::uint16_t ResolvedCode(std::string_view dosPath, std::string& hostPath) {
  DosResult<std::string> resolved = ResolveExisting(dosPath);
  if (!resolved) return resolved.Failure().code;
  hostPath = resolved.Value();
  return kDosOk;
}

// Whether a look finds the path; a failed look counts as not found, which only a test may do.
inline bool PathFound(std::string_view dosName) {
  return LookForPath(dosName).IsFound();
}

// One new file made as the scan makes its files: a batch of one, flushed, then named `dosName`
// (a path with its directory); UnnamedFilesBatch::Place's answer.
inline DosStatus PlaceOneFileAnswer(const std::string& dosName, const std::uint8_t* data,
                                    std::size_t size, std::string_view temporaryName) {
  UnnamedFilesBatch batch;
  batch.Start(dosName.substr(0, dosName.find_last_of("\\/") + 1));
  batch.Add(data, size);
  bool flushedAll = false;
  DosStatus durable = batch.MakeDurable(flushedAll);
  EXPECT_TRUE(durable) << (durable ? std::string() : durable.Failure().Reason());
  return batch.Place(0, dosName, temporaryName);
}

// The code PlaceOneFileAnswer answers.
inline std::uint16_t PlaceOneFile(const std::string& dosName, const std::uint8_t* data,
                                  std::size_t size, std::string_view temporaryName) {
  return PlaceOneFileAnswer(dosName, data, size, temporaryName).Code();
}

inline std::uint16_t PlaceOneFile(const std::string& dosName, std::string_view bytes,
                                  std::string_view temporaryName) {
  return PlaceOneFile(dosName, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                      temporaryName);
}

// Every test starts with no drive mapped but C:, which is `c_`; D: is `d_` when a test maps it.
// The environment, the working directory, the drive table and the system-call table are put
// back afterwards.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok()) << drive_.problem();
    root_ = drive_.root();
    c_ = root_ + "/c";
    d_ = root_ + "/d";
    MakeDir(c_);
    MakeDir(d_);
    MapDrive('C', c_);
  }

  static std::string DriveVariable(char letter) {
    return support::TempDrive::DriveVariable(letter);
  }

  static void MapDrive(char letter, const std::string& hostDir) {
    support::TempDrive::Map(letter, hostDir);
  }

  // Makes `hostDir` the working directory and maps the drives afresh; true when a drive holds it.
  static bool StartIn(const std::string& hostDir, std::string* problem = nullptr) {
    return support::TempDrive::StartIn(hostDir, problem);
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
    std::string bytes(static_cast<std::size_t>(file.ByteSize().Value()), '\0');
    (void)file.BlockRead(reinterpret_cast<std::uint8_t*>(bytes.data()),
                         static_cast<std::uint32_t>(bytes.size()));
    return bytes;
  }

  // Declared first so that the system-call table is put back before the drive goes.
  support::TempDrive drive_{"hosttest"};
  support::ScopedSysCalls sys_;
  std::string root_;
  std::string c_;
  std::string d_;
};

}  // namespace hosttest
