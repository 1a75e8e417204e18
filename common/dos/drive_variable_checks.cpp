// Drive variables that name no directory, told as values or on the console.
#include "common/dos/drive_variable_checks.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/dos/dos_error.h"
#include "common/dos/drives.h"
#include "common/host/console.h"
#include "common/host/syscalls.h"

// Looks at the drive values as InitDrives kept them and builds one message for each that stat
// cannot reach or that is no directory. The console writer only wraps those messages, so before
// InitDrives has run both find nothing to report.
std::vector<std::string> DriveVariableProblems() {
  std::vector<std::string> problems;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string name = std::string("QUILLMAR_DRIVE_") + letter;
    const std::string& value = DriveVariableValue(letter);
    // A drive without a setting is skipped, even C:, which then stands on the host root.
    if (value.empty()) continue;
    std::string said = name + " names " + value + ", which ";
    struct stat st {};
    if (Sys().stat(value.c_str(), &st) != 0) {
      // Saved at once, since building the message could change errno.
      int err = errno;
      problems.push_back(said + (err == ENOENT || err == ENOTDIR
                                     ? std::string("does not exist")
                                     : "cannot be looked at: " + ErrnoText(err)));
    } else if (!S_ISDIR(st.st_mode)) {
      problems.push_back(said + "is not a directory");
    }
  }
  return problems;
}

void SayDriveVariableProblems(std::string_view before, std::string_view after) {
  for (const std::string& problem : DriveVariableProblems()) {
    ConsoleWrite(std::string(before) + problem + std::string(after));
    ConsoleLineEnd();
  }
}
