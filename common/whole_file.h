// New files that appear whole or not at all and never over an existing entry: made at once, or
// written ahead on a second thread and named in turn.
#pragma once

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// Makes `dosName` a new file holding `size` bytes that appears whole or not at all and never
// takes the place of an existing entry: the bytes go to an unnamed file of the directory that is
// then linked under the name or, where the file system has no unnamed files, to
// `temporaryName` (as the host spells it) in that directory (a leftover of that name is removed
// first), which is then renamed without replacing. 0 when the file is there; kDosFileExists when
// the name is taken; else the DOS code of the failure, pending too, and no file under either
// name.
[[nodiscard]] std::uint16_t CreateWholeFile(std::string_view dosName, const std::uint8_t* data,
                                            std::size_t size, std::string_view temporaryName);

// Up to kDepth new files of one directory, written into unnamed files by a second thread while
// the caller goes on, and each put in place by PlaceOldest in the order they were added, with
// CreateWholeFile's rules and results. The second thread only makes unnamed files, which no
// other program can see: every step another program or a later run can see stays in the
// caller's order. Files not placed vanish with the object.
class WholeFilesAhead {
 public:
  static constexpr std::size_t kDepth = 4;

  WholeFilesAhead() = default;
  ~WholeFilesAhead();
  WholeFilesAhead(const WholeFilesAhead&) = delete;
  WholeFilesAhead& operator=(const WholeFilesAhead&) = delete;

  // Starts the thread for files of the DOS directory `dosDirectory`. Where no thread can be
  // started, each file is made when it is placed, by CreateWholeFile.
  void Start(std::string_view dosDirectory);

  bool HasRoom() const { return count_ < kDepth; }
  bool IsEmpty() const { return count_ == 0; }

  // Queues a file of the first `size` bytes of `content`, which is taken; `content` gets back a
  // block of an earlier file, to be filled anew.
  void Add(std::string& content, std::size_t size);

  // The oldest file queued, put in place under `dosName` (a name in the started directory).
  // kDosFileExists keeps it for another name; any other result lets go of it.
  [[nodiscard]] std::uint16_t PlaceOldest(std::string_view dosName, std::string_view temporaryName);
  // Lets go of the oldest file without placing it.
  void DropOldest();

 private:
  enum class State { kFree, kQueued, kMaking, kMade };
  struct Slot {
    std::string content;
    std::size_t size = 0;
    std::atomic<State> state = State::kFree;
    int fd = -1;  // the unnamed file, once made
    int err = 0;  // why it could not be made, or written whole
    bool unsupported = false;
    bool dirSeen = false;  // `dir` holds a look at the directory taken with the file
    struct stat dir {};
  };

  void Work();
  // Waits until `ready()`: a short spin first, since the other side usually gets there within
  // the time of one file, then asleep on `wake` with `asleep` set.
  template <typename Ready>
  void Await(Ready ready, std::condition_variable& wake, std::atomic<bool>& asleep);
  void Wake(std::condition_variable& wake, const std::atomic<bool>& asleep);
  Slot& WaitForOldest();
  void ReleaseOldest();

  std::array<Slot, kDepth> slots_;
  std::size_t oldest_ = 0;
  std::size_t count_ = 0;
  std::size_t nextToMake_ = 0;  // the worker's
  std::string hostDir_;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable made_;
  std::atomic<bool> workerAsleep_ = false;
  std::atomic<bool> ownerAsleep_ = false;
  std::atomic<bool> stop_ = false;
  bool threaded_ = false;
};
