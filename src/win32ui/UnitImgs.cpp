/*
 * Builds the window in its constructor and shows it modally as often as asked. The pictures, the
 * steps and the button become child controls that draw themselves later through their Paint
 * functions. Showing and closing meet in m_closed: the modal loop runs until it is true, and the
 * button, Enter and WM_CLOSE merely set it. The window is then hidden, not destroyed, and keeps
 * its controls for the next showing.
 */
#include "win32ui/UnitImgs.h"

#include <oleacc.h>

#include <memory>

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
  m_button.Accessible = std::make_shared<TAccessibleFacts>();
  m_button.Accessible->Role = ROLE_SYSTEM_PUSHBUTTON;
  m_button.Accessible->Clickable = true;

  // The pictures on the white window, named by what they show.
  const struct {
    TControl& Control;
    const TBitmap& Bitmap;
    const Forms::TPicture& Picture;
    const Forms::TAccessibleText& Access;
    int Id;
  } pictures[] = {{m_image1Control, m_image1, Image1, Image1Access, UzeWindows::JumpersImage1},
                  {m_image2Control, m_image2, Image2, Image2Access, UzeWindows::JumpersImage2}};
  for (const auto& picture : pictures) {
    const Forms::TPicture& place = picture.Picture;
    // The name becomes the window's text: never drawn, but read out, as the facts below set no
    // Name.
    picture.Control.Create(m_handle, picture.Id,
                           Px(Forms::TRect{place.Left, place.Top, place.Width, place.Height}),
                           picture.Access.Name);
    // Runs long after the constructor has returned: the references reach the member bitmap and the
    // description in Forms::Jumpers, not the local table.
    picture.Control.Paint = [&bitmap = picture.Bitmap, &place](HDC dc, const RECT& client) {
      FillWhite(dc, client);
      DrawPicture(dc, bitmap, 0, 0, place.WhiteTransparent);
    };
    picture.Control.Accessible = std::make_shared<TAccessibleFacts>();
    picture.Control.Accessible->Role = ROLE_SYSTEM_GRAPHIC;
  }
  // The steps, top to bottom, each its own line of text.
  for (size_t i = 0; i < m_steps.size(); ++i) {
    const Forms::TPlacedText& step = Steps[i];
    // The ids run on from JumpersStep1: the third step gets JumpersStep1 + 2.
    m_steps[i].Create(m_handle, UzeWindows::JumpersStep1 + static_cast<int>(i), Px(step.Place), step.Text);
    m_steps[i].Paint = [&step](HDC dc, const RECT& client) {
      FillWhite(dc, client);
      DrawTextIn(dc, step.Text, client, step.Font, Color(Forms::Navy), DT_LEFT | DT_TOP | DT_SINGLELINE);
    };
    m_steps[i].Accessible = std::make_shared<TAccessibleFacts>();
    m_steps[i].Accessible->Role = ROLE_SYSTEM_STATICTEXT;
  }
}

void TfrmImgs::ShowModal() {
  PlaceOnFirstShowing(m_handle, m_placed);
  m_closed = false;
  // Qualified, as this method hides the function. It also returns when the program stops or quits,
  // so m_closed is set once more below.
  Win32Ui::ShowModal(m_handle, [this] { return m_closed; });
  m_closed = true;
}

void TfrmImgs::SpeedButton1Click() {
  m_closed = true;
}

// Returning true uses up the character, so DispatchOne passes none on to the controls.
bool TfrmImgs::FormKeyPress(wchar_t key) {
  if (key == L'\r') SpeedButton1Click();
  return true;
}

LRESULT TfrmImgs::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Not left to the default procedure, which would destroy the window.
    case WM_CLOSE:
      m_closed = true;
      return 0;
    case WM_ERASEBKGND:
      // Reported as done, so that the class's brush does not flash up before the white.
      return 1;
    case WM_PAINT: {
      // White beneath the controls, which paint the pictures and the steps.
      PAINTSTRUCT paint{};
      HDC dc = BeginPaint(m_handle, &paint);
      RECT client{};
      GetClientRect(m_handle, &client);
      FillWhite(dc, client);
      EndPaint(m_handle, &paint);
      return 0;
    }
    default:
      return TFormBase::WindowProc(message, wParam, lParam);
  }
}

}  // namespace Win32Ui
