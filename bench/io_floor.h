// The I/O floor: plain POSIX code doing only the unavoidable work of each job, to measure
// vantomir against.
#pragma once

#include <cstddef>
#include <string>

#include "bench/bench_tree.h"

namespace bench {

// Each lists every directory once, reads or writes each message once, and returns the number
// of messages it handled. `root` is the host directory of drive C:.

// Reads each new stored message, splits it into lines, appends its lines in one write and its
// record in one write; netmail is deleted and its recipient credited.
std::size_t TossFloor(const std::string& root, const TreeLayout& layout);

// Reads each unsent record and its lines, writes one file per record and one flag byte.
std::size_t ScanFloor(const std::string& root, const TreeLayout& layout);

// Deletes every stored message and writes the mark.
std::size_t PurgeFloor(const std::string& root, const TreeLayout& layout);

}  // namespace bench
