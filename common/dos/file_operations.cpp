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

// Deletes, renames and looks up files by DOS name. The two changing operations keep one order:
// resolve, refuse a directory or read-only file that would be lost, announce the change to the
// listings, make the system call, and record the new state only if it succeeded. The lookups
// separate missing from unknown, so that a failure is not taken for absence.
void SplitHostPath(const std::string& hostPath, std::string& dir, std::string& name) {
  std::size_t slash = hostPath.rfind('/');
  // For /x.dat the slash is at 0 and the part before it would be empty, so the directory is given
  // as "/".
  dir = slash == 0 ? "/" : hostPath.substr(0, slash);
  name = hostPath.substr(slash + 1);
}

}  // namespace

DosStatus DeleteFile(std::string_view dosName) {
  DosResult<std::string> resolved = ResolveExisting(dosName);
  if (!resolved) return ResolveFailure(resolved.Failure(), dosName);
  const std::string& host = resolved.Value();
  struct stat st {};
  if (Sys().stat(host.c_str(), &st) != 0) {
    return DosFailure{DosErrorFromErrno(errno), host, ErrnoText(errno)};
  }
  // The host's unlink goes by the directory's permissions, not the file's own mode, so a read-only
  // file has to be refused here.
  if (S_ISDIR(st.st_mode) || ReadOnlyMode(st)) {
    return DosFailure{kDosAccessDenied, host, DeniedBecause(0, st)};
  }
  std::string dir, name;
  SplitHostPath(host, dir, name);
  NoteChangeComing(dir);
  if (Sys().unlink(host.c_str()) != 0) return HostFailure(errno, host);
  NoteEntryRemoved(dir, name);
  return {};
}

DosStatus RenameFile(std::string_view from, std::string_view to) {
  DosResult<std::string> fromResolved = ResolveExisting(from);
  if (!fromResolved) return ResolveFailure(fromResolved.Failure(), from);
  const std::string& fromHost = fromResolved.Value();
  DosResult<HostPlace> toPlace = ResolveForCreate(to);
  if (!toPlace) return ResolveFailure(toPlace.Failure(), to);
  // These names refer into toPlace, which must outlive them.
  const auto& [toDir, toName] = toPlace.Value();
  std::string toHost = JoinHost(toDir, toName);
  struct stat st {};
  // Asked before the rename, since afterwards the target exists either way.
  bool existed = Sys().stat(toHost.c_str(), &st) == 0;
  // The host's rename would silently replace a read-only file.
  if (existed && (S_ISDIR(st.st_mode) || ReadOnlyMode(st))) {
    return DosFailure{kDosAccessDenied, toHost, DeniedBecause(0, st)};
  }
  std::string fromDir, fromName;
  SplitHostPath(fromHost, fromDir, fromName);
  NoteChangeComing(fromDir);
  if (toDir != fromDir) NoteChangeComing(toDir);
  if (Sys().rename(fromHost.c_str(), toHost.c_str()) != 0) return HostFailure(errno, toHost);
  NoteEntryRemoved(fromDir, fromName);
  // A replaced target already had its name in the directory, so only a new name is added.
  if (!existed) NoteEntryAdded(toDir, toName);
  return {};
}

Looked<Present> LookForPath(std::string_view dosName) {
  DosResult<std::string> resolved = ResolveExisting(dosName);
  // A directory counts as present too, as only the name is resolved.
  if (resolved) return Looked<Present>::Found({});
  if (IsNotFound(resolved.Failure().code)) return Looked<Present>::Missing();
  return Looked<Present>::Unknown(resolved.Failure());
}

Looked<std::uint64_t> FileSizeOf(std::string_view dosName) {
  DosFile file;
  // A record size of 1 serves here because the size is then asked for in bytes.
  DosStatus opened = file.OpenForReading(dosName, 1);
  if (!opened) {
    if (IsNotFound(opened.Code())) return Looked<std::uint64_t>::Missing();
    return Looked<std::uint64_t>::Unknown(opened.Failure());
  }
  DosResult<std::uint64_t> bytes = file.ByteSize();
  (void)file.Close();  // read only
  if (!bytes) return Looked<std::uint64_t>::Unknown(bytes.Failure());
  return Looked<std::uint64_t>::Found(bytes.Value());
}
