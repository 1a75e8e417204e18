// Reasons of failed host calls.
#include "common/host/host_error.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/host/syscalls.h"

namespace {
// The login name of `uid`, or its number where it has none.
std::string UserName(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  // An unknown user, a failed lookup or an entry too long for the buffer all end in the number.
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}
}  // namespace

std::string HostUserName(unsigned uid) {
  return UserName(static_cast<uid_t>(uid));
}

std::string ErrnoText(int err) {
  return std::strerror(err);
}

std::string HostFailureReason(int err, const std::string& hostPath) {
  // Only these two errors are worth a look at owner and mode.
  bool refused = err == EACCES || err == EPERM;
  return refused ? DeniedReason(err, hostPath) : ErrnoText(err);
}

std::string DeniedReason(int err, const std::string& hostPath) {
  struct stat st {};
  std::string looked = hostPath;
  if (Sys().stat(looked.c_str(), &st) != 0) {
    // A file not made yet: what refused it is its directory.
    std::size_t slash = looked.rfind('/');
    // This errno is the stat's, while `err` stays the caller's. Only a missing file sends the look
    // to its directory.
    if (errno != ENOENT || slash == std::string::npos) return ErrnoText(err);
    // "/a/b" gives "/a", and "/b" gives "/", where cutting at the slash would leave an empty path.
    looked = slash == 0 ? "/" : looked.substr(0, slash);
    if (Sys().stat(looked.c_str(), &st) != 0) return ErrnoText(err);
  }
  bool directory = S_ISDIR(st.st_mode);
  const char* refusal = nullptr;
  // A directory also needs the execute bit, without which names in it can't be reached. Reading is
  // tested first, so a path refused both ways is told as not readable.
  if (Sys().access(looked.c_str(), directory ? R_OK | X_OK : R_OK) != 0) {
    refusal = "not readable by this user";
  } else if (Sys().access(looked.c_str(), directory ? W_OK | X_OK : W_OK) != 0) {
    refusal = "not writable by this user";
  } else {
    return ErrnoText(err);
  }
  char mode[8];
  // The mask drops the file type bits: 0100640 prints as "0640".
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  // Names the directory only when the look moved there from the path asked about.
  std::string what = looked == hostPath ? std::string() : "directory " + looked + " ";
  return what + refusal + " (user " + UserName(Sys().geteuid()) + "; owner " + UserName(st.st_uid) +
         ", mode " + mode + ")";
}
