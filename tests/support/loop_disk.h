// A file system (ext4, xfs or btrfs) in an image file, mounted through a loop device: the disk
// of the power-cut tests, whose image file holds only what the kernel has written out to it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace support {

struct HostCommandResult {
  int status = -1;  // the exit code, or -1 when it could not be started or was killed
  std::string output;
};

// Runs a host command found along PATH, its output and errors gathered, without a shell.
inline HostCommandResult RunHostCommand(const std::vector<std::string>& argv) {
  HostCommandResult result;
  int pipeFd[2];
  if (::pipe2(pipeFd, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFd[1]);
  if (spawned == 0) {
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) != 0;) {
      if (n > 0) result.output.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  } else {
    result.output = argv[0] + ": cannot be started";
  }
  ::close(pipeFd[0]);
  return result;
}

// "losetup ...: exit code 1: <what it said>", for a failure message.
inline std::string Told(const std::vector<std::string>& argv, const HostCommandResult& r) {
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
  return line + ": exit code " + std::to_string(r.status) + ": " + r.output;
}

// What a loop disk is made with and mounted as. Nothing a kernel thread does of its own accord
// may change the image after the run is stopped: ext4's inode tables and journal are written at
// once, and btrfs discards nothing (a discard punches holes in the image file). ext4 and btrfs
// commit every second; xfs has no such option, so its log goes out when flushed (or by its own
// timer, half a minute).
struct FileSystem {
  std::string name;     // for mount -t and mkfs.<name>
  std::string package;  // Debian's, that has mkfs.<name>
  int megabytes;        // of the image file, which is sparse; the least mkfs takes, or more
  std::vector<std::string> mkfs;
  std::string mountOptions;
};
inline const FileSystem kExt4{"ext4",
                              "e2fsprogs",
                              48,
                              {"-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"},
                              "commit=1"};
inline const FileSystem kXfs{"xfs", "xfsprogs", 300, {"-q", "-f"}, ""};
inline const FileSystem kBtrfs{"btrfs", "btrfs-progs", 128, {"-q", "-f"}, "commit=1,nodiscard"};

// Why this host cannot give loop-mounted disks of `fs`; empty when it seems it can.
inline std::string LoopDisksMissing(const FileSystem& fs) {
  if (::geteuid() != 0) return "loop devices need root";
  if (::access("/dev/loop-control", F_OK) != 0) return "no /dev/loop-control";
  for (const char* tool : {"losetup", "mount", "umount", "cp", "cmp"}) {
    HostCommandResult r = RunHostCommand({"sh", "-c", std::string("command -v ") + tool});
    if (r.status != 0) return std::string("no ") + tool + " on PATH";
  }
  HostCommandResult r = RunHostCommand({"sh", "-c", "command -v mkfs." + fs.name});
  if (r.status != 0) return "no mkfs." + fs.name + " on PATH (package " + fs.package + ")";
  return std::string();
}

// Whether the running kernel says it has `name`; a module not loaded yet may still come when
// a mount asks for it.
inline bool KernelLists(const std::string& name) {
  std::ifstream in("/proc/filesystems");
  for (std::string line; std::getline(in, line);) {
    if (line.substr(line.find_last_of(" \t") + 1) == name) return true;
  }
  return false;
}

// A new sparse image file holding an empty file system of `fs`.
inline bool MakeImage(const std::string& image, const FileSystem& fs, std::string& problem) {
  int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(fs.megabytes) << 20) == 0;
  if (fd >= 0) ::close(fd);
  if (!sized) {
    problem = "cannot make " + image;
    return false;
  }
  std::vector<std::string> argv = {"mkfs." + fs.name};
  argv.insert(argv.end(), fs.mkfs.begin(), fs.mkfs.end());
  argv.push_back(image);
  HostCommandResult r = RunHostCommand(argv);
  if (r.status != 0) problem = Told(argv, r);
  return r.status == 0;
}

// The image as it is now, kept sparse.
inline bool CopyImage(const std::string& from, const std::string& to, std::string& problem) {
  std::vector<std::string> argv = {"cp", "--sparse=always", from, to};
  HostCommandResult r = RunHostCommand(argv);
  if (r.status != 0) problem = Told(argv, r);
  return r.status == 0;
}

// The image as it is at one moment: copied until two copies in a row agree, so that a write
// the kernel makes during a copy cannot leave a mix of two moments.
inline bool SnapshotImage(const std::string& from, const std::string& to, std::string& problem) {
  std::string check = to + ".check";
  for (int tries = 0; tries < 10; ++tries) {
    if (!CopyImage(from, to, problem) || !CopyImage(from, check, problem)) return false;
    bool same = RunHostCommand({"cmp", "-s", to, check}).status == 0;
    ::unlink(check.c_str());
    if (same) return true;
  }
  problem = from + " kept changing while it was copied";
  return false;
}

// An image file attached to a loop device of its own and mounted as `fs` says; unmounted and
// detached at the end of its scope, whatever happened in between.
class LoopMount {
 public:
  LoopMount(const std::string& image, const std::string& mountPoint, const FileSystem& fs)
      : mountPoint_(mountPoint) {
    ::mkdir(mountPoint.c_str(), 0700);
    std::vector<std::string> attach = {"losetup", "--find", "--show", image};
    HostCommandResult r = RunHostCommand(attach);
    if (r.status != 0 || r.output.rfind("/dev/", 0) != 0) {
      problem_ = Told(attach, r);
      return;
    }
    device_ = r.output.substr(0, r.output.find('\n'));
    std::vector<std::string> mount = {"mount", "-t", fs.name, device_, mountPoint};
    if (!fs.mountOptions.empty()) mount.insert(mount.begin() + 3, {"-o", fs.mountOptions});
    r = RunHostCommand(mount);
    if (r.status != 0) {
      problem_ = Told(mount, r);
      return;
    }
    mounted_ = true;
  }
  ~LoopMount() {
    std::string ignored;
    (void)Unmount(ignored);
  }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;

  bool ok() const { return mounted_; }
  const std::string& problem() const { return problem_; }
  const std::string& root() const { return mountPoint_; }

  // Unmounts (lazily when the file system is still busy) and detaches the loop device.
  bool Unmount(std::string& problem) {
    bool clean = true;
    if (mounted_) {
      std::vector<std::string> argv = {"umount", mountPoint_};
      HostCommandResult r = RunHostCommand(argv);
      if (r.status != 0) {
        problem = Told(argv, r);
        clean = false;
        (void)RunHostCommand({"umount", "-l", mountPoint_});
      }
      mounted_ = false;
    }
    if (!device_.empty()) {
      std::vector<std::string> argv = {"losetup", "-d", device_};
      HostCommandResult r = RunHostCommand(argv);
      if (r.status != 0 && clean) {
        problem = Told(argv, r);
        clean = false;
      }
      device_.clear();
    }
    return clean;
  }

 private:
  std::string mountPoint_;
  std::string device_;
  std::string problem_;
  bool mounted_ = false;
};

}  // namespace support
