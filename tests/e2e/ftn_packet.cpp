// Type-2 packet decoding at the fixed offsets of the FidoNet packet layout.
#include "tests/e2e/ftn_packet.h"

#include <algorithm>

namespace ftn {
namespace {

// Decodes a packet in one forward pass over the byte vector: the header is read at fixed offsets,
// then messages follow one another until a zero word. A single position carries the state through
// the loop, and TakeText moves it past each text, so the texts must be taken in the order they are
// stored. Sizes are checked before words are read, because Word itself checks nothing. A fault
// ends the pass with an error text. TextLines works separately, on a text that is already decoded.
constexpr std::size_t kHeaderSize = 58;
constexpr std::size_t kHOrigNode = 0;
constexpr std::size_t kHDestNode = 2;
constexpr std::size_t kHYear = 4;
constexpr std::size_t kHMonth = 6;
constexpr std::size_t kHDay = 8;
constexpr std::size_t kHHour = 10;
constexpr std::size_t kHMinute = 12;
constexpr std::size_t kHSecond = 14;
constexpr std::size_t kHBaud = 16;
constexpr std::size_t kHPacketType = 18;
constexpr std::size_t kHOrigNet = 20;
constexpr std::size_t kHDestNet = 22;
constexpr std::size_t kHProductCode = 24;
constexpr std::size_t kHSerialNumber = 25;
constexpr std::size_t kHPassword = 26;
constexpr std::size_t kPasswordSize = 8;
constexpr std::size_t kHOrigZone = 34;
constexpr std::size_t kHDestZone = 36;
// Type 2+: the capability word, its byte-swapped copy, and the points.
constexpr std::size_t kHCapValid = 40;
constexpr std::size_t kHCapWord = 44;
constexpr std::size_t kHOrigPoint = 50;
constexpr std::size_t kHDestPoint = 52;

// Offsets from here to kMCost count from the start of a message, not of the file; the first text
// begins right after these 14 bytes.
constexpr std::size_t kMFixedSize = 14;
constexpr std::size_t kMType = 0;
constexpr std::size_t kMOrigNode = 2;
constexpr std::size_t kMDestNode = 4;
constexpr std::size_t kMOrigNet = 6;
constexpr std::size_t kMDestNet = 8;
constexpr std::size_t kMAttribute = 10;
constexpr std::size_t kMCost = 12;
// Longest header texts, their NUL included.
constexpr std::size_t kDateTimeMax = 20;
// With the NUL counted, 36 leaves room for 35 characters.
constexpr std::size_t kToUserMax = 36;
constexpr std::size_t kFromUserMax = 36;
constexpr std::size_t kSubjectMax = 72;

constexpr std::uint16_t kPacketType2 = 2;
constexpr std::uint16_t kMessageType2 = 2;

std::uint16_t Word(const Bytes& b, std::size_t off) {
  // The low byte comes first: E8 07 gives 0x07E8, or 2024. The caller must make sure that off + 1
  // is still inside the vector.
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

// A NUL-terminated text starting at `pos`, at most `max` bytes with its NUL (0: unbounded).
bool TakeText(const Bytes& b, std::size_t& pos, std::size_t max, const char* field,
              std::string& out, std::string& error) {
  std::size_t start = pos;
  // The search stops at the field's limit or the packet's end, whichever is nearer; which one it
  // was decides the wording of the error.
  std::size_t limit = max == 0 ? b.size() : std::min(b.size(), start + max);
  for (std::size_t i = start; i < limit; ++i) {
    if (b[i] == 0) {
      out.assign(b.begin() + static_cast<long>(start), b.begin() + static_cast<long>(i));
      // Moved only on success, past the NUL, so that the next text starts here.
      pos = i + 1;
      return true;
    }
  }
  error = std::string(field) + " at offset " + std::to_string(start) + " has no NUL" +
          (max == 0 || limit < start + max ? " before the end of the packet"
                                           : " within " + std::to_string(max) + " bytes");
  return false;
}

}  // namespace

bool ReadPacket(const Bytes& file, Packet& out, std::string& error) {
  // A reused Packet must not keep messages or a password from an earlier call, since both are
  // appended to below.
  out = Packet{};
  error.clear();
  // This one check covers all the header reads below, the last of which ends at byte 53.
  if (file.size() < kHeaderSize) {
    error = "packet of " + std::to_string(file.size()) + " bytes is shorter than its header";
    return false;
  }
  PacketHeader& h = out.header;
  h.origNode = Word(file, kHOrigNode);
  h.destNode = Word(file, kHDestNode);
  h.year = Word(file, kHYear);
  h.month = Word(file, kHMonth);
  h.day = Word(file, kHDay);
  h.hour = Word(file, kHHour);
  h.minute = Word(file, kHMinute);
  h.second = Word(file, kHSecond);
  h.baud = Word(file, kHBaud);
  h.packetType = Word(file, kHPacketType);
  h.origNet = Word(file, kHOrigNet);
  h.destNet = Word(file, kHDestNet);
  h.productCode = file[kHProductCode];
  h.serialNumber = file[kHSerialNumber];
  // A password of eight characters has no NUL after it, so the count has to end the loop too.
  for (std::size_t i = 0; i < kPasswordSize && file[kHPassword + i] != 0; ++i) {
    h.password += static_cast<char>(file[kHPassword + i]);
  }
  h.origZone = Word(file, kHOrigZone);
  h.destZone = Word(file, kHDestZone);
  std::uint16_t capWord = Word(file, kHCapWord);
  std::uint16_t capValid = Word(file, kHCapValid);
  // 0x0001 with the copy 0x0100 passes. Two zero words are also swapped copies of each other, so
  // bit 0 must be set as well.
  h.typeTwoPlus =
      (capWord & 1) != 0 && capValid == static_cast<std::uint16_t>((capWord >> 8) | (capWord << 8));
  if (h.typeTwoPlus) {
    h.origPoint = Word(file, kHOrigPoint);
    h.destPoint = Word(file, kHDestPoint);
  }
  // Tested after decoding, so the caller still gets the header fields of a refused packet.
  if (h.packetType != kPacketType2) {
    error = "packet type " + std::to_string(h.packetType) + ", not 2";
    return false;
  }

  std::size_t pos = kHeaderSize;
  while (true) {
    if (pos + 2 > file.size()) {
      error = "packet ends at offset " + std::to_string(pos) + " without its closing zero word";
      return false;
    }
    std::uint16_t type = Word(file, pos + kMType);
    // The zero word is the only successful way out of the loop; bytes after it are not looked at.
    if (type == 0) break;
    if (type != kMessageType2) {
      error = "message type " + std::to_string(type) + " at offset " + std::to_string(pos);
      return false;
    }
    // Checked only once the type is known, because the closing word is two bytes long and would
    // fail a test for 14.
    if (pos + kMFixedSize > file.size()) {
      error = "message at offset " + std::to_string(pos) + " is cut in its fixed part";
      return false;
    }
    PackedMessage m;
    m.origNode = Word(file, pos + kMOrigNode);
    m.destNode = Word(file, pos + kMDestNode);
    m.origNet = Word(file, pos + kMOrigNet);
    m.destNet = Word(file, pos + kMDestNet);
    m.attribute = Word(file, pos + kMAttribute);
    m.cost = Word(file, pos + kMCost);
    pos += kMFixedSize;
    if (!TakeText(file, pos, kDateTimeMax, "date", m.dateTime, error) ||
        !TakeText(file, pos, kToUserMax, "to name", m.toUser, error) ||
        !TakeText(file, pos, kFromUserMax, "from name", m.fromUser, error) ||
        !TakeText(file, pos, kSubjectMax, "subject", m.subject, error) ||
        !TakeText(file, pos, 0, "text", m.text, error)) {
      return false;
    }
    // Reached only when all five texts were found, so a half-read message never gets into the
    // result.
    out.messages.push_back(std::move(m));
  }
  return true;
}

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      lines.push_back(line);
      line.clear();
      // Only a line feed right after the carriage return is skipped; one elsewhere stays in its
      // line.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += text[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace ftn
