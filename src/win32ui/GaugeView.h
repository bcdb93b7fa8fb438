#pragma once
// GaugeView: the main window's gauge TGaugeView, painted by the main window.

#include <windows.h>

#include <functional>

#include "protocol/Gauge.h"

namespace Win32Ui {

// The gauge: a horizontal bar, navy on white in a single-line border, with the whole percentage
// centred on it in colours that invert what lies beneath the text.
class TGaugeView final : public TGauge {
 public:
  int Max() const override { return m_max; }
  int Progress() const override { return m_progress; }
  void SetMax(int max) override;
  void SetProgress(int progress) override;
  void RepaintNow() override;
  void Paint(HDC dc, const RECT& place);  // in the main window's coordinates
  std::function<void(bool now)> Invalidate;
  // The whole percentage shown changed (screen readers hear of it).
  std::function<void()> PercentChanged;

 private:
  int m_max = 100;
  int m_progress = 0;
  bool m_paintDue = true;
};

}  // namespace Win32Ui
