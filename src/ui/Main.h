#pragma once
// Main: the main window TForm1 with the port number field, the start arrow, the status line and
// the gauge; and its side of the upgrade procedures' UI seam.

#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/WindowThread.h"
#include "forms/FormHandlers.h"
#include "ui/Controls.h"
#include "ui/GaugeWidget.h"
#include "ui/MainMenu.h"
#include "ui/SessionGuard.h"
#include "upgrade/InfoNotice.h"  // the general information behind "Info..."
#include "upgrade/UpgradeUi.h"

class TForm1;
class TfrmImgs;
class TfrmTutorial;

using Forms::ApplicationTitle;
using Forms::DesktopEntryName;
using Forms::Main::IdlePrompt;

// What the upgrade procedures see of the windows: the main window, the jumper instructions and
// the tutorial it is handed.
class TForm1Ui final : public TUpgradeUi {
 public:
  TForm1Ui(TForm1& form, TfrmImgs& jumperInstructions, TfrmTutorial& tutorial)
      : m_form(form), m_jumperInstructions(jumperInstructions), m_tutorial(tutorial) {}

  std::string PortText() override;
  void SetStatusText(const std::string& text) override;
  void SetStatusColor(TStatusColor color) override;
  void RepaintStatus() override;
  TGauge& Gauge() override;
  void RepaintMainWindow() override;
  void EnableTimer2() override;
  void ShowJumperInstructions() override;
  bool TutorialVisible() override;
  void ShowTutorial() override;
  void HideTutorial() override;
  void RepaintTutorial() override;
  void PlaceTutorialBesideMain(bool topAligned) override;
  void TutorialStep1AtStart() override;
  void TutorialStep3() override;
  void TutorialIntro() override;

 private:
  TForm1& m_form;
  TfrmImgs& m_jumperInstructions;
  TfrmTutorial& m_tutorial;
};

// What a start request runs.
using TUpgradeRunner = std::function<void(TUpgradeUi&)>;
// What it runs unless the program start gives another: the attempt, recorded, and the recovery
// offer after it (app/WindowAttempt.h); both in the line trace when traced, and beside the windows
// on a worker of their own (the main window's WindowThread).
void RunRecordedAttempt(TUpgradeUi& ui, bool traced);

class TForm1 : public QWidget, public Forms::TMainHandlers {
 public:
  TForm1();

  // The handlers (Forms::TMainHandlers) and the Qt ones.
  bool Edit1KeyPress(QChar key);  // true when the character goes on into the field

  // Hands the window the guide windows that it and the upgrade procedures drive. Program start
  // does this once all the windows exist; until then nothing may start an upgrade or use Ui().
  void ConnectGuideWindows(TfrmImgs& jumperInstructions, TfrmTutorial& tutorial);
  TUpgradeUi& Ui() { return *m_ui; }
  // Activates the window; the focus goes back to the control that had it.
  void FocusWindow() override;
  // The hand-over between the window thread and a run beside it.
  TWindowThread& WindowThread() { return m_windowThread; }

  // RunUpgradeAction, what BitBtn1Click runs: RunRecordedAttempt, unless the program start or a test
  // puts something else there.

  // The controls in painting order, bottom to top.
  TPictureView Image1{this, Forms::Main::Image1};
  TGaugeWidget Gauge{this};
  TPictureView Image2{this, Forms::Main::Image2};  // the start arrow
  QLabel Label2{QString::fromLatin1(Forms::Main::Label2.Text), this};
  TClickLabel Label3{this, QString::fromLatin1(Forms::Main::Label3.Text)};
  TClickLabel Label4{this, QString::fromLatin1(Forms::Main::Label4.Text)};
  TClickLabel Label5{this, QString::fromLatin1(Forms::Main::Label5.Text)};
  TStaticText Label1{this, QString::fromLatin1(IdlePrompt), true, Qt::AlignCenter};  // the status line
  QLineEdit Edit1{QString::fromLatin1(Forms::Main::Edit1Initial), this};             // the COM port number
  QTimer Timer2;
  // The context menu: "Verify after upgrade", "History...", "Open records folder", "About".
  TMainMenu Menu{*this};
  // The access keys: Alt+I "Info...", Alt+T "Tutorial...", Alt+S the start arrow.
  QShortcut Label3Shortcut{this};
  QShortcut Label4Shortcut{this};
  QShortcut Image2Shortcut{this};

 protected:
  void setVisible(bool visible) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  std::string PortFieldText() const override;
  void SetPortFieldText(const std::string& text) override;
  void StopTimer2() override;
  bool ShowInfoInDialog() override;
  void CloseNow() override;
  void QuitNow() override;
  // The desktop is asked not to end the session while a run writes the panel.
  void RunStarting() override;
  void RunEnded() override;

 private:
  // Shift+F10: the context menu of the window or of the port field, whichever has the focus.
  bool ContextMenuKey(const QKeyEvent& event);
  void Edit1ContextMenu(const QPoint& at);
  // The access keys' letters underlined while Alt is held.
  void ShowAccessKeys(const QKeyEvent& event);

  std::optional<TForm1Ui> m_ui;
  std::optional<TSessionInhibitor> m_sessionInhibitor;
  TWindowThread m_windowThread;
  bool m_placed = false;
};

extern TForm1* Form1;
