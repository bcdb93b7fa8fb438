#include "PanelsAtOnce.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "BenchRig.h"
#include "PanelSim.h"

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

constexpr char CompletionCaption[] = "Firmware upgrade completed";
// Far beyond any path's limit: a program that hangs is ended.
constexpr auto ProgramTimeout = std::chrono::minutes(5);

double Seconds(TClock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// A private folder for the ports and the program's state, removed with everything in it.
class TScratchDir {
 public:
  TScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "uze-bench-panels-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a directory in /tmp");
    m_dir = pattern;
  }
  ~TScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  const std::filesystem::path& Path() const { return m_dir; }

 private:
  std::filesystem::path m_dir;
};

// Starts the program with its output on a pipe; returns its pid, or -1.
pid_t Launch(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, int& output) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    return -1;
  }
  output = pipeFds[0];
  return pid;
}

// This process's environment with the port and state folders replaced.
std::vector<std::string> ChildEnvironment(const std::filesystem::path& ports,
                                          const std::filesystem::path& state) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.starts_with("UZE_PORT_DIR=") || text.starts_with("XDG_STATE_HOME=")) continue;
    env.push_back(text);
  }
  env.push_back("UZE_PORT_DIR=" + ports.string());
  env.push_back("XDG_STATE_HOME=" + state.string());
  return env;
}

}  // namespace

TPanelsAtOnceFigures RunPanelsAtOnce(const std::string& program, int count, panelmodels::EModel path,
                                     const TPanelTimes& times) {
  TPanelsAtOnceFigures figures;
  figures.Count = count;
  figures.Walls.assign(static_cast<std::size_t>(count), -1.0);

  TScratchDir scratch;
  const std::filesystem::path ports = scratch.Path() / "ports";
  const std::filesystem::path state = scratch.Path() / "state";
  std::filesystem::create_directories(ports);
  std::filesystem::create_directories(state);

  std::vector<std::unique_ptr<panelsim::TPanelSim>> panels;
  std::vector<std::string> args;
  for (int com = 1; com <= count; ++com) {
    const TPreciseThreads precise;
    panels.push_back(std::make_unique<panelsim::TPanelSim>(BenchPanelConfig(path, times, {})));
    panels.back()->Publish(ports, com);
    args.push_back("--port");
    args.push_back(std::to_string(com));
  }
  args.push_back("--yes");

  const double cpuBefore = CpuSeconds(RUSAGE_CHILDREN);
  const auto start = TClock::now();
  int output = -1;
  const pid_t pid = Launch(program, args, ChildEnvironment(ports, state), output);
  if (pid < 0) {
    figures.Outcome = "cannot start " + program;
    return figures;
  }

  // Each panel's completion is the line "COMn: Firmware upgrade completed" the program prints; with
  // one panel the program runs it itself and prints the caption alone.
  std::string pending;
  for (;;) {
    const auto left = start + ProgramTimeout - TClock::now();
    if (left <= TClock::duration::zero()) {
      kill(pid, SIGTERM);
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
        if (line == "COM" + std::to_string(com) + ": " + CompletionCaption)
          figures.Walls[static_cast<std::size_t>(com - 1)] = Seconds(now - start);
      }
    }
  }
  close(output);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  figures.ProgramSeconds = Seconds(TClock::now() - start);
  figures.CpuSeconds = CpuSeconds(RUSAGE_CHILDREN) - cpuBefore;

  figures.Completed = figures.Outcome.empty();
  for (int com = 1; com <= count; ++com) {
    auto& panel = *panels[static_cast<std::size_t>(com - 1)];
    const std::string version = panel.Version();
    panel.Stop();
    if (figures.Walls[static_cast<std::size_t>(com - 1)] >= 0 && version == UpgradedVersion(path)) continue;
    if (figures.Completed)
      figures.Outcome = "COM" + std::to_string(com) + " did not complete (the panel reports " + version + ")";
    figures.Completed = false;
  }
  if (figures.Completed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    figures.Completed = false;
    figures.Outcome =
        "the program exited with " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return figures;
}
