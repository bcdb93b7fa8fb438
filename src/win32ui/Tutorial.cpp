/*
 * Shows a tutorial one page at a time, with a "Start..." link in a strip that can be hidden. The
 * texts of all pages are created once, in the constructor; changing pages only hides, shows and
 * places them. What is visible follows from the state behind Pages(): ApplyPages carries it over
 * to the controls and repaints, so a change of that state shows only after ApplyPages has run.
 */
#include "win32ui/Tutorial.h"

#include <oleacc.h>

#include <algorithm>
#include <memory>

#include "forms/FormRules.h"
#include "win32ui/ControlIds.h"

namespace Win32Ui {

TfrmTutorial::TfrmTutorial(HWND owner) {
  using namespace Forms::Tutorial;
  CreateForm(UzeWindows::TutorialClass, Caption, ToolStyle, ToolExStyle, owner, ClientWidth, ClientHeight);
  const Forms::TRect strip = Forms::TutorialStripArea();
  // The label's place is relative to the strip, so the strip's corner is added to get a place in
  // the window.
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
  m_start.Accessible = std::make_shared<TAccessibleFacts>();
  m_start.Accessible->Role = ROLE_SYSTEM_LINK;
  m_start.Accessible->Description = StartLabelAccess.Description;
  m_start.Accessible->Clickable = true;
  // Controls, entries of Texts and ids go by the same index: i = 2 pairs m_texts[2] with Texts[2]
  // and the id TutorialText1 + 2. The order of Texts therefore also fixes the ids.
  for (size_t i = 0; i < m_texts.size(); ++i) {
    const TPageText& text = Texts[i];
    m_texts[i].Create(m_handle, UzeWindows::TutorialText1 + static_cast<int>(i), {}, text.Text, false);
    // Word-wrapped in the text's own height; cut where the page ends.
    m_texts[i].Paint = [&text](HDC dc, const RECT& client) {
      FillWhite(dc, client);
      const RECT whole{0, 0, client.right, Win32Ui::Px(text.Height)};
      DrawTextIn(dc, text.Text, whole, text.Heading ? HeadingFont : TextFont, Color(Forms::Navy),
                 DT_CENTER | DT_TOP | DT_WORDBREAK);
    };
    m_texts[i].Accessible = std::make_shared<TAccessibleFacts>();
    m_texts[i].Accessible->Role = ROLE_SYSTEM_STATICTEXT;
  }
  ApplyPages();
}

void TfrmTutorial::ApplyPages() {
  // SW_SHOWNA shows the link without activating it.
  ShowWindow(m_start.Handle(), Pages().Bottom ? SW_SHOWNA : SW_HIDE);
  PlaceTexts();
  RepaintNow();
}

void TfrmTutorial::PlaceTexts() {
  using namespace Forms::Tutorial;
  const TTutorialPage shown = Pages().Shown();
  // Whatever is neither Intro nor Step1 becomes Step3, None included; the loop tests for None
  // itself, so that name is not used then.
  const TPageName name = shown == TTutorialPage::Intro   ? TPageName::Intro
                         : shown == TTutorialPage::Step1 ? TPageName::Step1
                                                         : TPageName::Step3;
  // The page's area depends on whether the strip is showing, so a change of Bottom alone also
  // calls for placing the texts again.
  const Forms::TRect page = Forms::TutorialPageArea(Pages().Bottom);
  for (size_t i = 0; i < m_texts.size(); ++i) {
    const TPageText& text = Texts[i];
    HWND control = m_texts[i].Handle();
    if (shown == TTutorialPage::None || text.Page != name) {
      ShowWindow(control, SW_HIDE);
      continue;
    }
    const int top = page.Top + text.Top;
    // The height is cut at the page's lower edge. With the edge at 200, a text 50 high at 170 gets
    // 30; at 210 the remainder is -10, raised to 0 so that the height is never negative.
    const Forms::TRect place{page.Left + text.Left, top, TextWidth,
                             std::max(0, std::min(text.Height, page.Bottom() - top))};
    const RECT device = Px(place);
    // Places and shows in one call, without activating the control or changing its order among its
    // siblings.
    SetWindowPos(control, nullptr, device.left, device.top, device.right - device.left,
                 device.bottom - device.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }
}

void TfrmTutorial::RepaintNow() {
  // RDW_UPDATENOW paints before the call returns, so a new page appears even if the caller is slow
  // to get back to the message loop.
  RedrawWindow(m_handle, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

LRESULT TfrmTutorial::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  using namespace Forms::Tutorial;
  switch (message) {
    case WM_CLOSE:
      // Hidden, not destroyed: the controls and the page state remain for the next showing.
      ShowWindow(m_handle, SW_HIDE);
      return 0;
    // One bit for each page flag and one for the strip, so combinations can be told apart: Help1
    // with Bottom gives PageIntro | PageStrip.
    case UzeWindows::TutorialGetPages:
      return (Pages().Help1 ? UzeWindows::PageIntro : 0) | (Pages().Help2 ? UzeWindows::PageStep1 : 0) |
             (Pages().Help4 ? UzeWindows::PageStep3 : 0) | (Pages().Bottom ? UzeWindows::PageStrip : 0);
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      // The frame and the white interior; the texts and "Start..." paint themselves.
      PAINTSTRUCT paint{};
      HDC dc = BeginPaint(m_handle, &paint);
      RECT client{};
      GetClientRect(m_handle, &client);
      DrawBevelFrame(dc, client, Color(Forms::Navy), FrameWidth - 2);
      // Asks for the page area as it is without the strip, whatever Bottom holds, so the fill does
      // not depend on the strip's state.
      FillWhite(dc, Px(Forms::TutorialPageArea(false)));
      EndPaint(m_handle, &paint);
      return 0;
    }
    default:
      return TFormBase::WindowProc(message, wParam, lParam);
  }
}

}  // namespace Win32Ui
