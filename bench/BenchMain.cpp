// uze-bench: whole upgrades against the simulated panel at wire speed, set beside the physical
// limit of the line, on a plain line and through emulated USB adapters, with the processor time
// and the reaction time of the tool; and the program's start-up. Prints one table.
// scripts/bench.sh builds it and runs it on a virtual X display.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchOptions.h"
#include "BenchRig.h"
#include "BenchTable.h"
#include "LineFloor.h"
#include "LineLimit.h"
#include "Machine.h"
#include "PanelsAtOnce.h"
#include "PathSummary.h"
#include "StartupProbe.h"

#ifdef UZE_BENCH_WINDOWS
#include <QApplication>

#include "WindowDriver.h"
#include "ui/Program.h"
#endif

namespace {

constexpr int ComNumber = 1;
// Turnarounds of the bare echo that shows the line's own floor under the reaction figures.
constexpr int FloorExchanges = 3000;

// One path's runs: on the plain line, then through each adapter the options name.
struct TPathResults {
  std::optional<TPathSummary> Plain;
  std::optional<TPathSummary> Traced;
  std::vector<TPathSummary> Adapters;
};

TDriverFactory DriverFactory(const TOptions& options) {
#ifdef UZE_BENCH_WINDOWS
  if (options.Ui == EUi::Windows)
    return [](TUpgradeRig&) -> std::unique_ptr<TUpgradeDriver> {
      return std::make_unique<TWindowDriver>(ComNumber);
    };
#endif
  (void)options;
  return MakeBareDriver;
}

std::string LineText(const TLineSetup& line) {
  if (line.Traced) return " with the line trace on";
  if (line.AdapterLatencySeconds <= 0.0) return "";
  char text[48];
  std::snprintf(text, sizeof text, " through a %.0f ms adapter", line.AdapterLatencySeconds * 1e3);
  return text;
}

// The whole upgrades of one path on one line, with progress on stderr, summarised.
TPathSummary RunPath(const TOptions& options, panelmodels::EModel path, const TLineSetup& line) {
  const TLineLimit limit = ComputeLineLimit(path, options.Times);
  const TDriverFactory makeDriver = DriverFactory(options);
  std::vector<TRunFigures> runs;
  for (int run = 1; run <= options.Runs; ++run) {
    std::fprintf(stderr, "uze-bench: %s%s, run %d of %d (limit %.1f s)...", PathName(path),
                 LineText(line).c_str(), run, options.Runs, limit.Seconds);
    std::fflush(stderr);
    runs.push_back(RunWholeUpgrade(path, options.Times, line, makeDriver));
    const TRunFigures& last = runs.back();
    std::fprintf(stderr, " %.3f s%s\n", last.WallSeconds, last.Completed ? "" : " (did not complete)");
    if (!last.Completed) {
      std::fprintf(stderr, "uze-bench: %s; the panel's log ended with:\n", last.Outcome.c_str());
      for (const auto& entry : last.LogTail) std::fprintf(stderr, "  %s\n", entry.c_str());
    }
  }
  return Summarise(path, line, limit, runs);
}

std::string UiDescription(const TOptions& options) {
#ifdef UZE_BENCH_WINDOWS
  if (options.Ui == EUi::Windows && qApp != nullptr)
    return "the program's windows (Qt, " + QApplication::platformName().toStdString() + ")";
#endif
  (void)options;
  return "a stand-in for the windows that draws nothing";
}

std::string LinesText(const TOptions& options) {
  if (!options.PlainLine && !options.TracedLine && options.Adapters.empty())
    return "none for single upgrades";
  std::string text = options.PlainLine ? "the plain line" : "";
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

  const std::string loadBefore = LoadAverage();
  const std::string when = Now();
  TBenchTable table;

  // The start-up first, before the simulated panel's thread exists.
  if (!options.Program.empty()) table.AddStartup(MeasureStartup(options.Program, options.Launches));

#ifdef UZE_BENCH_WINDOWS
  std::unique_ptr<QApplication> application;
  if (options.Ui == EUi::Windows && !options.Paths.empty()) {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr)
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    PrepareApplication();
    application = std::make_unique<QApplication>(argc, argv);
  }
#endif

  std::vector<TPathResults> results;
  for (panelmodels::EModel path : options.Paths) {
    TPathResults& result = results.emplace_back();
    if (options.PlainLine) result.Plain = RunPath(options, path, {});
    if (options.TracedLine) result.Traced = RunPath(options, path, {.Traced = true});
    for (double latency : options.Adapters)
      result.Adapters.push_back(RunPath(options, path, {.AdapterLatencySeconds = latency}));
  }

  // Several panels at once through the terminal program, each in a process of its own.
  std::vector<TPanelsAtOnceFigures> atOnce;
  if (!options.Cli.empty() && !options.Paths.empty()) {
    const panelmodels::EModel path = options.Paths.front();
    for (int count : options.PanelCounts) {
      std::fprintf(stderr, "uze-bench: %s on %d panel%s at once...", PathName(path), count,
                   count == 1 ? "" : "s");
      std::fflush(stderr);
      atOnce.push_back(RunPanelsAtOnce(options.Cli, count, path, options.Times));
      std::fprintf(stderr, " %.3f s%s\n", atOnce.back().ProgramSeconds,
                   atOnce.back().Completed ? "" : (" (" + atOnce.back().Outcome + ")").c_str());
    }
  }

  // The floor after the upgrades, so that the reaction rows can show its worst beside theirs.
  TFloorSummary floor;
  if (!options.Paths.empty()) floor = Summarise(MeasureLineFloor(FloorExchanges), ReactionP99Target);
  for (const TPathResults& result : results) {
    if (result.Plain) table.AddPath(*result.Plain, floor);
    if (result.Traced) table.AddTraced(*result.Traced, result.Plain ? &*result.Plain : nullptr);
    for (const TPathSummary& adapter : result.Adapters) table.AddAdapter(adapter);
  }
  for (const TPanelsAtOnceFigures& run : atOnce)
    table.AddPanelsAtOnce(run, options.Paths.front(), ComputeLineLimit(options.Paths.front(), options.Times));
  if (!options.Paths.empty()) table.AddFloor(floor);

  std::printf("UZE Unit firmware upgrade: benchmarks, %s\n", when.c_str());
  std::printf("Machine: %ld x %s, %s; load average %s at the start, %s at the end\n",
              sysconf(_SC_NPROCESSORS_ONLN), CpuModel().c_str(), SystemName().c_str(), loadBefore.c_str(),
              LoadAverage().c_str());
  std::printf(
      "Panel: simulated, wire time on (11 bits per character at 9600 and 38400 baud, 10 at 19200), erase "
      "%.3f s, restart %.3f s, reply delay %.3f s; %d run(s) per path and line\n",
      options.Times.EraseSeconds, options.Times.RestartSeconds, options.Times.ReplyDelaySeconds,
      options.Runs);
  std::printf("Lines: %s\n", LinesText(options).c_str());
  std::printf("Windows: %s\n\n", UiDescription(options).c_str());
  table.Print();
  std::printf("\n%s\n",
              table.AllPass() ? "All targets met." : "Some targets not met (see FAIL / DIFFER above).");
  return table.AllPass() ? 0 : 1;
}
