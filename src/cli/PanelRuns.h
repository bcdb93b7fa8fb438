#pragma once
// Running the upgrades the command line asks for: one panel in this process, or several panels at
// once, each in a child process of its own (the procedures keep one port's state per process),
// with one progress line per port and the prompts answered in the order they appear.

#include <optional>
#include <string>

#include "cli/CliOptions.h"
#include "cli/TerminalUi.h"

struct TPanelResult {
  EUpgradeOutcome Outcome = EUpgradeOutcome::NoReport;
  std::string FailureText;
};

// --recover: the model that target's recovery takes its panel for, the one given or the model of
// the attempt that the records vouch for (VouchForRecovery of records/History.h: the last
// unfinished one on that port, made on this computer through the same adapter, stopped after the
// flash erase); none, with why, when there is none. described names that attempt for the technician.
std::optional<TRecoveryRequest> ResolveRecovery(const TCliTarget& target, const TCliOptions& options,
                                                std::string& why, std::string* described = nullptr);

// One upgrade attempt on target through view, with its record; in this process.
TPanelResult RunPanel(const TCliTarget& target, const TCliOptions& options, TRunView& view);

// "COM1: upgraded" or "COM2: link, kernel or flash failure: Writing error".
std::string ResultLine(const TCliTarget& target, const TPanelResult& result);

// The whole program after its options: returns the exit code.
int RunPanels(const TCliOptions& options);
