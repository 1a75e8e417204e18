// Fixed-offset writers and readers of the BBS files, kept apart from the programs' codecs.
#include "tools/bbs_builder.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace bbs {

// Builds BBS files as byte vectors, writes them under a host directory, and takes such bytes apart
// again for checking. Small helpers place little-endian numbers and text fields at given offsets;
// the record functions fill a buffer of fixed size through them, and the tree functions save the
// results. The Put helpers never grow a buffer: they use at(), so an offset past the end throws
// std::out_of_range. MakeStandardTree has to run before WriteAreas and WriteUsers, which write
// into the BBS/DATA directory it creates.
void PutWord(Bytes& b, std::size_t off, std::uint16_t v) {
  b.at(off) = static_cast<std::uint8_t>(v & 0xFF);
  b.at(off + 1) = static_cast<std::uint8_t>(v >> 8);
}

void PutLong(Bytes& b, std::size_t off, std::uint32_t v) {
  // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) b.at(off + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t Word(const Bytes& b, std::size_t off) {
  return static_cast<std::uint16_t>(b.at(off) | (b.at(off + 1) << 8));
}

std::uint32_t Long(const Bytes& b, std::size_t off) {
  std::uint32_t v = 0;
  // Starts at the highest byte, since each shift moves the bytes read so far up by one place.
  for (int i = 3; i >= 0; --i) v = (v << 8) | b.at(off + i);
  return v;
}

// The field takes capacity + 1 bytes, because capacity leaves out the length byte. Bytes behind a
// short text keep their old value, so in an area record they still show the fill.
void PutPascal(Bytes& b, std::size_t off, std::size_t capacity, const std::string& text) {
  std::size_t n = text.size() < capacity ? text.size() : capacity;
  b.at(off) = static_cast<std::uint8_t>(n);
  for (std::size_t i = 0; i < n; ++i) b.at(off + 1 + i) = static_cast<std::uint8_t>(text[i]);
}

std::string Pascal(const Bytes& b, std::size_t off, std::size_t capacity) {
  std::size_t n = b.at(off);
  // A length byte larger than the field is cut to capacity, so the text cannot run on into the
  // next field.
  if (n > capacity) n = capacity;
  return std::string(b.begin() + static_cast<long>(off) + 1,
                     b.begin() + static_cast<long>(off + 1 + n));
}

// Writes the whole field. A text as long as the field or longer fills it without a closing zero,
// which is why ZeroText also stops at size.
void PutZeroText(Bytes& b, std::size_t off, std::size_t size, const std::string& text) {
  for (std::size_t i = 0; i < size; ++i) {
    b.at(off + i) = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
  }
}

std::string ZeroText(const Bytes& b, std::size_t off, std::size_t size) {
  std::string s;
  for (std::size_t i = 0; i < size && b.at(off + i) != 0; ++i) s += static_cast<char>(b[off + i]);
  return s;
}

void MakeDirs(const std::string& hostDir) {
  std::string cur;
  // Runs one step past the end so that the last directory is made without a trailing slash: "a/b"
  // creates "a", then "a/b". A leading slash leaves cur empty and is skipped.
  for (std::size_t i = 0; i <= hostDir.size(); ++i) {
    if (i == hostDir.size() || hostDir[i] == '/') {
      // The result is ignored because a directory that already exists also makes mkdir fail.
      if (!cur.empty()) ::mkdir(cur.c_str(), 0755);
    }
    if (i < hostDir.size()) cur += hostDir[i];
  }
}

// Replaces an existing file, and throws when the path cannot be opened, for instance because its
// directory is missing.
void WriteFile(const std::string& hostPath, const Bytes& bytes) {
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + hostPath);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

void WriteText(const std::string& hostPath, const std::string& text) {
  WriteFile(hostPath, ToBytes(text));
}

Bytes ReadFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  // A file that cannot be opened looks the same as an empty one here; FileExists tells a missing
  // file from an empty one.
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& hostPath) {
  struct stat st {};
  return ::stat(hostPath.c_str(), &st) == 0;
}

Bytes ToBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes SystemConfigRecord(const std::string& dataPath, const std::string& msgsPath,
                         const std::string& netmailPath, const std::vector<Address>& addresses) {
  Bytes b(kSystemConfigSize, 0);
  PutPascal(b, 0, 81, dataPath);
  PutPascal(b, 164, 81, msgsPath);
  PutPascal(b, 5956, 81, netmailPath);
  // There is room for ten addresses of 8 bytes each: the second starts at 6456, further ones are
  // dropped, and unused places stay zero.
  for (std::size_t k = 0; k < addresses.size() && k < 10; ++k) {
    PutWord(b, 6448 + 8 * k, addresses[k].zone);
    PutWord(b, 6448 + 8 * k + 2, addresses[k].net);
    PutWord(b, 6448 + 8 * k + 4, addresses[k].node);
    PutWord(b, 6448 + 8 * k + 6, addresses[k].point);
  }
  return b;
}

Bytes AreaRecord(const AreaSpec& area) {
  // The fill goes in first and the known fields over it, so every byte not set below keeps the
  // fill value.
  Bytes b(kAreaRecordSize, area.fill);
  PutPascal(b, 41, 8, area.baseName);
  PutPascal(b, 50, 40, area.msgDirectory);
  PutWord(b, kAreaFlagsOffset, area.flags);
  b[kAreaTypeOffset] = area.type;
  b[202] = area.byteAfterType;
  b[258] = area.addressIndex;
  return b;
}

Bytes StoredMessage(const StoredSpec& m) {
  // The words at 164, 170, 184 and 188 are not set from the spec and stay zero. The text follows
  // the header directly, with no length or terminator added.
  Bytes b(kStoredHeaderSize, 0);
  PutZeroText(b, 0, 36, m.from);
  PutZeroText(b, 36, 36, m.to);
  PutZeroText(b, 72, 72, m.subject);
  PutZeroText(b, 144, 20, m.date);
  PutWord(b, 166, m.destNode);
  PutWord(b, 168, m.origNode);
  PutWord(b, 172, m.origNet);
  PutWord(b, 174, m.destNet);
  PutWord(b, 176, m.destZone);
  PutWord(b, 178, m.origZone);
  PutWord(b, 180, m.destPoint);
  PutWord(b, 182, m.origPoint);
  PutWord(b, 186, m.attribute);
  b.insert(b.end(), m.text.begin(), m.text.end());
  return b;
}

// Reads the same offsets that StoredMessage writes. The file must hold the full 190-byte header;
// everything after it is text, which may be empty.
StoredSpec ParseStoredMessage(const Bytes& f) {
  StoredSpec m;
  m.from = ZeroText(f, 0, 36);
  m.to = ZeroText(f, 36, 36);
  m.subject = ZeroText(f, 72, 72);
  m.date = ZeroText(f, 144, 20);
  m.destNode = Word(f, 166);
  m.origNode = Word(f, 168);
  m.origNet = Word(f, 172);
  m.destNet = Word(f, 174);
  m.destZone = Word(f, 176);
  m.origZone = Word(f, 178);
  m.destPoint = Word(f, 180);
  m.origPoint = Word(f, 182);
  m.attribute = Word(f, 186);
  m.text.assign(f.begin() + kStoredHeaderSize, f.end());
  return m;
}

// Each name field takes 37 bytes, so the three senders start at 3, 40 and 77 and end right before
// the address at 114. The last two bytes of the record stay zero.
Bytes BaseRecord(const RecordSpec& r) {
  Bytes b(kRecordSize, 0);
  b[0] = r.fromAnon;
  PutWord(b, 1, r.fromUser);
  PutPascal(b, 3, 36, r.fromName1);
  PutPascal(b, 40, 36, r.fromName2);
  PutPascal(b, 77, 36, r.fromName3);
  PutWord(b, 114, r.orig.zone);
  PutWord(b, 116, r.orig.net);
  PutWord(b, 118, r.orig.node);
  PutWord(b, 120, r.orig.point);
  b[122] = r.toAnon;
  PutWord(b, 123, r.toUser);
  PutPascal(b, 125, 36, r.toName1);
  PutPascal(b, 162, 36, r.toName2);
  PutPascal(b, 199, 36, r.toName3);
  PutWord(b, 236, r.dest.zone);
  PutWord(b, 238, r.dest.net);
  PutWord(b, 240, r.dest.node);
  PutWord(b, 242, r.dest.point);
  PutLong(b, kRecordTextStartOffset, r.textStart);
  PutWord(b, kRecordTextLengthOffset, r.textLength);
  PutWord(b, 250, r.reserved250);
  PutLong(b, 252, r.entryTime);
  b[256] = r.entryWeekday;
  b[kRecordFlagsOffset] = r.flags;
  PutWord(b, 258, r.reserved258);
  PutPascal(b, kRecordSubjectOffset, kRecordSubjectCapacity, r.subject);
  PutPascal(b, 301, 19, r.dateText);
  b[321] = r.fileAttached;
  PutWord(b, 322, r.netAttribute);
  return b;
}

RecordSpec ParseBaseRecord(const Bytes& file, std::size_t index) {
  // Cutting out one record lets the offsets below match those in BaseRecord. The index must be
  // less than RecordCount(file); index 2 covers bytes 652 to 977.
  Bytes b(file.begin() + static_cast<long>(kRecordSize * index),
          file.begin() + static_cast<long>(kRecordSize * (index + 1)));
  RecordSpec r;
  r.fromAnon = b[0];
  r.fromUser = Word(b, 1);
  r.fromName1 = Pascal(b, 3, 36);
  r.fromName2 = Pascal(b, 40, 36);
  r.fromName3 = Pascal(b, 77, 36);
  r.orig = {Word(b, 114), Word(b, 116), Word(b, 118), Word(b, 120)};
  r.toAnon = b[122];
  r.toUser = Word(b, 123);
  r.toName1 = Pascal(b, 125, 36);
  r.toName2 = Pascal(b, 162, 36);
  r.toName3 = Pascal(b, 199, 36);
  r.dest = {Word(b, 236), Word(b, 238), Word(b, 240), Word(b, 242)};
  r.textStart = Long(b, kRecordTextStartOffset);
  r.textLength = Word(b, kRecordTextLengthOffset);
  r.reserved250 = Word(b, 250);
  r.entryTime = Long(b, 252);
  r.entryWeekday = b[256];
  r.flags = b[kRecordFlagsOffset];
  r.reserved258 = Word(b, 258);
  r.subject = Pascal(b, kRecordSubjectOffset, kRecordSubjectCapacity);
  r.dateText = Pascal(b, 301, 19);
  r.fileAttached = b[321];
  r.netAttribute = Word(b, 322);
  return r;
}

std::size_t RecordCount(const Bytes& hdr) {
  // An incomplete record at the end of the file is not counted.
  return hdr.size() / kRecordSize;
}

Bytes StoredLines(const std::vector<std::string>& lines) {
  Bytes b;
  for (const auto& l : lines) {
    // One byte holds the length, so a line may have at most 255 characters.
    b.push_back(static_cast<std::uint8_t>(l.size()));
    b.insert(b.end(), l.begin(), l.end());
  }
  return b;
}

std::vector<std::string> ReadLines(const Bytes& dat, std::uint32_t textStart,
                                   std::uint16_t textLength) {
  std::vector<std::string> lines;
  // textStart counts from 1, so it must not be 0; the first message in a file has textStart 1 and
  // begins at position 0.
  std::size_t pos = textStart - 1;
  std::size_t end = pos + textLength;
  // A line that begins before end is taken whole, even when it reaches past textLength.
  while (pos < end && pos < dat.size()) {
    std::size_t n = dat[pos];
    // A line cut off by the end of the data is left out, and reading stops there.
    if (pos + 1 + n > dat.size()) break;
    lines.emplace_back(dat.begin() + static_cast<long>(pos) + 1,
                       dat.begin() + static_cast<long>(pos + 1 + n));
    pos += 1 + n;
  }
  return lines;
}

Bytes AppendLocalMessage(Bytes& dat, RecordSpec rec, const std::vector<std::string>& lines) {
  Bytes text = StoredLines(lines);
  // Taken before the text is added, so it points at the new message: with 7 bytes already in dat,
  // textStart is 8. The caller still has to add the returned record to its .HDR bytes.
  rec.textStart = static_cast<std::uint32_t>(dat.size() + 1);
  rec.textLength = static_cast<std::uint16_t>(text.size());
  dat.insert(dat.end(), text.begin(), text.end());
  return BaseRecord(rec);
}

Bytes IndexNodes(const std::vector<IndexNode>& nodes) {
  Bytes b(kIndexNodeSize * nodes.size(), 0);
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    std::size_t o = kIndexNodeSize * k;
    PutPascal(b, o, 36, nodes[k].key);
    PutWord(b, o + 37, nodes[k].user);
    // The cast keeps the bit pattern, so -1, meaning no child, is stored as FF FF.
    PutWord(b, o + 39, static_cast<std::uint16_t>(nodes[k].lower));
    PutWord(b, o + 41, static_cast<std::uint16_t>(nodes[k].higher));
    b[o + 44] = nodes[k].deleted;
  }
  return b;
}

Bytes UserRecords(std::size_t count, const std::vector<std::uint8_t>& mailWaiting) {
  Bytes b(kUserRecordSize * count, 0);
  for (std::size_t n = 0; n < count; ++n) {
    // Byte i of record n is the low byte of n + i, so neighbouring bytes and records differ and a
    // stray write shows up. Record 2 begins 2, 3, 4.
    for (std::size_t i = 0; i < kUserRecordSize; ++i)
      b[kUserRecordSize * n + i] = static_cast<std::uint8_t>(n + i);
    // Users beyond the end of the list get 0, so an empty list means no waiting mail for anyone.
    b[kUserRecordSize * n + kUserMailWaitingOffset] = n < mailWaiting.size() ? mailWaiting[n] : 0;
  }
  return b;
}

std::uint8_t MailWaiting(const Bytes& usersDat, std::size_t user) {
  return usersDat.at(kUserRecordSize * user + kUserMailWaitingOffset);
}

namespace {
// Builds the subtree for keys lo up to but not including hi and returns its node number, or -1 for
// an empty range. A parent is stored before its children: A, B, C become the nodes B, A, C, and B
// points to 1 and 2.
std::int16_t Balance(const std::vector<std::string>& keys, std::size_t lo, std::size_t hi,
                     std::vector<IndexNode>& out) {
  if (lo >= hi) return -1;
  std::size_t mid = (lo + hi) / 2;
  auto at = static_cast<std::int16_t>(out.size());
  // The user number follows the place in the sorted keys, not the place in the index: in that
  // example node 0 holds B with user 2.
  out.push_back(IndexNode{keys[mid], static_cast<std::uint16_t>(mid + 1), -1, -1, 0});
  std::int16_t lower = Balance(keys, lo, mid, out);
  std::int16_t higher = Balance(keys, mid + 1, hi, out);
  // The links are set by position after both calls, because the recursion adds to out and may move
  // its elements.
  out[static_cast<std::size_t>(at)].lower = lower;
  out[static_cast<std::size_t>(at)].higher = higher;
  return at;
}
}  // namespace

// The root is node 0, and no keys give no nodes. The keys must already be sorted, as nothing here
// compares them.
std::vector<IndexNode> BalancedIndex(const std::vector<std::string>& sortedUpperKeys) {
  std::vector<IndexNode> out;
  Balance(sortedUpperKeys, 0, sortedUpperKeys.size(), out);
  return out;
}

Tree MakeStandardTree(const std::string& root, const std::vector<Address>& addresses) {
  Tree t{root};
  MakeDirs(t.Host("BBS/DATA"));
  MakeDirs(t.Host("BBS/MSGS"));
  MakeDirs(t.Host("BBS/NETMAIL"));
  MakeDirs(t.Host("BBS/ECHO"));
  // The directories must exist by now, since WriteFile does not create them. The DOS paths end in
  // a backslash so that a file name can be added directly.
  WriteFile(t.Host("BBS/QUILLMAR.DAT"), SystemConfigRecord("C:\\BBS\\DATA\\", "C:\\BBS\\MSGS\\",
                                                           "C:\\BBS\\NETMAIL\\", addresses));
  return t;
}

void WriteAreas(const Tree& tree, const std::vector<AreaSpec>& areas) {
  Bytes b;
  for (const auto& a : areas) {
    Bytes r = AreaRecord(a);
    b.insert(b.end(), r.begin(), r.end());
  }
  // Writes the complete list in the given order and replaces any earlier one, so all areas have to
  // be passed at once.
  WriteFile(tree.Host("BBS/DATA/MBASES.DAT"), b);
}

void WriteUsers(const Tree& tree, const std::vector<std::string>& names) {
  WriteFile(tree.Host("BBS/DATA/users.idx"), IndexNodes(BalancedIndex(names)));
  // One record more than there are names, because user numbers start at 1 and record 0 belongs to
  // none of them.
  WriteFile(tree.Host("BBS/DATA/users.dat"), UserRecords(names.size() + 1, {}));
}

}  // namespace bbs
