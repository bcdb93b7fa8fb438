// The progress gauge: clamping, the percentage, when it redraws, and how the percentage is drawn.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <climits>

#include "UiTestSupport.h"
#include "ui/GaugeWidget.h"

namespace {
// A gauge of the main window's size in a window of its own, on screen.
class GaugeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_gauge.resize(221, 17);
    m_gauge.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_gauge));
    QApplication::processEvents();
  }
  TGaugeWidget m_gauge{nullptr};
};

QRgb Rgb(int r, int g, int b) {
  return qRgb(r, g, b);
}
}  // namespace

TEST_F(GaugeTest, ClampsMaximumAndProgressAndComputesTheWholePercentage) {
  const struct {
    const char* Name;
    int SetMaxFirst;  // INT_MIN: leave the maximum
    int Progress;
    int SetMaxAfter;  // INT_MIN: leave the maximum
    int Max, ProgressAfter, Percent;
  } rows[] = {
      {"range 0 to 100 at start", INT_MIN, 0, INT_MIN, 100, 0, 0},
      {"half way", INT_MIN, 50, INT_MIN, 100, 50, 50},
      {"progress below 0", INT_MIN, -5, INT_MIN, 100, 0, 0},
      {"progress above the maximum", INT_MIN, 150, INT_MIN, 100, 100, 100},
      {"rounded towards zero", 448, 447, INT_MIN, 448, 447, 99},
      {"one in three", 3, 1, INT_MIN, 3, 1, 33},
      {"maximum below 0", -3, 7, INT_MIN, 0, 0, 0},
      {"maximum 0", 0, 5, INT_MIN, 0, 0, 0},
      {"lower maximum drops the progress", 1000, 900, 300, 300, 300, 100},
      {"higher maximum keeps the progress", 100, 60, 200, 200, 60, 30},
      {"no overflow near INT_MAX", INT_MAX, INT_MAX / 4 * 3, INT_MIN, INT_MAX, INT_MAX / 4 * 3, 74},
  };
  for (const auto& row : rows) {
    TGaugeWidget gauge(nullptr);
    if (row.SetMaxFirst != INT_MIN) gauge.SetMax(row.SetMaxFirst);
    gauge.SetProgress(row.Progress);
    if (row.SetMaxAfter != INT_MIN) gauge.SetMax(row.SetMaxAfter);
    EXPECT_EQ(gauge.Max(), row.Max) << row.Name;
    EXPECT_EQ(gauge.Progress(), row.ProgressAfter) << row.Name;
    EXPECT_EQ(gauge.PercentDone(), row.Percent) << row.Name;
  }
}

TEST_F(GaugeTest, RedrawsByItselfOnlyWhenTheWholePercentageChanges) {
  m_gauge.SetMax(1000);
  QApplication::processEvents();
  TPaintCounter paints(m_gauge);
  for (int progress = 0; progress <= 1000; ++progress) {
    m_gauge.SetProgress(progress);
    QApplication::processEvents();
  }
  EXPECT_EQ(paints.Count, 100) << "one redraw for each of 1 % to 100 %";

  // Going back and forth inside one percent redraws nothing.
  paints.Count = 0;
  for (int progress : {990, 995, 999, 991}) {
    m_gauge.SetProgress(progress);
    QApplication::processEvents();
  }
  EXPECT_EQ(paints.Count, 1) << "only the step from 100 % to 99 %";
}

TEST_F(GaugeTest, RepaintsAtOnceWhenAskedAfterAChangeAndWhenTheMaximumIsSet) {
  m_gauge.SetMax(448);
  QApplication::processEvents();
  TPaintCounter paints(m_gauge);
  m_gauge.SetProgress(224);
  m_gauge.RepaintNow();
  EXPECT_EQ(paints.Count, 1) << "painted before RepaintNow returned";

  // Nothing shown has changed: nothing is drawn again, within one percent or without a change.
  m_gauge.RepaintNow();
  m_gauge.SetProgress(225);
  m_gauge.RepaintNow();
  EXPECT_EQ(paints.Count, 1);

  m_gauge.SetMax(100);
  EXPECT_EQ(paints.Count, 2) << "painted before SetMax returned";
}

TEST_F(GaugeTest, DrawsNavyOnWhiteInABorderWithThePercentageInvertingWhatLiesBeneath) {
  m_gauge.SetMax(100);
  m_gauge.SetProgress(50);
  m_gauge.RepaintNow();
  const QImage image = m_gauge.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(image.size(), QSize(221, 17));

  EXPECT_EQ(image.pixel(0, 0), Rgb(0, 0, 0)) << "border";
  EXPECT_EQ(image.pixel(220, 16), Rgb(0, 0, 0)) << "border";
  EXPECT_EQ(image.pixel(5, 8), Rgb(0, 0, 128)) << "bar";
  EXPECT_EQ(image.pixel(215, 8), Rgb(255, 255, 255)) << "empty part";

  // The bar ends at 1 + 219 * 50 / 100 = 110, under the centred "50%". Inverted, the navy beneath
  // the text turns towards (255, 255, 127) and the white towards black; the smoothed edges of the
  // glyphs give the shades in between, each still the inverse of navy or of white mixed in.
  int invertedNavy = 0, invertedWhite = 0;
  for (int y = 1; y < 16; ++y) {
    for (int x = 80; x < 140; ++x) {
      const QRgb pixel = image.pixel(x, y);
      const bool grey = qRed(pixel) == qGreen(pixel);
      if (x < 110 && grey && qBlue(pixel) == 127 && qRed(pixel) > 128) ++invertedNavy;
      if (x >= 110 && grey && qBlue(pixel) == qRed(pixel) && qRed(pixel) < 160) ++invertedWhite;
      if (x < 110) {
        EXPECT_NE(pixel, Rgb(255, 255, 255)) << "no white text on the bar";
      }
    }
  }
  EXPECT_GT(invertedNavy, 5);
  EXPECT_GT(invertedWhite, 5);
}
