// Steps and endings that the boot-loader path and the service-mode sequence share.

#include "upgrade/UpgradeSteps.h"

#include "hooks/AppHooks.h"
#include "protocol/SERPROG.h"
#include "serial/Ports.h"
#include "serial/SComm.h"
#include "upgrade/UpgradeTexts.h"
#include "upgrade/UpgradeTiming.h"

// Carries the steps and endings of an upgrade run out to the port, the windows and the run's
// observer. A failure reports its typed ending, shows its words, then passes through EndRun; a
// completed run has its own closing order in ReportCompletionAs. Two values outlive a call:
// PanelVersion, which the completion text reads, and the verification switch. VerifyWrittenRegions
// needs the programming session still open, so it has to run before OrderFactoryDefaults, which
// ends that session.
std::string PanelVersion;

// At most one of the two tests closes the port, while Timer2 is switched on for every value of
// closing, None included.
void EndRun(TUpgradeUi& ui, TPortClosing closing) {
  if (closing == TPortClosing::BeforeTimer2) ClosePort();
  ui.EnableTimer2();
  if (closing == TPortClosing::AfterTimer2) ClosePort();
}

void FailStage(TUpgradeUi& ui, EUpgradeOutcome outcome, const std::string& caption, const std::string& text,
               TPortClosing closing) {
  // Reported ahead of the notice, so the observer has the outcome while the dialog is still up.
  // The port also stays as it was until the notice returns, because EndRun comes last.
  ReportEnding({.Outcome = outcome, .OnStatusLine = false, .Caption = caption, .Text = text});
  ShowNotice(caption, text, ErrorHeight);
  EndRun(ui, closing);
}

bool RestartedPanelIsAsWritten(TUpgradeUi& ui, const std::string& panelModel, EPanelKind panelKind,
                               EPanelKind written, TPortClosing closing) {
  if (panelKind == written) return true;
  // The last argument picks the advice in the report: recovery is offered unless the panel is of
  // the UZE7 family or its name starts with '?'. With position 0, rfind can match only at the very
  // start, so "?12" counts as unread but "12?" does not.
  const std::string text =
      ReportWrongPanel(panelModel, KindFirmwareWords(written), KindFirmwareWords(panelKind),
                       panelKind != EPanelKind::Uze7Family && panelModel.rfind('?', 0) != 0);
  ReportEnding({.Outcome = EUpgradeOutcome::WrongPanel, .Caption = CaptionWrongPanel, .Text = text});
  ShowNotice(CaptionWrongPanel, text, CompletionHeight);
  EndRun(ui, closing);
  return false;
}

// The result has exactly count characters, so positions in the text match offsets in the block: 41
// 00 7E 7F becomes "A.~.".
std::string ShownIdentity(const uint8_t* bytes, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
  }
  return text;
}

void FailOnStatusLine(TUpgradeUi& ui, EUpgradeOutcome outcome, const std::string& text,
                      TPortClosing closing) {
  ReportEnding({.Outcome = outcome, .OnStatusLine = true, .Text = text});
  ShowStatus(ui, text);
  EndRun(ui, closing);
}

void FailPortNotOpened(TUpgradeUi& ui) {
  FailStage(ui, EUpgradeOutcome::PortNotOpened, CaptionError, ReportPortNotOpened, TPortClosing::None);
}

void ShowMapWarnings(const std::vector<TMapWarning>& warnings) {
  for (const TMapWarning& warning : warnings) ShowNotice(warning.Caption, warning.Text, warning.Height);
}

void ReportMapFailure(const std::vector<TMapWarning>& warnings) {
  // back() needs at least one element. With no warnings nothing is reported here, and ending the
  // run is still up to the caller.
  if (warnings.empty()) return;
  ReportEnding({.Outcome = EUpgradeOutcome::TransferFailed,
                .Caption = warnings.back().Caption,
                .Text = warnings.back().Text});
}

void ShowStatus(TUpgradeUi& ui, const std::string& text) {
  ui.SetStatusText(text);
  ui.RepaintStatus();
}

void ShowStage(TUpgradeUi& ui, EUpgradeStage stage, const std::string& text) {
  // The stage goes first, so the observer already knows it when the new text appears.
  ReportStage(stage);
  ShowStatus(ui, text);
}

void ShowStageNotice(EUpgradeStage stage, const std::string& caption, const std::string& text,
                     EUpgradeStage afterStage) {
  ReportStage(stage);
  ShowNotice(caption, text, ErrorHeight);
  ReportStage(afterStage);
}

void RunJumperPrompt(TUpgradeUi& ui, const std::function<void()>& prompt) {
  // Has to be read before HideTutorial, after which the window no longer tells whether it was up.
  const bool tutorialWasVisible = ui.TutorialVisible();
  ui.HideTutorial();
  prompt();
  ShowTutorialAfterPrompt(ui, tutorialWasVisible);
  ui.RepaintMainWindow();
}

void ShowTutorialAfterPrompt(TUpgradeUi& ui, bool wasVisible) {
  if (!wasVisible) return;
  // Place and page are set while the window is still hidden, so it appears in its final position
  // with STEP 3 on it.
  ui.PlaceTutorialBesideMain(true);
  ui.TutorialStep3();
  ui.ShowTutorial();
  ui.RepaintTutorial();
}

// The length is narrowed to 16 bits, so bytes may hold at most 65,535; a span of 65,536 would be
// passed on as 0.
bool WriteBlock(std::span<const uint8_t> bytes, uint16_t address, TGauge* gauge) {
  return WriteMemBlocks(static_cast<uint16_t>(bytes.size()), bytes.data(), address, gauge);
}

bool OrderFactoryDefaults(TUpgradeUi& ui) {
  constexpr uint16_t FactoryDefaultsAddress = 0x8000;
  constexpr uint8_t FactoryDefaults = 0xFF;
  // The colour precedes ShowStage because its repaint then draws red and text together, before the
  // pause begins.
  ui.SetStatusColor(TStatusColor::Red);
  ShowStage(ui, EUpgradeStage::FactoryDefaults, StatusFactoryDefaults);
  SleepMs(FactoryDefaultsPauseMs);
  WriteMem(&FactoryDefaults, FactoryDefaultsAddress, 1);  // its acknowledgement is not looked at
  return EndProgrammingSession();
}

namespace {

// One switch for the whole process: no ending resets it, so it holds for each later run until set
// again.
bool VerifyAfterWrites = false;

}  // namespace

void SetReadBackVerification(bool on) {
  VerifyAfterWrites = on;
}

bool ReadBackVerification() {
  return VerifyAfterWrites;
}

bool VerifyWrittenRegions(TUpgradeUi& ui, const std::vector<TVerifyRegion>& regions, TPortClosing closing,
                          std::optional<std::size_t>& verifiedBytes) {
  // Cleared before anything else, so a count left by an earlier call can't reach the completion
  // report when verification is off or fails.
  verifiedBytes.reset();
  if (!VerifyAfterWrites) return true;
  ShowStage(ui, EUpgradeStage::Verification, StatusVerifying);
  const TVerifyOutcome outcome = VerifyRegions(regions, &ui.Gauge());
  switch (outcome.Result) {
    case TVerifyResult::Matched:
      // The gauge stays full, as after the writes, until the completion report resets it.
      verifiedBytes = outcome.BytesCompared;
      return true;
    case TVerifyResult::Mismatch:
      // The report shows single bytes: 0x40 expected and 0xFF read come out as "written 40, read
      // FF".
      FailStage(ui, EUpgradeOutcome::VerifyFailed, CaptionError,
                ReportVerifyMismatch(outcome.Region, outcome.Address, outcome.Expected, outcome.Read),
                closing);
      return false;
    case TVerifyResult::ReadFailed:
      break;
  }
  // Here Address is the start of the read frame that failed, not one particular byte within it.
  FailStage(ui, EUpgradeOutcome::VerifyFailed, CaptionError,
            ReportVerifyReadFailed(outcome.Region, outcome.Address), closing);
  return false;
}

void ReportCompletion(TUpgradeUi& ui, const std::string& targetVersion,
                      std::optional<std::size_t> verifiedBytes) {
  // PanelVersion must still hold the version from before the upgrade; storing the restarted
  // panel's identity there first would make both versions in the text the new one.
  ReportCompletionAs(ui, CaptionCompletion, CompletionText(PanelVersion, targetVersion), targetVersion,
                     verifiedBytes);
}

void ReportCompletionAs(TUpgradeUi& ui, const std::string& caption, const std::string& text,
                        const std::string& announcedVersion, std::optional<std::size_t> verifiedBytes) {
  // Unlike the failure endings, the port is closed before the notice, so it isn't held while the
  // technician reads.
  ClosePort();
  ui.HideTutorial();
  ui.SetStatusColor(TStatusColor::Maroon);
  ReportStage(EUpgradeStage::Completion);
  ui.SetStatusText(StatusUpgraded);
  ReportEnding({.Outcome = EUpgradeOutcome::Upgraded,
                .Caption = caption,
                .Text = text,
                .AnnouncedVersion = announcedVersion,
                .VerifiedBytes = verifiedBytes});
  ShowNotice(caption, text, CompletionHeight);
  // Gauge, Timer2 and tutorial return to idle only after the notice is closed; until then the
  // gauge keeps its last position.
  ui.Gauge().SetProgress(0);
  ui.EnableTimer2();
  ui.TutorialIntro();
}
