// Assembling an exported stored message from a message base record and its lines.
#include "vantomir/scan/stored_message_writer.h"

#include <cstring>

#include "common/dos/pstring.h"
#include "vantomir/formats/area_record.h"
#include "vantomir/formats/stored_line.h"
#include "vantomir/scan/export_conversions.h"

namespace {

constexpr std::string_view kMonthNames = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr char kKludge = 0x01;
constexpr char kCr = 0x0D;
constexpr char kEsc = 0x1B;
constexpr std::string_view kPidLine = "\x01PID: vantomir 1.Oalpha\r";

void AppendWord(std::uint16_t value, std::string& out) {
  char digits[5];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value = static_cast<std::uint16_t>(value / 10);
  } while (value != 0);
  while (n != 0) out += digits[--n];
}

void AppendAddress(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::string& out) {
  AppendWord(zone, out);
  out += ':';
  AppendWord(net, out);
  out += '/';
  AppendWord(node, out);
}

// The sender or recipient as exported into its field: proper case first, so that a pseudonym
// stays as it is. Only the bytes that fit the field are cased, which gives what casing the whole
// name would.
void SetExportName(std::uint8_t anonymity, const std::string& name, std::uint8_t* field,
                   std::size_t fieldSize) {
  std::string_view pseudonym = Pseudonym(anonymity);
  if (!pseudonym.empty()) {
    SetMsgTextField(field, fieldSize, pseudonym);
    return;
  }
  std::size_t n = name.size() < fieldSize ? name.size() : fieldSize;
  SetMsgTextField(field, fieldSize, std::string_view(name).substr(0, n));
  ProperCaseInPlace(reinterpret_cast<char*>(field), n);
}

constexpr std::size_t kDateTextLength = 19;

void PutTwoDigits(char* out, std::uint16_t value) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

// "DD Mon YY  HH:MM:SS" into `out`. Every field of a stamp's time has at most two digits and
// its year four, of which the last two go out.
void PutMsgDateText(TimeStamp entryTime, char* out) {
  CalendarTime t = StampToCalendar(entryTime < 0 ? 0 : entryTime);
  PutTwoDigits(out, t.day);
  out[2] = ' ';
  std::memcpy(out + 3, kMonthNames.data() + 3 * (t.month - 1u), 3);
  out[6] = ' ';
  PutTwoDigits(out + 7, t.year);
  out[9] = ' ';
  out[10] = ' ';
  PutTwoDigits(out + 11, t.hour);
  out[13] = ':';
  PutTwoDigits(out + 14, t.minute);
  out[16] = ':';
  PutTwoDigits(out + 17, t.second);
}

}  // namespace

const AddressEntry& AreaOrigin(const SystemConfig& config, std::uint8_t addressIndex) {
  return config.AddressTable[addressIndex < kAddressEntries ? addressIndex : 0];
}

std::string MsgDateText(TimeStamp entryTime) {
  std::string text(kDateTextLength, ' ');
  PutMsgDateText(entryTime, text.data());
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
  SetExportName(record.FromAnon, secondName ? record.FromName2 : record.FromName1,
                header.MsgFromUser, kMsgFromUserSize);
  SetExportName(record.ToAnon, secondName ? record.ToName2 : record.ToName1, header.MsgToUser,
                kMsgToUserSize);

  // The subject is cut to its capacity once its codes are gone: only that much is filtered.
  char subject[kSubjectCapacity];
  std::string_view kept(
      subject, FilterColourCodesInto(record.Subject, colourMode, subject, kSubjectCapacity));
  std::string stripped;
  if (!area.netmailPass && record.FileAttached != 0) {
    stripped = StripPath(kept);
    kept = stripped;
  }
  SetMsgTextField(header.MsgSubject, kMsgSubjectSize, kept);
  char date[kDateTextLength];
  PutMsgDateText(record.EntryTime, date);
  SetMsgTextField(header.MsgDateTime, kMsgDateTimeSize, std::string_view(date, sizeof date));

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
  out += "INTL ";
  AppendAddress(record.DestZone, record.DestNet, record.DestNode, out);
  out += ' ';
  AppendAddress(record.OrigZone, record.OrigNet, record.OrigNode, out);
  out += kCr;
  if (record.DestPoint != 0) {
    out += kKludge;
    out += "TOPT ";
    AppendWord(record.DestPoint, out);
    out += kCr;
  }
  if (record.OrigPoint != 0) {
    out += kKludge;
    out += "FMPT ";
    AppendWord(record.OrigPoint, out);
    out += kCr;
  }
  out += kKludge;
  out += "MSGID: ";
  AppendAddress(record.OrigZone, record.OrigNet, record.OrigNode, out);
  if (record.OrigPoint != 0) {
    out += '.';
    AppendWord(record.OrigPoint, out);
  }
  out += ' ';
  out += serial;
  out += kCr;
  out += kPidLine;
}

namespace {

// The treatment of one line into `out`, which has room for the line as stored; returns the end
// of what went there.
char* PutExportLine(std::string_view stored, bool colourFilterMode, char* out) {
  std::size_t n = stored.size();
  if (std::memchr(stored.data(), '\0', n) == nullptr) {
    std::memcpy(out, stored.data(), n);
  } else {
    n = 0;
    for (char c : stored) {
      if (c != '\0') out[n++] = c;
    }
  }
  if (n != 0 && static_cast<std::uint8_t>(out[n - 1]) == kContinuationMark) return out + n - 1;
  if (std::memchr(out, kEsc, n) != nullptr) return out + n;
  return out + FilterColourCodesInto(std::string_view(out, n), colourFilterMode, out, n);
}

constexpr std::size_t kWord = 8;

// Whether a byte may be one the export of a line changes (NUL, control-C, ESC, the continuation
// mark, the colour codes' marks, bytes above 0x7F), as MarkedBytes tells it.
bool MayBeTreated(std::uint8_t b) {
  return b < 0x20 || b > 0x7F || b == '^' || b == '|';
}

// Copies eight bytes; MarkedBytes of them.
std::uint64_t CopyWord(const char* from, char* to) {
  std::uint64_t w;
  std::memcpy(&w, from, kWord);
  std::memcpy(to, &w, kWord);
  return MarkedBytes(w);
}

// Copies the line to `out` as it is stored and says whether its treatment may change it. Most
// lines hold nothing it would change, and go out as copied: eight bytes at a time, the last
// eight overlapping those before.
bool CopyLine(std::string_view stored, char* out) {
  const char* from = stored.data();
  std::size_t n = stored.size();
  if (n < kWord) {
    bool may = false;
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = from[i];
      may = may || MayBeTreated(static_cast<std::uint8_t>(from[i]));
    }
    return may;
  }
  std::uint64_t marks = 0;
  std::size_t i = 0;
  for (; i + kWord <= n; i += kWord) marks |= CopyWord(from + i, out + i);
  if (i < n) marks |= CopyWord(from + n - kWord, out + n - kWord);
  return marks != 0;
}

}  // namespace

std::string ExportTextLine(std::string_view stored, bool colourFilterMode) {
  std::string line(stored.size(), '\0');
  line.resize(
      static_cast<std::size_t>(PutExportLine(stored, colourFilterMode, line.data()) - line.data()));
  return line;
}

void AppendExportLines(const std::uint8_t* text, std::size_t size, std::uint16_t textLength,
                       bool colourFilterMode, std::string& out) {
  std::size_t start = out.size();
  out.resize(start + size);
  char* end = PutExportLines(text, size, textLength, colourFilterMode, out.data() + start);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

char* PutExportLines(const std::uint8_t* text, std::size_t size, std::uint16_t textLength,
                     bool colourFilterMode, char* out) {
  // A line goes out no longer than it is stored with its length byte.
  std::size_t pos = 0;
  while (pos < textLength && pos < size) {
    std::string_view stored;
    bool whole = NextStoredLine(text, size, pos, stored);
    if (CopyLine(stored, out)) {
      out = PutExportLine(stored, colourFilterMode, out);
    } else {
      out += stored.size();
    }
    *out++ = kCr;
    if (!whole) break;
  }
  return out;
}
