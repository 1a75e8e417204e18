// Line cutting and paging of the BBS list.
#include "zeptra/pager.h"

namespace zeptra {

namespace {

void WriteLine(std::string& out, std::string_view text) {
  out += text;
  out += kLineEnd;
}

void BreakPage(std::string& out) {
  WriteLine(out, kPauseLine);
  WriteLine(out, kPageHeader);
  WriteLine(out, "");
  WriteLine(out, "");
}

// The text of the line is already in `out`; this ends it and counts it onto the page.
void EndLine(Pager& pager, std::string& out) {
  out += kLineEnd;
  pager.inLine = false;
  pager.lineLength = 0;
  if (++pager.linesOnPage == kPageLines) {
    BreakPage(out);
    pager.linesOnPage = 0;
  }
}

}  // namespace

void BeginPages(std::string& out) {
  WriteLine(out, kPageHeader);
  WriteLine(out, "");
}

void PageInput(Pager& pager, std::string_view piece, std::string& out) {
  for (char c : piece) {
    if (pager.textEnded) return;
    if (pager.afterCarriageReturn) {
      pager.afterCarriageReturn = false;
      if (c == kLineFeed) continue;
    }
    if (c == kEndOfText) {
      pager.textEnded = true;
      return;
    }
    // Any byte after a line end, even a CR, means one more line is read.
    pager.inLine = true;
    if (c == kCarriageReturn) {
      EndLine(pager, out);
      pager.afterCarriageReturn = true;
    } else if (pager.lineLength < kMaxLineLength) {
      out += c;
      ++pager.lineLength;
    }
  }
}

void EndPages(Pager& pager, std::string& out) {
  if (pager.inLine) EndLine(pager, out);
  WriteLine(out, kPauseLine);
}

std::string JoinDosPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || path.back() != '\\') path += '\\';
  path += name;
  return path;
}

}  // namespace zeptra
