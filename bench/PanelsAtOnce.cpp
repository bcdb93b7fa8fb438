#include "PanelsAtOnce.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "PanelProcess.h"
#include "PanelSim.h"
#include "Process.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr char CompletionCaption[] = "Firmware upgrade completed";
// Far beyond any path's limit: a program that hangs is ended.
constexpr auto ProgramTimeout = std::chrono::minutes(5);

double Seconds(TClock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// A simulated panel of the path as the bench runs it: wire time on, a technician following the
// dialogs, the slow parts as given, on a plain line.
panelsim::TConfig PanelConfig(panelmodels::EModel path, const TPanelTimes& times) {
  panelsim::TConfig config;
  config.Identity = panelmodels::SampleIdentity(path);
  config.Auto = true;
  config.WireTime = true;
  config.EraseSeconds = times.EraseSeconds;
  config.RestartSeconds = times.RestartSeconds;
  config.ReplyDelaySeconds = times.ReplyDelaySeconds;
  return config;
}

}  // namespace

TPanelsAtOnceFigures RunPanelsAtOnce(const std::string& programPath, int count, panelmodels::EModel path,
                                     const TPanelTimes& times) {
  TPanelsAtOnceFigures figures;
  figures.Count = count;
  figures.Walls.assign(static_cast<std::size_t>(count), -1.0);

  const TScratchDir scratch("uze-bench-panels");
  const std::filesystem::path ports = scratch.Path() / "ports";
  const std::filesystem::path state = scratch.Path() / "state";
  std::filesystem::create_directories(ports);
  std::filesystem::create_directories(state);

  std::vector<std::unique_ptr<panelsim::TPanelSim>> panels;
  std::vector<std::string> args;
  for (int com = 1; com <= count; ++com) {
    const TPreciseThreads precise;
    panels.push_back(std::make_unique<panelsim::TPanelSim>(PanelConfig(path, times)));
    panels.back()->Publish(ports, com);
    args.push_back("--port");
    args.push_back(std::to_string(com));
  }
  args.push_back("--yes");

  TChild program;
  const auto start = TClock::now();
  if (!program.Start(
          {programPath, args,
           ChildEnvironment({"UZE_PORT_DIR=" + ports.string(), "XDG_STATE_HOME=" + state.string()}), ""},
          figures.Outcome))
    return figures;
  const int output = program.OutputFd();

  // Each panel's completion is the line "COMn: Firmware upgrade completed" the program prints; with
  // one panel the program runs it itself and prints the caption alone.
  std::string pending;
  // Each panel's last line, to say how an upgrade that did not complete ended.
  std::vector<std::string> lastLines(static_cast<std::size_t>(count));
  for (;;) {
    const auto left = start + ProgramTimeout - TClock::now();
    if (left <= TClock::duration::zero()) {
      program.Stop();
      figures.Outcome = "the program did not end";
      break;
    }
    pollfd entry{output, POLLIN, 0};
    const int ready =
        poll(&entry, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    if (ready <= 0) continue;
    char bytes[4096];
    const ssize_t got = read(output, bytes, sizeof bytes);
    if (got <= 0) break;
    const auto now = TClock::now();
    pending.append(bytes, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string line = pending.substr(0, end);
      if (count == 1 && line == CompletionCaption) figures.Walls[0] = Seconds(now - start);
      for (int com = 1; com <= count; ++com) {
        const std::string prefix = "COM" + std::to_string(com) + ": ";
        if (!line.starts_with(prefix)) continue;
        lastLines[static_cast<std::size_t>(com - 1)] = line.substr(prefix.size());
        if (line == prefix + CompletionCaption)
          figures.Walls[static_cast<std::size_t>(com - 1)] = Seconds(now - start);
      }
    }
  }
  // The program waits for its children, so its usage holds theirs.
  program.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(ProgramTimeout));
  program.Stop();
  figures.ProgramSeconds = Seconds(TClock::now() - start);
  figures.CpuSeconds = CpuSeconds(program.Usage());

  figures.Completed = figures.Outcome.empty();
  for (int com = 1; com <= count; ++com) {
    auto& panel = *panels[static_cast<std::size_t>(com - 1)];
    const std::string version = panel.Version();
    panel.Stop();
    if (figures.Walls[static_cast<std::size_t>(com - 1)] >= 0 && version == UpgradedVersion(path)) continue;
    if (figures.Completed) {
      figures.Outcome = "COM" + std::to_string(com) + " did not complete (the panel reports " + version + ")";
      const std::string& last = lastLines[static_cast<std::size_t>(com - 1)];
      if (!last.empty()) figures.Outcome += ", its last line: " + last;
    }
    figures.Completed = false;
  }
  if (figures.Completed && !program.ExitedWith(0)) {
    figures.Completed = false;
    figures.Outcome = "the program ended with " + program.EndText();
  }
  return figures;
}
