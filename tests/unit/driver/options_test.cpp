// The command line: the DOS forms read as letters anywhere in a parameter, and the long form
// refused unless it is one of the program's own in its place.
#include "vantomir/driver/options.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_drive.h"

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

// The program's own variables, read by the program and handed down to common/: a drive is
// mapped when its variable is not empty, a device is switched off by anything but empty or "0",
// and the log is kept where VANTOMIR_LOG names it.
TEST(OptionsTest, SettingsAreTheProgramsOwnVariablesAsTheyWereAlwaysRead) {
  support::TempDrive drive;  // puts the drive variables and the device switches back
  const char* const variables[] = {"QUILLMAR_DRIVE_D", "VANTOMIR_NO_LISTING_CACHE",
                                   "VANTOMIR_NO_KNOWN_DIRECTORIES", "VANTOMIR_LOG"};
  const char* oldLog = std::getenv("VANTOMIR_LOG");
  std::optional<std::string> savedLog = oldLog ? std::optional<std::string>(oldLog) : std::nullopt;
  struct Case {
    const char* variable;
    const char* value;  // null: unset
    std::string driveD;
    bool listingCache, knownDirectories;
    std::string logPath;
  };
  const Case cases[] = {
      {"QUILLMAR_DRIVE_D", nullptr, "", true, true, ""},
      {"QUILLMAR_DRIVE_D", "/srv/bbs/d/", "/srv/bbs/d/", true, true, ""},
      {"QUILLMAR_DRIVE_D", "", "", true, true, ""},
      {"VANTOMIR_NO_LISTING_CACHE", "1", "", false, true, ""},
      {"VANTOMIR_NO_LISTING_CACHE", "yes", "", false, true, ""},
      {"VANTOMIR_NO_LISTING_CACHE", "0", "", true, true, ""},
      {"VANTOMIR_NO_LISTING_CACHE", "", "", true, true, ""},
      {"VANTOMIR_NO_KNOWN_DIRECTORIES", "1", "", true, false, ""},
      {"VANTOMIR_NO_KNOWN_DIRECTORIES", "0", "", true, true, ""},
      {"VANTOMIR_LOG", "/var/log/vantomir.log", "", true, true, "/var/log/vantomir.log"},
      {"VANTOMIR_LOG", "", "", true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + (c.value ? c.value : "(unset)"));
    for (const char* variable : variables) ::unsetenv(variable);
    if (c.value != nullptr) ::setenv(c.variable, c.value, 1);
    CommonSettings settings = SettingsFromEnvironment();
    EXPECT_EQ(settings.driveRoots['D' - 'A'], c.driveD);
    EXPECT_EQ(settings.listingCache, c.listingCache);
    EXPECT_EQ(settings.knownDirectories, c.knownDirectories);
    EXPECT_EQ(settings.logPath, c.logPath);
  }
  if (savedLog) {
    ::setenv("VANTOMIR_LOG", savedLog->c_str(), 1);
  } else {
    ::unsetenv("VANTOMIR_LOG");
  }
}

}  // namespace
