// The UZE7 service-mode upgrade end to end: RunUpgrade over the real serial layer against the
// simulated panel on a pseudo-terminal, then what the panel holds and what the technician saw.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ServiceExpected.h"
#include "UpgradeRig.h"
#include "serial/Ports.h"
#include "upgrade/Upgrade.h"
#include "upgrade/UpgradeSteps.h"

namespace {

using namespace servicetest;
using panelsim::EDirection;
using panelsim::EExchange;
using panelsim::EFault;
using panelsim::TLogEntry;
using std::chrono::duration;

panelsim::TConfig Uze7Panel(const std::string& identity) {
  panelsim::TConfig config;
  config.Identity = identity;
  config.Auto = true;  // the technician fits the SERV jumper when told to
  return config;
}

// The panel has taken everything the tool wrote before its port closed.
void LetPanelSettle() {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Arrival at the panel of the first request with exactly these bytes.
std::optional<panelsim::TClock::time_point> Arrival(const std::vector<TLogEntry>& log,
                                                    const TBytes& request) {
  for (const auto& entry : log)
    if (entry.Direction == EDirection::ToPanel && entry.Bytes == request) return entry.Time;
  return std::nullopt;
}

// Seconds between the arrivals of two requests at the panel; -1 when either never arrived.
double SecondsBetween(const std::vector<TLogEntry>& log, const TBytes& first, const TBytes& second) {
  const auto from = Arrival(log, first);
  const auto to = Arrival(log, second);
  if (!from || !to) return -1.0;
  return duration<double>(*to - *from).count();
}

TBytes Slice(const TBytes& bytes, std::size_t first, std::size_t count) {
  return TBytes(bytes.begin() + static_cast<std::ptrdiff_t>(first),
                bytes.begin() + static_cast<std::ptrdiff_t>(first + count));
}

// The line speeds the tool set, in order, with the idle speed of a closed port left out.
std::vector<int> LineSpeeds(const std::vector<TLogEntry>& log) {
  std::vector<int> speeds;
  for (const auto& entry : log) {
    if (entry.Direction != EDirection::Event || !entry.Text.starts_with("line at ")) continue;
    if (speeds.empty() || speeds.back() != entry.Baud) speeds.push_back(entry.Baud);
  }
  return speeds;
}

void ExpectFramesEqual(const std::vector<TBytes>& actual, const std::vector<TBytes>& expected,
                       const char* what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] != expected[i]) {
      ADD_FAILURE() << what << " " << i << " differs";
      return;
    }
  }
}

// Every memory-write frame of the sequence, in order.
std::vector<TBytes> ExpectedWriteFrames() {
  std::vector<TBytes> frames;
  for (const auto& write : ExpectedWrites()) {
    const auto more = WriteFrames(write);
    frames.insert(frames.end(), more.begin(), more.end());
  }
  return frames;
}

TEST(ServiceUpgradeTest, WholeUpgradeThroughTheSerialLayerInRealTime) {
  TUpgradeRig rig(Uze7Panel(panelsim::MakeIdentity("UZE72", "1.05")), 1, ERigTime::Real);
  rig.Ui.Tutorial.Visible = true;
  PanelVersion = "----";

  // What the panel had received, and the port's state, when each notice came up.
  std::uint64_t writesAtServNotice = 99, readsAtServNotice = 99;
  int32_t handleAtCompletion = 0;
  std::size_t gaugeSetsAtCompletion = 0;
  rig.Ui.OnNotice = [&](const TNotice& notice) {
    if (notice == ServNotice) {
      writesAtServNotice = rig.Panel.ExchangeCount(EExchange::ServiceWrite);
      readsAtServNotice = rig.Panel.ExchangeCount(EExchange::ServiceRead);
    } else if (notice.Caption == "Firmware upgrade completed") {
      handleAtCompletion = PanelComm.Handle;
      gaugeSetsAtCompletion = rig.Ui.GaugeValue.RequestedHistory.size();
    }
  };

  // The status line at each point where pending messages are processed, as runs of equal texts.
  std::vector<std::pair<std::string, int>> pumps;
  rig.Ui.OnProcessMessages = [&] {
    if (pumps.empty() || pumps.back().first != rig.Ui.StatusText)
      pumps.emplace_back(rig.Ui.StatusText, 1);
    else
      ++pumps.back().second;
  };

  rig.Run();
  LetPanelSettle();
  const auto log = rig.Panel.Log();
  const TFakeUi& ui = rig.Ui;

  // --- The panel ---------------------------------------------------------------------------------
  ASSERT_EQ(CodeEnd(), 0xD3C4);
  ASSERT_EQ(FlashFrameCount(), 424u);
  const TBytes flash = rig.Panel.Flash();
  const TBytes expectedFlash = FlashContents();
  ASSERT_EQ(expectedFlash.size(), 0xD400u);
  EXPECT_TRUE(std::equal(expectedFlash.begin(), expectedFlash.end(), flash.begin()))
      << "flash 0x0000-0xD3FF differs from the image";
  EXPECT_EQ(flash[0xD3C3], ServiceFlashImage().Data[0xD3C3]);
  EXPECT_EQ(flash[0xD3C4], 0xFF);
  EXPECT_TRUE(
      std::all_of(flash.begin() + 0xD3C5, flash.begin() + 0xD400, [](uint8_t b) { return b == 0x00; }));
  // Nothing beyond: the loader's erase left the rest blank, and only the first 424 blocks came.
  EXPECT_TRUE(std::all_of(flash.begin() + 0xD400, flash.end(), [](uint8_t b) { return b == 0xFF; }));
  const auto blocks = rig.Panel.FlashBlocksWritten();
  EXPECT_EQ(std::count(blocks.begin(), blocks.end(), true), 424);
  EXPECT_TRUE(std::all_of(blocks.begin(), blocks.begin() + 424, [](bool b) { return b; }));
  ExpectFramesEqual(Requests(log, EExchange::FlashFrame), FlashFrames(), "flash frame");
  EXPECT_EQ(Requests(log, EExchange::EndFrame), std::vector<TBytes>{EndFrame()});

  const TBytes loaderFrame = rig.Panel.LoaderFrame();
  EXPECT_EQ(loaderFrame, LoaderFrame());
  ASSERT_EQ(loaderFrame.size(), 2000u);
  EXPECT_EQ(Slice(loaderFrame, 0, 1326), ToBytes(ServiceLoader().Used()));
  EXPECT_EQ(Slice(loaderFrame, 1326, 674), TBytes(674, 0x00));

  EXPECT_EQ(rig.Panel.ReadMemory(0xF00A, 1), TBytes{0x00});
  EXPECT_EQ(rig.Panel.ReadMemory(0xF780, 162), CoreBlock());
  EXPECT_EQ(rig.Panel.ReadMemory(0xF00B, 1), TBytes{CoreBlock().front()});
  EXPECT_EQ(rig.Panel.ReadMemory(0x6140, 1031), ToBytes(ServiceConstants().Bytes()));
  EXPECT_EQ(rig.Panel.ReadMemory(0x6830, 1470), ToBytes(ServiceFlashOverlay().Used()));
  const TBytes vectorTable = rig.Panel.ReadMemory(0x7E70, 390);
  EXPECT_EQ(vectorTable, VectorTableBytes());
  EXPECT_EQ(Slice(vectorTable, 0, 4), (TBytes{0x68, 0x30, 0x68, 0xA2}));
  EXPECT_EQ(Slice(vectorTable, 22, 368), TBytes(368, 0x00));
  EXPECT_EQ(rig.Panel.ReadMemory(0x7FFF, 1), TBytes{0x00});
  EXPECT_EQ(rig.Panel.ReadMemory(0x0113, 3), (TBytes{0x00, 0x25, 0xFF}));
  EXPECT_EQ(rig.Panel.ReadMemory(0x7FFB, 1), TBytes{0xF0});
  EXPECT_EQ(rig.Panel.ReadMemory(0x8000, 1), TBytes{0xFF});
  EXPECT_EQ(Describe(rig.Panel.WrittenRanges()), Describe(ExpectedWrittenRanges()));

  // The same writes, frame by frame in the order of the sequence; the reads and the one command.
  ExpectFramesEqual(Requests(log, EExchange::ServiceWrite), ExpectedWriteFrames(), "write frame");
  EXPECT_EQ(Requests(log, EExchange::ServiceRead),
            (std::vector<TBytes>{ReadRequest(0, 12), ReadRequest(1, 10)}));
  EXPECT_EQ(Requests(log, EExchange::Command), std::vector<TBytes>{CommandRequest(60, 3)});
  EXPECT_EQ(LineSpeeds(log), (std::vector<int>{9600, 38400, 9600}));

  // The pauses, seen from the panel's side of the line.
  const TBytes core = CoreBlock();
  const TBytes constants = ToBytes(ServiceConstants().Bytes());
  EXPECT_GE(SecondsBetween(log, WriteRequest(0xF00A, {0x00}), WriteRequest(0xF780, Slice(core, 0, 64))), 0.3);
  EXPECT_GE(SecondsBetween(log, WriteRequest(0xF800, Slice(core, 128, 34)), WriteRequest(0xF00B, {core[0]})),
            0.6);
  EXPECT_GE(SecondsBetween(log, WriteRequest(0xF00B, {core[0]}), LoaderFrame()), 0.5);
  EXPECT_GE(SecondsBetween(log, LoaderFrame(), FlashFrame(0)), 5.0);
  EXPECT_GE(SecondsBetween(log, EndFrame(), ReadRequest(1, 10)), 5.0);
  EXPECT_GE(SecondsBetween(log, WriteRequest(0x6540, Slice(constants, 1024, 7)),
                           WriteRequest(0x6830, ToBytes(ServiceFlashOverlay().Used().first(64)))),
            1.1);
  EXPECT_GE(SecondsBetween(log, WriteRequest(0x7FFB, {0xF0}), WriteRequest(0x8000, {0xFF})), 2.0);
  EXPECT_GE(rig.LastRunSeconds(), 14.0);

  // Nothing reached the panel before the SERV jumper notice but the identity read.
  EXPECT_EQ(writesAtServNotice, 0u);
  EXPECT_EQ(readsAtServNotice, 1u);

  // --- The technician's view -------------------------------------------------------------------
  EXPECT_EQ(PanelVersion, "1.05");
  EXPECT_EQ(Describe(ui.Notices), Describe(std::vector<TNotice>{ServNotice, CompletionNotice("1.05")}));
  EXPECT_EQ(Describe(ui.StatusHistory), Describe(StatusSequence()));
  EXPECT_EQ(ui.StatusText, "Panel's firmware upgraded");
  EXPECT_EQ(ui.StatusColor, TStatusColor::Maroon);

  // Everything the windows were asked to do, in order: which status texts are repainted at once,
  // the tutorial around the SERV notice, and the completion report between the port's closing and
  // Timer2.
  const TNotice completion = CompletionNotice("1.05");
  const std::vector<std::string> events = {
      "tutorial placed",
      "tutorial STEP 1",
      "colour navy",
      "tutorial hidden",
      "notice " + ServNotice.Caption + ": " + ServNotice.Text,
      "tutorial placed top aligned",
      "tutorial STEP 3",
      "tutorial shown",
      "repaint main",
      "status Downloading core files...",
      "status Downloading firmware...",
      "repaint status",
      "status ",
      "status Waiting for panel reset...",
      "repaint status",
      "status Downloading constants...",
      "repaint status",
      "status Downloading EEprom code...",
      "repaint status",
      "status Downloading Vector data...",
      "repaint status",
      "status Downloading Options...",
      "colour red",
      "status Factory defaults...",
      "repaint status",
      "tutorial hidden",
      "colour maroon",
      "status Panel's firmware upgraded",
      "notice " + completion.Caption + ": " + completion.Text,
      "timer2",
      "tutorial intro",
  };
  EXPECT_EQ(ui.Events, events);
  // Pending messages are processed once before the flash frames and after each, once after the
  // end frame, in the one polling attempt of the restarted panel and once before the options.
  std::vector<std::pair<std::string, int>> expectedPumps = {{"Downloading firmware...", 1 + 424},
                                                            {"", 1},
                                                            {"Waiting for panel reset...", 1},
                                                            {"Downloading Options...", 1}};
  EXPECT_EQ(pumps, expectedPumps);
  EXPECT_LT(handleAtCompletion, 0) << "the port is closed before the completion report";
  EXPECT_LT(PanelComm.Handle, 0);
  EXPECT_EQ(ui.Timer2Enables, 1);
  EXPECT_EQ(ui.JumperInstructionsShown, 0);
  EXPECT_EQ(ui.TutorialPages, (std::vector<std::string>{"STEP 1", "STEP 3", "intro"}));
  EXPECT_FALSE(ui.Tutorial.Visible);

  // Gauge: maximum CodeEnd for the flash, progress 0, 128, ... 54,272 frame by frame, then 0.
  const TFakeGauge& gauge = ui.GaugeValue;
  std::vector<int> flashProgress;
  for (std::size_t k = 0; k <= FlashFrameCount(); ++k) flashProgress.push_back(static_cast<int>(k * 128));
  flashProgress.push_back(0);
  const auto found = std::search(gauge.RequestedHistory.begin(), gauge.RequestedHistory.end(),
                                 flashProgress.begin(), flashProgress.end());
  ASSERT_NE(found, gauge.RequestedHistory.end()) << "the flash frames' progress 0, 128, ... 54272, 0";
  const auto last = (found - gauge.RequestedHistory.begin()) + 424;
  EXPECT_EQ(gauge.ProgressHistory[static_cast<std::size_t>(last)], 54212)
      << "shown against a maximum of 54,212";
  // Every write with the gauge sets its maximum to the number of full frames: the core block, then
  // the flash, the constants, the overlay code, the vector table and the three options.
  const auto fullFrames = [](std::size_t bytes) { return static_cast<int>(bytes / FrameData); };
  const std::vector<int> maxima = {fullFrames(CoreBlock().size()),
                                   CodeEnd(),
                                   fullFrames(ServiceConstants().Length),
                                   fullFrames(ServiceFlashOverlay().Used().size()),
                                   fullFrames(VectorTableBytes().size()),
                                   0,
                                   0,
                                   0};
  EXPECT_EQ(gauge.MaxHistory, maxima);
  EXPECT_GE(gauge.Repaints, 424);
  // After the completion report has been closed, the gauge goes back to 0.
  ASSERT_EQ(gauge.RequestedHistory.size(), gaugeSetsAtCompletion + 1);
  EXPECT_EQ(gauge.RequestedHistory.back(), 0);
}

TEST(ServiceUpgradeTest, UnansweredWriteAtF00BDoesNotStopTheRun) {
  TFastSleeps fast;
  TUpgradeRig rig(Uze7Panel(panelsim::MakeIdentity("UZE71", "1.02")));
  rig.Panel.AddFault({{EExchange::ServiceWrite, 0xF00B}, EFault::NoAnswer});

  rig.Run();
  LetPanelSettle();
  const auto log = rig.Panel.Log();

  EXPECT_EQ(rig.Panel.FaultsApplied(), 1u);
  const TBytes f00b = WriteRequest(0xF00B, {CoreBlock().front()});
  const auto writes = Requests(log, EExchange::ServiceWrite);
  EXPECT_EQ(std::count(writes.begin(), writes.end(), f00b), 1) << "written once, not retried";
  EXPECT_EQ(rig.Panel.ReadMemory(0xF00B, 1), TBytes{CoreBlock().front()});
  // The loader frame follows the unanswered write, and the run goes on to the end.
  const TBytes sent = BytesToPanel(log);
  const TBytes expectedStep = Concat(f00b, LoaderFrame());
  EXPECT_NE(std::search(sent.begin(), sent.end(), expectedStep.begin(), expectedStep.end()), sent.end());
  EXPECT_EQ(rig.Panel.ExchangeCount(EExchange::FlashFrame), FlashFrameCount());
  EXPECT_EQ(rig.Panel.ReadMemory(0x8000, 1), TBytes{0xFF});
  EXPECT_EQ(Describe(rig.Ui.Notices), Describe(std::vector<TNotice>{ServNotice, CompletionNotice("1.02")}));
  EXPECT_EQ(rig.Ui.Timer2Enables, 1);
}

// The end frame goes without discarding pending input, so a byte that was already waiting is its
// answer: one that is not 0x01 ends the run, and a stray 0x01 carries it on although the panel's
// own answer would come too late.
TEST(ServiceUpgradeTest, EndFrameTakesAByteAlreadyWaitingAsItsAnswer) {
  struct TCase {
    uint8_t Stray;
    bool PanelAnswersLate;
    std::vector<TNotice> Reports;
  };
  const TCase cases[] = {
      {0x5A, false, {Error("Error resetting panel!")}},
      {0x01, true, {CompletionNotice("1.05")}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("stray byte " + std::to_string(c.Stray));
    TFastSleeps fast;
    TUpgradeRig rig(Uze7Panel(panelsim::MakeIdentity("UZE72", "1.05")));
    // The panel sends the stray byte right after its answer to the last flash frame.
    panelsim::TFault stray{{EExchange::FlashFrame}, EFault::ExtraByte};
    stray.Match.Index = static_cast<uint32_t>(FlashFrameCount() - 1);
    stray.Value = c.Stray;
    rig.Panel.AddFault(stray);
    if (c.PanelAnswersLate) {
      panelsim::TFault late{{EExchange::EndFrame}, EFault::Late};
      late.Seconds = 1.0;
      rig.Panel.AddFault(late);
    }

    rig.Run();
    LetPanelSettle();
    const auto log = rig.Panel.Log();

    // The stray byte went out. (Whether the panel then makes out the end frame depends on how soon
    // the tool closes its port after it: the simulated panel reads the speed when it takes the bytes.)
    EXPECT_GE(rig.Panel.FaultsApplied(), 1u);
    const TBytes sent = BytesToPanel(log);
    const TBytes endFrame = EndFrame();
    EXPECT_NE(std::search(sent.begin(), sent.end(), endFrame.begin(), endFrame.end()), sent.end());
    std::vector<TNotice> notices{ServNotice};
    notices.insert(notices.end(), c.Reports.begin(), c.Reports.end());
    EXPECT_EQ(Describe(rig.Ui.Notices), Describe(notices));
    EXPECT_EQ(rig.Ui.Timer2Enables, 1);
    EXPECT_LT(PanelComm.Handle, 0);
    if (c.PanelAnswersLate) {
      EXPECT_EQ(rig.Panel.ReadMemory(0x8000, 1), TBytes{0xFF});
    } else {
      // Nothing after the end frame; the status line and gauge as the flash stage left them.
      EXPECT_TRUE(EndsWith(sent, endFrame));
      EXPECT_EQ(rig.Ui.StatusText, "");
      EXPECT_EQ(rig.Ui.GaugeValue.Progress(), 0);
      EXPECT_EQ(rig.Ui.GaugeValue.Max(), CodeEnd());
    }
  }
}

// The version comes from the identity exactly as read, 0x00 bytes included; a UZE7 panel never
// sees the boot-loader speed or its exchanges, and a hidden tutorial stays hidden.
TEST(ServiceUpgradeTest, Uze7IdentitySetsPanelVersionAndNeverReachesTheBootLoader) {
  TFastSleeps fast;
  const std::string identity(
      "UZE7B\0\0\0"
      "1\0.7",
      12);
  TUpgradeRig rig(Uze7Panel(identity));
  PanelVersion = "----";
  LastReply = 0x55;

  rig.Run();
  LetPanelSettle();
  const auto log = rig.Panel.Log();

  const std::string version = identity.substr(8, 4);
  EXPECT_EQ(PanelVersion, version);
  EXPECT_EQ(Describe(rig.Ui.Notices), Describe(std::vector<TNotice>{ServNotice, CompletionNotice(version)}));
  EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const TLogEntry& e) { return e.Baud == 19200; }));
  for (EExchange kind : {EExchange::LinkProbe, EExchange::Erase, EExchange::KernelByte,
                         EExchange::KernelAccept, EExchange::FlashBlock})
    EXPECT_EQ(rig.Panel.ExchangeCount(kind), 0u) << panelsim::ExchangeName(kind);
  EXPECT_EQ(LastReply, std::optional<uint8_t>(0x55));
  EXPECT_EQ(rig.Ui.JumperInstructionsShown, 0);
  // No write at address 1: the boot-loader path's request to leave the firmware is not made.
  EXPECT_EQ(Describe(rig.Panel.WrittenRanges()), Describe(ExpectedWrittenRanges()));

  EXPECT_EQ(rig.Ui.TutorialPages, (std::vector<std::string>{"STEP 1", "intro"}));
  EXPECT_EQ(rig.Ui.IndexOf("tutorial shown"), -1);
  EXPECT_EQ(rig.Ui.IndexOf("tutorial placed top aligned"), -1);
  EXPECT_FALSE(rig.Ui.Tutorial.Visible);
}

}  // namespace
