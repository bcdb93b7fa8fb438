#include "PathSummary.h"

#include <algorithm>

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

TSpread Spread(const std::vector<double>& values) {
  return {values.size(), Median(values), Percentile(values, 0.99), Worst(values)};
}

TBytesBySpeed WithoutIdle(TBytesBySpeed bytes) {
  std::erase_if(bytes,
                [](const auto& entry) { return entry.second.ToPanel == 0 && entry.second.FromPanel == 0; });
  return bytes;
}

namespace {

double Sum(const std::vector<double>& values) {
  double sum = 0.0;
  for (double value : values) sum += value;
  return sum;
}

void Append(std::vector<double>& to, const std::vector<double>& values) {
  to.insert(to.end(), values.begin(), values.end());
}

}  // namespace

TPathSummary Summarise(EFrontEnd front, panelmodels::EModel path, const TLineSetup& line,
                       const TLineLimit& limit, const std::vector<TRunFigures>& runs) {
  TPathSummary summary;
  summary.Front = front;
  summary.Path = path;
  summary.Line = line;
  summary.Limit = limit;
  summary.Runs = runs.size();

  // One value per completed run, reduced to their medians below.
  std::vector<double> ratios, measured, technician, toolCpu, mainCpu, panelCpu, busy, others, preempted;
  std::vector<double> lineLate, adapterHold, toolExcess, reactionSums, overshootSums, readBackSeconds;
  // Every event of every completed run.
  std::vector<double> overshoots, lineReactions;
  std::map<panelsim::EExchange, std::vector<double>> byAnswer, byAnswerSums;
  const TBytesBySpeed limitBytes = WithoutIdle(limit.Bytes);

  for (const TRunFigures& run : runs) {
    if (!run.Completed) {
      if (summary.Failed++ == 0) summary.FirstFailure = run.Outcome;
      continue;
    }
    const TLogFigures& log = run.Log;
    const double tool = run.ToolSeconds();
    summary.Walls.push_back(tool);
    summary.Dialogs = run.Dialogs;
    summary.Keys += static_cast<std::size_t>(run.Dialogs + 1);
    summary.KeysSeen += static_cast<std::size_t>(run.KeysSeen);
    ratios.push_back(tool / limit.Seconds);
    measured.push_back(run.WallSeconds);
    technician.push_back(run.TechnicianSeconds);
    toolCpu.push_back(run.Cpu.Tool / tool);
    if (!std::isnan(run.Cpu.ToolMainThread)) mainCpu.push_back(run.Cpu.ToolMainThread / tool);
    panelCpu.push_back(run.Cpu.Panel / tool);
    busy.push_back(run.Busy.AllCores);
    others.push_back(run.Busy.Others);
    preempted.push_back(static_cast<double>(run.Busy.ToolPreempted));

    lineLate.push_back(log.PanelLateSeconds);
    adapterHold.push_back(log.AdapterHoldSeconds);
    toolExcess.push_back(tool - limit.Seconds - log.PanelLateSeconds - log.AdapterHoldSeconds);
    reactionSums.push_back(Sum(log.LineReactions));
    overshootSums.push_back(Sum(log.FramePauseOvershoots));
    readBackSeconds.push_back(log.ReadBackSeconds);

    Append(overshoots, log.FramePauseOvershoots);
    Append(lineReactions, log.LineReactions);
    for (const auto& [kind, reactions] : log.ReactionsByAnswer) {
      Append(byAnswer[kind], reactions);
      byAnswerSums[kind].push_back(Sum(reactions));
    }

    // Shown: the first run's counts, or the first that differs from the limit's.
    const TBytesBySpeed bytes = WithoutIdle(log.Bytes);
    const bool bytesMatch = bytes == limitBytes;
    if (summary.Walls.size() == 1 || (summary.BytesMatch && !bytesMatch)) summary.LogBytes = bytes;
    summary.BytesMatch = summary.BytesMatch && bytesMatch;
    const bool pollsMatch = log.IgnoredPolls == limit.FailedPolls + limit.Nudges;
    if (summary.Walls.size() == 1 || (summary.PollsMatch && !pollsMatch))
      summary.IgnoredPolls = log.IgnoredPolls;
    summary.PollsMatch = summary.PollsMatch && pollsMatch;
    const bool readBackMatch =
        log.ReadBackFrames == limit.ReadBack.Frames && log.ReadBackBytes == limit.ReadBack.Bytes;
    if (summary.Walls.size() == 1 || (summary.ReadBackMatch && !readBackMatch)) {
      summary.ReadBackFrames = log.ReadBackFrames;
      summary.ReadBackBytes = log.ReadBackBytes;
    }
    summary.ReadBackMatch = summary.ReadBackMatch && readBackMatch;
  }

  summary.Wall = Median(summary.Walls);
  summary.WallRatio = Median(ratios);
  summary.Measured = Median(measured);
  summary.Technician = Median(technician);
  summary.LineLate = Median(lineLate);
  summary.AdapterHold = Median(adapterHold);
  summary.ToolExcess = Median(toolExcess);
  summary.ReactionSum = Median(reactionSums);
  summary.PauseOvershoots = Spread(overshoots);
  summary.PauseFramesPerRun = summary.Walls.empty() ? 0 : overshoots.size() / summary.Walls.size();
  summary.PauseOvershootSum = Median(overshootSums);
  summary.ReadBackSeconds = Median(readBackSeconds);
  summary.ToolCpu = Median(toolCpu);
  summary.ToolMainThreadCpu = Median(mainCpu);
  summary.PanelCpu = Median(panelCpu);
  summary.LineReactions = Spread(lineReactions);
  for (const auto& [kind, reactions] : byAnswer)
    summary.ReactionsByAnswer[kind] = {Spread(reactions), Median(byAnswerSums[kind])};
  summary.BusyAllCores = Median(busy);
  summary.BusyOthers = Median(others);
  summary.ToolPreempted = Median(preempted);
  return summary;
}

TFloorSummary Summarise(const TFloorFigures& floor, double bound) {
  TFloorSummary summary;
  summary.Measured = floor.Measured;
  summary.Why = floor.Why;
  summary.Turnarounds = Spread(floor.Turnarounds);
  summary.Over = static_cast<std::size_t>(std::count_if(floor.Turnarounds.begin(), floor.Turnarounds.end(),
                                                        [bound](double t) { return t > bound; }));
  return summary;
}
