// Fuzzes the scan's reading of a message base: a .HDR record, the .DAT lines after it, and the
// five export conversions on what they hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "vantomir/formats/base_header.h"
#include "vantomir/formats/stored_line.h"
#include "vantomir/scan/export_conversions.h"

namespace {

constexpr std::size_t kShortTextCapacity = 160;

// ASCII letters only, whatever the locale: bytes from 0x80 up count as separators in the word rule
// below.
bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The word rule expected here: a letter is a capital exactly when it comes first or follows
// something that is neither a letter nor an apostrophe. So "o'NEIL 3RD" must become "O'neil 3Rd",
// since a digit lets a new word start but an apostrophe does not.
void CheckProperCase(const std::string& name) {
  std::string proper = ProperCase(name);
  FUZZ_CHECK(proper.size() == name.size());
  for (std::size_t i = 0; i < proper.size(); ++i) {
    // Only the case of letters changes.
    FUZZ_CHECK(IsLetter(name[i]) ? (proper[i] | 0x20) == (name[i] | 0x20) : proper[i] == name[i]);
    bool startsWord = i == 0 || (!IsLetter(proper[i - 1]) && proper[i - 1] != '\'');
    if (IsLetter(proper[i])) FUZZ_CHECK(startsWord == (proper[i] >= 'A' && proper[i] <= 'Z'));
  }
}

void CheckAnonymityName(std::uint8_t type, const std::string& name) {
  std::string shown = AnonymityName(type, name);
  FUZZ_CHECK(shown.size() <= kShortTextCapacity);
  // Types 1 to 4 are held only to the length limit; any other type must give the name itself, cut
  // at 160 characters.
  if (type < 1 || type > 4) FUZZ_CHECK(shown == name.substr(0, kShortTextCapacity));
}

void CheckFilterColourCodes(const std::string& text) {
  for (bool mode : {false, true}) {
    std::string filtered = FilterColourCodes(text, mode);
    FUZZ_CHECK(filtered.size() <= text.size());
    // Every control-C either goes itself or is the selector of one that goes.
    FUZZ_CHECK(filtered.find('\x03') == std::string::npos);
    if (mode) {
      // The cast matters where char is signed: there a byte such as 0x80 is negative and would
      // never compare as 0x80 or more.
      FUZZ_CHECK(std::none_of(filtered.begin(), filtered.end(),
                              [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    }
    // A text without any code character passes unchanged.
    if (text.find_first_of(std::string("\x03^|", 3)) == std::string::npos && !mode) {
      // Asked only with mode false, because with true a text holding bytes from 0x80 up cannot
      // come back unchanged.
      FUZZ_CHECK(filtered == text);
    }
  }
}

void CheckStripPath(const std::string& text) {
  std::string stripped = StripPath(text);
  FUZZ_CHECK(stripped.size() <= kShortTextCapacity);
  FUZZ_CHECK(stripped.find_first_of(":\\/") == std::string::npos);
  std::string considered = text.substr(0, kShortTextCapacity);
  // The result must be a tail of the first 160 characters. For C:\DIR\A.TXT that accepts A.TXT,
  // but also a shorter tail. The size comparison comes first because the subtraction would
  // otherwise wrap and compare would throw.
  FUZZ_CHECK(considered.size() >= stripped.size() &&
             considered.compare(considered.size() - stripped.size(), stripped.size(), stripped) ==
                 0);
}

void CheckNumberToHex(std::uint32_t number) {
  for (int digits : {4, 8}) {
    std::string hex = NumberToHex(number, digits);
    FUZZ_CHECK(hex.size() == static_cast<std::size_t>(digits));
    std::uint32_t back = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
    // Four digits carry the low 16 bits only: 0x12345678 must read back as 0x5678, and with eight
    // digits as the whole number.
    FUZZ_CHECK(back == (digits == 4 ? (number & 0xFFFF) : number));
    // Needed besides the read-back, since stoul also takes lower case, leading blanks and a 0x
    // prefix.
    FUZZ_CHECK(hex.find_first_not_of("0123456789ABCDEF") == std::string::npos);
  }
}

void CheckText(const std::string& text) {
  CheckProperCase(text);
  CheckFilterColourCodes(text);
  CheckStripPath(text);
}

void CheckRecord(const BaseHeader& record) {
  for (const std::string* name : {&record.FromName1, &record.FromName2, &record.FromName3,
                                  &record.ToName1, &record.ToName2, &record.ToName3}) {
    FUZZ_CHECK(name->size() <= kNameCapacity);
  }
  FUZZ_CHECK(record.Subject.size() <= kSubjectCapacity);
  FUZZ_CHECK(record.DateText.size() <= kDateTextCapacity);

  // What the scan writes back must read as what it read.
  std::uint8_t again[kBaseHeaderSize];
  EncodeBaseHeader(record, again);
  BaseHeader reread;
  DecodeBaseHeader(again, reread);
  // Decoded fields are compared rather than raw bytes, so a difference in bytes that no compared
  // field reflects does not count as a failure.
  FUZZ_CHECK(reread.FromName1 == record.FromName1 && reread.ToName2 == record.ToName2);
  FUZZ_CHECK(reread.Subject == record.Subject && reread.DateText == record.DateText);
  FUZZ_CHECK(reread.TextStart == record.TextStart && reread.TextLength == record.TextLength);
  FUZZ_CHECK(reread.EntryTime == record.EntryTime && reread.Flags == record.Flags);
  FUZZ_CHECK(reread.NetAttribute == record.NetAttribute && reread.DestPoint == record.DestPoint);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Zeroed first, so an input shorter than a record decodes as one padded with zeros.
  std::uint8_t bytes[kBaseHeaderSize] = {};
  std::memcpy(bytes, data, std::min(size, kBaseHeaderSize));
  BaseHeader record;
  DecodeBaseHeader(bytes, record);
  CheckRecord(record);

  CheckProperCase(record.FromName1);
  CheckAnonymityName(record.FromAnon, record.FromName1);
  CheckAnonymityName(record.ToAnon, record.ToName2);
  CheckText(record.Subject);
  CheckNumberToHex(static_cast<std::uint32_t>(record.EntryTime));

  // The .DAT bytes follow the record; the message's lines start at TextStart within them.
  const std::uint8_t* dat = data + std::min(size, kBaseHeaderSize);
  std::size_t datSize = size - std::min(size, kBaseHeaderSize);
  // TextStart counts from 1: a value of 10 begins at offset 9, and 0 is taken as the beginning.
  // The offset is not limited to datSize here, so NextStoredLine has to refuse one past the end.
  std::size_t pos = record.TextStart >= 1 ? static_cast<std::size_t>(record.TextStart) - 1 : 0;
  std::size_t consumed = 0;
  std::string_view line;
  // Each line counts its text plus one byte, so even empty lines move the loop towards its end.
  // With a TextLength of 10, lines of 4 and 6 characters bring consumed to 5 and then 12: the last
  // line may run past the stated length. A TextLength larger than the data ends at the refused
  // read instead.
  while (consumed < record.TextLength) {
    std::size_t before = pos;
    if (!NextStoredLine(dat, datSize, pos, line)) {
      // A refused read must leave the position where it was.
      FUZZ_CHECK(pos == before);
      break;
    }
    FUZZ_CHECK(pos == before + 1 + line.size() && pos <= datSize);
    FUZZ_CHECK(line.size() <= kMaxStoredLine);
    consumed += line.size() + 1;
    CheckText(std::string(line));
  }
  return 0;
}
