// Whole boot-loader upgrades against the simulated panel, through the real serial layer on a
// pseudo-terminal and in real time, one for each kind of identity: what the panel holds afterwards,
// what went on the wire, and what the technician saw on the way.

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "BootLoaderExpect.h"
#include "UpgradeRig.h"
#include "serial/Ports.h"
#include "upgrade/Upgrade.h"
#include "upgrade/UpgradeSteps.h"

namespace {

using namespace bootloadertest;
using namespace std::chrono_literals;
using panelsim::EExchange;

struct TWholeUpgrade {
  const char* Name;
  std::string Identity;
  bool SmallModel;
  bool T4Model;
  std::string TargetVersion;
  bool TutorialOpen;  // the technician has the tutorial open when the upgrade starts
};

[[maybe_unused]] void PrintTo(const TWholeUpgrade& run, std::ostream* out) {
  *out << run.Name;
}

const TWholeUpgrade WholeUpgrades[] = {
    {"UZET4", panelsim::MakeIdentity("UZET4", "2.04"), false, true, "2.13", true},
    // Bytes of 0x00 in the identity are characters like any other: the version is still 9 to 12.
    {"UZER2",
     std::string("UZER2\0\0\0"
                 "2.0\0",
                 12),
     false, false, "2.11", false},
    // The model test is case-sensitive: a lowercase "uzet4" is a small model.
    {"SmallModel", panelsim::MakeIdentity("uzet4", "1.98"), true, false, "2.11", false},
};

class BootLoaderUpgrade : public ::testing::TestWithParam<TWholeUpgrade> {};

TEST_P(BootLoaderUpgrade, LeavesThePanelUpgradedAndTellsTheTechnician) {
  const TWholeUpgrade& run = GetParam();
  panelsim::TConfig config;
  config.Identity = run.Identity;
  config.Auto = true;  // the technician moves the jumpers when the tool asks
  TUpgradeRig rig(config);
  // As an earlier upgrade leaves the window until its idle prompt comes back.
  rig.Ui.StatusText = "Panel's firmware upgraded";
  rig.Ui.StatusColor = TStatusColor::Maroon;
  rig.Ui.Tutorial.Visible = run.TutorialOpen;
  std::vector<int32_t> handleAtNotice;
  rig.Ui.OnNotice = [&](const TNotice&) { handleAtNotice.push_back(PanelComm.Handle); };

  std::vector<int32_t> handleAtTimer2;
  rig.Ui.OnTimer2 = [&] { handleAtTimer2.push_back(PanelComm.Handle); };

  rig.Run();
  std::this_thread::sleep_for(100ms);  // anything still on its way reaches the panel

  const std::string version = run.Identity.substr(8, 4);
  const int codeEnd = CodeEndOf(run.SmallModel);

  // Flash: the 448 blocks of the code region, nothing past them.
  const TBytes flash = rig.Panel.Flash();
  const TBytes expectedFlash = ExpectedFlash(run.SmallModel);
  EXPECT_TRUE(SameBytes(Slice(flash, 0, FlashRegionSize), expectedFlash));
  const TPayload& image = run.SmallModel ? FlashImageSmall() : FlashImageLarge();
  for (std::size_t a = image.Length; a <= static_cast<std::size_t>(codeEnd); ++a)
    ASSERT_EQ(flash[a], 0xFF) << "where the image ends before CodeEnd, at " << a;
  for (std::size_t a = static_cast<std::size_t>(codeEnd) + 1; a < FlashRegionSize; ++a)
    ASSERT_EQ(flash[a], 0x00) << "past CodeEnd, at " << a;
  const auto blocksWritten = rig.Panel.FlashBlocksWritten();
  for (std::size_t block = 0; block < blocksWritten.size(); ++block)
    EXPECT_EQ(blocksWritten[block], block < FlashBlocks) << "flash block " << block;
  EXPECT_EQ(rig.Panel.ExchangeCount(EExchange::FlashBlock), FlashBlocks);
  EXPECT_TRUE(SameBytes(Slice(flash, FlashRegionSize, flash.size() - FlashRegionSize),
                        TBytes(flash.size() - FlashRegionSize, 0xFF), FlashRegionSize))
      << "erased and never written";

  // Kernel: its length high byte first, then its 712 bytes, each taken once.
  EXPECT_TRUE(SameBytes(rig.Panel.Kernel(), BytesOf(KernelCode().Used())));
  TBytes kernelOnWire;
  for (const auto& entry : SentOfKind(rig.Panel, EExchange::KernelByte))
    kernelOnWire.insert(kernelOnWire.end(), entry.Bytes.begin(), entry.Bytes.end());
  EXPECT_TRUE(SameBytes(kernelOnWire, KernelFrame()));
  EXPECT_EQ(rig.Panel.ExchangeCount(EExchange::Erase), 1u);

  // Memory: the writes of the model, in their order and framing, and nothing else.
  const auto writes = ExpectedWrites(run.SmallModel, run.T4Model);
  EXPECT_TRUE(SameBytes(rig.Panel.Memory(), ExpectedMemory(run.Identity, writes)));
  EXPECT_EQ(rig.Panel.WrittenRanges(), RangesOf(writes));
  std::vector<TBytes> expectedFrames;
  for (const TWrite& write : writes)
    for (auto& frame : WriteFrames(write)) expectedFrames.push_back(std::move(frame));
  const auto sentWrites = SentOfKind(rig.Panel, EExchange::ServiceWrite);
  ASSERT_EQ(sentWrites.size(), expectedFrames.size());
  for (std::size_t i = 0; i < sentWrites.size(); ++i)
    EXPECT_TRUE(SameBytes(sentWrites[i].Bytes, expectedFrames[i])) << "write frame " << i;
  if (!run.SmallModel) {
    // The overlay code runs into the table's place; the table is written over it.
    EXPECT_TRUE(SameBytes(rig.Panel.ReadMemory(VectorTableAddress, 390), VectorTableOfLargeMap()));
    EXPECT_EQ(rig.Panel.ReadMemory(0x7FFB, 1), TBytes{static_cast<uint8_t>(run.T4Model ? 0xF0 : 0x00)});
  }

  // The technician's view.
  using TStatus = std::pair<std::string, TStatusColor>;
  std::vector<TStatus> expectedStatus = {{"Downloading Kernel...", TStatusColor::Navy},
                                         {"Downloading file...", TStatusColor::Navy},
                                         {"", TStatusColor::Navy},
                                         {"Waiting for panel's reset...", TStatusColor::Navy},
                                         {"Donwloading constants...", TStatusColor::Navy}};
  if (!run.SmallModel) {
    expectedStatus.insert(expectedStatus.end(), {{"Downloading EEprom code...", TStatusColor::Navy},
                                                 {"Downloading vector...", TStatusColor::Navy},
                                                 {"Downloading options...", TStatusColor::Navy}});
  }
  expectedStatus.insert(expectedStatus.end(), {{"Factory defaults...", TStatusColor::Red},
                                               {"Panel's firmware upgraded", TStatusColor::Maroon}});
  EXPECT_EQ(rig.Ui.StatusHistory, expectedStatus);

  const TNotice completion{"Firmware upgrade completed", CompletionText(version, run.TargetVersion), 200};
  EXPECT_EQ(rig.Ui.Notices, (std::vector<TNotice>{RemovePrgNotice, completion}));
  EXPECT_EQ(PanelVersion, version);
  EXPECT_EQ(handleAtNotice, (std::vector<int32_t>{-1, -1})) << "the port is closed while each notice is up";
  EXPECT_LT(rig.Ui.IndexOf("status "), rig.Ui.IndexOf(NoticeEvent(RemovePrgNotice)));
  EXPECT_LT(rig.Ui.IndexOf(NoticeEvent(RemovePrgNotice)),
            rig.Ui.IndexOf("status Waiting for panel's reset..."));

  EXPECT_EQ(rig.Ui.JumperInstructionsShown, 1);
  const std::vector<std::string> pages = run.TutorialOpen
                                             ? std::vector<std::string>{"STEP 1", "STEP 3", "STEP 3", "intro"}
                                             : std::vector<std::string>{"STEP 1", "STEP 3", "intro"};
  EXPECT_EQ(rig.Ui.TutorialPages, pages);
  EXPECT_FALSE(rig.Ui.Tutorial.Visible);

  // The end: tutorial closed and status set before the report; Timer2 and the intro page after it.
  const int report = rig.Ui.IndexOf(NoticeEvent(completion));
  ASSERT_GE(report, 0);
  EXPECT_LT(LastIndexOf(rig.Ui, "tutorial hidden"), report);
  EXPECT_LT(rig.Ui.IndexOf("status Panel's firmware upgraded"), report);
  EXPECT_EQ(rig.Ui.Timer2Enables, 1);
  EXPECT_GT(rig.Ui.IndexOf("timer2"), report);
  EXPECT_EQ(handleAtTimer2, std::vector<int32_t>{-1});
  EXPECT_GT(rig.Ui.IndexOf("tutorial intro"), rig.Ui.IndexOf("timer2"));
  // The gauge went over the kernel and over the flash image to its end, and is back at 0.
  const auto& maxima = rig.Ui.GaugeValue.MaxHistory;
  EXPECT_NE(std::find(maxima.begin(), maxima.end(), 712), maxima.end());
  EXPECT_NE(std::find(maxima.begin(), maxima.end(), codeEnd + 1), maxima.end());
  const auto& progress = rig.Ui.GaugeValue.ProgressHistory;
  EXPECT_NE(std::find(progress.begin(), progress.end(), codeEnd + 1), progress.end());
  EXPECT_EQ(rig.Ui.GaugeValue.Progress(), 0);
  EXPECT_EQ(rig.Ui.GaugeValue.ProgressHistory.back(), 0);
  EXPECT_LT(PanelComm.Handle, 0);

  // The pauses ran on the tool's clock (the rig skips them, counting the time skipped): 1 s after
  // identification, 1 s after the flash, 2 s around the panel's first answer, 2 s before the
  // factory defaults.
  EXPECT_GE(rig.LastRunClockSeconds(), 6.0);
  EXPECT_EQ(rig.Panel.State(), panelsim::EState::Service);
}

INSTANTIATE_TEST_SUITE_P(BootLoader, BootLoaderUpgrade, ::testing::ValuesIn(WholeUpgrades),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
