// The message dialog: what ShowNotice shows, its size and place, and the ways it closes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include "UiTestSupport.h"
#include "hooks/AppHooks.h"
#include "ui/MsgsUnit.h"

using MessageDialog = UiTest;

TEST_F(MessageDialog, ShowsCaptionTextAndHeightModallyUntilClosed) {
  // The frame's width less the client's is what the decoration adds, so this holds exactly when
  // the client area is 357 wide, however wide the platform's borders are.
  EXPECT_EQ(frmMessages->frameGeometry().width() - frmMessages->width() + 357,
            frmMessages->frameGeometry().width());
  EXPECT_EQ(frmMessages->size(), QSize(357, 96)) << "client area at program start";

  bool shown = false;
  // WhenModal only sets a timer going and returns, so it has to come before ShowNotice, which does
  // not return until the dialog closes. The action must therefore close the dialog itself, or the
  // test would hang in ShowNotice.
  WhenModal(*frmMessages, [&] {
    shown = true;
    EXPECT_EQ(frmMessages->windowTitle(), QStringLiteral("Error!"));
    // A carriage return in the notice becomes a line break, so two in a row leave an empty line.
    EXPECT_EQ(frmMessages->MsgLbl.text(), QStringLiteral("Link error\nsecond line\n\nafter an empty one"));
    // The height passed to ShowNotice is that of the whole frame, title bar included, not of the
    // client area.
    EXPECT_EQ(frmMessages->frameGeometry().height(), 130);
    EXPECT_TRUE(frmMessages->isModal());
    EXPECT_EQ(frmMessages->windowModality(), Qt::ApplicationModal) << "the other windows take no input";
    EXPECT_EQ(QApplication::activeModalWidget(), frmMessages);
    frmMessages->SpeedButton1Click();
  });
  ShowNotice("Error!", "Link error\rsecond line\r\rafter an empty one", 130);  // through the core's hook
  // Catches a ShowNotice that returns without ever bringing the dialog up, in which case the
  // action would not have run.
  EXPECT_TRUE(shown);
  EXPECT_FALSE(frmMessages->isVisible());

  WhenModal(*frmMessages, [&] {
    EXPECT_EQ(frmMessages->windowTitle(), QString()) << "an empty caption stays empty";
    frmMessages->SpeedButton1Click();
  });
  ShowNotice("", "Remove program jumper (PRG)...", 130);
}

TEST_F(MessageDialog, LaysTheTextOutCentredAndWrappedAboveTheButtonStrip) {
  const QLabel& label = frmMessages->MsgLbl;
  EXPECT_TRUE(label.wordWrap());
  EXPECT_EQ(label.alignment(), Qt::AlignCenter) << "every line centred, the block centred vertically";
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_EQ(label.font().pixelSize(), 13);
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 0, 128));
  EXPECT_EQ(frmMessages->SpeedButton1.text(), QStringLiteral("OK"));
  EXPECT_TRUE(frmMessages->SpeedButton1.font().bold() && frmMessages->SpeedButton1.font().italic());

  // Whatever the size, the frame is 8 pixels, the strip 26 and the button stays at 140, 3.
  WhenModal(*frmMessages, [] {
    for (const QSize size : {QSize(357, 96), QSize(357, 253), QSize(500, 140)}) {
      // No events are processed between the resize and the checks, so the parts must have moved by
      // the time resize returns.
      frmMessages->resize(size);  // as the technician may
      EXPECT_EQ(frmMessages->Panel1.geometry(), QRect(QPoint(0, 0), size));
      // At 357 x 96 the inside is 341 x 80: the label gets the upper 54 pixels and the strip the
      // lower 26.
      EXPECT_EQ(frmMessages->MainPnl.geometry(), QRect(8, 8, size.width() - 16, size.height() - 16));
      EXPECT_EQ(frmMessages->MsgLbl.geometry(), QRect(0, 0, size.width() - 16, size.height() - 16 - 26));
      EXPECT_EQ(frmMessages->Panel2.geometry(), QRect(0, size.height() - 16 - 26, size.width() - 16, 26));
      // 140 centres the button only at the starting width, (341 - 61) / 2; at 500 it stays there,
      // left of the middle.
      EXPECT_EQ(frmMessages->SpeedButton1.geometry(), QRect(140, 3, 61, 21));
    }

    // The navy frame with its bevels, and the white inside.
    frmMessages->resize(357, 96);
    // The grab holds the client area without the title bar, so (0, 0) and (356, 95) are its
    // opposite corners at this size.
    const QImage image = frmMessages->grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 255, 255)) << "raised outer bevel";
    EXPECT_EQ(image.pixelColor(356, 95), QColor(128, 128, 128));
    EXPECT_EQ(image.pixelColor(4, 40), QColor(0, 0, 128)) << "navy border";
    EXPECT_EQ(image.pixelColor(7, 40), QColor(128, 128, 128)) << "lowered inner bevel";
    EXPECT_EQ(image.pixelColor(12, 40), QColor(255, 255, 255)) << "white interior";
    frmMessages->SpeedButton1Click();
  });
  ShowNotice("Error!", "Error deleting flash", 130);
}

TEST_F(MessageDialog, IsCentredFirstAndThenKeepsWidthAndCornerAsItsHeightChanges) {
  QPoint corner;
  int width = 0;
  WhenModal(*frmMessages, [&] {
    const QRect frame = frmMessages->frameGeometry();
    const QRect screen = frmMessages->screen()->availableGeometry();
    // Centres are rounded to whole pixels, so a difference of one pixel each way is allowed.
    EXPECT_LE((frame.center() - screen.center()).manhattanLength(), 2) << "centred the first time";
    EXPECT_EQ(frame.height(), 130);
    // The technician makes it wider and moves it; the next notices keep both.
    frmMessages->resize(420, frmMessages->height());
    frmMessages->move(frame.topLeft() + QPoint(-30, 25));
    corner = frmMessages->frameGeometry().topLeft();
    width = frmMessages->frameGeometry().width();
    frmMessages->SpeedButton1Click();
  });
  ShowNotice("Error!", "Cannot open serial port", 130);
  // The frame must be wider than the 420 of the client area; otherwise the checks below could not
  // tell a kept frame width from a kept client width.
  ASSERT_GT(width, 420);

  WhenModal(*frmMessages, [&] {
    // The height grows from 130 to 280 with the corner fixed; centring again about the same middle
    // would move the top up by 75.
    EXPECT_EQ(frmMessages->frameGeometry(), QRect(corner, QSize(width, 280)));
    frmMessages->SpeedButton1Click();
  });
  ShowNotice("Info", "text", 280);

  WhenModal(*frmMessages, [&] {
    EXPECT_EQ(frmMessages->frameGeometry(), QRect(corner, QSize(width, 150)));
    frmMessages->SpeedButton1Click();
  });
  ShowNotice("Warning!", "text", 150);
}

TEST_F(MessageDialog, EnterAndTheCloseBoxCloseItLikeOkAndEscapeDoesNothing) {
  const struct {
    const char* Name;
    std::function<void()> Close;
  } ways[] = {
      {"OK", [] { QTest::mouseClick(&frmMessages->SpeedButton1, Qt::LeftButton); }},
      {"Enter", [] { QTest::keyClick(frmMessages->windowHandle(), Qt::Key_Return); }},
      {"keypad Enter", [] { QTest::keyClick(frmMessages->windowHandle(), Qt::Key_Enter); }},
      {"close box", [] { frmMessages->close(); }},
  };
  for (const auto& way : ways) {
    bool stillUpAfterEscape = false;
    WhenModal(*frmMessages, [&] {
      QTest::keyClick(frmMessages->windowHandle(), Qt::Key_Escape);
      // Space presses a push button that has the focus, so this also shows that OK does not react
      // to it.
      QTest::keyClick(frmMessages->windowHandle(), Qt::Key_Space);
      QApplication::processEvents();
      // Read before way.Close runs, since afterwards a dialog closed by Escape or Space would look
      // the same as one closed properly.
      stillUpAfterEscape = frmMessages->isVisible();
      way.Close();
    });
    ShowNotice("Error!", "Writing error", 130);
    EXPECT_TRUE(stillUpAfterEscape) << way.Name;
    EXPECT_FALSE(frmMessages->isVisible()) << way.Name;
  }
  EXPECT_EQ(m_runs, 0) << "Enter in the dialog does not reach the main window";
}

TEST_F(MessageDialog, TheCoreProcessesPendingEventsThroughTheApplication) {
  bool delivered = false;
  // A zero timer fires only when events are processed, so delivered stays false until
  // ProcessMessages does so.
  QTimer::singleShot(0, [&] { delivered = true; });
  ProcessMessages();
  EXPECT_TRUE(delivered);
}
