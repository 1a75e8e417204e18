// Whether the run's user is one the BBS tree does not belong to.
#pragma once

#include <string>
#include <string_view>

// When the run's user is neither root nor the owner of the DOS directory: that, naming both,
// since what the run makes then belongs to a user the BBS and the packer may not share. Empty
// when the user is one of them or the owner cannot be told.
std::string ForeignUserNote(std::string_view dosDirectory);
