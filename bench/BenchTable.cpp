#include "BenchTable.h"

#include <algorithm>
#include <cstdio>

namespace {

// Below this, the tool's own delays could move the panel's return past a poll and change the
// number of polls from what the limit counts.
constexpr double RestartMarginWarning = 0.05;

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

// "median 0.124 ms, p99 5.858 ms, worst 33.748 ms", with the count when asked.
std::string SpreadText(const TSpread& spread, bool count) {
  std::string text = "median " + Milliseconds(spread.Median) + ", p99 " + Milliseconds(spread.P99) +
                     ", worst " + Milliseconds(spread.Worst);
  if (count) text += Format(" (%zu)", spread.Count);
  return text;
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

std::string AdapterText(double latencySeconds) {
  return Format("%.0f ms", latencySeconds * 1e3);
}

const char* Verdict(bool pass) {
  return pass ? "PASS" : "FAIL";
}

std::string LimitText(const TLineLimit& limit) {
  return Format("%.3f s (wire %.3f s + waits %.3f s)", limit.Seconds, limit.WireSeconds, limit.WaitSeconds);
}

std::string FailedText(const TPathSummary& path) {
  if (path.Failed == 0) return "";
  return Format("FAIL: %zu of %zu upgrades did not complete (", path.Failed, path.Runs) + path.FirstFailure +
         ")";
}

// "50.585 s", or over several runs "median 50.585 s (50.391-51.375), 3 runs".
std::string WallText(const TPathSummary& path) {
  if (path.Walls.size() == 1) return Format("%.3f s", path.Wall);
  return Format("median %.3f s (%.3f-%.3f), %zu runs", path.Wall,
                *std::min_element(path.Walls.begin(), path.Walls.end()), Worst(path.Walls),
                path.Walls.size());
}

// The wall time's verdict beside a target ratio; a run below the limit means the limit is wrong.
std::string WallResult(const TPathSummary& path, double target, bool& pass) {
  pass = path.Failed == 0 && path.WallRatio >= 1.0 && path.WallRatio <= target;
  std::string result = path.WallRatio < 1.0
                           ? "CHECK: below the limit"
                           : std::string(Verdict(path.WallRatio <= target)) + Format(" (<= %.2f)", target);
  if (path.Failed != 0) result += "; " + FailedText(path);
  return result;
}

std::string PollLimitText(const TLineLimit& limit) {
  return Format("%d + %d nudges; margin %.3f s", limit.FailedPolls, limit.Nudges, limit.RestartMarginSeconds);
}

std::string PollResult(const TPathSummary& path) {
  if (!path.Limit.PanelReturns) return "panel never back in the polling";
  std::string result = path.PollsMatch ? "match" : "DIFFER";
  if (path.Limit.RestartMarginSeconds < RestartMarginWarning) result += " (restart too close to a poll)";
  return result;
}

std::string ReadBackText(int frames, uint64_t bytes) {
  if (frames == 0) return "no read-back frames";
  return Format("%d read-back frames, %llu bytes", frames, static_cast<unsigned long long>(bytes));
}

// The bytes per speed and the read-back frames in the panel's log.
std::string LogBytesText(const TPathSummary& path) {
  return BytesText(path.LogBytes) + "; " + ReadBackText(path.ReadBackFrames, path.ReadBackBytes);
}

std::string BytesResult(const TPathSummary& path) {
  if (path.BytesMatch && path.ReadBackMatch) return "match";
  std::string result = "DIFFER: limit has ";
  if (!path.BytesMatch) result += BytesText(WithoutIdle(path.Limit.Bytes));
  if (!path.BytesMatch && !path.ReadBackMatch) result += "; ";
  if (!path.ReadBackMatch) result += ReadBackText(path.Limit.ReadBack.Frames, path.Limit.ReadBack.Bytes);
  return result;
}

std::string ReadBackLimitText(const TReadBackLimit& readBack) {
  return Format("%.3f s (%d frames, %llu bytes: wire %.3f s + pauses %.3f s)", readBack.Seconds,
                readBack.Frames, static_cast<unsigned long long>(readBack.Bytes), readBack.WireSeconds,
                readBack.WaitSeconds);
}

std::string FloorText(const TFloorSummary& floor) {
  return floor.Measured ? SpreadText(floor.Turnarounds, true) : "not measured: " + floor.Why;
}

}  // namespace

void TBenchTable::AddStartup(const TStartupFigures& startup) {
  const std::string target = Format("<= %.1f s", StartupTarget);
  if (!startup.Measured) {
    Add({"Start-up: launch -> main window painted", "-", "not measured: " + startup.Why, target, "", "n/a"});
    return;
  }
  const double median = Median(startup.PaintedSeconds);
  Add({"Start-up: launch -> main window painted", "-",
       Format("median %.3f s, worst %.3f s (%zu launches)", median, Worst(startup.PaintedSeconds),
              startup.PaintedSeconds.size()),
       target, "", Verdict(median <= StartupTarget)});
  Add({"  launch -> main window mapped", "-",
       Format("median %.3f s, first launch %.3f s", Median(startup.ShownSeconds),
              startup.ShownSeconds.front()),
       "", "", "info"});
  m_allPass = m_allPass && median <= StartupTarget;
}

void TBenchTable::AddHistoryOpen(const THistoryOpenFigures& history) {
  const std::string metric = Format("History window: %zu attempts -> first rows painted", history.Attempts);
  const std::string target = Format("<= %.1f s", HistoryFirstRowsTarget);
  if (!history.Measured) {
    Add({metric, "-", "not measured: " + history.Why, target, "", "n/a"});
    return;
  }
  const double first = Median(history.FirstRowsSeconds);
  Add({metric, "-",
       Format("median %.3f s, worst %.3f s (%zu opens, a file of %.1f MB)", first,
              Worst(history.FirstRowsSeconds), history.FirstRowsSeconds.size(),
              static_cast<double>(history.FileBytes) / 1e6),
       target, "", Verdict(first <= HistoryFirstRowsTarget)});
  Add({"  launch -> every attempt read", "-",
       Format("median %.3f s, worst %.3f s", Median(history.WholeSeconds), Worst(history.WholeSeconds)), "",
       "", "info"});
  // The waits for the window's answers: most are a slice of reading at most; the worst is also what
  // the machine's other work left the window.
  std::vector<double> waits = history.PingSeconds;
  std::sort(waits.begin(), waits.end());
  const double p99 = waits.empty() ? 0 : waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
  Add({"  the window's answer while reading (ping)", "-",
       Format("median %.1f ms, p99 %.1f ms, worst %.1f ms (%zu pings)",
              (waits.empty() ? 0 : Median(waits)) * 1e3, p99 * 1e3, (waits.empty() ? 0 : waits.back()) * 1e3,
              waits.size()),
       Format("p99 <= %.0f ms", HistoryAnswerTarget * 1e3), "", Verdict(p99 <= HistoryAnswerTarget)});
  m_allPass = m_allPass && first <= HistoryFirstRowsTarget && p99 <= HistoryAnswerTarget;
}

void TBenchTable::AddPath(const TPathSummary& path, const TFloorSummary& floor) {
  const std::string name = PathName(path.Path);
  const bool windows = path.Front == EFrontEnd::Windows;
  const std::string metric = std::string("Wall time of the whole upgrade, ") + FrontEndName(path.Front);
  if (!path.AnyCompleted()) {
    Add({metric, name, "-", LimitText(path.Limit), "", FailedText(path)});
    m_allPass = false;
    return;
  }

  // Wall time beside the limit, and where the excess went.
  bool wallPass = false;
  const std::string wallResult = WallResult(path, WallRatioTarget, wallPass);
  Add({metric, name, WallText(path), LimitText(path.Limit), Format("%.4f", path.WallRatio), wallResult});
  if (windows) {
    Add({"  the bench's technician (not counted above)", name,
         Format("%d windows answered with Enter, %.3f s from their mapping to the key press; as measured "
                "%.3f s; key presses seen with the program %zu of %zu",
                path.Dialogs, path.Technician, path.Measured, path.KeysSeen, path.Keys),
         "", "", "info"});
  }
  Add({"  excess: simulated line / tool", name,
       Format("%.3f s (answers late) / %.3f s (reactions in byte exchanges %.3f)", path.LineLate,
              path.ToolExcess, path.ReactionSum),
       Format("tool alone: %.4f", 1.0 + path.ToolExcess / path.Limit.Seconds), "", "info"});
  Add({"  service frames: idle beyond the 0.1 s pause", name,
       "median " + Milliseconds(path.PauseOvershoots.Median) + ", worst " +
           Milliseconds(path.PauseOvershoots.Worst) +
           Format(" (%zu frames, %.3f s in all)", path.PauseFramesPerRun, path.PauseOvershootSum),
       "", "", "info"});
  Add({"  bytes on the line (panel log)", name, LogBytesText(path), "limit counts the same", "",
       BytesResult(path)});
  Add({"  panel restart (polling)", name, Format("%d unanswered polls", path.IgnoredPolls),
       PollLimitText(path.Limit), "", PollResult(path)});

  // Processor time.
  const bool cpuPass = path.ToolCpu <= CpuShareTarget;
  Add({std::string("CPU of the ") + FrontEndName(path.Front) + " / wall", name, Percent(path.ToolCpu),
       Format("<= %.0f %%", CpuShareTarget * 100), "", Verdict(cpuPass)});
  if (windows)
    Add({"  of which its main thread (upgrade, painting)", name, Percent(path.ToolMainThreadCpu), "", "",
         "info"});
  Add({"  simulated panel's process (not the tool)", name, Percent(path.PanelCpu), "", "", "info"});

  // Reaction: the 99th percentile is judged; the floor of the same bench run stands beside it,
  // showing what the machine's scheduling alone did to a bare echo through a pty.
  const bool reactionPass = path.LineReactions.Count != 0 && path.LineReactions.P99 <= ReactionP99Target;
  Add({"Reaction: answer -> next byte on line", name, SpreadText(path.LineReactions, true),
       Format("p99 <= %.0f ms", ReactionP99Target * 1e3), "", std::string("p99 ") + Verdict(reactionPass)});
  for (const auto& [kind, reactions] : path.ReactionsByAnswer) {
    Add({std::string("  by exchange answered: ") + panelsim::ExchangeName(kind), name,
         SpreadText(reactions.Spread, true) + Format("; %.3f s in all", reactions.SumPerRun), "", "",
         "info"});
  }
  Add({"  floor in this bench run: bare echo through a pty", "-", FloorText(floor), "", "", "info"});

  Add({"  machine busy during the run", name,
       "all cores " + Percent(path.BusyAllCores) + ", other processes " + Percent(path.BusyOthers) +
           Format("; %s preempted %.0f times", windows ? "its main thread" : "the program",
                  path.ToolPreempted),
       "", "", "info"});
  m_allPass = m_allPass && wallPass && cpuPass && reactionPass && path.BytesMatch && path.ReadBackMatch &&
              path.PollsMatch;
}

void TBenchTable::AddTraced(const TPathSummary& traced, const TPathSummary* plain) {
  const std::string name = PathName(traced.Path);
  const std::string metric = std::string("Wall time with the line trace on, ") + FrontEndName(traced.Front);
  if (!traced.AnyCompleted()) {
    Add({metric, name, "-", LimitText(traced.Limit), "", FailedText(traced)});
    m_allPass = false;
    return;
  }
  std::string beside = "";
  if (plain != nullptr && plain->AnyCompleted()) {
    beside = Format("off: %.4f; on - off: %+.3f s", plain->WallRatio, traced.Wall - plain->Wall);
  }
  Add({metric, name, WallText(traced), LimitText(traced.Limit), Format("%.4f", traced.WallRatio),
       traced.Failed == 0 ? "info" : FailedText(traced)});
  if (!beside.empty()) Add({"  the same without the trace", name, beside, "", "", "info"});
  m_allPass = m_allPass && traced.Failed == 0;
}

void TBenchTable::AddVerified(const TPathSummary& verified, const TPathSummary* plain) {
  const std::string name = PathName(verified.Path);
  const std::string metric =
      std::string("Wall time with read-back verification, ") + FrontEndName(verified.Front);
  if (!verified.AnyCompleted()) {
    Add({metric, name, "-", LimitText(verified.Limit), "", FailedText(verified)});
    m_allPass = false;
    return;
  }
  bool wallPass = false;
  const std::string wallResult = WallResult(verified, WallRatioTarget, wallPass);
  Add({metric, name, WallText(verified), LimitText(verified.Limit), Format("%.4f", verified.WallRatio),
       wallResult});

  // What the verification adds: its read frames' time on the line, from the panel's log of the same
  // run, and the wall time with it less the wall time without it (medians, two runs' spread in it),
  // each beside the read frames' own limit.
  const TReadBackLimit& readBack = verified.Limit.ReadBack;
  Add({"  read-back on the line: last write's answer -> last read's", name,
       Format("%.3f s", verified.ReadBackSeconds), ReadBackLimitText(readBack),
       Format("%.4f", verified.ReadBackSeconds / readBack.Seconds), "info"});
  if (plain != nullptr && plain->AnyCompleted()) {
    const double added = verified.Wall - plain->Wall;
    Add({"  verification's cost: with - without --verify", name,
         Format("%+.3f s (%.3f s without)", added, plain->Wall), Format("%.3f s", readBack.Seconds),
         Format("%.4f", added / readBack.Seconds), "info"});
  } else {
    Add({"  verification's cost: with - without --verify", name, "not measured (needs --verify off,on)",
         Format("%.3f s", readBack.Seconds), "", "info"});
  }
  Add({"  excess: simulated line / tool", name,
       Format("%.3f s (answers late) / %.3f s (reactions in byte exchanges %.3f)", verified.LineLate,
              verified.ToolExcess, verified.ReactionSum),
       Format("tool alone: %.4f", 1.0 + verified.ToolExcess / verified.Limit.Seconds), "", "info"});
  Add({"  service frames: idle beyond the 0.1 s pause", name,
       "median " + Milliseconds(verified.PauseOvershoots.Median) + ", worst " +
           Milliseconds(verified.PauseOvershoots.Worst) +
           Format(" (%zu frames, %.3f s in all)", verified.PauseFramesPerRun, verified.PauseOvershootSum),
       "", "", "info"});
  Add({"  bytes on the line, read-back frames (panel log)", name, LogBytesText(verified),
       "limit counts the same", "", BytesResult(verified)});
  Add({"  panel restart (polling)", name, Format("%d unanswered polls", verified.IgnoredPolls),
       PollLimitText(verified.Limit), "", PollResult(verified)});
  const bool cpuPass = verified.ToolCpu <= CpuShareTarget;
  Add({std::string("  CPU of the ") + FrontEndName(verified.Front) + " / wall", name,
       Percent(verified.ToolCpu), Format("<= %.0f %%", CpuShareTarget * 100), "", Verdict(cpuPass)});
  Add({"  reaction: answer -> next byte on line", name, SpreadText(verified.LineReactions, true), "", "",
       "info"});
  m_allPass = m_allPass && wallPass && cpuPass && verified.BytesMatch && verified.ReadBackMatch &&
              verified.PollsMatch;
}

void TBenchTable::AddAdapter(const TPathSummary& path) {
  const std::string name = PathName(path.Path);
  const double latency = path.Line.AdapterLatencySeconds;
  const std::string metric =
      "Wall time through a USB adapter, " + AdapterText(latency) + ", " + FrontEndName(path.Front);
  if (!path.AnyCompleted()) {
    Add({metric, name, "-", LimitText(path.Limit), "", FailedText(path)});
    m_allPass = false;
    return;
  }
  // The low-latency setting the tool asks for has a goal; longer timers are shown for what they cost.
  const bool judged = latency <= LowLatencyAdapterSeconds;
  bool wallPass = true;
  std::string result;
  if (judged) {
    result = WallResult(path, LowLatencyWallRatioGoal, wallPass);
  } else {
    result = path.Failed == 0 ? "info" : FailedText(path);
    wallPass = path.Failed == 0;
  }
  Add({metric, name, WallText(path), LimitText(path.Limit), Format("%.4f", path.WallRatio), result});
  Add({"  excess: adapter / simulated line / tool", name,
       Format("%.3f s (answers held until the timer's tick) / %.3f s (answers late) / %.3f s",
              path.AdapterHold, path.LineLate, path.ToolExcess),
       Format("tool alone: %.4f", 1.0 + path.ToolExcess / path.Limit.Seconds), "", "info"});
  Add({"  reaction: answer passed on -> next byte on line", name, SpreadText(path.LineReactions, true), "",
       "", "info"});
  Add({"  CPU of the program / wall", name, Percent(path.ToolCpu), "", "", "info"});
  Add({"  bytes on the line, polls (panel log)", name,
       LogBytesText(path) + Format("; %d unanswered polls", path.IgnoredPolls), "limit counts the same", "",
       path.BytesMatch && path.ReadBackMatch && path.PollsMatch
           ? "match"
           : BytesResult(path) + ", polls " + PollResult(path)});
  m_allPass = m_allPass && wallPass && path.BytesMatch && path.ReadBackMatch && path.PollsMatch;
}

void TBenchTable::AddLoaded(const TPathSummary& loaded, const TPathSummary* quiet) {
  const std::string name = PathName(loaded.Path);
  const std::string metric =
      "Wall time beside " + LoadText(TLoadPlan{.Kind = loaded.Line.Load}) + ", " + FrontEndName(loaded.Front);
  if (!loaded.AnyCompleted()) {
    Add({metric, name, "-", LimitText(loaded.Limit), "", FailedText(loaded)});
    m_allPass = false;
    return;
  }
  bool wallPass = false;
  const std::string wallResult = WallResult(loaded, LoadedWallRatioGoal, wallPass);
  Add({metric, name, WallText(loaded), LimitText(loaded.Limit), Format("%.4f", loaded.WallRatio),
       wallResult});
  const bool besideQuiet = quiet != nullptr && quiet->AnyCompleted();
  if (besideQuiet)
    Add({"  the same without the load", name, Format("%.3f s, ratio %.4f", quiet->Wall, quiet->WallRatio), "",
         "", "info"});
  Add({"  excess: simulated line / tool", name,
       Format("%.3f s (answers late) / %.3f s (reactions in byte exchanges %.3f)", loaded.LineLate,
              loaded.ToolExcess, loaded.ReactionSum),
       Format("tool alone: %.4f", 1.0 + loaded.ToolExcess / loaded.Limit.Seconds), "", "info"});
  Add({"  reaction: answer -> next byte on line", name, SpreadText(loaded.LineReactions, true),
       besideQuiet ? "quiet p99 " + Milliseconds(quiet->LineReactions.P99) : "", "", "info"});
  Add({"  CPU of the program / wall", name, Percent(loaded.ToolCpu), "", "", "info"});
  Add({"  machine busy during the run", name,
       "all cores " + Percent(loaded.BusyAllCores) + ", other processes " + Percent(loaded.BusyOthers) +
           Format("; %s preempted %.0f times",
                  loaded.Front == EFrontEnd::Windows ? "its main thread" : "the program",
                  loaded.ToolPreempted),
       "", "", "info"});
  Add({"  bytes on the line, polls (panel log)", name,
       LogBytesText(loaded) + Format("; %d unanswered polls", loaded.IgnoredPolls), "limit counts the same",
       "",
       loaded.BytesMatch && loaded.ReadBackMatch && loaded.PollsMatch
           ? "match"
           : BytesResult(loaded) + ", polls " + PollResult(loaded)});
  m_allPass = m_allPass && wallPass;
}

void TBenchTable::AddFloor(const TFloorSummary& floor) {
  if (!floor.Measured) {
    Add({"Reaction floor: bare echo through a pty", "-", "not measured: " + floor.Why, "", "", "info"});
    return;
  }
  Add({"Reaction floor: bare echo through a pty", "-", SpreadText(floor.Turnarounds, true), "", "", "info"});
  Add({Format("  turnarounds over %.0f ms", ReactionP99Target * 1e3), "-",
       Format("%zu of %zu", floor.Over, floor.Turnarounds.Count), "", "", "info"});
}

void TBenchTable::AddPanelsAtOnce(const TPanelsAtOnceFigures& run, panelmodels::EModel path,
                                  const TLineLimit& limit) {
  const std::string metric =
      Format("%d panel%s at once (terminal program): each wall time", run.Count, run.Count == 1 ? "" : "s");
  std::vector<double> walls;
  for (double wall : run.Walls)
    if (wall >= 0) walls.push_back(wall);
  if (walls.empty()) {
    Add({metric, PathName(path), "-", LimitText(limit), "", "FAIL: " + run.Outcome});
    m_allPass = false;
    return;
  }
  const double worst = Worst(walls);
  const double ratio = worst / limit.Seconds;
  const bool wallPass = run.Completed && ratio <= PanelsAtOnceWallRatioGoal;
  std::string result = std::string(Verdict(wallPass)) + Format(" (each <= %.2f)", PanelsAtOnceWallRatioGoal);
  if (!run.Completed) result += "; " + run.Outcome;
  Add({metric, PathName(path),
       Format("worst %.3f s, best %.3f s (%zu of %d completed)", worst,
              *std::min_element(walls.begin(), walls.end()), walls.size(), run.Count),
       LimitText(limit), Format("%.4f", ratio), result});
  const double cpu = run.CpuSeconds / run.ProgramSeconds;
  const double cpuGoal = PanelsAtOnceCpuGoalFor(run.Count);
  const bool cpuPass = cpu <= cpuGoal;
  Add({"  CPU of all the program's processes / wall", PathName(path),
       Percent(cpu) + Format(" of one core (%.3f s in %.3f s)", run.CpuSeconds, run.ProgramSeconds),
       Format("<= %.0f %% of one core", cpuGoal * 100), "", Verdict(cpuPass)});
  m_allPass = m_allPass && wallPass && cpuPass;
}

void TBenchTable::Print() const {
  const TRow header{"Metric", "Path", "Measured", "Limit / target", "Ratio", "Result"};
  const auto cells = [](const TRow& row) {
    return std::vector<const std::string*>{&row.Metric, &row.Path,  &row.Measured,
                                           &row.Limit,  &row.Ratio, &row.Result};
  };
  std::vector<std::size_t> widths(6, 0);
  const auto widen = [&](const TRow& row) {
    const auto texts = cells(row);
    for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = std::max(widths[i], texts[i]->size());
  };
  widen(header);
  for (const TRow& row : m_rows) widen(row);
  const auto print = [&](const TRow& row) {
    const auto texts = cells(row);
    std::printf("|");
    for (std::size_t i = 0; i < widths.size(); ++i)
      std::printf(" %-*s |", static_cast<int>(widths[i]), texts[i]->c_str());
    std::printf("\n");
  };
  print(header);
  std::printf("|");
  for (std::size_t width : widths) std::printf("%s|", std::string(width + 2, '-').c_str());
  std::printf("\n");
  for (const TRow& row : m_rows) print(row);
}

void PrintLimits(const TOptions& options) {
  std::vector<bool> settings;
  if (options.VerifyOff) settings.push_back(false);
  if (options.VerifyOn) settings.push_back(true);
  for (panelmodels::EModel path : options.Paths) {
    for (bool verify : settings) {
      const TLineLimit limit = ComputeLineLimit(path, options.Times, verify);
      std::printf("%s%s: %.3f s (bytes %.3f s, pauses and waits %.3f s)\n", PathName(path),
                  verify ? " with --verify" : "", limit.Seconds, limit.WireSeconds, limit.WaitSeconds);
      for (const auto& stage : limit.Stages)
        std::printf("  %-28s %9.3f s\n", stage.Name.c_str(), stage.Seconds);
      std::printf("  %-28s %s\n", "bytes per speed", BytesText(WithoutIdle(limit.Bytes)).c_str());
      std::printf("  %-28s %d unanswered, %d nudges\n", "polls while restarting", limit.FailedPolls,
                  limit.Nudges);
      if (verify) std::printf("  %-28s %s\n", "read back", ReadBackLimitText(limit.ReadBack).c_str());
    }
  }
}
