#include "upgrade/ServiceUpgrade.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "firmware/Payloads.h"
#include "firmware/SectionMaps.h"
#include "hooks/AppHooks.h"
#include "protocol/SERPROG.h"
#include "serial/Ports.h"
#include "serial/SComm.h"
#include "upgrade/Answers.h"
#include "upgrade/UpgradeSteps.h"
#include "upgrade/UpgradeTexts.h"
#include "upgrade/UpgradeTiming.h"

namespace {

constexpr std::size_t LoaderFrameSize = 2000;
constexpr std::size_t FlashFrameData = 128;
constexpr std::size_t FlashFrameSize = 130;
constexpr uint16_t ProgrammingModeAddress = 0xF00A;
constexpr uint16_t CoreStartAddress = 0xF00B;
constexpr uint16_t CoreBlockAddress = 0xF780;
constexpr uint16_t ServiceConstantsAddress = 0x6140;

// Every failure of this path reports "Error!", switches Timer2 on and then closes the port.
void FailRun(TUpgradeUi& ui, EUpgradeOutcome outcome, const std::string& text) {
  FailStage(ui, outcome, CaptionError, text, TPortClosing::AfterTimer2);
}

}  // namespace

void RunServiceUpgrade(TUpgradeUi& ui, int32_t port) {
  // The technician fits the SERV jumper.
  RunJumperPrompt(ui, [] {
    ShowStageNotice(EUpgradeStage::ServJumper, CaptionWarning, PromptServJumper,
                    EUpgradeStage::ProgrammingMode);
  });

  // Nothing goes to the panel before the map has passed its checks.
  const TSectionMap sectionMap = SectionMapService();
  const int codeEnd = MapCodeEnd(sectionMap, 2);
  if (codeEnd > MaxCodeEnd) {
    // The port stays open.
    FailStage(ui, EUpgradeOutcome::TransferFailed, CaptionError, ReportCodeTooBig, TPortClosing::None);
    return;
  }
  if (const auto warning = CheckServiceMap(sectionMap)) {
    ShowMapWarnings({*warning});  // Timer2 stays off
    ReportMapFailure({*warning});
    return;
  }

  if (!SendServiceCore(ui, port)) return;
  if (!SendServiceLoader(ui, port)) return;
  if (!SendFlashFrames(ui, codeEnd)) return;
  if (!SendEndFrame(ui)) return;
  if (!WriteServiceEeprom(ui, port, sectionMap)) return;
  // Read back before the factory-default request and the end of programming, as on the
  // boot-loader path: the session is still open and the written regions untouched.
  std::optional<std::size_t> verifiedBytes;
  if (!VerifyWrittenRegions(ui, ServiceVerifyRegions(sectionMap), TPortClosing::AfterTimer2, verifiedBytes))
    return;
  if (!OrderFactoryDefaults(ui)) {
    FailRun(ui, EUpgradeOutcome::ConfigurationFailed, ReportExitProgramming);
    return;
  }
  ReportCompletion(ui, "1.10", verifiedBytes);
}

bool SendServiceCore(TUpgradeUi& ui, int32_t portNumber) {
  if (!OpenServicePort(portNumber)) {
    FailPortNotOpened(ui);
    return false;
  }
  const uint8_t programmingMode = 0x00;
  if (!WriteMemBlocks(1, &programmingMode, ProgrammingModeAddress, nullptr)) {
    FailRun(ui, EUpgradeOutcome::TransferFailed, ReportProgrammingMode);
    return false;
  }

  const auto core = ServiceCoreBlock().Used();
  ReportStage(EUpgradeStage::Core);
  ui.SetStatusText(StatusCore);
  WaitSeconds(TimeStamp(), BeforeCoreSeconds);
  if (!WriteBlock(core, CoreBlockAddress, &ui.Gauge())) {
    FailRun(ui, EUpgradeOutcome::TransferFailed, ReportCoreFiles);
    return false;
  }
  WaitSeconds(TimeStamp(), AfterCoreSeconds);
  WriteMemBlocks(1, core.data(), CoreStartAddress, nullptr);  // its outcome is not looked at
  WaitSeconds(TimeStamp(), AfterCoreStartSeconds);
  return true;
}

bool SendServiceLoader(TUpgradeUi& ui, int32_t portNumber) {
  ClosePort();
  const bool opened =
      OpenFastPort(portNumber);  // a port that cannot be opened leaves the loader frame unanswered

  // The loader, then zeros up to the frame's length; the answer is the loader's own sum.
  const auto loader = ServiceLoader().Used();
  std::vector<uint8_t> frame(LoaderFrameSize, 0x00);
  std::copy_n(loader.begin(), std::min(loader.size(), LoaderFrameSize), frame.begin());
  CommPurge(*ActiveComm);
  CommWrite(*ActiveComm, frame.data(), static_cast<uint16_t>(frame.size()));
  if (!JudgeLoaderAnswer(CommReadChar(*ActiveComm, LoaderAnswerSeconds), loader)) {
    FailRun(ui, UnlessNotOpened(opened, EUpgradeOutcome::TransferFailed), ReportCoreFile);
    return false;
  }
  SleepMs(LoaderStartMs);
  return true;
}

bool SendFlashFrames(TUpgradeUi& ui, int codeEnd) {
  ShowStage(ui, EUpgradeStage::Firmware, StatusFirmware);
  ProcessMessages();

  // Positions 0..CodeEnd-1: the image; CodeEnd: 0xFF; past it, as far as the last frame reaches: 0x00.
  std::vector<uint8_t> work(static_cast<std::size_t>(codeEnd) + FlashFrameData, 0x00);
  std::fill(work.begin(), work.begin() + codeEnd + 1, 0xFF);
  CopyImageRange(ServiceFlashImage(), 0, static_cast<std::size_t>(codeEnd) - 1, work);
  TGauge& gauge = ui.Gauge();
  gauge.SetMax(codeEnd);
  gauge.SetProgress(0);

  std::array<uint8_t, FlashFrameSize> frame{};  // 128 bytes of the image, then 0x00, 0x00
  for (int position = 0; position < codeEnd;) {
    std::copy_n(work.begin() + position, FlashFrameData, frame.begin());
    position += static_cast<int>(FlashFrameData);
    CommPurge(*ActiveComm);
    CommWrite(*ActiveComm, frame.data(), static_cast<uint16_t>(frame.size()));
    const std::string answer = CommReadChar(*ActiveComm, FlashFrameAnswerSeconds);
    gauge.SetProgress(position);
    gauge.RepaintNow();
    ProcessMessages();
    if (!JudgeFlashFrameAnswer(answer, frame)) {
      FailRun(ui, EUpgradeOutcome::TransferFailed, ReportFlashFrame);
      return false;
    }
  }
  gauge.SetProgress(0);
  ReportStage(EUpgradeStage::Release);
  ui.SetStatusText("");
  return true;
}

bool SendEndFrame(TUpgradeUi& ui) {
  // It goes without discarding pending input.
  std::array<uint8_t, FlashFrameSize> endFrame{};
  endFrame.back() = 0x01;
  CommWrite(*ActiveComm, endFrame.data(), static_cast<uint16_t>(endFrame.size()));
  const std::string answer = CommReadChar(*ActiveComm, EndFrameAnswerSeconds);
  ProcessMessages();
  if (!JudgeEndFrameAnswer(answer)) {
    FailRun(ui, EUpgradeOutcome::TransferFailed, ReportEndFrame);
    return false;
  }
  return true;
}

bool WriteServiceEeprom(TUpgradeUi& ui, int32_t portNumber, const TSectionMap& sectionMap) {
  ClosePort();
  SleepMs(ServiceRestartMs);
  if (!OpenServicePort(portNumber)) {
    FailPortNotOpened(ui);
    return false;
  }
  ShowStage(ui, EUpgradeStage::Restart, StatusServicePanelReset);
  // The poll reads characters 2 to 11 of the identity: a panel of the UZE7 family reads "ZE7"
  // first; any other panel on the line stops the run before its configuration.
  std::array<uint8_t, 10> identity{};
  if (!WaitPanelReady(1, static_cast<uint16_t>(identity.size()), identity.data())) {
    FailRun(ui, EUpgradeOutcome::PanelDidNotComeBack, ReportNoPanel);
    return false;
  }
  const std::string said = "U" + std::string(identity.begin(), identity.end());
  if (!RestartedPanelIsAsWritten(ui, "?" + ShownIdentity(identity.data(), 4), KindOfIdentity(said),
                                 EPanelKind::Uze7Family, TPortClosing::AfterTimer2)) {
    return false;
  }

  TGauge* gauge = &ui.Gauge();
  const auto writeBlock = [gauge](std::span<const uint8_t> bytes, uint16_t address) {
    return WriteBlock(bytes, address, gauge);
  };
  ShowStage(ui, EUpgradeStage::Constants, StatusServiceConstants);
  if (!writeBlock(ServiceConstants().Bytes(), ServiceConstantsAddress)) {
    FailRun(ui, EUpgradeOutcome::ConfigurationFailed, ReportEepromCode);
    return false;
  }
  SleepMs(AfterServiceConstantsMs);
  ShowStage(ui, EUpgradeStage::EepromCode, StatusEepromCode);
  if (!writeBlock(ServiceFlashOverlay().Used(), OverlayEepromBase)) {
    FailRun(ui, EUpgradeOutcome::ConfigurationFailed, ReportEepromCode);
    return false;
  }
  ShowStage(ui, EUpgradeStage::VectorTable, StatusServiceVector);
  const TVectorTableBuild vectors = BuildVectorTable(sectionMap, OverlayBaseService, std::nullopt);
  ShowMapWarnings(vectors.Warnings);
  if (!vectors.Table) {
    // The map does not fit the table, as its warning said.
    ReportMapFailure(vectors.Warnings);
    EndRun(ui, TPortClosing::AfterTimer2);
    return false;
  }
  if (!writeBlock(*vectors.Table, VectorTableAddress)) {
    FailRun(ui, EUpgradeOutcome::ConfigurationFailed, ReportEepromCode);
    return false;
  }

  ReportStage(EUpgradeStage::Options);
  ui.SetStatusText(StatusServiceOptions);
  ProcessMessages();
  const uint8_t option7FFF[] = {0x00};
  const uint8_t options0113[] = {0x00, 0x25, 0xFF};
  const uint8_t option7FFB[] = {0xF0};
  if (!writeBlock(option7FFF, 0x7FFF) || !writeBlock(options0113, 0x0113) ||
      !writeBlock(option7FFB, 0x7FFB)) {
    FailRun(ui, EUpgradeOutcome::ConfigurationFailed, ReportEepromCode);
    return false;
  }
  return true;
}
