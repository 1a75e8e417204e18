// A disk that loses what was not flushed. Behind the system-call seam it keeps, for every file
// and directory of a tree, what the disk holds apart from what was only written, and at the
// n-th change of a run it cuts the power: from then on nothing reaches the disk. The tree can
// then be laid out as a disk would hold it after the cut, and the next mail event run on it.
//
// What counts as on the disk (the pessimistic model):
//   - a file's bytes and size, once fdatasync or fsync of it, or syncfs, came after them;
//   - a directory's names (created, renamed, linked, deleted), once fsync of the directory, or
//     syncfs, came after them; a flush of a file does not put its name on the disk;
//   - a file made since the last flush of its bytes holds nothing.
// Any unflushed change may be lost on its own: after a cut either all of them are lost, or all
// but those of one file or directory reached the disk, or all but the last writes of one file.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/host/syscalls.h"

namespace support {

class PowerCutDisk {
 public:
  enum class Model {
    kAllLost,  // every change since its last flush is gone
    kOneLost,  // every change reached the disk but the unflushed ones of one file or directory
  };

  // A file or directory with changes that were not on the disk at the cut.
  struct Unflushed {
    bool directory = false;
    std::string name;  // from the tree's root; a directory's ends with '/'
    // For a file: how many of its unflushed writes reached the disk, in the order made (the
    // model in which one file's changes arrive in order); 0: none of them.
    std::size_t writesKept = 0;
  };

  // Watches the tree under host directory `root` (on one file system); the power goes before
  // the `cutAt`-th change of the run (0: not during the run).
  PowerCutDisk(const std::string& root, long cutAt) : root_(root), cutAt_(cutAt) {
    assert(Active() == nullptr);
    struct stat st {};
    if (::stat(root_.c_str(), &st) == 0) rootDevice_ = st.st_dev;
    Snapshot("");
    saved_ = Sys();
    Active() = this;
    Sys().open = &Open;
    Sys().write = &Write;
    Sys().pwrite = &Pwrite;
    Sys().ftruncate = &Ftruncate;
    Sys().fdatasync = &Fdatasync;
    Sys().fsync = &Fsync;
    Sys().syncfs = &Syncfs;
    Sys().unlink = &Unlink;
    Sys().rename = &Rename;
    Sys().linkat = &Linkat;
    Sys().renameat2 = &Renameat2;
    // No other writer is at work on the tree: a wait for one passes at once.
    Sys().nanosleep = [](const struct timespec*, struct timespec*) { return 0; };
  }
  ~PowerCutDisk() {
    Release();
    for (const auto& [inode, fd] : held_) ::close(fd);
  }
  PowerCutDisk(const PowerCutDisk&) = delete;
  PowerCutDisk& operator=(const PowerCutDisk&) = delete;

  // Opens that ask for an unnamed file are refused, as on file systems without them.
  void RefuseUnnamedFiles() { refuseUnnamed_ = true; }

  // Just before the run first gives a file a name in the tree, `other` runs (another program at
  // work); what it writes is on the disk.
  void BeforeFirstName(std::function<void(const std::string& hostPath)> other) {
    beforeName_ = std::move(other);
  }

  // The tree's directory `dir` (from the root, and those under it) on a file system of its own:
  // stat and fstat give it another device, and a syncfs covers only its own file system.
  void PutOnItsOwnFileSystem(const std::string& dir) {
    ownFileSystems_.push_back(dir);
    Sys().stat = &Stat;
    Sys().fstat = &Fstat;
  }

  // The changes the run made before the cut (all of them when there was none).
  long changes() const { return changes_; }
  bool cut() const { return cut_; }

  // Ends the watch: the power goes now if it has not gone yet (a cut some time after the run's
  // end), the seam is given back, and what the tree holds at the cut is kept for LayOut.
  void Release() {
    if (Active() != this) return;
    cut_ = true;
    Sys() = saved_;
    Active() = nullptr;
    for (const auto& [dir, entries] : durableDirs_) current_[dir] = Listing(dir);
    for (const auto& [inode, fd] : held_) currentBytes_[inode] = Contents(fd);
  }

  // What was not on the disk at the cut, each a way the next run may find the tree.
  std::vector<Unflushed> UnflushedAtCut() const {
    std::vector<Unflushed> out;
    for (const std::string& dir : dirtyDirs_) out.push_back({true, dir + "/"});
    for (const Inode& inode : dirtyFiles_) {
      std::string name = NameAtCut(inode);
      if (name.empty()) continue;
      out.push_back({false, name, 0});
      auto v = versions_.find(inode);
      std::size_t writes = v == versions_.end() ? 0 : v->second.size();
      for (std::size_t k = 1; k < writes; ++k) out.push_back({false, name, k});
    }
    return out;
  }

  // Rewrites the tree as the disk holds it after the cut; may be called again for another
  // model. `lost`: for kOneLost, the file or directory whose unflushed changes are lost.
  void LayOut(Model model, const Unflushed& lost) {
    Release();
    Inode lostInode{};
    bool lostFile = model == Model::kOneLost && !lost.directory;
    if (lostFile) lostInode = InodeAtCut(lost.name);
    for (const auto& [dir, durable] : durableDirs_) {
      bool dirLost = model == Model::kAllLost || (lost.directory && lost.name == dir + "/");
      const Entries& entries = dirLost ? durable : current_.at(dir);
      std::string hostDir = HostOf(dir);
      // Every regular file goes, then the ones the disk holds come back.
      for (const auto& [name, inode] : Listing(dir)) ::unlink((hostDir + "/" + name).c_str());
      for (const auto& [name, inode] : entries) {
        bool bytesLost = model == Model::kAllLost || (lostFile && inode == lostInode);
        std::string bytes;
        if (bytesLost && lost.writesKept > 0 && model == Model::kOneLost) {
          bytes = versions_.at(inode).at(lost.writesKept - 1);
        } else if (bytesLost) {
          auto it = durableBytes_.find(inode);
          if (it != durableBytes_.end()) bytes = it->second;
        } else {
          auto it = currentBytes_.find(inode);
          if (it != currentBytes_.end()) bytes = it->second;
        }
        std::string path = hostDir + "/" + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) continue;
        std::size_t done = 0;
        while (done < bytes.size()) {
          ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        auto mode = modes_.find(inode);
        if (mode != modes_.end()) ::fchmod(fd, mode->second & 07777);
        ::close(fd);
      }
    }
  }

 private:
  struct Inode {
    dev_t device = 0;
    ino_t number = 0;
    bool operator<(const Inode& o) const {
      return device != o.device ? device < o.device : number < o.number;
    }
    bool operator==(const Inode& o) const { return device == o.device && number == o.number; }
  };
  using Entries = std::map<std::string, Inode>;  // regular files of a directory, by name

  static PowerCutDisk*& Active() {
    static PowerCutDisk* active = nullptr;
    return active;
  }

  std::string HostOf(const std::string& dir) const {
    return dir.empty() ? root_ : root_ + "/" + dir;
  }

  // The directory of the tree a host path lies in, or false when it is outside the tree.
  bool DirectoryOf(std::string hostPath, std::string& dir) const {
    if (hostPath.empty()) return false;
    if (hostPath[0] != '/') {
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
      hostPath = std::string(cwd) + "/" + hostPath;
    }
    if (hostPath.compare(0, root_.size(), root_) != 0) return false;
    if (hostPath.size() > root_.size() && hostPath[root_.size()] != '/') return false;
    std::string rest = hostPath.size() > root_.size() ? hostPath.substr(root_.size() + 1) : "";
    std::size_t slash = rest.rfind('/');
    dir = slash == std::string::npos ? "" : rest.substr(0, slash);
    return true;
  }

  static std::string PathOfDescriptor(int fd) {
    char buf[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

  // The tree's directory that `name`, taken from the open directory `fd`, lies in.
  bool DirectoryOfName(int fd, const char* name, std::string& dir) const {
    if (name[0] == '/' || fd == AT_FDCWD) return DirectoryOf(name, dir);
    return DirectoryOf(PathOfDescriptor(fd) + "/" + name, dir);
  }

  Entries Listing(const std::string& dir) const {
    Entries entries;
    std::string host = HostOf(dir);
    if (DIR* d = ::opendir(host.c_str())) {
      while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        struct stat st {};
        if (n == "." || n == ".." || ::lstat((host + "/" + n).c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) entries[n] = {st.st_dev, st.st_ino};
      }
      ::closedir(d);
    }
    return entries;
  }

  static std::string Contents(int fd) {
    std::string bytes;
    char buf[65536];
    off_t at = 0;
    for (;;) {
      ssize_t n = ::pread(fd, buf, sizeof buf, at);
      if (n <= 0) break;
      bytes.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    return bytes;
  }

  // Every directory under `dir`, and each file's bytes, as the disk holds them at the start.
  void Snapshot(const std::string& dir) {
    Entries entries = Listing(dir);
    durableDirs_[dir] = entries;
    for (const auto& [name, inode] : entries) {
      int fd = Hold(HostOf(dir) + "/" + name, inode, dir);
      if (fd >= 0) durableBytes_[inode] = Contents(fd);
    }
    std::string host = HostOf(dir);
    if (DIR* d = ::opendir(host.c_str())) {
      std::vector<std::string> subdirs;
      while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        struct stat st {};
        if (n == "." || n == ".." || ::lstat((host + "/" + n).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) subdirs.push_back(dir.empty() ? n : dir + "/" + n);
      }
      ::closedir(d);
      for (const std::string& s : subdirs) Snapshot(s);
    }
  }

  // One descriptor of ours for each file seen, so that its inode is not reused while the walk
  // still tells files apart by it.
  int Hold(const std::string& path, const Inode& inode, const std::string& home) {
    auto it = held_.find(inode);
    if (it != held_.end()) return it->second;
    home_[inode] = home;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0) modes_[inode] = st.st_mode;
    held_[inode] = fd;
    return fd;
  }

  bool Known(int fd, Inode& inode) const {
    struct stat st {};
    if (saved_.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    inode = {st.st_dev, st.st_ino};
    return held_.count(inode) != 0;
  }

  bool IsTreeDirectory(int fd, std::string& dir) const {
    struct stat st {};
    if (saved_.fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::string path = PathOfDescriptor(fd);
    if (!DirectoryOf(path + "/x", dir)) return false;
    return durableDirs_.count(dir) != 0;
  }

  // Counts a change; false when the power is gone (now or before).
  bool Change(const char* what, const std::string& about) {
    if (cut_) return false;
    ++changes_;
    // POWER_CUT_TRACE=1 lists the changes, numbered as the walk counts them.
    if (std::getenv("POWER_CUT_TRACE") != nullptr) {
      std::fprintf(stderr, "change #%ld: %s %s\n", changes_, what, about.c_str());
    }
    if (cutAt_ != 0 && changes_ == cutAt_) {
      cut_ = true;
      --changes_;
      return false;
    }
    return true;
  }

  std::string NameAtCut(const Inode& inode) const {
    for (const auto& [dir, entries] : current_) {
      for (const auto& [name, i] : entries) {
        if (i == inode) return dir.empty() ? name : dir + "/" + name;
      }
    }
    return {};
  }

  Inode InodeAtCut(const std::string& name) const {
    std::size_t slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? "" : name.substr(0, slash);
    std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    auto d = current_.find(dir);
    if (d == current_.end()) return {};
    auto e = d->second.find(leaf);
    return e == d->second.end() ? Inode{} : e->second;
  }

  template <typename R>
  static R Gone() {
    errno = EIO;
    return static_cast<R>(-1);
  }

  static int Open(const char* path, int flags, mode_t mode) {
    PowerCutDisk& d = *Active();
    std::string dir;
    bool inTree = d.DirectoryOf(path, dir);
    bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    if (unnamed && d.refuseUnnamed_) {
      errno = EOPNOTSUPP;
      return -1;
    }
    bool changes = (flags & (O_CREAT | O_TRUNC)) != 0 || unnamed;
    if (d.cut_ || (inTree && changes && !d.Change("open", path))) return Gone<int>();
    int fd = d.saved_.open(path, flags, mode);
    if (fd < 0 || !inTree) return fd;
    struct stat st {};
    if (d.saved_.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fd;
    Inode inode{st.st_dev, st.st_ino};
    bool isNew = d.held_.count(inode) == 0;
    std::string home = dir;
    if (unnamed) (void)d.DirectoryOf(std::string(path) + "/x", home);
    if (isNew) (void)d.Hold("/proc/self/fd/" + std::to_string(fd), inode, home);
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      d.dirtyFiles_.insert(inode);
    } else if (isNew) {
      d.dirtyDirs_.insert(dir);
    } else if ((flags & O_TRUNC) != 0) {
      d.dirtyFiles_.insert(inode);
    }
    return fd;
  }

  // A change of the bytes of an open file of the tree.
  template <typename Call>
  static auto FileChange(const char* what, int fd, Call call) -> decltype(call()) {
    using R = decltype(call());
    PowerCutDisk& d = *Active();
    if (d.cut_) return Gone<R>();
    Inode inode;
    if (!d.Known(fd, inode)) return call();
    if (!d.Change(what, PathOfDescriptor(fd))) return Gone<R>();
    R rc = call();
    d.dirtyFiles_.insert(inode);
    d.versions_[inode].push_back(Contents(d.held_.at(inode)));
    return rc;
  }

  static ssize_t Write(int fd, const void* buf, std::size_t n) {
    return FileChange("write", fd, [&] { return Active()->saved_.write(fd, buf, n); });
  }
  static ssize_t Pwrite(int fd, const void* buf, std::size_t n, off_t at) {
    return FileChange("pwrite", fd, [&] { return Active()->saved_.pwrite(fd, buf, n, at); });
  }
  static int Ftruncate(int fd, off_t length) {
    return FileChange("ftruncate", fd, [&] { return Active()->saved_.ftruncate(fd, length); });
  }

  // A flush of one file or directory: what it holds now is on the disk.
  static int Flush(int fd, int (*call)(int)) {
    PowerCutDisk& d = *Active();
    if (d.cut_) return Gone<int>();
    Inode inode;
    std::string dir;
    bool file = d.Known(fd, inode);
    bool directory = !file && d.IsTreeDirectory(fd, dir);
    if (!file && !directory) return call(fd);
    if (!d.Change("flush", PathOfDescriptor(fd))) return Gone<int>();
    int rc = call(fd);
    if (rc != 0) return rc;
    if (file) {
      d.durableBytes_[inode] = Contents(d.held_.at(inode));
      d.dirtyFiles_.erase(inode);
      d.versions_.erase(inode);
    } else {
      d.durableDirs_[dir] = d.Listing(dir);
      d.dirtyDirs_.erase(dir);
    }
    return rc;
  }
  static int Fdatasync(int fd) { return Flush(fd, Active()->saved_.fdatasync); }
  static int Fsync(int fd) { return Flush(fd, Active()->saved_.fsync); }

  static int Syncfs(int fd) {
    PowerCutDisk& d = *Active();
    if (d.cut_) return Gone<int>();
    struct stat st {};
    if (d.saved_.fstat(fd, &st) != 0 || st.st_dev != d.rootDevice_) return d.saved_.syncfs(fd);
    if (!d.Change("syncfs", PathOfDescriptor(fd))) return Gone<int>();
    int rc = d.saved_.syncfs(fd);
    if (rc != 0) return rc;
    std::string at;
    int fs = d.DirectoryOf(PathOfDescriptor(fd) + "/x", at) ? d.FileSystemOf(at) : 0;
    for (auto& [dir, entries] : d.durableDirs_) {
      if (d.FileSystemOf(dir) != fs) continue;
      entries = d.Listing(dir);
      d.dirtyDirs_.erase(dir);
    }
    for (const auto& [inode, held] : d.held_) {
      if (d.FileSystemOf(d.home_[inode]) != fs) continue;
      d.durableBytes_[inode] = Contents(held);
      d.dirtyFiles_.erase(inode);
      d.versions_.erase(inode);
    }
    return rc;
  }

  // 0 for the root's file system, i + 1 for the i-th put on its own.
  int FileSystemOf(const std::string& dir) const {
    int fs = 0;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < ownFileSystems_.size(); ++i) {
      const std::string& own = ownFileSystems_[i];
      bool under = dir == own || (dir.size() > own.size() && dir.compare(0, own.size(), own) == 0 &&
                                  dir[own.size()] == '/');
      if (under && own.size() >= longest) {
        fs = static_cast<int>(i) + 1;
        longest = own.size();
      }
    }
    return fs;
  }

  // The device a look at `hostPath` tells, as the file systems of the tree are laid out.
  void TellDevice(const std::string& hostPath, struct stat* st) const {
    std::string dir;
    bool isDirectory = S_ISDIR(st->st_mode);
    if (!DirectoryOf(isDirectory ? hostPath + "/x" : hostPath, dir)) return;
    int fs = FileSystemOf(dir);
    if (fs != 0) st->st_dev = static_cast<dev_t>(st->st_dev + 0x10000u * static_cast<unsigned>(fs));
  }

  static int Stat(const char* path, struct stat* st) {
    PowerCutDisk& d = *Active();
    int rc = d.saved_.stat(path, st);
    if (rc == 0) d.TellDevice(path, st);
    return rc;
  }
  static int Fstat(int fd, struct stat* st) {
    PowerCutDisk& d = *Active();
    int rc = d.saved_.fstat(fd, st);
    if (rc == 0) {
      std::string path = PathOfDescriptor(fd);
      std::size_t deleted = path.find(" (deleted)");
      if (deleted != std::string::npos) path.erase(deleted);
      d.TellDevice(path, st);
    }
    return rc;
  }

  // A change of names in the tree's directories `dirs`.
  template <typename Call>
  static int NameChange(const char* what, const char* about,
                        std::vector<std::pair<bool, std::string>> dirs, Call call) {
    PowerCutDisk& d = *Active();
    if (d.cut_) return Gone<int>();
    bool inTree = false;
    for (const auto& [in, dir] : dirs) inTree = inTree || in;
    if (!inTree) return call();
    if (!d.Change(what, about)) return Gone<int>();
    int rc = call();
    for (const auto& [in, dir] : dirs) {
      if (in) d.dirtyDirs_.insert(dir);
    }
    return rc;
  }

  static int Unlink(const char* path) {
    PowerCutDisk& d = *Active();
    std::string dir;
    bool in = d.DirectoryOf(path, dir);
    return NameChange("unlink", path, {{in, dir}}, [&] { return d.saved_.unlink(path); });
  }
  // Another program's turn, before the run's first name; its files are on the disk at once.
  void OtherProgram(const std::string& hostPath) {
    if (!beforeName_ || cut_) return;
    auto other = std::move(beforeName_);
    beforeName_ = nullptr;
    other(hostPath);
    for (auto& [dir, entries] : durableDirs_) {
      for (const auto& [name, inode] : Listing(dir)) {
        if (held_.count(inode) != 0) continue;
        int fd = Hold(HostOf(dir) + "/" + name, inode, dir);
        if (fd >= 0) durableBytes_[inode] = Contents(fd);
        entries[name] = inode;
      }
    }
  }

  static int Rename(const char* from, const char* to) {
    PowerCutDisk& d = *Active();
    d.OtherProgram(to);
    std::string a, b;
    bool inA = d.DirectoryOf(from, a);
    bool inB = d.DirectoryOf(to, b);
    return NameChange("rename", to, {{inA, a}, {inB, b}},
                      [&] { return d.saved_.rename(from, to); });
  }
  static int Linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    PowerCutDisk& d = *Active();
    d.OtherProgram(toDir == AT_FDCWD || to[0] == '/' ? to : PathOfDescriptor(toDir) + "/" + to);
    std::string b;
    bool inB = d.DirectoryOfName(toDir, to, b);
    return NameChange("linkat", to, {{inB, b}},
                      [&] { return d.saved_.linkat(fromDir, from, toDir, to, flags); });
  }
  static int Renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    PowerCutDisk& d = *Active();
    d.OtherProgram(toDir == AT_FDCWD || to[0] == '/' ? to : PathOfDescriptor(toDir) + "/" + to);
    std::string a, b;
    bool inA = d.DirectoryOfName(fromDir, from, a);
    bool inB = d.DirectoryOfName(toDir, to, b);
    return NameChange("renameat2", to, {{inA, a}, {inB, b}},
                      [&] { return d.saved_.renameat2(fromDir, from, toDir, to, flags); });
  }

  std::string root_;
  long cutAt_;
  dev_t rootDevice_ = 0;
  SysCalls saved_{};
  long changes_ = 0;
  bool cut_ = false;
  bool refuseUnnamed_ = false;
  std::function<void(const std::string&)> beforeName_;
  std::vector<std::string> ownFileSystems_;
  std::map<Inode, std::string> home_;  // the directory each file was first seen in
  std::map<Inode, int> held_;
  std::map<Inode, mode_t> modes_;
  std::map<Inode, std::string> durableBytes_;  // absent: a new file, nothing of it flushed
  std::map<std::string, Entries> durableDirs_;
  std::set<Inode> dirtyFiles_;
  std::map<Inode, std::vector<std::string>> versions_;  // each unflushed write's outcome, in order
  std::set<std::string> dirtyDirs_;
  std::map<std::string, Entries> current_;  // at the cut
  std::map<Inode, std::string> currentBytes_;
};

}  // namespace support
