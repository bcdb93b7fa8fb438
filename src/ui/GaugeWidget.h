#pragma once
// The main window's progress gauge: a horizontal bar, navy on white in a single-line border, with
// the whole percentage done centred on it in colours that invert what lies beneath the text.
// Screen readers see it as a progress bar whose value is that percentage (ui/Accessible.h).

#include <QWidget>

#include "protocol/Gauge.h"

class TGaugeWidget : public QWidget, public TGauge {
  Q_OBJECT

 public:
  explicit TGaugeWidget(QWidget* parent);

  int Max() const override { return m_max; }
  int Progress() const override { return m_progress; }
  void SetMax(int max) override;
  void SetProgress(int progress) override;
  // Paints at once when the percentage shown changed since the last paint; otherwise the same
  // pixels would be drawn again while the panel waits for the next block.
  void RepaintNow() override;
  bool PaintDue() const { return m_paintDue; }

  // progress * 100 / max rounded towards zero; 0 when the maximum is 0.
  int PercentDone() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Tells screen readers the percentage when it changed since it was last told.
  void TellValue();
  int m_toldPercent = 0;
  int m_max = 100;
  int m_progress = 0;
  bool m_paintDue = true;
};
