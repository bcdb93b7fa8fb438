#pragma once
// The simulated panel in a process of its own: uze-panel-sim with wire time on, its technician
// fitting and removing the jumpers as the tool's dialogs ask, the slow parts and the USB adapter
// as given, published as COM n in a private port folder. When stopped it writes its whole log to
// a file (--log), stamped on the steady clock that every process of the machine shares, which the
// bench reads back for the reaction figures and the cross-checks.

#include <filesystem>
#include <string>
#include <vector>

#include "LineLimit.h"
#include "LogFile.h"
#include "Process.h"

struct TPanelSetup {
  std::string Program;  // uze-panel-sim
  panelmodels::EModel Path = panelmodels::EModel::Large;
  TPanelTimes Times;
  double AdapterLatencySeconds = 0.0;  // 0: a plain line
  std::filesystem::path PortDir;
  int Com = 1;
  std::filesystem::path LogFile;  // its log, written when it stops
  std::filesystem::path Output;   // what it prints
};

class TPanelProcess {
 public:
  // Starts the panel and returns once its port is published; false (with why) when it is not
  // within a few seconds.
  bool Start(const TPanelSetup& setup, std::string& why);
  // Stops it and reads its log; false (with why) when the log cannot be read.
  bool Stop(std::string& why);

  const panelsim::TLogFile& Log() const { return m_log; }
  // User and system time of the whole process (valid after Stop).
  double CpuSeconds() const { return ::CpuSeconds(m_child.Usage()); }
  // The last lines it printed.
  std::vector<std::string> OutputTail(std::size_t lines) const { return FileTail(m_setup.Output, lines); }

 private:
  TPanelSetup m_setup;
  TChild m_child;
  panelsim::TLogFile m_log;
};

// The version the panel of a path reports after a completed upgrade.
std::string UpgradedVersion(panelmodels::EModel path);
