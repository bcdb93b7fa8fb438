// The jumper instructions and the tutorial window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "UiTestSupport.h"
#include "ui/Tutorial.h"
#include "ui/UnitImgs.h"

using GuideWindows = UiTest;

TEST_F(GuideWindows, JumperInstructionsHaveTheirPicturesAndSteps) {
  EXPECT_EQ(frmImgs->windowTitle(), QStringLiteral("UZE Unit Firmware Upgrade 2.04"));
  EXPECT_EQ(frmImgs->size(), QSize(806, 454));
  // Equal minimum and maximum sizes are how Qt fixes a window, so the 806 x 454 above stays the
  // only size it can take.
  EXPECT_EQ(frmImgs->minimumSize(), frmImgs->maximumSize()) << "not sizable";
  EXPECT_TRUE(frmImgs->windowFlags().testFlag(Qt::Tool));
  EXPECT_EQ(frmImgs->palette().color(QPalette::Window), QColor(255, 255, 255));

  EXPECT_EQ(frmImgs->Image1.geometry(), QRect(428, 0, 375, 385));
  EXPECT_EQ(frmImgs->Image2.geometry(), QRect(0, 104, 427, 297));
  // One corner pixel stands for the whole surround. An image without an alpha channel reads as 255
  // here, so a picture saved opaque fails even if its corner is white.
  for (const TPictureView* picture : {&frmImgs->Image1, &frmImgs->Image2}) {
    EXPECT_EQ(qAlpha(picture->Picture().toImage().pixel(0, 0)), 0) << "white around the board is transparent";
  }

  const struct {
    const char* Name;
    // A reference to the live widget, so the loop below reads the window itself and not a copy.
    TStaticText& Text;
    QRect Place;
    const char* Content;
    bool Bold;
  } rows[] = {
      {"StaticText2", frmImgs->StaticText2, {84, 4, 119, 20}, "Follow next steps:", true},
      {"StaticText1", frmImgs->StaticText1, {84, 24, 111, 20}, "- Turn off the panel", false},
      {"StaticText3", frmImgs->StaticText3, {84, 44, 197, 20}, "- Put on jumpers PRG and SERV", false},
      {"StaticText4", frmImgs->StaticText4, {84, 64, 123, 20}, "- Power on the panel", false},
      {"StaticText5",
       frmImgs->StaticText5,
       {84, 84, 255, 20},
       "- Click on \"Continue...\" button (press Enter)",
       false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.Text.geometry(), row.Place) << row.Name;
    EXPECT_EQ(row.Text.Text(), QString::fromLatin1(row.Content)) << row.Name;
    EXPECT_EQ(row.Text.font().pixelSize(), 13) << row.Name;
    EXPECT_EQ(row.Text.font().bold(), row.Bold) << row.Name;
    EXPECT_EQ(row.Text.Color(), QColor(0, 0, 128)) << row.Name;
  }
  // Centred to the pixel: 806 - 105 leaves 701, which is 350 on the left and 351 on the right.
  EXPECT_EQ(frmImgs->SpeedButton1.geometry(), QRect(350, 416, 105, 33));
  EXPECT_EQ(frmImgs->SpeedButton1.text(), QStringLiteral("Continue..."));
  EXPECT_EQ(frmImgs->SpeedButton1.font().pixelSize(), 19);
  // Without focus the button cannot take Enter as its own key press; the test below sends that key
  // to the window instead.
  EXPECT_EQ(frmImgs->SpeedButton1.focusPolicy(), Qt::NoFocus);
}

TEST_F(GuideWindows, JumperInstructionsCloseByContinueEnterOrCloseBoxButNotEscape) {
  const struct {
    const char* Name;
    std::function<void()> Close;
  } ways[] = {
      {"Continue...", [] { QTest::mouseClick(&frmImgs->SpeedButton1, Qt::LeftButton); }},
      {"Enter", [] { QTest::keyClick(frmImgs->windowHandle(), Qt::Key_Return); }},
      {"close box", [] { frmImgs->close(); }},
  };
  for (const auto& way : ways) {
    // Starts false, so the check after the call also fails if the action below never ran.
    bool stillUpAfterEscape = false;
    // The action has to be in place before ShowJumperInstructions is called, because it is what
    // closes the window while that call is still under way. It may capture the loop's locals by
    // reference, as they outlive the call.
    WhenModal(*frmImgs, [&] {
      QTest::keyClick(frmImgs->windowHandle(), Qt::Key_Escape);
      // Lets anything Escape may have queued take effect first, or a window about to close would
      // still count as visible.
      QApplication::processEvents();
      stillUpAfterEscape = frmImgs->isVisible();
      way.Close();
    });
    Form1->Ui().ShowJumperInstructions();
    EXPECT_TRUE(stillUpAfterEscape) << way.Name;
    EXPECT_FALSE(frmImgs->isVisible()) << way.Name;
  }
  // None of the three ways of closing, nor Escape, may start an upgrade.
  EXPECT_EQ(m_runs, 0);
}

TEST_F(GuideWindows, TutorialHasItsFrameStripAndPages) {
  EXPECT_EQ(frmTutorial->windowTitle(), QStringLiteral("Tutorial"));
  EXPECT_EQ(frmTutorial->size(), QSize(212, 291));
  EXPECT_TRUE(frmTutorial->windowFlags().testFlag(Qt::Tool));
  EXPECT_EQ(frmTutorial->Label2.text(), QStringLiteral("Start..."));
  EXPECT_EQ(frmTutorial->Label2.geometry(), QRect(67, 4, 59, 22));
  EXPECT_EQ(frmTutorial->Label2.font().pixelSize(), 19);
  EXPECT_EQ(frmTutorial->Label2.cursor().shape(), Qt::PointingHandCursor);

  const struct {
    const char* Name;
    // Relative to the label's parent, which is why STEP 1 and STEP 3 can both stand at (3, 0).
    QRect Place;
    const char* Text;
    bool Bold;
  } labels[] = {
      {"Help1_1Lbl",
       {3, 34, 189, 112},
       "This software has been expressly developed to perform firmware upgrade on UZE Unit series panels.",
       false},
      {"Help1_2Lbl", {3, 158, 189, 53}, "This tutorial will guide you trough the upgrade pocess.", false},
      {"Help2_1Lbl", {3, 0, 189, 17}, "STEP 1", true},
      {"Help2_3Lbl",
       {3, 28, 189, 57},
       "Power on the panel with a full charged battery to avoid power loss during the upgrade process.",
       false},
      {"Help2_2Lbl",
       {3, 88, 189, 49},
       "Connect serial cable to the DB9 connector on panel motherboard.",
       false},
      {"Label6",
       {-1, 140, 189, 81},
       "Before starting the upgrade, save current panel configuration using UZE Unit software contained in "
       "Corvane Vivavuva Suite.",
       false},
      {"Help2_4Lbl", {3, 236, 189, 33}, "Click on yellow arrow to start (or press Enter)", false},
      {"Label3", {3, 0, 189, 17}, "STEP 3", true},
      {"Label4", {3, 76, 189, 49}, "Wait for the software to complete update operations.", false},
      {"Label5", {3, 136, 189, 33}, "Do not disconnect or power off the panel during this process!", false},
  };
  for (const auto& row : labels) {
    const auto* label = frmTutorial->findChild<QLabel*>(QString::fromLatin1(row.Name));
    // Stops the test on a missing name, since the checks after it dereference the pointer.
    ASSERT_NE(label, nullptr) << row.Name;
    EXPECT_EQ(label->geometry(), row.Place) << row.Name;
    EXPECT_EQ(label->text(), QString::fromLatin1(row.Text)) << row.Name;
    EXPECT_EQ(label->font().bold(), row.Bold) << row.Name;
    EXPECT_TRUE(label->wordWrap()) << row.Name;
    EXPECT_TRUE(label->alignment().testFlag(Qt::AlignHCenter)) << row.Name;
  }
  // The pages are stacked STEP 1, STEP 3, intro from the bottom.
  const QObjectList& stacking = frmTutorial->Panel1.children();
  // Qt keeps sibling widgets in stacking order in children(), the topmost last, so a smaller index
  // lies further down.
  EXPECT_LT(stacking.indexOf(&frmTutorial->Help2Pnl), stacking.indexOf(&frmTutorial->Help4Pnl));
  EXPECT_LT(stacking.indexOf(&frmTutorial->Help4Pnl), stacking.indexOf(&frmTutorial->Help1Pnl));
}

TEST_F(GuideWindows, TutorialShowsTheTopmostPageOverTheInteriorTheStripLeaves) {
  TUpgradeUi& ui = Form1->Ui();
  ui.ShowTutorial();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frmTutorial));
  const struct {
    const char* Name;
    std::function<void()> Switch;
    QWidget* Page;
    bool Strip;
  } rows[] = {
      {"STEP 1 at start", [&] { ui.TutorialStep1AtStart(); }, &frmTutorial->Help2Pnl, false},
      {"STEP 3", [&] { ui.TutorialStep3(); }, &frmTutorial->Help4Pnl, false},
      {"intro", [&] { ui.TutorialIntro(); }, &frmTutorial->Help1Pnl, true},
  };
  for (const auto& row : rows) {
    // Made anew for each row and before the switch, so paints left from the previous page do not
    // count. No events are processed before the count is read, so a merely scheduled update would
    // leave it at 0.
    TPaintCounter paints(*row.Page);
    row.Switch();
    EXPECT_GE(paints.Count, 1) << row.Name << ": drawn before the switch returned";
    EXPECT_TRUE(frmTutorial->isVisible()) << row.Name;
    // In Panel1's coordinates: the page's left edge 8 plus half its width of 196, and 100 below
    // its top. That is (106, 108), inside the page at either height.
    const QPoint centre(8 + 98, 8 + 100);
    EXPECT_EQ(frmTutorial->Panel1.childAt(centre)->window(), frmTutorial) << row.Name;
    // childAt gives the deepest widget, which may be a label on the page, so the loop climbs until
    // it reaches the direct child of Panel1.
    QWidget* shown = frmTutorial->Panel1.childAt(centre);
    while (shown && shown->parentWidget() != &frmTutorial->Panel1) shown = shown->parentWidget();
    EXPECT_EQ(shown, row.Page) << row.Name;
    EXPECT_EQ(frmTutorial->PnlBottom.isVisibleTo(frmTutorial), row.Strip) << row.Name;
    // The page gives up exactly the strip's 30 pixels: 275 - 30 = 245.
    EXPECT_EQ(row.Page->geometry(), QRect(8, 8, 196, row.Strip ? 245 : 275)) << row.Name;
  }
  // The strip starts where the intro page ends, 8 + 245 = 253, and 253 + 30 plus the margin of 8
  // makes the window's height of 291.
  EXPECT_EQ(frmTutorial->PnlBottom.geometry(), QRect(8, 253, 196, 30));

  // The last line of STEP 1 is whole while the strip is hidden, as it always is on that page.
  ui.TutorialStep1AtStart();
  const auto* lastLine = frmTutorial->findChild<QLabel*>(QStringLiteral("Help2_4Lbl"));
  // QRect::bottom() is top + height - 1, here 236 + 33 - 1 = 268, hence the + 1.
  EXPECT_EQ(lastLine->geometry().bottom() + 1, 269);
  // Fits the 275 of a page without the strip; at 245 the label would be cut off.
  EXPECT_LE(lastLine->geometry().bottom(), frmTutorial->Help2Pnl.height());
}

TEST_F(GuideWindows, StartSwitchesToStep1AndGivesTheFocusToTheMainWindow) {
  // This is the main window's Label4, not the tutorial's label of the same name in the table
  // above.
  QTest::mouseClick(&Form1->Label4, Qt::LeftButton);
  frmTutorial->activateWindow();
  // With the tutorial active first, the later wait for Form1 can only succeed if the click on
  // "Start..." moves the activation.
  ASSERT_TRUE(QTest::qWaitForWindowActive(frmTutorial));
  QTest::mouseClick(&frmTutorial->Label2, Qt::LeftButton);
  EXPECT_EQ(frmTutorial->Pages().Shown(), TTutorialPage::Step1);
  EXPECT_FALSE(frmTutorial->PnlBottom.isVisibleTo(frmTutorial));
  // Enter must not be typed before the main window is active, or the key could still go to the
  // tutorial.
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
  Type(Qt::Key_Return);
  EXPECT_EQ(m_runs, 1) << "Enter then starts the upgrade from the main window";
}
