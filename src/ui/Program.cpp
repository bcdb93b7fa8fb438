#include "ui/Program.h"

#include <QApplication>
#include <QIcon>

#include "app/AppHooks.h"
#include "ui/Main.h"
#include "ui/MsgsUnit.h"
#include "ui/Tutorial.h"
#include "ui/UnitImgs.h"

void PrepareApplication() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
  // X11 only (the xcb platform plugin reads it).
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
#endif
}

TProgram::TProgram() {
  // The title names the running tool on the desktop; on X11 it is also the class of the windows
  // (WM_CLASS), which the desktop entry's StartupWMClass names. On Wayland the desktop entry's name
  // ties the windows to it.
  QCoreApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopEntryName));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/icon.png")));

  m_form1 = std::make_unique<TForm1>();
  Form1 = m_form1.get();
  m_frmImgs = std::make_unique<TfrmImgs>();
  frmImgs = m_frmImgs.get();
  m_frmMessages = std::make_unique<TfrmMessages>();
  frmMessages = m_frmMessages.get();
  m_frmTutorial = std::make_unique<TfrmTutorial>();
  frmTutorial = m_frmTutorial.get();
  m_form1->ConnectGuideWindows(*m_frmImgs, *m_frmTutorial);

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
}

int RunWindows(int argc, char* argv[], TUpgradeRunner runUpgrade) {
  PrepareApplication();
  QApplication application(argc, argv);
  TProgram program;
  if (runUpgrade) Form1->RunUpgradeAction = std::move(runUpgrade);
  Form1->show();
  return application.exec();
}
