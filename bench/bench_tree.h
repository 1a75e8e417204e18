// Generates the BBS trees the benchmark measures: realistic echomail, netmail and local mail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// One stored-message directory and its base, as the trees lay them out under BBS/.
struct AreaLayout {
  std::string baseName;     // AREA01
  std::string hostDir;      // BBS/ECHO/AREA01 (relative to the drive root)
  std::uint16_t flags = 0;  // AreaFlags
};

struct TreeLayout {
  std::vector<AreaLayout> areas;
  std::size_t netmail = 0;             // netmail: files 1..netmail (toss), records (scan)
  std::vector<std::string> users;      // sorted upper-case names in users.idx
  std::vector<std::uint16_t> numbers;  // stored-message numbers of every area (toss)
  std::size_t localPerArea = 0;        // unsent local messages per base (scan)
};

// What a tree holds, so that a run can be checked for having done its work.
struct TreeFacts {
  std::size_t storedMessages = 0;  // echomail files
  std::size_t netmailForUs = 0;    // netmail files addressed to this system
  std::size_t localMessages = 0;   // unsent records
  std::size_t netmailRecords = 0;  // unsent netmail records of the EMAIL base
  std::uint64_t textBytes = 0;
};

// Echomail areas `areaCount` with the stored messages `numbers` each, plus `netmail`
// netmail messages (most of them to this system).
TreeFacts MakeTossTree(const std::string& root, std::size_t areaCount,
                       const std::vector<std::uint16_t>& numbers, std::size_t netmail,
                       TreeLayout& layout);

// `areaCount` bases of `perArea` unsent local messages, flagged as holding new mail, and
// `netmail` unsent netmail records.
TreeFacts MakeScanTree(const std::string& root, std::size_t areaCount, std::size_t perArea,
                       std::size_t netmail, TreeLayout& layout);

// 2..count+1: the numbers of a directory of `count` new messages above the mark 1.
std::vector<std::uint16_t> Consecutive(std::size_t count);

}  // namespace bench
