/*
 * Holds a gauge's progress and maximum and draws them as a percentage bar: the setters mark a
 * paint as due and ask for it through Invalidate, RepaintNow asks again while it is still due, and
 * Paint draws and clears the mark.
 */
#include "win32ui/GaugeView.h"

#include <algorithm>
#include <string>

#include "forms/FormRules.h"
#include "win32ui/WinControls.h"

namespace Win32Ui {

void TGaugeView::SetMax(int max) {
  const int before = Forms::GaugePercent(m_progress, m_max);
  m_max = std::max(max, 0);
  // A maximum lowered below the progress pulls the progress down with it, so that progress stays
  // within 0 to m_max.
  m_progress = std::min(m_progress, m_max);
  m_paintDue = true;
  if (Invalidate) Invalidate(true);
  if (Forms::GaugePercent(m_progress, m_max) != before && PercentChanged) PercentChanged();
}

void TGaugeView::SetProgress(int progress) {
  const int before = Forms::GaugePercent(m_progress, m_max);
  m_progress = std::clamp(progress, 0, m_max);
  if (Forms::GaugePercent(m_progress, m_max) != before) {
    m_paintDue = true;
    if (Invalidate) Invalidate(false);
    if (PercentChanged) PercentChanged();
  }
}

void TGaugeView::RepaintNow() {
  if (m_paintDue && Invalidate) Invalidate(true);
}

void TGaugeView::Paint(HDC dc, const RECT& place) {
  m_paintDue = false;
  // Single-line black border, white inside, the navy bar from the left.
  SetBkColor(dc, RGB(0, 0, 0));
  ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &place, nullptr, 0, nullptr);
  const RECT inner{place.left + 1, place.top + 1, place.right - 1, place.bottom - 1};
  FillWhite(dc, inner);
  const int percent = Forms::GaugePercent(m_progress, m_max);
  // The division drops the fraction: 150 pixels at 33 percent give a bar of 49.
  const RECT bar{inner.left, inner.top, inner.left + (inner.right - inner.left) * percent / 100,
                 inner.bottom};
  SetBkColor(dc, Color(Forms::Navy));
  ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &bar, nullptr, 0, nullptr);
  // The text inverts what lies beneath it: black over white, white minus navy over the bar.
  const std::string text = Forms::GaugeText(m_progress, m_max);
  const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
  // Both passes centre the text in the same rectangle, so the two halves of a glyph meet at
  // bar.right. Restoring the DC drops the first clip; intersected with it, the second would be
  // empty.
  int saved = SaveDC(dc);
  IntersectClipRect(dc, bar.left, bar.top, bar.right, bar.bottom);
  DrawTextIn(dc, text, inner, Forms::Main::GaugeFont, RGB(255, 255, 127), format);
  RestoreDC(dc, saved);
  saved = SaveDC(dc);
  IntersectClipRect(dc, bar.right, inner.top, inner.right, inner.bottom);
  DrawTextIn(dc, text, inner, Forms::Main::GaugeFont, RGB(0, 0, 0), format);
  RestoreDC(dc, saved);
}

}  // namespace Win32Ui
