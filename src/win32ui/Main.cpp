#include "win32ui/Main.h"

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "upgrade/InfoNotice.h"
#include "win32ui/ControlIds.h"
#include "win32ui/MsgsUnit.h"
#include "win32ui/Tutorial.h"
#include "win32ui/UnitImgs.h"

namespace Win32Ui {

namespace {
constexpr UINT_PTR Timer2Id = 2;
// Posted to the main window from any thread: the program is asked to stop.
constexpr UINT StopMessage = WM_APP + 50;
// Posted to the main window by a run's worker: calls of the run wait on the window thread.
constexpr UINT RunCallsMessage = WM_APP + 51;
}  // namespace

// --- TWindowsUi

std::string TWindowsUi::PortText() {
  return m_form.PortText();
}

void TWindowsUi::SetStatusText(const std::string& text) {
  m_form.SetStatus(text);
}

void TWindowsUi::SetStatusColor(TStatusColor color) {
  switch (color) {
    case TStatusColor::Navy:
      m_form.SetStatusColor(Forms::Navy);
      break;
    case TStatusColor::Red:
      m_form.SetStatusColor(Forms::Red);
      break;
    case TStatusColor::Maroon:
      m_form.SetStatusColor(Forms::Maroon);
      break;
  }
}

void TWindowsUi::RepaintStatus() {
  m_form.RepaintStatus();
}

TGauge& TWindowsUi::Gauge() {
  return m_form.GaugeView();
}

void TWindowsUi::RepaintMainWindow() {
  m_form.RepaintAll();
}

void TWindowsUi::EnableTimer2() {
  m_form.EnableTimer2();
}

void TWindowsUi::ShowJumperInstructions() {
  m_jumpers.ShowModal();
}

bool TWindowsUi::TutorialVisible() {
  return IsWindowVisible(m_tutorial.Handle()) != FALSE;
}

void TWindowsUi::ShowTutorial() {
  ShowWindow(m_tutorial.Handle(), SW_SHOWNA);
  SetWindowPos(m_tutorial.Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TWindowsUi::HideTutorial() {
  ShowWindow(m_tutorial.Handle(), SW_HIDE);
}

void TWindowsUi::RepaintTutorial() {
  m_tutorial.RepaintNow();
}

void TWindowsUi::PlaceTutorialBesideMain(bool topAligned) {
  RECT main{}, tutorial{};
  GetWindowRect(m_form.Handle(), &main);
  GetWindowRect(m_tutorial.Handle(), &tutorial);
  const Forms::TPoint place = Forms::TutorialBesideMain(
      {main.left, main.top, main.right - main.left, main.bottom - main.top}, tutorial.top, topAligned);
  SetWindowPos(m_tutorial.Handle(), nullptr, place.Left, place.Top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWindowsUi::TutorialStep1AtStart() {
  m_tutorial.ShowStep1AtStart();
}

void TWindowsUi::TutorialStep3() {
  m_tutorial.ShowStep3();
}

void TWindowsUi::TutorialIntro() {
  m_tutorial.ShowIntro();
}

// --- TForm1

namespace {
// The access key's words for screen readers: "Alt+I".
std::string AccessKeyText(const Forms::TAccessKey& key) {
  return std::string("Alt+") + key.Letter;
}

// What screen readers get of a control: its role, the description's words, its access key.
std::shared_ptr<TAccessibleFacts> Facts(long role, const Forms::TAccessibleText& text,
                                        const Forms::TAccessKey* key = nullptr) {
  auto facts = std::make_shared<TAccessibleFacts>();
  facts->Role = role;
  if (*text.Name != '\0') facts->Name = [name = std::string(text.Name)] { return name; };
  facts->Description = text.Description;
  if (key != nullptr) facts->KeyboardShortcut = AccessKeyText(*key);
  facts->Clickable = role == ROLE_SYSTEM_PUSHBUTTON || role == ROLE_SYSTEM_LINK;
  return facts;
}

// The port field: Edit1KeyPress's filter, a flat frame, and its name for screen readers (refData:
// its facts), which an edit control otherwise takes from a static label before it.
LRESULT CALLBACK Edit1Procedure(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                DWORD_PTR refData) {
  if (message == WM_GETOBJECT) {
    const auto& facts = *reinterpret_cast<const std::shared_ptr<TAccessibleFacts>*>(refData);
    if (const std::optional<LRESULT> answer = AnswerGetObject(edit, wParam, lParam, facts)) return *answer;
  }
  if (message == WM_CHAR) {
    const auto key = static_cast<char32_t>(wParam);
    // Edit1KeyPress: digits and the editing characters reach the field. Enter, Escape and Tab are
    // no editing characters for a one-line field (it would only beep).
    if (!Forms::PortFieldTakes(key) || key == U'\r' || key == U'\n' || key == 0x1B || key == U'\t') return 0;
  }
  if (message == WM_NCPAINT) {
    // A thin flat black frame, not the theme's.
    DefSubclassProc(edit, message, wParam, lParam);
    HDC dc = GetWindowDC(edit);
    RECT outer{};
    GetWindowRect(edit, &outer);
    const RECT frame{0, 0, outer.right - outer.left, outer.bottom - outer.top};
    FrameRect(dc, &frame, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(edit, dc);
    return 0;
  }
  return DefSubclassProc(edit, message, wParam, lParam);
}
}  // namespace

TForm1::TForm1(HWND application)
    : m_windowThread({
          .Wake = [this] { PostMessageA(m_handle, RunCallsMessage, 0, 0); },
          .ProcessOrWait =
              [this] {
                // The first message waited for, then those that came meanwhile (a bounded number:
                // the run's wake-ups keep coming while it shows much).
                MSG message{};
                for (int taken = 0; taken < 64; ++taken) {
                  const BOOL got = taken == 0 ? GetMessageA(&message, nullptr, 0, 0)
                                              : PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
                  if (taken > 0 && got == 0) return;
                  if (got <= 0 || message.message == WM_QUIT) {
                    m_quitDuringRun = true;
                    m_quitCode = static_cast<int>(message.wParam);
                    return;
                  }
                  DispatchOne(message);
                }
              },
          .ProcessPending = &ProcessPendingMessages,
      }) {
  using namespace Forms::Main;
  CreateForm(UzeWindows::MainClass, Caption,
             WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, 0, application,
             ClientWidth, ClientHeight);
  m_background = LoadPicture(Image1.File);
  m_arrow = LoadPicture(Image2.File);
  Menu.Running = [this] { return UpgradeRunning(); };
  Menu.Attach(m_handle);

  // The layers in painting order, bottom to top; each child paints the layers beneath it first, so
  // that its transparent parts show them. The labels with an access key underline its letter while
  // Alt is held.
  const auto label = [this](const Forms::TPlacedText& text, const Forms::TAccessKey* key) {
    return TLayer{text.Place, [this, &text, key](HDC dc) {
                    DrawTextIn(dc, text.Text, Px(text.Place), text.Font, Color(Forms::Navy),
                               DT_LEFT | DT_TOP | DT_SINGLELINE,
                               key != nullptr && AccessKeysShown() ? key->Underline : -1);
                  }};
  };
  m_layers = {
      {Forms::TRect{0, 0, ClientWidth, ClientHeight},
       [this](HDC dc) {
         RECT all = Px(Forms::TRect{0, 0, ClientWidth, ClientHeight});
         FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
         DrawPicture(dc, m_background, Px(Image1.Left), Px(Image1.Top), false);
       }},
      {Forms::Main::Gauge, [this](HDC dc) { m_gauge.Paint(dc, Px(Forms::Main::Gauge)); }},
      {Forms::TRect{Image2.Left, Image2.Top, Image2.Width, Image2.Height},
       [this](HDC dc) { DrawPicture(dc, m_arrow, Px(Image2.Left), Px(Image2.Top), true); }},
      label(Label2, nullptr),
      label(Label3, &Label3Key),
      label(Label4, &Label4Key),
      label(Label5, nullptr),
  };
  TControl* const layered[] = {&m_gaugeControl, &m_image2, &m_label2, &m_label3, &m_label4, &m_label5};
  const int ids[] = {UzeWindows::Gauge,  UzeWindows::Image2, UzeWindows::Label2,
                     UzeWindows::Label3, UzeWindows::Label4, UzeWindows::Label5};
  const char* const texts[] = {"", "", Label2.Text, Label3.Text, Label4.Text, Label5.Text};
  for (size_t i = 0; i < std::size(layered); ++i) {
    const size_t layer = i + 1;
    layered[i]->Create(m_handle, ids[i], Px(m_layers[layer].Place), texts[i]);
    layered[i]->Paint = [this, layer](HDC dc, const RECT&) { PaintLayers(dc, layer); };
  }
  m_gauge.Invalidate = [this](bool now) { InvalidateArea(Px(Forms::Main::Gauge), now); };
  m_gauge.PercentChanged = [this] { TellValueChanged(m_gaugeControl.Handle()); };
  m_gaugeControl.OnMessage = [this](UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (message == UzeWindows::GaugeGetPos) return m_gauge.Progress();
    if (message == UzeWindows::GaugeGetRange) return wParam ? 0 : m_gauge.Max();
    return std::nullopt;
  };
  for (TControl* link : {&m_image2, &m_label3, &m_label4, &m_label5}) link->HandCursor = true;
  m_image2.OnClick = [this] { BitBtn1Click(); };
  m_label3.OnClick = [this] { Label3Click(); };
  m_label4.OnClick = [this] { Label4Click(); };
  m_label5.OnClick = [] {};  // "Com:" shows a hand but does nothing

  // What screen readers get of them: the gauge a progress bar whose value is its percentage, the
  // status line a status bar, "Info..." and "Tutorial..." links, the arrow a button.
  m_gaugeControl.Accessible = Facts(ROLE_SYSTEM_PROGRESSBAR, GaugeAccess);
  m_gaugeControl.Accessible->Value = [this] { return Forms::GaugeText(m_gauge.Progress(), m_gauge.Max()); };
  m_image2.Accessible = Facts(ROLE_SYSTEM_PUSHBUTTON, Image2Access, &Image2Key);
  m_label2.Accessible = Facts(ROLE_SYSTEM_STATICTEXT, Label2Access);
  m_label3.Accessible = Facts(ROLE_SYSTEM_LINK, Label3Access, &Label3Key);
  m_label4.Accessible = Facts(ROLE_SYSTEM_LINK, Label4Access, &Label4Key);
  m_label5.Accessible = Facts(ROLE_SYSTEM_STATICTEXT, {"", ""});
  m_label1.Accessible = Facts(ROLE_SYSTEM_STATUSBAR, Label1Access);
  m_edit1Accessible = Facts(ROLE_SYSTEM_TEXT, Edit1Access);

  // The status line: one line centred in a single-line border on white.
  m_label1.Create(m_handle, UzeWindows::Label1, Px(Label1.Place), IdlePrompt);
  m_label1.Paint = [this](HDC dc, const RECT& client) {
    m_statusDue = false;
    SetBkColor(dc, RGB(0, 0, 0));
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &client, nullptr, 0, nullptr);
    FillWhite(dc, {client.left + 1, client.top + 1, client.right - 1, client.bottom - 1});
    DrawTextIn(dc, m_label1.Text(), {client.left + 1, client.top + 1, client.right - 1, client.bottom - 1},
               Label1.Font, Color(m_statusColor), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  };
  m_label1.OnMessage = [this](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_SETTEXT) m_statusDue = true;
    return std::nullopt;
  };

  // The port number: a thin flat frame on white, the default font.
  const RECT edit = Px(Forms::Main::Edit1);
  m_edit1 = CreateWindowExA(
      0, "EDIT", Edit1Initial, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, edit.left,
      edit.top, edit.right - edit.left, edit.bottom - edit.top, m_handle,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(UzeWindows::Edit1)), GetModuleHandleA(nullptr), nullptr);
  SendMessageA(m_edit1, WM_SETFONT, reinterpret_cast<WPARAM>(Font(Forms::DefaultFont, m_dpi)), FALSE);
  SendMessageA(m_edit1, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(1, 1));
  SetWindowSubclass(m_edit1, &Edit1Procedure, 1, reinterpret_cast<DWORD_PTR>(&m_edit1Accessible));

  // Its tooltip tells the port's state, read when it is about to show.
  m_toolTip = CreateWindowExA(
      WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_handle, nullptr, GetModuleHandleA(nullptr), nullptr);
  TOOLINFOA tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = m_handle;
  tool.uId = reinterpret_cast<UINT_PTR>(m_edit1);
  tool.lpszText = LPSTR_TEXTCALLBACKA;
  SendMessageA(m_toolTip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessageA(m_toolTip, TTM_SETMAXTIPWIDTH, 0, Px(480));
  SendMessageA(m_toolTip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 30000);

  // Painting order: the later on top.
  for (HWND child : {m_gaugeControl.Handle(), m_image2.Handle(), m_label2.Handle(), m_label3.Handle(),
                     m_label4.Handle(), m_label5.Handle(), m_label1.Handle(), m_edit1}) {
    SetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  FormCreate();
}

void TForm1::ConnectGuideWindows(TfrmImgs& jumpers, TfrmTutorial& tutorial) {
  m_ui = std::make_unique<TWindowsUi>(*this, jumpers, tutorial);
  ConnectUi(*m_ui);
  tutorial.OnFocusMain = [this] { FocusWindow(); };
}

void TForm1::Show() {
  // The application window, which carries the taskbar button, shows with it; it has no area.
  if (HWND application = GetWindow(m_handle, GW_OWNER)) ShowWindow(application, SW_SHOWNOACTIVATE);
  PlaceOnFirstShowing(m_handle, m_placed);
  ShowWindow(m_handle, SW_SHOW);
  UpdateWindow(m_handle);
  SetForegroundWindow(m_handle);
  SetFocus(m_edit1);
  // The caret after the number, as typed.
  const LPARAM end = GetWindowTextLengthA(m_edit1);
  SendMessageA(m_edit1, EM_SETSEL, static_cast<WPARAM>(end), end);
}

bool TForm1::FormKeyPress(wchar_t key) {
  Forms::TMainHandlers::FormKeyPress(key);
  return false;  // every character then goes on to the focused control
}

bool TForm1::FormAccessKey(wchar_t key) {
  if (key > 0x7F) return false;
  const char letter = static_cast<char>(std::toupper(static_cast<int>(key)));
  if (letter == Forms::Main::Label3Key.Letter) {
    Label3Click();
  } else if (letter == Forms::Main::Label4Key.Letter) {
    Label4Click();
  } else if (letter == Forms::Main::Image2Key.Letter) {
    BitBtn1Click();
  } else {
    return false;
  }
  return true;
}

void TForm1::ShowAccessKeys(bool held) {
  if (held == m_altHeld) return;
  m_altHeld = held;
  for (const TControl* label : {&m_label3, &m_label4}) InvalidateRect(label->Handle(), nullptr, FALSE);
}

bool TForm1::AccessKeysShown() const {
  return m_altHeld || AccessKeysAlwaysShown();
}

void TForm1::DpiChanged() {
  // The port field and its tooltip: the TControls have moved themselves.
  const RECT edit = Px(Forms::Main::Edit1);
  SetWindowPos(m_edit1, nullptr, edit.left, edit.top, edit.right - edit.left, edit.bottom - edit.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessageA(m_edit1, WM_SETFONT, reinterpret_cast<WPARAM>(Font(Forms::DefaultFont, m_dpi)), TRUE);
  SendMessageA(m_toolTip, TTM_SETMAXTIPWIDTH, 0, Px(480));
}

void TForm1::PostStop() {
  PostMessageA(m_handle, StopMessage, 0, 0);
}

void TForm1::QuitWhenIdle() {
  if (m_stopping) return;
  m_stopping = true;
  if (OnStop) OnStop();
  RequestStop();
  Forms::TMainHandlers::QuitWhenIdle();
}

bool TForm1::OlderThanLastRun(const MSG& message) const {
  return m_runEndedSet && TypedBefore(message, m_runEnded);
}

// --- The view's part of the handlers

void TForm1::SetPortFieldText(const std::string& text) {
  SetWindowTextA(m_edit1, text.c_str());
  SendMessageA(m_edit1, EM_SETSEL, text.size(), text.size());
}

void TForm1::StopTimer2() {
  KillTimer(m_handle, Timer2Id);
  m_timer2.SwitchOff();
}

bool TForm1::ShowInfoInDialog() {
  if (m_messages == nullptr) return false;
  m_messages->ShowNotice(InfoNoticeCaption, InfoNotice, InfoNoticeHeight);
  return true;
}

void TForm1::CloseNow() {
  PostMessageA(m_handle, WM_CLOSE, 0, 0);
}

void TForm1::QuitNow() {
  PostQuitMessage(0);
}

void TForm1::RunEnded() {
  Menu.Update();
  m_runEnded = GetTickCount();
  m_runEndedSet = true;
  ShutdownBlockReasonDestroy(m_handle);
  if (m_quitDuringRun) {
    m_quitDuringRun = false;
    PostQuitMessage(m_quitCode);
  }
}

void TForm1::FocusWindow() {
  SetForegroundWindow(m_handle);
  SetActiveWindow(m_handle);
  SetFocus(m_edit1);
}

std::string TForm1::PortText() const {
  char text[64] = {};
  GetWindowTextA(m_edit1, text, static_cast<int>(sizeof text));
  return text;
}

void TForm1::SetStatus(const std::string& text) {
  if (text == m_label1.Text()) return;
  m_label1.SetText(text);
  InvalidateRect(m_label1.Handle(), nullptr, FALSE);
}

void TForm1::SetStatusColor(Forms::TRgb color) {
  if (color == m_statusColor) return;
  m_statusColor = color;
  m_statusDue = true;
  InvalidateRect(m_label1.Handle(), nullptr, FALSE);
}

// Paints the status line, and the gauge beside it, at once where they changed since their last
// paint: a paint that would show the same pixels again would only hold the next byte up.
void TForm1::RepaintStatus() {
  if (m_statusDue) UpdateWindow(m_label1.Handle());
  m_gauge.RepaintNow();
}

void TForm1::RepaintAll() {
  RedrawWindow(m_handle, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void TForm1::EnableTimer2() {
  // A running timer keeps counting from when it was switched on.
  if (m_timer2.SwitchOn()) SetTimer(m_handle, Timer2Id, Forms::Main::Timer2IntervalMs, nullptr);
}

void TForm1::PaintLayers(HDC dc, size_t upTo) {
  const RECT childPlace = Px(m_layers[upTo].Place);
  POINT old{};
  SetViewportOrgEx(dc, -childPlace.left, -childPlace.top, &old);
  for (size_t i = 0; i <= upTo && i < m_layers.size(); ++i) {
    RECT overlap{};
    const RECT place = Px(m_layers[i].Place);
    if (IntersectRect(&overlap, &place, &childPlace)) m_layers[i].Paint(dc);
  }
  SetViewportOrgEx(dc, old.x, old.y, nullptr);
}

void TForm1::InvalidateArea(const RECT& area, bool now) {
  // Every child over the area paints again (the arrow lies over the gauge's lower rows).
  RedrawWindow(m_handle, &area, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | (now ? RDW_UPDATENOW : 0));
}

LRESULT TForm1::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (const auto handled = Menu.HandleMessage(message, wParam, lParam)) return *handled;
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == UzeWindows::Edit1 && HIWORD(wParam) == EN_CHANGE) Edit1Change();
      return 0;
    case WM_TIMER:
      if (wParam == Timer2Id) Timer2Timer();
      return 0;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (header->code == TTN_GETDISPINFOA) {
        auto* info = reinterpret_cast<NMTTDISPINFOA*>(lParam);
        // Read now: the number and the ports present may have changed.
        std::string text = PortToolTip();
        std::replace(text.begin(), text.end(), '\n', '\r');
        m_toolTipText = Forms::MessageText(text, "\r\n");
        info->lpszText = m_toolTipText.data();
        return 0;
      }
      break;
    }
    case WM_CTLCOLOREDIT:
      SetBkColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 255));
      SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    case WM_SETFOCUS:
      SetFocus(m_edit1);
      return 0;
    case WM_SYSCOMMAND:
      // Minimised, the application minimises: its taskbar button, and the windows it owns hidden.
      if ((wParam & 0xFFF0) == SC_MINIMIZE) {
        if (HWND application = GetWindow(m_handle, GW_OWNER)) {
          ShowWindow(application, SW_MINIMIZE);
          return 0;
        }
      }
      break;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) ShowAccessKeys(false);  // Alt let go in another window
      break;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC dc = BeginPaint(m_handle, &paint);
      m_layers.front().Paint(dc);
      EndPaint(m_handle, &paint);
      return 0;
    }
    case WM_CLOSE:
      // During a run the window closes once the run has returned.
      if (CloseRequest()) DestroyWindow(m_handle);
      return 0;
    case WM_QUERYENDSESSION:
      // Stopping now would leave the panel halfway: the run goes on, and Windows says why the
      // session waits.
      if (UpgradeRunning()) {
        const std::string reason = Forms::SessionBlockReason;  // plain ASCII
        ShutdownBlockReasonCreate(m_handle, std::wstring(reason.begin(), reason.end()).c_str());
        return FALSE;
      }
      return TRUE;
    case WM_ENDSESSION:
      // Ended all the same: the run stops at its next safe point, recorded as interrupted, before
      // this returns (the process may end any time after), and the program then quits.
      if (wParam != FALSE && UpgradeRunning()) {
        if (OnSessionEnd) OnSessionEnd();
        QuitWhenIdle();
        m_windowThread.FinishRun();
      }
      if (wParam == FALSE) ShutdownBlockReasonDestroy(m_handle);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case StopMessage:
      QuitWhenIdle();
      return 0;
    case RunCallsMessage:
      m_windowThread.Serve();
      return 0;
    case UzeWindows::MainGetRunning:
      return UpgradeRunning() ? 1 : 0;
    case UzeWindows::MainGetStatusColor:
      return static_cast<LRESULT>(Color(m_statusColor));
    case UzeWindows::MainGetTimer2:
      return m_timer2.On() ? 1 : 0;
    default:
      break;
  }
  return TFormBase::WindowProc(message, wParam, lParam);
}

}  // namespace Win32Ui
