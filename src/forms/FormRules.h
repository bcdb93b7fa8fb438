#pragma once
// The rules of the windows that do not depend on a toolkit: the port field's filter and clamp, the
// gauge's percentage, Timer2's switching, the order of a start request, the message dialog's
// layout and text lines, the recovery offer's layout and keys, the tutorial's page area and its
// place beside the main window. The Qt and the native Windows windows both call them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "forms/Forms.h"

namespace Forms {

// --- The port number field, Edit1

// A character typed into the field that the field takes: the digits, and the control characters
// (backspace, and Ctrl with a letter: select all, copy, cut, paste, undo). Letters, signs and
// spaces never reach it.
bool PortFieldTakes(char32_t character);
// Text read as a signed decimal integer: an optional sign and digits, nothing else, in range.
std::optional<int32_t> ReadSignedDecimal(const std::string& text);
// The field's text after the clamp that runs on every change: 64 or more becomes "64", then 0 or
// less becomes "1"; text that does not read as a number stays as it is.
std::string ClampPortText(const std::string& text);

// The field's tooltip for the port a run is using: the run's own port is never opened to find out
// its state. "In use by this program's run on COM 5."
std::string RunPortToolTip(int32_t portNumber);

// --- The gauge
// progress * 100 / max rounded towards zero; 0 when the maximum is 0.
int GaugePercent(int progress, int max);
std::string GaugeText(int progress, int max);  // "42%"

// --- Timer2: switched on by the procedures, off by its own firing. Switching it on while it runs
// does not restart the interval.
class TTimer2Switch {
 public:
  // True when the toolkit's timer must be started now (it was off).
  bool SwitchOn();
  void SwitchOff() { m_on = false; }
  bool On() const { return m_on; }

 private:
  bool m_on = false;
};

// --- The order of a start request (the arrow, Enter) and of the requests to close and to quit.
// One upgrade at a time: a start request during a run is dropped, not kept for later. A close
// request during a run takes effect once it has returned; so does a request to quit (a signal, the
// end of the session), after which nothing starts any more.
class TStartOrder {
 public:
  std::function<void()> Run;    // the upgrade, on the window thread
  std::function<void()> Close;  // closes the main window now
  std::function<void()> Quit;   // ends the event loop

  void Request();  // BitBtn1Click
  // A close request: true when the window may close now; false during a run (remembered).
  bool MayClose();
  void QuitWhenIdle();
  bool Running() const { return m_running; }
  bool QuitPending() const { return m_quitPending; }

 private:
  bool m_running = false;
  bool m_closePending = false;
  bool m_quitPending = false;
};

// --- The message dialog
struct TMessageLayout {
  TRect Panel1, MainPnl, MsgLbl, Panel2, Button;  // each in its parent, as nested in Messages
};
TMessageLayout LayoutMessageDialog(int clientWidth, int clientHeight);
// The notice's text with each carriage return (the line end of every notice) replaced by
// lineBreak: "\n" for Qt, "\r\n" for Windows' text drawing.
std::string MessageText(const std::string& text, const std::string& lineBreak);

// --- The recovery offer
enum class ERecoveryButton { Accept, Decline };
struct TRecoveryLayout {
  TRect Panel1, MainPnl, MsgLbl, Panel2, AcceptButton, DeclineButton;  // each in its parent
};
// The message dialog's panels at the offer's size, the two buttons in the strip.
TRecoveryLayout LayoutRecoveryDialog();
// The button a typed character presses: Enter and space the focused one, Escape decline; none for
// anything else. Only a press of accept recovers.
std::optional<ERecoveryButton> RecoveryKeyPress(char32_t key, ERecoveryButton focused);

// --- The tutorial
// A page's area inside the frame: the interior above the strip when the strip shows, else all of it.
TRect TutorialPageArea(bool stripShown);
TRect TutorialStripArea();
// Placing the tutorial beside the main window: its left edge at the main window's left plus its
// outer width; its top at the main window's top when top aligned, else unchanged.
struct TPoint {
  int Left, Top;
  bool operator==(const TPoint&) const = default;
};
TPoint TutorialBesideMain(const TRect& mainOuter, int tutorialTop, bool topAligned);

}  // namespace Forms
