#pragma once
// What the tests under Wine share: running programs from the shell with their output in a file,
// the Wine prefix's COM ports mapped to simulated panels published in a folder, and what a whole
// upgrade must leave in a panel.
//
// Needs, from the environment (scripts/test-windows.sh sets them): WINEPREFIX, a Wine prefix of its
// own; optionally UZE_WINE, the wine command (default "wine").

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PanelSim.h"

namespace winebench {

namespace fs = std::filesystem;

// The value of an environment variable, or fallback when it is unset or empty.
std::string Env(const char* name, const std::string& fallback = "");
// text quoted for sh.
std::string Quoted(const std::string& text);
std::string ReadText(const fs::path& file);
// The wine command.
std::string Wine();

struct TRunResult {
  int ExitStatus = -1;
  std::string Output;
  double CpuSeconds = 0;   // user and system time of the program (Wine's server not included)
  double WallSeconds = 0;  // real time from start to end
  std::chrono::steady_clock::time_point Ended;
};

// Runs a shell command with its output into a file; its exit status, output and times.
TRunResult RunCommand(const std::string& command, const fs::path& outputFile);

// The process whose command line is program followed by arguments (Wine names a Windows program's
// process by the program's path), or 0.
pid_t FindProcess(const std::string& program, const std::vector<std::string>& arguments);

// The path of a file of this system as a Windows program names it (Wine's Z: drive is /).
std::string WindowsPath(const fs::path& path);

// "UZE_TRACE='Z:\\...' ", to put before a command that starts a Windows program: its trace of the
// line, for the timing evidence of a failed test (support/TimingEvidence.h). label names the run.
std::string TraceVariable(const std::string& label);

// Maps Wine's COM n to portDir/comN for each n in coms (HKLM\Software\Wine\Ports) and restarts the
// Wine server, which makes its dosdevices links from that key when it starts; the output of the
// commands goes to portDir/setup.txt. False when a command failed.
bool MapComPorts(const fs::path& portDir, const std::vector<int>& coms);

// Wine's %LOCALAPPDATA% as a path of this system, or an empty path.
fs::path LocalAppData(const fs::path& scratchDir);

// A simulated panel with its technician (auto mode), published as portDir/comN.
std::unique_ptr<panelsim::TPanelSim> NewPanel(const fs::path& portDir, const char* model, const char* version,
                                              int com);

// A boot-loader panel (UZER2, or UZE32 when small) left as a whole upgrade from 2.05 leaves it:
// flash, kernel, memory and the ranges written, byte for byte.
void ExpectBootLoaderPanelUpgraded(panelsim::TPanelSim& panel, const char* model, bool small);
// A UZE72 left as a whole upgrade of the service path leaves it.
void ExpectServicePanelUpgraded(panelsim::TPanelSim& panel, const char* version);

}  // namespace winebench
