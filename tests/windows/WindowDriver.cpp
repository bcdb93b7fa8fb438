// Works the windowed program's native windows from outside, as a technician would, through window
// messages: runs inside the same Wine (or Windows) as the program, starts it, finds its windows by
// class among the windows of that process, follows the script on its command line and prints what
// it saw, one line per event, for the test that reads its output:
//
//   uze-window-driver [--arg ARGUMENT]... PROGRAM STEP...
//
// The program is started with the arguments given (each --arg one); the driver waits for its main
// window, or for its History window when it shows that alone (--history).
//
// The arg= items before the steps are the program's command line.
// Steps (each one argument):
//   com=TEXT          sets the port field's text as a program would (SetDlgItemText); prints it back
//   type=KEYS         types KEYS into the port field as characters ({bs} backspace, {sp} space)
//   wait-com=TEXT     waits until the port field reads TEXT (typed from outside, e.g. by xdotool)
//   start             presses the start arrow
//   click=CONTROL     presses info, tutorial, strip ("Start..."), com, ok, continue, recover or cancel
//   await=WINDOW      waits until dialog, jumpers, tutorial or offer is on screen; prints it
//   offer=ANSWER      how run answers the recovery offer from now on: recover or cancel (before
//                     this step run takes an offer as a failure and cancels it)
//   await-status=TEXT answers every dialog and the jumper instructions until the status line reads
//                     TEXT
//   endsession=query  asks the main window whether the session may end (WM_QUERYENDSESSION);
//                     prints the answer
//   endsession=end    tells it that the session ends (WM_ENDSESSION, TRUE), which returns once the
//                     program is ready for it; then waits for the program to end
//   run               answers every dialog, the jumper instructions and the recovery offer until
//                     the start request has ended and Timer2 has brought the idle prompt back
//   keys=NAME         from now on run answers them by one real key each: it prints "key N XWINDOW
//                     KIND" (the X window of the window up) and waits until the file NAME-keyN.done
//                     appears in the current folder, the turn of whoever focuses that X window and
//                     presses Return once (the recovery offer: its focused button, Cancel); then it
//                     waits for the window to go
//   sleep=SECONDS     waits
//   shot=NAME:WINDOW  prints the client area's screen rectangle of main, dialog, jumpers, tutorial,
//                     offer or history, or of main+menu (the main window and the menu open over it)
//                     and waits until the file NAME.done appears in the current folder (a
//                     screenshot taker's turn)
//   taskbar           prints each window of the program that has a button on the taskbar, by the
//                     system's rule (visible, not a tool window, unowned or an app window), and the
//                     main window
//   minimize          minimises the main window (its minimise box) and waits until it is hidden;
//                     prints the state of both
//   restore           restores the program from its taskbar button (the button's window's restore)
//                     and waits until the main window shows and is active; prints the state
//   hold=NAME         prints "hold NAME" and waits until the file NAME.done appears in the current
//                     folder (the turn of whoever looks at the display meanwhile)
//   show              prints the main window's state: status line, its colour, gauge, port field
//   history-read      waits until the History window has read every record file; prints its
//                     title and status line
//   history-rows      prints every row of its table, each cell of it
//   history-select=N  selects row N (from 0) and prints the record shown beside the table
//   history-sort=N    clicks the heading of column N (from 0)
//   history-filter=N:TEXT  chooses TEXT in filter N (0 port, 1 model, 2 outcome)
//   history-export=FILE[:TYPE]  presses "Export...", types FILE into the save dialog (and
//                     chooses the file type TYPE, from 1), saves, and prints the status line after
//   menu=WHICH:KEYS   opens the main window's system menu (WHICH system, as Alt+Space does) or its
//                     context menu (context, as a right click on the window's background does),
//                     waits until it is up, types KEYS into it (the entries' access keys) and waits
//                     until it has closed; one still open 3 s after the keys is closed with Escape.
//                     Without KEYS the menu is left open (for a shot); menu=close closes it
//   menustate         prints the state of the menu's four entries in the system menu and the
//                     context menu, as GetMenuState gives them
//   read=CONTROL      prints what a screen reader reads of the main window's arrow, info, tutorial,
//                     com, edit, status, gauge or version (MSAA, from this process): its role, name
//                     and value
//   close             closes the main window (or the History window alone) and waits for the
//                     program to end
//   close=taskbar     the same, asked of the window that has the taskbar button, as the taskbar's
//                     "Close window" asks
// A program still running when the script ends is ended. Every line starts with the seconds since
// the driver started. The exit status is 0 when every step did what it waits for, 1 otherwise.
//
// Output lines:
//   T main ready                      T com "TEXT"
//   T running                         T status "TEXT" COLOUR
//   T dialog "CAPTION" "TEXT" HEIGHT  T jumpers "CAPTION"
//   T tutorial PAGES                  T ended
//   T offer "CAPTION" "TEXT" "STATUS"  (the status line beneath it)
//   T idle SECONDS                    (seconds from the end of the upgrade to the idle prompt)
//   T gauge POS MAX                   T shot NAME LEFT TOP WIDTH HEIGHT
//   T late "STATUS"                   (a probe unanswered in 100 ms, the status line last read; not
//                                      within 4 s of closing a dialog, see StepRun)
//   T answers N LATE MOST LONGEST     (the run's WM_NULL probes: answered, later than 100 ms, most
//                                      late in a row, and the longest such stretch in milliseconds
//                                      from its first late probe to the answer that ended it)
//   T read CONTROL ROLE "NAME" "VALUE" (ROLE a number, oleacc.h's ROLE_SYSTEM_*)
//   T exit CODE                       T failed WHAT
//   T taskbar "TITLE" CLASS XWINDOW
//   T mainwindow "TITLE" XWINDOW OWNED      (OWNED: 1 when another window owns it)
//   T minimized MAIN-VISIBLE ICONIC         (ICONIC: 1 when the taskbar's window is minimised)
//   T restored MAIN-VISIBLE ACTIVE          (ACTIVE: 1 when the main window is the active one)
//   T key N XWINDOW KIND              (KIND jumpers, dialog or offer, waiting for its one key)
//   T answered KIND SECONDS           (closed by that key: the seconds from the key to its closing)
//   T endsession query ANSWER         T endsession end
//   T history ready                   (the History window alone is up, instead of main ready)
//   T history title "TEXT"            T history status "TEXT"
//   T row "CELL" "CELL" ...           T record "TEXT"
//   T exported "FILE" "STATUS"        T sorted N
//   T filter N "TEXT"
//   T menu WHICH up                   T menu WHICH closed | stayed  (closed by its keys, or by Escape)
//   T menustate WHICH V H O A         (each entry's GetMenuState: 0 enabled, 1 greyed, 8 checked, ...;
//                                      -1 missing)
// Texts are quoted with \r, \n, \" and \\ escaped.

#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "win32ui/ControlIds.h"
#include "win32ui/HistoryIds.h"

namespace {

using namespace std::chrono_literals;
namespace uw = UzeWindows;

const auto Started = std::chrono::steady_clock::now();
PROCESS_INFORMATION Program{};
int OfferAnswer = 0;        // the button that run presses in the recovery offer; 0: none expected
bool AnswerByKeys = false;  // run leaves each answer to one real key (the keys step)
std::string KeysName;       // the keys step's name, which the files that end each wait start with
int KeysAsked = 0;
constexpr char IdlePrompt[] = "Click on the arrow to start...";

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
}

void Print(const std::string& line) {
  std::printf("%.3f %s\n", Now(), line.c_str());
  std::fflush(stdout);
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

struct TFind {
  const char* Class;
  HWND Found;
};

// The top-level window of the program of this class, or nullptr.
HWND FindWindowOf(const char* windowClass) {
  TFind find{windowClass, nullptr};
  EnumWindows(
      [](HWND window, LPARAM parameter) -> BOOL {
        auto& find = *reinterpret_cast<TFind*>(parameter);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        char name[64] = {};
        if (process != Program.dwProcessId || GetClassNameA(window, name, sizeof name) == 0) return TRUE;
        if (std::string(name) != find.Class) return TRUE;
        find.Found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.Found;
}

HWND VisibleWindowOf(const char* windowClass) {
  HWND window = FindWindowOf(windowClass);
  return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

bool ProgramRunning() {
  return WaitForSingleObject(Program.hProcess, 0) == WAIT_TIMEOUT;
}

// A message sent to a window of the program, whose thread answers only when it processes events:
// false when it did not answer in time (it is busy with the line).
bool Ask(HWND window, UINT message, WPARAM w, LPARAM l, LRESULT& result, UINT milliseconds = 200) {
  DWORD_PTR answer = 0;
  if (SendMessageTimeoutA(window, message, w, l, SMTO_NORMAL, milliseconds, &answer) == 0) return false;
  result = static_cast<LRESULT>(answer);
  return true;
}

bool TextOf(HWND window, std::string& text, UINT milliseconds = 200) {
  char buffer[2048] = {};
  LRESULT length = 0;
  if (window == nullptr ||
      !Ask(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer), length, milliseconds))
    return false;
  text.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

// Polls until ready() holds, the program ends or the time runs out.
template <typename TReady>
bool WaitFor(TReady ready, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (!ProgramRunning() || std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

HWND Main() {
  return FindWindowOf(uw::MainClass);
}
HWND Control(int id) {
  return GetDlgItem(Main(), id);
}

// A menu of the program on screen (a popup menu window).
HWND OpenMenuWindow() {
  return VisibleWindowOf("#32768");
}

// True while the main window's thread is in a menu's loop, shown or not.
bool InMenuMode() {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  const DWORD thread = GetWindowThreadProcessId(Main(), nullptr);
  return thread != 0 && GetGUIThreadInfo(thread, &info) && (info.flags & GUI_INMENUMODE) != 0;
}

void PrintDialog(HWND dialog) {
  std::string caption, text;
  TextOf(dialog, caption, 2000);
  TextOf(GetDlgItem(dialog, uw::MsgLbl), text, 2000);
  RECT rect{};
  GetWindowRect(dialog, &rect);
  Print("dialog " + Quoted(caption) + " " + Quoted(text) + " " + std::to_string(rect.bottom - rect.top));
}

// With the main window's status line beneath it.
void PrintOffer(HWND offer) {
  std::string caption, text, status;
  TextOf(offer, caption, 2000);
  TextOf(GetDlgItem(offer, uw::RecoveryLbl), text, 2000);
  TextOf(GetDlgItem(Main(), uw::Label1), status, 2000);
  Print("offer " + Quoted(caption) + " " + Quoted(text) + " " + Quoted(status));
}

void PrintJumpers(HWND jumpers) {
  std::string caption;
  TextOf(jumpers, caption, 2000);
  Print("jumpers " + Quoted(caption));
}

void PrintTutorial(HWND tutorial) {
  LRESULT pages = 0;
  Ask(tutorial, uw::TutorialGetPages, 0, 0, pages, 2000);
  Print("tutorial " + std::to_string(pages));
}

void PrintCom() {
  std::string text;
  TextOf(Control(uw::Edit1), text, 2000);
  Print("com " + Quoted(text));
}

// The status line's colour by name; "?" when the program did not answer in time.
std::string ColourName(bool answered, LRESULT colour) {
  if (!answered) return "?";
  switch (colour) {
    case 0x800000:
      return "navy";
    case 0x0000FF:
      return "red";
    case 0x000080:
      return "maroon";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "%06lx", static_cast<unsigned long>(colour));
      return text;
    }
  }
}

// Presses a button-like control and waits until the press has been taken (or, for a press that
// runs an upgrade or a modal window, until it has been posted).
void Press(HWND control) {
  PostMessageA(control, BM_CLICK, 0, 0);
}

// Closes a modal window with its button and waits until it is hidden.
bool Answer(HWND window, int button) {
  Press(GetDlgItem(window, button));
  return WaitFor([&] { return !IsWindowVisible(window); }, 10s);
}

// Leaves the answer to one real key pressed from outside into the window's X window (its id is the
// property Wine's X11 driver keeps on the window), and waits until the window has gone. A start
// request that ends meanwhile is noted in runEnded (when it was first seen ended): the wait for the
// key must not make the run's end look later than it was.
bool AnswerByKey(HWND window, const std::string& kind, std::chrono::steady_clock::time_point& runEnded) {
  const auto xWindow = reinterpret_cast<std::uintptr_t>(GetPropA(window, "__wine_x11_whole_window"));
  const int n = ++KeysAsked;
  Print("key " + std::to_string(n) + " " + std::to_string(xWindow) + " " + kind);
  const std::string done = KeysName + "-key" + std::to_string(n) + ".done";
  const auto noteEnd = [&] {
    LRESULT running = 1;
    if (runEnded == std::chrono::steady_clock::time_point{} &&
        Ask(Main(), uw::MainGetRunning, 0, 0, running, 20) && running == 0)
      runEnded = std::chrono::steady_clock::now();
  };
  if (!WaitFor(
          [&] {
            noteEnd();
            return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES;
          },
          60s))
    return false;
  const auto pressed = std::chrono::steady_clock::now();
  if (!WaitFor(
          [&] {
            noteEnd();
            return !IsWindowVisible(window);
          },
          10s))
    return false;
  Print("answered " + kind + " " +
        std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count()));
  return true;
}

// Answers what comes up until the upgrade has ended and Timer2, switched on at its end, has fired:
// the idle prompt is back.
bool StepRun() {
  using TTime = std::chrono::steady_clock::time_point;
  std::string lastStatus;
  bool running = false;
  bool started = false;  // the upgrade was seen: running, or a window or text of its own
  bool timer2Seen = false;
  TTime ended{};
  TTime endedWhileAnswering{};  // the run seen ended while a key was awaited
  // While the upgrade runs, the main window is asked for WM_NULL with 100 ms to answer, as the system
  // asks a window it suspects of hanging: the answers, those that came late, and the most late in a
  // row.
  // Wine on a display without a window manager waits up to 2 s, on the window thread, for the X
  // window of a dialog that shows or hides to be mapped or withdrawn, longer on a busy machine
  // (seen: 2.7 s with the other Wine tests beside it on two cores): late answers within 4 s before
  // a dialog was seen up or after it was closed are Wine's, not the program's, and are not counted.
  // A window that stopped answering during the flash download or the configuration writes still
  // misses every probe of them. A stretch of late answers is counted once answers come again (or the run
  // ends).
  constexpr auto WineMapAllowance = 4000ms;
  int answers = 0, late = 0, mostLateInARow = 0;
  long long longestStretchMs = 0;
  std::vector<TTime> stretch;  // the late probes since the last answer
  TTime dialogClosed{};
  const auto dialogUp = [&] {
    const TTime shown = std::chrono::steady_clock::now();
    std::erase_if(stretch, [&](TTime t) { return shown - t < WineMapAllowance; });
    dialogClosed = shown;
  };
  const auto endStretch = [&] {
    if (!stretch.empty()) {
      const auto lasted = std::chrono::steady_clock::now() - stretch.front();
      longestStretchMs = std::max(
          longestStretchMs,
          static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count()));
    }
    late += static_cast<int>(stretch.size());
    mostLateInARow = std::max(mostLateInARow, static_cast<int>(stretch.size()));
    stretch.clear();
  };
  const auto until = std::chrono::steady_clock::now() + 280s;
  while (std::chrono::steady_clock::now() < until) {
    if (HWND jumpers = VisibleWindowOf(uw::JumpersClass)) {
      started = true;
      dialogUp();
      PrintJumpers(jumpers);
      if (AnswerByKeys ? !AnswerByKey(jumpers, "jumpers", endedWhileAnswering)
                       : !Answer(jumpers, uw::JumpersButton))
        Print("failed the jumper instructions stay up");
      dialogClosed = std::chrono::steady_clock::now();
      continue;
    }
    if (HWND dialog = VisibleWindowOf(uw::MessagesClass)) {
      started = true;
      dialogUp();
      PrintDialog(dialog);
      if (AnswerByKeys ? !AnswerByKey(dialog, "dialog", endedWhileAnswering)
                       : !Answer(dialog, uw::MessagesButton))
        Print("failed the dialog stays up");
      dialogClosed = std::chrono::steady_clock::now();
      continue;
    }
    if (HWND offer = VisibleWindowOf(uw::RecoveryClass)) {
      started = true;
      dialogUp();
      PrintOffer(offer);
      if (OfferAnswer == 0 && !AnswerByKeys) Print("failed an offer that nobody expected");
      if (AnswerByKeys ? !AnswerByKey(offer, "offer", endedWhileAnswering)
                       : !Answer(offer, OfferAnswer != 0 ? OfferAnswer : uw::RecoveryDecline))
        Print("failed the offer stays up");
      dialogClosed = std::chrono::steady_clock::now();
      continue;
    }
    // After the looks for a dialog: an answer that comes once a dialog is up does not end a stretch
    // of late answers before the dialog is seen.
    if (running && ended == TTime{}) {
      LRESULT ignored = 0;
      if (Ask(Main(), WM_NULL, 0, 0, ignored, 100)) {
        ++answers;
        endStretch();
      } else if (std::chrono::steady_clock::now() - dialogClosed > WineMapAllowance) {
        if (stretch.empty()) Print("late " + Quoted(lastStatus));
        stretch.push_back(std::chrono::steady_clock::now());
      }
    }
    if (!ProgramRunning()) {
      Print("failed the program ended");
      return false;
    }
    std::string status;
    if (TextOf(Control(uw::Label1), status, 50) && status != lastStatus) {
      LRESULT colour = 0;
      const bool coloured = Ask(Main(), uw::MainGetStatusColor, 0, 0, colour, 50);
      Print("status " + Quoted(status) + " " + ColourName(coloured, colour));
      lastStatus = status;
      started = started || status != IdlePrompt;
    }
    LRESULT isRunning = 0;
    if (Ask(Main(), uw::MainGetRunning, 0, 0, isRunning, 50)) {
      if (isRunning != 0 && !running) Print("running");
      running = isRunning != 0;
      started = started || running;
      if (!running && started && ended == TTime{}) {
        ended = endedWhileAnswering != TTime{} ? endedWhileAnswering : std::chrono::steady_clock::now();
        LRESULT position = 0, maximum = 0;
        Ask(Control(uw::Gauge), uw::GaugeGetPos, 0, 0, position, 2000);
        Ask(Control(uw::Gauge), uw::GaugeGetRange, FALSE, 0, maximum, 2000);
        Print("ended");
        Print("gauge " + std::to_string(position) + " " + std::to_string(maximum));
        endStretch();
        Print("answers " + std::to_string(answers) + " " + std::to_string(late) + " " +
              std::to_string(mostLateInARow) + " " + std::to_string(longestStretchMs));
      }
    }
    LRESULT timer2 = 0;
    if (ended != TTime{} && Ask(Main(), uw::MainGetTimer2, 0, 0, timer2, 50)) {
      if (timer2 != 0) {
        timer2Seen = true;
      } else if (timer2Seen) {
        std::string now;
        LRESULT colour = 0;
        TextOf(Control(uw::Label1), now, 2000);
        const bool coloured = Ask(Main(), uw::MainGetStatusColor, 0, 0, colour, 2000);
        Print("status " + Quoted(now) + " " + ColourName(coloured, colour));
        Print("idle " + std::to_string(
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count()));
        return true;
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  Print("failed no idle prompt in time");
  return false;
}

// Answers the jumper instructions and every dialog until the status line reads text.
bool StepAwaitStatus(const std::string& text) {
  return WaitFor(
      [&] {
        if (HWND jumpers = VisibleWindowOf(uw::JumpersClass)) {
          PrintJumpers(jumpers);
          Answer(jumpers, uw::JumpersButton);
        }
        if (HWND dialog = VisibleWindowOf(uw::MessagesClass)) {
          PrintDialog(dialog);
          Answer(dialog, uw::MessagesButton);
        }
        std::string status;
        return TextOf(Control(uw::Label1), status, 50) && status == text;
      },
      120s);
}

bool StepEndSession(const std::string& what) {
  if (what == "query") {
    LRESULT answer = 0;
    if (!Ask(Main(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, answer, 5000)) return false;
    Print("endsession query " + std::to_string(answer));
    return true;
  }
  if (what != "end") return false;
  LRESULT ignored = 0;
  if (!Ask(Main(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, ignored, 60000)) return false;
  Print("endsession end");
  if (WaitForSingleObject(Program.hProcess, 30000) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(Program.hProcess, &code);
  Print("exit " + std::to_string(code));
  return true;
}

std::string KeysOf(const std::string& script) {
  std::string keys;
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script.compare(i, 4, "{bs}") == 0) {
      keys += '\b';
      i += 3;
    } else if (script.compare(i, 4, "{sp}") == 0) {
      keys += ' ';
      i += 3;
    } else {
      keys += script[i];
    }
  }
  return keys;
}

// Types characters into the port field through the program's message queue, as the keyboard's
// characters arrive, and waits until the program has taken them.
void StepType(const std::string& keys) {
  HWND edit = Control(uw::Edit1);
  for (const char c : keys) {
    PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 1);
    WaitForInputIdle(Program.hProcess, 2000);
    LRESULT ignored = 0;
    Ask(edit, WM_NULL, 0, 0, ignored, 2000);
  }
  PrintCom();
}

HWND WindowNamed(const std::string& name) {
  if (name == "main") return Main();
  if (name == "dialog") return FindWindowOf(uw::MessagesClass);
  if (name == "jumpers") return FindWindowOf(uw::JumpersClass);
  if (name == "tutorial") return FindWindowOf(uw::TutorialClass);
  if (name == "offer") return FindWindowOf(uw::RecoveryClass);
  if (name == "history") return FindWindowOf(uw::HistoryClass);
  return nullptr;
}

bool StepAwait(const std::string& name) {
  HWND window = nullptr;
  if (!WaitFor([&] { return (window = WindowNamed(name)) != nullptr && IsWindowVisible(window); }, 120s))
    return false;
  if (name == "dialog") PrintDialog(window);
  if (name == "jumpers") PrintJumpers(window);
  if (name == "tutorial") PrintTutorial(window);
  if (name == "offer") PrintOffer(window);
  return true;
}

bool StepClick(const std::string& name) {
  HWND control = nullptr;
  if (name == "info") control = Control(uw::Label3);
  if (name == "tutorial") control = Control(uw::Label4);
  if (name == "com") control = Control(uw::Label5);
  if (name == "strip") control = GetDlgItem(FindWindowOf(uw::TutorialClass), uw::TutorialStart);
  if (name == "ok") control = GetDlgItem(FindWindowOf(uw::MessagesClass), uw::MessagesButton);
  if (name == "continue") control = GetDlgItem(FindWindowOf(uw::JumpersClass), uw::JumpersButton);
  if (name == "recover") control = GetDlgItem(FindWindowOf(uw::RecoveryClass), uw::RecoveryAccept);
  if (name == "cancel") control = GetDlgItem(FindWindowOf(uw::RecoveryClass), uw::RecoveryDecline);
  if (control == nullptr) return false;
  Press(control);
  return true;
}

std::string Narrow(BSTR text) {
  std::string narrow;
  for (const wchar_t* c = text; c != nullptr && *c != 0; ++c) narrow += static_cast<char>(*c);
  SysFreeString(text);
  return narrow;
}

bool StepRead(const std::string& name) {
  const struct {
    const char* Name;
    int Id;
  } controls[] = {{"arrow", uw::Image2}, {"info", uw::Label3},   {"tutorial", uw::Label4},
                  {"com", uw::Label5},   {"edit", uw::Edit1},    {"status", uw::Label1},
                  {"gauge", uw::Gauge},  {"version", uw::Label2}};
  HWND control = nullptr;
  for (const auto& known : controls) {
    if (name == known.Name) control = Control(known.Id);
  }
  if (control == nullptr) return false;
  IAccessible* accessible = nullptr;
  const HRESULT found =
      AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                 reinterpret_cast<void**>(&accessible));
  if (FAILED(found) || accessible == nullptr) {
    char code[16];
    std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(found));
    Print("failed read " + name + ": " + code);
    return false;
  }
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  VARIANT role{};
  BSTR text = nullptr, value = nullptr;
  accessible->get_accRole(self, &role);
  accessible->get_accName(self, &text);
  accessible->get_accValue(self, &value);
  accessible->Release();
  Print("read " + name + " " + std::to_string(role.vt == VT_I4 ? role.lVal : 0) + " " + Quoted(Narrow(text)) +
        " " + Quoted(Narrow(value)));
  return true;
}

bool StepShot(const std::string& argument) {
  const std::size_t colon = argument.find(':');
  if (colon == std::string::npos) return false;
  const std::string name = argument.substr(0, colon);
  const std::string what = argument.substr(colon + 1);
  HWND window = WindowNamed(what == "main+menu" ? "main" : what);
  if (window == nullptr) return false;
  std::this_thread::sleep_for(300ms);  // what was just shown has reached the screen
  // The client area, as the other toolkit's pictures show a window (and as Wine draws a main window
  // without a window manager: no frame).
  RECT rect{};
  GetClientRect(window, &rect);
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
  if (what == "main+menu") {
    HWND menu = OpenMenuWindow();
    RECT place{};
    if (menu == nullptr || !GetWindowRect(menu, &place)) return false;
    UnionRect(&rect, &rect, &place);
  }
  Print("shot " + name + " " + std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
        std::to_string(rect.right - rect.left) + " " + std::to_string(rect.bottom - rect.top));
  const std::string done = name + ".done";
  return WaitFor([&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; }, 60s);
}

// Closes an open menu with Escape (twice for a system menu opened from the keyboard).
bool CloseMenu() {
  for (int i = 0; i < 5 && OpenMenuWindow() != nullptr; ++i) {
    PostMessageA(Main(), WM_KEYDOWN, VK_ESCAPE, 1);
    PostMessageA(Main(), WM_KEYUP, VK_ESCAPE, 0xC0000001);
    std::this_thread::sleep_for(300ms);
  }
  // Escape closes the system menu's popup and leaves the window in menu mode (its title bar's menu
  // chosen, as Alt alone leaves it), where the program goes on but none of a run's windows comes up:
  // that ends too.
  if (InMenuMode()) PostMessageA(Main(), WM_CANCELMODE, 0, 0);
  return WaitFor([] { return OpenMenuWindow() == nullptr && !InMenuMode(); }, 5s);
}

bool StepMenu(const std::string& argument) {
  if (argument == "close") return CloseMenu();
  const std::size_t colon = argument.find(':');
  if (colon == std::string::npos) return false;
  const std::string which = argument.substr(0, colon);
  const std::string keys = argument.substr(colon + 1);
  // Waits until the window thread takes messages again: it may still be hiding a dialog answered
  // just before (Wine without a window manager holds a hidden window up to 2 s), and the program
  // drops a click older than that hiding as meant for the dialog.
  DWORD_PTR ignored = 0;
  if (SendMessageTimeoutA(Main(), WM_NULL, 0, 0, SMTO_NORMAL, 10000, &ignored) == 0) return false;
  if (which == "system") {
    // What Alt+Space asks of the window.
    PostMessageA(Main(), WM_SYSCOMMAND, SC_KEYMENU, ' ');
  } else if (which == "context") {
    // A right click on the window's background ("v. 2.12"), which the control passes on to the window.
    HWND label = Control(uw::Label2);
    RECT place{};
    GetWindowRect(label, &place);
    PostMessageA(label, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(3, 3));
    PostMessageA(label, WM_RBUTTONUP, 0, MAKELPARAM(3, 3));
  } else {
    return false;
  }
  if (!WaitFor([] { return OpenMenuWindow() != nullptr; }, 10s)) return false;
  Print("menu " + which + " up");
  if (keys.empty()) return true;
  for (const char key : keys) {
    // The menu's own loop takes the keys of the window thread's queue.
    PostMessageA(Main(), WM_CHAR, static_cast<unsigned char>(key), 1);
    std::this_thread::sleep_for(200ms);
  }
  if (WaitFor([] { return OpenMenuWindow() == nullptr && !InMenuMode(); }, 3s)) {
    Print("menu " + which + " closed");
    return true;
  }
  Print("menu " + which + " stayed");
  return CloseMenu();
}

bool StepMenuState() {
  for (const int which : {0, 1}) {
    std::string line = std::string("menustate ") + (which == 0 ? "system" : "context");
    for (const int id :
         {uw::MenuVerifyAfterUpgrade, uw::MenuHistory, uw::MenuOpenRecordsFolder, uw::MenuAbout}) {
      LRESULT state = 0;
      if (!Ask(Main(), uw::MainGetMenuState, static_cast<WPARAM>(id), which, state, 5000)) return false;
      line += " " + std::to_string(state);
    }
    Print(line);
  }
  return true;
}

std::uintptr_t XWindowOf(HWND window) {
  return reinterpret_cast<std::uintptr_t>(GetPropA(window, "__wine_x11_whole_window"));
}

// The program's windows that have a taskbar button: visible, not tool windows, and unowned or
// marked as app windows.
std::vector<HWND> TaskbarWindows() {
  std::vector<HWND> windows;
  EnumWindows(
      [](HWND window, LPARAM parameter) -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process != Program.dwProcessId || !IsWindowVisible(window)) return TRUE;
        const auto exStyle = static_cast<DWORD>(GetWindowLongPtrA(window, GWL_EXSTYLE));
        const bool owned = GetWindow(window, GW_OWNER) != nullptr;
        if ((exStyle & WS_EX_TOOLWINDOW) == 0 && (!owned || (exStyle & WS_EX_APPWINDOW) != 0))
          reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

bool StepTaskbar() {
  for (HWND window : TaskbarWindows()) {
    std::string title;
    char name[64] = {};
    TextOf(window, title, 2000);
    GetClassNameA(window, name, sizeof name);
    Print("taskbar " + Quoted(title) + " " + name + " " + std::to_string(XWindowOf(window)));
  }
  std::string title;
  TextOf(Main(), title, 2000);
  Print("mainwindow " + Quoted(title) + " " + std::to_string(XWindowOf(Main())) + " " +
        (GetWindow(Main(), GW_OWNER) != nullptr ? "1" : "0"));
  return true;
}

bool StepMinimize() {
  PostMessageA(Main(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  const bool hidden = WaitFor([] { return !IsWindowVisible(Main()); }, 10s);
  HWND owner = GetWindow(Main(), GW_OWNER);
  Print("minimized " + std::string(IsWindowVisible(Main()) ? "1" : "0") + " " +
        (owner != nullptr && IsIconic(owner) ? "1" : "0"));
  return hidden;
}

// The program's active window (its thread's, whichever program the system has in the foreground).
HWND ActiveWindowOfProgram() {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(GetWindowThreadProcessId(Main(), nullptr), &info) ? info.hwndActive : nullptr;
}

bool StepRestore() {
  const std::vector<HWND> buttons = TaskbarWindows();
  HWND button = buttons.empty() ? GetWindow(Main(), GW_OWNER) : buttons.front();
  if (button == nullptr) return false;
  PostMessageA(button, WM_SYSCOMMAND, SC_RESTORE, 0);
  const bool back = WaitFor([] { return IsWindowVisible(Main()) && ActiveWindowOfProgram() == Main(); }, 10s);
  Print("restored " + std::string(IsWindowVisible(Main()) ? "1" : "0") + " " +
        (ActiveWindowOfProgram() == Main() ? "1" : "0"));
  return back;
}

bool StepShow() {
  std::string status;
  LRESULT colour = 0, position = 0, maximum = 0;
  if (!TextOf(Control(uw::Label1), status, 5000)) return false;
  const bool coloured = Ask(Main(), uw::MainGetStatusColor, 0, 0, colour, 2000);
  Ask(Control(uw::Gauge), uw::GaugeGetPos, 0, 0, position, 2000);
  Ask(Control(uw::Gauge), uw::GaugeGetRange, FALSE, 0, maximum, 2000);
  Print("status " + Quoted(status) + " " + ColourName(coloured, colour));
  Print("gauge " + std::to_string(position) + " " + std::to_string(maximum));
  PrintCom();
  return true;
}

HWND History() {
  return FindWindowOf(uw::HistoryClass);
}

// UTF-16 as UTF-8.
std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr,
                      nullptr);
  return narrow;
}

// A window's text as UTF-16 (a message that crosses processes), as UTF-8.
std::string WideTextOf(HWND window) {
  std::wstring text(1 << 20, L'\0');
  DWORD_PTR length = 0;
  if (window == nullptr ||
      SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL,
                          5000, &length) == 0)
    return {};
  text.resize(length);
  return Utf8(text);
}

// Memory in the program's process, for the messages whose arguments point to memory: a list view's
// rows and a header's rectangles, as an accessibility tool reads them.
class TRemote {
 public:
  explicit TRemote(std::size_t size)
      : m_address(VirtualAllocEx(Program.hProcess, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {
  }
  ~TRemote() {
    if (m_address != nullptr) VirtualFreeEx(Program.hProcess, m_address, 0, MEM_RELEASE);
  }
  TRemote(const TRemote&) = delete;
  TRemote& operator=(const TRemote&) = delete;
  char* At(std::size_t offset) const { return static_cast<char*>(m_address) + offset; }
  bool Write(std::size_t offset, const void* bytes, std::size_t size) const {
    return m_address != nullptr && WriteProcessMemory(Program.hProcess, At(offset), bytes, size, nullptr);
  }
  bool Read(std::size_t offset, void* bytes, std::size_t size) const {
    return m_address != nullptr && ReadProcessMemory(Program.hProcess, At(offset), bytes, size, nullptr);
  }

 private:
  void* m_address;
};

// A cell of the History window's table.
std::string CellOf(HWND table, int row, int column) {
  constexpr std::size_t Chars = 1024;
  const TRemote remote(sizeof(LVITEMW) + Chars * sizeof(wchar_t));
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = reinterpret_cast<LPWSTR>(remote.At(sizeof item));
  item.cchTextMax = Chars;
  remote.Write(0, &item, sizeof item);
  LRESULT length = 0;
  if (!Ask(table, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote.At(0)), length,
           5000))
    return "?";
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  remote.Read(sizeof item, text.data(), text.size() * sizeof(wchar_t));
  return Utf8(text);
}

bool StepHistoryRead() {
  LRESULT reading = 1;
  if (!WaitFor(
          [&] {
            return History() != nullptr && Ask(History(), uw::HistoryGetReading, 0, 0, reading, 2000) &&
                   reading == 0;
          },
          120s))
    return false;
  std::string title;
  TextOf(History(), title, 2000);
  Print("history title " + Quoted(title));
  Print("history status " + Quoted(WideTextOf(GetDlgItem(History(), uw::HistoryStatus))));
  return true;
}

bool StepHistoryRows() {
  HWND table = GetDlgItem(History(), uw::HistoryTable);
  HWND header = reinterpret_cast<HWND>(SendMessageW(table, LVM_GETHEADER, 0, 0));
  LRESULT rows = 0, columns = 0;
  if (!Ask(table, LVM_GETITEMCOUNT, 0, 0, rows, 5000) || !Ask(header, HDM_GETITEMCOUNT, 0, 0, columns, 5000))
    return false;
  for (int row = 0; row < rows; ++row) {
    std::string line = "row";
    for (int column = 0; column < columns; ++column) line += " " + Quoted(CellOf(table, row, column));
    Print(line);
  }
  return true;
}

bool StepHistorySelect(int row) {
  HWND table = GetDlgItem(History(), uw::HistoryTable);
  const TRemote remote(sizeof(LVITEMW));
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  remote.Write(0, &item, sizeof item);
  LRESULT done = 0;
  if (!Ask(table, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote.At(0)), done,
           5000))
    return false;
  Print("record " + Quoted(WideTextOf(GetDlgItem(History(), uw::HistoryRecord))));
  return true;
}

bool StepHistorySort(int column) {
  HWND table = GetDlgItem(History(), uw::HistoryTable);
  HWND header = reinterpret_cast<HWND>(SendMessageW(table, LVM_GETHEADER, 0, 0));
  const TRemote remote(sizeof(RECT));
  RECT rect{};
  LRESULT got = 0;
  if (!Ask(header, HDM_GETITEMRECT, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(remote.At(0)), got,
           5000) ||
      got == 0 || !remote.Read(0, &rect, sizeof rect))
    return false;
  const LPARAM at = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
  PostMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(header, WM_LBUTTONUP, 0, at);
  // Taken once the window answers again.
  LRESULT reading = 0;
  if (!Ask(History(), uw::HistoryGetReading, 0, 0, reading, 5000)) return false;
  Print("sorted " + std::to_string(column));
  return true;
}

// Chooses a filter's value as a technician does from the keyboard: its first letter typed into the
// drop-down list, which selects the next choice that begins so, until the list shows the value.
bool StepHistoryFilter(const std::string& argument) {
  const std::size_t colon = argument.find(':');
  if (colon == std::string::npos || colon + 1 >= argument.size()) return false;
  const int ids[] = {uw::HistoryPortFilter, uw::HistoryModelFilter, uw::HistoryOutcomeFilter};
  const int filter = std::stoi(argument.substr(0, colon));
  if (filter < 0 || filter > 2) return false;
  const std::string wanted = argument.substr(colon + 1);
  HWND box = GetDlgItem(History(), ids[filter]);
  LRESULT count = 0;
  if (!Ask(box, CB_GETCOUNT, 0, 0, count, 5000)) return false;
  for (int typed = 0; typed <= count; ++typed) {
    if (WideTextOf(box) == wanted) {
      Print("filter " + std::to_string(filter) + " " + Quoted(wanted));
      return true;
    }
    PostMessageW(box, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(wanted[0])), 0);
    // Taken once the window answers again.
    LRESULT reading = 0;
    if (!Ask(History(), uw::HistoryGetReading, 0, 0, reading, 5000)) return false;
  }
  return false;
}

// The save dialog of the program, once it is up.
HWND SaveDialog() {
  HWND dialog = FindWindowOf("#32770");
  if (dialog == nullptr || !IsWindowVisible(dialog)) return nullptr;
  std::string title;
  TextOf(dialog, title, 2000);
  return title == uw::HistoryExportTitle ? dialog : nullptr;
}

bool StepHistoryExport(const std::string& argument) {
  // A Windows path has a colon after its drive letter; the type follows the last one.
  std::string file = argument;
  int type = 0;
  const std::size_t colon = argument.rfind(':');
  if (colon != std::string::npos && colon > 1) {
    file = argument.substr(0, colon);
    type = std::stoi(argument.substr(colon + 1));
  }
  DeleteFileA(file.c_str());
  Press(GetDlgItem(History(), uw::HistoryExport));
  HWND dialog = nullptr;
  if (!WaitFor([&] { return (dialog = SaveDialog()) != nullptr; }, 30s)) return false;
  if (type > 0) {
    // The type chosen in its list, and the dialog told as the list tells it (a selection changed,
    // and ended: the dialogs of Windows and of Wine each heed one of them).
    HWND types = GetDlgItem(dialog, 0x470);  // cmb1: the file types
    LRESULT done = 0;
    Ask(types, CB_SETCURSEL, static_cast<WPARAM>(type - 1), 0, done, 5000);
    for (const WORD notice : {CBN_SELCHANGE, CBN_SELENDOK})
      Ask(dialog, WM_COMMAND, MAKEWPARAM(0x470, notice), reinterpret_cast<LPARAM>(types), done, 5000);
  }
  // The name: an edit box (edt1) or the edit box of a combo box (cmb13), by the dialog's kind.
  HWND name = GetDlgItem(dialog, 0x480);
  if (name == nullptr) name = GetDlgItem(dialog, 0x47c);
  if (name == nullptr) return false;
  LRESULT done = 0;
  Ask(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(file.c_str()), done, 5000);
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
  if (!WaitFor([&] { return SaveDialog() == nullptr; }, 30s)) return false;
  // Answered once the export has been written (the program adds the type's extension to a name
  // without one); the status line says where it went.
  LRESULT reading = 0;
  if (!Ask(History(), uw::HistoryGetReading, 0, 0, reading, 30000)) return false;
  Print("exported " + Quoted(file) + " " + Quoted(WideTextOf(GetDlgItem(History(), uw::HistoryStatus))));
  return true;
}

bool RunStep(const std::string& step) {
  const std::size_t equals = step.find('=');
  const std::string name = step.substr(0, equals);
  const std::string argument = equals == std::string::npos ? "" : step.substr(equals + 1);
  if (name == "com") {
    SetDlgItemTextA(Main(), uw::Edit1, argument.c_str());
    PrintCom();
    return true;
  }
  if (name == "type") {
    StepType(KeysOf(argument));
    return true;
  }
  if (name == "wait-com") {
    std::string text;
    const bool typed = WaitFor([&] { return TextOf(Control(uw::Edit1), text) && text == argument; }, 60s);
    PrintCom();
    return typed;
  }
  if (name == "start") {
    Press(Control(uw::Image2));
    return true;
  }
  if (name == "click") return StepClick(argument);
  if (name == "offer") {
    OfferAnswer = argument == "recover" ? uw::RecoveryAccept : argument == "cancel" ? uw::RecoveryDecline : 0;
    return OfferAnswer != 0;
  }
  if (name == "await") return StepAwait(argument);
  if (name == "run") return StepRun();
  if (name == "keys") {
    AnswerByKeys = true;
    KeysName = argument;
    return !argument.empty();
  }
  if (name == "await-status") return StepAwaitStatus(argument);
  if (name == "endsession") return StepEndSession(argument);
  if (name == "sleep") {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(argument)));
    return ProgramRunning();
  }
  if (name == "shot") return StepShot(argument);
  if (name == "show") return StepShow();
  if (name == "history-read") return StepHistoryRead();
  if (name == "history-rows") return StepHistoryRows();
  if (name == "history-select") return StepHistorySelect(std::stoi(argument));
  if (name == "history-sort") return StepHistorySort(std::stoi(argument));
  if (name == "history-filter") return StepHistoryFilter(argument);
  if (name == "history-export") return StepHistoryExport(argument);
  if (name == "menu") return StepMenu(argument);
  if (name == "menustate") return StepMenuState();
  if (name == "taskbar") return StepTaskbar();
  if (name == "minimize") return StepMinimize();
  if (name == "restore") return StepRestore();
  if (name == "hold") {
    Print("hold " + argument);
    const std::string done = argument + ".done";
    return WaitFor([&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; }, 60s);
  }
  if (name == "read") return StepRead(argument);
  if (name == "close") {
    const std::vector<HWND> buttons = TaskbarWindows();
    HWND closed = argument == "taskbar" ? (buttons.empty() ? nullptr : buttons.front())
                                        : (Main() != nullptr ? Main() : History());
    if (closed == nullptr) return false;
    PostMessageA(closed, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(Program.hProcess, 30000) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(Program.hProcess, &code);
    Print("exit " + std::to_string(code));
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  int first = 1;
  std::string arguments;
  for (; first + 1 < argc && std::string(argv[first]) == "--arg"; first += 2)
    arguments += " \"" + std::string(argv[first + 1]) + "\"";
  if (first >= argc) {
    std::fprintf(stderr, "usage: uze-window-driver [--arg ARGUMENT]... PROGRAM STEP...\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // for the objects screen readers read
  std::string commandLine = "\"" + std::string(argv[first]) + "\"" + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessA(argv[first], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &Program)) {
    Print("failed cannot start the program, error " + std::to_string(GetLastError()));
    return 1;
  }
  int status = 0;
  const auto shown = [](HWND window) { return window != nullptr && IsWindowVisible(window); };
  if (!WaitFor([&] { return shown(Main()) || shown(History()); }, 120s)) {
    Print("failed no main window");
    status = 1;
  } else {
    WaitForInputIdle(Program.hProcess, 10000);
    Print(shown(Main()) ? "main ready" : "history ready");
    for (int i = first + 1; i < argc && status == 0; ++i) {
      if (!RunStep(argv[i])) {
        Print(std::string("failed ") + argv[i]);
        status = 1;
      }
    }
  }
  if (ProgramRunning()) {
    TerminateProcess(Program.hProcess, 99);
    WaitForSingleObject(Program.hProcess, 10000);
  }
  CloseHandle(Program.hThread);
  CloseHandle(Program.hProcess);
  return status;
}
