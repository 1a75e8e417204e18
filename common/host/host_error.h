// Why a host call failed, in words a sysop can act on.
#pragma once

#include <string>

// The system's error text of an errno.
std::string ErrnoText(int err);

// The login name of a host user id, or its number where it has none.
std::string HostUserName(unsigned uid);

// Why this user was refused `hostPath`, for a sysop who runs the programs under another user
// than the BBS's: "not readable by this user" or "not writable by this user" with the user, the
// file's owner and mode; for a file not yet there, the same of its directory. The system's
// text when the permissions tell nothing.
std::string DeniedReason(int err, const std::string& hostPath);

// The reason of a call on `hostPath` that failed with `err`: DeniedReason's for a refusal, else
// the system's text.
std::string HostFailureReason(int err, const std::string& hostPath);
