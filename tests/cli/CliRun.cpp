/*
 * Starts the terminal program with posix_spawn against simulated panels and gathers its output,
 * exit code and running time. A bench creates a temporary folder, publishes panels in it and
 * passes its location to the child in environment variables. Run connects the child by pipes,
 * RunOnTerminal by a pseudo-terminal; in both, a second thread drains the output while the test's
 * callback drives the program, and the child is reaped once that thread has finished. Output the
 * callback may wait for is shared under a mutex and announced through a condition variable.
 */
#include "CliRun.h"

#include "TimingEvidence.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

TCliBench::TCliBench() {
  char dirTemplate[] = "/tmp/uze-cli-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_dir = dirTemplate;
  fs::create_directories(PortDir());
  StateHome = StateDir().string();
}

TCliBench::~TCliBench() {
  // Panels stop first, because their ports are published inside the folder removed next.
  for (auto& panel : Panels) panel->Stop();
  std::error_code ignored;
  fs::remove_all(m_dir, ignored);
}

panelsim::TPanelSim& TCliBench::AddPanel(const std::string& model, int com, const std::string& version) {
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity(model, version);
  config.Auto = true;
  // Each simulator lives behind its own pointer, so the reference returned here stays valid when
  // later calls make the vector grow.
  Panels.push_back(std::make_unique<panelsim::TPanelSim>(config));
  Panels.back()->Publish(PortDir(), com);
  return *Panels.back();
}

std::vector<char*> TCliBench::Argv(const std::vector<std::string>& args,
                                   std::vector<std::string>& argStrings) const {
  argStrings = {Program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argStrings is complete, since a later insertion could move the
  // strings.
  for (auto& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

std::vector<char*> TCliBench::EnvironmentOf(std::vector<std::string>& envStrings,
                                            const std::vector<std::string>& args) const {
  envStrings.clear();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("UZE_PORT_DIR=", 0) == 0 || text.rfind("XDG_STATE_HOME=", 0) == 0 ||
        text.rfind("UZE_SLEEP_SCALE=", 0) == 0 || text.rfind("UZE_TRACE=", 0) == 0)
      continue;
    // A variable that Environment sets replaces the inherited one.
    const std::string name = text.substr(0, text.find('=') + 1);
    // The name keeps its '=', so an entry FOOBAR=1 in Environment does not remove an inherited
    // FOO=2.
    if (std::any_of(Environment.begin(), Environment.end(),
                    [&name](const std::string& set) { return set.rfind(name, 0) == 0; }))
      continue;
    envStrings.push_back(text);
  }
  // The trace of the line, for the timing evidence of a failed test: the one the run asks for, or
  // one of the evidence's own.
  const auto traceOption = std::find_if(args.begin(), args.end(), [](const std::string& arg) {
    return arg == "--trace" || arg.rfind("--trace=", 0) == 0;
  });
  const auto traceVariable = std::find_if(Environment.begin(), Environment.end(), [](const std::string& set) {
    return set.rfind("UZE_TRACE=", 0) == 0;
  });
  // The command line wins over Environment. Both "--trace FILE" and "--trace=FILE" (a prefix of 8
  // characters) are read; a last "--trace" with nothing after it registers no file.
  if (traceOption != args.end()) {
    const std::string file = *traceOption == "--trace"
                                 ? (traceOption + 1 != args.end() ? *(traceOption + 1) : "")
                                 : traceOption->substr(8);
    if (!file.empty()) timingevidence::AddProgramTrace(file, "uze-upgrade-cli");
  } else if (traceVariable != Environment.end()) {
    timingevidence::AddProgramTrace(traceVariable->substr(10), "uze-upgrade-cli");
  } else {
    envStrings.push_back("UZE_TRACE=" + timingevidence::ProgramTrace("uze-upgrade-cli").string());
  }
  envStrings.push_back("UZE_PORT_DIR=" + PortDir().string());
  envStrings.push_back("XDG_STATE_HOME=" + StateHome);
  envStrings.push_back("UZE_SLEEP_SCALE=" + SleepScale);
  envStrings.insert(envStrings.end(), Environment.begin(), Environment.end());
  std::vector<char*> envp;
  for (auto& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  return envp;
}

TCliOutcome TCliBench::Run(const std::vector<std::string>& args, const std::string& input,
                           const std::function<void(pid_t, int)>& during) {
  std::vector<std::string> argStrings;
  const std::vector<char*> argv = Argv(args, argStrings);
  std::vector<std::string> envStrings;
  const std::vector<char*> envp = EnvironmentOf(envStrings, args);

  int in[2], out[2], err[2];
  // Close-on-exec keeps the pipe ends out of the program except where dup2 places them on
  // descriptors 0 to 2. An inherited copy of in[1] would keep the program's input from ending.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  // With OutputFile set, the program does not get the out pipe. Its write end is closed below, so
  // the collector sees that stream end at once and WaitForOutput has nothing to find.
  if (OutputFile.empty()) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // A process group of its own, as a shell gives a job: a signal to the group reaches its children.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered like the child's pid, which is why kill(-pid) below
  // addresses the whole group.
  posix_spawnattr_setpgroup(&attributes, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While the parent still held out[1] or err[1], the collector would not see end of file and join
  // would hang.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) throw std::runtime_error("posix_spawn failed");

  // The output is collected on a thread of its own, so that `during` can wait for what the program
  // printed (WaitForOutput).
  {
    std::lock_guard lock(m_outputMutex);
    m_out.clear();
  }
  TCliOutcome outcome;
  std::thread collector([&] {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      for (int k = 0; k < 2; ++k) {
        if (fds[k].fd < 0 || fds[k].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
        if (n > 0) {
          (k == 0 ? outcome.Out : outcome.Err).append(buffer, static_cast<std::size_t>(n));
          if (k == 0) {
            std::lock_guard lock(m_outputMutex);
            m_out.append(buffer, static_cast<std::size_t>(n));
          }
          m_outputChanged.notify_all();
        } else {
          close(fds[k].fd);
          // poll skips negative descriptors, so a finished stream drops out while the other is
          // still read. A stream ends when the last process holding its write end lets go, which
          // may be a child of the program.
          fds[k].fd = -1;
          --open;
        }
      }
    }
  });
  // Sent after the collector has started: a program that prints a lot before reading would
  // otherwise block on a full output pipe while this write blocks on a full input pipe.
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  if (during) {
    during(pid, in[1]);
    // A fatal failure left the program where the test stopped driving it: end it now.
    if (testing::Test::HasFatalFailure()) kill(-pid, SIGKILL);
  }
  // Input must end before join: a program that reads to the end of its input would otherwise keep
  // running, and the collector with it.
  close(in[1]);
  collector.join();
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A death by signal is kept apart from exit codes, which end at 255: SIGKILL, signal 9, gives
  // 1009.
  outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  if (!OutputFile.empty()) outcome.Out = FileText(OutputFile);
  return outcome;
}

bool TCliBench::WaitForOutput(const std::string& text, int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_outputMutex);
  // Counts matches that do not overlap, so "aa" occurs twice in "aaaa". Text split between two
  // reads is still found, as the search covers all output so far.
  return m_outputChanged.wait_for(lock, timeout, [&] {
    int found = 0;
    for (std::size_t at = m_out.find(text); at != std::string::npos;
         at = m_out.find(text, at + text.size())) {
      ++found;
    }
    return found >= count;
  });
}

std::string FileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TTerminal::TTerminal(int master) : m_master(master) {
  if (pipe2(m_stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Started last, since Read polls m_stop at once. From here on the reader owns the master and
  // closes it when it ends.
  m_reader = std::thread([this] { Read(); });
}

TTerminal::~TTerminal() {
  HangUp();
  close(m_stop[0]);
  close(m_stop[1]);
}

void TTerminal::Read() {
  for (;;) {
    pollfd fds[2] = {{m_master, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    char buffer[4096];
    const ssize_t n = read(m_master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: every holder of the terminal's side has let go
    std::lock_guard lock(m_mutex);
    m_output.append(buffer, static_cast<std::size_t>(n));
    m_changed.notify_all();
  }
  // The last close of the master hangs the terminal up.
  close(m_master);
}

std::string TTerminal::Output() const {
  std::lock_guard lock(m_mutex);
  return m_output;
}

bool TTerminal::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_output.find(text) != std::string::npos; });
}

void TTerminal::Type(const std::string& text) {
  (void)!write(m_master, text.data(), text.size());
}

void TTerminal::HangUp() {
  // After WaitForEnd or an earlier HangUp the reader is joined and the master closed already.
  // Otherwise the byte wakes poll, and join returns once the master is closed.
  if (!m_reader.joinable()) return;
  (void)!write(m_stop[1], "x", 1);
  m_reader.join();
}

void TTerminal::WaitForEnd() {
  if (m_reader.joinable()) m_reader.join();
}

TCliOutcome TCliBench::RunOnTerminal(const std::vector<std::string>& args,
                                     const std::function<void(pid_t, TTerminal&)>& during) {
  std::vector<std::string> argStrings;
  const std::vector<char*> argv = Argv(args, argStrings);
  std::vector<std::string> envStrings;
  const std::vector<char*> envp = EnvironmentOf(envStrings, args);

  // O_NOCTTY keeps the pseudo-terminal from becoming the test process's own controlling terminal;
  // O_CLOEXEC keeps the master out of the program, where an open copy would prevent the hang-up.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char slave[128] = {};
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, slave, sizeof slave) != 0)
    throw std::runtime_error("no pseudo-terminal");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opened by the leader of a new session, the terminal becomes its controlling terminal.
  posix_spawn_file_actions_addopen(&actions, 0, slave, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session leader also leads a new process group numbered like its pid, so kill(-pid) works
  // here as in Run.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    close(master);
    throw std::runtime_error("posix_spawn failed");
  }

  TCliOutcome outcome;
  {
    TTerminal terminal(master);
    if (during) during(pid, terminal);
    // A fatal failure left the program waiting for a technician who will not come: end it now.
    if (testing::Test::HasFatalFailure()) kill(-pid, SIGKILL);
    terminal.WaitForEnd();
    outcome.Out = terminal.Output();
  }
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return outcome;
}

std::vector<nlohmann::json> TCliBench::ReadLines(const fs::path& file) {
  std::vector<nlohmann::json> lines;
  // A file that does not exist gives no lines; a line that is not valid JSON makes parse throw.
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

std::vector<nlohmann::json> TCliBench::ReadRecords(const fs::path& file) {
  std::vector<nlohmann::json> records;
  // Attempts begun and not yet ended. For started A, progress A, ended A, the set gains A, is
  // checked for it and loses it, and one record is returned. A second started for A before its end
  // fails the test.
  std::set<std::string> started;
  for (const auto& line : ReadLines(file)) {
    if (line["kind"] == "started") {
      EXPECT_TRUE(started.insert(line["attempt"].get<std::string>()).second) << line;
    } else if (line["kind"] == "progress") {
      // Between its attempt's started and closing lines.
      EXPECT_EQ(started.count(line["attempt"].get<std::string>()), 1u) << "no started line before " << line;
    } else {
      EXPECT_EQ(line["kind"], "ended") << line;
      EXPECT_EQ(started.erase(line["attempt"].get<std::string>()), 1u) << "no started line before " << line;
      records.push_back(line);
    }
  }
  return records;
}

std::vector<nlohmann::json> TCliBench::StateLines() const {
  return ReadLines(fs::path(StateHome) / "uze-upgrade" / "upgrades.jsonl");
}

std::vector<nlohmann::json> TCliBench::StateRecords() const {
  return ReadRecords(fs::path(StateHome) / "uze-upgrade" / "upgrades.jsonl");
}

// The two clocks have unrelated origins, so the time point is carried over by its age: one taken 2
// s ago maps to the wall clock's present time minus 2 s.
std::chrono::system_clock::time_point WallTimeOf(panelsim::TClock::time_point time) {
  const auto wallNow = std::chrono::system_clock::now();
  const auto steadyNow = panelsim::TClock::now();
  return wallNow - std::chrono::duration_cast<std::chrono::system_clock::duration>(steadyNow - time);
}
std::string Sha256SumOf(const fs::path& file) {
  const std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char digest[65] = {};
  // sha256sum prints 64 hexadecimal digits before the file name, and only these are read. For a
  // file it cannot open it prints no digest, and the result is empty.
  const std::size_t n = fread(digest, 1, 64, pipe);
  pclose(pipe);
  return std::string(digest, n);
}
