// The I/O floor of toss, scan and purge in plain POSIX calls: one listing per directory, one
// read per stored message, one write per message's lines and one per record.
#include "bench/io_floor.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tools/bbs_builder.h"

namespace bench {

namespace {

// Closes on scope exit, so that an early return leaks nothing.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {
    // Throwing from the constructor means the destructor never runs, so close is not called on a
    // negative descriptor.
    if (fd < 0) throw std::runtime_error(std::string("floor: ") + std::strerror(errno));
  }
  ~Fd() { ::close(fd); }
  // A copy would close the same descriptor a second time, perhaps after the number had been
  // reused.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Low byte first: bytes 34 12 (hex) read as 0x1234. The caller guarantees that at + 1 is inside
// the buffer.
std::uint16_t U16(const std::uint8_t* b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// Each byte is widened before its shift, since a top byte of 0x80 or more would not fit a signed
// int.
std::uint32_t U32(const std::uint8_t* b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void Put16(std::uint8_t* b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The numbers of the *.msg files of a directory, from one listing.
std::vector<int> ListNumbers(const std::string& dir) {
  std::vector<int> numbers;
  DIR* d = ::opendir(dir.c_str());
  // A directory that cannot be opened counts as empty.
  if (d == nullptr) return numbers;
  while (dirent* e = ::readdir(d)) {
    std::size_t len = std::strlen(e->d_name);
    // The length test requires something before the extension and keeps the pointer from going
    // before the start of the name.
    if (len > 4 && ::strcasecmp(e->d_name + len - 4, ".msg") == 0) {
      numbers.push_back(std::atoi(e->d_name));
    }
  }
  ::closedir(d);
  // readdir promises no order. Callers rely on ascending numbers to take back() as the highest.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// Falls back to mark 1 when the file is missing or shorter than two bytes, so TossDirectory then
// begins at 2.msg.
int ReadMark(const std::string& dir) {
  int fd = ::open((dir + "/hi_water.mrk").c_str(), O_RDONLY);
  if (fd < 0) return 1;
  std::uint8_t b[2] = {1, 0};
  if (::read(fd, b, 2) != 2) b[0] = 1, b[1] = 0;
  ::close(fd);
  // The mark is signed: bytes FF FF give -1, not 65535.
  return static_cast<std::int16_t>(U16(b, 0));
}

void WriteMark(const std::string& dir, int mark) {
  Fd fd(::open((dir + "/hi_water.mrk").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  std::uint8_t b[2];
  Put16(b, 0, static_cast<std::uint32_t>(mark));
  if (::write(fd.fd, b, 2) != 2) throw std::runtime_error("floor: mark write");
}

// A partial write is an error and is not retried, which keeps each call to a single write.
void WriteAll(int fd, const void* data, std::size_t size) {
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
    throw std::runtime_error("floor: short write");
  }
}

// The line has no terminator, so the search is bounded by len. It is case-sensitive and matches at
// any position.
bool Contains(const std::uint8_t* line, std::size_t len, const char* what) {
  return ::memmem(line, len, what, std::strlen(what)) != nullptr;
}

// Splits text into length-prefixed lines (CR ends a line, LF and NUL are dropped, a line
// without ESC is cut at 79) and keeps those the area's flags let through.
void SplitIntoStoredLines(const std::uint8_t* text, std::size_t size, std::uint16_t flags,
                          std::string& out) {
  out.clear();
  std::uint8_t line[256];
  std::size_t len = 0;
  bool esc = false;
  auto flush = [&] {
    bool drop = ((flags & bbs::kAreaStripKludges) && len > 0 && line[0] == 0x01) ||
                ((flags & bbs::kAreaStripSeenBy) && Contains(line, len, "SEEN-BY")) ||
                ((flags & bbs::kAreaStripOrigin) && Contains(line, len, "* Origin:"));
    if (!drop) {
      // The prefix is one byte, which holds because flush runs at 254 at the latest. "AB" becomes
      // 02 41 42 and an empty line a single 00.
      out.push_back(static_cast<char>(len));
      out.append(reinterpret_cast<const char*>(line), len);
    }
    len = 0;
    esc = false;
  };
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t c = text[i];
    if (c == 0x0D || c == 0x8D) {
      flush();
      continue;
    }
    if (c == 0x0A || c == 0x00) continue;
    // Set before the length test, so an ESC arriving as the 79th character already lifts the limit
    // to 254.
    if (c == 0x1B) esc = true;
    line[len++] = c;
    // 200 plain characters without a CR become pieces of 79, 79 and 42.
    if ((!esc && len >= 79) || len >= 254) flush();
  }
  // Stores a last line that has no CR; the test avoids adding an empty line when the text ended
  // with one.
  if (len > 0) flush();
}

struct UserIndex {
  std::vector<std::uint8_t> nodes;

  // Walks a binary tree from node 0. A node holds a length-prefixed key, the user number at 37 and
  // the links for smaller and larger keys at 39 and 41. Returns 0 when the name is not found.
  std::uint16_t Find(const char* name) const {
    std::size_t count = nodes.size() / bbs::kIndexNodeSize;
    std::size_t at = 0;
    std::size_t nameLen = std::strlen(name);
    // No path visits more than count nodes, so the bound ends the walk even if the links form a
    // loop.
    for (std::size_t step = 0; step < count; ++step) {
      const std::uint8_t* n = nodes.data() + at * bbs::kIndexNodeSize;
      // The clamp keeps the comparison inside the key, which ends right before the number at 37.
      std::size_t keyLen = std::min<std::size_t>(n[0], 36);
      int order = std::memcmp(name, n + 1, std::min(nameLen, keyLen));
      // With an equal common part the shorter name sorts first: ANN comes before ANNA.
      if (order == 0) order = nameLen < keyLen ? -1 : nameLen > keyLen ? 1 : 0;
      if (order == 0) return U16(n, 37);
      auto link = static_cast<std::int16_t>(U16(n, order < 0 ? 39 : 41));
      if (link < 0 || static_cast<std::size_t>(link) >= count) return 0;
      at = static_cast<std::size_t>(link);
    }
    return 0;
  }
};

UserIndex LoadIndex(const std::string& path) {
  UserIndex index;
  Fd fd(::open(path.c_str(), O_RDONLY));
  struct stat st {};
  ::fstat(fd.fd, &st);
  index.nodes.resize(static_cast<std::size_t>(st.st_size));
  if (::read(fd.fd, index.nodes.data(), index.nodes.size()) != st.st_size) {
    throw std::runtime_error("floor: index read");
  }
  return index;
}

struct TossTarget {
  std::string dir;
  std::string base;  // host path without extension
  std::uint16_t flags;
  // Selects the netmail path: no mark, a filter on the header, deletion after storing and a credit
  // to the recipient. Only this path uses the index and usersDat.
  bool netmail;
};

std::size_t TossDirectory(const TossTarget& t, const UserIndex* index, int usersDat,
                          std::vector<std::uint8_t>& buffer, std::string& lines) {
  std::vector<int> numbers = ListNumbers(t.dir);
  // Stored netmail is deleted, so no mark is needed to tell old from new.
  int mark = t.netmail ? 0 : ReadMark(t.dir);
  // Returning here creates no base files for an empty directory and keeps numbers.back() below
  // valid.
  if (numbers.empty()) return 0;
  Fd hdr(::open((t.base + ".hdr").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644));
  Fd dat(::open((t.base + ".dat").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644));
  struct stat st {};
  ::fstat(dat.fd, &st);
  // The end of the text file is tracked here instead of asking for it per message, which assumes
  // nobody else appends meanwhile.
  std::uint64_t datSize = static_cast<std::uint64_t>(st.st_size);
  std::size_t stored = 0;
  std::uint8_t record[bbs::kRecordSize];
  std::memset(record, 0, sizeof record);
  for (int n : numbers) {
    if (n <= mark) continue;
    std::string name = t.dir + "/" + std::to_string(n) + ".msg";
    ssize_t got;
    {
      Fd fd(::open(name.c_str(), O_RDONLY));
      // The limit equals the size of the buffer TossFloor allocates; longer text is cut off.
      got = ::read(fd.fd, buffer.data(), bbs::kStoredHeaderSize + bbs::kMaxText);
    }
    // The signed cast matters: a failed read returns -1 and must compare as too small, not as a
    // huge unsigned value.
    if (got < static_cast<ssize_t>(bbs::kStoredHeaderSize)) continue;
    const std::uint8_t* h = buffer.data();
    if (t.netmail && !(U16(h, 174) == 250 && U16(h, 166) == 10)) continue;
    SplitIntoStoredLines(h + bbs::kStoredHeaderSize,
                         static_cast<std::size_t>(got) - bbs::kStoredHeaderSize, t.flags, lines);
    std::memcpy(record + 3, h, 36);  // the names and subject, roughly where they belong
    std::memcpy(record + 125, h + 36, 36);
    std::memcpy(record + 260, h + 72, 40);
    // Text positions are one-based: text at the very start of the file is recorded as 1, and
    // ScanFloor subtracts the 1 again.
    Put32(record, bbs::kRecordTextStartOffset, static_cast<std::uint32_t>(datSize + 1));
    Put16(record, bbs::kRecordTextLengthOffset, static_cast<std::uint32_t>(lines.size()));
    record[bbs::kRecordFlagsOffset] = bbs::kMsgSent;
    // Text goes out before its record, so a failure in between leaves unreferenced text and not a
    // record pointing at nothing.
    WriteAll(dat.fd, lines.data(), lines.size());
    datSize += lines.size();
    WriteAll(hdr.fd, record, bbs::kRecordSize);
    if (t.netmail) {
      ::unlink(name.c_str());
      // The header field may fill all 36 bytes without a terminator; the extra zero byte ends both
      // the loop below and the strlen in Find.
      char to[37] = {};
      std::memcpy(to, h + 36, 36);
      for (char* c = to; *c; ++c)
        *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
      std::uint16_t user = index->Find(to);
      // Mail for a name not in the index is credited to user 1.
      if (user == 0) user = 1;
      off_t at = static_cast<off_t>(user) * static_cast<off_t>(bbs::kUserRecordSize) +
                 bbs::kUserMailWaitingOffset;
      std::uint8_t waiting = 0;
      if (::pread(usersDat, &waiting, 1, at) == 1) {
        ++waiting;
        if (::pwrite(usersDat, &waiting, 1, at) != 1) throw std::runtime_error("floor: users");
      }
    }
    ++stored;
  }
  // Written only after the whole loop, so an exception leaves the old mark and the next run takes
  // the same messages again.
  if (!t.netmail) WriteMark(t.dir, numbers.back());
  return stored;
}

}  // namespace

std::size_t TossFloor(const std::string& root, const TreeLayout& layout) {
  std::vector<std::uint8_t> buffer(bbs::kStoredHeaderSize + bbs::kMaxText);
  std::string lines;
  lines.reserve(40000);
  std::size_t stored = 0;
  {
    UserIndex index = LoadIndex(root + "/BBS/DATA/users.idx");
    Fd users(::open((root + "/BBS/DATA/users.dat").c_str(), O_RDWR));
    // The floor_ prefix keeps these bases apart from the area bases that ScanFloor reads.
    stored += TossDirectory(
        {root + "/BBS/NETMAIL", root + "/BBS/MSGS/floor_email", bbs::kAreaStripKludges, true},
        &index, users.fd, buffer, lines);
  }
  for (const AreaLayout& a : layout.areas) {
    stored += TossDirectory(
        {root + "/" + a.hostDir, root + "/BBS/MSGS/floor_" + a.baseName, a.flags, false}, nullptr,
        -1, buffer, lines);
  }
  return stored;
}

std::size_t ScanFloor(const std::string& root, const TreeLayout& layout) {
  // Large enough for any 16-bit text length, whose maximum is 65535.
  std::vector<std::uint8_t> text(65536);
  std::string out;
  out.reserve(70000);
  std::size_t exported = 0;
  for (const AreaLayout& a : layout.areas) {
    std::string dir = root + "/" + a.hostDir;
    std::vector<int> numbers = ListNumbers(dir);
    // Holds the last number in use and is raised before each export: with 250 as the highest file
    // the first export is 251.msg, in an empty directory 2.msg.
    int counter = std::max(1, numbers.empty() ? 1 : numbers.back());
    std::string base = root + "/BBS/MSGS/" + a.baseName;
    Fd hdr(::open((base + ".HDR").c_str(), O_RDWR));
    Fd dat(::open((base + ".DAT").c_str(), O_RDONLY));
    struct stat st {};
    ::fstat(hdr.fd, &st);
    std::size_t records = static_cast<std::size_t>(st.st_size) / bbs::kRecordSize;
    std::uint8_t record[bbs::kRecordSize];
    for (std::size_t i = 0; i < records; ++i) {
      off_t at = static_cast<off_t>(i * bbs::kRecordSize);
      if (::pread(hdr.fd, record, bbs::kRecordSize, at) != static_cast<ssize_t>(bbs::kRecordSize))
        break;
      std::uint8_t flags = record[bbs::kRecordFlagsOffset];
      if (flags & (bbs::kMsgSent | bbs::kMsgKilled | bbs::kMsgNoExport)) continue;
      std::uint32_t start = U32(record, bbs::kRecordTextStartOffset);
      std::uint16_t length = U16(record, bbs::kRecordTextLengthOffset);
      ssize_t got = length == 0 ? 0 : ::pread(dat.fd, text.data(), length, start - 1);
      // Refilling with zeros clears the previous message and pads the shorter names copied in
      // below.
      out.assign(bbs::kStoredHeaderSize, '\0');
      // Strings in the record carry a length byte first, here at 3 with the characters from 4. The
      // clamp keeps a large length inside the header field.
      std::memcpy(out.data(), record + 4, std::min<std::size_t>(record[3], 36));
      std::memcpy(out.data() + 36, record + 126, std::min<std::size_t>(record[125], 36));
      std::memcpy(out.data() + 72, record + 261, std::min<std::size_t>(record[260], 40));
      for (std::size_t p = 0; got > 0 && p < static_cast<std::size_t>(got);) {
        std::size_t n = text[p];
        // A length byte reaching past what was read ends the text; the lines before it are still
        // exported.
        if (p + 1 + n > static_cast<std::size_t>(got)) break;
        out.append(reinterpret_cast<const char*>(text.data() + p + 1), n);
        out.push_back('\r');
        p += 1 + n;
      }
      ++counter;
      {
        Fd msg(::open((dir + "/" + std::to_string(counter) + ".msg").c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC, 0644));
        WriteAll(msg.fd, out.data(), out.size());
      }
      // Marked as sent only once the file is written, so a failed write leaves the record to be
      // exported next time.
      flags |= bbs::kMsgSent;
      if (::pwrite(hdr.fd, &flags, 1, at + static_cast<off_t>(bbs::kRecordFlagsOffset)) != 1) {
        throw std::runtime_error("floor: flag write");
      }
      ++exported;
    }
    // Covers the files just exported, so a later toss does not take them for new messages.
    WriteMark(dir, counter);
  }
  return exported;
}

std::size_t PurgeFloor(const std::string& root, const TreeLayout& layout) {
  std::size_t deleted = 0;
  for (const AreaLayout& a : layout.areas) {
    std::string dir = root + "/" + a.hostDir;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    int dfd = ::dirfd(d);
    // Names are collected before anything is deleted, because removing entries during a readdir
    // pass may affect what it returns.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::size_t len = std::strlen(e->d_name);
      if (len > 4 && ::strcasecmp(e->d_name + len - 4, ".msg") == 0) names.push_back(e->d_name);
    }
    for (const std::string& n : names) {
      // A file that cannot be removed is passed over and not counted.
      if (::unlinkat(dfd, n.c_str(), 0) == 0) ++deleted;
    }
    ::closedir(d);
    // The same value ReadMark assumes without a file, so numbering starts over at 2.msg.
    WriteMark(dir, 1);
  }
  return deleted;
}

}  // namespace bench
