// Reads FidoNet type-2 packets (*.pkt) field by field, to check what a packer made of our mail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ftn {

using Bytes = std::vector<std::uint8_t>;

// The 58-byte packet header. Points are known only in a type 2+ header (valid capability word).
struct PacketHeader {
  std::uint16_t origNode = 0, destNode = 0;
  std::uint16_t year = 0, month = 0, day = 0;  // month counts from 0
  std::uint16_t hour = 0, minute = 0, second = 0;
  std::uint16_t baud = 0;
  std::uint16_t packetType = 0;
  std::uint16_t origNet = 0, destNet = 0;
  std::uint8_t productCode = 0, serialNumber = 0;
  std::string password;  // up to 8 characters
  std::uint16_t origZone = 0, destZone = 0;
  bool typeTwoPlus = false;
  std::uint16_t origPoint = 0, destPoint = 0;
};

// One packed message: 14-byte fixed part, four NUL-terminated header texts, the text.
struct PackedMessage {
  std::uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0;
  std::uint16_t attribute = 0, cost = 0;
  std::string dateTime, toUser, fromUser, subject;
  std::string text;  // up to its NUL, carriage returns kept
};

struct Packet {
  PacketHeader header;
  std::vector<PackedMessage> messages;
};

// Decodes a whole packet. On failure returns false and says what is wrong and at which offset;
// `out` then holds the messages read before the fault.
bool ReadPacket(const Bytes& file, Packet& out, std::string& error);

// The text of a message cut into its carriage-return-ended lines (a last unended part is a line
// too); line feeds after a carriage return are dropped.
std::vector<std::string> TextLines(const std::string& text);

}  // namespace ftn
