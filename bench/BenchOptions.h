#pragma once
// The bench's command line: which paths, how often, through which lines, what the simulated panel
// takes for its slow parts, and which programs run the upgrades.

#include <cstdio>
#include <string>
#include <vector>

#include "LineLimit.h"
#include "WholeUpgrade.h"

// Latency timers of the emulated USB adapters whose rows the bench adds by default: the low-latency
// setting the tool asks for, and a common default of the drivers.
inline constexpr double LowLatencyAdapterSeconds = 0.001;
inline constexpr double DefaultLatencyAdapterSeconds = 0.016;

struct TOptions {
  std::vector<panelmodels::EModel> Paths{panelmodels::EModel::Large, panelmodels::EModel::Small,
                                         panelmodels::EModel::T4, panelmodels::EModel::Uze7};
  // The lines each path runs on from the terminal program: the plain line, and emulated USB
  // adapters by their latency timers in seconds.
  bool PlainLine = true;
  std::vector<double> Adapters{LowLatencyAdapterSeconds, DefaultLatencyAdapterSeconds};
  // The plain line once more with the trace of the line written, beside the plain line without it.
  bool TracedLine = false;
  // The terminal program's plain-line runs of each path without read-back verification and with it
  // (--verify), beside each other.
  bool VerifyOff = true;
  bool VerifyOn = true;
  // Which programs run the single upgrades: the terminal program on every line, the windowed
  // program on the plain line.
  bool ByCli = true;
  bool ByWindows = true;
  // The loads beside which each path runs once more, by each program on the plain line (none by
  // default; busy, burst).
  std::vector<ELoad> Loads;
  int Runs = 1;
  TPanelTimes Times;
  TPrograms Programs;  // empty paths: next to the bench in its build tree
  // The first path of Paths is upgraded on each of PanelCounts panels at once by the terminal program.
  std::vector<int> PanelCounts{1, 2, 4, 8, 16, 32};
  int Launches = 5;
  // The History window opened on a record file of this many attempts (0: not at all), this often.
  std::size_t HistoryAttempts = 100000;
  int HistoryOpens = 3;
  bool LimitsOnly = false;  // print how the limits add up, run nothing
};

// The programs in the bench's build tree (<build>/src, <build>/tools/panel-sim) where not given.
TOptions DefaultOptions();

enum class EParse { Run, Help, Error };

// Reads argv into options; complains on stderr about what it cannot use.
EParse ParseOptions(int argc, char** argv, TOptions& options);

void PrintUsage(std::FILE* to);
