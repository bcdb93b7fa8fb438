#pragma once
// The figures of a bench run reduced to one record per path and line: what the table shows, from
// the upgrades that completed (one that did not is a failure of its own), with the cross-checks
// against the path's limit.

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "BenchRig.h"
#include "LineFloor.h"
#include "LineLimit.h"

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
  panelmodels::EModel Path = panelmodels::EModel::Large;
  TLineSetup Line;
  TLineLimit Limit;

  std::size_t Runs = 0;      // upgrades started
  std::size_t Failed = 0;    // of which did not complete
  std::string FirstFailure;  // how the first of those ended

  // The rest covers the upgrades that completed; medians over them unless said otherwise.
  std::vector<double> Walls;  // seconds, each
  double Wall = NAN;
  double WallRatio = NAN;  // median of each wall time over the limit

  // What the wall time has beyond the limit, in seconds.
  double LineExcess = NAN;       // added by the simulated line: pickup plus late answers
  double LinePickup = NAN;       // its thread taking the tool's requests late
  double LineLate = NAN;         // answers leaving later than the panel's model says
  double AdapterHold = NAN;      // answers held in the emulated adapter until its timer ticked
  double ToolExcess = NAN;       // the rest
  double ToolReactionSum = NAN;  // the tool's reactions in byte exchanges, summed over a run

  // Service frames that follow an answer after only their 0.1 s pause: idle beyond it.
  TSpread PauseOvershoots;  // over every such frame of every run
  std::size_t PauseFramesPerRun = 0;
  double PauseOvershootSum = NAN;  // per run

  TBytesBySpeed LogBytes;  // bytes on the line in the panel's log (the first completed run)
  bool BytesMatch = true;  // every completed run's bytes equal the limit's count
  int IgnoredPolls = -1;   // polls that reached the restarting panel (the first completed run)
  bool PollsMatch = true;  // every completed run's count equals the limit's

  // Processor time over wall time.
  double ToolCpu = NAN;
  double ToolThreadCpu = NAN;
  double PanelCpu = NAN;

  // Reaction after the answers the tool follows at once, over every run.
  TSpread LineReactions;  // answer's last byte -> the tool's next byte on the line
  TSpread ToolReactions;  // answer's last byte -> the tool's write returned
  TSpread ToolWakes;      // answer's last byte -> the tool's read returned

  double BusyAllCores = NAN;
  double BusyOthers = NAN;
  double ToolPreempted = NAN;

  bool AnyCompleted() const { return !Walls.empty(); }
};

TPathSummary Summarise(panelmodels::EModel path, const TLineSetup& line, const TLineLimit& limit,
                       const std::vector<TRunFigures>& runs);

// The bare echo through a pseudo-terminal under the reaction figures.
struct TFloorSummary {
  bool Measured = false;
  std::string Why;  // when not measured
  TSpread Turnarounds;
  std::size_t Over = 0;  // turnarounds longer than the bound given to Summarise
};

TFloorSummary Summarise(const TFloorFigures& floor, double bound);
