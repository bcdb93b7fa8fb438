#include "PanelProcess.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

using TClock = std::chrono::steady_clock;

constexpr auto PublishTimeout = std::chrono::seconds(10);

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// Waits in the kernel until `link` exists in its folder, the process ends, or the time-out.
bool AwaitLink(const std::filesystem::path& link, const TChild& child, std::string& why) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch >= 0) inotify_add_watch(watch, link.parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
  const auto deadline = TClock::now() + PublishTimeout;
  bool found = false;
  for (;;) {
    std::error_code ignored;
    if (std::filesystem::is_symlink(link, ignored)) {
      found = true;
      break;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
    if (left.count() <= 0) {
      why = "the simulated panel did not publish its port within 10 s";
      break;
    }
    pollfd entries[2] = {{child.EndFd(), POLLIN, 0}, {watch, POLLIN, 0}};
    // Without inotify the folder is looked at every 10 ms.
    poll(entries, 2, watch >= 0 ? static_cast<int>(left.count()) : 10);
    if (entries[0].revents != 0) {
      why = "the simulated panel ended at its start";
      break;
    }
    char events[4096];
    while (watch >= 0 && read(watch, events, sizeof events) > 0) {
    }
  }
  if (watch >= 0) close(watch);
  return found;
}

}  // namespace

bool TPanelProcess::Start(const TPanelSetup& setup, std::string& why) {
  m_setup = setup;
  const std::vector<std::string> args{"--identity",
                                      panelmodels::SampleIdentity(setup.Path),
                                      "--wire-time",
                                      "--port-dir",
                                      setup.PortDir.string(),
                                      "--com",
                                      std::to_string(setup.Com),
                                      "--erase-seconds",
                                      Number(setup.Times.EraseSeconds),
                                      "--restart-seconds",
                                      Number(setup.Times.RestartSeconds),
                                      "--reply-delay",
                                      Number(setup.Times.ReplyDelaySeconds),
                                      "--adapter-latency",
                                      Number(setup.AdapterLatencySeconds * 1e3),
                                      "--log",
                                      setup.LogFile.string()};
  {
    // The panel's line keeps its byte times to the nanosecond; the programs measured are started
    // after this with the default slack.
    const TPreciseThreads precise;
    if (!m_child.Start({setup.Program, args, ChildEnvironment({}), setup.Output}, why)) return false;
  }
  return AwaitLink(setup.PortDir / ("com" + std::to_string(setup.Com)), m_child, why);
}

bool TPanelProcess::Stop(std::string& why) {
  m_child.Stop();
  if (!m_child.ExitedWith(0)) {
    why = "the simulated panel ended with " + m_child.EndText();
    return false;
  }
  auto log = panelsim::ReadLogFile(m_setup.LogFile, why);
  if (!log) return false;
  m_log = std::move(*log);
  return true;
}

std::string UpgradedVersion(panelmodels::EModel path) {
  return panelmodels::ModelInfo(path).TargetVersion;
}
