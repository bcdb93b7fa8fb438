#pragma once
// The bench's child processes: the simulated panel, the programs it measures, and xdotool. Each is
// started with posix_spawn, its output in a file or on a pipe, and waited for in the kernel (a
// pidfd becomes readable when the process ends); its processor time comes from wait4 once it has
// ended, or from /proc while it runs.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// A private folder (ports, state, logs) in the temporary directory, removed with everything in it.
class TScratchDir {
 public:
  explicit TScratchDir(const std::string& prefix);
  ~TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  const std::filesystem::path& Path() const { return m_dir; }

 private:
  std::filesystem::path m_dir;
};

// The environment of a program the bench starts: this process's, less every UZE_ variable and
// XDG_STATE_HOME (a program measured reads no setting the bench did not choose), plus `set`
// ("NAME=value", replacing what is there).
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& set);

struct TSpawn {
  std::string Program;
  std::vector<std::string> Args;
  std::vector<std::string> Env;
  // Standard output and error go to this file; empty: onto a pipe (OutputFd()).
  std::filesystem::path Output;
};

class TChild {
 public:
  TChild() = default;
  ~TChild();  // a child still running is stopped
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  // False (with why) when it cannot be started.
  bool Start(const TSpawn& spawn, std::string& why);
  pid_t Pid() const { return m_pid; }
  // The read end of the output pipe (TSpawn::Output empty), or -1.
  int OutputFd() const { return m_output; }
  // Readable once the process has ended.
  int EndFd() const { return m_pidfd; }

  // Waits up to `timeout` for the end; true once it has ended and been waited for.
  bool Wait(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL when it has not ended after `grace`; waits for it.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  bool Ended() const { return m_ended; }
  int Status() const { return m_status; }          // as waitpid gives it
  const rusage& Usage() const { return m_usage; }  // of the process and its children waited for
  bool ExitedWith(int code) const;
  std::string EndText() const;  // "exit code 0", "killed by signal 15"

 private:
  pid_t m_pid = -1;
  int m_pidfd = -1;
  int m_output = -1;
  bool m_ended = false;
  int m_status = 0;
  rusage m_usage{};
};

double CpuSeconds(const rusage& usage);  // user and system time
// Run time so far of a running process's threads, from the scheduler's count in nanoseconds
// (/proc/<pid>/task/*/schedstat; a thread that has ended no longer counts); negative when it
// cannot be read.
double ProcessCpuSeconds(pid_t pid);
// Run time so far of the process's main thread, from the scheduler's count in nanoseconds.
double MainThreadCpuSeconds(pid_t pid);
// Times the process's main thread was switched out while it could have run.
long MainThreadPreemptions(pid_t pid);

// The last lines of a text file, for a run that went wrong.
std::vector<std::string> FileTail(const std::filesystem::path& path, std::size_t lines);

// Runs a program to its end (at most `timeout`), output discarded; true when it exited with 0.
bool RunToEnd(const std::string& program, const std::vector<std::string>& args,
              std::chrono::milliseconds timeout);

// Makes the threads and processes started while it lives keep their times to the nanosecond
// rather than to the kernel's default timer slack of 50 us (a new thread or process inherits the
// slack of its creator, and keeps it across exec): for the simulated panel, whose line must give
// each byte its time. The calling thread gets its own slack back afterwards, so the programs
// measured start with the system's default, as they do for a technician.
class TPreciseThreads {
 public:
  TPreciseThreads();
  ~TPreciseThreads();
  TPreciseThreads(const TPreciseThreads&) = delete;
  TPreciseThreads& operator=(const TPreciseThreads&) = delete;

 private:
  int m_slack;
};
