// Fuzzes zeptra's reading of the BBS list: whole, and fed in pieces cut where the input says.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "zeptra/pager.h"

namespace {

// Every line of the display file is a header, a pause line or at most 150 characters of the
// list, and each ends with CR LF.
void CheckDisplay(const std::string& display) {
  FUZZ_CHECK(display.compare(0, zeptra::kPageHeader.size(), zeptra::kPageHeader) == 0);
  std::string finalLine = std::string(zeptra::kPauseLine) + std::string(zeptra::kLineEnd);
  FUZZ_CHECK(display.size() >= finalLine.size() &&
             display.compare(display.size() - finalLine.size(), finalLine.size(), finalLine) == 0);
  std::size_t start = 0;
  while (start < display.size()) {
    std::size_t end = display.find(zeptra::kLineEnd, start);
    FUZZ_CHECK(end != std::string::npos);
    std::string_view line(display.data() + start, end - start);
    FUZZ_CHECK(line.find(zeptra::kCarriageReturn) == std::string_view::npos);
    FUZZ_CHECK(line == zeptra::kPageHeader || line.size() <= zeptra::kMaxLineLength);
    start = end + zeptra::kLineEnd.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view list = fuzz::AsText(data, size);
  std::string display;
  zeptra::Pager whole;
  zeptra::BeginPages(display);
  zeptra::PageInput(whole, list, display);
  zeptra::EndPages(whole, display);
  CheckDisplay(display);

  // zeptra reads the list piece by piece; a line or a CR LF split between pieces changes
  // nothing. The first byte chooses the piece length.
  std::size_t piece = size == 0 ? 1 : 1 + data[0] % 17;
  std::string pieced;
  zeptra::Pager pager;
  zeptra::BeginPages(pieced);
  for (std::size_t at = 0; at < size; at += piece) {
    zeptra::PageInput(pager, list.substr(at, piece), pieced);
  }
  zeptra::EndPages(pager, pieced);
  FUZZ_CHECK(pieced == display);
  return 0;
}
