#include "ui/GaugeWidget.h"

#include <QAccessible>
#include <QPainter>
#include <algorithm>
#include <cstdint>

#include "ui/Controls.h"

TGaugeWidget::TGaugeWidget(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFont(Look::Arial(13));
}

int TGaugeWidget::PercentDone() const {
  if (m_max == 0) return 0;
  return static_cast<int>(static_cast<int64_t>(m_progress) * 100 / m_max);
}

void TGaugeWidget::SetMax(int max) {
  m_max = std::max(max, 0);
  m_progress = std::min(m_progress, m_max);
  repaint();
  TellValue();
}

void TGaugeWidget::SetProgress(int progress) {
  const int before = PercentDone();
  m_progress = std::clamp(progress, 0, m_max);
  if (PercentDone() != before) {
    m_paintDue = true;
    update();
    TellValue();
  }
}

void TGaugeWidget::TellValue() {
  const int percent = PercentDone();
  if (percent == m_toldPercent) return;
  m_toldPercent = percent;
  QAccessibleValueChangeEvent changed(this, percent);
  QAccessible::updateAccessibility(&changed);
}

void TGaugeWidget::RepaintNow() {
  if (m_paintDue) repaint();
}

void TGaugeWidget::paintEvent(QPaintEvent*) {
  m_paintDue = false;
  QPainter painter(this);
  painter.setPen(Qt::black);
  painter.setBrush(Look::White);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));

  const QRect inner = rect().adjusted(1, 1, -1, -1);
  const int percent = PercentDone();
  painter.fillRect(QRect(inner.left(), inner.top(), inner.width() * percent / 100, inner.height()),
                   Look::Navy);

  // White drawn in difference mode turns every pixel it covers into its inverse: the text reads
  // dark on the empty part and light on the bar, and each glyph straddling the bar's end shows both.
  painter.setCompositionMode(QPainter::CompositionMode_Difference);
  painter.setPen(Look::White);
  painter.setFont(font());
  painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, QString::number(percent) + QLatin1Char('%'));
}
