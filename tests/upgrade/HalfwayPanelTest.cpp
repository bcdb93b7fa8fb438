// A boot-loader panel whose upgrade stopped in the middle of the flash download, as the simulated
// panel models it: after its restart it has no firmware, so the next normal run cannot even
// identify it, while its boot loader still takes a power-up with PRG and SERV fitted.

#include <chrono>

#include <gtest/gtest.h>

#include "UpgradeRig.h"

namespace {

using namespace std::chrono_literals;
using panelsim::EExchange;
using panelsim::EState;

TEST(HalfwayPanel, AfterAFlashDownloadCutInTheMiddleTheNextRunEndsAtIdentification) {
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity("UZER2", "2.05");
  config.Auto = true;
  TUpgradeRig rig(config);
  rig.Panel.AddFault(
      {.Match = {.Kind = EExchange::FlashBlock, .Index = 200}, .Kind = panelsim::EFault::NoAnswer});
  rig.Run();
  ASSERT_FALSE(rig.Ui.Notices.empty());
  EXPECT_EQ(rig.Ui.Notices.back().Text, "Writing error");
  EXPECT_FALSE(rig.Panel.FirmwareWhole());

  // The next run: the technician removes PRG as the tool opens its service port; the panel
  // restarts without firmware and does not answer the identity read.
  rig.Ui.Notices.clear();
  rig.Run();
  EXPECT_EQ(rig.Ui.StatusText, "Reading Error");
  EXPECT_TRUE(rig.Ui.Notices.empty());
  ASSERT_TRUE(rig.Panel.WaitForState(EState::NoFirmware, 5s));
  EXPECT_EQ(rig.Panel.Version(), "2.05");

  // Its boot loader still answers at a power-up with PRG and SERV fitted.
  rig.Panel.SetJumpers(true, true);
  rig.Panel.PowerCycle();
  EXPECT_EQ(rig.Panel.State(), EState::BootLoader);
}

}  // namespace
