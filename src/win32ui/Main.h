#pragma once
// Main: the main window TForm1 with the port number field, the start arrow, the status line and the
// gauge; and its side of the upgrade procedures' UI seam, TWindowsUi. The windows live on the
// window thread; a run goes on beside it on a worker of its own, its calls carried over
// (app/WindowThread.h).

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/WindowThread.h"
#include "forms/FormHandlers.h"
#include "upgrade/UpgradeUi.h"
#include "win32ui/GaugeView.h"
#include "win32ui/MainMenu.h"
#include "win32ui/WinControls.h"

namespace Win32Ui {

class TForm1;
class TfrmImgs;
class TfrmMessages;
class TfrmTutorial;

// What the upgrade procedures see of the windows.
class TWindowsUi final : public TUpgradeUi {
 public:
  TWindowsUi(TForm1& form, TfrmImgs& jumpers, TfrmTutorial& tutorial)
      : m_form(form), m_jumpers(jumpers), m_tutorial(tutorial) {}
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
  TfrmImgs& m_jumpers;
  TfrmTutorial& m_tutorial;
};

// The handlers are the description's (Forms::TMainHandlers); this window gives them its part.
class TForm1 final : public TFormBase, public Forms::TMainHandlers {
 public:
  // Owned by the application window, which carries the program's taskbar button (program start).
  explicit TForm1(HWND application = nullptr);
  // Program start hands over the guide windows once all four exist.
  void ConnectGuideWindows(TfrmImgs& jumpers, TfrmTutorial& tutorial);
  // And the message dialog, for "Info..." during a run (the notice hooks are the run's then).
  void ConnectMessages(TfrmMessages& messages) { m_messages = &messages; }
  // The hand-over between the window thread and a run beside it.
  TWindowThread& WindowThread() { return m_windowThread; }
  TUpgradeUi& Ui() { return *m_ui; }
  void Show();

  // The key preview: Enter is a start request; every character then goes on to the focused control.
  bool FormKeyPress(wchar_t key) override;
  // Alt+I "Info...", Alt+T "Tutorial...", Alt+S the start arrow.
  bool FormAccessKey(wchar_t key) override;
  void ShowAccessKeys(bool held) override;
  void FocusWindow() override;
  // The program is asked to stop: a run in progress ends at its next safe point, open modal
  // windows close, and the program quits once no run is in progress.
  void QuitWhenIdle() override;
  // The same, asked from any thread (a console's Ctrl-C).
  void PostStop();

  // RunUpgradeAction, what a start request runs: the recorded upgrade, which program start sets.

  // Called when a stop is asked for, before the windows act on it (interrupts the run's safe points).
  std::function<void()> OnStop;
  // The session ends during a run, before the stop: the program notes it as the stop's cause.
  std::function<void()> OnSessionEnd;
  // The menu: "Verify after upgrade", "History...", "Open records folder", "About", in the system
  // menu and as the context menu.
  TMainMenu Menu;

  // For the procedures' side.
  void SetStatus(const std::string& text);
  void SetStatusColor(Forms::TRgb color);
  void RepaintStatus();
  void RepaintAll();
  void EnableTimer2();
  TGaugeView& GaugeView() { return m_gauge; }
  std::string PortText() const;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  std::string PortFieldText() const override { return PortText(); }
  void SetPortFieldText(const std::string& text) override;
  void StopTimer2() override;
  bool ShowInfoInDialog() override;
  void CloseNow() override;
  void QuitNow() override;
  void RunEnded() override;
  void DpiChanged() override;

 private:
  struct TLayer {
    Forms::TRect Place;  // in the description's pixels
    std::function<void(HDC)> Paint;
  };
  // Paints the layers from the bottom up to upTo where they lie under that layer's control.
  void PaintLayers(HDC dc, size_t upTo);
  bool AccessKeysShown() const;
  void InvalidateArea(const RECT& area, bool now);

  TBitmap m_background, m_arrow;
  std::vector<TLayer> m_layers;
  TGaugeView m_gauge;
  TControl m_gaugeControl, m_image2, m_label2, m_label3, m_label4, m_label5, m_label1;
  HWND m_edit1 = nullptr;
  std::shared_ptr<TAccessibleFacts> m_edit1Accessible;
  bool m_altHeld = false;
  HWND m_toolTip = nullptr;
  std::string m_toolTipText;
  Forms::TRgb m_statusColor = Forms::Navy;
  bool m_statusDue = true;
  Forms::TTimer2Switch m_timer2;
  std::unique_ptr<TWindowsUi> m_ui;
  TfrmMessages* m_messages = nullptr;
  bool m_placed = false;
  bool m_stopping = false;
  // A WM_QUIT met while a run went on, posted again once it has ended.
  bool m_quitDuringRun = false;
  int m_quitCode = 0;
  // When the last run ended (GetTickCount): input older than that was meant for the run's time.
  DWORD m_runEnded = 0;
  bool m_runEndedSet = false;
  TWindowThread m_windowThread;

 public:
  // True for a key or a click typed before the last run ended, delivered after it.
  bool OlderThanLastRun(const MSG& message) const;
};

}  // namespace Win32Ui
