#pragma once
// The link between the parent of several panels and each child process that upgrades one of them.
// From the child to the parent, one event per line, fields separated by tabs (a backslash, tab,
// line feed or carriage return within a field escaped with a backslash):
//   S text                 a new status text
//   G percent              the gauge's percentage
//   N caption text wait    a modal window; wait 1: the child waits for a line on its answer pipe
//   W text                 a warning of the program
//   D outcome failure      the run has ended
// and from the parent to a child, one line per prompt that waits: an empty line for Enter, "H" when
// the terminal is gone and the prompt needs the technician (the child's run ends there).

#include <string>
#include <vector>

#include "records/UpgradeRecord.h"

// The events, each a whole line.
std::string StatusEvent(const std::string& text);
std::string PercentEvent(int percent);
std::string PromptEvent(const std::string& caption, const std::string& text, bool waits);
std::string WarningEvent(const std::string& text);
std::string DoneEvent(EUpgradeOutcome outcome, const std::string& failure);
// An event's kind and fields, unescaped, from its line without the line feed.
std::vector<std::string> EventFields(const std::string& line);
// The outcome a D event names; NoReport for a name that is none.
EUpgradeOutcome OutcomeFromName(const std::string& name);

// The parent's answer lines: Enter, or the terminal is gone for a prompt that needs the technician.
std::string AnswerLine(bool terminalLost);
// The answer read back (the line without its line feed) says the terminal is gone.
bool AnswerSaysTerminalLost(const std::string& answer);
