// Record files on the host, and the owners of the files they make.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "common/dos/dos_error.h"
#include "common/dos/dos_file.h"
#include "common/dos/whole_file.h"
#include "tests/support/fault_injection.h"
#include "tests/support/host_test.h"

namespace {

using hosttest::HostTest;

std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

std::string Text(const std::uint8_t* data, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(data), n);
}

// --- Record files ---

using RecordFile = HostTest;

TEST_F(RecordFile, WriteSeekReadSizeAndPosition) {
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  ASSERT_TRUE(file.Create("REC.DAT", 4));
  EXPECT_EQ(file.Size().Value(), 0u);
  auto three = Bytes("AAAABBBBCCCC");
  EXPECT_EQ(file.BlockWrite(three.data(), 3).records, 3u);
  EXPECT_EQ(file.Size().Value(), 3u);
  // The write has left the position at the end, where a read finds nothing.
  std::uint8_t record[4];
  EXPECT_EQ(file.ReadRecord(record).Code(), kDosReadFault);

  ASSERT_TRUE(file.Seek(1));
  ASSERT_TRUE(file.ReadRecord(record));
  EXPECT_EQ(Text(record, 4), "BBBB");
  // The read has moved on to record 2 and the write to 3: the file's bytes show where they went.
  auto d = Bytes("DDDD");
  ASSERT_TRUE(file.WriteRecord(d.data()));
  auto e = Bytes("EEEE");
  ASSERT_TRUE(file.WriteRecord(e.data()));
  EXPECT_EQ(file.Size().Value(), 4u);
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadHostFile(c_ + "/rec.dat"), "AAAABBBBDDDDEEEE");

  ASSERT_TRUE(file.OpenExisting("REC.DAT", 8));
  EXPECT_EQ(file.Size().Value(), 2u);
  std::uint8_t block[16];
  EXPECT_EQ(file.BlockRead(block, 2).records, 2u);
  EXPECT_EQ(Text(block, 16), "AAAABBBBDDDDEEEE");
}

TEST_F(RecordFile, SizeCountsWholeRecordsOnly) {
  WriteHostFile(c_ + "/ODD.DAT", std::string(10, 'x'));
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  ASSERT_TRUE(file.OpenExisting("ODD.DAT", 4));
  EXPECT_EQ(file.Size().Value(), 2u);
  EXPECT_EQ(file.ByteSize().Value(), 10u);
  ASSERT_TRUE(file.OpenExisting("ODD.DAT", 1));
  EXPECT_EQ(file.Size().Value(), 10u);
}

TEST_F(RecordFile, OpenExistingNeverCreatesAndSharesTheFile) {
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  EXPECT_FALSE(file.OpenExisting("NONE.DAT", 1));
  EXPECT_TRUE(HostNames(c_).empty());

  // Two handles on one file, as two nodes of the BBS would have: each sees the other's writes.
  WriteHostFile(c_ + "/SHARED.DAT", "11112222");
  DosFile a, b;
  ASSERT_TRUE(a.OpenExisting("SHARED.DAT", 4));
  ASSERT_TRUE(b.OpenExisting("shared.dat", 4));
  ASSERT_TRUE(a.Seek(1));
  auto rec = Bytes("XXXX");
  ASSERT_TRUE(a.WriteRecord(rec.data()));
  std::uint8_t got[8];
  EXPECT_EQ(b.BlockRead(got, 2).records, 2u);
  EXPECT_EQ(Text(got, 8), "1111XXXX");
}

TEST_F(RecordFile, CreateEmptiesAnExistingFile) {
  WriteHostFile(c_ + "/full.dat", "contents");
  ASSERT_TRUE(StartIn(c_));
  DosFile file;
  ASSERT_TRUE(file.Create("FULL.DAT", 2));
  EXPECT_EQ(file.Size().Value(), 0u);
  (void)file.Close();
  EXPECT_EQ(ReadHostFile(c_ + "/full.dat"), "");
}

// --- Owners of new files ---

using NewFileOwner = HostTest;

// Run as root, each way of making a file gives it the owner and group of its directory, or makes
// none at all when that cannot be done; a file that was there keeps its owner when appended to.
TEST_F(NewFileOwner, ARootRunMakesFilesAsTheirDirectorysOwnerOrNotAtAll) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make files for another user";
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65534;
  std::string dir = c_ + "/tree";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chown(dir.c_str(), kUser, kGroup), 0);
  WriteHostFile(dir + "/old.dat", "x");  // root's
  ASSERT_TRUE(StartIn(c_));
  const std::uint8_t bytes[] = {1, 2};
  struct Way {
    const char* name;
    std::function<DosStatus(const std::string&)> make;
  };
  const Way ways[] = {
      {"Create",
       [](const std::string& n) {
         DosFile f;
         return f.Create(n, 1);
       }},
      {"CreateNew",
       [](const std::string& n) {
         DosFile f;
         return f.CreateNew(n, 1);
       }},
      {"OpenForAppend",
       [](const std::string& n) {
         DosFile f;
         return f.OpenForAppend(n, 1);
       }},
      {"UnnamedFilesBatch",
       [&](const std::string& n) { return hosttest::PlaceOneFileAnswer(n, bytes, 2, "made.tmp"); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    std::string name = std::string(way.name) + ".NEW";
    std::string host = dir + "/" + name;
    for (std::size_t k = dir.size(); k < host.size(); ++k) {
      host[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(host[k])));
    }
    ASSERT_TRUE(way.make("TREE\\" + name));
    struct stat st {};
    ASSERT_EQ(::stat(host.c_str(), &st), 0) << host;
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_gid, kGroup);
    ::unlink(host.c_str());
    DosStatus made;
    {
      support::FaultInjector refuse({SEAM_ENTRY(fchown), 0, EPERM});
      made = way.make("TREE\\" + name);
    }
    ASSERT_FALSE(made);
    EXPECT_EQ(made.Code(), kDosAccessDenied);
    EXPECT_NE(made.Failure().Reason().find(dir), std::string::npos) << made.Failure().Reason();
    EXPECT_EQ(HostNames(dir), (std::vector<std::string>{"old.dat"}));
  }
  DosFile old;
  ASSERT_TRUE(old.OpenForAppend("TREE\\OLD.DAT", 1));
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/old.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
