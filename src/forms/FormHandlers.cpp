#include "forms/FormHandlers.h"

#include "hooks/AppHooks.h"
#include "serial/PortDiagnostics.h"
#include "serial/Ports.h"
#include "upgrade/InfoNotice.h"
#include "upgrade/Upgrade.h"
#include "upgrade/UpgradeUi.h"

namespace Forms {

// --- TMainHandlers

TMainHandlers::TMainHandlers() {
  m_start.Run = [this] {
    m_runPort = ReadPortNumber(PortFieldText());
    RunStarting();
    if (RunUpgradeAction) RunUpgradeAction(*m_ui);
    m_runPort.reset();
    RunEnded();
  };
  m_start.Close = [this] { CloseNow(); };
  m_start.Quit = [this] { QuitNow(); };
}

void TMainHandlers::FormCreate() {
  ResetPanelComm();
}

void TMainHandlers::FormKeyPress(char32_t key) {
  if (key == U'\r') BitBtn1Click();
}

void TMainHandlers::BitBtn1Click() {
  if (m_ui != nullptr) m_start.Request();
}

void TMainHandlers::Label3Click() {
  if (m_start.Running() && ShowInfoInDialog()) return;
  ShowNotice(InfoNoticeCaption, InfoNotice, InfoNoticeHeight);
}

void TMainHandlers::Label4Click() {
  if (m_ui == nullptr) return;
  m_ui->ShowTutorial();
  m_ui->PlaceTutorialBesideMain(true);
  FocusWindow();
}

void TMainHandlers::Edit1Change() {
  // Setting the text raises this handler again, which then finds the number in range; setting the
  // text it already has raises nothing.
  const std::string text = PortFieldText();
  if (const std::string clamped = ClampPortText(text); clamped != text) SetPortFieldText(clamped);
}

void TMainHandlers::Timer2Timer() {
  StopTimer2();
  if (m_ui == nullptr) return;
  m_ui->SetStatusText(Main::IdlePrompt);
  m_ui->SetStatusColor(TStatusColor::Navy);
  m_ui->PlaceTutorialBesideMain(false);
  m_ui->TutorialIntro();
}

bool TMainHandlers::CloseRequest() {
  if (!m_start.MayClose()) return false;
  if (m_ui != nullptr) m_ui->HideTutorial();
  return true;
}

void TMainHandlers::QuitWhenIdle() {
  m_start.QuitWhenIdle();
}

std::string TMainHandlers::PortToolTip() const {
  const int32_t port = ReadPortNumber(PortFieldText());
  // Finding out a port's state opens it: never the one the run is using.
  return m_runPort == port ? RunPortToolTip(port) : PortToolTipText(port, SystemPortRoots());
}

// --- TTutorialHandlers

void TTutorialHandlers::ShowStep1AtStart() {
  m_pages.Step1AtStart();
  ApplyPages();
}

void TTutorialHandlers::ShowStep1ByStart() {
  m_pages.Step1ByStart();
  ApplyPages();
}

void TTutorialHandlers::ShowStep3() {
  m_pages.Step3();
  ApplyPages();
}

void TTutorialHandlers::ShowIntro() {
  m_pages.Intro();
  ApplyPages();
}

void TTutorialHandlers::Label2Click() {
  ShowStep1ByStart();
  if (OnFocusMain) OnFocusMain();
}

}  // namespace Forms
