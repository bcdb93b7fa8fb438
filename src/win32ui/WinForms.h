#pragma once
// The windows of the tool as native Windows windows: the main window TForm1, the message dialog
// TfrmMessages, the jumper instructions TfrmImgs, the tutorial TfrmTutorial and the recovery offer
// TfrmRecovery, drawn from
// the description in forms/ and worked by the upgrade procedures through TUpgradeUi. The windows
// live on the window thread; a run goes on beside it on a worker of its own, its calls carried over
// (app/WindowThread.h).
// Outside tools find them by the names in win32ui/ControlIds.h.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/WindowThread.h"
#include "forms/FormRules.h"
#include "forms/TutorialPages.h"
#include "protocol/Gauge.h"
#include "upgrade/UpgradeUi.h"
#include "win32ui/WinControls.h"

namespace Win32Ui {

class TfrmMessages final : public TFormBase {
 public:
  explicit TfrmMessages(HWND owner);
  // Caption, text (carriage returns end lines) and outer height; shown modally, returns when closed.
  void ShowNotice(const std::string& caption, const std::string& text, int height);
  void SpeedButton1Click();
  bool FormKeyPress(wchar_t key) override;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Layout();
  TControl m_msgLbl;
  TControl m_button;
  bool m_closed = true;
  bool m_placed = false;
};

// The offer to recover a panel left halfway: "Recover..." and "Cancel" in the message dialog's style.
class TfrmRecovery final : public TFormBase {
 public:
  explicit TfrmRecovery(HWND owner);
  // The offer's caption and text (carriage returns end lines), shown modally with the focus on
  // "Cancel"; true when "Recover..." was pressed. Cancel, Escape, the close box and a stop decline.
  bool ShowOffer(const std::string& caption, const std::string& text);
  void AcceptBtnClick();
  void DeclineBtnClick();
  // Tab moves the focus to the other button; Enter and space press the focused one, Escape Cancel.
  bool FormKeyPress(wchar_t key) override;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Answer(bool accepted);
  TControl m_msgLbl;
  TControl m_accept, m_decline;
  HWND m_focus = nullptr;  // the button that has or last had the focus
  bool m_answered = true;
  bool m_accepted = false;
  bool m_placed = false;
};

class TfrmImgs final : public TFormBase {
 public:
  explicit TfrmImgs(HWND owner);
  // Shows the window modally; returns when it has been closed, however that happened.
  void ShowModal();
  void SpeedButton1Click();
  bool FormKeyPress(wchar_t key) override;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  TBitmap m_image1, m_image2;
  TControl m_button;
  bool m_closed = true;
  bool m_placed = false;
};

class TfrmTutorial final : public TFormBase {
 public:
  explicit TfrmTutorial(HWND owner);
  void ShowStep1AtStart();
  void ShowStep1ByStart();
  void ShowStep3();
  void ShowIntro();
  void RepaintNow();
  const TTutorialPages& Pages() const { return m_pages; }
  // "Start...": STEP 1, then the focus to the main window.
  void Label2Click();
  std::function<void()> OnFocusMain;
  bool FormKeyPress(wchar_t) override { return false; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void ApplyPages();
  TTutorialPages m_pages;
  TControl m_start;  // Label2 of PnlBottom
};

// The gauge: a horizontal bar, navy on white in a single-line border, with the whole percentage
// centred on it in colours that invert what lies beneath the text.
class TGaugeView final : public TGauge {
 public:
  int Max() const override { return m_max; }
  int Progress() const override { return m_progress; }
  void SetMax(int max) override;
  void SetProgress(int progress) override;
  void RepaintNow() override;
  void Paint(HDC dc, const RECT& place);  // in the main window's coordinates
  std::function<void(bool now)> Invalidate;

 private:
  int m_max = 100;
  int m_progress = 0;
  bool m_paintDue = true;
};

class TForm1;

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

class TForm1 final : public TFormBase {
 public:
  TForm1();
  // Program start hands over the guide windows once all four exist.
  void ConnectGuideWindows(TfrmImgs& jumpers, TfrmTutorial& tutorial);
  // And the message dialog, for "Info..." during a run (the notice hooks are the run's then).
  void ConnectMessages(TfrmMessages& messages) { m_messages = &messages; }
  // The hand-over between the window thread and a run beside it.
  TWindowThread& WindowThread() { return m_windowThread; }
  TUpgradeUi& Ui() { return *m_ui; }
  void Show();

  // Handlers.
  void FormCreate();
  bool FormKeyPress(wchar_t key) override;
  void BitBtn1Click();
  void Label3Click();
  void Label4Click();
  void Edit1Change();
  void Timer2Timer();
  void FocusWindow();
  // The program is asked to stop: a run in progress ends at its next safe point, open modal
  // windows close, and the program quits once no run is in progress.
  void QuitWhenIdle();
  // The same, asked from any thread (a console's Ctrl-C).
  void PostStop();

  // What a start request runs (the recorded upgrade; program start sets it).
  std::function<void(TUpgradeUi&)> RunUpgradeAction;
  // Called when a stop is asked for, before the windows act on it (interrupts the run's safe points).
  std::function<void()> OnStop;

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

 private:
  struct TLayer {
    RECT Place;
    std::function<void(HDC)> Paint;
  };
  void PaintLayers(HDC dc, size_t upTo, const RECT& childPlace);
  void InvalidateArea(const RECT& area, bool now);

  TBitmap m_background, m_arrow;
  std::vector<TLayer> m_layers;
  TGaugeView m_gauge;
  TControl m_gaugeControl, m_image2, m_label2, m_label3, m_label4, m_label5, m_label1;
  HWND m_edit1 = nullptr;
  HWND m_toolTip = nullptr;
  std::string m_toolTipText;
  Forms::TRgb m_statusColor = Forms::Navy;
  bool m_statusDue = true;
  Forms::TTimer2Switch m_timer2;
  Forms::TStartOrder m_start;
  std::unique_ptr<TWindowsUi> m_ui;
  TfrmTutorial* m_tutorial = nullptr;
  TfrmMessages* m_messages = nullptr;
  bool m_placed = false;
  bool m_stopping = false;
  // A WM_QUIT met while a run went on, posted again once it has ended.
  bool m_quitDuringRun = false;
  int m_quitCode = 0;
  // When the last run ended (GetTickCount): input older than that was meant for the run's time.
  DWORD m_runEnded = 0;
  bool m_runEndedSet = false;
  std::optional<int32_t> m_runPort;  // the COM number of the run in progress
  TWindowThread m_windowThread;

 public:
  // True for a key or a click typed before the last run ended, delivered after it.
  bool OlderThanLastRun(const MSG& message) const;
};

// Program start: the windows in the order main window, jumper instructions, message dialog,
// tutorial, recovery offer, all hidden; the core's notices and event processing connected to them.
// The destructor undoes the connections.
class TProgram {
 public:
  TProgram();
  ~TProgram();
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;
  TForm1& Form1() { return *m_form1; }
  TfrmRecovery& Recovery() { return *m_frmRecovery; }
  // Shows the main window and runs the event loop until it closes; the exit code.
  int Run();

 private:
  HWND m_application = nullptr;
  std::unique_ptr<TForm1> m_form1;
  std::unique_ptr<TfrmImgs> m_frmImgs;
  std::unique_ptr<TfrmMessages> m_frmMessages;
  std::unique_ptr<TfrmTutorial> m_frmTutorial;
  std::unique_ptr<TfrmRecovery> m_frmRecovery;
};

}  // namespace Win32Ui
