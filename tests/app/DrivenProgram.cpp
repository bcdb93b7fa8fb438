// The windowed program as installed (src/ui/main.cpp is compiled into this program unchanged),
// with a technician's hands, for the tests that run it as a process and signal it
// (tests/app/WindowSignalTest.cpp). Once the event loop runs it says "window up" on standard
// output and presses the start arrow (an upgrade of the COM number in the field, 1), unless
// UZE_DRIVEN_START=0. It answers every modal window with Enter unless UZE_DRIVEN_ANSWER=0, and says
// "modal <title>" for each, so that the test knows where the run is. SIGUSR1 ends the desktop
// session as the session manager does once the user goes on despite the program's refusal: Qt
// delivers the session manager's "die" to the application as a Quit event.

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "ui/Main.h"

namespace {

bool Asked(const char* variable) {
  const char* value = std::getenv(variable);
  return value == nullptr || std::string(value) != "0";
}

void Say(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

class TTechnician final : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (dialog == nullptr || !dialog->isWindow() || !dialog->isModal()) return false;
    Say("modal " + dialog->windowTitle().toStdString());
    if (!Asked("UZE_DRIVEN_ANSWER")) return false;
    // Pressed from inside the window's modal loop, once it runs.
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

int SessionEndPipe[2] = {-1, -1};

void OnSessionEndSignal(int) {
  (void)!::write(SessionEndPipe[1], "!", 1);
}

void ListenForSessionEnd() {
  if (::pipe2(SessionEndPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(SessionEndPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    char byte = 0;
    (void)!::read(SessionEndPipe[0], &byte, 1);
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(qApp, &quit);
  });
  std::signal(SIGUSR1, OnSessionEndSignal);
}

// Called from the application's constructor: the windows do not exist yet, the event loop runs
// later with the main window shown.
void StartTechnician() {
  static TTechnician technician;
  qApp->installEventFilter(&technician);
  ListenForSessionEnd();
  QTimer::singleShot(0, [] {
    Say("window up");
    if (Asked("UZE_DRIVEN_START")) Form1->BitBtn1Click();
  });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartTechnician)
