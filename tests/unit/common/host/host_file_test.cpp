// Whole transfers on host files: short transfers continued, interrupted calls made again, the
// end and a failure told as values.
#include "common/host/host_file.h"
#include "common/host/syscalls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fault_injection.h"

namespace {

// What one call of the fake host does: moves up to `take` bytes, or fails with `err`.
struct Step {
  std::size_t take;
  int err = 0;
};

// A file in memory whose calls follow a script; calls past its end move all they are asked.
struct FakeFile {
  std::vector<Step> script;
  std::size_t calls = 0;
  std::string bytes;
  std::size_t position = 0;
};
FakeFile fake;

// How many of the `asked` bytes this call moves, or -1 with errno.
ssize_t NextStep(std::size_t asked) {
  Step step = fake.calls < fake.script.size() ? fake.script[fake.calls] : Step{asked};
  ++fake.calls;
  if (step.err != 0) {
    errno = step.err;
    return -1;
  }
  return static_cast<ssize_t>(std::min(asked, step.take));
}

ssize_t FakePread(int, void* buf, std::size_t n, off_t off) {
  auto at = static_cast<std::size_t>(off);
  ssize_t k = NextStep(std::min(n, fake.bytes.size() - std::min(at, fake.bytes.size())));
  if (k > 0) std::memcpy(buf, fake.bytes.data() + at, static_cast<std::size_t>(k));
  return k;
}

ssize_t FakePwrite(int, const void* buf, std::size_t n, off_t off) {
  auto at = static_cast<std::size_t>(off);
  ssize_t k = NextStep(n);
  if (k <= 0) return k;
  if (fake.bytes.size() < at + static_cast<std::size_t>(k)) {
    fake.bytes.resize(at + static_cast<std::size_t>(k));
  }
  std::memcpy(fake.bytes.data() + at, buf, static_cast<std::size_t>(k));
  return k;
}

ssize_t FakeRead(int fd, void* buf, std::size_t n) {
  ssize_t k = FakePread(fd, buf, n, static_cast<off_t>(fake.position));
  if (k > 0) fake.position += static_cast<std::size_t>(k);
  return k;
}

ssize_t FakeWrite(int fd, const void* buf, std::size_t n) {
  ssize_t k = FakePwrite(fd, buf, n, static_cast<off_t>(fake.position));
  if (k > 0) fake.position += static_cast<std::size_t>(k);
  return k;
}

struct TransferCase {
  const char* name;
  std::vector<Step> script;
  std::size_t moved;
  int err;
  std::size_t calls;  // none after a failure or a call that moved nothing
};

const TransferCase kCases[] = {
    {"WholeAtOnce", {}, 10, 0, 1},
    {"InterruptedCallsMadeAgain", {{0, EINTR}, {0, EINTR}}, 10, 0, 3},
    {"ShortTransfersContinued", {{3}, {4}}, 10, 0, 3},
    {"InterruptedAfterAShortOne", {{4}, {0, EINTR}}, 10, 0, 3},
    {"NothingMovedIsTheEnd", {{6}, {0}}, 6, 0, 2},
    {"FailureToldWithItsErrno", {{2}, {0, EIO}}, 2, EIO, 2},
    {"FailureAtOnce", {{0, ENOSPC}}, 0, ENOSPC, 1},
};

// Ten bytes after five others: the current position and the offset both start at 5.
const std::string kLead = "-----";
const std::string kData = "0123456789";

TEST(WholeTransfer, ReadsAndWritesAtThePositionOrAnOffset) {
  support::ScopedSysCalls sys;
  Sys().read = FakeRead;
  Sys().write = FakeWrite;
  Sys().pread = FakePread;
  Sys().pwrite = FakePwrite;
  struct Kind {
    const char* name;
    bool reading, atOffset;
  };
  for (Kind kind : {Kind{"read", true, false}, Kind{"write", false, false},
                    Kind{"pread", true, true}, Kind{"pwrite", false, true}}) {
    for (const TransferCase& c : kCases) {
      SCOPED_TRACE(std::string(kind.name) + " " + c.name);
      bool reading = kind.reading;
      fake = FakeFile{c.script, 0, reading ? kLead + kData : kLead, 0};
      // At an offset the position stays at 0, so a transfer made at the position shows.
      if (!kind.atOffset) fake.position = kLead.size();
      std::string buffer(kData.size(), '?');
      Transfer t;
      if (kind.atOffset) {
        t = reading ? ReadWholeAt(7, kLead.size(), buffer.data(), buffer.size())
                    : WriteWholeAt(7, kLead.size(), kData.data(), kData.size());
      } else {
        t = reading ? ReadWhole(7, buffer.data(), buffer.size())
                    : WriteWhole(7, kData.data(), kData.size());
      }
      EXPECT_EQ(t.moved, c.moved);
      EXPECT_EQ(t.err, c.err);
      EXPECT_EQ(fake.calls, c.calls);
      std::string moved = reading ? buffer.substr(0, t.moved) : fake.bytes.substr(kLead.size());
      EXPECT_EQ(moved, kData.substr(0, c.moved));
    }
  }
}

}  // namespace
