#include "UpgradeRig.h"

#include <cstdlib>
#include <stdexcept>

#include "serial/Ports.h"
#include "serial/SComm.h"
#include "upgrade/Upgrade.h"

TUpgradeRig::TUpgradeRig(panelsim::TConfig config, int comNumber, ERigTime time) : Panel(config) {
  // A panel whose line takes no time needs none of the tool's pauses (before frames, for a
  // request's wire time, the procedures' sleeps): they are skipped and the test runs quickly. With
  // wire time on, the tool keeps real time, as on a real port.
  const bool skip = !config.WireTime && time == ERigTime::SkipPauses;
  m_clock =
      std::make_unique<TPanelClock>(skip ? EPauses::Skip : EPauses::Keep, [this] { return Panel.Behind(); });
  char dirTemplate[] = "/tmp/uze-rig-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_dir = dirTemplate;
  Panel.Publish(m_dir, comNumber);
  Ui.Port = std::to_string(comNumber);
  m_portDir.emplace("UZE_PORT_DIR", m_dir.string());
  ResetPanelComm();
}

TUpgradeRig::~TUpgradeRig() {
  ClosePort();
  Panel.Stop();
  m_portDir.reset();
  std::error_code ignored;
  std::filesystem::remove_all(m_dir, ignored);
}

void TUpgradeRig::Run() {
  const TStamp steady = SteadyClock().Now();
  const TStamp stamp = TimeStamp();
  RunUpgrade(Ui);
  m_lastRunSeconds = SteadyClock().Now() - steady;
  m_lastRunClockSeconds = SecondsSince(stamp);
}

namespace {
void NoSleep(uint32_t) {}
}  // namespace

TFastSleeps::TFastSleeps() {
  SetSleepHook(&NoSleep);
}
TFastSleeps::~TFastSleeps() {
  SetSleepHook(nullptr);
}
