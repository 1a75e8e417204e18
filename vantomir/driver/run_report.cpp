// The run's account of itself: per-area log lines, warnings, the summary and the log's ends.
#include "vantomir/driver/run_report.h"

#include <string>
#include <utility>
#include <vector>

#include "common/dos/directory_search.h"
#include "common/dos/dos_error.h"
#include "common/dos/dos_failure.h"
#include "common/dos/dos_file.h"
#include "common/dos/pstring.h"
#include "common/host/clock.h"
#include "common/host/console.h"
#include "common/host/run_log.h"
#include "vantomir/driver/options.h"
#include "vantomir/formats/msg_header.h"
#include "vantomir/numbering/message_range.h"

namespace {

// Turns each action's AreaOutcome into text and totals. An outcome passes through AddUpArea, which
// adds its account to the AreaLine and its counts, flags and warnings to the RunReport. The
// AreaLine holds its text back until EndAreaLine, because the area's console line is still open
// while actions run. CountStoppedArea has to come before AddUpArea, which copies the counts into
// both the account and the totals. StartRunLog opens the log and EndRun closes it, with a summary
// built from the same totals.
constexpr int kSummaryColour = 3;
constexpr const char* kVersion = "1.O";

// Returns a reference into the report, so adding to the result changes the run's totals
// themselves.
ActionCounts& CountsOf(RunReport& report, RunAction action) {
  switch (action) {
    case RunAction::kToss:
      return report.Totals.Toss;
    case RunAction::kScan:
      return report.Totals.Scan;
    case RunAction::kPurge:
      break;
  }
  return report.Totals.Purge;
}

const char* NameOf(RunAction action) {
  switch (action) {
    case RunAction::kToss:
      return "toss";
    case RunAction::kScan:
      return "scan";
    case RunAction::kPurge:
      break;
  }
  return "purge";
}

std::string CountsText(RunAction action, const MessageCounts& c) {
  const char* done = action == RunAction::kToss   ? " imported, "
                     : action == RunAction::kScan ? " exported, "
                                                  : " deleted, ";
  return NumberToText(c.Done) + done + NumberToText(c.KeptBack) + " kept back, " +
         NumberToText(c.Skipped) + " skipped, " + NumberToText(c.Failed) + " failed";
}

std::string ElapsedText(std::int64_t milliseconds) {
  // Cut, not rounded: 12345 ms leaves 345, which gives 34 and "12.34 s". For 5050 ms the result is
  // 5, and without the zero put before it the text would read 5.5 instead of 5.05.
  std::string hundredths = NumberToText(static_cast<std::int32_t>(milliseconds % 1000 / 10));
  if (hundredths.size() < 2) hundredths = "0" + hundredths;
  return NumberToText(static_cast<std::int32_t>(milliseconds / 1000)) + "." + hundredths + " s";
}

// Per action that ran its counts and areas, then the time: empty when no action ran.
std::string SummaryText(RunReport& report) {
  std::string text;
  for (RunAction action : {RunAction::kToss, RunAction::kScan, RunAction::kPurge}) {
    const ActionCounts& c = CountsOf(report, action);
    // Only AddUpArea sets Ran, so an action that merely reported through AddUpRunEnd stays out of
    // the summary.
    if (!c.Ran) continue;
    text += std::string(NameOf(action)) + " " + CountsText(action, c) + " in " +
            NumberToText(c.Areas) + (c.Areas == 1 ? " area; " : " areas; ");
  }
  if (text.empty()) return text;
  return text + "took " + ElapsedText(MonotonicMilliseconds() - report.Totals.StartedAt);
}

// Netmail the netmail toss would import from its header: neither local nor received, and to one
// of the system's own net/node pairs (an entry of all zeros is unused). Unknown when its header
// cannot be read.
Looked<Present> NetmailForUs(const SystemConfig& config, const std::string& name) {
  std::uint8_t bytes[kMsgHeaderSize];
  DosFile file;
  DosStatus opened = file.OpenForReading(name, kMsgHeaderSize);
  if (!opened) return Looked<Present>::Unknown(opened.Failure());
  DosStatus read = file.ReadRecord(bytes);
  (void)file.Close();  // opened for reading only
  if (!read) return Looked<Present>::Unknown(read.Failure());
  MsgHeader header;
  DecodeMsgHeader(bytes, header);
  if ((header.MsgAttribute & (kAttrLocal | kAttrReceived)) != 0) return Looked<Present>::Missing();
  for (const AddressEntry& own : config.AddressTable) {
    bool unused = own.Zone == 0 && own.Net == 0 && own.Node == 0 && own.Point == 0;
    // Zone and point are not compared: an own entry 2:280/464.5 matches a message to 280/464.
    if (!unused && own.Net == header.MsgDestNet && own.Node == header.MsgDestNode) {
      return Looked<Present>::Found({});
    }
  }
  return Looked<Present>::Missing();
}

// The stored messages of the current area's directory that the next toss would import, by a
// look that creates no mark.
std::int32_t StoredMessagesWaiting(const RunState& run) {
  const std::string& directory = run.Area.MsgDirectory;
  MessageRange range = LookAtMessageRange(run.NetmailPass, directory);
  std::int32_t waiting = 0;
  DirSearch search;
  DirEntry entry;
  // The names found are appended to the directory as it stands, so it must already end with a
  // backslash. Any result but kDosOk ends the loop, a failed search as well as an exhausted one.
  std::uint16_t found = search.FirstName(directory + "*.MSG", 0, entry);
  for (; found == kDosOk; found = search.Next(entry)) {
    if (!run.NetmailPass) {
      if (WouldBeTossed(range, entry.name)) ++waiting;
      continue;
    }
    // Netmail is tried from 1 up, each file by its number's own name.
    std::int16_t n = MessageNumberOfName(entry.name);
    // Building the name again from its number rejects spellings such as 007.MSG, which gives
    // 7.MSG. The header is opened only for names that pass, and one that cannot be read is not
    // counted.
    if (n >= 1 && entry.name == NumberToText(n) + ".MSG" &&
        NetmailForUs(run.Config, directory + entry.name).IsFound()) {
      ++waiting;
    }
  }
  return waiting;
}

}  // namespace

void CountStoppedArea(const RunState& run, RunAction action, AreaOutcome& outcome) {
  MessageCounts& counts = outcome.counts;
  // The message that stopped the action was counted failed, and what it left behind with it.
  if (counts.Failed != 0) return;
  ++counts.Failed;
  if (action != RunAction::kToss) return;
  std::int32_t waiting = StoredMessagesWaiting(run);
  // The larger of the two, not their sum, since messages the toss kept back may still lie in the
  // directory: 2 kept back and 5 waiting give 5, not 7.
  if (waiting > counts.KeptBack) counts.KeptBack = waiting;
}

namespace {

// The log's line of what the action did in the current area.
std::string AccountText(const RunState& run, RunAction action, const AreaOutcome& outcome) {
  std::string text = "area " + std::string(run.NetmailPass ? "netmail" : run.Area.BaseName) + " " +
                     NameOf(action) + ": " + CountsText(action, outcome.counts);
  // A highest of 0 means no message number to tell. Otherwise 12 and 12 give ", number 12", and 12
  // and 15 give ", numbers 12-15".
  if (outcome.highest != 0 && outcome.lowest == outcome.highest) {
    text += ", number " + NumberToText(outcome.lowest);
  } else if (outcome.highest != 0) {
    text += ", numbers " + NumberToText(outcome.lowest) + "-" + NumberToText(outcome.highest);
  }
  return text + ", in " + std::string(run.Area.MsgDirectory);
}

// Takes the outcome by value so that its warnings can be moved out. The three flags are only ever
// raised here, so a later good area cannot hide an earlier failure.
void AddToTotals(RunReport& report, RunAction action, AreaOutcome outcome) {
  ActionCounts& counts = CountsOf(report, action);
  counts.Done += outcome.counts.Done;
  counts.KeptBack += outcome.counts.KeptBack;
  counts.Skipped += outcome.counts.Skipped;
  counts.Failed += outcome.counts.Failed;
  for (std::string& warning : outcome.warnings) {
    report.Totals.Warnings.push_back(std::move(warning));
  }
  report.StoreFailed = report.StoreFailed || outcome.storeFailed;
  report.AnyAreaFailed = report.AnyAreaFailed || outcome.areaFailed;
  report.AnyAreaPassedOver = report.AnyAreaPassedOver || outcome.passedOver;
}

}  // namespace

void AddUpRunEnd(RunReport& report, RunAction action, AreaOutcome outcome) {
  for (const std::string& line : outcome.endFailures) {
    if (line.empty()) continue;
    // A line that starts with "  (" continues the one before it and gets no "warning: " of its
    // own.
    ConsoleWrite(line.rfind("  (", 0) == 0 ? line : "warning: " + line);
    ConsoleLineEnd();
  }
  AddToTotals(report, action, std::move(outcome));
}

void AddUpArea(const RunState& run, RunReport& report, RunAction action, AreaOutcome outcome,
               AreaLine& line) {
  // Must be built before the outcome is moved into the totals below.
  line.accounts.push_back(AccountText(run, action, outcome));
  // The first reason given stands, unless a later action says that its own replaces it; an empty
  // one then clears it.
  if (outcome.reasonReplaces || line.failureReason.empty()) {
    line.failureReason = outcome.failureReason;
  }
  line.failed = line.failed || outcome.areaFailed;
  ActionCounts& counts = CountsOf(report, action);
  counts.Ran = true;
  ++counts.Areas;
  AddToTotals(report, action, std::move(outcome));
}

void EndAreaLine(RunReport& report, AreaLine& line) {
  ConsoleLineEnd();
  // Why the area failed goes right under the line that says it did.
  if (!line.failureReason.empty()) {
    ConsoleWrite(line.failureReason);
    ConsoleLineEnd();
  }
  for (const std::string& account : line.accounts) LogLine(account);
  // Emptied so that a second call cannot log the same accounts again.
  line = AreaLine{};
  SayWarnings(report);
}

void SayWarnings(RunReport& report) {
  for (const std::string& warning : report.Totals.Warnings) {
    ConsoleWrite("warning: " + warning);
    ConsoleLineEnd();
  }
  // Without this, the next area's end or EndRun would say the same warnings once more.
  report.Totals.Warnings.clear();
}

void StartRunLog(const std::vector<std::string>& parameters) {
  std::string line = std::string("start: vantomir ") + kVersion + ", ";
  std::string actions;
  if (!parameters.empty()) {
    // The order is fixed here, not taken from the parameter: one asking for purge and toss is
    // logged as "toss and purge".
    for (const char* option : {"-T", "-S", "-P"}) {
      if (!ParameterHas(parameters[0], option)) continue;
      if (!actions.empty()) actions += " and ";
      actions += option[1] == 'T' ? "toss" : option[1] == 'S' ? "scan" : "purge";
    }
  }
  // Replaces the other actions, as RunVantomir returns from the check before any of them starts.
  if (!parameters.empty() && ParameterHas(parameters[0], "-C")) actions = "check";
  // Comes last so that it overrides the check too; the line then says "no action".
  if (!RefusedLongOption(parameters).empty()) actions.clear();
  line += actions.empty() ? "no action" : actions;
  line += ", parameters";
  for (const std::string& p : parameters) line += " " + p;
  LogStart("vantomir", line);
}

// Warnings go first, so the summary is the last thing said on the console. When no action ran,
// nothing is printed for it and the log's line is just "end: exit code 0".
void EndRun(RunReport& report, int exitCode) {
  SayWarnings(report);
  std::string summary = SummaryText(report);
  if (!summary.empty()) {
    SetTextColour(kSummaryColour);
    ConsoleWrite("done: " + summary);
    ConsoleLineEnd();
    summary += ", ";
  }
  LogEnd("end: " + summary + "exit code " + NumberToText(exitCode));
}
