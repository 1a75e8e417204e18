// What the fuzz targets share: a check that ends the run loudly, and a temporary drive C:.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/dos/dos_error.h"
#include "common/dos/dos_file.h"
#include "tests/support/temp_drive.h"

// libFuzzer keeps an input that aborts as a crash, so a broken promise is found like a fault.
#define FUZZ_CHECK(condition)                                                                   \
  do {                                                                                          \
    if (!(condition)) {                                                                         \
      std::fprintf(stderr, "FUZZ_CHECK failed: %s at %s:%d\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                             \
    }                                                                                           \
  } while (0)

namespace fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A fresh host directory mapped as drive C: and made current, for the readers that take a
// file; made once per fuzzing process and removed when it ends.
class FuzzDrive {
 public:
  static FuzzDrive& Get() {
    static FuzzDrive drive;
    return drive;
  }

  const std::string& root() const { return drive_.root(); }

  // Replaces the file C:\<name> by `bytes`, through the host layer so that it knows.
  void WriteFile(std::string_view name, const std::uint8_t* bytes, std::size_t size) {
    std::string dosName = "C:\\" + std::string(name);
    DosFile file;
    FUZZ_CHECK(file.Create(dosName, 1).Ok());
    FUZZ_CHECK(file.BlockWrite(bytes, static_cast<std::uint32_t>(size)).records == size);
    FUZZ_CHECK(file.Close().Ok());
  }

  // Whether a host path that the layer resolved stays on the drive: no NUL that the system
  // would cut it at, and no step above the drive's root.
  bool Holds(const std::string& hostPath) const {
    const std::string& base = root();
    if (hostPath.find('\0') != std::string::npos) return false;
    if (hostPath != base && hostPath.compare(0, base.size() + 1, base + "/") != 0) {
      return false;
    }
    std::string_view rest(hostPath);
    rest.remove_prefix(base.size());
    for (std::size_t at = rest.find("/.."); at != std::string_view::npos;
         at = rest.find("/..", at + 1)) {
      if (at + 3 == rest.size() || rest[at + 3] == '/') return false;
    }
    return true;
  }

  FuzzDrive(const FuzzDrive&) = delete;
  FuzzDrive& operator=(const FuzzDrive&) = delete;

 private:
  // The layer takes its current directory from the host once; going back afterwards keeps
  // libFuzzer's relative corpus and artifact paths working.
  FuzzDrive() : back_(std::filesystem::current_path()) {
    FUZZ_CHECK(drive_.ok());
    std::filesystem::current_path(back_);
  }

  std::filesystem::path back_;
  support::TempDrive drive_{"quillmar-fuzz"};
};

}  // namespace fuzz
