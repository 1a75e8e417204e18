// Builds BBS files at their fixed offsets on its own (for the demo and the end-to-end tests),
// so that a wrong offset in the programs cannot hide behind a symmetric reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bbs {

using Bytes = std::vector<std::uint8_t>;

// Sizes, offsets and flag bits of the records, named once for the builder, the tests and the
// benchmark.
constexpr std::size_t kSystemConfigSize = 9471;
// Stored message (n.MSG): the fixed header before the text, and its attribute bits.
constexpr std::size_t kStoredHeaderSize = 190;
constexpr std::size_t kStoredAttributeOffset = 186;
constexpr std::uint16_t kAttrPrivate = 0x0001;
constexpr std::uint16_t kAttrReceived = 0x0004;
constexpr std::uint16_t kAttrFileAttached = 0x0010;
constexpr std::uint16_t kAttrLocal = 0x0100;
constexpr std::uint16_t kAttrSent = 0x0008;
// MBASES.DAT record and its Flags word.
constexpr std::size_t kAreaRecordSize = 272;
constexpr std::size_t kAreaFlagsOffset = 199;
constexpr std::size_t kAreaTypeOffset = 201;
constexpr std::uint16_t kAreaSecondName = 0x0002;
constexpr std::uint16_t kAreaColourMode = 0x0010;
constexpr std::uint16_t kAreaStripKludges = 0x0020;
constexpr std::uint16_t kAreaStripSeenBy = 0x0040;
constexpr std::uint16_t kAreaStripOrigin = 0x0080;
constexpr std::uint16_t kAreaNewMail = 0x0400;
constexpr std::uint16_t kAreaKeepExported = 0x1000;
// .HDR record of a message base and its Flags byte; a message's text is at most kMaxText bytes.
constexpr std::size_t kRecordSize = 326;
constexpr std::size_t kRecordTextStartOffset = 244;
constexpr std::size_t kRecordTextLengthOffset = 248;
constexpr std::size_t kRecordFlagsOffset = 257;
constexpr std::size_t kRecordSubjectOffset = 260;
constexpr std::size_t kRecordSubjectCapacity = 40;
constexpr std::size_t kMaxText = 32767;
constexpr std::uint8_t kMsgKilled = 0x01;
constexpr std::uint8_t kMsgSent = 0x02;
constexpr std::uint8_t kMsgNoExport = 0x04;
constexpr std::uint8_t kMsgNetmail = 0x20;
constexpr std::uint8_t kMsgPrivate = 0x40;
// users.idx node and users.dat record with its MailWaiting byte.
constexpr std::size_t kIndexNodeSize = 45;
constexpr std::size_t kUserRecordSize = 1567;
constexpr std::size_t kUserMailWaitingOffset = 443;

void PutWord(Bytes& b, std::size_t off, std::uint16_t v);
void PutLong(Bytes& b, std::size_t off, std::uint32_t v);
std::uint16_t Word(const Bytes& b, std::size_t off);
std::uint32_t Long(const Bytes& b, std::size_t off);
// Length byte then the text (cut to capacity).
void PutPascal(Bytes& b, std::size_t off, std::size_t capacity, const std::string& text);
std::string Pascal(const Bytes& b, std::size_t off, std::size_t capacity);
// Text without length byte, zero-filled to the field.
void PutZeroText(Bytes& b, std::size_t off, std::size_t size, const std::string& text);
std::string ZeroText(const Bytes& b, std::size_t off, std::size_t size);

// Host files.
void MakeDirs(const std::string& hostDir);
void WriteFile(const std::string& hostPath, const Bytes& bytes);
void WriteText(const std::string& hostPath, const std::string& text);
Bytes ReadFile(const std::string& hostPath);
bool FileExists(const std::string& hostPath);
Bytes ToBytes(const std::string& text);

struct Address {
  std::uint16_t zone = 0, net = 0, node = 0, point = 0;
};

// QUILLMAR.DAT: 9471 bytes.
Bytes SystemConfigRecord(const std::string& dataPath, const std::string& msgsPath,
                         const std::string& netmailPath, const std::vector<Address>& addresses);

// One 272-byte MBASES.DAT record.
struct AreaSpec {
  std::string baseName;
  std::string msgDirectory;
  std::uint16_t flags = 0;
  std::uint8_t type = 1;
  std::uint8_t byteAfterType = 0;
  std::uint8_t addressIndex = 0;
  std::uint8_t fill = 0;  // value of the bytes this system never reads
};
Bytes AreaRecord(const AreaSpec& area);

// A stored message: 190-byte header and text.
struct StoredSpec {
  std::string from = "Sender Name";
  std::string to = "All";
  std::string subject = "Subject";
  std::string date = "01 Jan 20  12:00:00";
  std::uint16_t destNode = 0, origNode = 0, origNet = 0, destNet = 0;
  std::uint16_t destZone = 0, origZone = 0, destPoint = 0, origPoint = 0;
  std::uint16_t attribute = 0;
  std::string text;
};
Bytes StoredMessage(const StoredSpec& msg);
StoredSpec ParseStoredMessage(const Bytes& file);

// One 326-byte .HDR record.
struct RecordSpec {
  std::uint8_t fromAnon = 0;
  std::uint16_t fromUser = 0;
  std::string fromName1, fromName2, fromName3;
  Address orig;
  std::uint8_t toAnon = 0;
  std::uint16_t toUser = 0;
  std::string toName1, toName2, toName3;
  Address dest;
  std::uint32_t textStart = 1;
  std::uint16_t textLength = 0;
  std::uint16_t reserved250 = 0;
  std::uint32_t entryTime = 0;
  std::uint8_t entryWeekday = 0;
  std::uint8_t flags = 0;
  std::uint16_t reserved258 = 0;
  std::string subject;
  std::string dateText;
  std::uint8_t fileAttached = 0;
  std::uint16_t netAttribute = 0;
};
Bytes BaseRecord(const RecordSpec& rec);
RecordSpec ParseBaseRecord(const Bytes& file, std::size_t index);
std::size_t RecordCount(const Bytes& hdr);

// Lines as the .DAT holds them: length byte and text each.
Bytes StoredLines(const std::vector<std::string>& lines);
// The lines of a message: from textStart (counted from 1), textLength bytes.
std::vector<std::string> ReadLines(const Bytes& dat, std::uint32_t textStart,
                                   std::uint16_t textLength);

// A local message for a base: appends its lines to `dat` and returns the record.
Bytes AppendLocalMessage(Bytes& dat, RecordSpec rec, const std::vector<std::string>& lines);

// users.idx node (45 bytes) and users.dat record (1567 bytes).
struct IndexNode {
  std::string key;
  std::uint16_t user = 0;
  std::int16_t lower = -1, higher = -1;
  std::uint8_t deleted = 0;
};
Bytes IndexNodes(const std::vector<IndexNode>& nodes);
// `count` user records, record n filled with (n & 0xFF) except MailWaiting given per user.
Bytes UserRecords(std::size_t count, const std::vector<std::uint8_t>& mailWaiting);
std::uint8_t MailWaiting(const Bytes& usersDat, std::size_t user);
// A balanced tree over the sorted keys, user numbers from 1.
std::vector<IndexNode> BalancedIndex(const std::vector<std::string>& sortedUpperKeys);

// A BBS tree under a host directory that drive C: maps onto: BBS/QUILLMAR.DAT, BBS/DATA
// (MBASES.DAT, users.*), BBS/MSGS, BBS/NETMAIL and BBS/ECHO/<area>, with the DOS paths
// C:\BBS\DATA\ and so on in QUILLMAR.DAT.
struct Tree {
  std::string root;  // host directory of drive C:
  std::string Host(const std::string& relative) const { return root + "/" + relative; }
};
// Creates the directories and QUILLMAR.DAT with the standard paths (C:\BBS\DATA\ ...).
Tree MakeStandardTree(const std::string& root, const std::vector<Address>& addresses);
void WriteAreas(const Tree& tree, const std::vector<AreaSpec>& areas);
void WriteUsers(const Tree& tree, const std::vector<std::string>& names);

}  // namespace bbs
