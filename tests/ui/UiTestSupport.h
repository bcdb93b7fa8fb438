#pragma once
// What the GUI tests share: the application (created once per test program), a fixture that
// starts the program's windows as program start does, and helpers for modal windows, keys and
// paint counting.

#include <gtest/gtest.h>

#include <QObject>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "ScopedEnv.h"

#include "ui/Main.h"
#include "ui/Program.h"

// The four windows as at program start, the main window shown and active; no upgrade runs: a
// start request runs the test's runner, which counts by default. The user's settings are in a
// configuration folder of the test's own (XDG_CONFIG_HOME: m_configDir), empty at start.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Typed on the keyboard: delivered to the active window and from there to its focused control.
  static void Type(Qt::Key key);
  static void Type(const char* characters);
  // Waits until the main window is active with the focus in the port field, as after a popup menu
  // has closed on a desktop. The offscreen platform can deliver a popup's activation after the
  // popup has gone (seen on a busy machine), which leaves no window active and nothing focused;
  // here the main window is activated again, as a window manager activates it. False after 5 s.
  static bool FocusBackInThePortField();

  std::unique_ptr<TProgram> m_program;
  int m_runs = 0;  // start requests that reached the runner
  std::filesystem::path m_configDir;
  std::optional<TScopedEnv> m_configHome;
};

// UiTest whose start arrow runs what the program's does (ui/main.cpp), with a port folder of its
// own (UZE_PORT_DIR: simulated panels are published in m_dir) and a state folder inside it
// (XDG_STATE_HOME: m_dir/state, where the records go).
class UiRunTest : public UiTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path m_dir;
  std::optional<TScopedEnv> m_portDir;
  std::optional<TScopedEnv> m_stateDir;
};

// Runs action once window is up as the active modal window (from inside its modal loop). A
// window that does not come up within five seconds fails the test.
void WhenModal(QWidget& window, std::function<void()> action);

// Counts the paint events that a widget receives.
class TPaintCounter : public QObject {
 public:
  explicit TPaintCounter(QWidget& widget);
  int Count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Readable values in GoogleTest's messages.
#include <QColor>
#include <QRect>
#include <QString>
#include <ostream>
inline void PrintTo(const QRect& r, std::ostream* os) {
  *os << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}
inline void PrintTo(const QSize& s, std::ostream* os) {
  *os << "QSize(" << s.width() << " x " << s.height() << ")";
}
inline void PrintTo(const QPoint& p, std::ostream* os) {
  *os << "QPoint(" << p.x() << ", " << p.y() << ")";
}
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QColor& c, std::ostream* os) {
  *os << "QColor(" << c.red() << ", " << c.green() << ", " << c.blue() << ")";
}
