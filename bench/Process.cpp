/*
 * Takes a child process from spawn to reaping and reads processor time and scheduling counts from
 * the kernel. A child goes through Start, then Wait or Stop; m_ended turns true only in Wait, once
 * wait4 has filled in status and usage, and ExitedWith and EndText rest on that flag. The /proc
 * readers take a bare pid and need the process to be still there. RunToEnd joins these steps for a
 * helper of which only the exit code matters.
 */
#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace {

int OpenPidFd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

TScratchDir::TScratchDir(const std::string& prefix) {
  // mkdtemp overwrites the six X's in place, so the folder's name is known only after the call and
  // m_dir is set last.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a directory in /tmp");
  m_dir = pattern;
}

TScratchDir::~TScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_dir, ignored);
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& set) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.starts_with("UZE_") || text.starts_with("XDG_STATE_HOME=")) continue;
    // The name keeps its '=': without it, PATHEXT=x in `set` would also drop an inherited PATH.
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& variable : set) replaced = replaced || variable.starts_with(name);
    if (!replaced) env.push_back(text);
  }
  // Added after the filter, so a UZE_ variable given in `set` reaches the child although inherited
  // ones are dropped.
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

TChild::~TChild() {
  // Stopping comes before the descriptors are closed, because Wait polls m_pidfd.
  if (m_pid > 0 && !m_ended) Stop(std::chrono::seconds(2));
  if (m_pidfd >= 0) close(m_pidfd);
  if (m_output >= 0) close(m_output);
}

// posix_spawn does not search PATH, so Program must be a path, and the child's environment is
// exactly Env: an empty one means no variables at all. After a failed spawn m_pid is -1, which
// makes Wait and Stop do nothing.
bool TChild::Start(const TSpawn& spawn, std::string& why) {
  int pipeFds[2] = {-1, -1};
  if (spawn.Output.empty() && pipe2(pipeFds, O_CLOEXEC) != 0) {
    why = "no pipe";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (spawn.Output.empty()) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, spawn.Output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // File actions run in the order they were added, so this copies the standard output set up just
  // above.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv{const_cast<char*>(spawn.Program.c_str())};
  for (const auto& arg : spawn.Args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : spawn.Env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const int error = posix_spawn(&m_pid, spawn.Program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end; otherwise a reader of OutputFd() would never see end of file.
  if (pipeFds[1] >= 0) close(pipeFds[1]);
  if (error != 0) {
    m_pid = -1;
    if (pipeFds[0] >= 0) close(pipeFds[0]);
    why = "cannot start " + spawn.Program + ": " + std::strerror(error);
    return false;
  }
  m_output = pipeFds[0];
  m_pidfd = OpenPidFd(m_pid);
  return true;
}

bool TChild::Wait(std::chrono::milliseconds timeout) {
  // A second wait4 on a reaped child would fail, so a known end is answered from the flag.
  if (m_ended) return true;
  if (m_pid <= 0) return false;
  if (m_pidfd >= 0) {
    pollfd entry{m_pidfd, POLLIN, 0};
    int ready;
    while ((ready = poll(&entry, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
    }
    if (ready == 0) return false;
  }
  // Without a pidfd (an old kernel) this blocks until the end, whatever the time-out.
  while (wait4(m_pid, &m_status, 0, &m_usage) < 0) {
    if (errno != EINTR) return false;
  }
  m_ended = true;
  return true;
}

void TChild::Stop(std::chrono::milliseconds grace) {
  if (m_pid <= 0 || m_ended) return;
  // An ended child keeps its pid until it is waited for, so neither signal can reach an unrelated
  // process.
  kill(m_pid, SIGTERM);
  if (Wait(grace)) return;
  kill(m_pid, SIGKILL);
  Wait(std::chrono::seconds(5));
}

bool TChild::ExitedWith(int code) const {
  return m_ended && WIFEXITED(m_status) && WEXITSTATUS(m_status) == code;
}

std::string TChild::EndText() const {
  if (!m_ended) return "still running";
  if (WIFEXITED(m_status)) return "exit code " + std::to_string(WEXITSTATUS(m_status));
  if (WIFSIGNALED(m_status)) return "killed by signal " + std::to_string(WTERMSIG(m_status));
  return "ended";
}

double CpuSeconds(const rusage& usage) {
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ProcessCpuSeconds(pid_t pid) {
  // Each thread's run time from the scheduler's count, in nanoseconds.
  std::error_code error;
  double nanoseconds = 0.0;
  bool any = false;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double thread = 0.0;
    // A thread can end between the listing and this read; it is skipped and the sum goes on.
    if (!(schedstat >> thread)) continue;
    nanoseconds += thread;
    any = true;
  }
  return any ? nanoseconds * 1e-9 : -1.0;
}

double MainThreadCpuSeconds(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  // This file covers the main thread alone. If it cannot be opened the start value stays and comes
  // out as -1 s.
  double nanoseconds = -1e9;
  schedstat >> nanoseconds;
  return nanoseconds * 1e-9;
}

long MainThreadPreemptions(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("nonvoluntary_ctxt_switches:"))
      return std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
  }
  return -1;
}

std::vector<std::string> FileTail(const std::filesystem::path& path, std::size_t lines) {
  std::ifstream file(path);
  std::deque<std::string> tail;
  std::string line;
  while (std::getline(file, line)) {
    tail.push_back(line);
    // Keeps at most `lines` entries in memory: with 2, a file of a, b, c leaves b, c; with 0 the
    // result is empty.
    if (tail.size() > lines) tail.pop_front();
  }
  return {tail.begin(), tail.end()};
}

bool RunToEnd(const std::string& program, const std::vector<std::string>& args,
              std::chrono::milliseconds timeout) {
  TChild child;
  std::string why;
  if (!child.Start({program, args, ChildEnvironment({}), "/dev/null"}, why)) return false;
  if (!child.Wait(timeout)) child.Stop(std::chrono::seconds(1));
  return child.ExitedWith(0);
}

TPreciseThreads::TPreciseThreads() : m_slack(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
  // The slack is set to 1 ns because 0 would select the thread's default instead.
  prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
}

TPreciseThreads::~TPreciseThreads() {
  // Slack belongs to the calling thread, so the object must be destroyed on the thread that made
  // it. A failed read left -1, which is not written back.
  if (m_slack > 0) prctl(PR_SET_TIMERSLACK, m_slack, 0, 0, 0);
}
