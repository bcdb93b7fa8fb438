// uze-bench: whole upgrades against the simulated panel at wire speed, set beside the physical
// limit of the line, with the processor time and the reaction time of the tool; and the program's
// start-up. Prints one table. scripts/bench.sh builds it and runs it on a virtual X display.

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BenchRig.h"
#include "LineFloor.h"
#include "LineLimit.h"
#include "StartupProbe.h"

#ifdef UZE_BENCH_WINDOWS
#include <QApplication>

#include "WindowDriver.h"
#include "ui/Main.h"
#include "ui/Program.h"
#endif

namespace {

constexpr double WallRatioTarget = 1.01;
constexpr double CpuShareTarget = 0.02;
constexpr double ReactionTarget = 0.001;
constexpr double StartupTarget = 0.5;
// Below this, the tool's own delays could move the panel's return past a poll and change the
// number of polls from what the limit counts.
constexpr double RestartMarginWarning = 0.05;
constexpr int ComNumber = 1;
// Turnarounds of the bare echo that shows the line's own floor under the reaction figures.
constexpr int FloorExchanges = 3000;

// What drives the upgrades: the program's windows, or a stand-in for them that draws nothing.
enum class EUi { Windows, Bare };

struct TOptions {
  std::vector<TBenchPath> Paths{TBenchPath::LargeBootLoader, TBenchPath::SmallBootLoader,
                                TBenchPath::Service};
  int Runs = 1;
  TPanelTimes Times;
  std::string Program;  // the program whose start-up is measured; empty: not measured
  int Launches = 5;
  bool LimitsOnly = false;  // print how the limits add up, run nothing
#ifdef UZE_BENCH_WINDOWS
  EUi Ui = EUi::Windows;
#else
  EUi Ui = EUi::Bare;
#endif
};

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "Usage: uze-bench [options]\n"
               "Whole upgrades against the simulated panel with wire-time emulation, beside the\n"
               "physical limit of the line; CPU and reaction time of the tool; start-up of the program.\n"
               "\n"
               "  --paths LIST        comma-separated: UZER2 (large boot loader), UZE32 (small boot\n"
               "                      loader), UZET4, UZE7 (service mode); 'all'; 'none' (start-up\n"
               "                      only). Default UZER2,UZE32,UZE7\n"
               "  --runs N            whole upgrades per path (default 1)\n"
               "  --erase S           the panel's flash erase time (default 0.2)\n"
               "  --restart S         the panel's restart time (default 1.5)\n"
               "  --reply-delay S     the panel's delay before each answer (default 0)\n"
               "  --program PATH      measure the start-up of this program (needs an X display)\n"
               "  --launches N        launches for the start-up (default 5)\n"
               "  --ui windows|bare   drive the upgrades from the program's windows (the default\n"
               "                      where the bench is built with Qt; offscreen without a display)\n"
               "                      or from a stand-in that draws nothing\n"
               "  --limits            print the limits of the paths stage by stage and stop\n"
               "  --help              this text\n");
}

bool ParseNumber(const char* text, double low, double high, double& value) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= low && v <= high)) return false;
  value = v;
  return true;
}

bool ParsePaths(const std::string& text, std::vector<TBenchPath>& paths) {
  paths.clear();
  if (text == "none") return true;
  if (text == "all") {
    paths = {TBenchPath::LargeBootLoader, TBenchPath::SmallBootLoader, TBenchPath::T4BootLoader,
             TBenchPath::Service};
    return true;
  }
  std::stringstream list(text);
  std::string name;
  while (std::getline(list, name, ',')) {
    bool known = false;
    for (TBenchPath path : {TBenchPath::LargeBootLoader, TBenchPath::SmallBootLoader,
                            TBenchPath::T4BootLoader, TBenchPath::Service}) {
      if (name == PathName(path)) {
        paths.push_back(path);
        known = true;
      }
    }
    if (!known) return false;
  }
  return !paths.empty();
}

bool ParseOptions(int argc, char** argv, TOptions& options, bool& help) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      help = true;
      return true;
    }
    if (arg == "--limits") {
      options.LimitsOnly = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "uze-bench: %s needs a value (or is unknown)\n", arg.c_str());
      return false;
    }
    const char* value = argv[++i];
    double number = 0.0;
    bool ok = true;
    if (arg == "--paths") {
      ok = ParsePaths(value, options.Paths);
    } else if (arg == "--runs") {
      ok = ParseNumber(value, 1, 100, number);
      options.Runs = static_cast<int>(number);
    } else if (arg == "--erase") {
      ok = ParseNumber(value, 0, 0.9, options.Times.EraseSeconds);
    } else if (arg == "--restart") {
      ok = ParseNumber(value, 0, 20, options.Times.RestartSeconds);
    } else if (arg == "--reply-delay") {
      ok = ParseNumber(value, 0, 0.09, options.Times.ReplyDelaySeconds);
    } else if (arg == "--program") {
      options.Program = value;
    } else if (arg == "--ui") {
      const std::string ui = value;
      ok = ui == "bare" || ui == "windows";
      options.Ui = ui == "bare" ? EUi::Bare : EUi::Windows;
#ifndef UZE_BENCH_WINDOWS
      if (options.Ui == EUi::Windows) {
        std::fprintf(stderr, "uze-bench: built without Qt; only --ui bare is available\n");
        return false;
      }
#endif
    } else if (arg == "--launches") {
      ok = ParseNumber(value, 1, 100, number);
      options.Launches = static_cast<int>(number);
    } else {
      std::fprintf(stderr, "uze-bench: unknown option %s\n", arg.c_str());
      return false;
    }
    if (!ok) {
      std::fprintf(stderr, "uze-bench: bad value for %s: %s\n", arg.c_str(), value);
      return false;
    }
  }
  return true;
}

// --- Figures ------------------------------------------------------------------------------------

double Median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

double Worst(const std::vector<double>& values) {
  return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
}

std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

std::string Milliseconds(double seconds) {
  return Format("%.3f ms", seconds * 1e3);
}

std::string Percent(double fraction) {
  return Format("%.2f %%", fraction * 100);
}

std::string BytesText(const TBytesBySpeed& bytes) {
  std::string text;
  for (const auto& [baud, count] : bytes) {
    if (count.ToPanel == 0 && count.FromPanel == 0) continue;
    if (!text.empty()) text += "; ";
    text += Format("%d: %llu out, %llu in", baud, static_cast<unsigned long long>(count.ToPanel),
                   static_cast<unsigned long long>(count.FromPanel));
  }
  return text;
}

TBytesBySpeed WithoutIdle(TBytesBySpeed bytes) {
  std::erase_if(bytes,
                [](const auto& entry) { return entry.second.ToPanel == 0 && entry.second.FromPanel == 0; });
  return bytes;
}

// --- The machine ----------------------------------------------------------------------------------

std::string ReadFirstLine(const char* path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

std::string LoadAverage() {
  std::istringstream line(ReadFirstLine("/proc/loadavg"));
  std::string one, five, fifteen;
  line >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
  }
  return "unknown processor";
}

std::string Now() {
  const std::time_t now = std::time(nullptr);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
  return text;
}

// --- The table ------------------------------------------------------------------------------------

struct TRow {
  std::string Metric, Path, Measured, Limit, Ratio, Result;
};

void PrintTable(const std::vector<TRow>& rows) {
  TRow header{"Metric", "Path", "Measured", "Limit / target", "Ratio", "Result"};
  std::size_t widths[6] = {};
  const auto widen = [&widths](const TRow& row) {
    const std::string* cells[] = {&row.Metric, &row.Path, &row.Measured, &row.Limit, &row.Ratio, &row.Result};
    for (int i = 0; i < 6; ++i) widths[i] = std::max(widths[i], cells[i]->size());
  };
  widen(header);
  for (const auto& row : rows) widen(row);
  const auto print = [&widths](const TRow& row) {
    std::printf("| %-*s | %-*s | %-*s | %-*s | %-*s | %-*s |\n", static_cast<int>(widths[0]),
                row.Metric.c_str(), static_cast<int>(widths[1]), row.Path.c_str(),
                static_cast<int>(widths[2]), row.Measured.c_str(), static_cast<int>(widths[3]),
                row.Limit.c_str(), static_cast<int>(widths[4]), row.Ratio.c_str(),
                static_cast<int>(widths[5]), row.Result.c_str());
  };
  print(header);
  std::printf("|");
  for (std::size_t width : widths) std::printf("%s|", std::string(width + 2, '-').c_str());
  std::printf("\n");
  for (const auto& row : rows) print(row);
}

const char* Verdict(bool pass) {
  return pass ? "PASS" : "FAIL";
}

void AddPathRows(TBenchPath path, const TLineLimit& limit, const std::vector<TRunFigures>& runs,
                 std::vector<TRow>& rows, bool& allPass) {
  const std::string name = PathName(path);
  // Figures come from the upgrades that completed; one that did not is a failure of its own.
  std::vector<double> walls, ratios, toolCpu, threadCpu, panelCpu, lineReactions, toolReactions, toolWakes,
      busy, others, preempted;
  std::vector<double> panelExcess, panelPickup, panelLate, toolExcess, toolReactionSums, pauseOvershoots;
  std::vector<double> pauseOvershootSums;
  std::size_t failed = 0;
  std::string failure;
  bool bytesMatch = true;
  bool pollsMatch = true;
  TBytesBySpeed logBytes;
  int ignoredPolls = -1;
  for (const auto& run : runs) {
    if (!run.Completed) {
      if (failed++ == 0) failure = run.Outcome;
      continue;
    }
    walls.push_back(run.WallSeconds);
    ratios.push_back(run.WallSeconds / limit.Seconds);
    toolCpu.push_back(run.Cpu.Tool / run.WallSeconds);
    threadCpu.push_back(run.Cpu.ToolThread / run.WallSeconds);
    panelCpu.push_back(run.Cpu.Panel / run.WallSeconds);
    busy.push_back(run.Busy.AllCores);
    others.push_back(run.Busy.Others);
    preempted.push_back(static_cast<double>(run.Busy.ToolPreempted));
    const double panel = run.Log.PanelPickupSeconds + run.Log.PanelLateSeconds;
    panelExcess.push_back(panel);
    panelPickup.push_back(run.Log.PanelPickupSeconds);
    panelLate.push_back(run.Log.PanelLateSeconds);
    toolExcess.push_back(run.WallSeconds - limit.Seconds - panel);
    double reactionSum = 0.0;
    for (double reaction : run.Log.ToolReactions) reactionSum += reaction;
    toolReactionSums.push_back(reactionSum);
    double overshootSum = 0.0;
    for (double overshoot : run.Log.FramePauseOvershoots) overshootSum += overshoot;
    pauseOvershootSums.push_back(overshootSum);
    pauseOvershoots.insert(pauseOvershoots.end(), run.Log.FramePauseOvershoots.begin(),
                           run.Log.FramePauseOvershoots.end());
    lineReactions.insert(lineReactions.end(), run.Log.LineReactions.begin(), run.Log.LineReactions.end());
    toolReactions.insert(toolReactions.end(), run.Log.ToolReactions.begin(), run.Log.ToolReactions.end());
    toolWakes.insert(toolWakes.end(), run.Log.ToolWakes.begin(), run.Log.ToolWakes.end());
    const TBytesBySpeed bytes = WithoutIdle(run.Log.Bytes);
    if (bytesMatch) logBytes = bytes;
    if (bytes != WithoutIdle(limit.Bytes)) bytesMatch = false;
    if (pollsMatch) ignoredPolls = run.Log.IgnoredPolls;
    if (run.Log.IgnoredPolls != limit.FailedPolls + limit.Nudges) pollsMatch = false;
  }
  const std::string limitText =
      Format("%.3f s (wire %.3f s + waits %.3f s)", limit.Seconds, limit.WireSeconds, limit.WaitSeconds);
  const std::string failedText =
      failed == 0
          ? ""
          : Format("FAIL: %zu of %zu upgrades did not complete (", failed, runs.size()) + failure + ")";
  if (walls.empty()) {
    rows.push_back({"Wall time of the whole upgrade", name, "-", limitText, "", failedText});
    allPass = false;
    return;
  }
  const std::string runsText = runs.size() > 1 ? Format(", %zu runs", walls.size()) : "";

  // Wall time beside the limit.
  const double ratio = Median(ratios);
  std::string wallText = Format("%.3f s", Median(walls));
  if (walls.size() > 1)
    wallText = Format("median %.3f s (%.3f-%.3f)", Median(walls),
                      *std::min_element(walls.begin(), walls.end()), Worst(walls)) +
               runsText;
  const bool wallPass = failed == 0 && ratio >= 1.0 && ratio <= WallRatioTarget;
  std::string result;
  if (ratio < 1.0) {
    result = "CHECK: below the limit";
  } else {
    result = std::string(Verdict(ratio <= WallRatioTarget)) + Format(" (<= %.2f)", WallRatioTarget);
  }
  if (failed != 0) result += "; " + failedText;
  rows.push_back(
      {"Wall time of the whole upgrade", name, wallText, limitText, Format("%.4f", ratio), result});
  rows.push_back(
      {"  excess: simulated line / tool", name,
       Format("%.3f s (pickup %.3f, late answers %.3f) / %.3f s (reactions in byte exchanges %.3f)",
              Median(panelExcess), Median(panelPickup), Median(panelLate), Median(toolExcess),
              Median(toolReactionSums)),
       Format("tool alone: %.4f", 1.0 + Median(toolExcess) / limit.Seconds), "", "info"});

  rows.push_back({"  service frames: idle beyond the 0.1 s pause", name,
                  "median " + Milliseconds(Median(pauseOvershoots)) + ", worst " +
                      Milliseconds(Worst(pauseOvershoots)) +
                      Format(" (%zu frames, %.3f s in all)", pauseOvershoots.size() / walls.size(),
                             Median(pauseOvershootSums)),
                  "", "", "info"});

  std::string bytesResult = bytesMatch ? "match" : "DIFFER: limit has " + BytesText(WithoutIdle(limit.Bytes));
  rows.push_back({"  bytes on the line (panel log)", name, BytesText(logBytes), "limit counts the same", "",
                  bytesResult});
  std::string pollText = Format("%d unanswered polls", ignoredPolls);
  std::string pollLimit =
      Format("%d + %d nudges; margin %.3f s", limit.FailedPolls, limit.Nudges, limit.RestartMarginSeconds);
  std::string pollResult = pollsMatch ? "match" : "DIFFER";
  if (limit.RestartMarginSeconds < RestartMarginWarning) pollResult += " (restart too close to a poll)";
  if (!limit.PanelReturns) pollResult = "panel never back in the polling";
  rows.push_back({"  panel restart (polling)", name, pollText, pollLimit, "", pollResult});

  // Processor time.
  const double cpu = Median(toolCpu);
  const bool cpuPass = cpu <= CpuShareTarget;
  rows.push_back({"CPU of the tool / wall", name, Percent(cpu), Format("<= %.0f %%", CpuShareTarget * 100),
                  "", Verdict(cpuPass)});
  rows.push_back(
      {"  of which the thread that runs the upgrade", name, Percent(Median(threadCpu)), "", "", "info"});
  rows.push_back(
      {"  simulated panel's thread (not the tool)", name, Percent(Median(panelCpu)), "", "", "info"});

  // Reaction.
  const double worstLine = Worst(lineReactions);
  const bool reactionPass = !lineReactions.empty() && worstLine <= ReactionTarget;
  rows.push_back({"Reaction: answer -> next byte on line", name,
                  "median " + Milliseconds(Median(lineReactions)) + ", p99 " +
                      Milliseconds(Percentile(lineReactions, 0.99)) + ", worst " + Milliseconds(worstLine) +
                      Format(" (%zu)", lineReactions.size()),
                  Format("<= %.0f ms", ReactionTarget * 1e3), "",
                  std::string("median ") + Verdict(Median(lineReactions) <= ReactionTarget) + ", worst " +
                      Verdict(reactionPass)});
  rows.push_back({"  of which in the tool (write returned)", name,
                  "median " + Milliseconds(Median(toolReactions)) + ", p99 " +
                      Milliseconds(Percentile(toolReactions, 0.99)) + ", worst " +
                      Milliseconds(Worst(toolReactions)),
                  "", "", "info"});
  rows.push_back({"  of which until its read returned", name,
                  "median " + Milliseconds(Median(toolWakes)) + ", p99 " +
                      Milliseconds(Percentile(toolWakes, 0.99)) + ", worst " + Milliseconds(Worst(toolWakes)),
                  "", "", "info"});

  rows.push_back({"  machine busy during the run", name,
                  "all cores " + Percent(Median(busy)) + ", other processes " + Percent(Median(others)) +
                      Format("; tool's thread preempted %.0f times", Median(preempted)),
                  "", "", "info"});
  allPass = allPass && wallPass && cpuPass && reactionPass && bytesMatch && pollsMatch;
}

void AddStartupRows(const TOptions& options, std::vector<TRow>& rows, bool& allPass) {
  if (options.Program.empty()) return;
  const TStartupFigures startup = MeasureStartup(options.Program, options.Launches);
  if (!startup.Measured) {
    rows.push_back({"Start-up: launch -> main window painted", "-", "not measured: " + startup.Why,
                    Format("<= %.1f s", StartupTarget), "", "n/a"});
    return;
  }
  const double median = Median(startup.PaintedSeconds);
  rows.push_back({"Start-up: launch -> main window painted", "-",
                  Format("median %.3f s, worst %.3f s (%zu launches)", median, Worst(startup.PaintedSeconds),
                         startup.PaintedSeconds.size()),
                  Format("<= %.1f s", StartupTarget), "", Verdict(median <= StartupTarget)});
  rows.push_back({"  launch -> main window mapped", "-",
                  Format("median %.3f s, first launch %.3f s", Median(startup.ShownSeconds),
                         startup.ShownSeconds.front()),
                  "", "", "info"});
  allPass = allPass && median <= StartupTarget;
}

void AddFloorRows(std::vector<TRow>& rows) {
  const TFloorFigures floor = MeasureLineFloor(FloorExchanges);
  if (!floor.Measured) {
    rows.push_back(
        {"Reaction floor: bare echo through a pty", "-", "not measured: " + floor.Why, "", "", "info"});
    return;
  }
  const std::vector<double>& turns = floor.Turnarounds;
  rows.push_back({"Reaction floor: bare echo through a pty", "-",
                  "median " + Milliseconds(Median(turns)) + ", p99 " + Milliseconds(Percentile(turns, 0.99)) +
                      ", worst " + Milliseconds(Worst(turns)) + Format(" (%zu)", turns.size()),
                  "", "", "info"});
  const auto over = std::count_if(turns.begin(), turns.end(), [](double t) { return t > ReactionTarget; });
  rows.push_back({"  turnarounds over 1 ms", "-", Format("%td of %zu", over, turns.size()), "", "", "info"});
}

// Runs one whole upgrade of the path, driven as the options say.
TRunFigures RunOne(const TOptions& options, TBenchPath path) {
#ifdef UZE_BENCH_WINDOWS
  if (options.Ui == EUi::Windows) {
    TWindowDriver driver(ComNumber);
    return RunWholeUpgrade(path, options.Times, [&driver] { return driver.Run(); });
  }
#endif
  return RunWholeUpgrade(path, options.Times, RunWithBareUi);
}

std::string UiDescription(const TOptions& options) {
#ifdef UZE_BENCH_WINDOWS
  if (options.Ui == EUi::Windows && qApp != nullptr)
    return "the program's windows (Qt, " + QApplication::platformName().toStdString() + ")";
#endif
  (void)options;
  return "a stand-in for the windows that draws nothing";
}

void PrintLimits(const TOptions& options) {
  for (TBenchPath path : options.Paths) {
    const TLineLimit limit = ComputeLineLimit(path, options.Times);
    std::printf("%s: %.3f s (bytes %.3f s, pauses and waits %.3f s)\n", PathName(path), limit.Seconds,
                limit.WireSeconds, limit.WaitSeconds);
    for (const auto& stage : limit.Stages)
      std::printf("  %-28s %9.3f s\n", stage.Name.c_str(), stage.Seconds);
    std::printf("  %-28s %s\n", "bytes per speed", BytesText(WithoutIdle(limit.Bytes)).c_str());
    std::printf("  %-28s %d unanswered, %d nudges\n", "polls while restarting", limit.FailedPolls,
                limit.Nudges);
  }
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  bool help = false;
  if (!ParseOptions(argc, argv, options, help)) {
    PrintUsage(stderr);
    return 2;
  }
  if (help) {
    PrintUsage(stdout);
    return 0;
  }
  if (options.LimitsOnly) {
    PrintLimits(options);
    return 0;
  }

  const std::string loadBefore = LoadAverage();
  const std::string when = Now();
  std::vector<TRow> rows;
  bool allPass = true;

  // The start-up first, before the simulated panel's thread exists.
  AddStartupRows(options, rows, allPass);

#ifdef UZE_BENCH_WINDOWS
  std::unique_ptr<QApplication> application;
  if (options.Ui == EUi::Windows && !options.Paths.empty()) {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr)
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    PrepareApplication();
    application = std::make_unique<QApplication>(argc, argv);
  }
#endif

  for (TBenchPath path : options.Paths) {
    const TLineLimit limit = ComputeLineLimit(path, options.Times);
    std::vector<TRunFigures> runs;
    for (int run = 1; run <= options.Runs; ++run) {
      std::fprintf(stderr, "uze-bench: %s, run %d of %d (limit %.1f s)...", PathName(path), run, options.Runs,
                   limit.Seconds);
      std::fflush(stderr);
      runs.push_back(RunOne(options, path));
      std::fprintf(stderr, " %.3f s%s\n", runs.back().WallSeconds,
                   runs.back().Completed ? "" : " (did not complete)");
      if (!runs.back().Completed) {
        std::fprintf(stderr, "uze-bench: %s; the panel's log ended with:\n", runs.back().Outcome.c_str());
        for (const auto& line : runs.back().LogTail) std::fprintf(stderr, "  %s\n", line.c_str());
      }
    }
    AddPathRows(path, limit, runs, rows, allPass);
  }
  if (!options.Paths.empty()) AddFloorRows(rows);

  utsname system{};
  uname(&system);
  std::printf("UZE Unit firmware upgrade: benchmarks, %s\n", when.c_str());
  std::printf("Machine: %ld x %s, %s %s; load average %s at the start, %s at the end\n",
              sysconf(_SC_NPROCESSORS_ONLN), CpuModel().c_str(), system.sysname, system.release,
              loadBefore.c_str(), LoadAverage().c_str());
  std::printf(
      "Panel: simulated, wire time on (11 bits per character at 9600 and 38400 baud, 10 at 19200), erase "
      "%.3f s, "
      "restart %.3f s, reply delay %.3f s; %d run(s) per path\n",
      options.Times.EraseSeconds, options.Times.RestartSeconds, options.Times.ReplyDelaySeconds,
      options.Runs);
  std::printf("Windows: %s\n\n", UiDescription(options).c_str());
  PrintTable(rows);
  std::printf("\n%s\n", allPass ? "All targets met." : "Some targets not met (see FAIL / DIFFER above).");
  return allPass ? 0 : 1;
}
