// A stand-in for the desktop portal on a private session bus, for the tests of the windowed
// program's inhibitor (tests/app/WindowSignalTest.cpp). It owns org.freedesktop.portal.Desktop,
// answers Inhibit with a new request handle and Close on such a handle, and says each on standard
// output, one line each:
//   ready
//   inhibit <flags> <handle> <reason>
//   close <handle>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QVariantMap>
#include <cstdio>

namespace {

void Say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

class TPortal final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() == QLatin1String("org.freedesktop.portal.Inhibit") &&
        message.member() == QLatin1String("Inhibit") && message.arguments().size() == 3) {
      const unsigned flags = message.arguments().at(1).toUInt();
      const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().at(2));
      const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/1/t%1").arg(++m_count);
      Say(QStringLiteral("inhibit %1 %2 %3")
              .arg(flags)
              .arg(handle, options.value(QStringLiteral("reason")).toString()));
      connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
      return true;
    }
    if (message.interface() == QLatin1String("org.freedesktop.portal.Request") &&
        message.member() == QLatin1String("Close")) {
      Say(QStringLiteral("close %1").arg(message.path()));
      connection.send(message.createReply());
      return true;
    }
    return false;
  }

 private:
  int m_count = 0;
};

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  TPortal portal;
  if (!bus.isConnected() ||
      !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                 QDBusConnection::SubPath) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    std::fprintf(stderr, "fake portal: cannot take the portal's name on the bus\n");
    return 1;
  }
  Say(QStringLiteral("ready"));
  return application.exec();
}
