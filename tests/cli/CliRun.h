#pragma once
// Runs the terminal program as a child process against simulated panels published in a
// temporary port folder, with its own state folder, and collects what it printed.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "PanelSim.h"
#include "RecordTime.h"

struct TCliOutcome {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
  double Seconds = 0;
};

// The program's controlling terminal in TCliBench::RunOnTerminal: a pseudo-terminal whose far side
// the test holds. What the program writes is read as it comes, on a thread of its own.
class TTerminal {
 public:
  explicit TTerminal(int master);
  ~TTerminal();
  TTerminal(const TTerminal&) = delete;
  TTerminal& operator=(const TTerminal&) = delete;

  // What the program has written so far (line feeds as the terminal sends them: CR LF).
  std::string Output() const;
  // Waits until the output holds text; false after timeout.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;
  // Keys typed on the terminal.
  void Type(const std::string& text);
  // Closes the terminal as a dropped SSH session does: the kernel hangs it up (SIGHUP to the
  // program, its reads end, its writes fail). Nothing is read after it.
  void HangUp();
  // Returns once the program and its children have let go of the terminal (or it was hung up).
  void WaitForEnd();

 private:
  void Read();

  int m_master;
  int m_stop[2] = {-1, -1};
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::string m_output;
  std::thread m_reader;
};

class TCliBench {
 public:
  TCliBench();
  ~TCliBench();
  TCliBench(const TCliBench&) = delete;
  TCliBench& operator=(const TCliBench&) = delete;

  // A simulated panel published as COM com; the technician follows the prompts (Auto).
  panelsim::TPanelSim& AddPanel(const std::string& model, int com, const std::string& version = "2.05");

  // Runs the program with args. input is written to its standard input, which is then closed unless
  // keepInputOpen; while it runs, during (if given) is called with its pid and its input's fd.
  TCliOutcome Run(const std::vector<std::string>& args, const std::string& input = {},
                  const std::function<void(pid_t pid, int inputFd)>& during = {});
  // Runs the program with args in a session of its own whose controlling terminal is a
  // pseudo-terminal (standard input, output and error), as a login over SSH runs it; during is
  // called with its pid and the terminal. Out is what the terminal showed (Err stays empty).
  TCliOutcome RunOnTerminal(const std::vector<std::string>& args,
                            const std::function<void(pid_t pid, TTerminal& terminal)>& during);

  // Inside Run's `during`: waits until the program has printed text on its standard output at least
  // count times; false when it has not within timeout.
  bool WaitForOutput(const std::string& text, int count, std::chrono::milliseconds timeout);

  // The closing records in the state folder's file, in order; each must follow its started line
  // (a test fails otherwise).
  std::vector<nlohmann::json> StateRecords() const;
  static std::vector<nlohmann::json> ReadRecords(const std::filesystem::path& file);
  // Every line of the state folder's file (started and closing lines), in order.
  std::vector<nlohmann::json> StateLines() const;
  static std::vector<nlohmann::json> ReadLines(const std::filesystem::path& file);

  // The program run: the tests' build of the terminal program, whose thread sleeps UZE_SLEEP_SCALE
  // (set to SleepScale) shortens; or another build (the installed program, a crawling adapter's).
  std::string Program = UZE_CLI_PATH;
  std::string SleepScale = "0";
  std::vector<std::string> Environment;  // NAME=value entries Run adds to the program's environment

  const std::filesystem::path& Dir() const { return m_dir; }
  std::filesystem::path PortDir() const { return m_dir / "ports"; }
  std::filesystem::path StateDir() const { return m_dir / "state"; }
  std::string StateHome;  // XDG_STATE_HOME given to the program
  // When set, Run sends the program's standard output to this file (Out is read back from it), so
  // that a test can look at what it had written at any moment.
  std::filesystem::path OutputFile;
  std::vector<std::unique_ptr<panelsim::TPanelSim>> Panels;

 private:
  // The program's argv (the strings kept in arguments) and environment (kept in environment).
  std::vector<char*> Argv(const std::vector<std::string>& args, std::vector<std::string>& arguments) const;
  // A run gets a trace of the line for the timing evidence of a failed test (support/TimingEvidence.h),
  // unless args or Environment name one, which the evidence then reads.
  std::vector<char*> EnvironmentOf(std::vector<std::string>& environment,
                                   const std::vector<std::string>& args) const;

  std::filesystem::path m_dir;
  std::mutex m_outputMutex;
  std::condition_variable m_outputChanged;
  std::string m_out;  // standard output of the run in progress, so far
};

// The wall-clock time of a steady-clock time point of this process.
std::chrono::system_clock::time_point WallTimeOf(panelsim::TClock::time_point time);
// The whole contents of a file.
std::string FileText(const std::filesystem::path& file);
// What `sha256sum` says of a file.
std::string Sha256SumOf(const std::filesystem::path& file);
