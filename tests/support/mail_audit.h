// Reads a BBS tree back after faults, other writers and crashes: which test messages its bases
// and stored-message directories hold, and whether every record is whole and owns its lines.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/bbs_builder.h"

namespace audit {

// The lines of a test message. Each names its token and its place, so that a record whose
// TextStart or TextLength is off by a line, or points at another message, is caught.
inline std::vector<std::string> MessageLines(const std::string& token, int count = 3) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) {
    lines.push_back("Line " + std::to_string(i) + " of " + token +
                    ": the quick brown fox jumps over the lazy dog");
  }
  return lines;
}

// The text of a stored message that tosses into exactly these lines.
inline std::string StoredText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\r";
  return text;
}

// Writes a test stored message to host path `file` and gives the lines its toss stores.
inline std::vector<std::string> PutStoredMessage(const std::string& file,
                                                 const std::string& subject, const std::string& to,
                                                 std::uint16_t destNet, std::uint16_t destNode,
                                                 int lineCount = 3) {
  bbs::StoredSpec m;
  m.to = to;
  m.subject = subject;
  m.destNet = destNet;
  m.destNode = destNode;
  std::vector<std::string> lines = MessageLines(subject, lineCount);
  m.text = StoredText(lines);
  bbs::WriteFile(file, bbs::StoredMessage(m));
  return lines;
}

// The entry of host directory `dir` named `name` without regard to case; empty when none.
inline std::string FindNoCase(const std::string& dir, const std::string& name) {
  std::string found;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      if (::strcasecmp(e->d_name, name.c_str()) == 0) found = dir + "/" + e->d_name;
    }
    ::closedir(d);
  }
  return found;
}

// The whole file in one read (the builder's stream reader is slow for big bases in a debug
// build); empty when it cannot be read.
inline bbs::Bytes ReadWhole(const std::string& path) {
  bbs::Bytes bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  return bytes;
}

// Names of the host directory's entries, sorted.
inline std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

using Expected = std::map<std::string, std::vector<std::string>>;  // subject -> lines

struct BaseContents {
  std::size_t records = 0;
  std::map<std::string, int> count;   // subject -> records holding it
  std::vector<std::string> problems;  // every way in which a record is not whole or not its own
  bbs::Bytes hdr, dat;
};

// Reads msgsDir/<baseName>.HDR and .DAT. Every record must be whole and point inside the .DAT
// file at whole lines that fill exactly TextLength bytes; a record whose subject is in
// `expected` must hold exactly those lines, byte for byte.
inline BaseContents ReadBase(const std::string& msgsDir, const std::string& baseName,
                             const Expected& expected) {
  BaseContents c;
  std::string hdrName = FindNoCase(msgsDir, baseName + ".HDR");
  std::string datName = FindNoCase(msgsDir, baseName + ".DAT");
  if (hdrName.empty()) return c;
  c.hdr = ReadWhole(hdrName);
  if (!datName.empty()) c.dat = ReadWhole(datName);
  if (c.hdr.size() % bbs::kRecordSize != 0) {
    c.problems.push_back(baseName + ".HDR ends in a partial record of " +
                         std::to_string(c.hdr.size() % bbs::kRecordSize) + " bytes");
  }
  c.records = c.hdr.size() / bbs::kRecordSize;
  for (std::size_t k = 0; k < c.records; ++k) {
    std::size_t at = k * bbs::kRecordSize;
    std::string subject =
        bbs::Pascal(c.hdr, at + bbs::kRecordSubjectOffset, bbs::kRecordSubjectCapacity);
    std::string where = baseName + " record " + std::to_string(k) + " (" + subject + ")";
    ++c.count[subject];
    std::uint32_t start = bbs::Long(c.hdr, at + bbs::kRecordTextStartOffset);
    std::uint16_t length = bbs::Word(c.hdr, at + bbs::kRecordTextLengthOffset);
    if (start < 1 || start - 1 + static_cast<std::uint64_t>(length) > c.dat.size()) {
      c.problems.push_back(where + " points outside the .DAT file: TextStart " +
                           std::to_string(start) + ", TextLength " + std::to_string(length) +
                           ", file " + std::to_string(c.dat.size()) + " bytes");
      continue;
    }
    std::vector<std::string> lines;
    std::size_t pos = start - 1, end = pos + length;
    while (pos < end) {
      std::size_t n = c.dat[pos];
      if (pos + 1 + n > end) break;
      lines.emplace_back(c.dat.begin() + static_cast<long>(pos + 1),
                         c.dat.begin() + static_cast<long>(pos + 1 + n));
      pos += 1 + n;
    }
    if (pos != end) {
      c.problems.push_back(where + ": its lines do not end at TextLength");
      continue;
    }
    auto it = expected.find(subject);
    if (it != expected.end() && lines != it->second) {
      c.problems.push_back(where + " does not hold its own lines" +
                           (lines.empty() ? std::string() : ": first line \"" + lines[0] + "\""));
    }
  }
  return c;
}

inline std::uint8_t RecordFlags(const BaseContents& c, std::size_t k) {
  return c.hdr.at(k * bbs::kRecordSize + bbs::kRecordFlagsOffset);
}

inline std::string RecordSubject(const BaseContents& c, std::size_t k) {
  return bbs::Pascal(c.hdr, k * bbs::kRecordSize + bbs::kRecordSubjectOffset,
                     bbs::kRecordSubjectCapacity);
}

// The stored messages N.MSG of a host directory, by subject: how many files carry it, and
// whether each file's text is the expected lines (ended by CRs, after any kludge lines).
struct StoredContents {
  std::map<std::string, int> count;
  // Of those, the files a toss would take in: neither local nor received.
  std::map<std::string, int> waiting;
  std::vector<std::string> problems;
};

inline StoredContents ReadStoredDirectory(const std::string& dir, const Expected& expected) {
  StoredContents s;
  for (const std::string& name : Entries(dir)) {
    if (name.size() < 5 || ::strcasecmp(name.c_str() + name.size() - 4, ".MSG") != 0) continue;
    bbs::Bytes file = ReadWhole(dir + "/" + name);
    if (file.size() < 190) {
      s.problems.push_back(name + " is shorter than its header");
      continue;
    }
    bbs::StoredSpec m = bbs::ParseStoredMessage(file);
    ++s.count[m.subject];
    if ((m.attribute & (bbs::kAttrReceived | bbs::kAttrLocal)) == 0) ++s.waiting[m.subject];
    auto it = expected.find(m.subject);
    if (it == expected.end()) continue;
    std::string text = m.text;
    // Netmail starts with its kludge lines.
    while (!text.empty() && text[0] == '\x01') text.erase(0, text.find('\r') + 1);
    if (text != StoredText(it->second)) {
      s.problems.push_back(name + " (" + m.subject + ") does not hold the message's lines whole");
    }
  }
  return s;
}

}  // namespace audit
