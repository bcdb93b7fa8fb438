// The serial layer's headers name the line-control functions that <windows.h> defines as macros:
// they come first.
#include "serial/PortDiagnostics.h"
#include "serial/PortNames.h"
#include "serial/Ports.h"
#include "upgrade/Upgrade.h"

#include "win32ui/WinForms.h"

#include <commctrl.h>

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "app/RecoveryOffer.h"
#include "hooks/AppHooks.h"
#include "upgrade/InfoNotice.h"
#include "win32ui/ControlIds.h"

namespace Win32Ui {

namespace {
// Passed to SetTimer and KillTimer and compared in WM_TIMER, so that a tick of another timer of
// this window does not run Timer2Timer.
constexpr UINT_PTR Timer2Id = 2;
// Posted to the main window from any thread: the program is asked to stop.
constexpr UINT StopMessage = WM_APP + 50;
// Posted to the main window by a run's worker: calls of the run wait on the window thread.
constexpr UINT RunCallsMessage = WM_APP + 51;

// Tool windows: a small caption bar with a close box.
constexpr DWORD ToolStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD ToolExStyle = WS_EX_TOOLWINDOW;

// Fills by drawing an empty text with ETO_OPAQUE: GDI paints the rectangle in the background
// colour, so no brush has to be created or freed. The DC's background colour is left white
// afterwards.
void FillWhite(HDC dc, const RECT& rect) {
  SetBkColor(dc, RGB(255, 255, 255));
  ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
}

// A flat button: its caption centred in navy; a raised frame while the mouse is over it.
void PaintFlatButton(const TControl& button, HDC dc, const RECT& client, const Forms::TFontLook& font) {
  FillWhite(dc, client);
  // Hover is tracked only on a control whose HoverTracking is set, so a button painted here needs
  // that flag or the frame never shows.
  if (button.Hover) {
    RECT frame = client;
    DrawEdge(dc, &frame, BDR_RAISEDINNER, BF_RECT);
  }
  DrawTextIn(dc, button.Text(), client, font, Color(Forms::Navy), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// A message's text on white: lines centred and word-wrapped, the block of lines centred vertically.
void PaintMessageText(const TControl& label, HDC dc, const RECT& client, const Forms::TFontLook& font) {
  FillWhite(dc, client);
  const std::string text = Forms::MessageText(label.Text(), "\r\n");
  // The text is measured first because DrawText cannot centre several lines vertically: DT_VCENTER
  // works with single lines only. DT_CALCRECT draws nothing and sets the rectangle's height to
  // that of the wrapped lines. The font must be selected by then, or the lines would wrap and add
  // up by another font's metrics.
  RECT measured = client;
  HGDIOBJ old = SelectObject(dc, Font(font));
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &measured,
            DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
  SelectObject(dc, old);
  const int height = measured.bottom - measured.top;
  RECT place = client;
  // In a client area 200 pixels high, a block 60 high starts at (200 - 60) / 2 = 70 and ends at
  // 130. A block higher than the area, say 260, starts at -30, so it is cut equally above and
  // below.
  place.top = client.top + (client.bottom - client.top - height) / 2;
  place.bottom = place.top + height;
  DrawTextIn(dc, text, place, font, Color(Forms::Navy), DT_CENTER | DT_WORDBREAK);
}

// The message dialog's frame: Panel1's navy border with its bevels, MainPnl and the button strip
// white (the text and the buttons paint themselves).
void PaintMessageFrame(HWND window) {
  PAINTSTRUCT paint{};
  // BeginPaint also validates the window's update region; without it Windows would go on sending
  // WM_PAINT.
  HDC dc = BeginPaint(window, &paint);
  RECT client{};
  GetClientRect(window, &client);
  DrawBevelFrame(dc, client, Color(Forms::Navy), Forms::Messages::FrameWidth - 2);
  // The right and bottom edges are held at the frame's width or more, so a window shrunk below two
  // frame widths gets an empty rectangle, not an inverted one: with a frame of 10 and a client
  // width of 15 the interior runs from 10 to 10 instead of from 10 to 5.
  const LONG frame = Px(Forms::Messages::FrameWidth);
  FillWhite(dc,
            {frame, frame, std::max(frame, client.right - frame), std::max(frame, client.bottom - frame)});
  EndPaint(window, &paint);
}

// A child's place in the window: rect in parent, the parents' corners added.
RECT InWindow(const Forms::TRect& rect, std::initializer_list<Forms::TRect> parents) {
  // The corners are added in the description's pixels and the sum is scaled once, so that rounding
  // errors of the separate parts cannot add up. Width and height stay those of rect.
  Forms::TRect placed = rect;
  for (const Forms::TRect& parent : parents) {
    placed.Left += parent.Left;
    placed.Top += parent.Top;
  }
  return Px(placed);
}

// Shows a window that has been placed by hand the first time: centred on the screen then, where it
// was afterwards.
void PlaceOnFirstShowing(HWND window, bool& placed) {
  // The flag belongs to the caller, one per window, and is set at the first call; later calls
  // leave the window where the user has moved it. Centring goes by the window's size, so a caller
  // that changes the size does so before.
  if (placed) return;
  placed = true;
  CenterOnScreen(window);
}
}  // namespace

// --- TfrmMessages

TfrmMessages::TfrmMessages(HWND owner) {
  using namespace Forms::Messages;
  // WS_THICKFRAME makes this dialog resizable, unlike the other tool windows here. The children
  // are therefore created with empty places, and Layout gives them their real ones, here and again
  // at WM_SIZE.
  CreateForm(UzeWindows::MessagesClass, "", ToolStyle | WS_THICKFRAME, ToolExStyle, owner, ClientWidth,
             ClientHeight);
  m_msgLbl.Create(m_handle, UzeWindows::MsgLbl, {}, "");
  m_msgLbl.Paint = [this](HDC dc, const RECT& client) { PaintMessageText(m_msgLbl, dc, client, TextFont); };
  m_button.Create(m_handle, UzeWindows::MessagesButton, {}, ButtonCaption);
  m_button.HoverTracking = true;
  m_button.Paint = [this](HDC dc, const RECT& client) { PaintFlatButton(m_button, dc, client, ButtonFont); };
  m_button.OnClick = [this] { SpeedButton1Click(); };
  Layout();
}

// Converts the client size back to the description's pixels, lets LayoutMessageDialog divide it
// up, and scales the results again. At 144 DPI a client width of 480 goes in as 320, and a left
// edge that comes out as 18 becomes 27. The layout's rectangles are relative to their panels, so
// the text adds MainPnl's corner, and the button those of MainPnl and Panel2.
void TfrmMessages::Layout() {
  RECT client{};
  GetClientRect(m_handle, &client);
  const Forms::TMessageLayout layout = Forms::LayoutMessageDialog(Unpx(client.right), Unpx(client.bottom));
  const int left = layout.MainPnl.Left, top = layout.MainPnl.Top;
  const RECT text = Px(Forms::TRect{left + layout.MsgLbl.Left, top + layout.MsgLbl.Top, layout.MsgLbl.Width,
                                    layout.MsgLbl.Height});
  const RECT button = Px(Forms::TRect{left + layout.Panel2.Left + layout.Button.Left,
                                      top + layout.Panel2.Top + layout.Button.Top, layout.Button.Width,
                                      layout.Button.Height});
  MoveWindow(m_msgLbl.Handle(), text.left, text.top, text.right - text.left, text.bottom - text.top, TRUE);
  MoveWindow(m_button.Handle(), button.left, button.top, button.right - button.left,
             button.bottom - button.top, TRUE);
  // The frame is painted by the window itself and not by a child, so it has to be invalidated too
  // when the size changes. No erasing is needed, since painting covers the whole client area.
  InvalidateRect(m_handle, nullptr, FALSE);
}

// Shows one notice and returns once it has been closed. The same window serves every notice:
// caption, text and height are replaced first, and the change of height reaches Layout through
// WM_SIZE. The window is placed only after that, because centring depends on the final height. The
// button, Enter and the close box end the wait by setting m_closed, which the modal loop asks for.
void TfrmMessages::ShowNotice(const std::string& caption, const std::string& text, int height) {
  SetWindowTextA(m_handle, caption.c_str());
  m_msgLbl.SetText(text);
  InvalidateRect(m_msgLbl.Handle(), nullptr, FALSE);
  RECT outer{};
  GetWindowRect(m_handle, &outer);
  // The outer height as asked; the width and the top-left corner stay.
  SetWindowPos(m_handle, nullptr, 0, 0, outer.right - outer.left, std::max(1, Px(height)),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  PlaceOnFirstShowing(m_handle, m_placed);
  // Cleared before the loop starts: it is still true from the showing before, and the loop would
  // take the new notice as already closed.
  m_closed = false;
  Win32Ui::ShowModal(m_handle, [this] { return m_closed; });
  // The modal loop also ends when the program is asked to stop, and m_closed is then still false.
  m_closed = true;
}

void TfrmMessages::SpeedButton1Click() {
  m_closed = true;
}

// Enter does what the button does. The result true keeps the character from going on to the
// focused control.
bool TfrmMessages::FormKeyPress(wchar_t key) {
  if (key == L'\r') SpeedButton1Click();
  return true;  // no control here takes characters
}

LRESULT TfrmMessages::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      Layout();
      return 0;
    // Only the flag is set, and the message goes no further: the default handling of WM_CLOSE
    // would destroy the window, which is needed again for the next notice.
    case WM_CLOSE:
      m_closed = true;
      return 0;
    // Nonzero tells Windows that the background is done. WM_PAINT covers the whole area, so
    // erasing first would only make it flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      PaintMessageFrame(m_handle);
      return 0;
    default:
      return TFormBase::WindowProc(message, wParam, lParam);
  }
}

// --- TfrmRecovery

TfrmRecovery::TfrmRecovery(HWND owner) {
  using namespace Forms::Recovery;
  // Without WS_THICKFRAME the user cannot resize this dialog, so its layout is worked out once
  // here and needs no WM_SIZE handling.
  CreateForm(UzeWindows::RecoveryClass, RecoveryOfferCaption, ToolStyle, ToolExStyle, owner, ClientWidth,
             ClientHeight);
  const Forms::TRecoveryLayout layout = Forms::LayoutRecoveryDialog();
  m_msgLbl.Create(m_handle, UzeWindows::RecoveryLbl, InWindow(layout.MsgLbl, {layout.MainPnl}), "");
  m_msgLbl.Paint = [this](HDC dc, const RECT& client) { PaintMessageText(m_msgLbl, dc, client, TextFont); };
  const struct {
    TControl& Button;
    int Id;
    const Forms::TRect& Place;
    const char* Text;
    void (TfrmRecovery::*Click)();
  } buttons[] = {
      {m_accept, UzeWindows::RecoveryAccept, layout.AcceptButton, RecoveryAcceptText,
       &TfrmRecovery::AcceptBtnClick},
      {m_decline, UzeWindows::RecoveryDecline, layout.DeclineButton, RecoveryDeclineText,
       &TfrmRecovery::DeclineBtnClick},
  };
  for (const auto& b : buttons) {
    // Refers to the member m_accept or m_decline, not to the table's row, so the handlers below
    // may keep it after the table is gone at the end of the constructor. For the same reason the
    // click function's pointer is copied into its handler.
    TControl& button = b.Button;
    button.Create(m_handle, b.Id, InWindow(b.Place, {layout.MainPnl, layout.Panel2}), b.Text);
    button.HoverTracking = true;
    // Unlike the message dialog's OK, both buttons take the focus, and show it.
    button.Paint = [&button](HDC dc, const RECT& client) {
      PaintFlatButton(button, dc, client, ButtonFont);
      if (GetFocus() == button.Handle()) {
        RECT focus = client;
        InflateRect(&focus, -Px(2), -Px(2));
        // DrawFocusRect depends on the DC's text and background colours, so both are set here and
        // not left to whatever drawing the caption has put there.
        SetTextColor(dc, Color(Forms::Black));
        SetBkColor(dc, Color(Forms::White));
        DrawFocusRect(dc, &focus);
      }
    };
    // Keeps m_focus at the button that last had the focus, for FormKeyPress and for WM_SETFOCUS of
    // the window. Both gaining and losing the focus repaint the button, so that the focus
    // rectangle moves from one to the other. The empty result lets the control handle the message
    // as usual.
    button.OnMessage = [this, &button](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (message == WM_SETFOCUS) m_focus = button.Handle();
      if (message == WM_SETFOCUS || message == WM_KILLFOCUS) InvalidateRect(button.Handle(), nullptr, FALSE);
      return std::nullopt;
    };
    button.OnClick = [this, click = b.Click] { (this->*click)(); };
  }
}

// Shows the offer, waits for the answer and returns true only when it was accepted. Declining, the
// close box and a stop of the program all give false, because m_accepted is cleared before the
// wait and only Answer(true) sets it.
bool TfrmRecovery::ShowOffer(const std::string& caption, const std::string& text) {
  SetWindowTextA(m_handle, caption.c_str());
  m_msgLbl.SetText(text);
  InvalidateRect(m_msgLbl.Handle(), nullptr, FALSE);
  // Each showing starts with Decline, whatever had the focus last time. The window passes the
  // focus on to this button when it receives WM_SETFOCUS.
  m_focus = m_decline.Handle();
  PlaceOnFirstShowing(m_handle, m_placed);
  m_answered = false;
  m_accepted = false;
  Win32Ui::ShowModal(m_handle, [this] { return m_answered; });
  // If a stop ended the loop, no answer was given. Setting the flag makes Answer ignore whatever
  // click or close still arrives before the next offer.
  m_answered = true;
  return m_accepted;
}

// The first answer counts. If Accept is clicked and a WM_CLOSE is handled before the modal loop
// has looked at m_answered, the Decline that the close stands for is ignored and the offer stays
// accepted.
void TfrmRecovery::Answer(bool accepted) {
  if (m_answered) return;
  m_accepted = accepted;
  m_answered = true;
}

void TfrmRecovery::AcceptBtnClick() {
  Answer(true);
}

void TfrmRecovery::DeclineBtnClick() {
  Answer(false);
}

// The window's own keyboard handling in place of a dialog manager's. Tab moves to the other
// button, and with two buttons Shift+Tab, which types the same character, is served as well.
// SetFocus updates m_focus through the button's WM_SETFOCUS handler.
bool TfrmRecovery::FormKeyPress(wchar_t key) {
  if (key == L'\t') {
    SetFocus(m_focus == m_accept.Handle() ? m_decline.Handle() : m_accept.Handle());
    return true;
  }
  using Forms::ERecoveryButton;
  // What a key means depends on the button that has the focus; any focus other than Accept counts
  // as Decline. A key that yields neither button leaves the offer open.
  const auto pressed = Forms::RecoveryKeyPress(
      key, m_focus == m_accept.Handle() ? ERecoveryButton::Accept : ERecoveryButton::Decline);
  if (pressed == ERecoveryButton::Accept) AcceptBtnClick();
  if (pressed == ERecoveryButton::Decline) DeclineBtnClick();
  return true;  // no control here takes characters
}

LRESULT TfrmRecovery::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETFOCUS:
      // The focus goes on to the button that had it, as in a dialog box.
      if (m_focus != nullptr) SetFocus(m_focus);
      return 0;
    // The close box counts as declining, so the caller gets a definite answer. The window is not
    // destroyed, as it serves the next offer.
    case WM_CLOSE:
      DeclineBtnClick();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      PaintMessageFrame(m_handle);
      return 0;
    default:
      return TFormBase::WindowProc(message, wParam, lParam);
  }
}

// --- TfrmImgs

TfrmImgs::TfrmImgs(HWND owner) {
  using namespace Forms::Jumpers;
  CreateForm(UzeWindows::JumpersClass, Caption, ToolStyle, ToolExStyle, owner, ClientWidth, ClientHeight);
  // Loaded once and kept for every WM_PAINT, which scales them as it draws; a change of DPI needs
  // no reloading.
  m_image1 = LoadPicture(Image1.File);
  m_image2 = LoadPicture(Image2.File);
  m_button.Create(m_handle, UzeWindows::JumpersButton, Px(Button.Place), Button.Text);
  m_button.HoverTracking = true;
  m_button.Paint = [this](HDC dc, const RECT& client) { PaintFlatButton(m_button, dc, client, Button.Font); };
  m_button.OnClick = [this] { SpeedButton1Click(); };
}

// Waits until the window is closed by its button, Enter or the close box. The call inside needs
// its Win32Ui qualifier, since this member hides the function of the same name. As in
// TfrmMessages, m_closed is cleared before the loop and set after it, in case a stop ended the
// wait.
void TfrmImgs::ShowModal() {
  PlaceOnFirstShowing(m_handle, m_placed);
  m_closed = false;
  Win32Ui::ShowModal(m_handle, [this] { return m_closed; });
  m_closed = true;
}

void TfrmImgs::SpeedButton1Click() {
  m_closed = true;
}

bool TfrmImgs::FormKeyPress(wchar_t key) {
  if (key == L'\r') SpeedButton1Click();
  return true;
}

LRESULT TfrmImgs::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  using namespace Forms::Jumpers;
  switch (message) {
    case WM_CLOSE:
      m_closed = true;
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC dc = BeginPaint(m_handle, &paint);
      RECT client{};
      GetClientRect(m_handle, &client);
      // White goes down first, because a picture drawn with its white pixels left out shows what
      // lies beneath it. The texts come last, over the pictures.
      FillWhite(dc, client);
      DrawPicture(dc, m_image1, Px(Image1.Left), Px(Image1.Top), Image1.WhiteTransparent);
      DrawPicture(dc, m_image2, Px(Image2.Left), Px(Image2.Top), Image2.WhiteTransparent);
      for (const Forms::TPlacedText& step : Steps) {
        DrawTextIn(dc, step.Text, Px(step.Place), step.Font, Color(Forms::Navy),
                   DT_LEFT | DT_TOP | DT_SINGLELINE);
      }
      EndPaint(m_handle, &paint);
      return 0;
    }
    default:
      return TFormBase::WindowProc(message, wParam, lParam);
  }
}

// --- TfrmTutorial

TfrmTutorial::TfrmTutorial(HWND owner) {
  using namespace Forms::Tutorial;
  CreateForm(UzeWindows::TutorialClass, Caption, ToolStyle, ToolExStyle, owner, ClientWidth, ClientHeight);
  const Forms::TRect strip = Forms::TutorialStripArea();
  // The label's place is given relative to the strip at the foot of the tutorial, so the strip's
  // corner is added before scaling.
  m_start.Create(m_handle, UzeWindows::TutorialStart,
                 Px(Forms::TRect{strip.Left + StartLabel.Place.Left, strip.Top + StartLabel.Place.Top,
                                 StartLabel.Place.Width, StartLabel.Place.Height}),
                 StartLabel.Text);
  m_start.HandCursor = true;
  m_start.Paint = [this](HDC dc, const RECT& client) {
    FillWhite(dc, client);
    DrawTextIn(dc, m_start.Text(), client, StartLabel.Font, Color(Forms::Navy),
               DT_LEFT | DT_TOP | DT_SINGLELINE);
  };
  m_start.OnClick = [this] { Label2Click(); };
  ApplyPages();
}

// Brings the window in line with m_pages and has to follow each change of it. The start label is a
// child window and must be shown or hidden separately; the pages are not windows, and WM_PAINT
// draws the one that m_pages names. SW_SHOWNA shows the label without activating anything, so the
// keyboard stays where it is.
void TfrmTutorial::ApplyPages() {
  ShowWindow(m_start.Handle(), m_pages.Bottom ? SW_SHOWNA : SW_HIDE);
  RepaintNow();
}

// RDW_UPDATENOW paints before this returns, so a new page is visible even if the caller keeps the
// thread busy afterwards and no WM_PAINT could be fetched from the queue.
void TfrmTutorial::RepaintNow() {
  RedrawWindow(m_handle, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void TfrmTutorial::ShowStep1AtStart() {
  m_pages.Step1AtStart();
  ApplyPages();
}

void TfrmTutorial::ShowStep1ByStart() {
  m_pages.Step1ByStart();
  ApplyPages();
}

void TfrmTutorial::ShowStep3() {
  m_pages.Step3();
  ApplyPages();
}

void TfrmTutorial::ShowIntro() {
  m_pages.Intro();
  ApplyPages();
}

// Turns the page first, then hands the keyboard back to the main window, which the click has taken
// it from. OnFocusMain is empty until TForm1::ConnectGuideWindows sets it.
void TfrmTutorial::Label2Click() {
  ShowStep1ByStart();
  if (OnFocusMain) OnFocusMain();
}

LRESULT TfrmTutorial::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  using namespace Forms::Tutorial;
  switch (message) {
    // The tutorial is not modal and is only hidden: its page is kept, and ShowTutorial brings the
    // same window back.
    case WM_CLOSE:
      ShowWindow(m_handle, SW_HIDE);
      return 0;
    // Tells the page flags as one number, a bit for each flag that is set: with Help2 and Bottom
    // set the answer is PageStep1 | PageStrip.
    case UzeWindows::TutorialGetPages:
      return (m_pages.Help1 ? UzeWindows::PageIntro : 0) | (m_pages.Help2 ? UzeWindows::PageStep1 : 0) |
             (m_pages.Help4 ? UzeWindows::PageStep3 : 0) | (m_pages.Bottom ? UzeWindows::PageStrip : 0);
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC dc = BeginPaint(m_handle, &paint);
      RECT client{};
      GetClientRect(m_handle, &client);
      DrawBevelFrame(dc, client, Color(Forms::Navy), FrameWidth - 2);
      // The interior: white wherever no page lies (a page fills it but for a hidden strip's place).
      FillWhite(dc, Px(Forms::TutorialPageArea(false)));
      const TTutorialPage shown = m_pages.Shown();
      if (shown != TTutorialPage::None) {
        // None was ruled out just above, so whatever is neither Intro nor Step1 is drawn as Step3.
        const TPageName name = shown == TTutorialPage::Intro   ? TPageName::Intro
                               : shown == TTutorialPage::Step1 ? TPageName::Step1
                                                               : TPageName::Step3;
        const Forms::TRect page = Forms::TutorialPageArea(m_pages.Bottom);
        const RECT pageRect = Px(page);
        // Text is clipped to the page, so that a long one cannot run over the frame or the strip.
        // The texts' own places are relative to the page. RestoreDC takes the clipping away again.
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, pageRect.left, pageRect.top, pageRect.right, pageRect.bottom);
        for (const TPageText& text : Texts) {
          if (text.Page != name) continue;
          const RECT place =
              Px(Forms::TRect{page.Left + text.Left, page.Top + text.Top, TextWidth, text.Height});
          DrawTextIn(dc, text.Text, place, text.Heading ? HeadingFont : TextFont, Color(Forms::Navy),
                     DT_CENTER | DT_TOP | DT_WORDBREAK);
        }
        RestoreDC(dc, saved);
      }
      EndPaint(m_handle, &paint);
      return 0;
    }
    default:
      return TFormBase::WindowProc(message, wParam, lParam);
  }
}

// --- TGaugeView

void TGaugeView::SetMax(int max) {
  m_max = std::max(max, 0);
  m_progress = std::min(m_progress, m_max);
  m_paintDue = true;
  if (Invalidate) Invalidate(true);
}

// Stores the exact progress but asks for a paint only when the whole percentage changes. With a
// maximum of 50000, a step from 25100 to 25101 stays at 50.2 percent and costs no painting. The
// area is merely marked; it is painted with the next WM_PAINT or by RepaintNow.
void TGaugeView::SetProgress(int progress) {
  const int before = Forms::GaugePercent(m_progress, m_max);
  m_progress = std::clamp(progress, 0, m_max);
  if (Forms::GaugePercent(m_progress, m_max) != before) {
    m_paintDue = true;
    if (Invalidate) Invalidate(false);
  }
}

// Does nothing when the gauge has been painted since its last visible change, so it may be called
// often at little cost.
void TGaugeView::RepaintNow() {
  if (m_paintDue && Invalidate) Invalidate(true);
}

// Draws in the coordinates of the main window, as a layer that several children paint.
// IntersectClipRect takes logical coordinates, so the clipping below follows the origin that
// TForm1::PaintLayers has moved.
void TGaugeView::Paint(HDC dc, const RECT& place) {
  m_paintDue = false;
  // Single-line black border, white inside, the navy bar from the left.
  SetBkColor(dc, RGB(0, 0, 0));
  ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &place, nullptr, 0, nullptr);
  // One pixel of the black fill is left uncovered on each side and forms the border.
  const RECT inner{place.left + 1, place.top + 1, place.right - 1, place.bottom - 1};
  FillWhite(dc, inner);
  const int percent = Forms::GaugePercent(m_progress, m_max);
  // The multiplication comes before the division: an inner width of 200 at 37 percent gives 7400 /
  // 100 = 74 pixels, whereas 37 / 100 in whole numbers would be 0. At 0 percent the bar is empty,
  // and at 100 it ends at the inner right edge.
  const RECT bar{inner.left, inner.top, inner.left + (inner.right - inner.left) * percent / 100,
                 inner.bottom};
  SetBkColor(dc, Color(Forms::Navy));
  ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &bar, nullptr, 0, nullptr);
  // The text inverts what lies beneath it: black over white, white minus navy over the bar.
  const std::string text = Forms::GaugeText(m_progress, m_max);
  const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
  // The text is drawn twice, each time centred in the whole inner rectangle so that the letters
  // coincide, and clipped once to the bar and once to the rest. A letter crossing the bar's edge
  // changes colour there. The light colour is white less a navy of (0, 0, 128), which makes (255,
  // 255, 127).
  int saved = SaveDC(dc);
  IntersectClipRect(dc, bar.left, bar.top, bar.right, bar.bottom);
  DrawTextIn(dc, text, inner, Forms::Main::GaugeFont, RGB(255, 255, 127), format);
  RestoreDC(dc, saved);
  saved = SaveDC(dc);
  IntersectClipRect(dc, bar.right, inner.top, inner.right, inner.bottom);
  DrawTextIn(dc, text, inner, Forms::Main::GaugeFont, RGB(0, 0, 0), format);
  RestoreDC(dc, saved);
}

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

// Returns only after the jumper window has been closed, or when the program is asked to stop.
void TWindowsUi::ShowJumperInstructions() {
  m_jumpers.ShowModal();
}

bool TWindowsUi::TutorialVisible() {
  return IsWindowVisible(m_tutorial.Handle()) != FALSE;
}

// Shows and raises the tutorial without activating it, so that typing still reaches the main
// window. SW_SHOWNA does not change the stacking order, hence the separate call, which also raises
// a tutorial that was visible but covered.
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

// Both rectangles come from GetWindowRect in screen coordinates and device pixels, so nothing is
// scaled here. Only the position changes; size, stacking order and activation stay as they are.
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
// Sits in front of the port field's own procedure. A character refused here never reaches the
// field. Enter has already had its effect by then, as FormKeyPress sees characters before the
// focused control does. Pasted text does not come as single characters and is dealt with by
// Edit1Change instead.
LRESULT CALLBACK Edit1Procedure(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (message == WM_CHAR) {
    const auto key = static_cast<char32_t>(wParam);
    // Edit1KeyPress: digits and the editing characters reach the field. Enter, Escape and Tab are
    // no editing characters for a one-line field (it would only beep).
    if (!Forms::PortFieldTakes(key) || key == U'\r' || key == U'\n' || key == 0x1B || key == U'\t') return 0;
  }
  if (message == WM_NCPAINT) {
    // A thin flat black frame, not the theme's.
    DefSubclassProc(edit, message, wParam, lParam);
    // The frame lies outside the client area, so it takes the window's DC, whose origin is the
    // window's own corner. The screen rectangle is therefore moved to 0, 0: edges at 300 and 340
    // become 0 and 40.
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

// The callbacks given to m_windowThread use m_handle only when they are called, so they may be set
// up before CreateForm has made the window. Wake posts a message because posting works from any
// thread and does not wait for the window to handle it.
TForm1::TForm1()
    : m_windowThread({
          .Wake = [this] { PostMessageA(m_handle, RunCallsMessage, 0, 0); },
          .ProcessOrWait =
              [this] {
                // The first message waited for, then those that came meanwhile (a bounded number:
                // the run's wake-ups keep coming while it shows much).
                MSG message{};
                // The first round blocks in GetMessage until something arrives; the others only
                // take what is already queued. After at most 64 messages control goes back to the
                // run, even if the queue never empties.
                for (int taken = 0; taken < 64; ++taken) {
                  const BOOL got = taken == 0 ? GetMessageA(&message, nullptr, 0, 0)
                                              : PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
                  // This test comes before the one for WM_QUIT: when PeekMessage finds nothing,
                  // message still holds the one handled before.
                  if (taken > 0 && got == 0) return;
                  // GetMessage returns 0 for WM_QUIT and -1 on failure, but PeekMessage returns
                  // WM_QUIT like any other message, hence the second condition. The quit is only
                  // noted here, with its exit code, and posted again once the run has ended;
                  // otherwise the main loop would never see it.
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
             WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, 0, nullptr,
             ClientWidth, ClientHeight);
  // Loaded before the layers are set up, since the arrow's size gives the place of its layer.
  m_background = LoadPicture(Image1.File);
  m_arrow = LoadPicture(Image2.File);

  // The layers in painting order, bottom to top; each child paints the layers beneath it first, so
  // that its transparent parts show them.
  const auto label = [](const Forms::TPlacedText& text) {
    // The text is kept by reference, so this may only be used for constants such as Label2, which
    // outlive the window.
    return TLayer{Px(text.Place), [&text](HDC dc) {
                    DrawTextIn(dc, text.Text, Px(text.Place), text.Font, Color(Forms::Navy),
                               DT_LEFT | DT_TOP | DT_SINGLELINE);
                  }};
  };
  m_layers = {
      {Px(Forms::TRect{0, 0, ClientWidth, ClientHeight}),
       [this](HDC dc) {
         RECT all = Px(Forms::TRect{0, 0, ClientWidth, ClientHeight});
         FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
         DrawPicture(dc, m_background, Px(Image1.Left), Px(Image1.Top), false);
       }},
      {Px(Forms::Main::Gauge), [this](HDC dc) { m_gauge.Paint(dc, Px(Forms::Main::Gauge)); }},
      {Px(Forms::TRect{Image2.Left, Image2.Top, m_arrow.Width, m_arrow.Height}),
       [this](HDC dc) { DrawPicture(dc, m_arrow, Px(Image2.Left), Px(Image2.Top), true); }},
      label(Label2),
      label(Label3),
      label(Label4),
      label(Label5),
  };
  // These three arrays run in parallel and follow the order of m_layers from its second entry on:
  // element i belongs to layer i + 1, and layer 0 is the background that the window paints itself.
  // A new layer has to be entered at the same position in all of them, or a child paints and sits
  // at another's place.
  TControl* const layered[] = {&m_gaugeControl, &m_image2, &m_label2, &m_label3, &m_label4, &m_label5};
  const int ids[] = {UzeWindows::Gauge,  UzeWindows::Image2, UzeWindows::Label2,
                     UzeWindows::Label3, UzeWindows::Label4, UzeWindows::Label5};
  const char* const texts[] = {"", "", Label2.Text, Label3.Text, Label4.Text, Label5.Text};
  for (size_t i = 0; i < std::size(layered); ++i) {
    const size_t layer = i + 1;
    const RECT place = m_layers[layer].Place;
    layered[i]->Create(m_handle, ids[i], place, texts[i]);
    layered[i]->Paint = [this, layer, place](HDC dc, const RECT&) { PaintLayers(dc, layer, place); };
  }
  // The gauge has no window of its own to invalidate; this ties it to its area in the main window,
  // where the arrow overlaps it.
  m_gauge.Invalidate = [this](bool now) { InvalidateArea(Px(Forms::Main::Gauge), now); };
  // Lets the gauge be read by messages, as a progress bar can be: its position, and its range,
  // where a nonzero wParam asks for the lower end, which is 0.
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

  // The status line: one line centred in a single-line border on white.
  m_label1.Create(m_handle, UzeWindows::Label1, Px(Label1.Place), IdlePrompt);
  m_label1.Paint = [this](HDC dc, const RECT& client) {
    // From here on the pixels match the text and colour, and RepaintStatus has nothing to do until
    // one of them changes.
    m_statusDue = false;
    SetBkColor(dc, RGB(0, 0, 0));
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &client, nullptr, 0, nullptr);
    FillWhite(dc, {client.left + 1, client.top + 1, client.right - 1, client.bottom - 1});
    DrawTextIn(dc, m_label1.Text(), {client.left + 1, client.top + 1, client.right - 1, client.bottom - 1},
               Label1.Font, Color(m_statusColor), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  };
  m_label1.OnMessage = [this](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    // Catches a change of the text at the message itself, whoever sends it. The empty result lets
    // the control go on to store the text.
    if (message == WM_SETTEXT) m_statusDue = true;
    return std::nullopt;
  };

  // The port number: a thin flat frame on white, the default font.
  const RECT edit = Px(Forms::Main::Edit1);
  // WS_BORDER reserves the non-client edge that Edit1Procedure then paints black.
  m_edit1 = CreateWindowExA(
      0, "EDIT", Edit1Initial, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, edit.left,
      edit.top, edit.right - edit.left, edit.bottom - edit.top, m_handle,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(UzeWindows::Edit1)), GetModuleHandleA(nullptr), nullptr);
  SendMessageA(m_edit1, WM_SETFONT, reinterpret_cast<WPARAM>(Font(Forms::DefaultFont)), FALSE);
  SendMessageA(m_edit1, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(1, 1));
  SetWindowSubclass(m_edit1, &Edit1Procedure, 1, 0);

  // Its tooltip tells the port's state, read when it is about to show.
  m_toolTip = CreateWindowExA(
      WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_handle, nullptr, GetModuleHandleA(nullptr), nullptr);
  TOOLINFOA tool{};
  tool.cbSize = sizeof tool;
  // TTF_IDISHWND says that uId is a window, the port field, and not a rectangle's number.
  // TTF_SUBCLASS has the tooltip watch that window's mouse messages itself, so none need relaying.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = m_handle;
  tool.uId = reinterpret_cast<UINT_PTR>(m_edit1);
  // No text is stored: the tooltip asks the main window with TTN_GETDISPINFO, which WindowProc
  // answers.
  tool.lpszText = LPSTR_TEXTCALLBACKA;
  SendMessageA(m_toolTip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
  // A maximum width is also what makes a tooltip honour line breaks; without one it shows a single
  // line.
  SendMessageA(m_toolTip, TTM_SETMAXTIPWIDTH, 0, Px(480));
  SendMessageA(m_toolTip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 30000);

  // Painting order: the later on top.
  for (HWND child : {m_gaugeControl.Handle(), m_image2.Handle(), m_label2.Handle(), m_label3.Handle(),
                     m_label4.Handle(), m_label5.Handle(), m_label1.Handle(), m_edit1}) {
    SetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  // What m_start calls to carry out a run. The port is noted first, so that the tooltip does not
  // open it meanwhile. Afterwards the end is timed, for dropping input typed during the run, and
  // the reason shown to Windows for delaying the session is withdrawn. m_ui is dereferenced here;
  // BitBtn1Click makes no request before it is set.
  m_start.Run = [this] {
    m_runPort = ReadPortNumber(PortText());
    if (RunUpgradeAction) RunUpgradeAction(*m_ui);
    m_runEnded = GetTickCount();
    m_runEndedSet = true;
    m_runPort.reset();
    ShutdownBlockReasonDestroy(m_handle);
    // A WM_QUIT that was taken out of the queue during the run is put back with its exit code, so
    // that the main loop ends now.
    if (m_quitDuringRun) {
      m_quitDuringRun = false;
      PostQuitMessage(m_quitCode);
    }
  };
  // Posted and not sent, so the window is not destroyed while the code that called this is still
  // running in it.
  m_start.Close = [this] { PostMessageA(m_handle, WM_CLOSE, 0, 0); };
  m_start.Quit = [] { PostQuitMessage(0); };
  FormCreate();
}

// Until this is called m_ui is empty: the arrow and Enter start nothing, and the tutorial's link
// does nothing. Both windows are kept by reference and remain the caller's, who must keep them
// alive while this form can use them.
void TForm1::ConnectGuideWindows(TfrmImgs& jumpers, TfrmTutorial& tutorial) {
  m_ui = std::make_unique<TWindowsUi>(*this, jumpers, tutorial);
  m_tutorial = &tutorial;
  tutorial.OnFocusMain = [this] { FocusWindow(); };
}

void TForm1::Show() {
  PlaceOnFirstShowing(m_handle, m_placed);
  ShowWindow(m_handle, SW_SHOW);
  UpdateWindow(m_handle);
  SetForegroundWindow(m_handle);
  SetFocus(m_edit1);
  // The caret after the number, as typed.
  const LPARAM end = GetWindowTextLengthA(m_edit1);
  SendMessageA(m_edit1, EM_SETSEL, static_cast<WPARAM>(end), end);
}

void TForm1::FormCreate() {
  ResetPanelComm();
}

// Enter starts the upgrade from wherever the focus is. It is passed on all the same, and
// Edit1Procedure then drops it before the field can beep.
bool TForm1::FormKeyPress(wchar_t key) {
  if (key == L'\r') BitBtn1Click();
  return false;  // every character then goes on to the focused control
}

void TForm1::BitBtn1Click() {
  if (m_ui) m_start.Request();
}

// Only posts, so that QuitWhenIdle runs on the window's thread whichever thread asks.
void TForm1::PostStop() {
  PostMessageA(m_handle, StopMessage, 0, 0);
}

// Can be reached both by StopMessage and by the end of the session; only the first call acts.
// OnStop is told first, then open modal windows are released, which a run may be waiting on, and
// last m_start is told to quit when it is idle.
void TForm1::QuitWhenIdle() {
  if (m_stopping) return;
  m_stopping = true;
  if (OnStop) OnStop();
  RequestStop();
  m_start.QuitWhenIdle();
}

void TForm1::Label3Click() {
  // During a run the notice hooks are the run's own (its record's, on its worker): the technician's
  // own request goes straight to the message dialog.
  if (m_start.Running() && m_messages != nullptr) {
    m_messages->ShowNotice(InfoNoticeCaption, InfoNotice, InfoNoticeHeight);
    return;
  }
  // With no run on, this goes through the notice hook, which TProgram has pointed at the same
  // message dialog.
  ShowNotice(InfoNoticeCaption, InfoNotice, InfoNoticeHeight);
}

// Lets the main loop drop keys and clicks typed while a run was on, which would otherwise act
// afterwards, an Enter by starting another run. With a run that ended at tick 5000, a key queued
// at 4200 is dropped and one queued at 5300 is kept. Before the first run has ended nothing is
// dropped.
bool TForm1::OlderThanLastRun(const MSG& message) const {
  return m_runEndedSet && TypedBefore(message, m_runEnded);
}

void TForm1::Label4Click() {
  if (!m_ui) return;
  m_ui->ShowTutorial();
  m_ui->PlaceTutorialBesideMain(true);
  FocusWindow();
}

void TForm1::Edit1Change() {
  // Setting the text raises this handler again, which then finds the number in range.
  const std::string text = PortText();
  // The comparison ends the recursion: SetWindowText raises EN_CHANGE before it returns, and the
  // inner call finds nothing to change. This relies on ClampPortText returning its own results
  // unchanged. The caret is put at the end, because replacing the text moves it to the start.
  if (const std::string clamped = Forms::ClampPortText(text); clamped != text) {
    SetWindowTextA(m_edit1, clamped.c_str());
    SendMessageA(m_edit1, EM_SETSEL, clamped.size(), clamped.size());
  }
}

void TForm1::Timer2Timer() {
  // A Windows timer repeats until it is killed; this makes it fire once. Switching m_timer2 off as
  // well lets EnableTimer2 start it anew.
  KillTimer(m_handle, Timer2Id);
  m_timer2.SwitchOff();
  SetStatus(Forms::Main::IdlePrompt);
  SetStatusColor(Forms::Navy);
  if (!m_ui) return;
  m_ui->PlaceTutorialBesideMain(false);
  m_ui->TutorialIntro();
}

void TForm1::FocusWindow() {
  SetForegroundWindow(m_handle);
  SetActiveWindow(m_handle);
  SetFocus(m_edit1);
}

std::string TForm1::PortText() const {
  // A text too long for the buffer is cut to 63 characters and still ends in a null.
  char text[64] = {};
  GetWindowTextA(m_edit1, text, static_cast<int>(sizeof text));
  return text;
}

void TForm1::SetStatus(const std::string& text) {
  // Setting the same text again would mark the line as due and repaint it for nothing.
  if (text == m_label1.Text()) return;
  m_label1.SetText(text);
  InvalidateRect(m_label1.Handle(), nullptr, FALSE);
}

void TForm1::SetStatusColor(Forms::TRgb color) {
  if (color == m_statusColor) return;
  m_statusColor = color;
  // A new colour sends no WM_SETTEXT, so the flag that a new text sets by way of OnMessage is set
  // here directly.
  m_statusDue = true;
  InvalidateRect(m_label1.Handle(), nullptr, FALSE);
}

// Paints the status line, and the gauge beside it, at once where they changed since their last
// paint: a paint that would show the same pixels again would only hold the next byte up.
void TForm1::RepaintStatus() {
  if (m_statusDue) UpdateWindow(m_label1.Handle());
  m_gauge.RepaintNow();
}

// RDW_INVALIDATE is left out on purpose of the call: it paints at once what is already marked as
// invalid, in the window and its children, and leaves the rest alone.
void TForm1::RepaintAll() {
  RedrawWindow(m_handle, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// Starts the wait after which Timer2Timer brings back the idle prompt and the tutorial's
// introduction.
void TForm1::EnableTimer2() {
  // A running timer keeps counting from when it was switched on.
  if (m_timer2.SwitchOn()) SetTimer(m_handle, Timer2Id, Forms::Main::Timer2IntervalMs, nullptr);
}

// Paints the layers from the bottom up to and including upTo onto a child's DC. The layers draw in
// the window's coordinates, so the origin is shifted by the child's corner: for a child at (100,
// 40), the window's point (110, 45) lands on the child's (10, 5). Layers that do not touch the
// child are skipped, and the old origin is put back at the end.
void TForm1::PaintLayers(HDC dc, size_t upTo, const RECT& childPlace) {
  POINT old{};
  SetViewportOrgEx(dc, -childPlace.left, -childPlace.top, &old);
  for (size_t i = 0; i <= upTo && i < m_layers.size(); ++i) {
    RECT overlap{};
    if (IntersectRect(&overlap, &m_layers[i].Place, &childPlace)) m_layers[i].Paint(dc);
  }
  SetViewportOrgEx(dc, old.x, old.y, nullptr);
}

// The area is in the window's device pixels. With now set the painting is finished on return;
// otherwise it waits for the next WM_PAINT.
void TForm1::InvalidateArea(const RECT& area, bool now) {
  // Every child over the area paints again (the arrow lies over the gauge's lower rows).
  RedrawWindow(m_handle, &area, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | (now ? RDW_UPDATENOW : 0));
}

LRESULT TForm1::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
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
        const int32_t port = ReadPortNumber(PortText());
        // Read now: the number and the ports present may have changed.
        m_toolTipText = Forms::MessageText(
            [&] {
              // Finding out a port's state opens it: never the one the run is using.
              std::string text =
                  m_runPort == port ? Forms::RunPortToolTip(port) : PortToolTipText(port, SystemPortRoots());
              std::replace(text.begin(), text.end(), '\n', '\r');
              return text;
            }(),
            "\r\n");
        // The tooltip reads the text after this handler has returned, so it is held in a member; a
        // local string would be gone by then.
        info->lpszText = m_toolTipText.data();
        return 0;
      }
      break;
    }
    case WM_CTLCOLOREDIT:
      SetBkColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 255));
      SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
      // The brush fills the part of the field that the text does not cover. It is a stock object
      // and must not be deleted.
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    // The window keeps no focus for itself: whenever it is activated, typing goes to the port
    // field.
    case WM_SETFOCUS:
      SetFocus(m_edit1);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC dc = BeginPaint(m_handle, &paint);
      // Only the background is painted here. The other layers belong to child windows, which paint
      // themselves, and WS_CLIPCHILDREN keeps this from drawing over them.
      m_layers.front().Paint(dc);
      EndPaint(m_handle, &paint);
      return 0;
    }
    case WM_CLOSE:
      // The upgrade runs inside this window's handlers: close once it has returned.
      if (!m_start.MayClose()) return 0;
      if (m_ui) m_ui->HideTutorial();
      // Sends WM_DESTROY before it returns, which posts the quit message that ends TProgram::Run.
      // Windows destroys the windows owned by this one along with it.
      DestroyWindow(m_handle);
      return 0;
    case WM_QUERYENDSESSION:
      // Stopping now would leave the panel halfway: the run goes on, and Windows says why the
      // session waits.
      if (m_start.Running()) {
        ShutdownBlockReasonCreate(m_handle,
                                  L"Upgrading a panel's firmware: stopping now leaves the panel halfway");
        return FALSE;
      }
      return TRUE;
    case WM_ENDSESSION:
      // Ended all the same: the run stops at its next safe point, recorded as interrupted, before
      // this returns (the process may end any time after), and the program then quits.
      if (wParam != FALSE && m_start.Running()) {
        // The stop has to be asked for first: FinishRun waits for the run, which would otherwise
        // go on to its regular end.
        QuitWhenIdle();
        m_windowThread.FinishRun();
      }
      // FALSE means that the session does not end after all, so the reason given at
      // WM_QUERYENDSESSION no longer applies.
      if (wParam == FALSE) ShutdownBlockReasonDestroy(m_handle);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case StopMessage:
      QuitWhenIdle();
      return 0;
    case RunCallsMessage:
      // Carries out, on this thread, the calls that the run's worker is waiting for; Wake posted
      // this message to announce them.
      m_windowThread.Serve();
      return 0;
    case UzeWindows::MainGetRunning:
      return m_start.Running() ? 1 : 0;
    case UzeWindows::MainGetStatusColor:
      return static_cast<LRESULT>(Color(m_statusColor));
    case UzeWindows::MainGetTimer2:
      return m_timer2.On() ? 1 : 0;
    default:
      break;
  }
  return TFormBase::WindowProc(message, wParam, lParam);
}

// --- TProgram

TProgram::TProgram() {
  // The application's own hidden window, titled with the application title, as desktop tools that
  // list a program's windows expect of this tool.
  WNDCLASSEXA applicationClass{};
  applicationClass.cbSize = sizeof applicationClass;
  applicationClass.lpfnWndProc = &DefWindowProcA;
  applicationClass.hInstance = GetModuleHandleA(nullptr);
  applicationClass.lpszClassName = UzeWindows::ApplicationClass;
  RegisterClassExA(&applicationClass);
  m_application = CreateWindowExA(0, UzeWindows::ApplicationClass, Forms::ApplicationTitle, WS_POPUP, 0, 0, 0,
                                  0, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  // The main window comes first, because its handle is the owner of the other four. An owned
  // window stays above its owner and is hidden when the owner is minimised.
  m_form1 = std::make_unique<TForm1>();
  m_frmImgs = std::make_unique<TfrmImgs>(m_form1->Handle());
  m_frmMessages = std::make_unique<TfrmMessages>(m_form1->Handle());
  m_frmTutorial = std::make_unique<TfrmTutorial>(m_form1->Handle());
  m_frmRecovery = std::make_unique<TfrmRecovery>(m_form1->Handle());
  m_form1->ConnectGuideWindows(*m_frmImgs, *m_frmTutorial);
  m_form1->ConnectMessages(*m_frmMessages);
  // The handler keeps a plain pointer to the dialog, which is valid as long as m_frmMessages
  // lives; the destructor takes the handler out before that ends.
  SetNoticeHandler(
      [messages = m_frmMessages.get()](const std::string& caption, const std::string& text, int32_t height) {
        messages->ShowNotice(caption, text, height);
      });
  SetMessagePump(&ProcessPendingMessages);
}

TProgram::~TProgram() {
  // The hooks are cleared in the destructor's body, which runs before the members are destroyed,
  // so a notice can no longer reach a window that is gone.
  SetNoticeHandler(nullptr);
  SetMessagePump(nullptr);
  if (m_application != nullptr) DestroyWindow(m_application);
}

int TProgram::Run() {
  m_form1->Show();
  MSG message{};
  // GetMessage returns 0 for WM_QUIT and -1 on an error; both end the loop. The exit code is the
  // one WM_QUIT carries in wParam.
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    // Dropped before DispatchOne, as its key preview would already act on an Enter.
    if (m_form1->OlderThanLastRun(message)) continue;
    DispatchOne(message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace Win32Ui
