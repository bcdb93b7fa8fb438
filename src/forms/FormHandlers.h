#pragma once
// The handlers of the main window and of the tutorial, for both views: what each request does and
// in which order. A view derives from them, gives the few things only its toolkit can do (the
// protected functions) and calls the handlers from its toolkit's events.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "forms/FormRules.h"
#include "forms/TutorialPages.h"

class TUpgradeUi;

namespace Forms {

// --- The main window, TForm1
class TMainHandlers {
 public:
  TMainHandlers();
  virtual ~TMainHandlers() = default;
  TMainHandlers(const TMainHandlers&) = delete;
  TMainHandlers& operator=(const TMainHandlers&) = delete;

  // What a start request runs, given the windows' side of the UI seam.
  std::function<void(TUpgradeUi&)> RunUpgradeAction;

  void FormCreate();                // the port record reset
  void FormKeyPress(char32_t key);  // Enter is a start request
  void BitBtn1Click();              // the arrow: a start request, dropped during a run
  void Label3Click();               // "Info...": the general information
  void Label4Click();               // "Tutorial...": beside the main window, the focus kept here
  void Edit1Change();               // the port field's clamp
  void Timer2Timer();               // back to the idle prompt and the tutorial's intro
  // A request to close the main window: true when it closes now (the tutorial hidden first); false
  // during a run, and the window closes once the run has returned.
  bool CloseRequest();
  // The program is asked to stop: nothing starts any more; the window closes and the loop ends, at
  // once or, during a run, once it has returned.
  virtual void QuitWhenIdle();
  // True from a start request until the run it started has returned.
  bool UpgradeRunning() const { return m_start.Running(); }
  // The port field's tooltip, read now: the state of the port it names; never opens the run's own.
  std::string PortToolTip() const;

  // Activates the main window; the focus goes back to the port field.
  virtual void FocusWindow() = 0;

 protected:
  // Program start hands over the windows' side of the UI seam once all the windows exist; until
  // then nothing starts and the handlers that drive the guide windows do nothing.
  void ConnectUi(TUpgradeUi& ui) { m_ui = &ui; }

  // The view's part.
  virtual std::string PortFieldText() const = 0;
  // Replaces the port field's text, the caret after it.
  virtual void SetPortFieldText(const std::string& text) = 0;
  virtual void StopTimer2() = 0;
  // "Info..." straight into the message dialog, not through the notice hooks (during a run they are
  // the run's own, on its worker); false when there is no dialog.
  virtual bool ShowInfoInDialog() = 0;
  virtual void CloseNow() = 0;  // closes the main window
  virtual void QuitNow() = 0;   // ends the event loop
  // Before each run and after it, on the window thread; the end before a close or quit it held back
  // takes effect.
  virtual void RunStarting() {}
  virtual void RunEnded() {}

 private:
  TUpgradeUi* m_ui = nullptr;
  TStartOrder m_start;
  std::optional<int32_t> m_runPort;  // the COM number of the run in progress
};

// --- The tutorial, TfrmTutorial: each page switch sets the flags (TTutorialPages), then the view
// shows them at once; none shows or hides the window.
class TTutorialHandlers {
 public:
  TTutorialHandlers() = default;
  virtual ~TTutorialHandlers() = default;
  TTutorialHandlers(const TTutorialHandlers&) = delete;
  TTutorialHandlers& operator=(const TTutorialHandlers&) = delete;

  void ShowStep1AtStart();
  void ShowStep1ByStart();
  void ShowStep3();
  void ShowIntro();
  const TTutorialPages& Pages() const { return m_pages; }
  // "Start...": STEP 1, then the focus to the main window.
  void Label2Click();
  // Gives the focus to the main window (program start sets it).
  std::function<void()> OnFocusMain;

 protected:
  // Shows Pages(): the strip, and the page in view, painted before returning.
  virtual void ApplyPages() = 0;

 private:
  TTutorialPages m_pages;
};

}  // namespace Forms
