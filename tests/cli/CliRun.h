#pragma once
// Runs the terminal program as a child process against simulated panels published in a
// temporary port folder, with its own state folder, and collects what it printed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PanelSim.h"

struct TCliOutcome {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
  double Seconds = 0;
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

  // The closing records in the state folder's file, in order; each must follow its started line
  // (a test fails otherwise).
  std::vector<nlohmann::json> StateRecords() const;
  static std::vector<nlohmann::json> ReadRecords(const std::filesystem::path& file);
  // Every line of the state folder's file (started and closing lines), in order.
  std::vector<nlohmann::json> StateLines() const;
  static std::vector<nlohmann::json> ReadLines(const std::filesystem::path& file);

  const std::filesystem::path& Dir() const { return m_dir; }
  std::filesystem::path PortDir() const { return m_dir / "ports"; }
  std::filesystem::path StateDir() const { return m_dir / "state"; }
  std::string StateHome;  // XDG_STATE_HOME given to the program
  std::vector<std::unique_ptr<panelsim::TPanelSim>> Panels;

 private:
  std::filesystem::path m_dir;
};

// The wall-clock time of a steady-clock time point of this process.
std::chrono::system_clock::time_point WallTimeOf(panelsim::TClock::time_point time);
// Parses the record's "2026-12-15T11:51:37.766Z".
std::chrono::system_clock::time_point ParseRecordTime(const std::string& text);
// What `sha256sum` says of a file.
std::string Sha256SumOf(const std::filesystem::path& file);
