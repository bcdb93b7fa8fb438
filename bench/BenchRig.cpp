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
#include <optional>
#include <stdexcept>
#include <utility>

#include "PanelSim.h"
#include "app/AppHooks.h"
#include "protocol/Gauge.h"
#include "serial/Platform.h"
#include "serial/Ports.h"
#include "upgrade/Upgrade.h"
#include "upgrade/UpgradeUi.h"

namespace {

constexpr int ComNumber = 1;
constexpr char CompletionCaption[] = "Firmware upgrade completed";

class TBenchGauge final : public TGauge {
 public:
  int Max() const override { return m_max; }
  int Progress() const override { return m_progress; }
  void SetMax(int max) override {
    m_max = std::max(0, max);
    m_progress = std::min(m_progress, m_max);
  }
  void SetProgress(int progress) override { m_progress = std::clamp(progress, 0, m_max); }
  void RepaintNow() override {}

 private:
  int m_max = 100;
  int m_progress = 0;
};

// The windows reduced to what the procedures read back: the port number and the gauge. Every
// modal window returns at once.
class TBenchUi final : public TUpgradeUi {
 public:
  std::string PortText() override { return std::to_string(ComNumber); }
  void SetStatusText(const std::string& text) override { Status = text; }
  void SetStatusColor(TStatusColor) override {}
  void RepaintStatus() override {}
  TGauge& Gauge() override { return m_gauge; }
  void RepaintMainWindow() override {}
  void EnableTimer2() override {}
  void ShowJumperInstructions() override {}
  bool TutorialVisible() override { return false; }
  void ShowTutorial() override {}
  void HideTutorial() override {}
  void RepaintTutorial() override {}
  void PlaceTutorialBesideMain(bool) override {}
  void TutorialStep1AtStart() override {}
  void TutorialStep3() override {}
  void TutorialIntro() override {}

  std::string Status;

 private:
  TBenchGauge m_gauge;
};

// The system's serial ports, noting when each write and each read returned.
class TStampingPlatform final : public TSerialPlatform {
 public:
  TStampingPlatform() : m_system(SystemSerialPlatform()) {
    Writes.reserve(8192);
    Reads.reserve(8192);
  }

  int32_t Open(const std::string& portName) override { return m_system.Open(portName); }
  bool GetState(int32_t handle, TDcb& dcb) override { return m_system.GetState(handle, dcb); }
  bool SetState(int32_t handle, const TDcb& dcb) override { return m_system.SetState(handle, dcb); }
  bool InQueue(int32_t handle, int32_t& count) override { return m_system.InQueue(handle, count); }
  bool Read(int32_t handle, uint8_t* buffer, std::size_t count) override {
    const bool read = m_system.Read(handle, buffer, count);
    Reads.push_back(std::chrono::steady_clock::now());
    return read;
  }
  bool Write(int32_t handle, const uint8_t* bytes, std::size_t count) override {
    const bool written = m_system.Write(handle, bytes, count);
    Writes.push_back(std::chrono::steady_clock::now());
    return written;
  }
  bool WaitForInput(int32_t handle, int32_t knownCount, double timeoutSeconds) override {
    return m_system.WaitForInput(handle, knownCount, timeoutSeconds);
  }
  bool Escape(int32_t handle, int function) override { return m_system.Escape(handle, function); }
  bool Drain(int32_t handle, double timeoutSeconds) override {
    return m_system.Drain(handle, timeoutSeconds);
  }
  bool Close(int32_t handle) override { return m_system.Close(handle); }
  uint32_t LineErrors(int32_t handle) override { return m_system.LineErrors(handle); }
  uint32_t LastError() override { return m_system.LastError(); }

  std::vector<TSteadyTime> Writes;
  std::vector<TSteadyTime> Reads;

 private:
  TSerialPlatform& m_system;
};

// Sets UZE_PORT_DIR for the lifetime of the object and puts back what was there.
class TPortDir {
 public:
  TPortDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "uze-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a directory in /tmp");
    m_dir = pattern;
    if (const char* old = std::getenv("UZE_PORT_DIR")) m_old = old;
    setenv("UZE_PORT_DIR", m_dir.c_str(), 1);
  }
  ~TPortDir() {
    if (m_old) {
      setenv("UZE_PORT_DIR", m_old->c_str(), 1);
    } else {
      unsetenv("UZE_PORT_DIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  TPortDir(const TPortDir&) = delete;
  TPortDir& operator=(const TPortDir&) = delete;
  const std::filesystem::path& Path() const { return m_dir; }

 private:
  std::filesystem::path m_dir;
  std::optional<std::string> m_old;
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

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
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

std::string ExpectedVersion(TBenchPath path) {
  switch (path) {
    case TBenchPath::T4BootLoader:
      return "2.13";
    case TBenchPath::Service:
      return "1.10";
    default:
      return "2.11";
  }
}

panelsim::TConfig PanelConfig(TBenchPath path, const TPanelTimes& times) {
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity(PathName(path), path == TBenchPath::Service ? "1.02" : "2.05");
  config.Auto = true;
  config.WireTime = true;
  config.EraseSeconds = times.EraseSeconds;
  config.RestartSeconds = times.RestartSeconds;
  config.ReplyDelaySeconds = times.ReplyDelaySeconds;
  return config;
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

// Starts the simulated panel with a timer slack of 1 ns on its thread, so that the simulated line
// delivers each byte when it is due rather than up to the kernel's default slack (50 us) later:
// the panel's thread inherits the slack of the thread that creates it. The calling thread, which
// runs the tool, gets its own slack back, so the tool runs as it does in the program.
std::unique_ptr<panelsim::TPanelSim> StartPanel(const panelsim::TConfig& config) {
  const int toolSlack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
  auto panel = std::make_unique<panelsim::TPanelSim>(config);
  if (toolSlack > 0) prctl(PR_SET_TIMERSLACK, toolSlack, 0, 0, 0);
  return panel;
}

}  // namespace

std::string RunWithBareUi() {
  TBenchUi ui;
  std::string lastNotice;
  SetNoticeHandler([&lastNotice](const std::string& caption, const std::string& text, int32_t) {
    lastNotice = caption + ": " + text;
    std::replace(lastNotice.begin(), lastNotice.end(), '\r', ' ');
  });
  SetMessagePump([] {});
  RunUpgrade(ui);
  SetNoticeHandler(nullptr);
  SetMessagePump(nullptr);
  return lastNotice.empty() ? "status line: " + ui.Status : lastNotice;
}

TRunFigures RunWholeUpgrade(TBenchPath path, const TPanelTimes& times, const TUpgradeDriver& drive) {
  TRunFigures figures;
  figures.Path = path;

  TPortDir portDir;
  const auto panel = StartPanel(PanelConfig(path, times));
  panel->Publish(portDir.Path(), ComNumber);

  TStampingPlatform platform;
  ResetPanelComm(&platform);

  const TCoreTimes coresBefore = ReadCoreTimes();
  const double processBefore = ProcessCpuSeconds();
  const double panelBefore = PanelThreadCpuSeconds();
  const double threadBefore = ThreadCpuSeconds();
  const long preemptedBefore = ThreadPreemptions();
  const auto start = std::chrono::steady_clock::now();

  figures.Outcome = drive();

  const auto end = std::chrono::steady_clock::now();
  const double threadAfter = ThreadCpuSeconds();
  const long preemptedAfter = ThreadPreemptions();
  const double panelAfter = PanelThreadCpuSeconds();
  const double processAfter = ProcessCpuSeconds();
  const TCoreTimes coresAfter = ReadCoreTimes();

  ClosePort();
  const std::vector<panelsim::TLogEntry> log = panel->Log();
  const std::string version = panel->Version();
  panel->Stop();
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
  figures.Completed = figures.Outcome.rfind(CompletionCaption, 0) == 0 && version == ExpectedVersion(path);
  figures.Log = AnalyseLog(log, platform.Writes, platform.Reads, times);
  if (!figures.Completed) figures.LogTail = DescribeLogTail(log, platform.Writes, start, end);
  return figures;
}
