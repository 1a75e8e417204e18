// Flushes of DOS directories and of the file systems that hold them.
#include "common/dos/durable.h"

#include <sys/stat.h>

#include <string>

#include "common/dos/dos_error.h"
#include "common/dos/dos_path_parts.h"
#include "common/dos/path_resolver.h"
#include "common/host/directory_flush.h"
#include "common/host/syscalls.h"

namespace {

// `flush` on the open directory; its failure is the one left pending.
template <typename Flush>
bool FlushThroughDirectory(std::string_view dosDirectory, Flush flush) {
  std::string dos = WithoutTrailingBackslashes(dosDirectory);
  std::string host;
  std::uint16_t err = ResolveExisting(dos, host);
  if (err != kDosOk) {
    SetResolveError(err, dos);
    return false;
  }
  int failure = 0;
  if (FlushThroughHostDirectory(host, flush, failure)) return true;
  SetHostError(failure, host);
  return false;
}

}  // namespace

bool FlushDirectory(std::string_view dosDirectory) {
  return FlushThroughDirectory(dosDirectory, [](int fd) { return Sys().fsync(fd); });
}

bool FlushFileSystemOf(std::string_view dosDirectory) {
  return FlushThroughDirectory(dosDirectory, [](int fd) { return Sys().syncfs(fd); });
}

bool FileSystemIdOf(std::string_view dosDirectory, std::uint64_t& id) {
  std::string host;
  struct stat st {};
  if (ResolveExisting(WithoutTrailingBackslashes(dosDirectory), host) != kDosOk ||
      Sys().stat(host.c_str(), &st) != 0) {
    DiscardIoError();
    return false;
  }
  id = static_cast<std::uint64_t>(st.st_dev);
  return true;
}

void FileSystemFlushes::Add(std::string_view dosDirectory) {
  for (const auto& [directory, index] : directories_) {
    if (directory == dosDirectory) {
      systems_[index].pending = true;
      return;
    }
  }
  System system;
  system.known = FileSystemIdOf(dosDirectory, system.id);
  system.through = std::string(dosDirectory);
  std::size_t index = systems_.size();
  for (std::size_t i = 0; system.known && i < systems_.size(); ++i) {
    if (systems_[i].known && systems_[i].id == system.id) index = i;
  }
  if (index == systems_.size()) systems_.push_back(system);
  systems_[index].pending = true;
  directories_.emplace_back(std::string(dosDirectory), index);
}

bool FileSystemFlushes::FlushAll() {
  bool all = true;
  for (System& system : systems_) {
    if (!system.pending) continue;
    system.pending = false;
    system.flushed = FlushFileSystemOf(system.through);
    system.failure = system.flushed ? std::string() : LastFailureReason();
    DiscardIoError();
    all = all && system.flushed;
  }
  return all;
}

const FileSystemFlushes::System* FileSystemFlushes::SystemOf(std::string_view dosDirectory) const {
  for (const auto& [directory, index] : directories_) {
    if (directory == dosDirectory) return &systems_[index];
  }
  return nullptr;
}

bool FileSystemFlushes::Flushed(std::string_view dosDirectory) const {
  const System* system = SystemOf(dosDirectory);
  return system != nullptr && system->flushed;
}

std::string FileSystemFlushes::FailureOf(std::string_view dosDirectory) const {
  const System* system = SystemOf(dosDirectory);
  return system == nullptr ? std::string() : system->failure;
}
