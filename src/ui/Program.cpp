#include "ui/Program.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QIcon>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "hooks/AppHooks.h"
#include "ui/Accessible.h"
#include "ui/History.h"
#include "ui/Main.h"
#include "ui/MsgsUnit.h"
#include "ui/RecoveryUnit.h"
#include "ui/SessionGuard.h"
#include "ui/Tutorial.h"
#include "ui/UnitImgs.h"

namespace {

// The icon at every size it is drawn at (pictures/icon-<n>.png): the desktop takes the one that
// fits, rather than scaling one.
QIcon ApplicationIcon() {
  QIcon icon;
  const QDir pictures(QStringLiteral(":/pictures"));
  for (const QString& file : pictures.entryList({QStringLiteral("icon-*.png")})) {
    icon.addFile(pictures.filePath(file));
  }
  return icon;
}

// A request to stop, heard in the event loop: every modal window closes as soon as its own loop
// runs (the one open now and any the run opens before it ends), and the main window quits once no
// run is in progress.
class TStopWatcher final : public QObject {
 public:
  explicit TStopWatcher(int fd) : m_notifier(fd, QSocketNotifier::Read) {
    connect(&m_notifier, &QSocketNotifier::activated, this, [this] { Stop(); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      auto* dialog = qobject_cast<QDialog*>(watched);
      if (dialog != nullptr && dialog->isWindow() && dialog->isModal()) CloseFromItsLoop(dialog);
    }
    return false;
  }

 private:
  void Stop() {
    // The descriptor stays readable from now on: heard once.
    m_notifier.setEnabled(false);
    qApp->installEventFilter(this);
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) CloseFromItsLoop(dialog);
    Form1->QuitWhenIdle();
  }

  // Closed from inside its modal loop: a dialog hidden while it is being shown would leave exec()
  // waiting in a loop that nothing ends.
  static void CloseFromItsLoop(QDialog* dialog) {
    QTimer::singleShot(0, dialog, [target = QPointer<QDialog>(dialog)] {
      if (target != nullptr && target->isVisible()) target->reject();
    });
  }

  QSocketNotifier m_notifier;
};

}  // namespace

void PrepareApplication() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
  // X11 only (the xcb platform plugin reads it).
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
#endif
}

TProgram::TProgram(bool verifyForced) {
  // The title names the running tool on the desktop; on X11 it is also the class of the windows
  // (WM_CLASS), which the desktop entry's StartupWMClass names. On Wayland the desktop entry's name
  // ties the windows to it.
  QCoreApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopEntryName));
  QApplication::setWindowIcon(ApplicationIcon());
  InstallAccessibleInterfaces();

  m_form1 = std::make_unique<TForm1>();
  Form1 = m_form1.get();
  m_frmImgs = std::make_unique<TfrmImgs>();
  frmImgs = m_frmImgs.get();
  m_frmMessages = std::make_unique<TfrmMessages>();
  frmMessages = m_frmMessages.get();
  m_frmTutorial = std::make_unique<TfrmTutorial>();
  frmTutorial = m_frmTutorial.get();
  m_frmRecovery = std::make_unique<TfrmRecovery>();
  frmRecovery = m_frmRecovery.get();
  m_form1->ConnectGuideWindows(*m_frmImgs, *m_frmTutorial);
  m_settings = OpenUserSettings();
  m_verify = std::make_unique<TVerifySetting>(*m_settings, verifyForced);
  m_form1->Menu.ConnectVerify(*m_verify);
  // "History...": the History window beside the main window.
  m_form1->Menu.OpenHistory = [](QWidget* owner) { ShowHistoryWindow(owner); };

  SetNoticeHandler(
      [messages = m_frmMessages.get()](const std::string& caption, const std::string& text, int32_t height) {
        messages->ShowNotice(caption, text, height);
      });
  SetMessagePump([] { QCoreApplication::processEvents(); });
}

TProgram::~TProgram() {
  SetNoticeHandler(nullptr);
  SetMessagePump(nullptr);
  Form1 = nullptr;
  frmImgs = nullptr;
  frmMessages = nullptr;
  frmTutorial = nullptr;
  frmRecovery = nullptr;
}

bool AskRecovery(const TRecoveryOffer& offer) {
  return frmRecovery != nullptr && frmRecovery->ShowOffer(offer.Caption, offer.Text);
}

int RunWindows(int argc, char* argv[], TUpgradeRunner runUpgrade, int stopFd, bool verifyForced) {
  PrepareApplication();
  QApplication application(argc, argv);
  TProgram program(verifyForced);
  if (runUpgrade) Form1->RunUpgradeAction = std::move(runUpgrade);
  std::unique_ptr<TStopWatcher> stopWatcher;
  if (stopFd >= 0) stopWatcher = std::make_unique<TStopWatcher>(stopFd);
  TSessionGuard sessionGuard;
  Form1->show();
  return application.exec();
}
