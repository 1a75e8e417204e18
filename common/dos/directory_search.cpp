// The directory search on the host: a listing walked as the search goes, each entry given the
// attributes DOS would report.
#include "common/dos/directory_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/dos/dos_error.h"
#include "common/dos/path_resolver.h"
#include "common/dos/pstring.h"
#include "common/dos/read_only.h"
#include "common/host/syscalls.h"

namespace {

// '*' takes any run, '?' one character or, at the end of the part, none.
bool GlobMatch(std::string_view pat, std::string_view text) {
  if (pat.empty()) return text.empty();
  if (pat[0] == '*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (GlobMatch(pat.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  if (text.empty()) return pat.find_first_not_of("?*") == std::string_view::npos;
  if (pat[0] == '?' || AsciiUpper(pat[0]) == AsciiUpper(text[0])) {
    return GlobMatch(pat.substr(1), text.substr(1));
  }
  return false;
}

void SplitExtension(std::string_view name, std::string_view& base, std::string_view& ext) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    base = name;
    ext = {};
  } else {
    base = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
}

bool HasWildcards(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

// How the look at one entry went.
enum class EntryLook { kSeen, kGone, kFailed };

// Attribute of a host entry; kGone for an entry that has no file behind it (a dangling link, or
// one deleted since the listing), kFailed, with errno, when it cannot be examined now.
EntryLook LookAtEntry(const std::string& hostPath, std::string_view name, DirEntry& entry) {
  struct stat st {};
  if (Sys().stat(hostPath.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? EntryLook::kGone : EntryLook::kFailed;
  }
  std::uint8_t attr = 0;
  if (S_ISDIR(st.st_mode)) {
    attr |= kAttrDirectory;
  } else {
    attr |= kAttrArchive;
    if (!S_ISREG(st.st_mode)) attr |= kAttrSystem;
  }
  if (ReadOnlyMode(st)) attr |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.') attr |= kAttrHidden;
  entry.name = UpperCase(name);
  entry.attribute = attr;
  entry.size = static_cast<std::uint32_t>(st.st_size);
  return EntryLook::kSeen;
}

// For a walk that wants names only: the type the listing gave is enough to admit an entry,
// so a plain file or directory costs no look at the host; links and entries of unknown type
// are looked at. The read-only bit and the size stay unknown (0).
EntryLook ListedLook(const std::string& hostDir, const struct dirent& e, DirEntry& entry) {
  if (e.d_type != DT_REG && e.d_type != DT_DIR) {
    EntryLook look = LookAtEntry(JoinHost(hostDir, e.d_name), e.d_name, entry);
    entry.attribute &= static_cast<std::uint8_t>(~kAttrReadOnly);
    entry.size = 0;
    return look;
  }
  std::string_view name = e.d_name;
  std::uint8_t attr = e.d_type == DT_DIR ? kAttrDirectory : kAttrArchive;
  if (name[0] == '.') attr |= kAttrHidden;
  entry.name = UpperCase(name);
  entry.attribute = attr;
  entry.size = 0;
  return EntryLook::kSeen;
}

bool Admitted(std::uint8_t attr, std::uint8_t mask) {
  return (attr & (kAttrHidden | kAttrSystem | kAttrDirectory) & ~mask) == 0;
}

}  // namespace

bool EntryAttribute(const std::string& hostPath, std::string_view name, DirEntry& entry) {
  return LookAtEntry(hostPath, name, entry) == EntryLook::kSeen;
}

bool MatchesDosPattern(std::string_view pattern, std::string_view name) {
  std::string_view pBase, pExt, nBase, nExt;
  SplitExtension(pattern, pBase, pExt);
  SplitExtension(name, nBase, nExt);
  if (pattern.find('.') == std::string_view::npos) pExt = {};
  return GlobMatch(pBase, nBase) && GlobMatch(pExt, nExt);
}

DirSearch::~DirSearch() {
  CloseListing();
}

void DirSearch::CloseListing() {
  if (dir_ != nullptr) (void)Sys().closedir(static_cast<DIR*>(dir_));  // a listing only read
  dir_ = nullptr;
}

std::uint16_t DirSearch::First(std::string_view dosPattern, std::uint8_t mask, DirEntry& entry) {
  return Begin(dosPattern, mask, entry, false);
}

std::uint16_t DirSearch::FirstName(std::string_view dosPattern, std::uint8_t mask,
                                   DirEntry& entry) {
  return Begin(dosPattern, mask, entry, true);
}

std::uint16_t DirSearch::Begin(std::string_view dosPattern, std::uint8_t mask, DirEntry& entry,
                               bool namesOnly) {
  CloseListing();
  namesOnly_ = namesOnly;
  failure_ = {};
  // A directory that could not be looked at is no answer: its failure is kept.
  DosResult<HostPlace> parent = ResolveParent(dosPattern);
  if (!parent) {
    if (!IsNotFound(parent.Failure().code)) failure_ = parent.Failure();
    std::uint16_t err = parent.Failure().code;
    return err == kDosFileNotFound ? static_cast<std::uint16_t>(kDosPathNotFound) : err;
  }
  hostDir_ = parent.Value().hostDir;
  const std::string& last = parent.Value().name;
  mask_ = mask;
  pattern_ = last;
  single_ = !HasWildcards(last);
  if (single_) {
    if (last.empty()) return kDosFileNotFound;
    Looked<std::string> named = FindInDirectory(hostDir_, last);
    if (named.IsUnknown()) {
      failure_ = named.Failure();
      return failure_.code;
    }
    if (named.IsMissing()) return kDosFileNotFound;
    DirEntry found;
    std::string host = JoinHost(hostDir_, named.Value());
    EntryLook look = LookAtEntry(host, named.Value(), found);
    if (look == EntryLook::kFailed) return LookFailed(errno, host);
    if (look == EntryLook::kGone || !Admitted(found.attribute, mask_)) return kDosFileNotFound;
    entry = found;
    return kDosOk;
  }
  DIR* dir = Sys().opendir(hostDir_.c_str());
  if (dir == nullptr) {
    return errno == ENOENT || errno == ENOTDIR ? static_cast<std::uint16_t>(kDosPathNotFound)
                                               : LookFailed(errno, hostDir_);
  }
  dir_ = dir;
  return Next(entry);
}

std::uint16_t DirSearch::LookFailed(int err, const std::string& hostPath) {
  failure_ = LookFailureOf(err, hostPath);
  return failure_.code;
}

std::uint16_t DirSearch::Next(DirEntry& entry) {
  if (single_ || dir_ == nullptr) return kDosNoMoreFiles;
  while (true) {
    errno = 0;
    struct dirent* e = Sys().readdir(static_cast<DIR*>(dir_));
    if (e == nullptr) {
      // The end of the listing leaves errno alone; a failure sets it.
      int err = errno;
      CloseListing();
      return err == 0 ? static_cast<std::uint16_t>(kDosNoMoreFiles) : LookFailed(err, hostDir_);
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!MatchesDosPattern(pattern_, name)) continue;
    DirEntry found;
    EntryLook look = namesOnly_ ? ListedLook(hostDir_, *e, found)
                                : LookAtEntry(JoinHost(hostDir_, name), name, found);
    if (look == EntryLook::kFailed) {
      int err = errno;
      std::string failed = JoinHost(hostDir_, name);  // the name lives in the listing
      CloseListing();
      return LookFailed(err, failed);
    }
    if (look == EntryLook::kGone || !Admitted(found.attribute, mask_)) continue;
    entry = found;
    return kDosOk;
  }
}
