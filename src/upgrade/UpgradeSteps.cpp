// Steps and endings that the boot-loader path and the service-mode sequence share.

#include "upgrade/UpgradeSteps.h"

#include "hooks/AppHooks.h"
#include "protocol/SERPROG.h"
#include "serial/Ports.h"
#include "serial/SComm.h"
#include "upgrade/Upgrade.h"

void EndRun(TUpgradeUi& ui, TPortClosing closing) {
  if (closing == TPortClosing::BeforeTimer2) ClosePort();
  ui.EnableTimer2();
  if (closing == TPortClosing::AfterTimer2) ClosePort();
}

void FailStage(TUpgradeUi& ui, const std::string& caption, const std::string& text, TPortClosing closing) {
  ShowNotice(caption, text, ErrorHeight);
  EndRun(ui, closing);
}

void FailPortNotOpened(TUpgradeUi& ui) {
  FailStage(ui, "Error!", "Cannot open serial port", TPortClosing::None);
}

void ShowMapWarnings(const std::vector<TMapWarning>& warnings) {
  for (const TMapWarning& warning : warnings) ShowNotice(warning.Caption, warning.Text, warning.Height);
}

void ShowStatus(TUpgradeUi& ui, const std::string& text) {
  ui.SetStatusText(text);
  ui.RepaintStatus();
}

void RunJumperPrompt(TUpgradeUi& ui, const std::function<void()>& prompt) {
  const bool tutorialWasVisible = ui.TutorialVisible();
  ui.HideTutorial();
  prompt();
  ShowTutorialAfterPrompt(ui, tutorialWasVisible);
  ui.RepaintMainWindow();
}

void ShowTutorialAfterPrompt(TUpgradeUi& ui, bool wasVisible) {
  if (!wasVisible) return;
  ui.PlaceTutorialBesideMain(true);
  ui.TutorialStep3();
  ui.ShowTutorial();
  ui.RepaintTutorial();
}

bool WriteBlock(std::span<const uint8_t> bytes, uint16_t address, TGauge* gauge) {
  return WriteMemBlocks(static_cast<uint16_t>(bytes.size()), bytes.data(), address, gauge);
}

bool OrderFactoryDefaults(TUpgradeUi& ui) {
  constexpr uint16_t FactoryDefaultsAddress = 0x8000;
  constexpr uint8_t FactoryDefaults = 0xFF;
  ui.SetStatusColor(TStatusColor::Red);
  ShowStatus(ui, "Factory defaults...");
  SleepMs(2000);
  WriteMem(&FactoryDefaults, FactoryDefaultsAddress, 1);  // its acknowledgement is not looked at
  return EndProgrammingSession();
}

void ReportCompletion(TUpgradeUi& ui, const std::string& targetVersion) {
  ClosePort();
  ui.HideTutorial();
  ui.SetStatusColor(TStatusColor::Maroon);
  ui.SetStatusText("Panel's firmware upgraded");
  ShowNotice("Firmware upgrade completed",
             "Panel upgraded from version " + PanelVersion + " to version " + targetVersion + ".\r\r" +
                 "Download LCD strings and previously saved configuration\r\r" +
                 "using UZE Unit software to complete panel's upgrade.",
             CompletionHeight);
  ui.Gauge().SetProgress(0);
  ui.EnableTimer2();
  ui.TutorialIntro();
}
