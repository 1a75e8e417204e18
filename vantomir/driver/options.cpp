// Option matching: a parameter changes at most one switch.
#include "vantomir/driver/options.h"

#include "common/dos/environment.h"
#include "common/dos/pstring.h"
#include "vantomir/driver/packer_lines.h"

// Turns the command line and the environment into words, switches and settings. Short options are
// found anywhere inside a word, whatever its case, while help, version and the long options must
// match the whole word. Because of that difference RefusedLongOption has to be asked before the
// words are searched for letters. No state is kept between calls.
std::vector<std::string> CommandParameters(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string cur;
    for (const char* p = argv[i]; *p != '\0'; ++p) {
      // One argument can hold blanks when it was quoted: "-S -A" becomes two words. A run of
      // blanks adds no empty word.
      if (static_cast<unsigned char>(*p) <= 0x20) {
        if (!cur.empty()) words.push_back(cur);
        cur.clear();
      } else {
        cur += *p;
      }
    }
    if (!cur.empty()) words.push_back(cur);
  }
  return words;
}

// Only the parameter is raised to upper case, so the option must be passed in upper case.
bool ParameterHas(std::string_view parameter, std::string_view option) {
  return UpperCase(parameter).find(option) != std::string::npos;
}

void ApplyOptions(const std::vector<std::string>& parameters, RunSwitches& switches) {
  for (const auto& p : parameters) {
    // The order of the tests decides when a word holds several options: "-A-N" turns netmail off
    // and leaves AbsoluteScan alone.
    if (ParameterHas(p, "-N")) {
      switches.NetmailEnabled = false;
    } else if (ParameterHas(p, "-F")) {
      switches.WildcardPurge = false;
    } else if (ParameterHas(p, "-D")) {
      switches.DeleteTossedNetmail = false;
    } else if (ParameterHas(p, "-B")) {
      switches.BiosVideo = true;
    } else if (ParameterHas(p, "-O")) {
      switches.OnlyNetmail = true;
    } else if (ParameterHas(p, "-A")) {
      switches.AbsoluteScan = true;
    }
  }
}

bool HasAction(std::string_view parameter) {
  for (std::string_view action : {"-T", "-S", "-P", "-C"}) {
    if (ParameterHas(parameter, action)) return true;
  }
  return false;
}

bool HasAnyOption(std::string_view parameter) {
  if (HasAction(parameter)) return true;
  for (std::string_view option : {"-N", "-F", "-D", "-B", "-O", "-A"}) {
    if (ParameterHas(parameter, option)) return true;
  }
  return false;
}

bool IsHelpRequest(std::string_view parameter) {
  std::string word = UpperCase(parameter);
  return word == "--HELP" || word == "-H" || word == "-?" || word == "/?";
}

bool IsVersionRequest(std::string_view parameter) {
  return UpperCase(parameter) == "--VERSION";
}

std::string RefusedLongOption(const std::vector<std::string>& parameters) {
  static constexpr std::string_view kLongOptions = "--help, --version, --emit-lines";
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const std::string& p = parameters[i];
    if (p.rfind("--", 0) != 0) continue;
    // The word after --emit-lines is a file name even if it starts with "--"; a third word of that
    // kind is still refused.
    if (i == 1 && IsPackerLinesRequest(parameters[0])) continue;
    bool known = IsHelpRequest(p) || IsVersionRequest(p) || IsPackerLinesRequest(p);
    if (known && i == 0) continue;
    // Read for its letters, a long option that is not ours would act: --preview purges.
    if (!known) {
      return "unknown option " + p + ": nothing done (the long options are " +
             std::string(kLongOptions) + ")";
    }
    return p + " counts only as the first parameter: nothing done";
  }
  return {};
}

// Any value counts here, "0" included, unlike the switches read through SwitchedOff.
bool PurgesSentNetmail() {
  return !GetEnvironment("VANTOMIR_PURGE_SENT_NETMAIL").empty();
}

namespace {

bool SwitchedOff(const std::string& value) {
  return !value.empty() && value != "0";
}

}  // namespace

CommonSettings SettingsFromEnvironment() {
  CommonSettings settings;
  for (int i = 0; i < CommonSettings::kDriveCount; ++i) {
    // Index 0 asks for QUILLMAR_DRIVE_A, index 2 for QUILLMAR_DRIVE_C.
    settings.driveRoots[i] =
        GetEnvironment(std::string("QUILLMAR_DRIVE_") + static_cast<char>('A' + i));
  }
  settings.listingCache = !SwitchedOff(GetEnvironment("VANTOMIR_NO_LISTING_CACHE"));
  settings.knownDirectories = !SwitchedOff(GetEnvironment("VANTOMIR_NO_KNOWN_DIRECTORIES"));
  settings.logPath = GetEnvironment("VANTOMIR_LOG");
  return settings;
}
