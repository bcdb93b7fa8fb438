// The recovery offer's dialog: what ShowOffer shows, its look beside the message dialog's, and the
// ways it ends: only a press of "Recover..." accepts.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <functional>

#include "UiTestSupport.h"
#include "ui/MsgsUnit.h"
#include "ui/RecoveryUnit.h"

using RecoveryDialog = UiTest;

namespace {
// ShowOffer takes the same carriage returns as ShowNotice; the label is expected to hold line
// feeds in their place.
constexpr char OfferText[] = "The panel on COM7 does not answer.\r\rRecover it?";
}  // namespace

TEST_F(RecoveryDialog, ShowsTheOffersCaptionAndTextInTheMessageDialogsLook) {
  TfrmRecovery& dialog = *frmRecovery;
  EXPECT_FALSE(dialog.isVisible()) << "created hidden";
  EXPECT_EQ(dialog.size(), QSize(357, 263));
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "not sizable";
  EXPECT_EQ(dialog.Panel1.geometry(), QRect(0, 0, 357, 263));
  // The frame takes 8 pixels on each side, 357 - 16 = 341 and 263 - 16 = 247; the strip's 26 then
  // leave 221 for the text.
  EXPECT_EQ(dialog.MainPnl.geometry(), QRect(8, 8, 341, 247));
  EXPECT_EQ(dialog.MsgLbl.geometry(), QRect(0, 0, 341, 221));
  EXPECT_EQ(dialog.Panel2.geometry(), QRect(0, 221, 341, 26));
  EXPECT_EQ(dialog.AcceptBtn.geometry(), QRect(81, 3, 81, 21));
  // The two buttons sit symmetrically: the pair runs from 81 to 179 + 81 = 260, which leaves 81
  // pixels free on the right of the 341 as well.
  EXPECT_EQ(dialog.DeclineBtn.geometry(), QRect(179, 3, 81, 21));
  EXPECT_EQ(dialog.AcceptBtn.text(), QStringLiteral("Recover..."));
  EXPECT_EQ(dialog.DeclineBtn.text(), QStringLiteral("Cancel"));
  // The message dialog's fonts and colours.
  for (const QWidget* button :
       {static_cast<QWidget*>(&dialog.AcceptBtn), static_cast<QWidget*>(&dialog.DeclineBtn)})
    EXPECT_EQ(button->font(), frmMessages->SpeedButton1.font());
  EXPECT_EQ(dialog.MsgLbl.font(), frmMessages->MsgLbl.font());
  EXPECT_EQ(dialog.MsgLbl.palette().color(QPalette::WindowText), QColor(0, 0, 128));
  EXPECT_EQ(dialog.MsgLbl.alignment(), Qt::AlignCenter);
  EXPECT_TRUE(dialog.MsgLbl.wordWrap());
  EXPECT_EQ(dialog.MsgLbl.textFormat(), Qt::PlainText);

  bool shown = false;
  WhenModal(dialog, [&] {
    shown = true;
    // Activation reaches the window a little after it shows, later still on a busy machine.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Recover panel?"));
    EXPECT_EQ(dialog.MsgLbl.text(), QStringLiteral("The panel on COM7 does not answer.\n\nRecover it?"));
    EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal) << "the other windows take no input";
    // A widget has the focus in this sense only while its window is active, which is why the wait
    // for activation comes first.
    EXPECT_TRUE(dialog.DeclineBtn.hasFocus()) << "the safe button has the focus";
    const QImage image = dialog.grab().toImage();
    EXPECT_EQ(image.pixelColor(4, 40), QColor(0, 0, 128)) << "navy frame";
    EXPECT_EQ(image.pixelColor(12, 40), QColor(255, 255, 255)) << "white interior";
    // The focus shows as a dotted black frame inside the focused button only.
    const auto dotsOnTopEdge = [](QWidget& button) {
      const QImage face = button.grab().toImage();
      int dots = 0;
      // Counts the pure black pixels in row 2, leaving out two columns at each end. On a button 81
      // wide that is 77 pixels, so a line with every other pixel black gives about 38, well above
      // the 10 asked for below.
      for (int x = 2; x < face.width() - 2; ++x) dots += face.pixelColor(x, 2) == QColor(0, 0, 0) ? 1 : 0;
      return dots;
    };
    EXPECT_GT(dotsOnTopEdge(dialog.DeclineBtn), 10);
    EXPECT_EQ(dotsOnTopEdge(dialog.AcceptBtn), 0);
    dialog.DeclineBtnClick();
  });
  // Blocks until the dialog ends and returns whether the offer was accepted; the action above
  // ended it through Cancel.
  EXPECT_FALSE(dialog.ShowOffer("Recover panel?", OfferText));
  EXPECT_TRUE(shown);
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(RecoveryDialog, OnlyAPressOfRecoverAcceptsCancelEnterEscapeAndTheCloseBoxDecline) {
  TfrmRecovery& dialog = *frmRecovery;
  // Keys go to the window rather than to a button, so the focus decides which button receives
  // them, as with a real keyboard.
  const auto key = [&dialog](Qt::Key k) { QTest::keyClick(dialog.windowHandle(), k); };
  // One Tab moves the focus from Cancel to "Recover..." and a second brings it back, so Enter
  // accepts after one Tab and declines after two. Escape declines even with the focus on
  // "Recover...".
  const struct {
    const char* Name;
    std::function<void()> Answer;
    bool Accepted;
  } ways[] = {
      {"Recover... clicked", [&] { QTest::mouseClick(&dialog.AcceptBtn, Qt::LeftButton); }, true},
      {"Tab, Enter", [&] { key(Qt::Key_Tab), key(Qt::Key_Return); }, true},
      {"Tab, keypad Enter", [&] { key(Qt::Key_Tab), key(Qt::Key_Enter); }, true},
      {"Tab, space", [&] { key(Qt::Key_Tab), key(Qt::Key_Space); }, true},
      {"Enter", [&] { key(Qt::Key_Return); }, false},  // the focus starts on Cancel at every showing
      {"space", [&] { key(Qt::Key_Space); }, false},
      {"Cancel clicked", [&] { QTest::mouseClick(&dialog.DeclineBtn, Qt::LeftButton); }, false},
      {"Tab, Escape", [&] { key(Qt::Key_Tab), key(Qt::Key_Escape); }, false},
      {"Tab, Tab, Enter", [&] { key(Qt::Key_Tab), key(Qt::Key_Tab), key(Qt::Key_Return); }, false},
      {"close box", [&] { dialog.close(); }, false},
  };
  // The rounds share one dialog and their order matters: the plain "Enter" round follows three
  // that left the focus on "Recover...", so it declines only if ShowOffer puts the focus back on
  // Cancel.
  for (const auto& way : ways) {
    bool stillUp = false;
    WhenModal(dialog, [&] {
      // Other characters do nothing.
      for (const char typed : {'r', 'y', '1'}) QTest::keyClick(dialog.windowHandle(), typed);
      QApplication::processEvents();
      // Noted before the answer is given, so a dialog ended by one of the typed characters is
      // caught even if its result happens to match.
      stillUp = dialog.isVisible();
      way.Answer();
    });
    EXPECT_EQ(dialog.ShowOffer("Recover panel?", OfferText), way.Accepted) << way.Name;
    EXPECT_TRUE(stillUp) << way.Name;
    EXPECT_FALSE(dialog.isVisible()) << way.Name;
  }
  EXPECT_EQ(m_runs, 0) << "Enter in the dialog does not reach the main window";
}
