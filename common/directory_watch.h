// Watches on host directories that tell of the entries other programs add to them.
#pragma once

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

// Starts watching `hostDir` (no-op when it is watched already). False when it cannot be
// watched: no watches left, or a file system whose watches may miss another machine's changes
// (network and user-space file systems); such a directory is not tried again.
[[nodiscard]] bool StartWatching(const std::string& hostDir);

// True while `hostDir` is watched.
[[nodiscard]] bool IsWatched(const std::string& hostDir);

// Hands the news that came since the last call to `listener`: one read when there is none.
void TakeWatchNews(WatchListener& listener);

// Ends every watch, as when the drives are mapped anew.
void StopWatching();
