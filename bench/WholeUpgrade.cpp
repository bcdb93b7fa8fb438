/*
 * Runs one upgrade from an empty scratch folder to a filled TRunFigures. The panel starts first,
 * then any load, then the chosen front end, whose run is bracketed by two readings of the core
 * times. Once the program has ended the load is removed and the panel stopped, and only then is
 * the panel's log used to check the version and work out the line figures. A run that does not
 * complete returns its outcome with the tail of the output or log.
 */
#include "WholeUpgrade.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "CliRun.h"
#include "Machine.h"
#include "PanelProcess.h"
#include "Process.h"
#include "WindowRun.h"

namespace {

constexpr int ComNumber = 1;

// The last entries of the panel's log, times from the first entry, for a run that failed.
std::vector<std::string> DescribeLogTail(const std::vector<panelsim::TLoggedEntry>& log) {
  constexpr std::size_t TailEntries = 40;
  constexpr std::size_t ShownBytes = 8;
  std::vector<std::string> lines;
  if (log.empty()) return lines;
  const auto start = log.front().Entry.Time;
  // With 100 entries the listing begins at index 60, while its times still count from entry 0.
  const std::size_t first = log.size() > TailEntries ? log.size() - TailEntries : 0;
  for (std::size_t i = first; i < log.size(); ++i) {
    const panelsim::TLogEntry& entry = log[i].Entry;
    const char* direction = entry.Direction == panelsim::EDirection::ToPanel     ? "->panel"
                            : entry.Direction == panelsim::EDirection::FromPanel ? "<-panel"
                                                                                 : "  event";
    char head[96];
    std::snprintf(head, sizeof head, "%12.6f %6d %s %4zu bytes ",
                  std::chrono::duration<double>(entry.Time - start).count(), entry.Baud, direction,
                  entry.Bytes.size());
    lines.push_back(head + panelsim::HexBytes(entry.Bytes, ShownBytes) + " | " + entry.Text);
  }
  return lines;
}

// The version is the four characters at positions 8 to 11; an identity shorter than 12 gives an
// empty string.
std::string VersionOf(const std::string& identity) {
  return identity.size() >= 12 ? identity.substr(8, 4) : "";
}

}  // namespace

const char* FrontEndName(EFrontEnd front) {
  return front == EFrontEnd::Cli ? "terminal program" : "windowed program";
}

std::chrono::seconds RunTimeout(const TLineLimit& limit) {
  // Twice the limit, cut to whole seconds, plus a minute: a limit of 100.7 s gives 201 + 60 = 261
  // s.
  return std::chrono::seconds(static_cast<long>(limit.Seconds * 2) + 60);
}

TRunFigures RunWholeUpgrade(const TPrograms& programs, EFrontEnd front, panelmodels::EModel path,
                            const TPanelTimes& times, const TLineSetup& line) {
  TRunFigures figures;
  // Declared before the panel, so it is destroyed after it and the folder outlives the panel
  // object that uses it.
  const TScratchDir scratch("uze-bench");
  const TRunPlace place{scratch.Path(), scratch.Path() / "ports", scratch.Path() / "state"};
  std::filesystem::create_directories(place.Ports);
  std::filesystem::create_directories(place.State);

  TPanelProcess panel;
  std::string why;
  const TPanelSetup setup{programs.PanelSim,
                          path,
                          times,
                          line.AdapterLatencySeconds,
                          place.Ports,
                          ComNumber,
                          place.Scratch / "panel.log",
                          place.Scratch / "panel.out"};
  if (!panel.Start(setup, why)) {
    figures.Outcome = why;
    figures.LogTail = panel.OutputTail(20);
    return figures;
  }

  // The load starts after the panel and ends with the program's run.
  std::optional<TLoad> load;
  if (line.Load != ELoad::None) load.emplace(TLoadPlan{.Kind = line.Load});
  const TCoreTimes coresBefore = ReadCoreTimes();
  const auto timeout = RunTimeout(ComputeLineLimit(path, times, line.Verify));
  const TToolRun tool = front == EFrontEnd::Cli ? RunCliUpgrade(programs.Cli, place, line, timeout)
                                                : RunWindowUpgrade(programs.Windows, place, timeout);
  // Read before the load is removed, so the load's work counts in the busy time of the cores.
  const TCoreTimes coresAfter = ReadCoreTimes();
  load.reset();

  // The panel must be stopped before its log and processor time are used below; `why` holds the
  // reason if the log could not be read.
  const bool logRead = panel.Stop(why);
  const std::string version = VersionOf(panel.Log().Identity);

  figures.Outcome = tool.Outcome;
  figures.WallSeconds = tool.WallSeconds;
  figures.TechnicianSeconds = tool.TechnicianSeconds;
  figures.Dialogs = tool.Dialogs;
  figures.KeysSeen = tool.KeysSeen;
  figures.Cpu.Tool = tool.CpuSeconds;
  figures.Cpu.ToolMainThread = tool.MainThreadCpuSeconds;
  figures.Cpu.Panel = panel.CpuSeconds();
  figures.Busy.ToolPreempted = tool.Preempted;
  const double coreTotal = coresAfter.Total - coresBefore.Total;
  if (coreTotal > 0) {
    const double busy = coresAfter.Busy - coresBefore.Busy;
    figures.Busy.AllCores = busy / coreTotal;
    // The whole run's processor time is taken off, since the core readings span the program's
    // start too. An unmeasured NAN fails the comparison and counts as 0.
    const double program = tool.WholeCpuSeconds > 0.0 ? tool.WholeCpuSeconds : 0.0;
    // For example, 80 s of core time with 20 busy, 6 for the program and 2 for the panel, gives
    // 0.25 for AllCores and 12 / 80 = 0.15 for Others. The floor at 0 covers small differences
    // between the separate counts.
    figures.Busy.Others = std::max(0.0, busy - program - figures.Cpu.Panel) / coreTotal;
  }
  // The report alone is not enough: the panel's own log must be readable and name the expected
  // version. If the report came but either check fails, the outcome is replaced below; without a
  // report, the tool's own outcome stands.
  figures.Completed = tool.ReportSeen && logRead && version == UpgradedVersion(path);
  if (tool.ReportSeen && !logRead) figures.Outcome = why;
  if (tool.ReportSeen && logRead && version != UpgradedVersion(path))
    figures.Outcome = "the report came, but the panel reports version " + version;
  if (logRead) figures.Log = AnalyseLog(panel.Log().Entries, times, line.AdapterLatencySeconds > 0.0);
  if (!figures.Completed) {
    // The program's last output comes first, then the panel's entries.
    figures.LogTail = tool.OutputTail;
    for (const std::string& entry : DescribeLogTail(panel.Log().Entries)) figures.LogTail.push_back(entry);
  }
  return figures;
}
