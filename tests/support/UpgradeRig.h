#pragma once
// A whole upgrade on the bench: the simulated panel published as COM1 in a temporary port
// directory, the recording UI, and PanelComm reset to its start state. The tool's real serial
// layer talks to the panel over the pseudo-terminal.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "FakeUi.h"
#include "PanelSim.h"
#include "ScopedEnv.h"
#include "TestClocks.h"

// How the tool keeps time on the rig: its pauses skipped (the default when the simulated line takes
// no time on the wire), or real time throughout, for tests that look at the pauses themselves or
// at what happens beside the tool while it pauses.
enum class ERigTime { SkipPauses, Real };

class TUpgradeRig {
 public:
  explicit TUpgradeRig(panelsim::TConfig config, int comNumber = 1, ERigTime time = ERigTime::SkipPauses);
  ~TUpgradeRig();
  TUpgradeRig(const TUpgradeRig&) = delete;
  TUpgradeRig& operator=(const TUpgradeRig&) = delete;

  // RunUpgrade through Ui, as the start arrow does.
  void Run();
  // Seconds the last Run took, in real time and on the tool's clock (which counts the pauses
  // skipped).
  double LastRunSeconds() const { return m_lastRunSeconds; }
  double LastRunClockSeconds() const { return m_lastRunClockSeconds; }

  panelsim::TPanelSim Panel;
  TFakeUi Ui;
  const std::filesystem::path& PortDir() const { return m_dir; }

 private:
  std::filesystem::path m_dir;
  std::optional<TScopedEnv> m_portDir;  // UZE_PORT_DIR while the rig lives
  double m_lastRunSeconds = 0;
  double m_lastRunClockSeconds = 0;
  // The tool's clock: pauses skipped or kept, and standing still while the panel is behind.
  std::unique_ptr<TPanelClock> m_clock;
};

// A sleep hook that skips the procedures' long thread sleeps while a test runs a path whose
// sleeps are not under test; restores the real sleep when it goes out of scope. For rigs that
// keep real time otherwise (wire time on, ERigTime::Real); a rig that skips pauses skips the
// sleeps too, counting them on its clock.
class TFastSleeps {
 public:
  TFastSleeps();
  ~TFastSleeps();
};
