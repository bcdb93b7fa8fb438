// The main window: program start, its controls, the port number field, start requests, the
// information notice, the tutorial link, and what the upgrade procedures do through it.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "UiTestSupport.h"
#include "hooks/AppHooks.h"
#include "serial/Ports.h"
#include "ui/MsgsUnit.h"
#include "ui/Tutorial.h"
#include "ui/UnitImgs.h"

namespace {
// The idle colour. The labels, the status line after Timer2 and the gauge's full bar are all
// compared with this one value, so a change here moves every such expectation together.
const QColor Navy(0, 0, 128);

// Latin-1 turns each byte into one character, so the literals handed to this must stay ASCII or
// Latin-1. A UTF-8 letter of two bytes would arrive as two wrong characters and match nothing.
QString Text(const char* text) {
  return QString::fromLatin1(text);
}
}  // namespace

using MainWindow = UiTest;

TEST_F(MainWindow, ProgramStartCreatesTheFourWindowsWithOnlyTheMainWindowShown) {
  EXPECT_EQ(QCoreApplication::applicationName(), Text("UZE Unit Firmware Upgrade 2.11"));
  ASSERT_TRUE(Form1 && frmImgs && frmMessages && frmTutorial);
  EXPECT_TRUE(Form1->isVisible());
  EXPECT_FALSE(frmImgs->isVisible());
  EXPECT_FALSE(frmMessages->isVisible());
  EXPECT_FALSE(frmTutorial->isVisible());

  // Creating the main window marks the port closed.
  m_program.reset();
  // A made-up, non-negative handle, so that the check below can pass only if creating the program
  // again wrote the field. It is set after the old program is gone, which keeps that program's
  // teardown from seeing it.
  PanelComm.Handle = 7;
  m_program = std::make_unique<TProgram>();
  EXPECT_LT(PanelComm.Handle, 0);
}

// The installed desktop entry names the tool by its title, and its windows by their class on X11
// (the application's name); on Wayland the desktop entry's own name ties the windows to it.
TEST_F(MainWindow, DesktopEntryCarriesTheApplicationTitle) {
  const std::filesystem::path path = UZE_DESKTOP_FILE;
  std::ifstream file(path);
  ASSERT_TRUE(file) << path;
  std::map<std::string, std::string> entry;
  std::string group, line;
  // A small reader for the entry file: a line starting with '[' switches the group, and only keys
  // under [Desktop Entry] are kept, since other groups may use the same key names. Blank lines and
  // '#' lines are skipped, and anything else in the group must hold a '='.
  while (std::getline(file, line)) {
    if (line.starts_with('[')) {
      group = line;
    } else if (group == "[Desktop Entry]" && !line.empty() && !line.starts_with('#')) {
      // Split at the first '=', so a value may itself contain further ones.
      const auto equals = line.find('=');
      ASSERT_NE(equals, std::string::npos) << line;
      // emplace keeps the first value and reports false for a key that is already there, so a
      // doubled key fails here instead of quietly replacing the earlier one.
      EXPECT_TRUE(entry.emplace(line.substr(0, equals), line.substr(equals + 1)).second) << "twice: " << line;
    }
  }
  const std::string title = "UZE Unit Firmware Upgrade 2.11";
  // operator[] yields an empty string for a key the file lacks, so a missing key shows up as a
  // mismatch and not as a crash.
  EXPECT_EQ(entry["Name"], title);
  EXPECT_EQ(entry["StartupWMClass"], title);
  EXPECT_EQ(QCoreApplication::applicationName().toStdString(), title) << "the class of the windows on X11";
  // The application's desktop file name carries no suffix, hence the ".desktop" added before it is
  // compared with the file's name.
  EXPECT_EQ(QGuiApplication::desktopFileName().toStdString() + ".desktop", path.filename().string());
  EXPECT_EQ(entry["Exec"], UZE_PROGRAM_NAME);
  EXPECT_EQ(entry["Icon"], QGuiApplication::desktopFileName().toStdString()) << "installed under that name";
  EXPECT_EQ(entry["Type"], "Application");
}

TEST_F(MainWindow, HasItsControlsWhereTheyBelong) {
  EXPECT_EQ(Form1->windowTitle(), Text("Uze Unit Firmware Upgrade"));
  EXPECT_EQ(Form1->size(), QSize(240, 145));
  EXPECT_EQ(Form1->minimumSize(), Form1->maximumSize()) << "not resizable";

  // The rows refer to the live controls and their order is part of the test: the loop below
  // requires each control to be stacked above the one before. A new control belongs at its place
  // in the painting order, not simply at the end.
  const struct {
    const char* Name;
    QWidget& Control;
    QRect Place;
  } rows[] = {
      {"Image1", Form1->Image1, {0, 0, 240, 145}},  {"Gauge", Form1->Gauge, {9, 63, 221, 17}},
      {"Image2", Form1->Image2, {20, 67, 200, 59}}, {"Label2", Form1->Label2, {204, 124, 33, 14}},
      {"Label3", Form1->Label3, {8, 4, 36, 16}},    {"Label4", Form1->Label4, {112, 4, 61, 16}},
      {"Label5", Form1->Label5, {112, 24, 33, 16}}, {"Label1", Form1->Label1, {9, 43, 221, 17}},
      {"Edit1", Form1->Edit1, {156, 24, 33, 17}},
  };
  // Painting order, bottom to top, is the order of the rows.
  const QObjectList& stacking = Form1->children();
  // Qt keeps sibling widgets in children() from bottom to top. Starting from -1 also catches a
  // control that is no direct child of the window: indexOf then gives -1, which is not greater
  // than -1, so even the first row would fail.
  qsizetype previous = -1;
  for (const auto& row : rows) {
    EXPECT_EQ(row.Control.geometry(), row.Place) << row.Name;
    const qsizetype position = stacking.indexOf(&row.Control);
    EXPECT_GT(position, previous) << row.Name << " lies above the controls before it";
    previous = position;
  }

  const struct {
    const char* Name;
    QLabel& Label;
    const char* Text;
    int PixelSize;
    Qt::CursorShape Cursor;
  } labels[] = {
      {"Label2", Form1->Label2, "v. 2.12", 11, Qt::ArrowCursor},
      {"Label3", Form1->Label3, "Info...", 13, Qt::PointingHandCursor},
      {"Label4", Form1->Label4, "Tutorial...", 13, Qt::PointingHandCursor},
      {"Label5", Form1->Label5, "Com:", 13, Qt::PointingHandCursor},
  };
  for (const auto& row : labels) {
    EXPECT_EQ(row.Label.text(), Text(row.Text)) << row.Name;
    EXPECT_EQ(row.Label.font().pixelSize(), row.PixelSize) << row.Name;
    EXPECT_TRUE(row.Label.font().bold()) << row.Name;
    // QFontInfo tells which font is really used, while font() would only repeat the requested
    // name. The check therefore fails on a machine where Liberation Sans is not installed and
    // another font steps in.
    EXPECT_EQ(QFontInfo(row.Label.font()).family(), Text("Liberation Sans")) << row.Name;
    EXPECT_EQ(row.Label.palette().color(QPalette::WindowText), Navy) << row.Name;
    EXPECT_FALSE(row.Label.autoFillBackground()) << row.Name << " is transparent";
    EXPECT_EQ(row.Label.cursor().shape(), row.Cursor) << row.Name;
  }
  EXPECT_EQ(Form1->Image2.cursor().shape(), Qt::PointingHandCursor);

  EXPECT_EQ(Form1->Label1.Text(), Text("Click on the arrow to start..."));
  EXPECT_EQ(Form1->Label1.Color(), Navy);
  EXPECT_EQ(Form1->Label1.font().pixelSize(), 13);
  EXPECT_TRUE(Form1->Label1.font().bold());
  EXPECT_EQ(Form1->Edit1.text(), Text("1"));
  EXPECT_EQ(Form1->Edit1.font().pixelSize(), 11);
  EXPECT_EQ(Form1->Gauge.Max(), 100);
  EXPECT_EQ(Form1->Gauge.Progress(), 0);
  EXPECT_EQ(Form1->Timer2.interval(), 5000);
  EXPECT_FALSE(Form1->Timer2.isActive());
}

TEST_F(MainWindow, PicturesHaveTheirSizesAndWhiteIsTransparentInTheArrow) {
  const QImage background = Form1->Image1.Picture().toImage();
  // Two rows fewer than the 145 of the control that holds the picture.
  EXPECT_EQ(background.size(), QSize(240, 143));
  EXPECT_FALSE(background.hasAlphaChannel());

  const QImage arrow = Form1->Image2.Picture().toImage();
  ASSERT_EQ(arrow.size(), QSize(200, 59));
  EXPECT_EQ(QImage(":/pictures/arrow.bmp").format(), QImage::Format_Indexed8) << "256 colours";
  // RGB32 gives plain colour values in place of palette lookups. Its top byte is 0xFF, so RGB_MASK
  // removes it below: a white pixel reads 0xFFFFFFFF and becomes 0xFFFFFF. Only exact white
  // counts; 0xFEFEFE must stay opaque.
  const QImage source = QImage(":/pictures/arrow.bmp").convertToFormat(QImage::Format_RGB32);
  int transparent = 0, opaque = 0;
  for (int y = 0; y < source.height(); ++y) {
    for (int x = 0; x < source.width(); ++x) {
      const bool white = (source.pixel(x, y) & RGB_MASK) == 0xFFFFFF;
      const int alpha = qAlpha(arrow.pixel(x, y));
      EXPECT_EQ(alpha, white ? 0 : 255) << x << "," << y;
      (white ? transparent : opaque)++;
    }
  }
  // Both kinds must occur, otherwise a picture all white or without white would pass the loop
  // without testing one of the two cases.
  EXPECT_GT(transparent, 0);
  EXPECT_GT(opaque, 0);
  // The arrow covers the lower 13 rows of the gauge; the gauge must show through there.
  for (int y = 0; y < 13; ++y) EXPECT_EQ(qAlpha(arrow.pixel(100, y)), 0) << y;

  // On screen the gauge shows through the white of the arrow picture.
  Form1->Gauge.SetProgress(100);
  Form1->Gauge.RepaintNow();
  const QImage window = Form1->grab().toImage();
  // The point (120, 72) lies inside the gauge (x 9 to 229, y 63 to 79) and inside the arrow, whose
  // corner is at (20, 67). It is the arrow's pixel (100, 5), one of those just found transparent,
  // so the colour seen must come from the gauge.
  EXPECT_EQ(window.pixelColor(120, 72), Navy) << "the full bar beneath the arrow's white top rows";
}

TEST_F(MainWindow, PortFieldClampsItsNumber) {
  // Values below 1 become 1 and values above 64 become 64. Leading zeros survive in "007", but
  // "064" comes out as "64". "99999999999" does not fit a 32-bit integer and stays as typed
  // instead of being cut to 64.
  const struct {
    const char* Set;
    const char* Becomes;
  } rows[] = {
      {"0", "1"},   {"64", "64"},   {"65", "64"},
      {"99", "64"}, {"100", "64"},  {"064", "64"},
      {"1", "1"},   {"-5", "1"},    {"007", "007"},
      {"", ""},     {"abc", "abc"}, {"99999999999", "99999999999"},  // not a number: left as it is
  };
  for (const auto& row : rows) {
    // Each row starts from a valid text that no row uses, so the second setText is a real change
    // whatever the row before left behind. QLineEdit reports no change when the same text is set
    // again.
    Form1->Edit1.setText(Text("5"));
    Form1->Edit1.setText(Text(row.Set));
    EXPECT_EQ(Form1->Edit1.text(), Text(row.Becomes)) << "\"" << row.Set << "\"";
  }
  Form1->Edit1.setText(QString());
  EXPECT_EQ(Form1->Ui().PortText(), "") << "the procedures read the empty field (and use port 1)";
}

TEST_F(MainWindow, PortFieldTakesOnlyDigitsAndBackspace) {
  // '\b' stands for Backspace and '\r' for Enter. The clamp acts on each keystroke: in "65" the 6
  // is accepted and the 5 makes 65, which turns into 64, while a lone 0 becomes 1 at once. "4\r2"
  // shows that the field still takes digits after a run, ending at 42.
  const struct {
    const char* Typed;
    const char* Becomes;
    int Runs;
  } rows[] = {
      {"1a2", "12", 0}, {"+-. xZ", "", 0}, {"65", "64", 0}, {"0", "1", 0},
      {"12\b", "1", 0}, {"3\b\b", "", 0},  {"7\r", "7", 1}, {"4\r2", "42", 1},
  };
  // The keys reach whatever has the focus, so without this the rows could fail, or pass, for the
  // wrong reason.
  ASSERT_EQ(QApplication::focusWidget(), &Form1->Edit1);
  for (const auto& row : rows) {
    Form1->Edit1.clear();
    m_runs = 0;
    Type(row.Typed);
    EXPECT_EQ(Form1->Edit1.text(), Text(row.Becomes)) << ::testing::PrintToString(row.Typed);
    EXPECT_EQ(m_runs, row.Runs) << ::testing::PrintToString(row.Typed);
  }
}

// A key press as a platform sends it: its key, its modifiers and the text attached to it.
struct TKeyPress {
  Qt::Key Key;
  Qt::KeyboardModifiers Modifiers;
  // Empty when the platform attaches no character. Delete occurs both ways below, and the field
  // must treat the two alike.
  QString Text;
};

// Sends press and release to the active window's native window, so the key takes the usual way
// through shortcuts and focus. QTest::keyClick would derive the text from the key by itself; here
// the text is given, which is what lets a test imitate one platform. A window must be active,
// since its pointer is used unchecked.
void Press(const TKeyPress& key) {
  QTest::sendKeyEvent(QTest::Click, QApplication::activeWindow()->windowHandle(), key.Key, key.Text,
                      key.Modifiers);
}

TKeyPress Plain(Qt::Key key) {
  return {key, Qt::NoModifier, QString()};
}
TKeyPress Shifted(Qt::Key key) {
  return {key, Qt::ShiftModifier, QString()};
}
// Takes '0' to '9' only. For '7' the key is Key_0 + 7, which is Key_7, and the text is "7".
TKeyPress Digit(char digit) {
  return {static_cast<Qt::Key>(Qt::Key_0 + (digit - '0')), Qt::NoModifier, QString(QLatin1Char(digit))};
}
// X11 sends Delete with the character 0x7F, Backspace with 0x08 and Escape with 0x1B.
const TKeyPress DeleteX11{Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7f")};
const TKeyPress Backspace{Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b")};
const TKeyPress Escape{Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b")};
// Ctrl with a letter: X11 attaches the control character (Ctrl+C: 0x03), other platforms the letter.
TKeyPress CtrlX11(Qt::Key letter) {
  // The letter keys are consecutive, so the distance from A plus 1 is the control character: for C
  // that is 2 + 1 = 3. Valid for Key_A to Key_Z only.
  return {letter, Qt::ControlModifier, QString(QChar(static_cast<char16_t>(letter - Qt::Key_A + 1)))};
}
TKeyPress CtrlLetter(Qt::Key letter) {
  // The same distance counted from 'a': for C it is 2 + 97 = 99, the letter 'c'.
  return {letter, Qt::ControlModifier, QString(QChar(static_cast<char16_t>(letter - Qt::Key_A + 'a')))};
}

TEST_F(MainWindow, PortFieldEditsWithDeleteArrowsSelectionAndTheClipboard) {
  // The numbers are picked so that each result lies within 1 to 64 and the clamp cannot disguise
  // an editing fault. In "Cut and paste elsewhere", Shift+Left selects the 2 of 42, the cut leaves
  // 4, Home moves to the front and the paste gives 24. In the copy rows, End drops the selection
  // first, so the paste adds to the 4 instead of replacing it.
  const struct {
    const char* Name;
    const char* Start;  // typed first; the cursor is then at the end
    std::vector<TKeyPress> Keys;
    const char* Becomes;
  } rows[] = {
      {"Delete as X11 sends it", "42", {Plain(Qt::Key_Home), DeleteX11}, "2"},
      {"Delete without a character", "42", {Plain(Qt::Key_Home), Plain(Qt::Key_Delete)}, "2"},
      {"Delete after Left", "42", {Plain(Qt::Key_Left), DeleteX11}, "4"},
      {"Backspace after Home and Right", "42", {Plain(Qt::Key_Home), Plain(Qt::Key_Right), Backspace}, "2"},
      {"Delete at the end does nothing", "42", {Plain(Qt::Key_End), DeleteX11}, "42"},
      {"Shift+Home selects, Delete removes", "42", {Shifted(Qt::Key_Home), DeleteX11}, ""},
      {"Shift+Left selects, a digit replaces", "42", {Shifted(Qt::Key_Left), Digit('7')}, "47"},
      {"Select all (X11) and Delete", "42", {CtrlX11(Qt::Key_A), DeleteX11}, ""},
      {"Select all (letter) and Delete", "42", {CtrlLetter(Qt::Key_A), Plain(Qt::Key_Delete)}, ""},
      {"Copy and paste (X11)",
       "4",
       {CtrlX11(Qt::Key_A), CtrlX11(Qt::Key_C), Plain(Qt::Key_End), CtrlX11(Qt::Key_V)},
       "44"},
      {"Copy and paste (letter)",
       "4",
       {CtrlLetter(Qt::Key_A), CtrlLetter(Qt::Key_C), Plain(Qt::Key_End), CtrlLetter(Qt::Key_V)},
       "44"},
      {"Cut and paste elsewhere",
       "42",
       {Shifted(Qt::Key_Left), CtrlX11(Qt::Key_X), Plain(Qt::Key_Home), CtrlX11(Qt::Key_V)},
       "24"},
      {"Undo", "42", {Backspace, CtrlX11(Qt::Key_Z)}, "42"},
      {"Escape changes nothing", "42", {Escape}, "42"},
  };
  ASSERT_EQ(QApplication::focusWidget(), &Form1->Edit1);
  for (const auto& row : rows) {
    Form1->Edit1.clear();
    // The clipboard outlives a row. Emptied here, it can only supply what the same row copied or
    // cut.
    QGuiApplication::clipboard()->clear();
    Type(row.Start);
    m_runs = 0;
    for (const TKeyPress& key : row.Keys) Press(key);
    EXPECT_EQ(Form1->Edit1.text(), Text(row.Becomes)) << row.Name;
    EXPECT_EQ(m_runs, 0) << row.Name;
  }
}

TEST_F(MainWindow, EnterOrTheArrowStartsExactlyOneRunWhateverHasTheFocus) {
  const struct {
    const char* Name;
    bool FieldFocused;
    std::function<void()> Request;
  } rows[] = {
      {"Enter in the port field", true, [] { Type(Qt::Key_Return); }},
      {"keypad Enter in the port field", true, [] { Type(Qt::Key_Enter); }},
      {"Enter with no control focused", false, [] { Type(Qt::Key_Return); }},
      {"arrow click", true, [] { QTest::mouseClick(&Form1->Image2, Qt::LeftButton, {}, QPoint(100, 35)); }},
  };
  for (const auto& row : rows) {
    if (row.FieldFocused) {
      Form1->Edit1.setFocus();
    } else {
      Form1->Edit1.clearFocus();
    }
    // Confirms that the focus really changed; otherwise the row would repeat the other case under
    // a wrong name.
    ASSERT_EQ(QApplication::focusWidget() == &Form1->Edit1, row.FieldFocused) << row.Name;
    m_runs = 0;
    row.Request();
    EXPECT_EQ(m_runs, 1) << row.Name;
  }

  // Clicks elsewhere start nothing; "Com:" does nothing at all.
  m_runs = 0;
  QTest::mouseClick(&Form1->Label5, Qt::LeftButton);
  QTest::mouseClick(&Form1->Label1, Qt::LeftButton);
  QTest::mouseClick(&Form1->Gauge, Qt::LeftButton, {}, QPoint(5, 3));
  EXPECT_EQ(m_runs, 0);
  // The links beside "Com:" open a modal notice and the tutorial, so both are checked to have
  // stayed away.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(frmTutorial->isVisible());
}

TEST_F(MainWindow, StartRequestsDuringARunAreIgnoredNotQueued) {
  // This action replaces the counting one and makes further requests from inside the run: Enter, a
  // click on the arrow, and the handler called directly, which must refuse by itself without help
  // from the controls.
  Form1->RunUpgradeAction = [this](TUpgradeUi&) {
    const int run = ++m_runs;
    EXPECT_TRUE(Form1->UpgradeRunning());
    Type(Qt::Key_Return);
    QTest::mouseClick(&Form1->Image2, Qt::LeftButton, {}, QPoint(100, 35));
    Form1->BitBtn1Click();
    // Delivers whatever events are waiting, so a request that had been posted for later would
    // start its run here and raise the count above this run's number.
    ProcessMessages();
    EXPECT_EQ(m_runs, run) << "no second run inside the first";
  };
  Type(Qt::Key_Return);
  // The same check after the run, when nothing blocks a kept request any more.
  QApplication::processEvents();
  EXPECT_EQ(m_runs, 1) << "nothing was kept for later";
  EXPECT_FALSE(Form1->UpgradeRunning());

  Type(Qt::Key_Return);
  EXPECT_EQ(m_runs, 2) << "the next request after the run starts one";
}

TEST_F(MainWindow, ClosingDuringARunTakesEffectWhenTheRunReturns) {
  // Noted inside the run and checked after it, because the window's state changes once the run
  // returns.
  bool visibleAfterClose = false;
  Form1->RunUpgradeAction = [&](TUpgradeUi& ui) {
    // Opened so that the checks below can show the tutorial going away together with the main
    // window.
    ui.ShowTutorial();
    Form1->close();
    ProcessMessages();
    visibleAfterClose = Form1->isVisible();
    ui.SetStatusText("Still running");  // the window and its controls are still there
    ui.RepaintStatus();
  };
  // The run happens inside the handling of this key, so the call returns only after the run has
  // ended and the delayed close has taken effect.
  Type(Qt::Key_Return);
  EXPECT_TRUE(visibleAfterClose);
  EXPECT_FALSE(Form1->isVisible()) << "closed once the run returned";
  EXPECT_FALSE(frmTutorial->isVisible());

  // Without a run the window closes at once.
  Form1->show();
  Form1->close();
  EXPECT_FALSE(Form1->isVisible());
}

TEST_F(MainWindow, InfoShowsTheInformationNotice) {
  const QString expected = Text(
      "General informations on UZE Unit Firmware Upgrade:\n\n"
      "-Save panel's configuration with UZE Unit software contained in Corvane Vivavuva Suite before "
      "proceding "
      "with the upgrade\n\n"
      "-Be sure to correctly supply power to the panel during the upgrade (connect the panel to a "
      "full-charged "
      "battery)\n\n");
  // The notice is stored with '\r' where the label shows '\n'. The replacement is one for one, so
  // each "\n\n" is compared as "\r\r"; it works on a copy because expected is needed unchanged for
  // the label.
  EXPECT_EQ(QString::fromStdString(InfoNotice), QString(expected).replace('\n', '\r'))
      << "paragraphs separated by two carriage returns";

  bool shown = false;
  // Arranged before the click, since the click returns only when the notice has closed. The action
  // must therefore close it, and the flag proves that the action ran and its checks were not
  // skipped.
  WhenModal(*frmMessages, [&] {
    shown = true;
    EXPECT_EQ(frmMessages->windowTitle(), Text("Info"));
    EXPECT_EQ(frmMessages->MsgLbl.text(), expected);
    EXPECT_EQ(frmMessages->frameGeometry().height(), 280);
    QTest::mouseClick(&frmMessages->SpeedButton1, Qt::LeftButton);
  });
  QTest::mouseClick(&Form1->Label3, Qt::LeftButton);
  EXPECT_TRUE(shown);
  EXPECT_FALSE(frmMessages->isVisible());
  EXPECT_EQ(m_runs, 0);
}

TEST_F(MainWindow, TutorialLinkShowsTheTutorialBesideTheWindowAndKeepsTheFocus) {
  Form1->move(100, 120);
  // Put somewhere else first, so that the position below can only come from the link. Left plus
  // width is the first column beyond the main window: without a frame, 100 + 240 = 340, at top
  // 120.
  frmTutorial->move(5, 6);
  QTest::mouseClick(&Form1->Label4, Qt::LeftButton);
  EXPECT_TRUE(frmTutorial->isVisible());
  EXPECT_EQ(
      frmTutorial->frameGeometry().topLeft(),
      QPoint(Form1->frameGeometry().left() + Form1->frameGeometry().width(), Form1->frameGeometry().top()));
  EXPECT_EQ(frmTutorial->Pages().Shown(), TTutorialPage::Intro);
  // Activation arrives through the event loop, and there is no focus widget to compare until the
  // main window is active again.
  EXPECT_TRUE(QTest::qWaitForWindowActive(Form1));
  EXPECT_EQ(QApplication::focusWidget(), &Form1->Edit1);
}

TEST_F(MainWindow, PortFieldToolTipNamesTheDeviceOfTheNumber) {
  namespace fs = std::filesystem;
  // The process number keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("uze-ui-ports-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::create_symlink("/dev/null", dir / "com3");
  // Needs a name: an unnamed object would be destroyed at the end of this line, before the lookups
  // below.
  const TScopedEnv portDir("UZE_PORT_DIR", dir.string());

  // /dev/null is a device but no serial port: the tooltip says what the number names and why it
  // will not do.
  const auto notSerial = [&dir](const char* com) {
    // The parameter is the link's name. Skipping its first three characters turns "com3" into "3"
    // for %1, and the second arg fills both places marked %2 with the path.
    const QString path = QString::fromStdString((dir / com).string());
    return QStringLiteral(
               "COM %1 is %2 (/dev/null)\nNot a serial device: %2 is a device that is no terminal.")
        .arg(QString::fromLatin1(com + 3))
        .arg(path);
  };
  // The port's state is read when the tooltip is about to show, never while the number is typed:
  // finding it out opens the device, which on a real port can move its modem lines.
  const auto shownToolTip = [] {
    // sendEvent handles the event before it returns, so the text read next is the one made for
    // this request.
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), Form1->Edit1.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&Form1->Edit1, &help);
    return Form1->Edit1.toolTip();
  };
  Form1->Edit1.setText(Text("3"));
  EXPECT_TRUE(Form1->Edit1.toolTip().isEmpty());
  EXPECT_EQ(shownToolTip(), notSerial("com3"));
  Form1->Edit1.setText(Text("4"));
  // Only com3 exists in the folder so far, hence the single number in the list.
  EXPECT_EQ(shownToolTip(), Text("COM 4 names no serial port now.\nCOM numbers that name a port now: 3."));

  // A device that appears after the number was typed shows when the tooltip is about to show.
  fs::create_symlink("/dev/null", dir / "com4");
  EXPECT_EQ(shownToolTip(), notSerial("com4"));

  // Removes the links themselves and does not follow them, so /dev/null is not touched.
  fs::remove_all(dir);
}

TEST_F(MainWindow, TheProceduresDriveTheStatusLineGaugeAndTutorial) {
  TUpgradeUi& ui = Form1->Ui();
  Form1->Edit1.setText(Text("12"));
  EXPECT_EQ(ui.PortText(), "12");

  const struct {
    TStatusColor Color;
    QColor Shown;
  } colours[] = {{TStatusColor::Red, QColor(255, 0, 0)},
                 {TStatusColor::Maroon, QColor(128, 0, 0)},
                 {TStatusColor::Navy, Navy}};
  for (const auto& row : colours) {
    ui.SetStatusColor(row.Color);
    EXPECT_EQ(Form1->Label1.Color(), row.Shown);
  }
  for (const char* text : {"Downloading file...", ""}) {
    ui.SetStatusText(text);
    EXPECT_EQ(Form1->Label1.Text(), Text(text));
  }
  // Compared as TGauge pointers: the procedures must be handed the window's own gauge, not a copy
  // or a stand-alone one.
  EXPECT_EQ(&ui.Gauge(), static_cast<TGauge*>(&Form1->Gauge));

  // Repaints happen before the calls return, without the event loop; the status line and the
  // gauge are drawn again where they changed, and only then.
  TPaintCounter statusPaints(Form1->Label1), gaugePaints(Form1->Gauge), windowPaints(Form1->Image1);
  // The colours and texts set in the loops above are still undrawn, and all of them together cost
  // one paint.
  ui.RepaintStatus();
  EXPECT_EQ(statusPaints.Count, 1);
  ui.RepaintStatus();
  EXPECT_EQ(statusPaints.Count, 1) << "nothing changed";
  ui.Gauge().SetMax(714);
  // Zeroed after SetMax, so that only the move to 357, half of 714, is counted.
  gaugePaints.Count = 0;
  ui.Gauge().SetProgress(357);
  ui.RepaintStatus();
  EXPECT_EQ(gaugePaints.Count, 1) << "the gauge moved";
  EXPECT_EQ(statusPaints.Count, 1);
  statusPaints.Count = 0;
  gaugePaints.Count = 0;
  ui.SetStatusText("Waiting for panel's reset...");  // pending
  ui.Gauge().SetProgress(30);                        // pending
  ui.RepaintMainWindow();
  EXPECT_EQ(statusPaints.Count, 1) << "every pending part drawn";
  EXPECT_EQ(gaugePaints.Count, 1) << "every pending part drawn";
  EXPECT_GE(windowPaints.Count, 1);

  // The tutorial: shown, hidden, placed and switched without the window moving by itself.
  Form1->move(200, 150);
  frmTutorial->move(10, 20);
  ui.ShowTutorial();
  EXPECT_TRUE(ui.TutorialVisible());
  const int besideMain = Form1->frameGeometry().left() + Form1->frameGeometry().width();
  // False moves the tutorial sideways only and keeps its top at 20; true also takes over the main
  // window's top.
  ui.PlaceTutorialBesideMain(false);
  EXPECT_EQ(frmTutorial->frameGeometry().topLeft(), QPoint(besideMain, 20)) << "top unchanged";
  ui.PlaceTutorialBesideMain(true);
  EXPECT_EQ(frmTutorial->frameGeometry().topLeft(), QPoint(besideMain, Form1->frameGeometry().top()));
  ui.HideTutorial();
  EXPECT_FALSE(ui.TutorialVisible());
  ui.TutorialStep1AtStart();
  EXPECT_EQ(frmTutorial->Pages().Shown(), TTutorialPage::Step1);
  ui.TutorialStep3();
  EXPECT_EQ(frmTutorial->Pages().Shown(), TTutorialPage::Step3);
  EXPECT_FALSE(ui.TutorialVisible()) << "page switches neither show nor hide";
  ui.TutorialIntro();
  EXPECT_EQ(frmTutorial->Pages().Shown(), TTutorialPage::Intro);
}

// The procedures' side of the main window drives the guide windows it was handed, whatever the
// global instances are.
TEST_F(MainWindow, TheProceduresSideDrivesTheGuideWindowsItIsHanded) {
  // Separate from the global windows, and declared before ui, so that they are destroyed after the
  // object that was handed them.
  TfrmImgs jumperInstructions;
  TfrmTutorial tutorial;
  TForm1Ui ui(*Form1, jumperInstructions, tutorial);

  ui.ShowTutorial();
  EXPECT_TRUE(ui.TutorialVisible());
  EXPECT_TRUE(tutorial.isVisible());
  EXPECT_FALSE(frmTutorial->isVisible());
  ui.TutorialStep1AtStart();
  EXPECT_EQ(tutorial.Pages().Shown(), TTutorialPage::Step1);
  EXPECT_EQ(frmTutorial->Pages().Shown(), TTutorialPage::Intro);
  Form1->move(200, 150);
  ui.PlaceTutorialBesideMain(true);
  EXPECT_EQ(
      tutorial.frameGeometry().topLeft(),
      QPoint(Form1->frameGeometry().left() + Form1->frameGeometry().width(), Form1->frameGeometry().top()));
  ui.HideTutorial();
  EXPECT_FALSE(tutorial.isVisible());

  bool shown = false;
  // The instructions are modal, so ShowJumperInstructions returns only once this action has
  // pressed their button. It must be arranged before that call.
  WhenModal(jumperInstructions, [&] {
    shown = true;
    EXPECT_FALSE(frmImgs->isVisible());
    jumperInstructions.SpeedButton1Click();
  });
  ui.ShowJumperInstructions();
  EXPECT_TRUE(shown);
}

TEST_F(MainWindow, Timer2RestoresTheIdlePromptFiveSecondsAfterItWasFirstSwitchedOn) {
  TUpgradeUi& ui = Form1->Ui();
  // Everything is set away from the idle state first, so the checks at the end can tell what the
  // timer restores (text, colour, page, left edge) from what it leaves alone (gauge, top edge,
  // visibility).
  ui.SetStatusColor(TStatusColor::Maroon);
  ui.SetStatusText("Panel's firmware upgraded");
  ui.Gauge().SetMax(448);
  ui.Gauge().SetProgress(200);
  ui.TutorialStep3();
  frmTutorial->move(10, 20);

  QElapsedTimer clock;
  clock.start();
  ui.EnableTimer2();
  QTest::qWait(2500);
  // If this call restarted the timer, it would fire at about 7500 ms. The checks expect it between
  // 4850 and 5400 ms, which only a count from the first call can meet.
  ui.EnableTimer2();  // switching it on again does not restart the 5000 ms
  while (clock.elapsed() < 4850) QTest::qWait(10);
  EXPECT_EQ(Form1->Label1.Text(), Text("Panel's firmware upgraded"))
      << "not yet, at " << clock.elapsed() << " ms";

  // Runs the event loop until the timer has switched itself off, for at most another second.
  EXPECT_TRUE(QTest::qWaitFor([] { return !Form1->Timer2.isActive(); }, 1000));
  EXPECT_LT(clock.elapsed(), 5400);
  EXPECT_EQ(Form1->Label1.Text(), Text("Click on the arrow to start..."));
  EXPECT_EQ(Form1->Label1.Color(), Navy);
  EXPECT_EQ(Form1->Gauge.Progress(), 200) << "the gauge is left alone";
  EXPECT_EQ(frmTutorial->Pages().Shown(), TTutorialPage::Intro);
  EXPECT_EQ(frmTutorial->frameGeometry().topLeft(),
            QPoint(Form1->frameGeometry().left() + Form1->frameGeometry().width(), 20));
  EXPECT_FALSE(frmTutorial->isVisible()) << "neither shown nor hidden";
}

TEST_F(MainWindow, Timer2OfAnEarlierRunFiresDuringANewOne) {
  // Shortened from 5000 ms so that the timer fires well within the 400 ms the run below keeps
  // processing events.
  Form1->Timer2.setInterval(200);
  TUpgradeUi& ui = Form1->Ui();
  ui.EnableTimer2();  // the earlier run ended
  bool startVisible = false;
  Form1->RunUpgradeAction = [&](TUpgradeUi& run) {
    run.TutorialStep1AtStart();
    run.SetStatusText("Reading...");
    EXPECT_TRUE(Form1->Timer2.isActive()) << "a new run does not switch it off";
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 400) ProcessMessages();
    // The late timer has overwritten the new run's "Reading..." and its STEP 1 page.
    EXPECT_EQ(Form1->Label1.Text(), Text("Click on the arrow to start..."));
    EXPECT_EQ(frmTutorial->Pages().Shown(), TTutorialPage::Intro);
    run.TutorialStep3();  // turns STEP 3 on under the intro page
    EXPECT_EQ(frmTutorial->Pages().Shown(), TTutorialPage::Intro);
    // Asked relative to the tutorial window, which is not shown in this test; plain isVisible
    // would be false whatever the panel's own state.
    startVisible = frmTutorial->PnlBottom.isVisibleTo(frmTutorial);
    QTest::mouseClick(&frmTutorial->Label2, Qt::LeftButton);  // "Start..."
    EXPECT_EQ(frmTutorial->Pages().Shown(), TTutorialPage::Step3);
  };
  Type(Qt::Key_Return);
  EXPECT_TRUE(startVisible);
  EXPECT_FALSE(Form1->Timer2.isActive());
}
