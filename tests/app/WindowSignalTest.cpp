// The windowed program, run as a process offscreen against the simulated panel, stopped by a
// signal: the run ends at its next safe point with the port closed, the attempt's started line is
// paired with a closing line that says "interrupted", and the program quits normally; without a
// run it quits at once. The program is the installed one's main with a technician's hands
// (DrivenProgram.cpp).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PanelSim.h"
#include "forms/Forms.h"
#include "records/UpgradeRecord.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using panelsim::EExchange;

namespace {

#ifdef UZE_DRIVEN_PROGRAM

// What a child process says on a pipe, line by line.
class TSaidLines {
 public:
  void Take(int fd) { m_fd = fd; }
  ~TSaidLines() {
    if (m_fd >= 0) close(m_fd);
  }
  // Waits until a line that begins with text has been said; false after timeout or at the end.
  bool WaitForLine(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (const std::string& line : Lines())
        if (line.compare(0, text.size(), text) == 0) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadFor(left)) return false;
    }
  }
  // The whole lines said so far, after reading what is there now.
  std::vector<std::string> Lines() {
    while (ReadFor(0ms)) {
    }
    std::vector<std::string> lines;
    for (std::size_t from = 0, end; (end = m_said.find('\n', from)) != std::string::npos; from = end + 1)
      lines.push_back(m_said.substr(from, end - from));
    return lines;
  }

 private:
  bool ReadFor(std::chrono::milliseconds wait) {
    pollfd entry{m_fd, POLLIN, 0};
    if (m_fd < 0 || poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buffer[512];
    const ssize_t n = read(m_fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    m_said.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int m_fd = -1;
  std::string m_said;
};

// Starts program with arguments and environment, its standard output into lines, its errors into
// errors; the process id, or -1.
pid_t Spawn(const std::vector<std::string>& arguments, std::vector<std::string> environment,
            TSaidLines& lines, const fs::path& errors) {
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = arguments;
  std::vector<char*> argv;
  for (auto& argument : args) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  lines.Take(out[0]);
  return spawned == 0 ? pid : -1;
}

// The environment of this process without the variables named.
std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& names) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (std::find(names.begin(), names.end(), text.substr(0, text.find('='))) == names.end())
      environment.push_back(text);
  }
  return environment;
}

// The driven program in a folder of its own: the panel's port and the state folder.
class TDrivenProgram {
 public:
  TDrivenProgram(bool start, bool answer) {
    char pattern[] = "/tmp/uze-window-signal-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    fs::create_directories(PortDir());
    m_start = start;
    m_answer = answer;
  }
  ~TDrivenProgram() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_pidfd >= 0) close(m_pidfd);
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }
  TDrivenProgram(const TDrivenProgram&) = delete;
  TDrivenProgram& operator=(const TDrivenProgram&) = delete;

  fs::path Dir() const { return m_dir; }
  fs::path PortDir() const { return m_dir / "ports"; }
  fs::path RecordFile() const { return m_dir / "state" / "uze-upgrade" / "upgrades.jsonl"; }

  // The session bus the program is to use (none unless given).
  void UseSessionBus(const std::string& address) { m_bus = address; }

  void Start() {
    std::vector<std::string> environment =
        EnvironmentWithout({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "UZE_TRACE", "UZE_PORT_DIR",
                            "XDG_STATE_HOME", "XDG_CONFIG_HOME", "DBUS_SESSION_BUS_ADDRESS"});
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    environment.push_back("UZE_PORT_DIR=" + PortDir().string());
    environment.push_back("XDG_STATE_HOME=" + (m_dir / "state").string());
    environment.push_back("XDG_CONFIG_HOME=" + (m_dir / "config").string());  // no user's settings
    environment.push_back(std::string("UZE_DRIVEN_START=") + (m_start ? "1" : "0"));
    environment.push_back(std::string("UZE_DRIVEN_ANSWER=") + (m_answer ? "1" : "0"));
    if (!m_bus.empty()) environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_bus);
    m_pid = Spawn({UZE_DRIVEN_PROGRAM}, environment, m_lines, m_dir / "stderr.txt");
    if (m_pid < 0) throw std::runtime_error("posix_spawn failed");
    m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    if (m_pidfd < 0) throw std::runtime_error("pidfd_open failed");
  }

  // Waits until the program has said a line that begins with text; false after timeout.
  bool WaitForLine(const std::string& text, std::chrono::milliseconds timeout) {
    return m_lines.WaitForLine(text, timeout);
  }

  void Signal(int signal) { kill(m_pid, signal); }

  // The exit status once the program has ended, or -1 when it is still running after timeout.
  int Wait(std::chrono::milliseconds timeout) {
    pollfd entry{m_pidfd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return -1;
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

  std::string Errors() const {
    std::ifstream in(m_dir / "stderr.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path m_dir;
  bool m_start = true;
  bool m_answer = true;
  std::string m_bus;
  pid_t m_pid = -1;
  int m_pidfd = -1;
  TSaidLines m_lines;
};

std::vector<json> Lines(const fs::path& file) {
  std::vector<json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

struct TStopCase {
  const char* Name;
  bool Start;   // the start arrow is pressed
  bool Answer;  // the modal windows are answered
  // Returns once the program is where the signal is to reach it.
  std::function<bool(TDrivenProgram&, panelsim::TPanelSim&)> Reached;
  int Signal;
  const char* LastStage;  // nullptr: no attempt, no record
  bool BootLoaderReached;
};

void PrintTo(const TStopCase& stop, std::ostream* out) {
  *out << stop.Name;
}

class WindowedProgramStop : public testing::TestWithParam<TStopCase> {};

TEST_P(WindowedProgramStop, EndsTheRunAtASafePointRecordsItAndQuits) {
  const TStopCase& stop = GetParam();
  TDrivenProgram program(stop.Start, stop.Answer);
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity("UZE32", "2.05");
  config.Auto = true;
  panelsim::TPanelSim panel(config);
  panel.Publish(program.PortDir(), 1);

  program.Start();
  ASSERT_TRUE(stop.Reached(program, panel)) << program.Errors();
  program.Signal(stop.Signal);
  // The exchange in flight ends within its time-out (at most 1.5 s); the rest is the record and the
  // program's end, with room for a busy machine.
  EXPECT_EQ(program.Wait(20s), 0) << "did not quit normally: " << program.Errors();

  // The started and closing lines; the progress lines between them belong to the same attempt.
  std::vector<json> lines;
  for (json& line : Lines(program.RecordFile())) {
    if (line["kind"] != "progress") {
      lines.push_back(std::move(line));
    } else if (!lines.empty()) {
      EXPECT_EQ(line["attempt"], lines[0]["attempt"]);
    }
  }
  if (stop.LastStage == nullptr) {
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(panel.ExchangeCount(EExchange::ServiceRead), 0u);
    return;
  }
  ASSERT_EQ(lines.size(), 2u) << program.Errors();
  EXPECT_EQ(lines[0]["kind"], "started");
  EXPECT_EQ(lines[0]["program"], "uze-upgrade");
  EXPECT_EQ(lines[0]["port"]["com"], 1);
  EXPECT_EQ(lines[1]["kind"], "ended");
  EXPECT_EQ(lines[1]["attempt"], lines[0]["attempt"]);
  EXPECT_EQ(lines[1]["outcome"], "interrupted");
  EXPECT_EQ(lines[1]["note"], stop.Signal == SIGTERM  ? "interrupted by SIGTERM"
                              : stop.Signal == SIGHUP ? "interrupted by SIGHUP"
                                                      : "interrupted by the end of the session");
  EXPECT_EQ(lines[1]["stages"].back()["name"], stop.LastStage);
  EXPECT_EQ(lines[1]["stages"].back()["outcome"], "interrupted");

  // The port is closed: the line is back at the speed the simulator keeps while nobody holds it.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(panel.LineBaud(), panelsim::IdleBaud);
  // Nothing half-sent: every block that reached the panel was whole.
  for (const auto& entry : panel.Log()) {
    if (entry.Direction == panelsim::EDirection::ToPanel && entry.Kind == EExchange::FlashBlock) {
      EXPECT_EQ(entry.Bytes.size(), 128u);
    }
  }
  EXPECT_LT(panel.ExchangeCount(EExchange::FlashBlock), 448u);
  EXPECT_EQ(panel.ExchangeCount(EExchange::LinkProbe) > 0, stop.BootLoaderReached);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, WindowedProgramStop,
    testing::Values(
        TStopCase{"SigtermMidFlash", true, true,
                  [](TDrivenProgram&, panelsim::TPanelSim& panel) {
                    return panel.WaitForExchange(EExchange::FlashBlock, 40, 60s);
                  },
                  SIGTERM, "flash", true},
        // The desktop session ends all the same (SIGUSR1: the session manager's end, to the driven
        // program): the run stops at its next safe point and says why.
        TStopCase{"SessionEndMidFlash", true, true,
                  [](TDrivenProgram&, panelsim::TPanelSim& panel) {
                    return panel.WaitForExchange(EExchange::FlashBlock, 40, 60s);
                  },
                  SIGUSR1, "flash", true},
        // The jumper window waits for the technician: it closes, is not taken for an answer (the
        // run ends in the jumper stage, never begins the link), and nothing reaches the boot loader.
        TStopCase{"SighupAtTheJumperWindow", true, false,
                  [](TDrivenProgram& program, panelsim::TPanelSim&) {
                    return program.WaitForLine("modal UZE Unit Firmware Upgrade 2.04", 60s);
                  },
                  SIGHUP, "jumpers", false},
        TStopCase{"SigtermWithoutARun", false, false,
                  [](TDrivenProgram& program, panelsim::TPanelSim&) {
                    return program.WaitForLine("window up", 60s);
                  },
                  SIGTERM, nullptr, false}),
    [](const testing::TestParamInfo<TStopCase>& info) { return std::string(info.param.Name); });

// A stop while the offer to recover a panel left halfway is up: the offer closes, no recovery
// starts, the program quits, and nothing more reaches the panel than the identity read that went
// unanswered.
TEST(WindowedProgramStopAtTheOffer, DeclinesTheRecoveryAndQuits) {
  TDrivenProgram program(true, false);
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity("UZER2", "2.05");
  config.Auto = true;
  config.FirmwareMissing = true;  // its last upgrade stopped in the flash download
  panelsim::TPanelSim panel(config);
  panel.Publish(program.PortDir(), 1);
  // That upgrade's lines, as the program wrote them on this computer.
  const std::string cut = "cccccccccccccccccccccccccccccccc";
  const std::string head = R"({"schema":"uze-upgrade-record","schema_version":3,"attempt":")" + cut +
                           R"(","program":"uze-upgrade","host":")" + HostName() +
                           R"(","start":"2026-12-17T09:00:00.000Z","port":{"com":1},)";
  fs::create_directories(program.RecordFile().parent_path());
  std::ofstream(program.RecordFile())
      << head << R"("kind":"started"})"
      << "\n"
      << head << R"("kind":"progress","stage":"link","model":"UZER2","path":"boot-loader-large"})"
      << "\n"
      << head << R"("kind":"ended","end":"2026-12-17T09:00:20.000Z","outcome":"transfer-failed",)"
      << R"("model":"UZER2","path":"boot-loader-large","failure":{"text":"Writing error"},)"
      << R"("stages":[{"name":"link"},{"name":"kernel"},{"name":"flash"}]})"
      << "\n";

  program.Start();
  ASSERT_TRUE(program.WaitForLine("modal Recover panel?", 60s)) << program.Errors();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(20s), 0) << "did not quit normally: " << program.Errors();

  // The failed identification is recorded; no recovery was started.
  std::vector<json> attempts;
  for (json& line : Lines(program.RecordFile())) {
    if (line["attempt"] != cut && line["kind"] == "ended") attempts.push_back(std::move(line));
  }
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0]["outcome"], "panel-not-identified");
  EXPECT_EQ(attempts[0]["recovery"], nullptr);
  EXPECT_EQ(panel.ExchangeCount(EExchange::LinkProbe), 0u);
  EXPECT_EQ(panel.ExchangeCount(EExchange::ServiceWrite), 0u);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(panel.LineBaud(), panelsim::IdleBaud);
}

// A private session bus in a folder, with the desktop portal's stand-in on it.
class TSessionBus {
 public:
  explicit TSessionBus(const fs::path& dir) {
    m_daemon = Spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
                      "--address=unix:path=" + (dir / "bus").string()},
                     EnvironmentWithout({}), m_daemonSaid, dir / "dbus.txt");
    if (m_daemon < 0 || !m_daemonSaid.WaitForLine("unix:", 10s)) return;
    m_address = m_daemonSaid.Lines().front();
    std::vector<std::string> environment = EnvironmentWithout({"DBUS_SESSION_BUS_ADDRESS"});
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_address);
    m_portal = Spawn({UZE_FAKE_PORTAL}, environment, m_portalSaid, dir / "portal.txt");
    m_ready = m_portal > 0 && m_portalSaid.WaitForLine("ready", 10s);
  }
  ~TSessionBus() {
    for (const pid_t pid : {m_portal, m_daemon}) {
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  TSessionBus(const TSessionBus&) = delete;
  TSessionBus& operator=(const TSessionBus&) = delete;

  bool Ready() const { return m_ready; }
  const std::string& Address() const { return m_address; }
  TSaidLines& Portal() { return m_portalSaid; }

 private:
  pid_t m_daemon = -1;
  pid_t m_portal = -1;
  TSaidLines m_daemonSaid;
  TSaidLines m_portalSaid;
  std::string m_address;
  bool m_ready = false;
};

// During a run the program asks the desktop, through its portal, not to end the session, with the
// reason the desktop shows; it gives that back once the run has ended and its record is closed.
TEST(WindowedProgramSession, AsksTheDesktopToWaitOnlyWhileTheRunWritesThePanel) {
  TDrivenProgram program(true, true);
  TSessionBus bus(program.Dir());
  ASSERT_TRUE(bus.Ready()) << "no private session bus (dbus-daemon)";
  program.UseSessionBus(bus.Address());
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity("UZE32", "2.05");
  config.Auto = true;
  panelsim::TPanelSim panel(config);
  panel.Publish(program.PortDir(), 1);

  program.Start();
  ASSERT_TRUE(panel.WaitForExchange(EExchange::FlashBlock, 40, 60s)) << program.Errors();
  const std::string handle = "/org/freedesktop/portal/desktop/request/1/t1";
  // Logging out (flag 1) inhibited, once, and not given back in the middle of the flash download.
  EXPECT_EQ(bus.Portal().Lines(),
            (std::vector<std::string>{"ready", "inhibit 1 " + handle + " " + Forms::SessionBlockReason}));

  ASSERT_TRUE(bus.Portal().WaitForLine("close ", 120s)) << program.Errors();
  EXPECT_EQ(bus.Portal().Lines().back(), "close " + handle);
  // Given back after the attempt's closing line, which the run writes before it returns.
  const std::vector<json> lines = Lines(program.RecordFile());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["kind"], "ended");
  EXPECT_EQ(lines.back()["outcome"], "upgraded");
  EXPECT_TRUE(panel.FirmwareWhole());
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(20s), 0) << program.Errors();
}

#endif

}  // namespace
