// The cable pulled in every stage of both upgrade paths. The simulated panel closes its
// pseudo-terminal at a chosen exchange (or the technician pulls it while the tool polls a
// restarting panel); the tool must report the failure of that stage with its own text within that
// stage's own time-out, close its port, and work again on the next run once a panel is back on
// the same COM link.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CableKeeper.h"
#include "ReliabilityExpect.h"
#include "UpgradeRig.h"
#include "serial/Ports.h"
#include "upgrade/Upgrade.h"

namespace {

using namespace reliability;
using panelsim::EExchange;
using panelsim::EFault;
using panelsim::TFault;
using panelsim::TMatch;

// The stages' own time-outs, in seconds, with the long thread sleeps skipped.
constexpr double ReplyWindow = 0.3;       // one service frame
constexpr double LinkProbes = 31 * 0.05;  // all the probes
constexpr double EraseWait = 1.0;
constexpr double KernelEcho = 0.1;
constexpr double BlockAnswer = 0.5;  // flash block or UZE7 flash frame, end frame
constexpr double LoaderAnswer = 1.5;
constexpr double PortOpen = 0.0;  // refused at once
// WaitPanelReady: 30 reads and 13 nudging commands, each a 0.1 s pause and a 0.3 s window.
constexpr double Polling = (30 + 13) * (0.1 + ReplyWindow);
// What a busy machine may add to any of them.
constexpr double Slack = 0.75;

struct TPullRow {
  const char* Name = "";
  EModel Model = EModel::Small;
  // The panel pulls its cable at this exchange ...
  std::optional<TFault> Fault{};
  // ... or the technician pulls it when the tool processes messages with this status shown.
  std::optional<std::string> PullAtStatus{};
  std::vector<TNotice> Notices{};             // every notice of the run, in order
  std::optional<std::string> StatusReport{};  // identification reports on the status line
  double TimeOut = 0.0;                       // from the pull to the report
};

[[maybe_unused]] void PrintTo(const TPullRow& row, std::ostream* out) {
  *out << row.Name;
}

TFault Pull(EExchange kind, EFault how = EFault::PullCable) {
  return {TMatch{.Kind = kind}, how};
}
TFault PullAtIndex(EExchange kind, uint32_t index) {
  return {TMatch{.Kind = kind, .Index = index}, EFault::PullCable};
}
TFault PullAtWrite(uint16_t address, uint32_t skip = 0) {
  return {TMatch{.Kind = EExchange::ServiceWrite, .Address = address, .Skip = skip}, EFault::PullCable};
}
TFault PullAtRead(uint16_t address) {
  return {TMatch{.Kind = EExchange::ServiceRead, .Address = address}, EFault::PullCable};
}
TFault PullAtCloseCommand(uint32_t skip, EFault how = EFault::PullCable) {
  return {TMatch{.Kind = EExchange::Command, .Code = 60, .Argument = 3, .Skip = skip}, how};
}

const TNotice CannotOpenPort = Error("Cannot open serial port");

std::vector<TPullRow> PullRows() {
  const auto overlayFrame = [](int frame) { return static_cast<uint16_t>(OverlayEepromBase + 64 * frame); };
  return {
      // Boot-loader path. Identification: reported on the status line.
      {.Name = "IdentityRead",
       .Model = EModel::Small,
       .Fault = PullAtRead(0x0000),
       .StatusReport = "Reading Error",
       .TimeOut = ReplyWindow},
      {.Name = "ReadOfAddress1",
       .Model = EModel::Small,
       .Fault = PullAtRead(0x0001),
       .StatusReport = "Reading error!",
       .TimeOut = ReplyWindow},
      {.Name = "LeaveFirmwareWrite",
       .Model = EModel::Small,
       .Fault = PullAtWrite(0x0001),
       .StatusReport = "Writing error!",
       .TimeOut = ReplyWindow},
      {.Name = "CloseCommand",
       .Model = EModel::Small,
       .Fault = PullAtCloseCommand(0),
       .Notices = {Error("Error closing program session")},
       .TimeOut = ReplyWindow},
      // The cable comes out while the jumper instructions are up (the port is closed).
      {.Name = "JumperStep",
       .Model = EModel::Small,
       .Fault = PullAtCloseCommand(0, EFault::PullCableAfterAnswer),
       .Notices = {LinkPortWarning, CannotOpenPort},
       .TimeOut = PortOpen},
      {.Name = "LinkProbes",
       .Model = EModel::Small,
       .Fault = PullAtIndex(EExchange::LinkProbe, 0),
       .Notices = {Error("Link error")},
       .TimeOut = LinkProbes},
      {.Name = "Erase",
       .Model = EModel::Small,
       .Fault = Pull(EExchange::Erase),
       .Notices = {Error("Error deleting flash")},
       .TimeOut = EraseWait},
      {.Name = "Kernel",
       .Model = EModel::Small,
       .Fault = PullAtIndex(EExchange::KernelByte, 300),
       .Notices = {Error("Error downloading Kernel!")},
       .TimeOut = KernelEcho},
      {.Name = "FlashBlocks",
       .Model = EModel::Small,
       .Fault = PullAtIndex(EExchange::FlashBlock, 200),
       .Notices = {Error("Writing error")},
       .TimeOut = BlockAnswer},
      // The last block is answered; the cable comes out as the tool closes the 38400-baud port.
      {.Name = "FlashToConfiguration",
       .Model = EModel::Small,
       .Fault = TFault{TMatch{.Kind = EExchange::FlashBlock, .Index = 447}, EFault::PullCableAfterAnswer},
       .Notices = {RemovePrgNotice, ServicePortWarning, CannotOpenPort},
       .TimeOut = 1.0 + PortOpen},
      {.Name = "WaitingForRestart",
       .Model = EModel::Small,
       .PullAtStatus = "Waiting for panel's reset...",
       .Notices = {RemovePrgNotice, Error("Cannot communicate with panel!")},
       .TimeOut = Polling},
      {.Name = "Constants",
       .Model = EModel::Small,
       .Fault = PullAtWrite(0x0E96 + 64 * 3),
       .Notices = {RemovePrgNotice, Error("Cannot write EEPROM consts")},
       .TimeOut = ReplyWindow},
      {.Name = "OverlayCode",
       .Model = EModel::Large,
       .Fault = PullAtWrite(overlayFrame(40)),
       .Notices = {RemovePrgNotice, Error("Cannot write EEPROM")},
       .TimeOut = ReplyWindow},
      // The overlay code has a frame at the table's address too: the table's is the second.
      {.Name = "VectorTable",
       .Model = EModel::Large,
       .Fault = PullAtWrite(VectorTableAddress, 1),
       .Notices = {RemovePrgNotice, Error("Cannot write EEPROM")},
       .TimeOut = ReplyWindow},
      {.Name = "Option7FFF",
       .Model = EModel::Large,
       .Fault = PullAtWrite(0x7FFF),
       .Notices = {RemovePrgNotice, Error("Cannot write EEPROM options")},
       .TimeOut = ReplyWindow},
      {.Name = "Options02F1",
       .Model = EModel::T4,
       .Fault = PullAtWrite(0x02F1),
       .Notices = {RemovePrgNotice, Error("Cannot write EEPROM options")},
       .TimeOut = ReplyWindow},
      {.Name = "Options01FC",
       .Model = EModel::Large,
       .Fault = PullAtWrite(0x01FC),
       .Notices = {RemovePrgNotice, Error("Cannot write EEPROM options", "Error")},
       .TimeOut = ReplyWindow},
      {.Name = "Option7FFB",
       .Model = EModel::T4,
       .Fault = PullAtWrite(0x7FFB),
       .Notices = {RemovePrgNotice, Error("Cannot write EEPROM")},
       .TimeOut = ReplyWindow},
      // The factory-default write is not looked at: the close command after it reports.
      {.Name = "FactoryDefaults",
       .Model = EModel::Small,
       .Fault = PullAtWrite(0x8000),
       .Notices = {RemovePrgNotice, Error("Error closing program session")},
       .TimeOut = ReplyWindow + 0.1 + ReplyWindow},
      {.Name = "FinalCloseCommand",
       .Model = EModel::Small,
       .Fault = PullAtCloseCommand(1),
       .Notices = {RemovePrgNotice, Error("Error closing program session")},
       .TimeOut = ReplyWindow},

      // Service-mode path.
      {.Name = "Uze7IdentityRead",
       .Model = EModel::Uze7,
       .Fault = PullAtRead(0x0000),
       .StatusReport = "Reading Error",
       .TimeOut = ReplyWindow},
      {.Name = "Uze7ProgrammingMode",
       .Model = EModel::Uze7,
       .Fault = PullAtWrite(0xF00A),
       .Notices = {ServNotice, Error("Cannot enter programming mode!")},
       .TimeOut = ReplyWindow},
      {.Name = "Uze7CoreBlock",
       .Model = EModel::Uze7,
       .Fault = PullAtWrite(0xF7C0),
       .Notices = {ServNotice, Error("Error writing core files!")},
       .TimeOut = ReplyWindow},
      // The write at 0xF00B is not looked at; the 38400-baud port then cannot be opened, and the
      // loader frame goes unanswered.
      {.Name = "Uze7CoreStart",
       .Model = EModel::Uze7,
       .Fault = PullAtWrite(0xF00B),
       .Notices = {ServNotice, FastPortWarning, Error("Error writing core file!")},
       .TimeOut = ReplyWindow + 0.5 + LoaderAnswer},
      {.Name = "Uze7LoaderFrame",
       .Model = EModel::Uze7,
       .Fault = Pull(EExchange::LoaderFrame),
       .Notices = {ServNotice, Error("Error writing core file!")},
       .TimeOut = LoaderAnswer},
      {.Name = "Uze7FlashFrames",
       .Model = EModel::Uze7,
       .Fault = PullAtIndex(EExchange::FlashFrame, 200),
       .Notices = {ServNotice, Error("Writing error!")},
       .TimeOut = BlockAnswer},
      {.Name = "Uze7EndFrame",
       .Model = EModel::Uze7,
       .Fault = Pull(EExchange::EndFrame),
       .Notices = {ServNotice, Error("Error resetting panel!")},
       .TimeOut = BlockAnswer},
      // The end frame is answered; the cable comes out as the tool closes the 38400-baud port.
      {.Name = "Uze7EndFrameToEeprom",
       .Model = EModel::Uze7,
       .Fault = Pull(EExchange::EndFrame, EFault::PullCableAfterAnswer),
       .Notices = {ServNotice, ServicePortWarning, CannotOpenPort},
       .TimeOut = PortOpen},
      {.Name = "Uze7WaitingForRestart",
       .Model = EModel::Uze7,
       .PullAtStatus = "Waiting for panel reset...",
       .Notices = {ServNotice, Error("Cannot communicate with panel!")},
       .TimeOut = Polling},
      {.Name = "Uze7Constants",
       .Model = EModel::Uze7,
       .Fault = PullAtWrite(0x6140 + 64 * 5),
       .Notices = {ServNotice, Error("Error writing EEPROM code!")},
       .TimeOut = ReplyWindow},
      {.Name = "Uze7OverlayCode",
       .Model = EModel::Uze7,
       .Fault = PullAtWrite(overlayFrame(10)),
       .Notices = {ServNotice, Error("Error writing EEPROM code!")},
       .TimeOut = ReplyWindow},
      {.Name = "Uze7VectorTable",
       .Model = EModel::Uze7,
       .Fault = PullAtWrite(VectorTableAddress),
       .Notices = {ServNotice, Error("Error writing EEPROM code!")},
       .TimeOut = ReplyWindow},
      {.Name = "Uze7Options",
       .Model = EModel::Uze7,
       .Fault = PullAtWrite(0x0113),
       .Notices = {ServNotice, Error("Error writing EEPROM code!")},
       .TimeOut = ReplyWindow},
      {.Name = "Uze7FactoryDefaults",
       .Model = EModel::Uze7,
       .Fault = PullAtWrite(0x8000),
       .Notices = {ServNotice, Error("Cannot exit panel programming!")},
       .TimeOut = ReplyWindow + 0.1 + ReplyWindow},
      {.Name = "Uze7CloseCommand",
       .Model = EModel::Uze7,
       .Fault = PullAtCloseCommand(0),
       .Notices = {ServNotice, Error("Cannot exit panel programming!")},
       .TimeOut = ReplyWindow},
  };
}

// When the panel's cable came out, by its own log.
std::optional<panelsim::TClock::time_point> PullTime(const panelsim::TPanelSim& panel) {
  for (const auto& entry : panel.Log())
    if (entry.State == panelsim::EState::Unplugged) return entry.Time;
  return std::nullopt;
}

// The technician plugs the cable into a panel again: the same COM link, a fresh pseudo-terminal.
// The next run must complete and leave the panel upgraded.
void NextRunWorks(EModel model, const std::filesystem::path& portDir) {
  panelsim::TPanelSim back(PanelConfig(model));
  back.Publish(portDir, 1);
  // The rig's clock holds for the panel whose cable was pulled; this run's clock holds for this one.
  const TPanelClock clock(EPauses::Skip, [&] { return back.Behind(); });
  TFakeUi ui;
  ui.Port = "1";
  RunUpgrade(ui);
  EXPECT_LT(PanelComm.Handle, 0);
  EXPECT_EQ(ui.Notices, CompletedRunNotices(model)) << "the next run";
  EXPECT_TRUE(PanelUpgraded(back, model)) << "the next run";
}

void PullTheCable(const TPullRow& row) {
  TUpgradeRig rig(PanelConfig(row.Model));
  const TCableKeeper keeper(rig.Panel, rig.PortDir() / "com1");
  if (row.Fault) rig.Panel.AddFault(*row.Fault);
  if (row.PullAtStatus) {
    rig.Ui.OnProcessMessages = [&] {
      if (rig.Ui.StatusText == *row.PullAtStatus) rig.Panel.PullCable();
    };
  }
  std::optional<panelsim::TClock::time_point> reported;
  rig.Ui.OnTimer2 = [&] {
    if (!reported) reported = panelsim::TClock::now();
  };

  rig.Run();

  const auto pulled = PullTime(rig.Panel);
  if (!pulled) {
    ADD_FAILURE() << "the cable was never pulled";
    return;
  }
  EXPECT_EQ(rig.Ui.Notices, row.Notices);
  if (row.StatusReport) {
    EXPECT_EQ(rig.Ui.StatusText, *row.StatusReport);
  }
  EXPECT_EQ(rig.Ui.Timer2Enables, 1) << "the run ended once";
  EXPECT_LT(PanelComm.Handle, 0) << "the port is closed";
  EXPECT_LT(rig.LastRunSeconds(), 60.0) << "the whole run";
  if (reported) {
    const double seconds = std::chrono::duration<double>(*reported - *pulled).count();
    EXPECT_LE(seconds, row.TimeOut + Slack) << "from the pull to the report";
    ::testing::Test::RecordProperty("SecondsFromPullToReport", std::to_string(seconds));
  }
  EXPECT_TRUE(EverythingSentIsPayload(rig.Panel, row.Model)) << "before the pull";

  NextRunWorks(row.Model, rig.PortDir());
}

class CablePulled : public ::testing::TestWithParam<TPullRow> {};

TEST_P(CablePulled, StageReportsItsOwnFailureInTimeAndTheNextRunWorks) {
  PullTheCable(GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryStage, CablePulled, ::testing::ValuesIn(PullRows()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
