// The users.idx name lookup and the MailWaiting count of users.dat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/dos/dos_error.h"
#include "common/dos/dos_file.h"
#include "tests/support/temp_drive.h"
#include "tools/bbs_builder.h"
#include "vantomir/formats/user_files.h"

namespace {

// Writes users.idx and users.dat to a temporary drive through host paths, then has the code under
// test open them through DOS paths, so the tests control the exact bytes it sees. The index is a
// binary tree of 45-byte nodes with its root at node 0; a link is a node number, and -1 means no
// child. A lookup goes down from the root to a user number. In users.dat the user number, counted
// from 0, picks the record whose MailWaiting byte CountNetmailForUser raises.
constexpr const char* kData = "C:\\DATA\\";

// The user a lookup found, 0 when it found none or could not look.
std::uint16_t UserOf(const Looked<std::uint16_t>& looked) {
  // Missing and unknown both become 0 here, so a test that must tell them apart looks at the
  // Looked value itself.
  return looked.IsFound() ? looked.Value() : 0;
}

class UserFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok()) << drive_.problem();
    bbs::MakeDirs(drive_.Host("DATA"));
  }
  std::string Host(const std::string& name) const { return drive_.Host("DATA/" + name); }
  void Index(const bbs::Bytes& bytes) { bbs::WriteFile(Host("users.idx"), bytes); }
  void Index(const std::vector<bbs::IndexNode>& nodes) { Index(bbs::IndexNodes(nodes)); }

  support::TempDrive drive_;
};

}  // namespace

TEST_F(UserFilesTest, DecodesANodeAtItsOffsets) {
  bbs::Bytes bytes = bbs::IndexNodes({{"JOHN SMITH", 0xBEEF, 0x1234, -1, 9}});
  // Byte 43 gets a value of its own to show that none of the fields checked below takes it in.
  bytes[43] = 0xAA;
  UserIndexNode node;
  DecodeUserIndexNode(bytes.data(), node);
  EXPECT_EQ(node.IndexKey, "JOHN SMITH");
  EXPECT_EQ(node.IndexUser, 0xBEEF);
  EXPECT_EQ(node.LowerLink, 0x1234);
  EXPECT_EQ(node.HigherLink, -1);
  EXPECT_EQ(node.IndexDeleted, 9);

  bytes[0] = 0xFF;  // a corrupt length keeps the key inside its field
  DecodeUserIndexNode(bytes.data(), node);
  EXPECT_EQ(node.IndexKey.size(), 36u);
}

TEST_F(UserFilesTest, NamesAreFoundInUpperCaseThroughABalancedTree) {
  std::vector<std::string> keys = {"ALICE ARCHER", "BOB BAKER",  "CAROL",   "DAVE",
                                   "JOHN",         "JOHN SMITH", "MALLORY", "ZED ZULU"};
  Index(bbs::BalancedIndex(keys));
  struct Case {
    const char* name;
    std::uint16_t user;
  };
  // BalancedIndex numbers the users from 1 in the order of the keys, so JOHN SMITH, the sixth, is
  // user 6. A match must be complete: one letter more or less gives 0.
  const Case cases[] = {
      {"JOHN SMITH", 6},   {"John Smith", 6}, {"john smith", 6}, {"JOHN", 5},
      {"alice archer", 1}, {"ZED ZULU", 8},   {"CAROL", 3},      {"JOHN SMITHS", 0},
      {"JOHN SMIT", 0},    {"", 0},           {"AAA", 0},        {"ZZZ", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(UserOf(LookUpUser(kData, c.name)), c.user) << c.name;
}

TEST_F(UserFilesTest, KeysCompareAsUnsignedBytesWithThePrefixSmaller) {
  // Root JOHN SMITH: JOHN, a prefix, is smaller and lies below it; bytes of 128 and above are
  // greater than any letter and are never case-folded.
  Index(std::vector<bbs::IndexNode>{
      {"JOHN SMITH", 10, 1, 2, 0},
      {"JOHN", 11, -1, -1, 0},
      {"\x8E"
       "KE",
       12, -1, -1, 0},
  });
  struct Case {
    std::string name;
    std::uint16_t user;
  };
  // 0x8E is 142 unsigned, above J, so the search goes to node 2; as a signed char it would be
  // negative and lead to node 1. JOHN DOE goes below the root, then above its prefix JOHN, where
  // the link is -1.
  const Case cases[] = {
      {"JOHN", 11},
      {"John", 11},
      {"\x8E"
       "ke",
       12},
      {"\x84"
       "KE",
       0},
      {"JOHN DOE", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(UserOf(LookUpUser(kData, c.name)), c.user) << c.name;

  // A key stored in lower case is never found: the search key is always upper case.
  Index(std::vector<bbs::IndexNode>{{"john doe", 13, -1, -1, 0}});
  EXPECT_EQ(UserOf(LookUpUser(kData, "john doe")), 0);
  EXPECT_EQ(UserOf(LookUpUser(kData, "JOHN DOE")), 0);
}

TEST_F(UserFilesTest, ADeletedMatchEndsTheSearchWithoutAUser) {
  // Node 3 holds a live BOB that the deleted BOB in node 1 links to, yet the search stops at node
  // 1 and gives no user.
  Index(std::vector<bbs::IndexNode>{
      {"MIDDLE", 1, 1, 2, 0},
      {"BOB", 2, -1, 3, 1},
      {"ZED", 3, -1, -1, 0},
      {"BOB", 4, -1, -1, 0},
  });
  EXPECT_EQ(UserOf(LookUpUser(kData, "Bob")), 0);
  EXPECT_EQ(UserOf(LookUpUser(kData, "ZED")), 3);
  EXPECT_EQ(UserOf(LookUpUser(kData, "MIDDLE")), 1);
}

TEST_F(UserFilesTest, BrokenLinksEndTheSearchWithoutAMatch) {
  struct Case {
    const char* what;
    std::vector<bbs::IndexNode> nodes;
    const char* name;
  };
  // In the ring, H is below M and above F, so the links lead from node 0 to node 1 and back
  // without end unless the search stops itself. With two nodes the valid links are 0 and 1, which
  // makes 2 the first one out of range.
  const std::vector<Case> cases = {
      {"root links to itself", {{"M", 1, 0, 0, 0}}, "A"},
      {"two nodes in a ring", {{"M", 1, 1, -1, 0}, {"F", 2, -1, 0, 0}}, "H"},
      {"link beyond the file", {{"M", 1, 5, -1, 0}, {"F", 2, -1, -1, 0}}, "A"},
      {"link at the node count", {{"M", 1, -1, 2, 0}, {"F", 2, -1, -1, 0}}, "Z"},
      {"negative link other than -1", {{"M", 1, -2, -1, 0}}, "A"},
      {"link -32768", {{"M", 1, -32768, -1, 0}}, "A"},
  };
  for (const Case& c : cases) {
    Index(c.nodes);
    EXPECT_EQ(UserOf(LookUpUser(kData, c.name)), 0) << c.what;
  }
}

TEST_F(UserFilesTest, EmptyShortOrMissingIndexGivesNoUser) {
  Index(bbs::Bytes{});
  EXPECT_EQ(UserOf(LookUpUser(kData, "ANYONE")), 0);

  // A piece of a node is no node: the search does not read it.
  bbs::Bytes piece = bbs::IndexNodes({{"ANYONE", 4, -1, -1, 0}});
  piece.resize(44);
  Index(piece);
  EXPECT_EQ(UserOf(LookUpUser(kData, "ANYONE")), 0);

  bbs::Bytes whole = bbs::IndexNodes({{"ANYONE", 4, 1, -1, 0}, {"ABE", 5, -1, -1, 0}});
  // The first node is whole and the second is one byte short. ANYONE is found at the root, while
  // ABE leads to link 1, which is no whole node.
  whole.resize(45 + 44);
  Index(whole);
  EXPECT_EQ(UserOf(LookUpUser(kData, "ANYONE")), 4);
  EXPECT_EQ(UserOf(LookUpUser(kData, "ABE")), 0);

  EXPECT_EQ(UserOf(LookUpUser("C:\\NOWHERE\\", "ANYONE")), 0);
}

TEST_F(UserFilesTest, AnIndexThatCannotBeReadIsUnknownNotMissing) {
  EXPECT_TRUE(LookUpUser(kData, "ANYONE").IsMissing()) << "no index";
  // A directory under the index's name is there but can't be opened as a file, which gives access
  // denied instead of not found.
  bbs::MakeDirs(Host("users.idx"));
  Looked<std::uint16_t> looked = LookUpUser(kData, "ANYONE");
  ASSERT_TRUE(looked.IsUnknown());
  EXPECT_EQ(looked.Failure().code, kDosAccessDenied);
}

TEST_F(UserFilesTest, LookupWorksOnAnOpenIndex) {
  Index(bbs::BalancedIndex({"ALPHA", "BETA"}));
  EXPECT_EQ(UserOf(LookUpUser("C:\\NOWHERE\\", "ALPHA")), 0);

  DosFile index;
  ASSERT_TRUE(index.OpenExisting("C:\\DATA\\USERS.IDX", kUserIndexNodeSize));
  // The searches share one open file and follow no key order, so each must start at the root
  // wherever the last one left the file position.
  EXPECT_EQ(UserOf(LookUpUserInIndex(index, "beta")), 2);
  EXPECT_EQ(UserOf(LookUpUserInIndex(index, "alpha")), 1);
  EXPECT_EQ(UserOf(LookUpUserInIndex(index, "gamma")), 0);
  EXPECT_EQ(UserOf(LookUpUser(index, "beta")), 2);
}

TEST_F(UserFilesTest, CountingNetmailRaisesOnlyMailWaitingAndWraps) {
  bbs::Bytes users = bbs::UserRecords(4, {7, 3, 255, 0});
  bbs::WriteFile(Host("users.dat"), users);
  DosFile dat;
  ASSERT_TRUE(dat.OpenExisting("C:\\DATA\\users.dat", kUserRecordSize));
  EXPECT_TRUE(CountNetmailForUser(dat, 1));
  EXPECT_TRUE(CountNetmailForUser(dat, 1));
  EXPECT_TRUE(CountNetmailForUser(dat, 2));
  EXPECT_TRUE(CountNetmailForUser(dat, 3));
  (void)dat.Close();

  bbs::Bytes expected = users;
  // User 1 is counted twice, from 3 to 5; user 2 wraps from 255 to 0; user 3 goes from 0 to 1.
  // Comparing the whole file shows that no other byte changed.
  expected[bbs::kUserRecordSize * 1 + bbs::kUserMailWaitingOffset] = 5;
  expected[bbs::kUserRecordSize * 2 + bbs::kUserMailWaitingOffset] = 0;
  expected[bbs::kUserRecordSize * 3 + bbs::kUserMailWaitingOffset] = 1;
  EXPECT_EQ(bbs::ReadFile(Host("users.dat")), expected);
  EXPECT_EQ(bbs::MailWaiting(expected, 0), 7);
}

TEST_F(UserFilesTest, AUserAtOrBeyondTheEndOfUsersDatChangesNothing) {
  bbs::Bytes users = bbs::UserRecords(3, {0, 1, 2});
  users.resize(users.size() + 500);  // a piece of a fourth record
  bbs::WriteFile(Host("users.dat"), users);
  DosFile dat;
  ASSERT_TRUE(dat.OpenExisting("C:\\DATA\\users.dat", kUserRecordSize));
  // Records are numbered from 0, so with three whole ones user 3 is the first without a record,
  // even though 500 bytes of it are there.
  for (std::uint16_t user : std::initializer_list<std::uint16_t>{3, 4, 1000, 65535}) {
    EXPECT_FALSE(CountNetmailForUser(dat, user)) << user;
  }
  (void)dat.Close();
  EXPECT_EQ(bbs::ReadFile(Host("users.dat")), users);
}
