// uze-bench: whole upgrades by the installed programs against the simulated panel at wire speed,
// each in a process of its own, set beside the physical limit of the line, on a plain line and
// through emulated USB adapters, with the programs' processor time and reaction time; the windowed
// program's start-up; several panels at once. Prints one table. scripts/bench.sh builds it and runs
// it on a virtual X display.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "BenchOptions.h"
#include "BenchTable.h"
#include "HistoryOpen.h"
#include "LineFloor.h"
#include "LineLimit.h"
#include "Machine.h"
#include "PanelsAtOnce.h"
#include "PathSummary.h"
#include "StartupProbe.h"
#include "WholeUpgrade.h"
#include "WindowRun.h"

namespace {

// Turnarounds of the bare echo that shows the line's own floor under the reaction figures.
constexpr int FloorExchanges = 3000;

// One path's runs: from the terminal program on the plain line, with read-back verification, traced
// and through each adapter; from the windowed program on the plain line.
struct TPathResults {
  std::optional<TPathSummary> Plain;
  std::optional<TPathSummary> Verified;
  std::optional<TPathSummary> Traced;
  std::vector<TPathSummary> Adapters;
  std::optional<TPathSummary> Windows;
  // Beside a load, on the plain line: the terminal program's and the windowed program's runs.
  std::vector<TPathSummary> Loaded;
};

std::string LineText(const TLineSetup& line) {
  if (line.Load != ELoad::None) return " beside " + LoadText(TLoadPlan{.Kind = line.Load});
  if (line.Traced) return " with the line trace on";
  if (line.Verify) return " with read-back verification";
  if (line.AdapterLatencySeconds <= 0.0) return "";
  char text[48];
  std::snprintf(text, sizeof text, " through a %.0f ms adapter", line.AdapterLatencySeconds * 1e3);
  return text;
}

// The whole upgrades of one path on one line by one program, with progress on stderr, summarised.
TPathSummary RunPath(const TOptions& options, EFrontEnd front, panelmodels::EModel path,
                     const TLineSetup& line) {
  const TLineLimit limit = ComputeLineLimit(path, options.Times, line.Verify);
  std::vector<TRunFigures> runs;
  for (int run = 1; run <= options.Runs; ++run) {
    std::fprintf(stderr, "uze-bench: %s by the %s%s, run %d of %d (limit %.1f s)...", PathName(path),
                 FrontEndName(front), LineText(line).c_str(), run, options.Runs, limit.Seconds);
    std::fflush(stderr);
    runs.push_back(RunWholeUpgrade(options.Programs, front, path, options.Times, line));
    const TRunFigures& last = runs.back();
    std::fprintf(stderr, " %.3f s%s\n", last.WallSeconds, last.Completed ? "" : " (did not complete)");
    if (!last.Completed) {
      std::fprintf(stderr, "uze-bench: %s; the program's output and the panel's log ended with:\n",
                   last.Outcome.c_str());
      for (const auto& entry : last.LogTail) std::fprintf(stderr, "  %s\n", entry.c_str());
    }
  }
  return Summarise(front, path, line, limit, runs);
}

std::string LinesText(const TOptions& options) {
  if (!options.PlainLine && !options.TracedLine && options.Adapters.empty())
    return "none for single upgrades";
  std::string text = options.PlainLine ? "the plain line" : "";
  if (options.PlainLine && options.VerifyOn)
    text += options.VerifyOff ? " (the terminal program without and with read-back verification)"
                              : " (the terminal program with read-back verification only)";
  if (options.TracedLine)
    text += std::string(text.empty() ? "" : ", ") + "the plain line with the line trace on";
  if (options.Adapters.empty()) return text;
  if (!text.empty()) text += ", and ";
  text += "emulated USB adapters (the panel's bytes reach the tool in bursts at the latency timer) at";
  for (std::size_t i = 0; i < options.Adapters.size(); ++i) {
    char latency[32];
    std::snprintf(latency, sizeof latency, "%s %.0f ms", i == 0 ? "" : ",", options.Adapters[i] * 1e3);
    text += latency;
  }
  return text;
}

std::string Display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr ? display : "";
}

bool Runnable(const std::string& program, const char* what) {
  if (access(program.c_str(), X_OK) == 0) return true;
  std::fprintf(stderr, "uze-bench: %s not found: %s\n", what, program.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options = DefaultOptions();
  switch (ParseOptions(argc, argv, options)) {
    case EParse::Error:
      PrintUsage(stderr);
      return 2;
    case EParse::Help:
      PrintUsage(stdout);
      return 0;
    case EParse::Run:
      break;
  }
  if (options.LimitsOnly) {
    PrintLimits(options);
    return 0;
  }

  // What runs: a missing panel or terminal program stops the bench; the windows are left out,
  // and say why, where they cannot be driven.
  const bool upgrades = !options.Paths.empty();
  if (upgrades && !Runnable(options.Programs.PanelSim, "the simulated panel (uze-panel-sim)")) return 2;
  const bool byCli = upgrades && options.ByCli;
  if ((byCli || !options.PanelCounts.empty()) && !Runnable(options.Programs.Cli, "the terminal program"))
    return 2;
  std::string windowsWhy;
  const bool windowsWanted = options.ByWindows;
  const bool windows = windowsWanted && Runnable(options.Programs.Windows, "the windowed program") &&
                       CanDriveWindows(windowsWhy);
  if (windowsWanted && !windows && !windowsWhy.empty())
    std::fprintf(stderr, "uze-bench: the windowed program is not measured: %s\n", windowsWhy.c_str());

  const std::string loadBefore = LoadAverage();
  const std::string when = Now();
  TBenchTable table;

  // The start-up first, before any other process of the bench runs; then the History window.
  if (windows) table.AddStartup(MeasureStartup(options.Programs.Windows, options.Launches));
  if (windows && options.HistoryAttempts > 0) {
    std::fprintf(stderr, "uze-bench: the History window on %zu attempts...", options.HistoryAttempts);
    std::fflush(stderr);
    const THistoryOpenFigures history =
        MeasureHistoryOpen(options.Programs.Windows, options.HistoryAttempts, options.HistoryOpens);
    std::fprintf(stderr, " %s\n", history.Measured ? "done" : history.Why.c_str());
    table.AddHistoryOpen(history);
  }

  std::vector<TPathResults> results;
  for (panelmodels::EModel path : options.Paths) {
    TPathResults& result = results.emplace_back();
    if (byCli && options.PlainLine && options.VerifyOff)
      result.Plain = RunPath(options, EFrontEnd::Cli, path, {});
    if (byCli && options.PlainLine && options.VerifyOn)
      result.Verified = RunPath(options, EFrontEnd::Cli, path, {.Verify = true});
    if (byCli && options.TracedLine) result.Traced = RunPath(options, EFrontEnd::Cli, path, {.Traced = true});
    for (double latency : options.Adapters) {
      if (byCli)
        result.Adapters.push_back(RunPath(options, EFrontEnd::Cli, path, {.AdapterLatencySeconds = latency}));
    }
    if (windows && options.PlainLine) result.Windows = RunPath(options, EFrontEnd::Windows, path, {});
    for (ELoad load : options.Loads) {
      if (byCli) result.Loaded.push_back(RunPath(options, EFrontEnd::Cli, path, {.Load = load}));
      if (windows) result.Loaded.push_back(RunPath(options, EFrontEnd::Windows, path, {.Load = load}));
    }
  }

  // Several panels at once through the terminal program, each in a process of its own.
  std::vector<TPanelsAtOnceFigures> atOnce;
  if (upgrades) {
    const panelmodels::EModel path = options.Paths.front();
    for (int count : options.PanelCounts) {
      std::fprintf(stderr, "uze-bench: %s on %d panel%s at once...", PathName(path), count,
                   count == 1 ? "" : "s");
      std::fflush(stderr);
      atOnce.push_back(RunPanelsAtOnce(options.Programs.Cli, count, path, options.Times));
      std::fprintf(stderr, " %.3f s%s\n", atOnce.back().ProgramSeconds,
                   atOnce.back().Completed ? "" : (" (" + atOnce.back().Outcome + ")").c_str());
    }
  }

  // The floor after the upgrades, in the same bench run, shown beside each reaction row.
  TFloorSummary floor;
  if (upgrades) floor = Summarise(MeasureLineFloor(FloorExchanges), ReactionP99Target);
  for (const TPathResults& result : results) {
    if (result.Plain) table.AddPath(*result.Plain, floor);
    if (result.Verified) table.AddVerified(*result.Verified, result.Plain ? &*result.Plain : nullptr);
    if (result.Traced) table.AddTraced(*result.Traced, result.Plain ? &*result.Plain : nullptr);
    for (const TPathSummary& adapter : result.Adapters) table.AddAdapter(adapter);
    if (result.Windows) table.AddPath(*result.Windows, floor);
    for (const TPathSummary& loaded : result.Loaded) {
      const auto& quiet = loaded.Front == EFrontEnd::Cli ? result.Plain : result.Windows;
      table.AddLoaded(loaded, quiet ? &*quiet : nullptr);
    }
  }
  for (const TPanelsAtOnceFigures& run : atOnce)
    table.AddPanelsAtOnce(run, options.Paths.front(), ComputeLineLimit(options.Paths.front(), options.Times));
  if (upgrades) table.AddFloor(floor);

  std::printf("UZE Unit firmware upgrade: benchmarks, %s\n", when.c_str());
  std::printf("Machine: %ld x %s, %s; load average %s at the start, %s at the end\n",
              sysconf(_SC_NPROCESSORS_ONLN), CpuModel().c_str(), SystemName().c_str(), loadBefore.c_str(),
              LoadAverage().c_str());
  std::printf(
      "Panel: simulated (uze-panel-sim, a process of its own), wire time on (11 bits per character at 9600 "
      "and 38400 baud, 10 at 19200), erase %.3f s, restart %.3f s, reply delay %.3f s; %d run(s) per "
      "program, path and line\n",
      options.Times.EraseSeconds, options.Times.RestartSeconds, options.Times.ReplyDelaySeconds,
      options.Runs);
  std::printf("Lines: %s\n", LinesText(options).c_str());
  if (!options.Loads.empty()) {
    std::string loads;
    for (ELoad load : options.Loads) loads += (loads.empty() ? "" : "; ") + LoadText(TLoadPlan{.Kind = load});
    std::printf("Loads beside the programs (plain line, same session): %s\n", loads.c_str());
  }
  std::printf("Terminal program: %s\n", byCli || !atOnce.empty() ? options.Programs.Cli.c_str() : "not run");
  std::printf("Windowed program: %s\n\n",
              windows               ? (options.Programs.Windows + ", on X display " + Display()).c_str()
              : !windowsWhy.empty() ? ("not measured: " + windowsWhy).c_str()
              : !options.ByWindows  ? "not run"
                                    : ("not found: " + options.Programs.Windows).c_str());
  table.Print();
  std::printf("\n%s\n",
              table.AllPass() ? "All targets met." : "Some targets not met (see FAIL / DIFFER above).");
  return table.AllPass() ? 0 : 1;
}
