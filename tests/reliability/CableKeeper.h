#pragma once
// Keeps a pulled cable pulled, as seen from the tool: when the simulated panel closes its
// pseudo-terminal, its COM link is pointed at a path that never exists.
//
// A pulled cable leaves the COM link dangling at /dev/pts/N, and the kernel hands a freed pts
// number to the next pseudo-terminal opened anywhere: with tests running in parallel the link
// could come back to life as another test's panel. The keeper re-points it the moment the panel
// reports the pull.
//
// It also installs the tool's clock for the run: pauses and sleeps are skipped, except that a pause
// that comes after a cable-pull fault has struck waits until the link has been re-pointed. A panel that pulls
// its cable when the tool closes its port does so a few milliseconds after the close (it watches the line
// speed), and the technician's pause between the stages must not end before that.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "PanelSim.h"
#include "TestClocks.h"

namespace reliability {

class TCableKeeper {
 public:
  TCableKeeper(panelsim::TPanelSim& panel, const std::filesystem::path& link)
      : m_panel(panel),
        m_state(std::make_shared<TState>()),
        m_clock(
            EPauses::Skip, [this] { return m_panel.Behind(); }, [this] { WaitForRepointAfterPull(); }) {
    m_state->Link = link;
    auto state = m_state;  // the observer may outlive this keeper on the panel's thread
    panel.SetObserver([state](const panelsim::TLogEntry& entry) {
      if (entry.State != panelsim::EState::Unplugged || state->Repointed.load()) return;
      std::error_code error;
      const auto fresh = state->Link.parent_path() / (state->Link.filename().string() + ".new");
      std::filesystem::remove(fresh, error);
      std::filesystem::create_symlink(state->Link.parent_path() / "no-such-device", fresh, error);
      std::filesystem::rename(fresh, state->Link, error);  // atomic: the link never goes missing
      state->Repointed.store(true);
    });
  }
  TCableKeeper(const TCableKeeper&) = delete;
  TCableKeeper& operator=(const TCableKeeper&) = delete;

  bool Repointed() const { return m_state->Repointed.load(); }

 private:
  struct TState {
    std::filesystem::path Link;
    std::atomic<bool> Repointed{false};
  };

  void WaitForRepointAfterPull() const {
    if (m_panel.FaultsApplied() == 0) return;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!Repointed() && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  panelsim::TPanelSim& m_panel;
  std::shared_ptr<TState> m_state;
  TPanelClock m_clock;
};

}  // namespace reliability
