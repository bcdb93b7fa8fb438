// Takes a picture of every window of the tool for the documentation:
//   uze-screenshots DIR [RECORDS]
// main.png, menu.png (the main window with its context menu open), notice-info.png,
// notice-about.png, jumpers.png, tutorial-intro.png, tutorial-step1.png, tutorial-step3.png,
// recovery-offer.png; with RECORDS (a folder of record files), history.png: the History window on
// them, the third attempt selected.
// Runs on a real display (scripts/screenshots.sh starts one under Xvfb). No panel is needed: the
// windows are shown in the states an upgrade would put them in.

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "firmware/ModelCatalogue.h"
#include "hooks/AppHooks.h"
#include "ui/History.h"
#include "ui/Main.h"
#include "ui/MsgsUnit.h"
#include "ui/Program.h"
#include "ui/RecoveryUnit.h"
#include "ui/Tutorial.h"
#include "ui/UnitImgs.h"
#include "upgrade/UpgradeTexts.h"

namespace {
QString OutputDir;
int Failures = 0;

void Save(QWidget& window, const char* name) {
  QCoreApplication::processEvents();
  const QString path = QDir(OutputDir).filePath(QString::fromLatin1(name));
  if (window.grab().save(path)) {
    std::printf("%s\n", qPrintable(path));
  } else {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    ++Failures;
  }
}

// The main window with its context menu open as a right click on its background leaves it.
void SaveMainWithMenu(const char* name) {
  QMenu& menu = Form1->Menu.Menu();
  Form1->Menu.Update();
  menu.popup(Form1->mapToGlobal(QPoint(120, 100)));
  QCoreApplication::processEvents();
  const QRect main = Form1->geometry();
  const QRect all = main.united(menu.geometry());
  QPixmap picture(all.size());
  picture.fill(Qt::transparent);
  {
    QPainter painter(&picture);
    painter.drawPixmap(main.topLeft() - all.topLeft(), Form1->grab());
    painter.drawPixmap(menu.geometry().topLeft() - all.topLeft(), menu.grab());
  }
  menu.close();
  const QString path = QDir(OutputDir).filePath(QString::fromLatin1(name));
  if (picture.save(path)) {
    std::printf("%s\n", qPrintable(path));
  } else {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    ++Failures;
  }
}

// Grabs a modal window once it is up, then closes it the way the technician would (Enter).
void SaveWhenShown(QWidget& window, const char* name) {
  QTimer::singleShot(300, &window, [&window, name] {
    Save(window, name);
    window.close();
  });
}
}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: uze-screenshots DIR [RECORDS]\n");
    return 2;
  }
  OutputDir = QString::fromLocal8Bit(argv[1]);
  const std::string records = argc == 3 ? argv[2] : "";
  QDir().mkpath(OutputDir);

  // The settings as a first start finds them: none.
  setenv("XDG_CONFIG_HOME", "/nonexistent/uze-screenshots", 1);
  TProgram program;
  Form1->RunUpgradeAction = [](TUpgradeUi&) {};
  Form1->show();
  QTimer::singleShot(300, [records] {
    Save(*Form1, "main.png");
    SaveMainWithMenu("menu.png");

    TUpgradeUi& ui = Form1->Ui();
    ui.Gauge().SetMax(448);
    ui.Gauge().SetProgress(226);  // 50 %: the bar ends under the text
    ui.SetStatusText("Downloading file...");
    Save(*Form1, "main-running.png");
    ui.Gauge().SetProgress(0);
    ui.SetStatusText(IdlePrompt);

    SaveWhenShown(*frmMessages, "notice-info.png");
    Form1->Label3Click();
    // "About" names the records' place: a technician's, not the machine's that takes the pictures.
    setenv("XDG_STATE_HOME", "/home/technician/.local/state", 1);
    SaveWhenShown(*frmMessages, "notice-about.png");
    Form1->Menu.AboutClick();
    SaveWhenShown(*frmMessages, "notice-error.png");
    ShowNotice("Error!", "Cannot open serial port", 130);
    // A recovery given the wrong model: the restarted panel names another one.
    SaveWhenShown(*frmMessages, "notice-wrong-panel.png");
    ShowNotice(CaptionWrongPanel,
               ReportWrongPanel("UZER2", KindFirmwareWords(EPanelKind::Small),
                                KindFirmwareWords(EPanelKind::LargeR2), true),
               200);
    SaveWhenShown(*frmImgs, "jumpers.png");
    ui.ShowJumperInstructions();
    // The offer after a run that found the panel on COM1 silent, its last upgrade cut.
    SaveWhenShown(*frmRecovery, "recovery-offer.png");
    const std::string offer =
        "The panel on COM1 does not answer.\r\r"
        "An upgrade of a UZE32 panel on COM1 (2026-12-17 10:02) stopped during the flash download: the panel "
        "may have no firmware.\r\r" +
        SmallFamilyQuestion("UZE32") +
        "\r\rRecover it: fit the PRG and SERV jumpers as for an upgrade and download the firmware again.";
    frmRecovery->ShowOffer(RecoveryOfferCaption, offer);

    Form1->Label4Click();
    Save(*frmTutorial, "tutorial-intro.png");
    ui.TutorialStep1AtStart();
    Save(*frmTutorial, "tutorial-step1.png");
    ui.TutorialStep3();
    Save(*frmTutorial, "tutorial-step3.png");
    frmTutorial->hide();

    if (!records.empty()) {
      THistoryWindow history({records});
      history.show();
      while (history.Form().Reading()) QCoreApplication::processEvents();
      history.Table.selectRow(2);
      QEventLoop painted;
      QTimer::singleShot(300, &painted, &QEventLoop::quit);
      painted.exec();
      Save(history, "history.png");
    }
    QCoreApplication::exit(Failures ? 1 : 0);
  });
  return application.exec();
}
