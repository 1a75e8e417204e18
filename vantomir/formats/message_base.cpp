// Opening, appending to, reading and flagging one message base (.HDR records, .DAT lines).
#include "vantomir/formats/message_base.h"

#include <cstdint>
#include <limits>

#include "common/dos/dos_error.h"
#include "common/host/clock.h"
#include "vantomir/formats/stored_line.h"

namespace {

// A message the base cannot address.
DosStatus WriteFault() {
  return DosFailure{kDosWriteFault, {}, {}};
}

// Opens one file of the base for the toss: an existing one as it is, a missing one created
// empty, appends going to its end.
DosStatus OpenForToss(const std::string& name, std::uint32_t recordSize, DosFile& file) {
  DosStatus opened = file.OpenForAppend(name, recordSize);
  if (!opened) return opened;
  DosResult<std::uint64_t> records = file.Size();
  if (!records) return records.Failure();
  return file.Seek(static_cast<std::uint32_t>(records.Value()));
}

// Takes back bytes this program appended, but only while they are still the end of the file:
// whatever another writer appended after them stays.
void CutBack(DosFile& file, std::optional<std::uint64_t> landedAt, std::size_t written) {
  if (written == 0 || !landedAt) return;
  auto size = file.ByteSize();
  if (size && size.Value() == *landedAt + written) {
    // The caller fails either way; what stays is a piece the next append steps behind.
    (void)file.TruncateBytes(*landedAt);
  }
}

}  // namespace

std::string BaseFileName(std::string_view msgsPath, std::string_view baseName,
                         std::string_view extension) {
  std::string name(msgsPath);
  name += baseName;
  name += extension;
  return name;
}

DosStatus OpenBaseForAppend(std::string_view msgsPath, std::string_view baseName,
                            MessageBase& base) {
  DosStatus hdr = OpenForToss(BaseFileName(msgsPath, baseName, ".HDR"), kBaseHeaderSize, base.hdr);
  if (!hdr) return hdr;
  return OpenForToss(BaseFileName(msgsPath, baseName, ".DAT"), 1, base.dat);
}

namespace {

// How long a piece of a record at the end of a .HDR file is watched before it counts as a dead
// writer's: a node writing a record finishes it within moments, even under an emulator.
constexpr int kPieceWaits = 10;
constexpr int kPieceWaitMilliseconds = 10;
constexpr int kPieceAttempts = 3;

// Whether the .HDR file still ends at `size` after the wait; false as soon as it does not.
bool PieceStaysAsItIs(DosFile& hdr, std::uint64_t size) {
  for (int i = 0; i < kPieceWaits; ++i) {
    SleepMilliseconds(kPieceWaitMilliseconds);
    auto now = hdr.ByteSize();
    if (!now || now.Value() != size) return false;
  }
  return true;
}

}  // namespace

DosStatus AppendMessage(MessageBase& base, BaseHeader& header, std::string_view lines,
                        std::optional<std::uint64_t>* recordAt) {
  if (lines.size() > std::numeric_limits<std::uint16_t>::max()) return WriteFault();
  std::uint64_t textAt = 0;
  std::size_t textWritten = 0;
  if (lines.empty()) {
    auto datBytes = base.dat.ByteSize();
    if (!datBytes) return datBytes.Failure();
    textAt = datBytes.Value();
  } else {
    Appended text =
        base.dat.AppendBytes(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size());
    if (!text.status) {
      CutBack(base.dat, text.landedAt, text.written);
      return text.status;
    }
    textAt = *text.landedAt;
    textWritten = text.written;
  }
  if (textAt >= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    // Beyond what TextStart can address.
    CutBack(base.dat, textAt, textWritten);
    return WriteFault();
  }
  header.TextStart = static_cast<std::int32_t>(textAt + 1);
  header.TextLength = static_cast<std::uint16_t>(lines.size());

  std::uint8_t record[kBaseHeaderSize];
  EncodeBaseHeader(header, record);
  // A size that is no multiple of the record size may be another writer's record halfway
  // through its write, so the end of the file is never cut on sight. When our record lands
  // behind a piece, ours is taken back and the piece given a moment to become whole; a piece
  // that stays as it is is a dead writer's leftover, cut off. Then the record is written once
  // more, so that it starts on a record boundary.
  for (int attempt = 0;; ++attempt) {
    Appended appended = base.hdr.AppendBytes(record, kBaseHeaderSize);
    bool stored = appended.status.Ok();
    if (stored && *appended.landedAt % kBaseHeaderSize == 0) {
      if (recordAt != nullptr) *recordAt = appended.landedAt;
      return {};
    }
    CutBack(base.hdr, appended.landedAt, appended.written);
    if (stored && attempt < kPieceAttempts) {
      std::uint64_t landedAt = *appended.landedAt;
      auto size = base.hdr.ByteSize();
      if (size && size.Value() == landedAt) {
        if (!PieceStaysAsItIs(base.hdr, landedAt)) continue;  // its writer went on
        if (base.hdr.TruncateBytes(landedAt - landedAt % kBaseHeaderSize)) continue;
      }
    }
    DosStatus failed = stored ? WriteFault() : appended.status;
    // A whole record whose place is unknown may be in the file: its lines stay with it, and the
    // next toss finds it as the base's last record.
    if (!appended.landedAt && appended.written == kBaseHeaderSize) {
      if (recordAt != nullptr) recordAt->reset();
      return failed;
    }
    CutBack(base.dat, textAt, textWritten);
    return failed;
  }
}

DosStatus OpenBaseForScan(std::string_view msgsPath, std::string_view baseName, MessageBase& base) {
  DosStatus hdr = base.hdr.OpenExisting(BaseFileName(msgsPath, baseName, ".HDR"), kBaseHeaderSize);
  if (!hdr) return hdr;
  DosStatus dat = base.dat.OpenExisting(BaseFileName(msgsPath, baseName, ".DAT"), 1);
  if (!dat) (void)base.hdr.Close();  // opened for the scan only; the failure is the .DAT's
  return dat;
}

DosResult<std::uint64_t> BaseRecordCount(MessageBase& base) {
  DosResult<std::uint64_t> records = base.hdr.Size();
  if (records && static_cast<std::int64_t>(records.Value()) > base.countedRecords) {
    base.countedRecords = static_cast<std::int64_t>(records.Value());
  }
  return records;
}

DosStatus ReadBaseRecord(MessageBase& base, std::uint32_t index, BaseHeader& header) {
  std::uint8_t record[kBaseHeaderSize];
  DosStatus read =
      base.hdr.ReadAt(static_cast<std::uint64_t>(index) * kBaseHeaderSize, record, kBaseHeaderSize);
  if (read) DecodeBaseHeader(record, header);
  return read;
}

DosStatus BaseRecordReader::Read(std::uint32_t index, BaseHeader& header) {
  if (index < first_ || index - first_ >= count_) {
    block_.resize(static_cast<std::size_t>(kBlockRecords) * kBaseHeaderSize);
    count_ = 0;
    BytesRead read = base_.hdr.ReadUpTo(static_cast<std::uint64_t>(index) * kBaseHeaderSize,
                                        block_.data(), block_.size());
    if (read.status) {
      first_ = index;
      count_ = static_cast<std::uint32_t>(read.bytes / kBaseHeaderSize);
    }
    // A block that cannot be read costs nothing but the one record read on its own.
    if (count_ == 0) return ReadBaseRecord(base_, index, header);
  }
  DecodeBaseHeader(block_.data() + static_cast<std::size_t>(index - first_) * kBaseHeaderSize,
                   header);
  return {};
}

DosStatus RewriteBaseFlags(MessageBase& base, std::uint32_t index, std::uint8_t flags) {
  // Never write past the last whole record: that would make a record of nothing. Records are
  // never taken away, so one counted before needs no new look.
  if (static_cast<std::int64_t>(index) >= base.countedRecords) {
    auto records = base.hdr.Size();
    if (!records) return records.Failure();
    if (index >= records.Value()) return WriteFault();
  }
  return base.hdr.WriteAt(static_cast<std::uint64_t>(index) * kBaseHeaderSize + kFlagsOffset,
                          &flags, 1);
}

DosStatus ReadMessageText(MessageBase& base, const BaseHeader& header,
                          std::vector<std::uint8_t>& text) {
  text.resize(StoredLinesReach(header.TextLength));
  std::size_t got = 0;
  DosStatus read = ReadMessageTextInto(base, header, text.data(), got);
  text.resize(got);
  return read;
}

DosStatus ReadMessageTextInto(MessageBase& base, const BaseHeader& header, std::uint8_t* room,
                              std::size_t& got) {
  got = 0;
  if (header.TextLength == 0 || header.TextStart < 1) return {};
  auto start = static_cast<std::uint64_t>(header.TextStart) - 1;
  BytesRead read = base.dat.ReadUpTo(start, room, StoredLinesReach(header.TextLength));
  got = read.bytes;
  return read.status;
}

void CloseBase(MessageBase& base) {
  // Every write was checked when it was made; the close adds nothing to keep.
  if (base.hdr.IsOpen()) (void)base.hdr.Close();
  if (base.dat.IsOpen()) (void)base.dat.Close();
}
