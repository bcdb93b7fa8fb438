// The serial layer's headers (through the offer's) name the line-control functions that <windows.h>
// defines as macros: they come first.
#include "app/RecoveryOffer.h"

#include "win32ui/RecoveryUnit.h"

#include <oleacc.h>

#include <memory>
#include <optional>

#include "forms/FormRules.h"
#include "win32ui/ControlIds.h"

namespace Win32Ui {

// Builds the text and the two buttons at fixed places. The buttons come from a table, so that they
// share their painting, focus tracking and accessibility facts and differ only in id, place, text
// and click handler.
TfrmRecovery::TfrmRecovery(HWND owner) {
  using namespace Forms::Recovery;
  CreateForm(UzeWindows::RecoveryClass, RecoveryOfferCaption, ToolStyle, ToolExStyle, owner, ClientWidth,
             ClientHeight);
  const TDpiScope scope(m_dpi);  // InWindow's places at this window's DPI
  const Forms::TRecoveryLayout layout = Forms::LayoutRecoveryDialog();
  m_msgLbl.Create(m_handle, UzeWindows::RecoveryLbl, InWindow(layout.MsgLbl, {layout.MainPnl}), "");
  m_msgLbl.Paint = [this](HDC dc, const RECT& client) { PaintMessageText(m_msgLbl, dc, client, TextFont); };
  m_msgLbl.Accessible = std::make_shared<TAccessibleFacts>();
  m_msgLbl.Accessible->Role = ROLE_SYSTEM_STATICTEXT;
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
    // Refers to the member control itself, not to the table row, so the handlers that capture it
    // stay valid after the table is gone.
    TControl& button = b.Button;
    button.Create(m_handle, b.Id, InWindow(b.Place, {layout.MainPnl, layout.Panel2}), b.Text);
    button.HoverTracking = true;
    // Unlike the message dialog's OK, both buttons take the focus, and show it.
    button.Paint = [&button](HDC dc, const RECT& client) {
      PaintFlatButton(button, dc, client, ButtonFont);
      if (GetFocus() == button.Handle()) {
        RECT focus = client;
        InflateRect(&focus, -Win32Ui::Px(2), -Win32Ui::Px(2));
        SetTextColor(dc, Color(Forms::Black));
        SetBkColor(dc, Color(Forms::White));
        DrawFocusRect(dc, &focus);
      }
    };
    button.OnMessage = [this, &button](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
      // Recorded on gaining the focus and not cleared on losing it, so the window can give the
      // focus back to the same button. Gain and loss both repaint, as the focus rectangle depends
      // on them.
      if (message == WM_SETFOCUS) m_focus = button.Handle();
      if (message == WM_SETFOCUS || message == WM_KILLFOCUS) InvalidateRect(button.Handle(), nullptr, FALSE);
      return std::nullopt;
    };
    button.OnClick = [this, click = b.Click] { (this->*click)(); };
    button.Accessible = std::make_shared<TAccessibleFacts>();
    button.Accessible->Role = ROLE_SYSTEM_PUSHBUTTON;
    button.Accessible->Clickable = true;
  }
}

bool TfrmRecovery::ShowOffer(const std::string& caption, const std::string& text) {
  SetWindowTextA(m_handle, caption.c_str());
  m_msgLbl.SetText(text);
  InvalidateRect(m_msgLbl.Handle(), nullptr, FALSE);
  // Set before the window is shown: an earlier offer may have left the focus on the other button,
  // and WM_SETFOCUS passes the focus to whatever this holds.
  m_focus = m_decline.Handle();
  PlaceOnFirstShowing(m_handle, m_placed);
  m_answered = false;
  // Reset for each offer, so that a loop ending without an answer returns false instead of the
  // previous offer's result.
  m_accepted = false;
  Win32Ui::ShowModal(m_handle, [this] { return m_answered; });
  // From here Answer ignores late clicks until the next offer.
  m_answered = true;
  return m_accepted;
}

void TfrmRecovery::Answer(bool accepted) {
  // The first answer counts. If accepting is followed by WM_CLOSE before the loop has ended, the
  // result stays true.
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

bool TfrmRecovery::FormKeyPress(wchar_t key) {
  // With two buttons, forward and backward are the same move. m_focus is not set here: the
  // button's own WM_SETFOCUS handler does it.
  if (key == L'\t') {
    SetFocus(m_focus == m_accept.Handle() ? m_decline.Handle() : m_accept.Handle());
    return true;
  }
  using Forms::ERecoveryButton;
  // The key is judged against the remembered button; anything but the accept button, null
  // included, counts as decline. A key that presses neither has no effect.
  const auto pressed = Forms::RecoveryKeyPress(
      key, m_focus == m_accept.Handle() ? ERecoveryButton::Accept : ERecoveryButton::Decline);
  if (pressed == ERecoveryButton::Accept) AcceptBtnClick();
  if (pressed == ERecoveryButton::Decline) DeclineBtnClick();
  return true;  // no control here takes characters
}

LRESULT TfrmRecovery::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Until a button has had the focus or an offer has been prepared, m_focus is null and the
    // focus stays on the window.
    case WM_SETFOCUS:
      // The focus goes on to the button that had it, as in a dialog box.
      if (m_focus != nullptr) SetFocus(m_focus);
      return 0;
    case WM_CLOSE:
      // Closing is an answer like the button's. The window itself is kept for the next offer.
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

}  // namespace Win32Ui
