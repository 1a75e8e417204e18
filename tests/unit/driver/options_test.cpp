// The command line: the DOS forms read as letters anywhere in a parameter, and the long form
// refused unless it is one of the program's own in its place.
#include "vantomir/driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(OptionsTest, DosFormsAreFoundAnywhereInAParameter) {
  struct Case {
    std::vector<std::string> parameters;
    bool action;  // in the first parameter
    bool netmail, wildcardPurge, absoluteScan;
  };
  const Case cases[] = {
      {{"-T"}, true, true, true, false},       {{"x-tx"}, true, true, true, false},
      {{"-t-n"}, true, false, true, false},    {{"/T"}, false, true, true, false},
      {{"-S", "-a"}, true, true, true, true},  {{"-P", "-n-f"}, true, false, true, false},
      {{"-P", "-F"}, true, true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters[0]);
    RunSwitches s;
    ApplyOptions(c.parameters, s);
    EXPECT_EQ(HasAction(c.parameters[0]), c.action);
    EXPECT_EQ(s.NetmailEnabled, c.netmail);
    EXPECT_EQ(s.WildcardPurge, c.wildcardPurge);
    EXPECT_EQ(s.AbsoluteScan, c.absoluteScan);
    EXPECT_EQ(RefusedLongOption(c.parameters), "");
  }
}

TEST(OptionsTest, LongFormThatIsNoOptionOfOursIsRefused) {
  const std::string known = " (the long options are --help, --version, --emit-lines)";
  struct Case {
    std::vector<std::string> parameters;
    std::string refusal;
  };
  const Case cases[] = {
      // Read for their letters these would purge and scan.
      {{"--preview"}, "unknown option --preview: nothing done" + known},
      {{"--stats"}, "unknown option --stats: nothing done" + known},
      {{"--T"}, "unknown option --T: nothing done" + known},
      {{"--"}, "unknown option --: nothing done" + known},
      {{"-T", "--dry-run"}, "unknown option --dry-run: nothing done" + known},
      {{"--help", "--purge"}, "unknown option --purge: nothing done" + known},
      {{"-P", "--help"}, "--help counts only as the first parameter: nothing done"},
      {{"-T", "--EMIT-LINES"}, "--EMIT-LINES counts only as the first parameter: nothing done"},
      {{"--emit-lines", "TAGS.TXT", "--x"}, "unknown option --x: nothing done" + known},
      // Ours, in any case, as the first parameter; the tag map is a file's name.
      {{"--help"}, ""},
      {{"--Version"}, ""},
      {{"--emit-lines", "--tags.txt"}, ""},
      {{"-T", "-N", "x--"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RefusedLongOption(c.parameters), c.refusal) << c.parameters.back();
  }
}

}  // namespace
