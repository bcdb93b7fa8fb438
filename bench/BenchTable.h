#pragma once
// The bench's one table: a row per figure, each with its limit or target and, where there is one,
// its verdict. Rows are added from the summaries in the order they are to be read.

#include <string>
#include <vector>

#include "BenchOptions.h"
#include "HistoryOpen.h"
#include "PanelsAtOnce.h"
#include "PathSummary.h"
#include "StartupProbe.h"

// The targets the table judges by.
inline constexpr double WallRatioTarget = 1.01;          // plain line
inline constexpr double LowLatencyWallRatioGoal = 1.03;  // through an adapter at 1 ms
inline constexpr double LoadedWallRatioGoal = 1.03;      // beside busy loops or bursts
inline constexpr double CpuShareTarget = 0.02;
inline constexpr double ReactionP99Target = 0.001;
inline constexpr double StartupTarget = 0.5;
// The History window on a large record file: its first rows on the screen, and the longest it may
// leave the desktop's ping unanswered while it reads (scrolling and clicks wait as long).
inline constexpr double HistoryFirstRowsTarget = 1.0;
inline constexpr double HistoryAnswerTarget = 0.05;
inline constexpr double PanelsAtOnceWallRatioGoal = 1.02;  // each of several panels at once
// All the program's processes, of one core: up to 8 panels at once, and above that (a service bench
// with a powered hub: 16, 32).
inline constexpr double PanelsAtOnceCpuGoal = 0.10;
inline constexpr double ManyPanelsAtOnceCpuGoal = 0.15;
inline constexpr int ManyPanelsAtOnce = 9;
inline constexpr double PanelsAtOnceCpuGoalFor(int count) {
  return count >= ManyPanelsAtOnce ? ManyPanelsAtOnceCpuGoal : PanelsAtOnceCpuGoal;
}

struct TRow {
  std::string Metric, Path, Measured, Limit, Ratio, Result;
};

class TBenchTable {
 public:
  void AddStartup(const TStartupFigures& startup);
  void AddHistoryOpen(const THistoryOpenFigures& history);
  // A path on the plain line; its reaction rows show the floor's worst of the same bench run.
  void AddPath(const TPathSummary& path, const TFloorSummary& floor);
  // The same path through an emulated USB adapter.
  void AddAdapter(const TPathSummary& path);
  // The same path on the plain line beside a load on the machine, beside the quiet run (when run):
  // judged against the adapter's goal, its reaction beside the quiet one's.
  void AddLoaded(const TPathSummary& loaded, const TPathSummary* quiet);
  // The plain line with the trace of the line written, beside the same path without it (when run).
  void AddTraced(const TPathSummary& traced, const TPathSummary* plain);
  // The plain line with read-back verification, beside the same path without it (when run): what
  // the verification adds, against what its read frames add to the limit.
  void AddVerified(const TPathSummary& verified, const TPathSummary* plain);
  void AddFloor(const TFloorSummary& floor);
  // Several panels upgraded at once by the terminal program.
  void AddPanelsAtOnce(const TPanelsAtOnceFigures& run, panelmodels::EModel path, const TLineLimit& limit);

  void Print() const;
  bool AllPass() const { return m_allPass; }

 private:
  void Add(TRow row) { m_rows.push_back(std::move(row)); }

  std::vector<TRow> m_rows;
  bool m_allPass = true;
};

// How the limit of each path adds up, stage by stage, without and with read-back verification as
// --verify lists them.
void PrintLimits(const TOptions& options);
