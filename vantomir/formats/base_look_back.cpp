// Looking through the end of a base for messages an unfinished toss stored there.
#include "vantomir/formats/base_look_back.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/dos/bytes.h"
#include "common/dos/dos_error.h"
#include "common/host/clock.h"

namespace {

void MixText(std::uint64_t& h, std::string_view text) {
  MixHash(h, text.size());
  for (unsigned char c : text) MixHash(h, c);
}

// What two records of the same message have in common; the rest (time of entry, flags, user
// numbers) is the toss's own or may have been changed by the BBS since.
std::uint64_t MessageKey(const BaseHeader& r, std::size_t textLength) {
  std::uint64_t h = 0;
  MixText(h, r.FromName1);
  MixText(h, r.ToName1);
  MixText(h, r.Subject);
  MixText(h, r.DateText);
  MixHash(h, r.OrigNet);
  MixHash(h, r.OrigNode);
  MixHash(h, r.DestNet);
  MixHash(h, r.DestNode);
  MixHash(h, textLength);
  return h;
}

// Needed because different messages can share a key. The TextStart test also lets Holds subtract 1
// without wrapping.
bool SameMessage(const BaseHeader& stored, const BaseHeader& header, std::size_t textLength) {
  return stored.FromName1 == header.FromName1 && stored.ToName1 == header.ToName1 &&
         stored.Subject == header.Subject && stored.DateText == header.DateText &&
         stored.OrigNet == header.OrigNet && stored.OrigNode == header.OrigNode &&
         stored.DestNet == header.DestNet && stored.DestNode == header.DestNode &&
         stored.TextLength == textLength && stored.TextStart >= 1;
}

// Nothing but zero bytes, or a record whose text lies beyond the end of the .DAT file.
bool IsEmptyRecord(const std::uint8_t* bytes, std::uint64_t datBytes) {
  if (std::all_of(bytes, bytes + kBaseHeaderSize, [](std::uint8_t b) { return b == 0; })) {
    return true;
  }
  BaseHeader record;
  DecodeBaseHeader(bytes, record);
  return record.TextStart < 1 ||
         record.TextStart - 1 + static_cast<std::uint64_t>(record.TextLength) > datBytes;
}

// A node that writes a record before its text is at work while its record points beyond the
// .DAT file: the empty records are looked at again after a while, and those that have become
// whole are its, not a power cut's, and stay as they are.
constexpr int kEmptyWaits = 10;
constexpr int kEmptyWaitMilliseconds = 10;

DosStatus DropTheLiveOnes(MessageBase& base, std::vector<std::uint64_t>& empty) {
  for (int i = 0; i < kEmptyWaits; ++i) SleepMilliseconds(kEmptyWaitMilliseconds);
  auto datBytes = base.dat.ByteSize();
  if (!datBytes) return datBytes.Failure();
  std::vector<std::uint64_t> still;
  std::array<std::uint8_t, kBaseHeaderSize> bytes{};
  for (std::uint64_t index : empty) {
    BytesRead read = base.hdr.ReadUpTo(index * kBaseHeaderSize, bytes.data(), bytes.size());
    if (!read.status) return read.status;
    if (read.bytes == bytes.size() && IsEmptyRecord(bytes.data(), datBytes.Value())) {
      still.push_back(index);
    }
  }
  empty = std::move(still);
  return {};
}

}  // namespace

DosStatus BaseLookBack::Load(MessageBase& base, std::uint64_t firstRecord) {
  records_.clear();
  taken_.clear();
  empty_.clear();
  auto records = base.hdr.Size();
  auto datSize = base.dat.ByteSize();
  if (!records) return records.Failure();
  if (!datSize) return datSize.Failure();
  std::uint64_t count = records.Value();
  std::uint64_t datBytes = datSize.Value();
  constexpr std::size_t kBlockRecords = 64;
  std::array<std::uint8_t, kBlockRecords * kBaseHeaderSize> block;
  BaseHeader record;
  for (auto index = firstRecord; index < static_cast<std::uint64_t>(count);) {
    std::size_t want = std::min<std::uint64_t>(kBlockRecords, count - index) * kBaseHeaderSize;
    BytesRead read = base.hdr.ReadUpTo(index * kBaseHeaderSize, block.data(), want);
    if (!read.status) return read.status;
    std::size_t got = read.bytes;
    // A piece of a record at the end is no message.
    if (got < kBaseHeaderSize) break;
    for (std::size_t at = 0; at + kBaseHeaderSize <= got; at += kBaseHeaderSize, ++index) {
      const std::uint8_t* bytes = block.data() + at;
      // The record reached the disk and its text did not, or not even the record did.
      if (IsEmptyRecord(bytes, static_cast<std::uint64_t>(datBytes))) {
        empty_.push_back(index);
        continue;
      }
      DecodeBaseHeader(bytes, record);
      records_.push_back({MessageKey(record, record.TextLength), index});
    }
  }
  std::sort(records_.begin(), records_.end());
  taken_.assign(records_.size(), false);
  return {};
}

bool BaseLookBack::Holds(MessageBase& base, const BaseHeader& header, std::string_view lines,
                         std::uint64_t& recordAt) {
  std::uint64_t key = MessageKey(header, lines.size());
  auto first = std::lower_bound(records_.begin(), records_.end(), Entry{key, 0});
  std::string text;
  BaseHeader stored;
  for (auto it = first; it != records_.end() && it->key == key; ++it) {
    std::size_t slot = static_cast<std::size_t>(it - records_.begin());
    if (taken_[slot]) continue;
    if (it->index > UINT32_MAX ||
        !ReadBaseRecord(base, static_cast<std::uint32_t>(it->index), stored)) {
      continue;
    }
    if (!SameMessage(stored, header, lines.size())) continue;
    text.assign(lines.size(), '\0');
    if (!lines.empty() &&
        !base.dat.ReadAt(static_cast<std::uint64_t>(stored.TextStart) - 1,
                         reinterpret_cast<std::uint8_t*>(text.data()), text.size())) {
      continue;
    }
    if (text != lines) continue;
    taken_[slot] = true;
    recordAt = it->index * kBaseHeaderSize;
    return true;
  }
  return false;
}

DosStatus ClearEmptyRecords(MessageBase& base, const BaseLookBack& lookBack,
                            std::string_view hdrName) {
  std::vector<std::uint64_t> empty = lookBack.EmptyRecords();
  if (empty.empty()) return {};
  if (DosStatus live = DropTheLiveOnes(base, empty); !live) return live;
  if (empty.empty()) return {};
  auto bytes = base.hdr.ByteSize();
  if (!bytes) return bytes.Failure();
  std::uint64_t records = bytes.Value() / kBaseHeaderSize;
  std::uint64_t end = records;
  while (!empty.empty() && empty.back() + 1 == end) {
    --end;
    empty.pop_back();
  }
  // Cut only while the file ends where it was read: another node's append stays.
  if (end < records && bytes.Value() == records * kBaseHeaderSize) {
    if (DosStatus cut = base.hdr.TruncateBytes(end * kBaseHeaderSize); !cut) return cut;
  }
  if (empty.empty()) return {};
  MessageBase rewrite;
  DosStatus killed = rewrite.hdr.OpenExisting(hdrName, kBaseHeaderSize);
  // Killed, and its text made empty, so that no reader looks for bytes that are not there.
  std::uint8_t noText[kTextLengthOffset + 2 - kTextStartOffset] = {};
  PutU32(noText, 0, 1);
  for (std::uint64_t index : empty) {
    if (!killed) break;
    // A record no record number reaches cannot be marked.
    if (index > UINT32_MAX) {
      killed = DosFailure{kDosWriteFault, {}, {}};
      break;
    }
    killed = RewriteBaseFlags(rewrite, static_cast<std::uint32_t>(index), kFlagKilled);
    if (killed) {
      killed =
          rewrite.hdr.WriteAt(index * kBaseHeaderSize + kTextStartOffset, noText, sizeof noText);
    }
  }
  CloseBase(rewrite);
  return killed;
}
