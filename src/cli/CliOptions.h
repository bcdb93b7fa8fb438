#pragma once
// The terminal program's command line and its exit codes.

#include <cstdint>
#include <string>
#include <vector>

#include "records/UpgradeRecord.h"
#include "upgrade/UpgradeOutcomes.h"

inline constexpr char CliProgramName[] = "uze-upgrade-cli";

// One panel to upgrade: a COM port number, or a device given by its path.
struct TCliTarget {
  int32_t Port = 0;           // 1 to 64 when given by number
  std::string Device;         // when given by path
  std::string Label() const;  // "COM3" or the path
  bool operator==(const TCliTarget&) const = default;
};

struct TCliOptions {
  std::vector<TCliTarget> Targets;
  std::vector<std::string> RecordFiles;
  bool Yes = false;
  bool Verify = false;  // --verify: read the written regions back before the end of programming
  // --recover[=MODEL]: recover a boot-loader panel left halfway, as MODEL, or as the model of the
  // last unfinished attempt recorded for the port.
  bool Recover = false;
  std::string RecoverModel;
  bool Help = false;
  bool Version = false;
  bool ListPorts = false;
  // --history: the attempts recorded (in the --record files and folders when given); --json: as
  // JSON; --export FORMAT FILE: written to FILE ("-": standard output) as "csv" or "jsonl".
  bool History = false;
  bool HistoryJson = false;
  std::string ExportFormat;
  std::string ExportPath;
  std::string TracePath;  // the trace of the line; with several panels, one file per port
  std::string Error;      // set when the command line is not valid
  // Where a system starts a child for each panel of several as a program of its own (Windows: the
  // program starts itself once per panel with "--panel-child N --panel-stop H" before the whole
  // command line; see PanelParentWin32.cpp), that child's options: it upgrades Targets[ChildIndex]
  // and is interrupted when the parent sets the event whose inherited handle is StopEvent. Not
  // options for people: --help omits them. Elsewhere ChildIndex stays -1.
  int ChildIndex = -1;
  uintptr_t StopEvent = 0;
  std::vector<std::string> Arguments;  // the command line as given, for the children
};

TCliOptions ParseCliOptions(const std::vector<std::string>& arguments);
// A child's own options at arguments[index], each system's (PanelParentPosix.cpp,
// PanelParentWin32.cpp): true when it took some (options.Error set when they are malformed), index
// then at the last one taken and options.Arguments without them; false when the system starts no
// such children or they are not there.
bool TakeChildOptions(const std::vector<std::string>& arguments, std::size_t& index, TCliOptions& options);
std::string CliUsage();

// Exit codes: one per outcome (upgrade/UpgradeOutcomes.h: OutcomeTable), and two more.
inline constexpr int ExitUsage = 2;          // bad command line
inline constexpr int ExitMixedOutcomes = 8;  // several panels ended in different ways
inline constexpr int ExitUpgraded = FactsOf(EUpgradeOutcome::Upgraded).ExitCode;
inline constexpr int ExitNoReport = FactsOf(EUpgradeOutcome::NoReport).ExitCode;
inline constexpr int ExitInterrupted = FactsOf(EUpgradeOutcome::Interrupted).ExitCode;

int ExitCodeOf(EUpgradeOutcome outcome);
// What an outcome means, in words for the technician ("link, kernel or flash failure").
const char* OutcomeWords(EUpgradeOutcome outcome);
