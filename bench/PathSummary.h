#pragma once
// The figures of a bench run reduced to one record per program, path and line: what the table
// shows, from the upgrades that completed (one that did not is a failure of its own), with the
// cross-checks against the path's limit.

#include <cmath>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "LineFloor.h"
#include "LineLimit.h"
#include "WholeUpgrade.h"

double Median(std::vector<double> values);
// The smallest value with at least `fraction` of the values at or below it.
double Percentile(std::vector<double> values, double fraction);
double Worst(const std::vector<double>& values);

// A set of times, in seconds, as the table shows them.
struct TSpread {
  std::size_t Count = 0;
  double Median = NAN;
  double P99 = NAN;
  double Worst = NAN;
};

TSpread Spread(const std::vector<double>& values);

// Per speed, only the speeds that carried bytes.
TBytesBySpeed WithoutIdle(TBytesBySpeed bytes);

struct TPathSummary {
  EFrontEnd Front = EFrontEnd::Cli;
  panelmodels::EModel Path = panelmodels::EModel::Large;
  TLineSetup Line;
  TLineLimit Limit;

  std::size_t Runs = 0;      // upgrades started
  std::size_t Failed = 0;    // of which did not complete
  std::string FirstFailure;  // how the first of those ended

  // The rest covers the upgrades that completed; medians over them unless said otherwise.
  std::vector<double> Walls;  // the tool's time, seconds, each (wall less the technician's)
  double Wall = NAN;
  double WallRatio = NAN;   // median of each tool's time over the limit
  double Measured = NAN;    // median wall time as measured (windows: with the technician's)
  double Technician = NAN;  // windows: the bench answering the dialogs
  int Dialogs = 0;
  std::size_t Keys = 0;      // Enter presses over every completed run
  std::size_t KeysSeen = 0;  // of which the bench got as the program did

  // What the tool's time has beyond the limit, in seconds.
  double LineLate = NAN;     // the simulated line's answers leaving later than the panel's model says
  double AdapterHold = NAN;  // answers held in the emulated adapter until its timer ticked
  double ToolExcess = NAN;   // the rest
  double ReactionSum = NAN;  // of which the reactions in byte exchanges, summed over a run

  // Service frames that follow an answer after only their 0.1 s pause: idle beyond it.
  TSpread PauseOvershoots;  // over every such frame of every run
  std::size_t PauseFramesPerRun = 0;
  double PauseOvershootSum = NAN;  // per run

  TBytesBySpeed LogBytes;  // bytes on the line in the panel's log (the first completed run)
  bool BytesMatch = true;  // every completed run's bytes equal the limit's count
  int IgnoredPolls = -1;   // polls that reached the restarting panel (the first completed run)
  bool PollsMatch = true;  // every completed run's count equals the limit's
  // Read-back frames and their bytes in the panel's log (the first completed run), and whether
  // every completed run has as many as the limit (none without --verify).
  int ReadBackFrames = -1;
  uint64_t ReadBackBytes = 0;
  bool ReadBackMatch = true;
  double ReadBackSeconds = NAN;  // their time on the line, median

  // Processor time over the tool's time.
  double ToolCpu = NAN;
  double ToolMainThreadCpu = NAN;  // windows
  double PanelCpu = NAN;

  // Reaction after the answers the tool follows at once, over every run: the answer's last byte
  // reaching the tool's side -> the tool's next byte taken by the panel's line.
  TSpread LineReactions;
  // By the kind of answer (kernel echoes, flash blocks' sums, ...): over every run, and their sum
  // per run (median).
  struct TReactionsByAnswer {
    TSpread Spread;
    double SumPerRun = NAN;
  };
  std::map<panelsim::EExchange, TReactionsByAnswer> ReactionsByAnswer;

  double BusyAllCores = NAN;
  double BusyOthers = NAN;
  double ToolPreempted = NAN;

  bool AnyCompleted() const { return !Walls.empty(); }
};

TPathSummary Summarise(EFrontEnd front, panelmodels::EModel path, const TLineSetup& line,
                       const TLineLimit& limit, const std::vector<TRunFigures>& runs);

// The bare echo through a pseudo-terminal under the reaction figures.
struct TFloorSummary {
  bool Measured = false;
  std::string Why;  // when not measured
  TSpread Turnarounds;
  std::size_t Over = 0;  // turnarounds longer than the bound given to Summarise
};

TFloorSummary Summarise(const TFloorFigures& floor, double bound);
