// The open-file limit of the process, through the system-call seam.
#include "common/host/open_file_limit.h"

#include "common/host/syscalls.h"

void RaiseOpenFileLimit() {
  struct rlimit limit {};
  if (Sys().getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)Sys().setrlimit(RLIMIT_NOFILE, &limit);
}
