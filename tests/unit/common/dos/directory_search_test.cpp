// The directory search and its DOS patterns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "common/dos/directory_search.h"
#include "common/dos/dos_error.h"
#include "tests/support/host_test.h"

namespace {

using hosttest::HostTest;

using DirectorySearch = HostTest;

// Name and attribute of every entry the search walks.
std::map<std::string, std::uint8_t> SearchAll(std::string_view pattern, std::uint8_t mask,
                                              std::uint16_t* firstCode = nullptr) {
  std::map<std::string, std::uint8_t> found;
  DirSearch search;
  DirEntry entry;
  // Only the code of First goes out through firstCode. The code that ends the walk in Next is
  // dropped, so a caller can tell a directory that is missing from one where nothing matches.
  std::uint16_t code = search.First(pattern, mask, entry);
  if (firstCode) *firstCode = code;
  while (code == 0) {
    // The map sorts by name, so the tests compare sets of names and do not depend on the order in
    // which the host lists them. An entry reported twice would show up once.
    found[entry.name] = entry.attribute;
    code = search.Next(entry);
  }
  return found;
}

std::vector<std::string> Names(const std::map<std::string, std::uint8_t>& found) {
  std::vector<std::string> names;
  for (const auto& [name, attribute] : found) names.push_back(name);
  return names;
}

class DirectorySearchTree : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    std::string dir = c_ + "/MSGS";
    MakeDir(dir);
    WriteHostFile(dir + "/12.msg", "12");
    WriteHostFile(dir + "/X1.MSG", "x1");
    WriteHostFile(dir + "/12.msg.bak", "bak");
    WriteHostFile(dir + "/MSG", "no extension");
    WriteHostFile(dir + "/hi_water.mrk", "mark");
    WriteHostFile(dir + "/.hidden.msg", "hidden");
    WriteHostFile(dir + "/ro.msg", "ro");
    MakeReadOnly(dir + "/ro.msg");
    MakeDir(dir + "/7.MSG");
    // A relative link target is resolved from the link's own directory, so these three point
    // inside MSGS whatever the working directory is. The last one leads to nothing.
    ASSERT_EQ(::symlink("12.msg", (dir + "/link.msg").c_str()), 0);
    ASSERT_EQ(::symlink("7.MSG", (dir + "/dirlink.msg").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir + "/dangling.msg").c_str()), 0);
    ASSERT_TRUE(StartIn(c_));
  }
};

TEST_F(DirectorySearchTree, NormalFilesOnlyUnderMaskZero) {
  // Mask zero leaves out the hidden file, the directory and the link to a directory. The dangling
  // link is in neither this list nor the one under kAttrAll. Names come back in upper case however
  // the host spells them.
  auto found = SearchAll("MSGS\\*.MSG", 0);
  EXPECT_EQ(Names(found), (std::vector<std::string>{"12.MSG", "LINK.MSG", "RO.MSG", "X1.MSG"}));
  EXPECT_NE(found["RO.MSG"] & kAttrReadOnly, 0);
  // Indexing the map gives 0 for a name that was not found, so this check says something only
  // together with the list of names above.
  EXPECT_EQ(found["12.MSG"] & (kAttrReadOnly | kAttrDirectory | kAttrHidden), 0);
}

TEST_F(DirectorySearchTree, EverythingUnderMaskAll) {
  auto found = SearchAll("\\MSGS\\*.MSG", kAttrAll);
  EXPECT_EQ(Names(found), (std::vector<std::string>{".HIDDEN.MSG", "12.MSG", "7.MSG", "DIRLINK.MSG",
                                                    "LINK.MSG", "RO.MSG", "X1.MSG"}));
  EXPECT_NE(found["7.MSG"] & kAttrDirectory, 0);
  EXPECT_NE(found["DIRLINK.MSG"] & kAttrDirectory, 0);
  EXPECT_NE(found[".HIDDEN.MSG"] & kAttrHidden, 0);
}

TEST_F(DirectorySearchTree, SizeAndNameOfFollowedLink) {
  DirSearch search;
  DirEntry entry;
  ASSERT_EQ(search.First("MSGS\\link.msg", 0, entry), 0);
  EXPECT_EQ(entry.name, "LINK.MSG");
  // Two bytes is the size of the target's text "12". The link itself would measure six, the length
  // of "12.msg".
  EXPECT_EQ(entry.size, 2u);
  EXPECT_NE(search.Next(entry), 0);
}

TEST_F(DirectorySearchTree, SingleNameWithoutWildcards) {
  DirSearch search;
  DirEntry entry;
  ASSERT_EQ(search.First("msgs\\x1.msg", 0, entry), 0);
  EXPECT_EQ(entry.name, "X1.MSG");
  EXPECT_NE(search.Next(entry), 0);
  // A directory asked for by its exact name still needs the mask to allow directories, just as it
  // does under a wildcard.
  EXPECT_NE(search.First("MSGS\\7.MSG", 0, entry), 0);
  ASSERT_EQ(search.First("MSGS\\7.MSG", kAttrAll, entry), 0);
  EXPECT_NE(entry.attribute & kAttrDirectory, 0);
  EXPECT_NE(search.First("MSGS\\NONE.MSG", kAttrAll, entry), 0);
  EXPECT_NE(search.First("MSGS\\DANGLING.MSG", kAttrAll, entry), 0);
}

TEST_F(DirectorySearchTree, OtherPatternsAndMissingDirectory) {
  EXPECT_EQ(Names(SearchAll("MSGS\\*.*", 0)),
            (std::vector<std::string>{"12.MSG", "12.MSG.BAK", "HI_WATER.MRK", "LINK.MSG", "MSG",
                                      "RO.MSG", "X1.MSG"}));
  EXPECT_EQ(Names(SearchAll("MSGS\\??.MSG", 0)),
            (std::vector<std::string>{"12.MSG", "RO.MSG", "X1.MSG"}));
  std::uint16_t code = 0;
  EXPECT_TRUE(SearchAll("MSGS\\*.XYZ", kAttrAll, &code).empty());
  EXPECT_NE(code, 0);
  // The directory is there and simply holds no match, which must not read as a missing path.
  EXPECT_NE(code, kDosPathNotFound);
  SearchAll("NOPE\\*.MSG", 0, &code);
  EXPECT_EQ(code, kDosPathNotFound);
  // A plain file in the middle of the path counts as a missing path, and so does the drive letter
  // below, which this test never maps.
  SearchAll("MSGS\\12.msg\\*.*", 0, &code);
  EXPECT_EQ(code, kDosPathNotFound);
  SearchAll("E:\\*.MSG", 0, &code);
  EXPECT_EQ(code, kDosPathNotFound);
}

TEST(DosPattern, WildcardsOnNameAndExtension) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.MSG", "12.msg", true},
      {"*.MSG", "X1.MSG", true},
      {"*.MSG", "12.msg.bak", false},
      {"*.MSG", "MSG", false},
      {"*.MSG", "12.MSGX", false},
      {"*.MSG", "12.MS", false},
      {"*.*", "MSG", true},
      {"*.*", "12.msg", true},
      {"?.MSG", "7.MSG", true},
      {"?.MSG", "12.MSG", false},
      {"??.MSG", "7.MSG", true},
      {"*.M?G", "1.MAG", true},
      {"*.M?G", "1.MG", false},
      {"12.MSG", "12.msg", true},
      {"HI_WATER.MRK", "hi_water.mrk", true},
      {"1*.MSG", "123.MSG", true},
      {"1*.MSG", "23.MSG", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesDosPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

}  // namespace
