#include "win32ui/Tutorial.h"

#include "forms/FormRules.h"
#include "win32ui/ControlIds.h"

namespace Win32Ui {

TfrmTutorial::TfrmTutorial(HWND owner) {
  using namespace Forms::Tutorial;
  CreateForm(UzeWindows::TutorialClass, Caption, ToolStyle, ToolExStyle, owner, ClientWidth, ClientHeight);
  const Forms::TRect strip = Forms::TutorialStripArea();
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

void TfrmTutorial::ApplyPages() {
  ShowWindow(m_start.Handle(), Pages().Bottom ? SW_SHOWNA : SW_HIDE);
  RepaintNow();
}

void TfrmTutorial::RepaintNow() {
  RedrawWindow(m_handle, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

LRESULT TfrmTutorial::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  using namespace Forms::Tutorial;
  switch (message) {
    case WM_CLOSE:
      ShowWindow(m_handle, SW_HIDE);
      return 0;
    case UzeWindows::TutorialGetPages:
      return (Pages().Help1 ? UzeWindows::PageIntro : 0) | (Pages().Help2 ? UzeWindows::PageStep1 : 0) |
             (Pages().Help4 ? UzeWindows::PageStep3 : 0) | (Pages().Bottom ? UzeWindows::PageStrip : 0);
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
      const TTutorialPage shown = Pages().Shown();
      if (shown != TTutorialPage::None) {
        const TPageName name = shown == TTutorialPage::Intro   ? TPageName::Intro
                               : shown == TTutorialPage::Step1 ? TPageName::Step1
                                                               : TPageName::Step3;
        const Forms::TRect page = Forms::TutorialPageArea(Pages().Bottom);
        const RECT pageRect = Px(page);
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

}  // namespace Win32Ui
