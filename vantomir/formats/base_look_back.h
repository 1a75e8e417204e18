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
  // Reads the records from `firstRecord` to the end of the base's .HDR file. Failed when they
  // cannot be read: then which messages are in the base is unknown.
  [[nodiscard]] DosStatus Load(MessageBase& base, std::uint64_t firstRecord);

  bool IsEmpty() const { return records_.empty(); }

  // Records of nothing but zero bytes among them, and records whose text lies beyond the end of
  // the .DAT file: what a power cut leaves where the size of the .HDR file, or a record, reached
  // the disk before what it stands for. No program writes such a record.
  const std::vector<std::uint64_t>& EmptyRecords() const { return empty_; }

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
  std::vector<std::uint64_t> empty_;  // in ascending order
};

// The empty records the look-back found, made harmless: those at the end of the .HDR file cut
// off (while nothing was appended since), the others marked Killed with no text, so that the
// BBS shows none.
// `hdrName` is the .HDR file's DOS name: the base's own handle appends every write. Failed when
// that fails.
[[nodiscard]] DosStatus ClearEmptyRecords(MessageBase& base, const BaseLookBack& lookBack,
                                          std::string_view hdrName);
