// The operations on one message base: its .HDR records and .DAT lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/dos/dos_file.h"
#include "vantomir/formats/base_header.h"

struct MessageBase {
  DosFile hdr;                      // 326-byte records
  DosFile dat;                      // bytes
  std::int64_t countedRecords = 0;  // the most records BaseRecordCount has seen
};

// msgsPath + baseName + ".HDR" / ".DAT".
std::string BaseFileName(std::string_view msgsPath, std::string_view baseName,
                         std::string_view extension);

// Toss: opens both files shared read/write, creating a file only when it does not exist, and
// positions both at their ends. Failed when a file exists but cannot be opened, cannot be
// created or cannot be positioned (the caller ends the run).
DosStatus OpenBaseForAppend(std::string_view msgsPath, std::string_view baseName,
                            MessageBase& base);

// Toss: stores one message whose lines (already StoredLines) are `lines`: the lines go to the
// end of the .DAT file in one write, TextStart is taken from where that write landed (plus 1)
// and TextLength from their size, then the record goes to the end of the .HDR file in one
// write. On any failure the base is cut back to its sizes before the message, no byte another
// writer appended meanwhile is cut, and the failure is answered.
// `recordAt`, when given, receives where the record landed, or is emptied on a failure that
// may have left the whole record in the file, its lines with it.
DosStatus AppendMessage(MessageBase& base, BaseHeader& header, std::string_view lines,
                        std::optional<std::uint64_t>* recordAt = nullptr);

// Scan: opens .HDR then .DAT shared read/write, creating neither; on a .DAT failure the .HDR
// is closed again.
DosStatus OpenBaseForScan(std::string_view msgsPath, std::string_view baseName, MessageBase& base);

// Whole records in the .HDR file (a trailing partial record does not count).
[[nodiscard]] DosResult<std::uint64_t> BaseRecordCount(MessageBase& base);

// Scan: reads record `index` (from 0). Failed when it cannot be read whole.
DosStatus ReadBaseRecord(MessageBase& base, std::uint32_t index, BaseHeader& header);

// Scan: records read a block at a time, for a walk that goes through them in ascending order: one
// read stands for many. A record its block cannot give is read on its own, so that one record
// that cannot be read costs only itself.
class BaseRecordReader {
 public:
  explicit BaseRecordReader(MessageBase& base) : base_(base) {}
  // Record `index`; failed when it cannot be read whole.
  [[nodiscard]] DosStatus Read(std::uint32_t index, BaseHeader& header);
  // The next Read looks at the file again: what another node wrote since is seen.
  void Forget() { count_ = 0; }

 private:
  static constexpr std::uint32_t kBlockRecords = 64;
  MessageBase& base_;
  std::uint32_t first_ = 0, count_ = 0;
  std::vector<std::uint8_t> block_;
};

// Scan: writes only the Flags byte of record `index`, so a change another node made to the
// other fields of the record is kept.
DosStatus RewriteBaseFlags(MessageBase& base, std::uint32_t index, std::uint8_t flags);

// Scan: the .DAT bytes that can hold a message's lines, StoredLinesReach(TextLength) of them
// from TextStart - 1, or fewer when the file ends first (then `text` holds what is there).
// Failed when the file cannot be read there.
DosStatus ReadMessageText(MessageBase& base, const BaseHeader& header,
                          std::vector<std::uint8_t>& text);
// The same into `room`, which holds StoredLinesReach(header.TextLength) bytes; `got` says how
// many came. A walk over a base reads every text into one buffer so, cleared once.
DosStatus ReadMessageTextInto(MessageBase& base, const BaseHeader& header, std::uint8_t* room,
                              std::size_t& got);

void CloseBase(MessageBase& base);
