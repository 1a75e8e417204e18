// The 190-byte header of a stored message N.MSG, decoded field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::size_t kMsgHeaderSize = 190;

constexpr std::size_t kMsgFromUserOffset = 0;
constexpr std::size_t kMsgFromUserSize = 36;
constexpr std::size_t kMsgToUserOffset = 36;
constexpr std::size_t kMsgToUserSize = 36;
constexpr std::size_t kMsgSubjectOffset = 72;
constexpr std::size_t kMsgSubjectSize = 72;
constexpr std::size_t kMsgDateTimeOffset = 144;
constexpr std::size_t kMsgDateTimeSize = 20;
constexpr std::size_t kMsgTimesReadOffset = 164;
constexpr std::size_t kMsgDestNodeOffset = 166;
constexpr std::size_t kMsgOrigNodeOffset = 168;
constexpr std::size_t kMsgCostOffset = 170;
constexpr std::size_t kMsgOrigNetOffset = 172;
constexpr std::size_t kMsgDestNetOffset = 174;
constexpr std::size_t kMsgDestZoneOffset = 176;
constexpr std::size_t kMsgOrigZoneOffset = 178;
constexpr std::size_t kMsgDestPointOffset = 180;
constexpr std::size_t kMsgOrigPointOffset = 182;
constexpr std::size_t kMsgReplyToOffset = 184;
constexpr std::size_t kMsgAttributeOffset = 186;
constexpr std::size_t kMsgNextReplyOffset = 188;

constexpr std::uint16_t kAttrPrivate = 0x0001;
constexpr std::uint16_t kAttrReceived = 0x0004;
constexpr std::uint16_t kAttrSent = 0x0008;
constexpr std::uint16_t kAttrFileAttached = 0x0010;
constexpr std::uint16_t kAttrLocal = 0x0100;

// Text fields are kept as the raw field bytes so that the NUL rules apply on reading.
struct MsgHeader {
  std::uint8_t MsgFromUser[kMsgFromUserSize] = {};
  std::uint8_t MsgToUser[kMsgToUserSize] = {};
  std::uint8_t MsgSubject[kMsgSubjectSize] = {};
  std::uint8_t MsgDateTime[kMsgDateTimeSize] = {};
  std::uint16_t MsgTimesRead = 0;
  std::uint16_t MsgDestNode = 0;
  std::uint16_t MsgOrigNode = 0;
  std::uint16_t MsgCost = 0;
  std::uint16_t MsgOrigNet = 0;
  std::uint16_t MsgDestNet = 0;
  std::uint16_t MsgDestZone = 0;
  std::uint16_t MsgOrigZone = 0;
  std::uint16_t MsgDestPoint = 0;
  std::uint16_t MsgOrigPoint = 0;
  std::uint16_t MsgReplyTo = 0;
  std::uint16_t MsgAttribute = 0;
  std::uint16_t MsgNextReply = 0;
};

void DecodeMsgHeader(const std::uint8_t* bytes, MsgHeader& header);
void EncodeMsgHeader(const MsgHeader& header, std::uint8_t* bytes);

// Copies the characters of `text` to the start of the field without a length byte, cut to
// the field, and zeroes the rest: a text that fills the field has no NUL.
void SetMsgTextField(std::uint8_t* field, std::size_t fieldSize, std::string_view text);
