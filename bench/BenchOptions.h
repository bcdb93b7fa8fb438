#pragma once
// The bench's command line: which paths, how often, through which lines, what the simulated panel
// takes for its slow parts, and what drives the upgrades.

#include <cstdio>
#include <string>
#include <vector>

#include "LineLimit.h"

// What drives the upgrades: the program's windows, or a stand-in for them that draws nothing.
enum class EUi { Windows, Bare };

// Latency timers of the emulated USB adapters whose rows the bench adds by default: the low-latency
// setting the tool asks for, and a common default of the drivers.
inline constexpr double LowLatencyAdapterSeconds = 0.001;
inline constexpr double DefaultLatencyAdapterSeconds = 0.016;

struct TOptions {
  std::vector<panelmodels::EModel> Paths{panelmodels::EModel::Large, panelmodels::EModel::Small,
                                         panelmodels::EModel::Uze7};
  // The lines each path runs on: the plain line, and emulated USB adapters by their latency
  // timers in seconds.
  bool PlainLine = true;
  std::vector<double> Adapters{LowLatencyAdapterSeconds, DefaultLatencyAdapterSeconds};
  // The plain line once more with the trace of the line written, beside the plain line without it.
  bool TracedLine = true;
  int Runs = 1;
  TPanelTimes Times;
  std::string Program;  // the program whose start-up is measured; empty: not measured
  // The terminal program that upgrades several panels at once; empty: not measured. The first
  // path of Paths is upgraded on each of PanelCounts panels at once.
  std::string Cli;
  std::vector<int> PanelCounts{1, 2, 4, 8};
  int Launches = 5;
  bool LimitsOnly = false;  // print how the limits add up, run nothing
  EUi Ui = EUi::Bare;
};

// Options as the build allows them: the windows drive the upgrades where the bench has them.
TOptions DefaultOptions();

enum class EParse { Run, Help, Error };

// Reads argv into options; complains on stderr about what it cannot use.
EParse ParseOptions(int argc, char** argv, TOptions& options);

void PrintUsage(std::FILE* to);
