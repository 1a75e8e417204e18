// The records a toss that did not finish may have left at the end of a base, looked through
// for the messages the next toss is about to store.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "vantomir/formats/base_header.h"
#include "vantomir/formats/message_base.h"

// The base's records from a given one on: the appends of the unfinished toss, mixed with what
// other nodes appended meanwhile. Each record answers for one message at most, so that two
// equal messages in the directory are both stored when only one reached the base.
class BaseLookBack {
 public:
  // Reads the records from `firstRecord` to the end of the base's .HDR file. False when they
  // cannot be read: then which messages are in the base is unknown.
  [[nodiscard]] bool Load(MessageBase& base, std::uint64_t firstRecord);

  bool IsEmpty() const { return records_.empty(); }

  // Whether one of the records not yet taken holds the message `header` and `lines` describe
  // (names, subject, date, addresses and lines alike); then it is taken and `recordAt` tells
  // where it lies. A record whose lines cannot be read is no match.
  bool Holds(MessageBase& base, const BaseHeader& header, std::string_view lines,
             std::uint64_t& recordAt);

 private:
  struct Entry {
    std::uint64_t key;
    std::uint64_t index;
    bool operator<(const Entry& other) const {
      return key != other.key ? key < other.key : index < other.index;
    }
  };
  std::vector<Entry> records_;  // sorted by key, then place
  std::vector<bool> taken_;
};
