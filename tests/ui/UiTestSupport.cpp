/*
 * Runs the GUI tests under one QApplication, builds the program's windows afresh for each test,
 * and lets a test act on a window while the call that shows it modally is still blocking. UiTest
 * installs a runner that merely counts start requests; UiRunTest then replaces it with one that
 * makes real attempts. Both tear down in the order program, environment variables, folders, so the
 * windows never outlive the folders they were started with.
 */
#include "UiTestSupport.h"

#include <QApplication>
#include <QEvent>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "ui/InterruptibleRun.h"

namespace {
// One QApplication for the whole test program, created before the first test and destroyed
// after the last one.
class TApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Must precede the QApplication, which picks its platform when constructed; a value already
    // set in the environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    m_application = std::make_unique<QApplication>(m_argc, m_argv);
  }
  void TearDown() override { m_application.reset(); }

 private:
  // QApplication keeps references to argc and argv, so they are members declared before it and
  // thus outlive it.
  int m_argc = 1;
  char m_name[8] = "test_ui";
  char* m_argv[2] = {m_name, nullptr};
  std::unique_ptr<QApplication> m_application;
};

// GoogleTest takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new TApplicationEnvironment);

void PollForModal(QWidget& window, const std::function<void()>& action, int attemptsLeft) {
  // The window is the timer's context, so a pending poll is dropped if the window is destroyed.
  // The action is captured by copy because the caller's may be gone by then.
  QTimer::singleShot(10, &window, [&window, action, attemptsLeft] {
    if (window.isVisible() && QApplication::activeModalWidget() == &window) {
      action();
    } else if (attemptsLeft > 0) {
      PollForModal(window, action, attemptsLeft - 1);
    } else {
      ADD_FAILURE() << "the window never came up as the modal window";
    }
  });
}
}  // namespace

void UiTest::SetUp() {
  char dirTemplate[] = "/tmp/uze-window-config-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  m_configDir = dirTemplate;
  m_configHome.emplace("XDG_CONFIG_HOME", m_configDir.string());
  // Built only after XDG_CONFIG_HOME is set, so that the program starts with the empty folder.
  m_program = std::make_unique<TProgram>();
  Form1->RunUpgradeAction = [this](TUpgradeUi&) { ++m_runs; };
  Form1->show();
  Form1->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
}

void UiTest::TearDown() {
  m_program.reset();
  m_configHome.reset();
  std::filesystem::remove_all(m_configDir);
}

void UiRunTest::SetUp() {
  UiTest::SetUp();
  char dirTemplate[] = "/tmp/uze-window-run-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  m_dir = dirTemplate;
  m_portDir.emplace("UZE_PORT_DIR", m_dir.string());
  m_stateDir.emplace("XDG_STATE_HOME", (m_dir / "state").string());
  Form1->RunUpgradeAction = [](TUpgradeUi& ui) { RunInterruptibleAttempt(ui, false); };
}

void UiRunTest::TearDown() {
  UiTest::TearDown();
  m_stateDir.reset();
  m_portDir.reset();
  std::filesystem::remove_all(m_dir);
}

void UiTest::Type(Qt::Key key) {
  QTest::keyClick(QApplication::activeWindow()->windowHandle(), key);
}

bool UiTest::FocusBackInThePortField() {
  return QTest::qWaitFor(
      [] {
        if (QApplication::activeWindow() != Form1) Form1->activateWindow();
        return QApplication::focusWidget() == &Form1->Edit1;
      },
      5000);
}

void UiTest::Type(const char* characters) {
  for (const char* c = characters; *c; ++c) QTest::keyClick(QApplication::activeWindow()->windowHandle(), *c);
}

void WhenModal(QWidget& window, std::function<void()> action) {
  PollForModal(window, action, 500);
}

TPaintCounter::TPaintCounter(QWidget& widget) {
  widget.installEventFilter(this);
}

bool TPaintCounter::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Paint) ++Count;
  // False passes the event on, so the widget still paints.
  return false;
}
