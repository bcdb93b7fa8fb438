/*
 * Shows a text with one button and returns to the caller only when the showing is over. ShowNotice
 * fills in the window and runs a modal loop that watches m_closed; the button, Enter and the close
 * box all end it just by setting that flag. The window is made once and used for each notice, and
 * Layout fits its two controls to the client area whenever the size changes.
 */
#include "win32ui/MsgsUnit.h"

#include <oleacc.h>

#include <algorithm>
#include <memory>

#include "forms/FormRules.h"
#include "win32ui/ControlIds.h"

namespace Win32Ui {

TfrmMessages::TfrmMessages(HWND owner) {
  using namespace Forms::Messages;
  CreateForm(UzeWindows::MessagesClass, "", ToolStyle | WS_THICKFRAME, ToolExStyle, owner, ClientWidth,
             ClientHeight);
  // Both controls start with empty places; the Layout call at the end of the constructor gives
  // them their real ones.
  m_msgLbl.Create(m_handle, UzeWindows::MsgLbl, {}, "");
  m_msgLbl.Paint = [this](HDC dc, const RECT& client) { PaintMessageText(m_msgLbl, dc, client, TextFont); };
  m_button.Create(m_handle, UzeWindows::MessagesButton, {}, ButtonCaption);
  m_button.HoverTracking = true;
  m_button.Paint = [this](HDC dc, const RECT& client) { PaintFlatButton(m_button, dc, client, ButtonFont); };
  m_button.OnClick = [this] { SpeedButton1Click(); };
  m_msgLbl.Accessible = std::make_shared<TAccessibleFacts>();
  m_msgLbl.Accessible->Role = ROLE_SYSTEM_STATICTEXT;
  m_button.Accessible = std::make_shared<TAccessibleFacts>();
  m_button.Accessible->Role = ROLE_SYSTEM_PUSHBUTTON;
  m_button.Accessible->Clickable = true;
  Layout();
}

// The client size is converted from device pixels to design units, the form rules lay out in those
// units, and the results are converted back for the window's DPI.
void TfrmMessages::Layout() {
  RECT client{};
  GetClientRect(m_handle, &client);
  const Forms::TMessageLayout layout = Forms::LayoutMessageDialog(Unpx(client.right), Unpx(client.bottom));
  // The rules give places relative to the enclosing panel, but the controls are direct children of
  // the window, so the panels' offsets are added. With MainPnl at 4, Panel2 at 10 and the button
  // at 20, the button's left edge is 34.
  const int left = layout.MainPnl.Left, top = layout.MainPnl.Top;
  const RECT text = Px(Forms::TRect{left + layout.MsgLbl.Left, top + layout.MsgLbl.Top, layout.MsgLbl.Width,
                                    layout.MsgLbl.Height});
  const RECT button = Px(Forms::TRect{left + layout.Panel2.Left + layout.Button.Left,
                                      top + layout.Panel2.Top + layout.Button.Top, layout.Button.Width,
                                      layout.Button.Height});
  MoveWindow(m_msgLbl.Handle(), text.left, text.top, text.right - text.left, text.bottom - text.top, TRUE);
  MoveWindow(m_button.Handle(), button.left, button.top, button.right - button.left,
             button.bottom - button.top, TRUE);
  InvalidateRect(m_handle, nullptr, FALSE);
}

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
  // Cleared before the loop starts, since a flag left true from the last showing would end it at
  // once.
  m_closed = false;
  Win32Ui::ShowModal(m_handle, [this] { return m_closed; });
  // Covers a loop that ended without the flag being set: between showings it is true.
  m_closed = true;
}

void TfrmMessages::SpeedButton1Click() {
  m_closed = true;
}

bool TfrmMessages::FormKeyPress(wchar_t key) {
  if (key == L'\r') SpeedButton1Click();
  return true;  // no control here takes characters
}

LRESULT TfrmMessages::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      Layout();
      return 0;
    case WM_CLOSE:
      // Not passed on, because the default handling would destroy the window, which later notices
      // need.
      m_closed = true;
      return 0;
    case WM_ERASEBKGND:
      // Claims the background as erased; WM_PAINT does the drawing, which avoids a flash in
      // between.
      return 1;
    case WM_PAINT:
      PaintMessageFrame(m_handle);
      return 0;
    default:
      return TFormBase::WindowProc(message, wParam, lParam);
  }
}

}  // namespace Win32Ui
