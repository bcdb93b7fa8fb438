#include "BenchRig.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "PanelSim.h"
#include "UpgradeRig.h"
#include "app/LineTrace.h"
#include "serial/Platform.h"
#include "serial/Ports.h"

namespace {

constexpr int ComNumber = 1;
constexpr char CompletionCaption[] = "Firmware upgrade completed";

// The system's serial ports, noting when each write and each read returned.
class TStampingPlatform final : public TPlatformDecorator {
 public:
  explicit TStampingPlatform(TSerialPlatform& inner) : TPlatformDecorator(inner) {
    Writes.reserve(8192);
    Reads.reserve(8192);
  }

  bool Read(int32_t handle, uint8_t* buffer, std::size_t count) override {
    const bool read = Inner().Read(handle, buffer, count);
    Reads.push_back(std::chrono::steady_clock::now());
    return read;
  }
  bool Write(int32_t handle, const uint8_t* bytes, std::size_t count) override {
    const bool written = Inner().Write(handle, bytes, count);
    Writes.push_back(std::chrono::steady_clock::now());
    return written;
  }

  std::vector<TSteadyTime> Writes;
  std::vector<TSteadyTime> Reads;
};

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Run time of the simulated panel's thread so far, from the scheduler's own count (nanoseconds);
// 0 when the thread is not found.
double PanelThreadCpuSeconds() {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != panelsim::TPanelSim::ThreadName) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    double nanoseconds = 0.0;
    if (schedstat >> nanoseconds) return nanoseconds * 1e-9;
  }
  return 0.0;
}

// Busy and total time of all cores so far, in seconds, from the first line of /proc/stat.
struct TCoreTimes {
  double Busy = 0.0;
  double Total = 0.0;
};

long ThreadPreemptions() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nivcsw;
}

TCoreTimes ReadCoreTimes() {
  std::ifstream stat("/proc/stat");
  std::string label;
  double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  if (!(stat >> label >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal)) return {};
  const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  const double busy = user + nice + system + irq + softirq + steal;
  return {busy * tick, (busy + idle + iowait) * tick};
}

// The last entries of the panel's log, times from the start of the run, for a run that failed.
std::vector<std::string> DescribeLogTail(const std::vector<panelsim::TLogEntry>& log,
                                         const std::vector<TSteadyTime>& writes,
                                         std::chrono::steady_clock::time_point start,
                                         std::chrono::steady_clock::time_point end) {
  constexpr std::size_t TailEntries = 40;
  constexpr std::size_t ShownBytes = 8;
  std::vector<std::string> lines;
  const std::size_t first = log.size() > TailEntries ? log.size() - TailEntries : 0;
  for (std::size_t i = first; i < log.size(); ++i) {
    const panelsim::TLogEntry& entry = log[i];
    const char* direction = entry.Direction == panelsim::EDirection::ToPanel     ? "->panel"
                            : entry.Direction == panelsim::EDirection::FromPanel ? "<-panel"
                                                                                 : "  event";
    char head[96];
    std::snprintf(head, sizeof head, "%12.6f %6d %s %4zu bytes ",
                  std::chrono::duration<double>(entry.Time - start).count(), entry.Baud, direction,
                  entry.Bytes.size());
    lines.push_back(head + panelsim::HexBytes(entry.Bytes, ShownBytes) + " | " + entry.Text);
  }
  const auto since = [start](TSteadyTime time) {
    return std::chrono::duration<double>(time - start).count();
  };
  std::string last = "the tool's last writes returned at";
  for (std::size_t i = writes.size() > 3 ? writes.size() - 3 : 0; i < writes.size(); ++i) {
    char text[32];
    std::snprintf(text, sizeof text, " %.6f", since(writes[i]));
    last += text;
  }
  char ended[64];
  std::snprintf(ended, sizeof ended, "; the run ended at %.6f", since(end));
  lines.push_back(last + ended);
  return lines;
}

std::unique_ptr<TUpgradeRig> StartRig(panelsim::TConfig config) {
  const TPreciseThreads precise;
  return std::make_unique<TUpgradeRig>(std::move(config), ComNumber);
}

class TBareDriver final : public TUpgradeDriver {
 public:
  explicit TBareDriver(TUpgradeRig& rig) : m_rig(rig) {}

  std::string Run() override {
    m_rig.Run();
    const std::vector<TNotice>& notices = m_rig.Ui.Notices;
    if (notices.empty()) return "status line: " + m_rig.Ui.StatusText;
    std::string last = notices.back().Caption + ": " + notices.back().Text;
    std::replace(last.begin(), last.end(), '\r', ' ');
    return last;
  }

 private:
  TUpgradeRig& m_rig;
};

}  // namespace

panelsim::TConfig BenchPanelConfig(panelmodels::EModel path, const TPanelTimes& times,
                                   const TLineSetup& line) {
  panelsim::TConfig config;
  config.Identity = panelmodels::SampleIdentity(path);
  config.Auto = true;
  config.WireTime = true;
  config.EraseSeconds = times.EraseSeconds;
  config.RestartSeconds = times.RestartSeconds;
  config.ReplyDelaySeconds = times.ReplyDelaySeconds;
  config.AdapterLatencySeconds = line.AdapterLatencySeconds;
  return config;
}

std::string UpgradedVersion(panelmodels::EModel path) {
  return panelmodels::ModelInfo(path).TargetVersion;
}

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TPreciseThreads::TPreciseThreads() : m_slack(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
  prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
}

TPreciseThreads::~TPreciseThreads() {
  if (m_slack > 0) prctl(PR_SET_TIMERSLACK, m_slack, 0, 0, 0);
}

std::unique_ptr<TUpgradeDriver> MakeBareDriver(TUpgradeRig& rig) {
  return std::make_unique<TBareDriver>(rig);
}

TRunFigures RunWholeUpgrade(panelmodels::EModel path, const TPanelTimes& times, const TLineSetup& line,
                            const TDriverFactory& makeDriver) {
  TRunFigures figures;
  // With the trace on, the stamps are taken above it, where the procedures' calls arrive.
  const std::string tracePath = "/tmp/uze-bench-trace-" + std::to_string(getpid()) + ".txt";
  if (line.Traced) {
    std::string error;
    if (!StartLineTrace(tracePath, error)) std::fprintf(stderr, "uze-bench: no trace: %s\n", error.c_str());
  }
  TStampingPlatform platform(DefaultSerialPlatform());
  const std::unique_ptr<TUpgradeRig> rig = StartRig(BenchPanelConfig(path, times, line));
  // The windows reset PanelComm as they are made: the stamping platform goes in after them.
  std::unique_ptr<TUpgradeDriver> driver = makeDriver(*rig);
  ResetPanelComm(&platform);

  const TCoreTimes coresBefore = ReadCoreTimes();
  const double processBefore = CpuSeconds(RUSAGE_SELF);
  const double panelBefore = PanelThreadCpuSeconds();
  const double threadBefore = ThreadCpuSeconds();
  const long preemptedBefore = ThreadPreemptions();
  const auto start = std::chrono::steady_clock::now();

  figures.Outcome = driver->Run();

  const auto end = std::chrono::steady_clock::now();
  const double threadAfter = ThreadCpuSeconds();
  const long preemptedAfter = ThreadPreemptions();
  const double panelAfter = PanelThreadCpuSeconds();
  const double processAfter = CpuSeconds(RUSAGE_SELF);
  const TCoreTimes coresAfter = ReadCoreTimes();

  ClosePort();
  if (line.Traced) {
    StopLineTrace();
    std::remove(tracePath.c_str());
  }
  const std::vector<panelsim::TLogEntry> log = rig->Panel.Log();
  const std::string version = rig->Panel.Version();
  rig->Panel.Stop();
  driver.reset();
  ResetPanelComm();

  figures.WallSeconds = std::chrono::duration<double>(end - start).count();
  const double process = processAfter - processBefore;
  figures.Cpu.ToolThread = threadAfter - threadBefore;
  figures.Cpu.Panel = panelAfter - panelBefore;
  figures.Cpu.Tool = std::max(0.0, process - figures.Cpu.Panel);
  figures.Busy.ToolPreempted = preemptedAfter - preemptedBefore;
  const double coreTotal = coresAfter.Total - coresBefore.Total;
  if (coreTotal > 0) {
    const double busy = coresAfter.Busy - coresBefore.Busy;
    figures.Busy.AllCores = busy / coreTotal;
    figures.Busy.Others = std::max(0.0, busy - process) / coreTotal;
  }
  figures.Completed = figures.Outcome.rfind(CompletionCaption, 0) == 0 && version == UpgradedVersion(path);
  // Through an adapter an answer's last byte waits for the latency timer's next tick, unless it
  // completes a USB packet, which goes at once.
  const TReachedTool reachedTool = [&panel = rig->Panel, &line](const panelsim::TLogEntry& answer) {
    if (line.AdapterLatencySeconds <= 0.0 || answer.Bytes.size() % panelsim::AdapterPacketBytes == 0)
      return answer.Time;
    return panel.AdapterTickAfter(answer.Time);
  };
  figures.Log = AnalyseLog(log, platform.Writes, platform.Reads, times, reachedTool);
  if (!figures.Completed) figures.LogTail = DescribeLogTail(log, platform.Writes, start, end);
  return figures;
}
