// The BBS list pager: cuts the list into lines and pages them into the display file's bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zeptra {

// Cursor home with line wrap on and a black background; the screen is not cleared, so a
// caller who scrolled back still sees the previous page above.
inline constexpr std::string_view kPageHeader = "\x1b[?7h\x1b[1;1H\x1b[40m";
// The BBS turns this line into a pause for the caller.
inline constexpr std::string_view kPauseLine = "%PA";
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr int kPageLines = 14;
inline constexpr std::size_t kMaxLineLength = 150;

// The list is read as DOS text: a line ends at CR (an LF right after the CR belongs to it),
// the text ends at its physical end or at the first Ctrl-Z.
inline constexpr char kCarriageReturn = '\r';
inline constexpr char kLineFeed = '\n';
inline constexpr char kEndOfText = '\x1a';

// Where the pager is between two pieces of input; fed piece by piece, the list never has to
// be in memory as a whole.
struct Pager {
  int linesOnPage = 0;
  std::size_t lineLength = 0;
  // Set from the start: the list always gives at least one line, an empty one when empty.
  bool inLine = true;
  bool afterCarriageReturn = false;
  bool textEnded = false;
};

// The first page's header line and its empty line.
void BeginPages(std::string& out);

// Appends the display bytes for the next piece of the list; a line may span pieces.
void PageInput(Pager& pager, std::string_view piece, std::string& out);

// Closes the last line (when one is open) and writes the final pause line.
void EndPages(Pager& pager, std::string& out);

// `directory` + "\" + `name`, without doubling the backslash of a drive root ("C:\").
std::string JoinDosPath(std::string_view directory, std::string_view name);

}  // namespace zeptra
