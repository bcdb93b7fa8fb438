// Every way the UZE7 service-mode upgrade ends early, one row each, against the simulated panel:
// the report, then Timer2, then the port closed; nothing sent after the failure; the status line
// and gauge as the failing step left them.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ServiceExpected.h"
#include "UpgradeRig.h"
#include "serial/Ports.h"
#include "serial/SComm.h"

namespace {

using namespace servicetest;
using panelsim::EExchange;
using panelsim::EFault;
using panelsim::TFault;
using panelsim::TMatch;

// How a row makes the port fail where the panel cannot.
enum class EArrange {
  Nothing,
  PortLostAtServNotice,   // while the SERV notice is up the port is closed and COM1 disappears
  PortGoneAtServNotice,   // COM1 disappears while the SERV notice is up; the open port goes on
  PortGoneAfterEndFrame,  // COM1 disappears while messages are processed after the end frame
};

struct TGaugeState {
  int Max = 0;
  int Progress = 0;  // as last set; the gauge shows it clamped to Max
};

struct TFailureCase {
  std::string Name;
  EUpgradeOutcome Outcome = EUpgradeOutcome::TransferFailed;  // as the procedures report it
  std::optional<TFault> Fault = std::nullopt;
  EArrange Arrange = EArrange::Nothing;
  std::vector<TNotice> Reports;                     // after the SERV notice, in order
  bool PortOpenAtReport = true;                     // false: the port was not open when the run ended
  std::size_t StatusShown = 0;                      // how many texts of the run's status sequence were shown
  std::optional<TGaugeState> Gauge = std::nullopt;  // unset: never touched
  std::function<TBytes()> LastSent;                 // what the panel received last
  double SecondsBeforeError = 0.0;                  // when set: least time between the two reports
};

std::ostream& operator<<(std::ostream& out, const TFailureCase& c) {
  return out << c.Name;
}

TFault Fault(EExchange kind, EFault what, std::optional<uint16_t> address = std::nullopt) {
  TFault fault{TMatch{kind}, what};
  fault.Match.Address = address;
  return fault;
}

TFault FlashFrameFault(std::size_t index, EFault what) {
  TFault fault{TMatch{EExchange::FlashFrame}, what};
  fault.Match.Index = static_cast<uint32_t>(index);
  return fault;
}

TFault CommandFault(uint8_t code, uint8_t argument) {
  TFault fault{TMatch{EExchange::Command}, EFault::NoAnswer};
  fault.Match.Code = code;
  fault.Match.Argument = argument;
  return fault;
}

TBytes Part(std::span<const uint8_t> bytes, std::size_t first, std::size_t count) {
  return ToBytes(bytes.subspan(first, count));
}

int FullFrames(std::size_t bytes) {
  return static_cast<int>(bytes / FrameData);
}

const TNotice ServiceWarning{"Attenzione!", "Impossibile accedere alla porta seriale", ErrorHeight};
const TNotice FastWarning{"Warning!", "Impossibile accedere alla porta seriale", ErrorHeight};

// The polling of a panel that never answers: 30 reads of 10 bytes at address 1, the nudge after
// the unanswered reads of attempts 16 to 28 (never echoed, so never followed by the close command).
TBytes PollingOfADeadPanel() {
  TBytes bytes;
  for (int attempt = 0; attempt < 30; ++attempt) {
    bytes = Concat(bytes, ReadRequest(1, 10));
    if (attempt >= 16 && attempt < 29) bytes = Concat(bytes, CommandRequest(60, 196));
  }
  return bytes;
}

std::vector<TFailureCase> FailureCases() {
  const auto core = ServiceCoreBlock().Used();
  const auto constants = ServiceConstants().Bytes();
  const auto overlay = ServiceFlashOverlay().Used();
  const int codeEnd = CodeEnd();
  const std::size_t lastFrame = FlashFrameCount() - 1;
  const TGaugeState coreWritten{FullFrames(core.size()), FullFrames(core.size())};
  const TGaugeState flashDone{codeEnd, 0};
  const TGaugeState singleByte{0, 0};
  const auto option7FFF = [] { return WriteRequest(0x7FFF, {0x00}); };
  const auto options0113 = [] { return WriteRequest(0x0113, {0x00, 0x25, 0xFF}); };
  const auto option7FFB = [] { return WriteRequest(0x7FFB, {0xF0}); };

  const TNotice eepromError = Error("Error writing EEPROM code!");
  const int vectorFrames = FullFrames(VectorTableBytes().size());

  return {
      {.Name = "Step8ServicePortCannotBeOpened",
       .Outcome = EUpgradeOutcome::PortNotOpened,
       .Arrange = EArrange::PortLostAtServNotice,
       .Reports = {ServiceWarning, Error("Cannot open serial port")},
       .PortOpenAtReport = false,
       .LastSent = [] { return ReadRequest(0, 12); }},
      {.Name = "Step9ProgrammingModeNotAcknowledged",
       .Fault = Fault(EExchange::ServiceWrite, EFault::NoAnswer, 0xF00A),
       .Reports = {Error("Cannot enter programming mode!")},
       .LastSent = [] { return WriteRequest(0xF00A, {0x00}); }},
      {.Name = "Step11CoreBlockWriteFails",
       .Fault = Fault(EExchange::ServiceWrite, EFault::NoAnswer, 0xF7C0),
       .Reports = {Error("Error writing core files!")},
       .StatusShown = 1,
       .Gauge = TGaugeState{FullFrames(core.size()), 1},
       .LastSent = [core] { return WriteRequest(0xF7C0, Part(core, 64, 64)); }},
      {.Name = "Step15LoaderFrameUnanswered",
       .Fault = Fault(EExchange::LoaderFrame, EFault::NoAnswer),
       .Reports = {Error("Error writing core file!")},
       .StatusShown = 1,
       .Gauge = coreWritten,
       .LastSent = [] { return LoaderFrame(); }},
      {.Name = "Step15LoaderFrameAnsweredWithAWrongSum",
       .Fault = Fault(EExchange::LoaderFrame, EFault::WrongValue),
       .Reports = {Error("Error writing core file!")},
       .StatusShown = 1,
       .Gauge = coreWritten,
       .LastSent = [] { return LoaderFrame(); }},
      {.Name = "Step15FastPortCannotBeOpened",
       .Outcome = EUpgradeOutcome::PortNotOpened,
       .Arrange = EArrange::PortGoneAtServNotice,
       .Reports = {FastWarning, Error("Error writing core file!")},
       .PortOpenAtReport = false,
       .StatusShown = 1,
       .Gauge = coreWritten,
       .LastSent = [core] { return WriteRequest(0xF00B, {core[0]}); },
       .SecondsBeforeError = 1.5},
      {.Name = "Step19FlashFrameUnanswered",
       .Fault = FlashFrameFault(100, EFault::NoAnswer),
       .Reports = {Error("Writing error!")},
       .StatusShown = 2,
       .Gauge = TGaugeState{codeEnd, 101 * 128},
       .LastSent = [] { return FlashFrame(100); }},
      {.Name = "Step19LastFlashFrameAnsweredWithAWrongSum",
       .Fault = FlashFrameFault(lastFrame, EFault::WrongValue),
       .Reports = {Error("Writing error!")},
       .StatusShown = 2,
       .Gauge = TGaugeState{codeEnd, static_cast<int>((lastFrame + 1) * 128)},
       .LastSent = [lastFrame] { return FlashFrame(lastFrame); }},
      {.Name = "Step21EndFrameUnanswered",
       .Fault = Fault(EExchange::EndFrame, EFault::NoAnswer),
       .Reports = {Error("Error resetting panel!")},
       .StatusShown = 3,
       .Gauge = flashDone,
       .LastSent = [] { return EndFrame(); }},
      {.Name = "Step21EndFrameAnsweredWithOtherThan01",
       .Fault = Fault(EExchange::EndFrame, EFault::WrongValue),
       .Reports = {Error("Error resetting panel!")},
       .StatusShown = 3,
       .Gauge = flashDone,
       .LastSent = [] { return EndFrame(); }},
      {.Name = "Step22ServicePortCannotBeReopened",
       .Outcome = EUpgradeOutcome::PortNotOpened,
       .Arrange = EArrange::PortGoneAfterEndFrame,
       .Reports = {ServiceWarning, Error("Cannot open serial port")},
       .PortOpenAtReport = false,
       .StatusShown = 3,
       .Gauge = flashDone,
       .LastSent = [] { return EndFrame(); }},
      {.Name = "Step23PanelNeverComesBack",
       .Outcome = EUpgradeOutcome::PanelDidNotComeBack,
       .Fault = Fault(EExchange::Restart, EFault::NoAnswer),
       .Reports = {Error("Cannot communicate with panel!")},
       .StatusShown = 4,
       .Gauge = flashDone,
       .LastSent = [] { return Concat(EndFrame(), PollingOfADeadPanel()); }},
      {.Name = "Step24ConstantsWriteFails",
       .Outcome = EUpgradeOutcome::ConfigurationFailed,
       .Fault = Fault(EExchange::ServiceWrite, EFault::NoAnswer, 0x6180),
       .Reports = {eepromError},
       .StatusShown = 5,
       .Gauge = TGaugeState{FullFrames(constants.size()), 1},
       .LastSent = [constants] { return WriteRequest(0x6180, Part(constants, 64, 64)); }},
      {.Name = "Step25OverlayWriteFails",
       .Outcome = EUpgradeOutcome::ConfigurationFailed,
       .Fault = Fault(EExchange::ServiceWrite, EFault::NoAnswer, 0x68F0),
       .Reports = {eepromError},
       .StatusShown = 6,
       .Gauge = TGaugeState{FullFrames(overlay.size()), 3},
       .LastSent = [overlay] { return WriteRequest(0x68F0, Part(overlay, 192, 64)); }},
      {.Name = "Step26VectorTableLastFrameFails",
       .Outcome = EUpgradeOutcome::ConfigurationFailed,
       .Fault = Fault(EExchange::ServiceWrite, EFault::NoAnswer, 0x7FF0),
       .Reports = {eepromError},
       .StatusShown = 7,
       .Gauge = TGaugeState{vectorFrames, vectorFrames},
       .LastSent = [] { return WriteRequest(0x7FF0, Part(VectorTableBytes(), 384, 6)); }},
      {.Name = "Step27Option7FFFFails",
       .Outcome = EUpgradeOutcome::ConfigurationFailed,
       .Fault = Fault(EExchange::ServiceWrite, EFault::NoAnswer, 0x7FFF),
       .Reports = {eepromError},
       .StatusShown = 8,
       .Gauge = singleByte,
       .LastSent = option7FFF},
      {.Name = "Step27Options0113Fail",
       .Outcome = EUpgradeOutcome::ConfigurationFailed,
       .Fault = Fault(EExchange::ServiceWrite, EFault::NoAnswer, 0x0113),
       .Reports = {eepromError},
       .StatusShown = 8,
       .Gauge = singleByte,
       .LastSent = [=] { return Concat(option7FFF(), options0113()); }},
      {.Name = "Step27Option7FFBFails",
       .Outcome = EUpgradeOutcome::ConfigurationFailed,
       .Fault = Fault(EExchange::ServiceWrite, EFault::NoAnswer, 0x7FFB),
       .Reports = {eepromError},
       .StatusShown = 8,
       .Gauge = singleByte,
       .LastSent = [=] { return Concat(Concat(option7FFF(), options0113()), option7FFB()); }},
      {.Name = "Step30EndOfProgrammingNotEchoed",
       .Outcome = EUpgradeOutcome::ConfigurationFailed,
       .Fault = CommandFault(60, 3),
       .Reports = {Error("Cannot exit panel programming!")},
       .StatusShown = 9,
       .Gauge = singleByte,
       .LastSent = [] { return Concat(WriteRequest(0x8000, {0xFF}), CommandRequest(60, 3)); }},
  };
}

class ServiceFailureTest : public testing::TestWithParam<TFailureCase> {};

TEST_P(ServiceFailureTest, ReportsThenTimer2ThenClosesThePort) {
  const TFailureCase& c = GetParam();
  TFastSleeps fast;
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity("UZE72", "1.05");
  config.Auto = true;
  TUpgradeRig rig(config);
  if (c.Fault) rig.Panel.AddFault(*c.Fault);
  const std::filesystem::path link = rig.PortDir() / ("com" + rig.Ui.Port);

  std::vector<double> noticeTimes;
  int32_t handleAtReport = 0, handleAtTimer2 = 0;
  int timer2AtReport = -1;
  rig.Ui.OnNotice = [&](const TNotice& notice) {
    noticeTimes.push_back(TimeStamp());
    if (notice == ServNotice) {
      if (c.Arrange == EArrange::PortLostAtServNotice) ClosePort();
      if (c.Arrange == EArrange::PortLostAtServNotice || c.Arrange == EArrange::PortGoneAtServNotice)
        std::filesystem::remove(link);
      return;
    }
    handleAtReport = PanelComm.Handle;
    timer2AtReport = rig.Ui.Timer2Enables;
  };
  rig.Ui.OnTimer2 = [&] { handleAtTimer2 = PanelComm.Handle; };
  rig.Ui.OnProcessMessages = [&] {
    // The status line is empty from the end of the flash frames on: this is the end frame's turn.
    if (c.Arrange == EArrange::PortGoneAfterEndFrame && rig.Ui.StatusText.empty())
      std::filesystem::remove(link);
  };

  rig.Run();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto log = rig.Panel.Log();
  const TFakeUi& ui = rig.Ui;

  EXPECT_EQ(rig.Panel.FaultsApplied(), c.Fault ? 1u : 0u) << "the row's fault did its work";

  // The report, then Timer2, then the port.
  std::vector<TNotice> notices{ServNotice};
  notices.insert(notices.end(), c.Reports.begin(), c.Reports.end());
  EXPECT_EQ(Describe(ui.Notices), Describe(notices));
  const TNotice& report = c.Reports.back();
  ASSERT_EQ(ui.Endings.size(), 1u);
  EXPECT_STREQ(OutcomeName(ui.Endings[0].Outcome), OutcomeName(c.Outcome));
  EXPECT_FALSE(ui.Endings[0].OnStatusLine);
  EXPECT_EQ(ui.Endings[0].Caption, report.Caption);
  EXPECT_EQ(ui.Endings[0].Text, report.Text);
  const int reportIndex = ui.IndexOf("notice " + report.Caption + ": " + report.Text);
  ASSERT_GE(reportIndex, 0);
  EXPECT_LT(reportIndex, ui.IndexOf("timer2"));
  EXPECT_EQ(ui.Events.back(), "timer2");
  EXPECT_EQ(ui.Timer2Enables, 1);
  EXPECT_EQ(timer2AtReport, 0) << "Timer2 after the report";
  if (c.PortOpenAtReport) {
    EXPECT_GE(handleAtReport, 0) << "the port is closed after the report";
    EXPECT_GE(handleAtTimer2, 0) << "the port is closed after Timer2";
  } else {
    EXPECT_LT(handleAtReport, 0);
    EXPECT_LT(handleAtTimer2, 0);
  }
  EXPECT_LT(PanelComm.Handle, 0);
  if (c.SecondsBeforeError > 0.0) {
    ASSERT_EQ(noticeTimes.size(), 3u);
    const double seconds = noticeTimes[2] - noticeTimes[1];
    EXPECT_GE(seconds, c.SecondsBeforeError);
    EXPECT_LT(seconds, c.SecondsBeforeError + 1.5);
  }

  // Nothing was sent after the failing exchange.
  const TBytes lastSent = c.LastSent();
  EXPECT_TRUE(EndsWith(BytesToPanel(log), lastSent)) << "the panel's last " << lastSent.size() << " bytes";

  // The status line and the gauge as the failing step left them.
  const auto sequence = StatusSequence();
  const std::vector<std::pair<std::string, TStatusColor>> shown(sequence.begin(),
                                                                sequence.begin() + c.StatusShown);
  EXPECT_EQ(Describe(ui.StatusHistory), Describe(shown));
  EXPECT_EQ(ui.StatusText, shown.empty() ? "Click on the arrow to start..." : shown.back().first);
  EXPECT_EQ(ui.StatusColor, shown.empty() ? TStatusColor::Navy : shown.back().second);
  const TFakeGauge& gauge = ui.GaugeValue;
  if (!c.Gauge) {
    EXPECT_TRUE(gauge.MaxHistory.empty());
    EXPECT_TRUE(gauge.RequestedHistory.empty());
  } else {
    EXPECT_EQ(gauge.Max(), c.Gauge->Max);
    ASSERT_FALSE(gauge.RequestedHistory.empty());
    EXPECT_EQ(gauge.RequestedHistory.back(), c.Gauge->Progress);
    EXPECT_EQ(gauge.Progress(), std::min(c.Gauge->Progress, c.Gauge->Max));
  }
}

INSTANTIATE_TEST_SUITE_P(ServiceUpgrade, ServiceFailureTest, testing::ValuesIn(FailureCases()),
                         [](const testing::TestParamInfo<TFailureCase>& info) { return info.param.Name; });

}  // namespace
