#pragma once
// A whole upgrade on the bench: the simulated panel published as COM1 in a temporary port
// directory, the recording UI, and PanelComm reset to its start state. The tool's real serial
// layer talks to the panel over the pseudo-terminal.

#include <filesystem>
#include <string>

#include "FakeUi.h"
#include "PanelSim.h"

class TUpgradeRig {
 public:
  explicit TUpgradeRig(panelsim::TConfig config, int comNumber = 1);
  ~TUpgradeRig();
  TUpgradeRig(const TUpgradeRig&) = delete;
  TUpgradeRig& operator=(const TUpgradeRig&) = delete;

  // RunUpgrade through Ui, as the start arrow does.
  void Run();
  // Seconds the last Run took.
  double LastRunSeconds() const { return m_lastRunSeconds; }

  panelsim::TPanelSim Panel;
  TFakeUi Ui;
  const std::filesystem::path& PortDir() const { return m_dir; }

 private:
  std::filesystem::path m_dir;
  std::string m_oldPortDir;
  bool m_hadPortDir = false;
  double m_lastRunSeconds = 0;
  bool m_lineTakesTime = false;
};

// A sleep hook that skips the procedures' long thread sleeps while a test runs a path whose
// sleeps are not under test; restores the real sleep when it goes out of scope.
class TFastSleeps {
 public:
  TFastSleeps();
  ~TFastSleeps();
};
