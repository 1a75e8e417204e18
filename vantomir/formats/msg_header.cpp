// The 190-byte stored-message header: field by field at the FTS-0001 offsets.
#include "vantomir/formats/msg_header.h"

#include <cstring>

#include "common/dos/bytes.h"

// Converts the header of a stored message between its 190 raw bytes and a MsgHeader. Four text
// fields come first, copied whole without looking for an end, and thirteen 16-bit words follow.
// SetMsgTextField fills a raw text field from a string, to be done before encoding, since the
// encoder copies the fields as they stand.
static_assert(kMsgNextReplyOffset + 2 == kMsgHeaderSize, "the header fields fill 190 bytes");
static_assert(kMsgDateTimeOffset + kMsgDateTimeSize == kMsgTimesReadOffset,
              "the text fields run up to the first word");

void DecodeMsgHeader(const std::uint8_t* bytes, MsgHeader& header) {
  std::memcpy(header.MsgFromUser, bytes + kMsgFromUserOffset, kMsgFromUserSize);
  std::memcpy(header.MsgToUser, bytes + kMsgToUserOffset, kMsgToUserSize);
  std::memcpy(header.MsgSubject, bytes + kMsgSubjectOffset, kMsgSubjectSize);
  std::memcpy(header.MsgDateTime, bytes + kMsgDateTimeOffset, kMsgDateTimeSize);
  header.MsgTimesRead = GetU16(bytes, kMsgTimesReadOffset);
  header.MsgDestNode = GetU16(bytes, kMsgDestNodeOffset);
  header.MsgOrigNode = GetU16(bytes, kMsgOrigNodeOffset);
  header.MsgCost = GetU16(bytes, kMsgCostOffset);
  header.MsgOrigNet = GetU16(bytes, kMsgOrigNetOffset);
  header.MsgDestNet = GetU16(bytes, kMsgDestNetOffset);
  header.MsgDestZone = GetU16(bytes, kMsgDestZoneOffset);
  header.MsgOrigZone = GetU16(bytes, kMsgOrigZoneOffset);
  header.MsgDestPoint = GetU16(bytes, kMsgDestPointOffset);
  header.MsgOrigPoint = GetU16(bytes, kMsgOrigPointOffset);
  header.MsgReplyTo = GetU16(bytes, kMsgReplyToOffset);
  header.MsgAttribute = GetU16(bytes, kMsgAttributeOffset);
  header.MsgNextReply = GetU16(bytes, kMsgNextReplyOffset);
}

// No clearing is needed first: the texts cover bytes 0 to 163 and the thirteen words 164 to 189,
// so all 190 bytes are written. A new field or a gap would break that.
void EncodeMsgHeader(const MsgHeader& header, std::uint8_t* bytes) {
  std::memcpy(bytes + kMsgFromUserOffset, header.MsgFromUser, kMsgFromUserSize);
  std::memcpy(bytes + kMsgToUserOffset, header.MsgToUser, kMsgToUserSize);
  std::memcpy(bytes + kMsgSubjectOffset, header.MsgSubject, kMsgSubjectSize);
  std::memcpy(bytes + kMsgDateTimeOffset, header.MsgDateTime, kMsgDateTimeSize);
  PutU16(bytes, kMsgTimesReadOffset, header.MsgTimesRead);
  PutU16(bytes, kMsgDestNodeOffset, header.MsgDestNode);
  PutU16(bytes, kMsgOrigNodeOffset, header.MsgOrigNode);
  PutU16(bytes, kMsgCostOffset, header.MsgCost);
  PutU16(bytes, kMsgOrigNetOffset, header.MsgOrigNet);
  PutU16(bytes, kMsgDestNetOffset, header.MsgDestNet);
  PutU16(bytes, kMsgDestZoneOffset, header.MsgDestZone);
  PutU16(bytes, kMsgOrigZoneOffset, header.MsgOrigZone);
  PutU16(bytes, kMsgDestPointOffset, header.MsgDestPoint);
  PutU16(bytes, kMsgOrigPointOffset, header.MsgOrigPoint);
  PutU16(bytes, kMsgReplyToOffset, header.MsgReplyTo);
  PutU16(bytes, kMsgAttributeOffset, header.MsgAttribute);
  PutU16(bytes, kMsgNextReplyOffset, header.MsgNextReply);
}

void SetMsgTextField(std::uint8_t* field, std::size_t fieldSize, std::string_view text) {
  // For a 36-byte field, a text of 3 characters gives n = 3 and 33 zero bytes after it; one of 40
  // gives n = 36 and no zero at all, so a reader must stop at the field size too.
  std::size_t n = text.size() < fieldSize ? text.size() : fieldSize;
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, fieldSize - n);
}
