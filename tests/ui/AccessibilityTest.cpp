// What screen readers and the keyboard get of the windows: every control's name and role through
// Qt's accessibility of the real windows, the gauge's value following the gauge, the status line's
// text as its name, the press actions, the access keys and their underlined letters; and the
// pictures scaled smoothly on a screen above 100 %, the icon at every size.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QSet>
#include <QTest>
#include <functional>
#include <string>

#include "UiTestSupport.h"
#include "ui/MsgsUnit.h"
#include "ui/RecoveryUnit.h"
#include "ui/Tutorial.h"
#include "ui/UnitImgs.h"

namespace {

QAccessibleInterface* Accessible(QObject& object) {
  return QAccessible::queryAccessibleInterface(&object);
}

// Every control a screen reader reaches (not hidden, not decorative) under window: the leaves of
// its accessible tree, which are what is read; the panels around them only group.
void ForEachReadControl(QAccessibleInterface* node, const std::function<void(QAccessibleInterface*)>& visit) {
  for (int i = 0; i < node->childCount(); ++i) {
    QAccessibleInterface* child = node->child(i);
    if (child == nullptr || child->state().invisible) continue;
    if (child->childCount() == 0) {
      visit(child);
    } else {
      ForEachReadControl(child, visit);
    }
  }
}

}  // namespace

using Accessibility = UiTest;

TEST_F(Accessibility, EveryControlOfTheMainWindowHasItsNameRoleAndAccessKey) {
  const struct {
    QWidget& Control;
    QAccessible::Role Role;
    const char* Name;
    const char* AccessKey;  // "" for none
  } controls[] = {
      {Form1->Image2, QAccessible::Button, "Start the upgrade", "Alt+S"},
      {Form1->Label3, QAccessible::Link, "Info...", "Alt+I"},
      {Form1->Label4, QAccessible::Link, "Tutorial...", "Alt+T"},
      {Form1->Label5, QAccessible::StaticText, "Com:", ""},
      {Form1->Label2, QAccessible::StaticText, "v. 2.12", ""},
      {Form1->Label1, QAccessible::StatusBar, "Click on the arrow to start...", ""},
      {Form1->Gauge, QAccessible::ProgressBar, "Progress", ""},
      {Form1->Edit1, QAccessible::EditableText, "COM port number", ""},
  };
  for (const auto& control : controls) {
    SCOPED_TRACE(control.Name);
    QAccessibleInterface* accessible = Accessible(control.Control);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), control.Role);
    EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromLatin1(control.Name));
    EXPECT_FALSE(accessible->state().invisible);
    EXPECT_EQ(accessible->text(QAccessible::Accelerator), QString::fromLatin1(control.AccessKey));
    EXPECT_EQ(accessible->parent()->object(), Form1);  // reached from the window
    // What reacts to a click offers it as the press action, with its access key.
    QAccessibleActionInterface* actions = accessible->actionInterface();
    const bool clickable = control.Role == QAccessible::Button || control.Role == QAccessible::Link;
    if (clickable) {
      ASSERT_NE(actions, nullptr);
      EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
      EXPECT_EQ(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
                QStringList{QString::fromLatin1(control.AccessKey)});
    }
  }
  EXPECT_FALSE(Accessible(Form1->Image2)->text(QAccessible::Description).isEmpty());
  EXPECT_TRUE(Accessible(Form1->Label5)->actionInterface()->actionNames().isEmpty());  // "Com:" does nothing
  // "Com:" labels the port field.
  const auto labels = Accessible(Form1->Edit1)->relations(QAccessible::Label);
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels.front().first->object(), &Form1->Label5);
  // The background picture only decorates: left out.
  EXPECT_TRUE(Accessible(Form1->Image1)->state().invisible);
  EXPECT_EQ(Accessible(*Form1)->text(QAccessible::Name), QStringLiteral("Uze Unit Firmware Upgrade"));
}

// Every control a screen reader reaches in any window has a name: a control added without one
// fails here.
TEST_F(Accessibility, EveryReadControlOfEveryWindowIsNamed) {
  frmTutorial->show();
  frmMessages->setWindowTitle(QStringLiteral("Info"));
  frmMessages->MsgLbl.setText(QStringLiteral("A message"));
  frmRecovery->MsgLbl.setText(QStringLiteral("An offer"));
  const struct {
    QWidget* Window;
    int AtLeast;  // controls read, at the least
  } windows[] = {{Form1, 8}, {frmImgs, 8}, {frmMessages, 2}, {frmTutorial, 3}, {frmRecovery, 3}};
  for (const auto& window : windows) {
    SCOPED_TRACE(window.Window->windowTitle().toStdString());
    // Hidden windows report their controls invisible: shown for the look, without a modal loop.
    const bool wasVisible = window.Window->isVisible();
    if (!wasVisible) window.Window->show();
    int read = 0;
    ForEachReadControl(Accessible(*window.Window), [&read](QAccessibleInterface* control) {
      ++read;
      EXPECT_FALSE(control->text(QAccessible::Name).trimmed().isEmpty())
          << control->object()->metaObject()->className() << " at " << control->rect().x() << ", "
          << control->rect().y() << " has no name";
      EXPECT_NE(control->role(), QAccessible::Client) << control->text(QAccessible::Name).toStdString();
    });
    EXPECT_GE(read, window.AtLeast);
    if (!wasVisible) window.Window->hide();
  }
  // The pictures of the jumper instructions by what they show.
  EXPECT_EQ(Accessible(frmImgs->Image1)->role(), QAccessible::Graphic);
  EXPECT_TRUE(Accessible(frmImgs->Image1)->text(QAccessible::Name).contains(QStringLiteral("large models")));
  EXPECT_TRUE(Accessible(frmImgs->Image2)->text(QAccessible::Name).contains(QStringLiteral("small models")));
  EXPECT_EQ(Accessible(frmImgs->SpeedButton1)->role(), QAccessible::Button);
  EXPECT_EQ(Accessible(frmImgs->SpeedButton1)->text(QAccessible::Name), QStringLiteral("Continue..."));
  EXPECT_EQ(Accessible(frmTutorial->Label2)->role(), QAccessible::Link);
  EXPECT_EQ(Accessible(frmTutorial->Label2)->text(QAccessible::Name), QStringLiteral("Start..."));
  EXPECT_EQ(Accessible(frmRecovery->DeclineBtn)->text(QAccessible::Name), QStringLiteral("Cancel"));
}

// The gauge reads as a progress bar whose value is the percentage it shows, whatever the gauge's
// maximum. (Qt tells screen readers of each new percentage only where one listens, on a desktop's
// accessibility bus: not in these tests.)
TEST_F(Accessibility, TheGaugesValueFollowsTheGauge) {
  TGauge& gauge = Form1->Ui().Gauge();
  QAccessibleInterface* accessible = Accessible(Form1->Gauge);
  QAccessibleValueInterface* value = accessible->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->minimumValue().toInt(), 0);
  EXPECT_EQ(value->maximumValue().toInt(), 100);

  const struct {
    int Max, Progress, Percent;
  } steps[] = {{448, 0, 0},     {448, 224, 50}, {448, 225, 50}, {448, 447, 99}, {448, 448, 100},
               {200, 448, 100}, {0, 0, 0},      {714, 1, 0},    {714, 8, 1}};
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.Max) + ", " + std::to_string(step.Progress));
    gauge.SetMax(step.Max);
    gauge.SetProgress(step.Progress);
    EXPECT_EQ(value->currentValue().toInt(), step.Percent);
    EXPECT_EQ(accessible->text(QAccessible::Value), QString::number(step.Percent) + QLatin1Char('%'));
  }
}

// The status line reads as a status bar whose name is its text.
TEST_F(Accessibility, TheStatusLineIsReadAsItsText) {
  Form1->Ui().SetStatusText("Erasing flash...");
  QAccessibleInterface* accessible = Accessible(Form1->Label1);
  EXPECT_EQ(accessible->role(), QAccessible::StatusBar);
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Erasing flash..."));
  EXPECT_EQ(accessible->text(QAccessible::Description), QStringLiteral("What the upgrade is doing"));
}

// A screen reader's press does what a click does, after its request has returned.
TEST_F(Accessibility, PressActionsDoWhatAClickDoes) {
  const QString press = QAccessibleActionInterface::pressAction();
  Accessible(Form1->Image2)->actionInterface()->doAction(press);
  EXPECT_EQ(m_runs, 0);  // not inside the request
  QTRY_COMPARE(m_runs, 1);

  Accessible(Form1->Label4)->actionInterface()->doAction(press);
  QTRY_VERIFY(frmTutorial->isVisible());

  bool noticeShown = false;
  WhenModal(*frmMessages, [&noticeShown] {
    noticeShown = frmMessages->windowTitle() == QStringLiteral("Info");
    frmMessages->SpeedButton1Click();
  });
  Accessible(Form1->Label3)->actionInterface()->doAction(press);
  QTRY_VERIFY(noticeShown);

  frmTutorial->ShowIntro();
  Accessible(frmTutorial->Label2)->actionInterface()->doAction(press);
  QTRY_VERIFY(frmTutorial->Pages().Help2);
}

// Alt+S starts as Enter does, Alt+T opens the tutorial, Alt+I the information notice, with the focus
// in the port field, whose text they leave alone.
TEST_F(Accessibility, AccessKeysDoWhatAClickDoes) {
  ASSERT_TRUE(Form1->Edit1.hasFocus());
  QWindow* window = Form1->windowHandle();
  QTest::keyClick(window, Qt::Key_S, Qt::AltModifier);
  EXPECT_EQ(m_runs, 1);

  QTest::keyClick(window, Qt::Key_T, Qt::AltModifier);
  EXPECT_TRUE(frmTutorial->isVisible());
  Form1->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));

  bool noticeShown = false;
  WhenModal(*frmMessages, [&noticeShown] {
    noticeShown = frmMessages->windowTitle() == QStringLiteral("Info");
    frmMessages->SpeedButton1Click();
  });
  QTest::keyClick(window, Qt::Key_I, Qt::AltModifier);
  EXPECT_TRUE(noticeShown);

  EXPECT_EQ(Form1->Edit1.text(), QStringLiteral("1"));
  EXPECT_EQ(m_runs, 1);  // none of them started anything else
}

// While Alt is held the access keys' letters show underlined, and only they: the first letter of
// "Info..." and of "Tutorial...".
TEST_F(Accessibility, AltShowsTheAccessKeysLetters) {
  QWindow* window = Form1->windowHandle();
  for (TClickLabel* label : {&Form1->Label3, &Form1->Label4}) {
    SCOPED_TRACE(label->text().toStdString());
    const QImage before = label->grab().toImage();
    QTest::keyPress(window, Qt::Key_Alt);
    EXPECT_TRUE(label->ShowsAccessKey());
    const QImage held = label->grab().toImage();
    QTest::keyRelease(window, Qt::Key_Alt);
    EXPECT_FALSE(label->ShowsAccessKey());
    EXPECT_EQ(label->grab().toImage(), before);

    ASSERT_EQ(held.size(), before.size());
    const QFontMetrics metrics(label->font());
    const int firstLetterEnd = metrics.horizontalAdvance(label->text().left(1));
    int changed = 0;
    for (int y = 0; y < held.height(); ++y) {
      for (int x = 0; x < held.width(); ++x) {
        if (held.pixel(x, y) == before.pixel(x, y)) continue;
        ++changed;
        EXPECT_LE(x, firstLetterEnd + 1) << "changed at " << x << ", " << y;
        EXPECT_GE(y, metrics.ascent() - 1) << "changed at " << x << ", " << y;  // under the letter
      }
    }
    EXPECT_GT(changed, 0);
  }
}

// On a screen of 150 % or 200 % the pictures are interpolated: colours between their neighbours'
// appear, which a picture repeated in blocks never has. At 100 % each pixel stays as it is.
TEST_F(Accessibility, PicturesAreScaledSmoothlyAboveOneHundredPercent) {
  for (TPictureView* view : {&Form1->Image2, &frmImgs->Image1}) {
    const QImage picture = view->Picture().toImage().convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> own;
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) own.insert(picture.pixel(x, y));
    }
    for (const double scale : {1.0, 1.5, 2.0}) {
      SCOPED_TRACE(scale);
      QImage shown(QSize(qRound(view->width() * scale), qRound(view->height() * scale)),
                   QImage::Format_ARGB32_Premultiplied);
      shown.setDevicePixelRatio(scale);
      shown.fill(Qt::transparent);
      view->render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
      shown = shown.convertToFormat(QImage::Format_ARGB32);
      int between = 0, opaque = 0;
      for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
          const QRgb pixel = shown.pixel(x, y);
          if (qAlpha(pixel) != 255) continue;
          ++opaque;
          between += !own.contains(pixel);
        }
      }
      ASSERT_GT(opaque, shown.width() * shown.height() / 10);
      if (scale == 1.0) {
        EXPECT_EQ(between, 0);
      } else {
        EXPECT_GT(between, opaque / 100) << between << " of " << opaque;
      }
    }
  }
}

// The windows' icon is drawn at each size the desktops and Windows ask for, not scaled from one.
TEST_F(Accessibility, TheIconComesAtEverySizeFrom16To256) {
  const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
  for (const int size : {16, 20, 24, 32, 40, 48, 64, 96, 128, 256}) {
    EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
  }
  EXPECT_EQ(Form1->windowIcon().availableSizes(), sizes);
}
