// Reflowing a stored message's text into the length-prefixed lines of a message base.
#include "vantomir/toss/text_to_lines.h"

#include <array>
#include <cstring>

#include "common/dos/pstring.h"
#include "vantomir/formats/area_record.h"
#include "vantomir/formats/stored_line.h"

namespace {

constexpr std::uint8_t kNul = 0x00;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kSoftReturn = 0x8D;
constexpr std::uint8_t kEscape = 0x1B;
constexpr std::uint8_t kKludgeMark = 0x01;

constexpr std::size_t kWrapColumn = 80;
constexpr std::size_t kLastBreakColumn = 65;
constexpr std::size_t kAnsiLineLimit = 254;
constexpr std::size_t kMaxAddressDigits = 20;
constexpr std::string_view kMsgIdKeyword = "MSGID: ";
constexpr std::string_view kIntlKludge = "\001INTL";
constexpr std::string_view kFmptKludge = "\001FMPT";

// Bytes that need a decision of their own; every other byte just joins the line.
constexpr std::array<bool, 256> kSpecialByte = [] {
  std::array<bool, 256> t{};
  for (std::uint8_t b : {kNul, kLineFeed, kCarriageReturn, kSoftReturn, kEscape}) t[b] = true;
  return t;
}();

// Whether an 8-byte word may hold a special byte: one whose low seven bits are below 0x20
// (NUL, LF, CR, ESC and 0x8D are such bytes; so are a few ordinary ones, looked at one by one).
bool MayHoldSpecial(const std::uint8_t* bytes) {
  constexpr std::uint64_t kEach = 0x0101010101010101ull;
  std::uint64_t w;
  std::memcpy(&w, bytes, sizeof w);
  std::uint64_t low = w & (0x7F * kEach);
  return ((low - 0x20 * kEach) & ~low & (0x80 * kEach)) != 0;
}

// The end of the run of ordinary bytes from `pos`, at most `end`: eight bytes at a time where
// none of them can be special.
std::size_t OrdinaryRun(const std::uint8_t* text, std::size_t pos, std::size_t end) {
  constexpr std::size_t kWord = 8;
  for (;;) {
    while (end - pos >= kWord && !MayHoldSpecial(text + pos)) pos += kWord;
    std::size_t stop = end - pos < kWord ? end : pos + kWord;
    while (pos < stop && !kSpecialByte[text[pos]]) ++pos;
    if (pos < stop || pos >= end) return pos;
  }
}

// One line as it is assembled: at most 254 characters and the continuation mark.
struct LineBuffer {
  char bytes[kMaxStoredLine];
  std::size_t size = 0;
  bool escape = false;  // holds an ESC: an ANSI line, which is never wrapped

  std::string_view View() const { return {bytes, size}; }
};

// Reads the bytes of one line onto `line` (which holds the carried text). Returns true when
// a CR or soft CR ended it. Runs of ordinary bytes are taken whole.
bool AssembleLine(const std::uint8_t* text, std::size_t size, std::size_t& pos, LineBuffer& line) {
  for (;;) {
    // A plain line ends at 80 characters, one holding ESC at 254.
    std::size_t limit = line.escape ? kAnsiLineLimit : kWrapColumn;
    if (line.size >= limit) return false;
    std::size_t room = limit - line.size;
    std::size_t end = size - pos < room ? size : pos + room;
    std::size_t run = OrdinaryRun(text, pos, end);
    std::memcpy(line.bytes + line.size, text + pos, run - pos);
    line.size += run - pos;
    pos = run;
    if (line.size >= limit || pos >= size) return false;
    std::uint8_t b = text[pos++];
    if (b == kCarriageReturn || b == kSoftReturn) return true;
    if (b == kEscape) {
      line.bytes[line.size++] = static_cast<char>(b);
      line.escape = true;
    }
    if (pos >= size) return false;
  }
}

// Cuts a plain line of 80 characters or more at its last blank after column 65 (or at 65)
// and moves the rest to `carry` for the next line. ANSI lines are never cut.
void WrapLine(LineBuffer& line, LineBuffer& carry) {
  carry.size = 0;
  carry.escape = false;
  if (line.size < kWrapColumn || line.escape) return;
  // i is a position counted from 1, as the column numbers are.
  std::size_t i = line.size;
  while (i > 1 && line.bytes[i - 1] == ' ') --i;
  while (i > kLastBreakColumn && line.bytes[i - 1] != ' ') --i;
  carry.size = line.size - i;
  std::memcpy(carry.bytes, line.bytes + i, carry.size);
  line.size = line.bytes[i - 1] == ' ' ? i - 1 : i;
}

bool IsStrippedLine(std::string_view line, std::uint16_t areaFlags) {
  if ((areaFlags & kAreaStripKludges) && !line.empty() &&
      static_cast<std::uint8_t>(line[0]) == kKludgeMark)
    return true;
  if ((areaFlags & kAreaStripSeenBy) && line.find("SEEN-BY") != std::string_view::npos) {
    return true;
  }
  if ((areaFlags & kAreaStripOrigin) && line.find("* Origin:") != std::string_view::npos) {
    return true;
  }
  return false;
}

// Where the stored lines go: room made once for the most a text can give, so that a line costs
// no check of the string's capacity.
class LineSink {
 public:
  LineSink(std::string& out, std::size_t textSize) : out_(out), start_(out.size()) {
    // Each line has its length byte and holds bytes of the text; a line that ends without a
    // return holds at least 64 of them, and a 254-character line gains its mark.
    out_.resize(start_ + 2 * textSize + 2 * kMaxStoredLine);
    at_ = start_;
  }
  ~LineSink() { out_.resize(at_); }
  LineSink(const LineSink&) = delete;
  LineSink& operator=(const LineSink&) = delete;

  void Store(std::string_view line, std::uint16_t areaFlags) {
    // Lines never exceed 255 bytes (254 characters and the mark), so none is cut.
    if (IsStrippedLine(line, areaFlags)) return;
    out_[at_] = static_cast<char>(static_cast<std::uint8_t>(line.size()));
    std::memcpy(out_.data() + at_ + 1, line.data(), line.size());
    at_ += 1 + line.size();
  }

 private:
  std::string& out_;
  std::size_t start_;
  std::size_t at_;
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Collects the decimal digits at `i`, keeping at most 20 and passing over the rest.
std::string CollectDigits(std::string_view line, std::size_t& i) {
  std::string digits;
  while (i < line.size() && IsDigit(line[i])) {
    if (digits.size() < kMaxAddressDigits) digits.push_back(line[i]);
    ++i;
  }
  return digits;
}

void SkipNonDigits(std::string_view line, std::size_t& i) {
  while (i < line.size() && !IsDigit(line[i])) ++i;
}

bool CharAt(std::string_view line, std::size_t i, char c) {
  return i < line.size() && line[i] == c;
}

// Steps over zone:net/node, each part at least one digit; the zone's digits go to `zone`.
bool ReadAddress(std::string_view line, std::size_t& i, std::string& zone) {
  zone = CollectDigits(line, i);
  if (zone.empty() || !CharAt(line, i, ':')) return false;
  if (CollectDigits(line, ++i).empty() || !CharAt(line, i, '/')) return false;
  return !CollectDigits(line, ++i).empty();
}

void SkipBlanks(std::string_view line, std::size_t& i) {
  while (CharAt(line, i, ' ')) ++i;
}

std::uint16_t AddressWord(const std::string& digits) {
  return static_cast<std::uint16_t>(TextToNumber(digits));
}

// Where the arguments of the kludge `name` start in `line`: after "name " or, as some software
// writes it, "name: "; npos when the line is no such kludge.
std::size_t KludgeArguments(std::string_view line, std::string_view name) {
  if (line.substr(0, name.size()) != name) return std::string_view::npos;
  std::size_t i = name.size();
  if (CharAt(line, i, ':')) ++i;
  return CharAt(line, i, ' ') ? i : std::string_view::npos;
}

}  // namespace

bool ParseMsgIdOrigin(std::string_view line, OriginAddress& origin) {
  std::size_t found = line.find(kMsgIdKeyword);
  if (found == std::string_view::npos) return false;
  // i is a 0-based index here: the blank after the colon.
  std::size_t i = found + kMsgIdKeyword.size() - 1;
  while (CharAt(line, i, ' ')) ++i;
  std::string zone = CollectDigits(line, i);
  if (!CharAt(line, i, ':')) return false;
  SkipNonDigits(line, i);
  std::string net = CollectDigits(line, i);
  if (!CharAt(line, i, '/')) return false;
  SkipNonDigits(line, i);
  std::string node = CollectDigits(line, i);
  std::string point;
  if (CharAt(line, i, '.')) {
    ++i;
    point = CollectDigits(line, i);
  }
  origin.set = true;
  origin.zone = AddressWord(zone);
  if (origin.zone == 0) origin.zone = 1;
  origin.net = AddressWord(net);
  origin.node = AddressWord(node);
  origin.point = AddressWord(point);
  return true;
}

bool ParseIntlOrFmpt(std::string_view line, OriginAddress& origin) {
  std::string digits;
  std::size_t i = KludgeArguments(line, kIntlKludge);
  if (i != std::string_view::npos) {
    SkipBlanks(line, i);
    if (!ReadAddress(line, i, digits) || !CharAt(line, i, ' ')) return false;
    SkipBlanks(line, i);
    if (!ReadAddress(line, i, digits)) return false;
    origin.intlSeen = true;
    origin.intlZone = AddressWord(digits);
    return true;
  }
  i = KludgeArguments(line, kFmptKludge);
  if (i != std::string_view::npos) {
    SkipBlanks(line, i);
    digits = CollectDigits(line, i);
    if (digits.empty()) return false;
    origin.fmptSeen = true;
    origin.fmptPoint = AddressWord(digits);
    return true;
  }
  return false;
}

void ApplyOrigin(const OriginAddress& origin, BaseHeader& record) {
  if (origin.set) {
    record.OrigZone = origin.zone;
    record.OrigNet = origin.net;
    record.OrigNode = origin.node;
    record.OrigPoint = origin.point;
    return;
  }
  // Older software and some gateways send no MSGID; a reply would otherwise go to zone 0, or
  // to the boss node instead of the point.
  if (origin.intlSeen) record.OrigZone = origin.intlZone;
  if (origin.fmptSeen) record.OrigPoint = origin.fmptPoint;
}

void TextToStoredLines(const std::uint8_t* text, std::size_t size, std::uint16_t areaFlags,
                       bool netmailPass, std::string& out, OriginAddress& origin) {
  std::size_t pos = 0;
  LineBuffer line, carry;
  LineSink sink(out, size);
  while (pos < size) {
    // The carried text never holds an ESC: only a plain line is wrapped.
    std::memcpy(line.bytes, carry.bytes, carry.size);
    line.size = carry.size;
    line.escape = false;
    bool endedByReturn = AssembleLine(text, size, pos, line);
    // Only the end of the text ends a line that got no character: the NUL or LF that trails
    // the last line, which would otherwise become an empty line.
    if (!endedByReturn && line.size == 0) break;
    if (line.size == kAnsiLineLimit) line.bytes[line.size++] = static_cast<char>(kContinuationMark);
    // A line without a parsable MSGID, INTL or FMPT leaves the origin as it was.
    if (netmailPass) {
      (void)ParseMsgIdOrigin(line.View(), origin);
      (void)ParseIntlOrFmpt(line.View(), origin);
    }
    WrapLine(line, carry);
    sink.Store(line.View(), areaFlags);
  }
  if (carry.size != 0) {
    if (netmailPass) {
      (void)ParseMsgIdOrigin(carry.View(), origin);
      (void)ParseIntlOrFmpt(carry.View(), origin);
    }
    sink.Store(carry.View(), areaFlags);
  }
}
