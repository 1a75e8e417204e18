// The directories of the last absolute DOS paths resolved, so that a file opened or made next in
// one of them skips the walk to it and, through the directory's listing, the look at the disk.
#pragma once

#include <string>
#include <string_view>

// Forgets every directory. `keep` false (the device switched off) keeps none; `listingsKept`
// false (no listing cache) answers no path from them.
void ResetKnownDirectories(bool keep, bool listingsKept);

// The host directory that the DOS directory ("C:\BBS\ECHO\AREA01") was resolved to just now.
void NoteKnownDirectory(std::string_view dosDirectory, const std::string& hostDir);

// Host path of a file for a caller that opens it at once, without a look at the disk: true
// when the path is absolute, lies in the directory resolved last and names an entry that the
// directory's listing holds in one spelling. The open tells whether it is still there; when
// it is not, ResolveExisting has the answer.
[[nodiscard]] bool ResolveListed(std::string_view dosPath, std::string& hostPath);

// For a new file in a directory resolved moments ago, without a look at the disk: its host
// directory, its name in lower case and its name as written, when the path is absolute and
// the directory's listing holds no entry of that name in any spelling. Names another program
// may have added since the listing was read are for the caller to look for; the create itself
// is exclusive, and then the caller calls NoteEntryAdded.
struct ListedTarget {
  bool found = false;  // false: the careful way (ResolveForCreate) must decide
  std::string hostDir, name, asWritten;
};
[[nodiscard]] ListedTarget ResolveListedForCreate(std::string_view dosPath);
