// The main window's context menu, through the real windows: its entries and their access keys,
// alone and below the port field's own menu; "Verify after upgrade" kept in the user's
// configuration folder from one program start to the next, with a whole upgrade against the
// simulated panel that reads back once it is on; the command line's --verify; every entry off
// limits during a run; "History...", "Open records folder" and "About".

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PanelSim.h"
#include "RecordFiles.h"
#include "ScopedEnv.h"
#include "TestClocks.h"
#include "UiTestSupport.h"
#include "app/Options.h"
#include "ui/InterruptibleRun.h"
#include "ui/MsgsUnit.h"
#include "upgrade/UpgradeSteps.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// An entry as the menu shows it.
struct TShownEntry {
  std::string Text;  // with the access key's '&'
  bool Enabled = false;
  bool Checkable = false;
  bool Checked = false;
  bool operator==(const TShownEntry&) const = default;
};
[[maybe_unused]] void PrintTo(const TShownEntry& e, std::ostream* os) {
  *os << '"' << e.Text << '"' << (e.Enabled ? "" : " disabled") << (e.Checkable ? " checkable" : "")
      << (e.Checked ? " checked" : "");
}

std::vector<TShownEntry> EntriesOf(const QMenu& menu) {
  std::vector<TShownEntry> entries;
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      entries.push_back({"-"});
      continue;
    }
    entries.push_back(
        {action->text().toStdString(), action->isEnabled(), action->isCheckable(), action->isChecked()});
  }
  return entries;
}

// The four entries as they must show when no run goes on: "History..." as far as program start
// gave the main window a History window to open.
std::vector<TShownEntry> IdleEntries(bool verifyOn) {
  const bool history = Form1 != nullptr && static_cast<bool>(Form1->Menu.OpenHistory);
  return {{"&Verify after upgrade", true, true, verifyOn},
          {"&History...", history, false, false},
          {"&Open records folder", true, false, false},
          {"A&bout", true, false, false}};
}

// Opens a menu with open (which returns once the menu has closed) and hands it, once it has come up,
// to action, which must close it (a key, Escape). Fails the test when no menu came up.
void WithMenu(const std::function<void()>& open, const std::function<void(QMenu&)>& action) {
  bool seen = false;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr || !menu->isVisible() || seen) return;
    seen = true;
    poll.stop();
    action(*menu);
  });
  poll.start();
  QTimer giveUp;
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, [] {
    if (auto* menu = QApplication::activePopupWidget()) menu->close();
  });
  giveUp.start(5000);
  open();
  poll.stop();
  EXPECT_TRUE(seen) << "no menu came up";
}

// A right click at a place of a control of the main window, through the window as the system
// delivers it (the press brings the context menu up).
void RightClick(QWidget& control, QPoint at = QPoint(3, 3)) {
  QTest::mouseClick(Form1->windowHandle(), Qt::RightButton, {}, control.mapTo(Form1, at));
}

// On the window's background.
void RightClickMainWindow() {
  RightClick(Form1->Label2);
}

std::vector<TShownEntry> MainMenuEntries() {
  std::vector<TShownEntry> entries;
  WithMenu(RightClickMainWindow, [&](QMenu& menu) {
    entries = EntriesOf(menu);
    QTest::keyClick(&menu, Qt::Key_Escape);
  });
  return entries;
}

// The access key of an entry's text, lower case; 0 without one.
char KeyOf(const std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '&' && text[i + 1] == '&') {
      ++i;
    } else if (text[i] == '&') {
      return static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 1])));
    }
  }
  return 0;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using MainMenuWindow = UiTest;

TEST_F(MainMenuWindow, ARightClickOnTheWindowOpensTheFourEntries) {
  EXPECT_EQ(MainMenuEntries(), IdleEntries(false));
  // Everywhere on the window but the port field, whose menu is its own (below).
  for (QWidget* place :
       std::vector<QWidget*>{&Form1->Image2, &Form1->Label1, &Form1->Gauge, &Form1->Label3}) {
    std::vector<TShownEntry> entries;
    WithMenu([&] { RightClick(*place); },
             [&](QMenu& menu) {
               entries = EntriesOf(menu);
               QTest::keyClick(&menu, Qt::Key_Escape);
             });
    EXPECT_EQ(entries, IdleEntries(false)) << place->objectName().toStdString();
  }
  EXPECT_EQ(m_runs, 0) << "a right click on the arrow starts nothing";
}

TEST_F(MainMenuWindow, ThePortFieldsMenuEndsWithTheEntriesAndEveryKeyIsOnce) {
  const auto check = [](QMenu& menu) {
    const std::vector<TShownEntry> entries = EntriesOf(menu);
    ASSERT_GE(entries.size(), 6u);
    EXPECT_EQ(std::vector<TShownEntry>(entries.end() - 5, entries.end()), [] {
      std::vector<TShownEntry> tail{{"-"}};
      for (const auto& e : IdleEntries(false)) tail.push_back(e);
      return tail;
    }());
    EXPECT_NE(entries.front().Text.find("Undo"), std::string::npos) << "the field's own entries first";
    std::set<char> keys;
    for (const auto& entry : entries) {
      const char key = KeyOf(entry.Text);
      if (key != 0) {
        EXPECT_TRUE(keys.insert(key).second) << entry.Text << " takes a key another entry has";
      }
    }
    QTest::keyClick(&menu, Qt::Key_Escape);
  };
  WithMenu([] { RightClick(Form1->Edit1, QPoint(5, 5)); }, check);
  // From the keyboard: Shift+F10 in the field, which has the focus again once the menu has gone.
  ASSERT_TRUE(FocusBackInThePortField());
  WithMenu([] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10, Qt::ShiftModifier); }, check);
  // And the window's own with no control focused.
  Form1->Edit1.clearFocus();
  std::vector<TShownEntry> entries;
  WithMenu([] { QTest::keyClick(Form1, Qt::Key_F10, Qt::ShiftModifier); },
           [&](QMenu& menu) {
             entries = EntriesOf(menu);
             QTest::keyClick(&menu, Qt::Key_Escape);
           });
  EXPECT_EQ(entries, IdleEntries(false));
  EXPECT_EQ(Form1->Edit1.text(), QStringLiteral("1")) << "the field took no key";
  EXPECT_EQ(m_runs, 0);
}

TEST_F(MainMenuWindow, TheCommandLinesVerifyHoldsTheEntryOnWithoutStoringIt) {
  m_program.reset();
  m_program = std::make_unique<TProgram>(true);
  Form1->show();
  EXPECT_TRUE(ReadBackVerification());
  std::vector<TShownEntry> expected = IdleEntries(true);
  expected[0].Enabled = false;
  EXPECT_EQ(MainMenuEntries(), expected);
  // Its key does nothing: the menu stays open until Escape.
  bool stillOpen = false;
  WithMenu(RightClickMainWindow, [&](QMenu& menu) {
    QTest::keyClick(&menu, Qt::Key_V);
    stillOpen = menu.isVisible();
    QTest::keyClick(&menu, Qt::Key_Escape);
  });
  EXPECT_TRUE(stillOpen);
  EXPECT_TRUE(ReadBackVerification());
  EXPECT_FALSE(fs::exists(m_configDir / "uze-upgrade" / "settings.conf")) << "nothing stored";
  m_program.reset();
  SetReadBackVerification(false);
}

TEST_F(MainMenuWindow, HistoryOpensWhatTheProgramGivesOwnedByTheMainWindow) {
  QWidget* owner = nullptr;
  Form1->Menu.OpenHistory = [&](QWidget* given) { owner = given; };
  std::vector<TShownEntry> entries;
  WithMenu(RightClickMainWindow, [&](QMenu& menu) {
    entries = EntriesOf(menu);
    QTest::keyClick(&menu, Qt::Key_H);
  });
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_TRUE(entries[1].Enabled);
  EXPECT_EQ(owner, Form1);
}

TEST_F(MainMenuWindow, AboutTellsTheVersionTheBuildAndWhereTheRecordsAre) {
  const TScopedEnv state("XDG_STATE_HOME", "/srv/technician/state");
  QString caption, text;
  int height = 0;
  WhenModal(*frmMessages, [&] {
    caption = frmMessages->windowTitle();
    text = frmMessages->MsgLbl.text();
    height = frmMessages->frameGeometry().height();
    QTest::keyClick(frmMessages->windowHandle(), Qt::Key_Return);
  });
  WithMenu(RightClickMainWindow, [](QMenu& menu) { QTest::keyClick(&menu, Qt::Key_B); });
  EXPECT_EQ(caption, QStringLiteral("About"));
  EXPECT_EQ(height, 250);
  const QStringList lines = text.split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 7) << text.toStdString();
  EXPECT_EQ(lines[0],
            QStringLiteral("UZE Unit Firmware Upgrade ") + QString::fromStdString(ProgramVersion()));
  EXPECT_EQ(lines[1], QStringLiteral("Build ") + QString::fromStdString(ProgramBuild()));
  EXPECT_TRUE(lines[2].contains(QStringLiteral("Qt ") + QString::fromLatin1(qVersion())))
      << text.toStdString();
  EXPECT_EQ(lines[4], QStringLiteral("Records of every attempt:"));
  EXPECT_EQ(lines[5] + lines[6], QStringLiteral("/srv/technician/state/uze-upgrade/upgrades.jsonl"));
  EXPECT_FALSE(ProgramBuild().empty());
}

TEST_F(MainMenuWindow, OpenRecordsFolderShowsTheRecordsFolderThroughXdgOpen) {
  const fs::path bin = m_configDir / "bin";
  fs::create_directories(bin);
  const fs::path said = m_configDir / "said.txt";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$@\" > '" << (m_configDir / "said.tmp").string()
                                  << "'\nmv '" << (m_configDir / "said.tmp").string() << "' '"
                                  << said.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const TScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  const TScopedEnv state("XDG_STATE_HOME", (m_configDir / "state").string());
  WithMenu(RightClickMainWindow, [](QMenu& menu) { QTest::keyClick(&menu, Qt::Key_O); });
  for (int i = 0; i < 500 && !fs::exists(said); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ReadText(said), (m_configDir / "state" / "uze-upgrade").string() + "\n");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no notice";

  // Without xdg-open the technician is told, with the folder.
  const TScopedEnv noPath("PATH", (m_configDir / "nowhere").string());
  QString text;
  WhenModal(*frmMessages, [&] {
    text = frmMessages->MsgLbl.text();
    QTest::keyClick(frmMessages->windowHandle(), Qt::Key_Return);
  });
  WithMenu(RightClickMainWindow, [](QMenu& menu) { QTest::keyClick(&menu, Qt::Key_O); });
  EXPECT_TRUE(text.startsWith(QStringLiteral("The records folder could not be opened:")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("cannot start xdg-open"))) << text.toStdString();
}

// A whole upgrade through the windows: the program's start handler, records in the test's state folder.
class MainMenuRun : public UiRunTest {
 protected:
  // The program started again, as a new process starts it, with the same environment.
  void Restart() {
    m_program.reset();
    SetReadBackVerification(false);
    m_program = std::make_unique<TProgram>();
    Form1->RunUpgradeAction = [](TUpgradeUi& ui) { RunInterruptibleAttempt(ui, false); };
    Form1->show();
    Form1->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
  }

  // One start request on COM com, every modal window answered with Enter; during action (when given)
  // once the status line reads duringStatus.
  void Upgrade(int com, const QString& duringStatus = {}, const std::function<void()>& during = {}) {
    QTimer answerer;
    answerer.setInterval(20);
    bool done = false;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
      if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal->isVisible()) {
        QTest::keyClick(modal->windowHandle(), Qt::Key_Return);
        return;
      }
      if (during && !done && Form1->Label1.Text() == duringStatus) {
        done = true;
        during();
      }
    });
    // Typed into the port field, which has the focus (a menu may have just closed).
    ASSERT_TRUE(FocusBackInThePortField());
    answerer.start();
    Form1->Edit1.setText(QString::number(com));
    Type(Qt::Key_Return);  // returns when the run has ended
    answerer.stop();
    if (during) {
      EXPECT_TRUE(done) << "the status line never read " << duringStatus.toStdString();
    }
  }

  nlohmann::json LastRecord() {
    const auto lines = FileLines(m_dir / "state" / "uze-upgrade" / "upgrades.jsonl");
    if (lines.empty()) return {};
    return nlohmann::json::parse(lines.back());
  }

  fs::path SettingsFile() const { return m_configDir / "uze-upgrade" / "settings.conf"; }
};

panelsim::TConfig Uzer2() {
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity("UZER2", "2.05");
  config.Auto = true;
  return config;
}

TEST_F(MainMenuRun, VerifyAfterUpgradeIsKeptForTheNextStartWhoseRunsReadBack) {
  panelsim::TPanelSim verified(Uzer2()), plain(Uzer2());
  verified.Publish(m_dir, 7);
  plain.Publish(m_dir, 8);
  const TPanelClock clock(EPauses::Skip, [&] { return verified.Behind() || plain.Behind(); });

  // On through the menu's access key; stored at once.
  WithMenu(RightClickMainWindow, [](QMenu& menu) { QTest::keyClick(&menu, Qt::Key_V); });
  EXPECT_EQ(ReadText(SettingsFile()),
            "# The UZE Unit Firmware Upgrade windows' settings, kept per user.\n"
            "VerifyAfterUpgrade=true\n");

  // The next start shows it on, and its runs read back.
  Restart();
  EXPECT_EQ(MainMenuEntries(), IdleEntries(true));
  EXPECT_TRUE(ReadBackVerification());
  Upgrade(7);
  EXPECT_EQ(LastRecord().value("outcome", ""), "upgraded");
  EXPECT_EQ(LastRecord()["verified"], nlohmann::json({{"bytes", 7868}}));
  EXPECT_GE(verified.ExchangeCount(panelsim::EExchange::ServiceRead), 128u) << "the read-back frames";

  // Off again: the start after that one does not read back.
  WithMenu(RightClickMainWindow, [](QMenu& menu) { QTest::keyClick(&menu, Qt::Key_V); });
  EXPECT_EQ(ReadText(SettingsFile()),
            "# The UZE Unit Firmware Upgrade windows' settings, kept per user.\n"
            "VerifyAfterUpgrade=false\n");
  Restart();
  EXPECT_EQ(MainMenuEntries(), IdleEntries(false));
  Upgrade(8);
  EXPECT_EQ(LastRecord().value("outcome", ""), "upgraded");
  EXPECT_TRUE(LastRecord()["verified"].is_null());
  EXPECT_LT(plain.ExchangeCount(panelsim::EExchange::ServiceRead), 128u);
}

TEST_F(MainMenuRun, EveryEntryIsOffLimitsWhileARunGoesOn) {
  panelsim::TPanelSim panel(Uzer2());
  panel.Publish(m_dir, 7);
  const TPanelClock clock(EPauses::Skip, [&] { return panel.Behind(); });
  Form1->Menu.OpenHistory = [](QWidget*) { ADD_FAILURE() << "History opened during a run"; };

  std::vector<TShownEntry> during, fieldDuring;
  bool keysDidNothing = false;
  Upgrade(7, QStringLiteral("Downloading file..."), [&] {
    EXPECT_TRUE(Form1->UpgradeRunning());
    WithMenu(RightClickMainWindow, [&](QMenu& menu) {
      during = EntriesOf(menu);
      // The entries' keys do nothing: the menu stays up.
      for (Qt::Key key : {Qt::Key_V, Qt::Key_H, Qt::Key_O, Qt::Key_B}) QTest::keyClick(&menu, key);
      keysDidNothing = menu.isVisible() && QApplication::activeModalWidget() == nullptr;
      QTest::keyClick(&menu, Qt::Key_Escape);
    });
    WithMenu([] { RightClick(Form1->Edit1, QPoint(5, 5)); },
             [&](QMenu& menu) {
               fieldDuring = EntriesOf(menu);
               QTest::keyClick(&menu, Qt::Key_Escape);
             });
  });
  std::vector<TShownEntry> expected = IdleEntries(false);
  for (auto& entry : expected) entry.Enabled = false;
  EXPECT_EQ(during, expected);
  ASSERT_GE(fieldDuring.size(), 4u);
  EXPECT_EQ(std::vector<TShownEntry>(fieldDuring.end() - 4, fieldDuring.end()), expected);
  EXPECT_TRUE(keysDidNothing);
  EXPECT_FALSE(ReadBackVerification());
  EXPECT_EQ(LastRecord().value("outcome", ""), "upgraded") << "the run went on";

  // Once it has ended they are back.
  EXPECT_EQ(MainMenuEntries(), IdleEntries(false));
  EXPECT_TRUE(IdleEntries(false)[1].Enabled);
}

}  // namespace
