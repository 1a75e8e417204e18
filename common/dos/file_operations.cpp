// Files by name on the host: resolved, refused as DOS refuses them, and followed by the
// listings.
#include "common/dos/file_operations.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "common/dos/dos_error.h"
#include "common/dos/dos_file.h"
#include "common/dos/read_only.h"
#include "common/host/listing_cache.h"
#include "common/host/syscalls.h"

namespace {

void SplitHostPath(const std::string& hostPath, std::string& dir, std::string& name) {
  std::size_t slash = hostPath.rfind('/');
  dir = slash == 0 ? "/" : hostPath.substr(0, slash);
  name = hostPath.substr(slash + 1);
}

}  // namespace

bool DeleteFile(std::string_view dosName) {
  std::string host;
  std::uint16_t err = ResolveExisting(dosName, host);
  if (err != kDosOk) {
    SetResolveError(err, dosName);
    return false;
  }
  struct stat st {};
  if (Sys().stat(host.c_str(), &st) != 0) {
    SetIoError(DosErrorFromErrno(errno), host, ErrnoText(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode) || ReadOnlyMode(st)) {
    SetIoError(kDosAccessDenied, host, DeniedBecause(0, st));
    return false;
  }
  std::string dir, name;
  SplitHostPath(host, dir, name);
  NoteChangeComing(dir);
  if (Sys().unlink(host.c_str()) != 0) {
    SetHostError(errno, host);
    return false;
  }
  NoteEntryRemoved(dir, name);
  return true;
}

bool RenameFile(std::string_view from, std::string_view to) {
  std::string fromHost;
  std::uint16_t err = ResolveExisting(from, fromHost);
  if (err != kDosOk) {
    SetResolveError(err, from);
    return false;
  }
  std::string toDir, toName;
  err = ResolveForCreate(to, toDir, toName);
  if (err != kDosOk) {
    SetResolveError(err, to);
    return false;
  }
  std::string toHost = JoinHost(toDir, toName);
  struct stat st {};
  bool existed = Sys().stat(toHost.c_str(), &st) == 0;
  if (existed && (S_ISDIR(st.st_mode) || ReadOnlyMode(st))) {
    SetIoError(kDosAccessDenied, toHost, DeniedBecause(0, st));
    return false;
  }
  std::string fromDir, fromName;
  SplitHostPath(fromHost, fromDir, fromName);
  NoteChangeComing(fromDir);
  if (toDir != fromDir) NoteChangeComing(toDir);
  if (Sys().rename(fromHost.c_str(), toHost.c_str()) != 0) {
    SetHostError(errno, toHost);
    return false;
  }
  NoteEntryRemoved(fromDir, fromName);
  if (!existed) NoteEntryAdded(toDir, toName);
  return true;
}

Lookup LookForPath(std::string_view dosName) {
  std::string host;
  std::uint16_t err = ResolveExisting(dosName, host);
  if (err == kDosOk) return Lookup::kFound;
  if (IsNotFound(err)) return Lookup::kMissing;
  return Lookup::kUnknown;
}

Lookup FileSizeOf(std::string_view dosName, std::uint64_t& size) {
  size = 0;
  DosFile file;
  if (!file.OpenForReading(dosName, 1)) {
    return IsNotFound(TakeIoError()) ? Lookup::kMissing : Lookup::kUnknown;
  }
  std::int64_t bytes = file.ByteSize();
  (void)file.Close();  // read only
  if (bytes < 0) return Lookup::kUnknown;
  size = static_cast<std::uint64_t>(bytes);
  return Lookup::kFound;
}
