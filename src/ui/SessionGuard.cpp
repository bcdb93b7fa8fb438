#include "ui/SessionGuard.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>
#include <QGuiApplication>
#include <QSessionManager>
#include <QVariantMap>

#include "app/Interrupt.h"
#include "forms/Forms.h"
#include "ui/Main.h"

namespace {

// The desktop portal's inhibitor (every desktop that has the portal), then GNOME's own session
// manager's for a desktop without it. Both: inhibit logging out (and so shutting down).
constexpr unsigned InhibitLogout = 1;
const char* const PortalService = "org.freedesktop.portal.Desktop";

}  // namespace

// One inhibitor's life: asked for, then given back once the run has ended, the answer awaited from
// the event loop. Deletes itself once given back and answered.
class TSessionInhibitor::TRequest final : public QObject {
 public:
  explicit TRequest(unsigned long long window) : m_window(window) {}

  void Take() {
    // Only a session that has a bus: never start one (the bus library could launch a daemon).
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return GiveUp();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return GiveUp();
    const QString windowId = m_window != 0 && QGuiApplication::platformName() == QLatin1String("xcb")
                                 ? QStringLiteral("x11:%1").arg(m_window, 0, 16)
                                 : QString();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(PortalService), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
    call << windowId << InhibitLogout
         << QVariantMap{{QStringLiteral("reason"), QString::fromLatin1(Forms::SessionBlockReason)}};
    Await(bus.asyncCall(call), [this](const QDBusMessage& reply) {
      if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        m_portalHandle = reply.arguments().front().value<QDBusObjectPath>().path();
        return Answered();
      }
      TakeFromGnome();
    });
  }

  void GiveBack() {
    m_givenBack = true;
    if (!m_awaiting) Release();
  }

 private:
  void TakeFromGnome() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.SessionManager"), QStringLiteral("/org/gnome/SessionManager"),
        QStringLiteral("org.gnome.SessionManager"), QStringLiteral("Inhibit"));
    call << QCoreApplication::applicationName() << static_cast<unsigned>(m_window)
         << QString::fromLatin1(Forms::SessionBlockReason) << InhibitLogout;
    Await(QDBusConnection::sessionBus().asyncCall(call), [this](const QDBusMessage& reply) {
      if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        m_gnomeCookie = reply.arguments().front().toUInt();
      Answered();
    });
  }

  template <typename Handler>
  void Await(const QDBusPendingCall& pending, Handler handler) {
    m_awaiting = true;
    auto* watcher = new QDBusPendingCallWatcher(pending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, handler] {
      watcher->deleteLater();
      m_awaiting = false;
      handler(watcher->reply());
    });
  }

  void Answered() {
    if (m_givenBack && !m_awaiting) Release();
  }

  void GiveUp() { m_awaiting = false; }

  // Gives the inhibitor back without waiting for the answer, and ends this request.
  void Release() {
    if (!m_portalHandle.isEmpty()) {
      QDBusConnection::sessionBus().send(QDBusMessage::createMethodCall(
          QString::fromLatin1(PortalService), m_portalHandle,
          QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close")));
    } else if (m_gnomeCookie != 0) {
      QDBusMessage call = QDBusMessage::createMethodCall(
          QStringLiteral("org.gnome.SessionManager"), QStringLiteral("/org/gnome/SessionManager"),
          QStringLiteral("org.gnome.SessionManager"), QStringLiteral("Uninhibit"));
      call << m_gnomeCookie;
      QDBusConnection::sessionBus().send(call);
    }
    deleteLater();
  }

  unsigned long long m_window = 0;
  bool m_awaiting = false;
  bool m_givenBack = false;
  QString m_portalHandle;
  unsigned m_gnomeCookie = 0;
};

TSessionInhibitor::TSessionInhibitor(unsigned long long window) : m_request(new TRequest(window)) {
  m_request->Take();
}

TSessionInhibitor::~TSessionInhibitor() {
  m_request->GiveBack();
}

TSessionGuard::TSessionGuard() {
  connect(qApp, &QGuiApplication::commitDataRequest, this,
          [this](QSessionManager& manager) { CommitData(manager); });
  qApp->installEventFilter(this);
}

void TSessionGuard::CommitData(QSessionManager& manager) {
  // Stopping now would leave the panel halfway: the session is asked to wait and the run goes on.
  if (Form1 == nullptr || !Form1->UpgradeRunning()) return;
  if (manager.allowsInteraction()) manager.cancel();
}

bool TSessionGuard::eventFilter(QObject* watched, QEvent* event) {
  // The session manager's Quit reaches the application; the program's own quit comes only once no
  // run goes on. During a run it stops the run at its next safe point (the stop closes the prompts
  // and quits once the run has ended), recorded as the end of the session.
  if (watched == qApp && event->type() == QEvent::Quit && Form1 != nullptr && Form1->UpgradeRunning()) {
    InterruptForSessionEnd();
    Form1->QuitWhenIdle();
    return true;
  }
  return false;
}
