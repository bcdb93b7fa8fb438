// Edge cases of the boot-loader path against the simulated panel: the port number of an empty
// field, the tutorial around the jumper instructions, the two endings that are not failures
// of their own (an unacknowledged factory-default byte, a fast port that cannot be opened), and
// when zeros with line errors are dropped.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BootLoaderExpect.h"
#include "FakePlatform.h"
#include "UpgradeRig.h"
#include "serial/Ports.h"
#include "upgrade/Upgrade.h"

namespace {

using namespace bootloadertest;
using namespace std::chrono_literals;
using panelsim::EExchange;
using panelsim::EFault;

const std::string SmallIdentity = panelsim::MakeIdentity("UZE32", "1.90");

panelsim::TConfig AutoPanel(const std::string& identity) {
  panelsim::TConfig config;
  config.Identity = identity;
  config.Auto = true;
  return config;
}

TNotice CompletionNotice(const std::string& identity) {
  return {"Firmware upgrade completed", CompletionText(identity.substr(8, 4), "2.11"), 200};
}

TEST(BootLoaderEdge, EmptyPortFieldUpgradesThePanelOnCom1) {
  TUpgradeRig rig(AutoPanel(SmallIdentity), 1);
  rig.Ui.Port = "";
  TFastSleeps fastSleeps;

  rig.Run();

  EXPECT_EQ(rig.Ui.Notices, (std::vector<TNotice>{RemovePrgNotice, CompletionNotice(SmallIdentity)}));
  EXPECT_EQ(rig.Panel.ExchangeCount(EExchange::FlashBlock), FlashBlocks);
  EXPECT_TRUE(SameBytes(rig.Panel.Memory(), ExpectedMemory(SmallIdentity, ExpectedWrites(true, false))));
}

// The run is stopped by a refused erase, right after the jumper step, so that the tutorial is seen
// as the jumper step leaves it.
class BootLoaderTutorialAroundJumpers : public ::testing::TestWithParam<bool> {};

TEST_P(BootLoaderTutorialAroundJumpers, ComesBackAtStep3OnlyWhenItWasOpen) {
  const bool open = GetParam();
  TUpgradeRig rig(AutoPanel(SmallIdentity));
  panelsim::TFault refusedErase;
  refusedErase.Match.Kind = EExchange::Erase;
  refusedErase.Kind = EFault::WrongValue;
  rig.Panel.AddFault(refusedErase);
  TFastSleeps fastSleeps;
  rig.Ui.Tutorial.Visible = open;
  std::optional<bool> visibleDuringJumpers;
  rig.Ui.OnJumperInstructions = [&] { visibleDuringJumpers = rig.Ui.Tutorial.Visible; };

  rig.Run();

  ASSERT_EQ(rig.Ui.Notices, (std::vector<TNotice>{{"Error!", "Error deleting flash", ErrorHeight}}));
  EXPECT_EQ(visibleDuringJumpers, std::optional<bool>(false)) << "hidden while the jumper window is up";
  const int jumpers = rig.Ui.IndexOf("jumper instructions");
  ASSERT_GE(jumpers, 0);
  EXPECT_LT(rig.Ui.IndexOf("tutorial hidden"), jumpers);
  const std::vector<std::string> afterJumpers(rig.Ui.Events.begin() + jumpers + 1, rig.Ui.Events.end());
  if (open) {
    const std::vector<std::string> expected = {"tutorial placed top aligned", "tutorial STEP 3",
                                               "tutorial shown", "repaint main"};
    ASSERT_GE(afterJumpers.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(afterJumpers.begin(), afterJumpers.begin() + 4), expected);
    EXPECT_TRUE(rig.Ui.Tutorial.Visible);
    EXPECT_TRUE(rig.Ui.Tutorial.TopAligned);
    EXPECT_EQ(rig.Ui.Tutorial.Page(), "STEP 3");
    EXPECT_EQ(rig.Ui.TutorialPages, (std::vector<std::string>{"STEP 1", "STEP 3"}));
  } else {
    ASSERT_FALSE(afterJumpers.empty());
    EXPECT_EQ(afterJumpers.front(), "repaint main");
    EXPECT_FALSE(rig.Ui.Tutorial.Visible);
    EXPECT_EQ(rig.Ui.IndexOf("tutorial shown"), -1);
    EXPECT_EQ(rig.Ui.Tutorial.Page(), "STEP 1");
    EXPECT_EQ(rig.Ui.TutorialPages, (std::vector<std::string>{"STEP 1"}));
  }
}

INSTANTIATE_TEST_SUITE_P(BootLoader, BootLoaderTutorialAroundJumpers, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Open" : "Closed"); });

TEST(BootLoaderEdge, UnacknowledgedFactoryDefaultByteDoesNotStopTheRun) {
  TUpgradeRig rig(AutoPanel(SmallIdentity));
  panelsim::TFault silentWrite;
  silentWrite.Match.Kind = EExchange::ServiceWrite;
  silentWrite.Match.Address = 0x8000;
  silentWrite.Kind = EFault::NoAnswer;
  rig.Panel.AddFault(silentWrite);
  TFastSleeps fastSleeps;

  rig.Run();

  EXPECT_EQ(rig.Panel.FaultsApplied(), 1u);
  EXPECT_EQ(rig.Ui.Notices, (std::vector<TNotice>{RemovePrgNotice, CompletionNotice(SmallIdentity)}));
  EXPECT_EQ(rig.Ui.StatusText, "Panel's firmware upgraded");
  EXPECT_EQ(rig.Ui.Timer2Enables, 1);
  EXPECT_EQ(rig.Panel.ReadMemory(0x8000, 1), TBytes{0xFF});
  // The close command followed the unanswered byte.
  const auto sent = SentToPanel(rig.Panel);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2].Bytes, WriteRequest(0x8000, {0xFF}));
  EXPECT_EQ(sent.back().Bytes, CommandRequest(0x3C, 0x03));
  EXPECT_LT(PanelComm.Handle, 0);
}

// What the boot loader and the kernel may do without failing the download: answer only the last
// of the 31 probes, take 0.9 s over the erase, send a surplus byte after a block's sum. The run is
// ended after the download by taking the port away while the PRG notice is up.
TEST(BootLoaderEdge, LastProbeSlowEraseAndSurplusAnswerStillDownloadTheFlash) {
  TUpgradeRig rig(AutoPanel(SmallIdentity));
  panelsim::TFault silentProbes;
  silentProbes.Match.Kind = EExchange::LinkProbe;
  silentProbes.Match.Count = 30;
  silentProbes.Kind = EFault::NoAnswer;
  panelsim::TFault slowErase;
  slowErase.Match.Kind = EExchange::Erase;
  slowErase.Kind = EFault::Late;
  slowErase.Seconds = 0.7;  // 0.9 s with the erase itself
  panelsim::TFault surplus;
  surplus.Match.Kind = EExchange::FlashBlock;
  surplus.Match.Index = 100;
  surplus.Kind = EFault::ExtraByte;
  for (const auto& fault : {silentProbes, slowErase, surplus}) rig.Panel.AddFault(fault);
  TFastSleeps fastSleeps;
  const auto port = rig.PortDir() / "com1";
  rig.Ui.OnNotice = [&](const TNotice& notice) {
    if (notice == RemovePrgNotice) std::filesystem::remove(port);
  };

  rig.Run();

  EXPECT_EQ(rig.Ui.Notices,
            (std::vector<TNotice>{
                RemovePrgNotice, ServicePortWarning, {"Error!", "Cannot open serial port", ErrorHeight}}));
  EXPECT_EQ(rig.Panel.FaultsApplied(), 32u);
  EXPECT_EQ(rig.Panel.ExchangeCount(EExchange::LinkProbe), 31u);
  EXPECT_EQ(rig.Panel.ExchangeCount(EExchange::FlashBlock), FlashBlocks);
  EXPECT_TRUE(SameBytes(Slice(rig.Panel.Flash(), 0, FlashRegionSize), ExpectedFlash(true)));
}

// A 0x00 with a line error is dropped only while the link answer is awaited: the setting goes on
// after the RTS pulse, before the first probe, and off once the last probe has been answered,
// before the erase; nothing else on the line sets it. The run is ended after the download.
TEST(BootLoaderEdge, ZerosWithErrorsAreDroppedOnlyWhileTheLinkAnswerIsAwaited) {
  TRecordingPlatform recorder(SystemSerialPlatform());
  TUpgradeRig rig(AutoPanel(SmallIdentity));
  ResetPanelComm(&recorder);
  panelsim::TFault silentProbes;
  silentProbes.Match.Kind = EExchange::LinkProbe;
  silentProbes.Match.Count = 3;
  silentProbes.Kind = EFault::NoAnswer;
  rig.Panel.AddFault(silentProbes);
  TFastSleeps fastSleeps;
  const auto port = rig.PortDir() / "com1";
  rig.Ui.OnNotice = [&](const TNotice& notice) {
    if (notice == RemovePrgNotice) std::filesystem::remove(port);
  };

  rig.Run();

  ASSERT_EQ(rig.Panel.ExchangeCount(EExchange::FlashBlock), FlashBlocks);
  const std::vector<TLineEvent> events = recorder.Events();
  std::vector<std::size_t> settings;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].Op == TFakeOp::DropZeros) settings.push_back(i);
  }
  ASSERT_EQ(settings.size(), 2U);
  const TLineEvent& on = events[settings[0]];
  const TLineEvent& off = events[settings[1]];
  EXPECT_TRUE(on.Drop && on.Succeeded);
  EXPECT_TRUE(!off.Drop && off.Succeeded);
  EXPECT_EQ(on.Handle, off.Handle);
  ASSERT_GT(settings[0], 0U);
  EXPECT_EQ(events[settings[0] - 1].Op, TFakeOp::Escape);
  EXPECT_EQ(events[settings[0] - 1].Function, CLRRTS) << "on after the RTS pulse";
  std::size_t probes = 0;
  for (std::size_t i = settings[0] + 1; i < settings[1]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(events[i].Op == TFakeOp::Write || events[i].Op == TFakeOp::Drain);
    if (events[i].Op == TFakeOp::Write) {
      EXPECT_EQ(events[i].Count, 1U);
      ++probes;
    }
  }
  EXPECT_EQ(probes, 4U) << "three probes unanswered, the fourth answered";
  EXPECT_EQ(rig.Panel.ExchangeCount(EExchange::LinkProbe), probes);
  ASSERT_LT(settings[1] + 1, events.size());
  EXPECT_EQ(events[settings[1] + 1].Op, TFakeOp::Write) << "off before the erase";
  EXPECT_EQ(rig.Panel.ExchangeCount(EExchange::Erase), 1U);
}

// The fast port disappears while the kernel is accepted: the preset's warning, then the first
// block goes unanswered on the unopened port and the run ends half a second later.
TEST(BootLoaderEdge, FastPortThatCannotBeOpenedEndsWithWritingError) {
  // Real time: the link goes on the panel's thread while the tool pauses before the fast port.
  TUpgradeRig rig(AutoPanel(SmallIdentity), 1, ERigTime::Real);
  TFastSleeps fastSleeps;
  const auto port = rig.PortDir() / "com1";
  rig.Panel.SetObserver([port](const panelsim::TLogEntry& entry) {
    if (entry.Kind == EExchange::KernelAccept && entry.Direction == panelsim::EDirection::FromPanel) {
      std::error_code ignored;
      std::filesystem::remove(port, ignored);
    }
  });
  std::vector<double> noticeTimes;
  std::vector<int32_t> handleAtTimer2;
  rig.Ui.OnNotice = [&](const TNotice&) { noticeTimes.push_back(TimeStamp()); };
  rig.Ui.OnTimer2 = [&] { handleAtTimer2.push_back(PanelComm.Handle); };

  rig.Run();
  std::this_thread::sleep_for(100ms);

  const TNotice writingError{"Error!", "Writing error", ErrorHeight};
  ASSERT_EQ(rig.Ui.Notices, (std::vector<TNotice>{FastPortWarning, writingError}));
  const double gap = noticeTimes[1] - noticeTimes[0];
  EXPECT_GT(gap, 0.5);
  EXPECT_LT(gap, 0.8);
  EXPECT_EQ(rig.Ui.StatusText, "Downloading file...");
  EXPECT_EQ(rig.Ui.GaugeValue.Progress(), 0);
  EXPECT_EQ(rig.Ui.Timer2Enables, 1);
  EXPECT_GT(rig.Ui.IndexOf("timer2"), rig.Ui.IndexOf(NoticeEvent(writingError)));
  EXPECT_EQ(handleAtTimer2, std::vector<int32_t>{-1});
  EXPECT_EQ(rig.Panel.ExchangeCount(EExchange::FlashBlock), 0u);
  const auto sent = SentToPanel(rig.Panel);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().Kind, EExchange::KernelByte) << "nothing after the kernel: " << sent.back().Text;
  EXPECT_EQ(rig.Panel.ExchangeCount(EExchange::KernelByte), KernelFrame().size());
}

}  // namespace
