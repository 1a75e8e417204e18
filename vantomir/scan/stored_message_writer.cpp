// Assembling an exported stored message from a message base record and its lines.
#include "vantomir/scan/stored_message_writer.h"

#include <array>
#include <cstring>

#include "common/pstring.h"
#include "vantomir/formats/area_record.h"
#include "vantomir/formats/stored_line.h"
#include "vantomir/scan/export_conversions.h"

namespace {

constexpr std::string_view kMonthNames = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr char kKludge = 0x01;
constexpr char kCr = 0x0D;
constexpr char kEsc = 0x1B;
constexpr std::string_view kPidLine = "\x01PID: vantomir 1.Oalpha\r";

std::string TwoDigits(std::uint16_t value) {
  std::string text = NumberToText(value);
  if (text.size() < 2) text.insert(text.begin(), '0');
  return text;
}

std::string Word(std::uint16_t value) {
  return NumberToText(value);
}

std::string Address(std::uint16_t zone, std::uint16_t net, std::uint16_t node) {
  return Word(zone) + ":" + Word(net) + "/" + Word(node);
}

// The sender or recipient as exported: proper case first, so that a pseudonym stays as it is.
std::string ExportName(std::uint8_t anonymity, const std::string& name) {
  return AnonymityName(anonymity, ProperCase(name));
}

}  // namespace

const AddressEntry& AreaOrigin(const SystemConfig& config, std::uint8_t addressIndex) {
  return config.AddressTable[addressIndex < kAddressEntries ? addressIndex : 0];
}

std::string MsgDateText(TimeStamp entryTime) {
  CalendarTime t = StampToCalendar(entryTime < 0 ? 0 : entryTime);
  std::string year = NumberToText(t.year);
  std::string text = TwoDigits(t.day);
  text += ' ';
  text += kMonthNames.substr(3 * (t.month - 1u), 3);
  text += ' ';
  text += year.substr(2, 2);
  text += "  ";
  text += TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
  return text;
}

std::uint16_t ExportAttribute(const BaseHeader& record, bool netmailPass) {
  std::uint16_t attribute = kAttrLocal;
  if (netmailPass) {
    attribute = static_cast<std::uint16_t>(record.NetAttribute | kAttrLocal);
  } else if ((record.Flags & kFlagPrivate) != 0) {
    attribute = kAttrLocal | kAttrPrivate;
  }
  if (record.FileAttached != 0)
    attribute = static_cast<std::uint16_t>(attribute | kAttrFileAttached);
  return attribute;
}

void FillExportHeader(const BaseHeader& record, const ExportArea& area, MsgHeader& header) {
  header = MsgHeader{};
  bool secondName = (area.areaFlags & kAreaSecondName) != 0;
  bool colourMode = (area.areaFlags & kColourFilterMode) != 0;
  std::string from = ExportName(record.FromAnon, secondName ? record.FromName2 : record.FromName1);
  std::string to = ExportName(record.ToAnon, secondName ? record.ToName2 : record.ToName1);
  SetMsgTextField(header.MsgFromUser, kMsgFromUserSize, from);
  SetMsgTextField(header.MsgToUser, kMsgToUserSize, to);

  std::string subject =
      CutToCapacity(FilterColourCodes(record.Subject, colourMode), kSubjectCapacity);
  if (!area.netmailPass && record.FileAttached != 0) {
    subject = CutToCapacity(StripPath(subject), kSubjectCapacity);
  }
  SetMsgTextField(header.MsgSubject, kMsgSubjectSize, subject);
  SetMsgTextField(header.MsgDateTime, kMsgDateTimeSize, MsgDateText(record.EntryTime));

  if (area.netmailPass) {
    header.MsgDestNode = record.DestNode;
    header.MsgDestNet = record.DestNet;
    header.MsgOrigNode = record.OrigNode;
    header.MsgOrigNet = record.OrigNet;
  } else {
    header.MsgOrigNode = area.origin.Node;
    header.MsgOrigNet = area.origin.Net;
  }
  header.MsgAttribute = ExportAttribute(record, area.netmailPass);
}

std::string MsgIdSerial(std::uint32_t first, std::uint32_t second) {
  return NumberToHex(first, 4) + NumberToHex(second, 4);
}

void AppendNetmailKludges(const BaseHeader& record, std::string_view serial, std::string& out) {
  out += kKludge;
  out += "INTL " + Address(record.DestZone, record.DestNet, record.DestNode) + " " +
         Address(record.OrigZone, record.OrigNet, record.OrigNode);
  out += kCr;
  if (record.DestPoint != 0) {
    out += kKludge;
    out += "TOPT " + Word(record.DestPoint);
    out += kCr;
  }
  if (record.OrigPoint != 0) {
    out += kKludge;
    out += "FMPT " + Word(record.OrigPoint);
    out += kCr;
  }
  out += kKludge;
  out += "MSGID: " + Address(record.OrigZone, record.OrigNet, record.OrigNode);
  if (record.OrigPoint != 0) out += "." + Word(record.OrigPoint);
  out += ' ';
  out += serial;
  out += kCr;
  out += kPidLine;
}

std::string ExportTextLine(std::string_view stored, bool colourFilterMode) {
  std::string line;
  line.reserve(stored.size());
  for (char c : stored) {
    if (c != '\0') line += c;
  }
  if (!line.empty() && static_cast<std::uint8_t>(line.back()) == kContinuationMark) {
    line.pop_back();
    return line;
  }
  if (line.find(kEsc) != std::string::npos) return line;
  return FilterColourCodes(line, colourFilterMode);
}

namespace {

// Bytes that the treatment of a line may change: NUL, the colour codes' marks, the
// continuation mark, ESC and everything above 0x7F.
constexpr std::array<bool, 256> kTreatedByte = [] {
  std::array<bool, 256> t{};
  for (std::size_t b = 0x80; b < t.size(); ++b) t[b] = true;
  for (std::uint8_t b : {std::uint8_t{0x00}, std::uint8_t{0x03}, std::uint8_t{'^'},
                         std::uint8_t{'|'}, kContinuationMark, static_cast<std::uint8_t>(kEsc)}) {
    t[b] = true;
  }
  return t;
}();

constexpr std::size_t kWord = 8;
constexpr std::uint64_t kEachByte = 0x0101010101010101ull;

bool HasZeroByte(std::uint64_t w) {
  return ((w - kEachByte) & ~w & (0x80 * kEachByte)) != 0;
}

// Whether eight bytes may hold one to treat: a byte above 0x7F, below 0x20, '^' or '|'.
bool MayNeedTreatment(const char* bytes) {
  std::uint64_t w;
  std::memcpy(&w, bytes, sizeof w);
  if ((w & (0x80 * kEachByte)) != 0) return true;
  return ((w - 0x20 * kEachByte) & ~w & (0x80 * kEachByte)) != 0 ||
         HasZeroByte(w ^ ('^' * kEachByte)) || HasZeroByte(w ^ ('|' * kEachByte));
}

// Most lines hold nothing that the treatment would change; they go out as they are. The line
// is looked at eight bytes at a time, and byte by byte only where those may hold one.
bool NeedsTreatment(std::string_view stored) {
  std::size_t i = 0;
  while (i < stored.size()) {
    std::size_t stop = stored.size() - i < kWord ? stored.size() : i + kWord;
    if (stop - i == kWord && !MayNeedTreatment(stored.data() + i)) {
      i = stop;
      continue;
    }
    for (; i < stop; ++i) {
      if (kTreatedByte[static_cast<std::uint8_t>(stored[i])]) return true;
    }
  }
  return false;
}

}  // namespace

void AppendExportLines(const std::uint8_t* text, std::size_t size, std::uint16_t textLength,
                       bool colourFilterMode, std::string& out) {
  std::size_t pos = 0;
  while (pos < textLength && pos < size) {
    std::string_view stored;
    bool whole = NextStoredLine(text, size, pos, stored);
    if (NeedsTreatment(stored)) {
      out += ExportTextLine(stored, colourFilterMode);
    } else {
      out.append(stored);
    }
    out += kCr;
    if (!whole) break;
  }
}
