#include "WindowDriver.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include "ui/Main.h"
#include "ui/MsgsUnit.h"
#include "ui/Program.h"

namespace {

// Answers every modal window with Enter as soon as its event loop runs, and keeps the text of the
// last notice.
class TTechnician final : public QObject {
 public:
  std::string LastNotice;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (dialog == nullptr || !dialog->isWindow() || !dialog->isModal()) return false;
    if (dialog == frmMessages) {
      const QString text = frmMessages->MsgLbl.text().replace(QLatin1Char('\n'), QLatin1Char(' '));
      LastNotice = (dialog->windowTitle() + QStringLiteral(": ") + text).toLatin1().toStdString();
    }
    // Shown now, modal once exec() has entered its loop: the press goes in from that loop.
    QTimer::singleShot(0, dialog, [target = QPointer<QDialog>(dialog)] {
      if (target == nullptr || !target->isVisible()) return;
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
      QCoreApplication::sendEvent(target, &press);
      if (target != nullptr) QCoreApplication::sendEvent(target, &release);
    });
    return false;
  }
};

}  // namespace

struct TWindowDriver::TImpl {
  TProgram Program;
  TTechnician Technician;
};

TWindowDriver::TWindowDriver(int comNumber) : m_impl(std::make_unique<TImpl>()) {
  Form1->Edit1.setText(QString::number(comNumber));
  Form1->show();
  // The technician starts once the window is on the screen and painted.
  const QDeadlineTimer deadline(5000);
  while (!deadline.hasExpired() && (Form1->windowHandle() == nullptr || !Form1->windowHandle()->isExposed()))
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  QCoreApplication::processEvents();
  qApp->installEventFilter(&m_impl->Technician);
}

TWindowDriver::~TWindowDriver() {
  qApp->removeEventFilter(&m_impl->Technician);
}

std::string TWindowDriver::Run() {
  m_impl->Technician.LastNotice.clear();
  Form1->BitBtn1Click();
  if (!m_impl->Technician.LastNotice.empty()) return m_impl->Technician.LastNotice;
  return "status line: " + Form1->Label1.Text().toLatin1().toStdString();
}
