// Watches on host directories that tell of the entries other programs add to them.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// What the watches have to tell; see TakeWatchNews.
class WatchListener {
 public:
  virtual ~WatchListener() = default;
  // An entry of that name came into the directory (made, linked or moved there), by this
  // program or another one.
  virtual void EntryAdded(const std::string& hostDir, std::string_view name) = 0;
  // News of the directory may have been lost, or the directory has gone from its place: what
  // is known of it must be read again. `hostDir` null: of every watched directory.
  virtual void NewsLost(const std::string* hostDir) = 0;
};

// Starts watching the directory `hostDir` leads to (no-op when that one is watched already;
// a watch on one it led to before ends). False when it cannot be watched: not there, no
// watches left, or a file system whose watches may miss another machine's changes (network
// and user-space file systems); such a path is not tried again.
[[nodiscard]] bool StartWatching(const std::string& hostDir);

// True while the directory `inode` on `device` is watched as `hostDir`.
[[nodiscard]] bool IsWatchedAs(const std::string& hostDir, ino_t inode, dev_t device);

// Hands the news that came since the last call to `listener`: one read when there is none.
void TakeWatchNews(WatchListener& listener);

// Ends the watch on `hostDir`, which may lead to another directory now.
void StopWatching(const std::string& hostDir);

// Ends every watch, as when the drives are mapped anew.
void StopWatching();
