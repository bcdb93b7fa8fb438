#include "win32ui/UnitImgs.h"

#include "win32ui/ControlIds.h"

namespace Win32Ui {

TfrmImgs::TfrmImgs(HWND owner) {
  using namespace Forms::Jumpers;
  CreateForm(UzeWindows::JumpersClass, Caption, ToolStyle, ToolExStyle, owner, ClientWidth, ClientHeight);
  m_image1 = LoadPicture(Image1.File);
  m_image2 = LoadPicture(Image2.File);
  m_button.Create(m_handle, UzeWindows::JumpersButton, Px(Button.Place), Button.Text);
  m_button.HoverTracking = true;
  m_button.Paint = [this](HDC dc, const RECT& client) { PaintFlatButton(m_button, dc, client, Button.Font); };
  m_button.OnClick = [this] { SpeedButton1Click(); };
}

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

}  // namespace Win32Ui
