// The upgrade driver and the boot-loader path: identification, boot-loader link and kernel,
// flash image download, and the configuration stage.

#include "upgrade/Upgrade.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <vector>

#include "firmware/Payloads.h"
#include "hooks/AppHooks.h"
#include "protocol/SERPROG.h"
#include "serial/Ports.h"
#include "serial/RunDevices.h"
#include "serial/SComm.h"
#include "upgrade/Answers.h"
#include "upgrade/ServiceUpgrade.h"
#include "upgrade/UpgradeSteps.h"
#include "upgrade/UpgradeTexts.h"
#include "upgrade/UpgradeTiming.h"

std::optional<uint8_t> LastReply;

namespace {

constexpr uint8_t LinkProbe = 0x00;
constexpr uint8_t EraseCommand = 0x55;
constexpr int FlashBlockSize = 128;
constexpr uint8_t LeaveFirmware = 0x69;  // written at panel address 1 before the boot loader

// Every failure of the boot-loader path closes the port before Timer2 is switched on.
void FailStage(TUpgradeUi& ui, EUpgradeOutcome outcome, const std::string& caption, const std::string& text) {
  FailStage(ui, outcome, caption, text, TPortClosing::BeforeTimer2);
}

// Identification failures are reported on the status line, without a dialog.
void FailIdentification(TUpgradeUi& ui, EUpgradeOutcome outcome, const std::string& text) {
  FailOnStatusLine(ui, outcome, text, TPortClosing::BeforeTimer2);
}

// One byte awaited from the boot loader: LastReply is cleared, then holds what came within timeout.
std::string AwaitReply(double timeout) {
  LastReply.reset();
  const std::string answer = CommReadChar(*ActiveComm, timeout);
  if (!answer.empty()) LastReply = static_cast<uint8_t>(answer[0]);
  return answer;
}

void WriteByte(uint8_t byte) {
  CommWrite(*ActiveComm, &byte, 1);
}

}  // namespace

int32_t ReadPortNumber(const std::string& text) {
  int32_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // A leading sign reads as part of the number ("+5", "-5").
  if (last - first > 1 && *first == '+' && first[1] >= '0' && first[1] <= '9') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  if (first == last || error != std::errc() || end != last) return 1;
  return value;
}

void RunUpgrade(TUpgradeUi& ui) {
  // Every open of the run reaches the device that the port number named at its first open.
  const TRunDevices runDevices;
  ui.PlaceTutorialBesideMain(false);
  ui.TutorialStep1AtStart();
  ui.SetStatusColor(TStatusColor::Navy);
  const int32_t port = ReadPortNumber(ui.PortText());

  // Identification, over the service port.
  CommClose(PanelComm);
  const bool opened = OpenServicePort(port);  // a port that cannot be opened makes the read below fail
  std::array<uint8_t, 12> identityBytes{};
  if (!ReadMem(identityBytes.data(), 0, identityBytes.size())) {
    FailIdentification(ui, UnlessNotOpened(opened, EUpgradeOutcome::PanelNotIdentified), StatusReadingError);
    return;
  }
  const std::string identity(identityBytes.begin(), identityBytes.end());
  PanelVersion = identity.substr(8, 4);

  const EPanelKind kind = KindOfIdentity(identity);
  if (kind == EPanelKind::Uze7Family) {
    RunServiceUpgrade(ui, port);
    return;
  }
  const bool t4Model = kind == EPanelKind::LargeT4;
  const bool smallModel = kind == EPanelKind::Small;

  uint8_t scratch = 0;
  if (!ReadMem(&scratch, 1, 1)) {
    FailIdentification(ui, EUpgradeOutcome::PanelNotIdentified, StatusReadingErrorAt1);
    return;
  }
  if (!WriteMemBlocks(1, &LeaveFirmware, 1, &ui.Gauge())) {
    FailIdentification(ui, EUpgradeOutcome::PanelNotIdentified, StatusWritingError);
    return;
  }
  if (!EndProgrammingSession()) {
    FailStage(ui, EUpgradeOutcome::PanelNotIdentified, CaptionError, ReportCloseSession);
    return;
  }
  ClosePort();
  SleepMs(JumperStepPauseMs);

  RunBootLoaderPath(ui, port, smallModel, t4Model, [](TUpgradeUi& ui, const TBootLoaderEnd& end) {
    ReportCompletion(ui, end.TargetVersion, end.VerifiedBytes);
  });
}

void RunBootLoaderPath(TUpgradeUi& ui, int32_t port, bool smallModel, bool t4Model,
                       const TBootLoaderCompletion& complete) {
  // Jumper step: PRG and SERV fitted, panel powered up into its boot loader.
  RunJumperPrompt(ui, [&ui] {
    ReportStage(EUpgradeStage::Jumpers);
    ui.ShowJumperInstructions();
    ReportStage(EUpgradeStage::Link);
  });

  const TSectionMap sectionMap = smallModel ? SectionMapSmall() : SectionMapLarge();
  const int codeEnd = MapCodeEnd(sectionMap, 1);
  if (codeEnd > MaxCodeEnd) {
    FailStage(ui, EUpgradeOutcome::TransferFailed, CaptionError, ReportCodeTooBig);
    return;
  }

  if (!LinkBootLoader(ui, port)) return;
  if (!SendKernel(ui)) return;
  if (!DownloadFlash(ui, port, smallModel, codeEnd)) return;
  ConfigurePanel(ui, port, smallModel, t4Model, sectionMap, complete);
}

bool LinkBootLoader(TUpgradeUi& ui, int32_t portNumber) {
  if (!OpenLinkPort(portNumber)) {
    FailPortNotOpened(ui);
    return false;
  }
  CommEscape(SETRTS);
  CommEscape(SETDTR);
  WaitSeconds(TimeStamp(), ModemPulseSeconds);
  CommEscape(CLRRTS);

  LastReply.reset();
  bool linked = false;
  // The link answer is 0x00, which is also what a break or a line held low looks like: while it is
  // awaited, a 0x00 received with a line error is dropped, not taken for the answer.
  CommDropZerosWithErrors(*ActiveComm, true);
  for (int attempt = 0; attempt < LinkAttempts && !linked; ++attempt) {
    CommPurge(*ActiveComm);
    WriteByte(LinkProbe);
    linked = JudgeLinkAnswer(AwaitReply(LinkAnswerSeconds));
  }
  CommDropZerosWithErrors(*ActiveComm, false);
  if (!linked) {
    FailStage(ui, EUpgradeOutcome::TransferFailed, CaptionError, ReportLink);
    return false;
  }

  CommPurge(*ActiveComm);
  WriteByte(EraseCommand);
  if (!JudgeEraseAnswer(AwaitReply(EraseAnswerSeconds))) {
    FailStage(ui, EUpgradeOutcome::TransferFailed, CaptionError, ReportErase);
    return false;
  }
  return true;
}

bool SendKernel(TUpgradeUi& ui) {
  const auto kernel = KernelCode().Used();
  std::vector<uint8_t> frame{static_cast<uint8_t>(kernel.size() >> 8),
                             static_cast<uint8_t>(kernel.size() & 0xFF)};
  frame.insert(frame.end(), kernel.begin(), kernel.end());

  ShowStage(ui, EUpgradeStage::Kernel, StatusKernel);
  TGauge& gauge = ui.Gauge();
  gauge.SetMax(static_cast<int>(kernel.size()));
  gauge.SetProgress(0);

  for (std::size_t i = 0; i < frame.size(); ++i) {
    gauge.SetProgress(static_cast<int>(i));
    ui.RepaintStatus();
    WriteByte(frame[i]);  // no purge: the echo is the next byte on the line
    if (!JudgeKernelEcho(AwaitReply(KernelAnswerSeconds), frame[i])) {
      FailStage(ui, EUpgradeOutcome::TransferFailed, CaptionError, ReportKernel);
      return false;
    }
    if (i + 1 == frame.size()) {
      if (!JudgeKernelAccept(AwaitReply(KernelAnswerSeconds))) {
        FailStage(ui, EUpgradeOutcome::TransferFailed, CaptionErrorPlain, ReportKernel);
        return false;
      }
    }
  }
  return true;
}

bool DownloadFlash(TUpgradeUi& ui, int32_t portNumber, bool smallModel, int codeEnd) {
  WaitSeconds(TimeStamp(), BeforeFastPortSeconds);
  ClosePort();
  const bool opened =
      OpenFastPort(portNumber);  // a port that cannot be opened leaves the first block unanswered
  CommEscape(SETDTR);

  ShowStage(ui, EUpgradeStage::Flash, StatusFlash);
  ProcessMessages();

  // Positions 0..CodeEnd: the image over a 0xFF fill; past CodeEnd: 0x00.
  const std::size_t blocks =
      std::max<std::size_t>(1, (static_cast<std::size_t>(codeEnd) + FlashBlockSize - 1) / FlashBlockSize);
  std::vector<uint8_t> buffer(
      std::max<std::size_t>(blocks * FlashBlockSize, static_cast<std::size_t>(codeEnd) + 1), 0x00);
  std::fill(buffer.begin(), buffer.begin() + codeEnd + 1, 0xFF);
  CopyImageRange(smallModel ? FlashImageSmall() : FlashImageLarge(), 0, static_cast<std::size_t>(codeEnd),
                 buffer);

  TGauge& gauge = ui.Gauge();
  gauge.SetMax(codeEnd + 1);
  gauge.SetProgress(0);

  int position = 0;
  do {
    const std::span<const uint8_t> block(buffer.data() + position, FlashBlockSize);
    position += FlashBlockSize;
    CommPurge(*ActiveComm);
    CommWrite(*ActiveComm, block.data(), FlashBlockSize);
    const std::string answer = CommReadChar(*ActiveComm, FlashBlockAnswerSeconds);
    gauge.SetProgress(position);
    gauge.RepaintNow();
    if (!JudgeFlashBlockAnswer(answer, block)) {
      ReportEnding({.Outcome = UnlessNotOpened(opened, EUpgradeOutcome::TransferFailed),
                    .Caption = CaptionError,
                    .Text = ReportFlashBlock});
      ShowNotice(CaptionError, ReportFlashBlock, ErrorHeight);
      gauge.SetProgress(0);
      EndRun(ui, TPortClosing::BeforeTimer2);
      return false;
    }
  } while (position < codeEnd);

  gauge.SetProgress(0);
  ReportStage(EUpgradeStage::Release);
  ui.SetStatusText("");

  // Release the panel: RTS up and DTR down together, RTS down a pulse later.
  CommEscape(SETRTS);
  CommEscape(CLRDTR);
  WaitSeconds(TimeStamp(), ModemPulseSeconds);
  CommEscape(CLRRTS);
  ClosePort();
  WaitSeconds(TimeStamp(), AfterReleaseSeconds);
  return true;
}

void ConfigurePanel(TUpgradeUi& ui, int32_t portNumber, bool smallModel, bool t4Model,
                    const TSectionMap& sectionMap) {
  ConfigurePanel(ui, portNumber, smallModel, t4Model, sectionMap,
                 [](TUpgradeUi& ui, const TBootLoaderEnd& end) {
                   ReportCompletion(ui, end.TargetVersion, end.VerifiedBytes);
                 });
}

void ConfigurePanel(TUpgradeUi& ui, int32_t portNumber, bool smallModel, bool t4Model,
                    const TSectionMap& sectionMap, const TBootLoaderCompletion& complete) {
  ShowStageNotice(EUpgradeStage::PrgRemoval, "", PromptPrgRemoval, EUpgradeStage::Restart);
  ui.PlaceTutorialBesideMain(true);
  ui.TutorialStep3();

  if (!OpenServicePort(portNumber)) {
    FailPortNotOpened(ui);
    return;
  }
  ShowStage(ui, EUpgradeStage::Restart, StatusPanelReset);
  ui.RepaintMainWindow();
  std::array<uint8_t, 12> identity{};
  if (!WaitPanelReady(0, static_cast<uint16_t>(identity.size()), identity.data())) {
    FailStage(ui, EUpgradeOutcome::PanelDidNotComeBack, CaptionError, ReportNoPanel);
    return;
  }
  // The restarted panel says what it is before anything is configured: another panel on the line,
  // or a recovery given the wrong model, stops here with the boot loader still there.
  const std::string said(identity.begin(), identity.end());
  if (!RestartedPanelIsAsWritten(ui, ShownIdentity(identity.data(), 5), KindOfIdentity(said),
                                 BootLoaderKind(smallModel, t4Model), TPortClosing::BeforeTimer2)) {
    return;
  }

  TGauge* gauge = &ui.Gauge();
  const auto writeBlock = [gauge](std::span<const uint8_t> bytes, uint16_t address) {
    return WriteBlock(bytes, address, gauge);
  };

  ShowStage(ui, EUpgradeStage::Constants, StatusConstants);
  const bool constantsWritten = smallModel ? writeBlock(ConstantsSmall().Bytes(), 0x0E96)
                                           : writeBlock(ConstantsLarge().Bytes(), 0x6140);
  if (!constantsWritten) {
    FailStage(ui, EUpgradeOutcome::ConfigurationFailed, CaptionError, ReportConstants);
    return;
  }

  if (!smallModel) {
    ShowStage(ui, EUpgradeStage::EepromCode, StatusEepromCode);
    if (!writeBlock(FlashImageLargeOverlay().Used(), OverlayEepromBase)) {
      FailStage(ui, EUpgradeOutcome::ConfigurationFailed, CaptionError, ReportEeprom);
      return;
    }

    ShowStage(ui, EUpgradeStage::VectorTable, StatusVector);
    // Oversize sections are warned about, and the table is written all the same.
    const TVectorTableBuild vectors =
        BuildVectorTable(sectionMap, OverlayBaseLarge, BootLoaderSectionWarning);
    ShowMapWarnings(vectors.Warnings);
    if (!vectors.Table) {
      // The map does not fit the table, as its warning said.
      ReportMapFailure(vectors.Warnings);
      EndRun(ui, TPortClosing::BeforeTimer2);
      return;
    }
    if (!writeBlock(*vectors.Table, VectorTableAddress)) {
      FailStage(ui, EUpgradeOutcome::ConfigurationFailed, CaptionError, ReportEeprom);
      return;
    }

    ReportStage(EUpgradeStage::Options);
    ui.SetStatusText(StatusOptions);
    ProcessMessages();
    const uint8_t option7FFF[] = {0x00};
    const uint8_t options02F1[] = {0x40, 0x81, 0x00, 0x06};
    const uint8_t options01FC[] = {0x00, 0x25, 0xFF};
    const uint8_t option7FFB[] = {static_cast<uint8_t>(t4Model ? 0xF0 : 0x00)};
    if (!writeBlock(option7FFF, 0x7FFF) || !writeBlock(options02F1, 0x02F1)) {
      FailStage(ui, EUpgradeOutcome::ConfigurationFailed, CaptionError, ReportOptions);
      return;
    }
    if (!writeBlock(options01FC, 0x01FC)) {
      FailStage(ui, EUpgradeOutcome::ConfigurationFailed, CaptionErrorPlain, ReportOptions);
      return;
    }
    if (!writeBlock(option7FFB, 0x7FFB)) {
      FailStage(ui, EUpgradeOutcome::ConfigurationFailed, CaptionError, ReportEeprom);
      return;
    }
  }

  // Read back before the factory-default request and the end of the session: the panel then still
  // answers memory reads in programming mode, and nothing it does on its factory defaults has
  // touched the written regions yet.
  std::optional<std::size_t> verifiedBytes;
  if (!VerifyWrittenRegions(ui, BootLoaderVerifyRegions(smallModel, t4Model, sectionMap),
                            TPortClosing::BeforeTimer2, verifiedBytes))
    return;

  if (!OrderFactoryDefaults(ui)) {
    FailStage(ui, EUpgradeOutcome::ConfigurationFailed, CaptionError, ReportCloseSession);
    return;
  }

  complete(ui, {.TargetVersion = t4Model ? "2.13" : "2.11", .VerifiedBytes = verifiedBytes});
}
