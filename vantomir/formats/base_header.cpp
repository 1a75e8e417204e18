// The 326-byte message-base record: field by field at its named offsets.
#include "vantomir/formats/base_header.h"

#include <cstring>

#include "common/dos/bytes.h"

// Translates a message-base record between its raw bytes and a BaseHeader, one function for each
// direction. Both go through the same offsets, widths and capacities, so a field changed in one
// must be changed in the other or a record no longer survives a round trip. Texts are a length
// byte followed by a fixed room for characters. No file is touched and no state kept:
// ReadBaseRecord and BaseRecordReader hand over bytes they have read, and AppendMessage writes out
// what the encoder fills.
static_assert(kReserved324Offset + 2 == kBaseHeaderSize, "the record fields fill 326 bytes");
// The 1 is the length byte in front of the characters, so raising a capacity without moving the
// fields behind it stops the build here.
static_assert(kToName3Offset + 1 + kNameCapacity == kDestZoneOffset, "names end at the address");
static_assert(kSubjectOffset + 1 + kSubjectCapacity == kDateTextOffset, "subject ends at date");
static_assert(kDateTextOffset + 1 + kDateTextCapacity == kFileAttachedOffset,
              "date text ends at the attach byte");

namespace {

// GetPString into a text that keeps its storage: a walk over a base decodes every record into
// the same header.
void AssignPString(const std::uint8_t* bytes, std::size_t offset, std::size_t capacity,
                   std::string& text) {
  std::size_t length = GetU8(bytes, offset);
  // The length byte comes from disk and may hold anything: 255 in a name field is cut to
  // kNameCapacity, so the copy never runs into the next field.
  if (length > capacity) length = capacity;
  text.assign(reinterpret_cast<const char*>(bytes + offset + 1), length);
}

}  // namespace

// Needs kBaseHeaderSize readable bytes and judges none of the values. Every field is overwritten,
// so nothing of the previous record stays in a reused header.
void DecodeBaseHeader(const std::uint8_t* bytes, BaseHeader& header) {
  header.FromAnon = GetU8(bytes, kFromAnonOffset);
  header.FromUser = GetU16(bytes, kFromUserOffset);
  AssignPString(bytes, kFromName1Offset, kNameCapacity, header.FromName1);
  AssignPString(bytes, kFromName2Offset, kNameCapacity, header.FromName2);
  AssignPString(bytes, kFromName3Offset, kNameCapacity, header.FromName3);
  header.OrigZone = GetU16(bytes, kOrigZoneOffset);
  header.OrigNet = GetU16(bytes, kOrigNetOffset);
  header.OrigNode = GetU16(bytes, kOrigNodeOffset);
  header.OrigPoint = GetU16(bytes, kOrigPointOffset);
  header.ToAnon = GetU8(bytes, kToAnonOffset);
  header.ToUser = GetU16(bytes, kToUserOffset);
  AssignPString(bytes, kToName1Offset, kNameCapacity, header.ToName1);
  AssignPString(bytes, kToName2Offset, kNameCapacity, header.ToName2);
  AssignPString(bytes, kToName3Offset, kNameCapacity, header.ToName3);
  header.DestZone = GetU16(bytes, kDestZoneOffset);
  header.DestNet = GetU16(bytes, kDestNetOffset);
  header.DestNode = GetU16(bytes, kDestNodeOffset);
  header.DestPoint = GetU16(bytes, kDestPointOffset);
  // Counted from 1: text at the very start of the .DAT file has TextStart 1, and readers subtract
  // 1 to get the offset. A value below 1 is passed on as it is; ReadMessageTextInto and
  // IsEmptyRecord test for it.
  header.TextStart = GetI32(bytes, kTextStartOffset);
  header.TextLength = GetU16(bytes, kTextLengthOffset);
  header.Reserved250 = GetU16(bytes, kReserved250Offset);
  header.EntryTime = GetI32(bytes, kEntryTimeOffset);
  header.EntryWeekday = GetU8(bytes, kEntryWeekdayOffset);
  header.Flags = GetU8(bytes, kFlagsOffset);
  header.Reserved258 = GetU16(bytes, kReserved258Offset);
  AssignPString(bytes, kSubjectOffset, kSubjectCapacity, header.Subject);
  AssignPString(bytes, kDateTextOffset, kDateTextCapacity, header.DateText);
  header.FileAttached = GetU8(bytes, kFileAttachedOffset);
  header.NetAttribute = GetU16(bytes, kNetAttributeOffset);
  header.Reserved324 = GetU16(bytes, kReserved324Offset);
}

void EncodeBaseHeader(const BaseHeader& header, std::uint8_t* bytes) {
  // AppendMessage passes an uninitialised array, so clearing it first gives a defined zero to each
  // byte the calls below leave alone.
  std::memset(bytes, 0, kBaseHeaderSize);
  PutU8(bytes, kFromAnonOffset, header.FromAnon);
  PutU16(bytes, kFromUserOffset, header.FromUser);
  PutPString(bytes, kFromName1Offset, kNameCapacity, header.FromName1);
  PutPString(bytes, kFromName2Offset, kNameCapacity, header.FromName2);
  PutPString(bytes, kFromName3Offset, kNameCapacity, header.FromName3);
  PutU16(bytes, kOrigZoneOffset, header.OrigZone);
  PutU16(bytes, kOrigNetOffset, header.OrigNet);
  PutU16(bytes, kOrigNodeOffset, header.OrigNode);
  PutU16(bytes, kOrigPointOffset, header.OrigPoint);
  PutU8(bytes, kToAnonOffset, header.ToAnon);
  PutU16(bytes, kToUserOffset, header.ToUser);
  PutPString(bytes, kToName1Offset, kNameCapacity, header.ToName1);
  PutPString(bytes, kToName2Offset, kNameCapacity, header.ToName2);
  PutPString(bytes, kToName3Offset, kNameCapacity, header.ToName3);
  PutU16(bytes, kDestZoneOffset, header.DestZone);
  PutU16(bytes, kDestNetOffset, header.DestNet);
  PutU16(bytes, kDestNodeOffset, header.DestNode);
  PutU16(bytes, kDestPointOffset, header.DestPoint);
  PutI32(bytes, kTextStartOffset, header.TextStart);
  PutU16(bytes, kTextLengthOffset, header.TextLength);
  PutU16(bytes, kReserved250Offset, header.Reserved250);
  PutI32(bytes, kEntryTimeOffset, header.EntryTime);
  PutU8(bytes, kEntryWeekdayOffset, header.EntryWeekday);
  PutU8(bytes, kFlagsOffset, header.Flags);
  PutU16(bytes, kReserved258Offset, header.Reserved258);
  PutPString(bytes, kSubjectOffset, kSubjectCapacity, header.Subject);
  PutPString(bytes, kDateTextOffset, kDateTextCapacity, header.DateText);
  PutU8(bytes, kFileAttachedOffset, header.FileAttached);
  PutU16(bytes, kNetAttributeOffset, header.NetAttribute);
  PutU16(bytes, kReserved324Offset, header.Reserved324);
}
