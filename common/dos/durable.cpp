// Flushes of DOS directories and of the file systems that hold them.
#include "common/dos/durable.h"

#include <sys/stat.h>

#include <cerrno>

#include <string>

#include "common/dos/dos_error.h"
#include "common/dos/dos_path_parts.h"
#include "common/dos/path_resolver.h"
#include "common/host/directory_flush.h"
#include "common/host/syscalls.h"

namespace {

// `flush` on the open directory.
template <typename Flush>
DosStatus FlushThroughDirectory(std::string_view dosDirectory, Flush flush) {
  // Resolving and any failure message both use the trimmed name.
  std::string dos = WithoutTrailingBackslashes(dosDirectory);
  DosResult<std::string> host = ResolveExisting(dos);
  if (!host) return ResolveFailure(host.Failure(), dos);
  int failure = 0;
  if (FlushThroughHostDirectory(host.Value(), flush, failure)) return {};
  return HostFailure(failure, host.Value());
}

}  // namespace

DosStatus FlushDirectory(std::string_view dosDirectory) {
  // On a directory, fsync covers its entries, not the contents of the files they name.
  return FlushThroughDirectory(dosDirectory, [](int fd) { return Sys().fsync(fd); });
}

DosStatus FlushFileSystemOf(std::string_view dosDirectory) {
  return FlushThroughDirectory(dosDirectory, [](int fd) { return Sys().syncfs(fd); });
}

DosResult<std::uint64_t> FileSystemIdOf(std::string_view dosDirectory) {
  std::string dos = WithoutTrailingBackslashes(dosDirectory);
  DosResult<std::string> host = ResolveExisting(dos);
  if (!host) return ResolveFailure(host.Failure(), dos);
  struct stat st {};
  if (Sys().stat(host.Value().c_str(), &st) != 0) return HostFailure(errno, host.Value());
  // The device number is equal for all directories on one mounted file system, which lets Add
  // group them.
  return static_cast<std::uint64_t>(st.st_dev);
}

void FileSystemFlushes::Add(std::string_view dosDirectory) {
  for (const auto& [directory, index] : directories_) {
    // Compared as written, so another spelling of the same directory gets its own entry, though
    // normally with the same index.
    if (directory == dosDirectory) {
      systems_[index].pending = true;
      return;
    }
  }
  System system;
  DosResult<std::uint64_t> id = FileSystemIdOf(dosDirectory);
  // A system without a known id never matches another in the search below, so it is always added
  // separately.
  system.known = id.Ok();
  if (id) system.id = id.Value();
  system.through = std::string(dosDirectory);
  // Starts one past the end, meaning no match. If D:\A and D:\B share a device, the first adds
  // system 0 and the second finds 0, so both need one flush.
  std::size_t index = systems_.size();
  for (std::size_t i = 0; system.known && i < systems_.size(); ++i) {
    if (systems_[i].known && systems_[i].id == system.id) index = i;
  }
  if (index == systems_.size()) systems_.push_back(system);
  systems_[index].pending = true;
  // An index is stored because a pointer would dangle once systems_ grows.
  directories_.emplace_back(std::string(dosDirectory), index);
}

DosStatus FileSystemFlushes::FlushAll() {
  DosStatus all;
  for (System& system : systems_) {
    if (!system.pending) continue;
    // Cleared before the outcome is known, so a failed flush is tried again only after another
    // Add.
    system.pending = false;
    DosStatus flushed = FlushFileSystemOf(system.through);
    system.flushed = flushed.Ok();
    system.failure = flushed ? DosFailure{} : flushed.Failure();
    // Keeps the first failure but goes on, so one bad file system does not stop the others from
    // being flushed.
    if (all && !flushed) all = flushed;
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
  // This is the result of the system's latest flush; a FlushAll that skips the system leaves it as
  // it was.
  return system != nullptr && system->flushed;
}

DosFailure FileSystemFlushes::FailureOf(std::string_view dosDirectory) const {
  const System* system = SystemOf(dosDirectory);
  return system == nullptr ? DosFailure{} : system->failure;
}
