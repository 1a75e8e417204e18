// The owner of a DOS directory set against the run's user.
#include "common/dos/foreign_user.h"

#include <sys/stat.h>

#include "common/dos/dos_error.h"
#include "common/dos/path_resolver.h"
#include "common/host/syscalls.h"

// Sets the effective user against the owner of the directory's host path and words a warning only
// when the two differ.
std::string ForeignUserNote(std::string_view dosDirectory) {
  uid_t user = Sys().geteuid();
  std::string host;
  struct stat st {};
  // The order matters: root leaves before the path is resolved, and st_uid means something only
  // once stat has succeeded.
  if (user == 0 || !HostPathOf(dosDirectory, host) || Sys().stat(host.c_str(), &st) != 0 ||
      st.st_uid == user) {
    return {};
  }
  std::string me = HostUserName(user);
  std::string owner = HostUserName(st.st_uid);
  // With uid 0 as owner the closing hint is dropped, as running as the owner is then already
  // running as root.
  return "running as user " + me + ", but " + std::string(dosDirectory) + " (" + host +
         ") belongs to " + owner + ": the files this run makes belong to " + me +
         ", which the BBS and the packer, running as " + owner +
         ", may not be able to change; run it as " + owner +
         (st.st_uid == 0 ? ""
                         : " (or as root, which gives each new file the owner of its directory)");
}
