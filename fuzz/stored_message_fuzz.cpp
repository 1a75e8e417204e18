// Fuzzes what the toss makes of a stored message's bytes: header fields, stored lines, origin.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/dos/pstring.h"
#include "fuzz/fuzz_support.h"
#include "vantomir/formats/base_header.h"
#include "vantomir/formats/msg_header.h"
#include "vantomir/formats/stored_line.h"
#include "vantomir/run_state.h"
#include "vantomir/toss/text_to_lines.h"

namespace {

constexpr std::uint8_t kEscape = 0x1B;
constexpr std::size_t kPlainLineLimit = 79;
constexpr std::uint16_t kStripBits = 0x0020 | 0x0040 | 0x0080;

void CheckTextField(const std::uint8_t* field, std::size_t fieldSize, std::size_t capacity) {
  std::string text = NulToPString(field, fieldSize, capacity);
  FUZZ_CHECK(text.size() <= capacity && text.size() <= fieldSize);
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  FUZZ_CHECK(std::memcmp(text.data(), field, text.size()) == 0);
}

std::size_t NonBlankCharacters(const std::uint8_t* text, std::size_t size) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t b = text[i];
    if (b != ' ' && b != 0x00 && b != 0x0A && b != 0x0D && b != 0x8D) ++n;
  }
  return n;
}

// The .DAT bytes must be whole StoredLines that hold no line-end byte, and a plain line never
// passes the wrap column.
std::size_t CheckStoredLines(const std::string& out) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.data());
  std::size_t pos = 0;
  std::size_t nonBlank = 0;
  std::string_view line;
  while (pos < out.size()) {
    FUZZ_CHECK(NextStoredLine(bytes, out.size(), pos, line));
    FUZZ_CHECK(line.find_first_of(std::string("\0\n\r\x8D", 4)) == std::string::npos);
    bool ansi = line.find(static_cast<char>(kEscape)) != std::string::npos;
    FUZZ_CHECK(ansi || line.size() <= kPlainLineLimit);
    if (line.size() == kMaxStoredLine) {
      FUZZ_CHECK(static_cast<std::uint8_t>(line.back()) == kContinuationMark);
      line.remove_suffix(1);
    }
    nonBlank += static_cast<std::size_t>(
        std::count_if(line.begin(), line.end(), [](char c) { return c != ' '; }));
  }
  FUZZ_CHECK(pos == out.size());
  return nonBlank;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The toss skips a file shorter than its header; padding lets short inputs reach the fields.
  std::uint8_t bytes[kMsgHeaderSize] = {};
  std::memcpy(bytes, data, std::min(size, kMsgHeaderSize));
  MsgHeader msg;
  DecodeMsgHeader(bytes, msg);
  CheckTextField(msg.MsgFromUser, kMsgFromUserSize, kNameCapacity);
  CheckTextField(msg.MsgToUser, kMsgToUserSize, kNameCapacity);
  CheckTextField(msg.MsgSubject, kMsgSubjectSize, kSubjectCapacity);
  CheckTextField(msg.MsgDateTime, kMsgDateTimeSize, kDateTextCapacity);

  const std::uint8_t* text = data + std::min(size, kMsgHeaderSize);
  std::size_t textSize = std::min(size - std::min(size, kMsgHeaderSize), kMaxTextRead);
  // Words the toss never reads choose the area's filters and the pass.
  auto areaFlags = msg.MsgCost;
  bool netmailPass = (msg.MsgTimesRead & 1) != 0;

  std::string out;
  OriginAddress origin;
  TextToStoredLines(text, textSize, areaFlags, netmailPass, out, origin);
  std::size_t kept = CheckStoredLines(out);
  // Without filters no character but a blank at a line break may go.
  if ((areaFlags & kStripBits) == 0) FUZZ_CHECK(kept == NonBlankCharacters(text, textSize));
  FUZZ_CHECK(netmailPass || !(origin.set || origin.intlSeen || origin.fmptSeen));
  FUZZ_CHECK(!origin.set || origin.zone != 0);

  OriginAddress direct;
  std::string_view line = fuzz::AsText(text, std::min<std::size_t>(textSize, 255));
  bool parsed = ParseMsgIdOrigin(line, direct);
  FUZZ_CHECK(parsed == direct.set);
  FUZZ_CHECK(!parsed || (line.find("MSGID: ") != std::string_view::npos && direct.zone != 0));

  OriginAddress kludge;
  bool intlOrFmpt = ParseIntlOrFmpt(line, kludge);
  FUZZ_CHECK(intlOrFmpt == (kludge.intlSeen || kludge.fmptSeen) && !kludge.set);
  FUZZ_CHECK(!intlOrFmpt || (line.size() > 5 && line[0] == '\x01'));
  return 0;
}
