// The listings of host directories the host layer has read, kept as hashes of their folded
// names: true across the program's own changes, and read again when a directory's time says
// that another program has changed it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

// A look at the host that failed otherwise than by finding nothing: what it was about and why.
struct LookFailure {
  int err = 0;
  std::string hostPath;
  bool failed() const { return err != 0; }
  void Note(int e, std::string path) {
    if (failed()) return;  // the first failure is the one that matters
    err = e;
    hostPath = std::move(path);
  }
};

// Whether a failed look at a path answers "not there": anything else leaves it unknown.
bool MeansAbsent(int err);

// What a listing holds of one name.
struct ListedName {
  bool read = false;     // false: the directory is not there, or could not be read (noted)
  int entries = 0;       // the entries whose names fold to the name asked for
  std::string spelling;  // that entry's name, where there is one entry and it is all in one case
  bool racy = false;     // read within its directory's time step: a "no" may miss a name
};

// Drops every listing. `keep` false keeps none from one lookup to the next.
void ResetListings(bool keep);

// Whether a listing of the directory is kept.
bool HasListing(const std::string& hostDir);

// The kept listing while its directory's time is unchanged, else one read now. `seen` is a look
// at the directory taken moments ago within the same lookup, if any.
ListedName LookInListing(const std::string& hostDir, std::string_view name, const struct stat* seen,
                         LookFailure& failure);

// The kept listing as it is, without a look at the directory's time, else one read now: for a
// caller whose next step (an open, an exclusive create) tells whether it still holds. Not read
// when no listing is kept.
ListedName LookInKeptListing(const std::string& hostDir, std::string_view name);

// Keeps the listings true across the program's own changes to a directory: call
// NoteChangeComing before the change (a foreign change seen then drops the listing) and
// NoteEntryAdded / NoteEntryRemoved after it.
// `checkedAfter`: a value of ListingChecks() taken before the lookup that led to the change;
// when that lookup has looked at the directory's time already, no second look is taken.
void NoteChangeComing(const std::string& hostDir, std::uint64_t checkedAfter = UINT64_MAX);
std::uint64_t ListingChecks();
void ForgetListing(const std::string& hostDir);
void NoteEntryAdded(const std::string& hostDir, std::string_view name);
void NoteEntryRemoved(const std::string& hostDir, std::string_view name);
