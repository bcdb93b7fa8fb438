// The History window through its Qt widgets, as a technician works it: two computers' record files
// listed newest first, the headings clicked to sort, a filter chosen from the keyboard, a row
// clicked for its record, "Export..." through the save dialog into files equal to what the
// terminal program exports of the same files; and the window opened from the main window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <functional>
#include <sstream>

#include "HistoryOffice.h"
#include "ScopedEnv.h"
#include "UiTestSupport.h"
#include "records/RecordFile.h"
#include "ui/History.h"

namespace {

using namespace historyoffice;
namespace fs = std::filesystem;

void ReadAll(THistoryWindow& window) {
  for (int turn = 0; turn < 500 && window.Form().Reading(); ++turn) QTest::qWait(10);
  ASSERT_FALSE(window.Form().Reading());
  QCoreApplication::processEvents();
}

QString Shown(const THistoryWindow& window, int row, Forms::History::EColumn column) {
  const QAbstractItemModel& model = *window.Table.model();
  return model.index(row, static_cast<int>(column)).data().toString();
}

// The attempts as the table shows them, each by its letter (TOffice): a port and an outcome tell
// them apart.
std::string Letters(const THistoryWindow& window) {
  using Forms::History::EColumn;
  const std::pair<const char*, char> rows[] = {{"COM1 recovered", 'g'},       {"COM10 never ended", 'c'},
                                               {"COM2 transfer-failed", 'b'}, {"COM1 upgraded", 'a'},
                                               {"COM2 port-not-opened", 'e'}, {"COM3 upgraded", 'f'}};
  std::string letters;
  for (int row = 0; row < window.Table.model()->rowCount(); ++row) {
    const QString shown = Shown(window, row, EColumn::Port) + " " + Shown(window, row, EColumn::Outcome);
    char letter = '?';
    for (const auto& [text, which] : rows)
      if (shown == QString::fromLatin1(text)) letter = which;
    letters += letter;
  }
  return letters;
}

void ClickHeading(THistoryWindow& window, Forms::History::EColumn column) {
  QHeaderView& header = *window.Table.horizontalHeader();
  const int section = static_cast<int>(column);
  const QPoint at(header.sectionViewportPosition(section) + header.sectionSize(section) / 2,
                  header.height() / 2);
  QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, at);
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the terminal program exports of the same files.
std::string TerminalExport(const TOffice& office, const char* format, const std::string& name) {
  const std::string path = (office.Dir.Path() / name).string();
  QProcess cli;
  cli.start(QString::fromLatin1(UZE_CLI_PROGRAM),
            {QStringLiteral("--history"), QStringLiteral("--record"), QString::fromStdString(office.Bench),
             QStringLiteral("--record"), QString::fromStdString(office.Laptop), QStringLiteral("--export"),
             QString::fromLatin1(format), QString::fromStdString(path)});
  EXPECT_TRUE(cli.waitForFinished(30000));
  EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
  return FileText(path);
}

// Runs action on the save dialog once it is up, from inside its modal loop.
void WhenSaveDialog(std::function<void(QFileDialog&)> action, int attemptsLeft = 500) {
  QTimer::singleShot(10, [action, attemptsLeft] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        dialog && dialog->isVisible()) {
      action(*dialog);
    } else if (attemptsLeft > 0) {
      WhenSaveDialog(action, attemptsLeft - 1);
    } else {
      ADD_FAILURE() << "the save dialog never came up";
    }
  });
}

// The History windows that owner owns.
std::vector<THistoryWindow*> HistoryWindowsOf(QWidget& owner) {
  std::vector<THistoryWindow*> windows;
  for (QObject* child : owner.children())
    if (auto* window = dynamic_cast<THistoryWindow*>(child)) windows.push_back(window);
  return windows;
}

}  // namespace

TEST(HistoryWindow, ListsTwoComputersAttemptsNewestFirstAndSortsByTheHeadings) {
  const TOffice office;
  THistoryWindow window(office.Paths());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ReadAll(window);
  EXPECT_EQ(window.windowTitle().toStdString(), Forms::History::Caption);
  EXPECT_EQ(Letters(window), "gcbaef");
  // The columns, as the terminal program's table has them, and the computer.
  const QAbstractItemModel& model = *window.Table.model();
  QStringList headings;
  for (int column = 0; column < model.columnCount(); ++column)
    headings << model.headerData(column, Qt::Horizontal).toString();
  EXPECT_EQ(headings.join(QLatin1Char(',')),
            QStringLiteral("When,Port,Model,Version,Outcome,Took,Verified,Computer"));
  using Forms::History::EColumn;
  EXPECT_EQ(Shown(window, 0, EColumn::When).toStdString(),
            MinuteText(*ParseHistoryTime("2026-12-15T12:00:00.000Z")));
  EXPECT_EQ(Shown(window, 0, EColumn::Version), QString::fromUtf8("? \u2192 2.11"));
  EXPECT_EQ(Shown(window, 1, EColumn::Took), QStringLiteral("-"));
  EXPECT_EQ(Shown(window, 3, EColumn::Verified), QStringLiteral("yes"));
  EXPECT_EQ(Shown(window, 5, EColumn::Computer), QStringLiteral("-"));
  EXPECT_EQ(window.Status.text().toStdString(),
            "6 attempts in 2 files; 1 line passed over (not a whole record): " + office.Bench + " line 7");

  const struct {
    EColumn Column;
    const char* Rows;
    Qt::SortOrder Order;
  } clicks[] = {
      {EColumn::Port, "gabefc", Qt::AscendingOrder},  {EColumn::Port, "cfbega", Qt::DescendingOrder},
      {EColumn::Took, "efgbac", Qt::AscendingOrder},  {EColumn::Computer, "cbagef", Qt::AscendingOrder},
      {EColumn::When, "gcbaef", Qt::DescendingOrder}, {EColumn::When, "feabcg", Qt::AscendingOrder},
  };
  for (const auto& click : clicks) {
    ClickHeading(window, click.Column);
    EXPECT_EQ(Letters(window), click.Rows)
        << Forms::History::Columns[static_cast<std::size_t>(click.Column)].Heading;
    EXPECT_EQ(window.Table.horizontalHeader()->sortIndicatorSection(), static_cast<int>(click.Column));
    EXPECT_EQ(window.Table.horizontalHeader()->sortIndicatorOrder(), click.Order);
  }
}

TEST(HistoryWindow, FiltersFromTheKeyboardAndShowsTheSelectedAttemptsRecord) {
  const TOffice office;
  THistoryWindow window(office.Paths());
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ReadAll(window);
  // The newest attempt is selected, its record beside the table.
  EXPECT_EQ(window.Table.currentIndex().row(), 0);
  EXPECT_NE(window.Record.toPlainText().indexOf(QString::fromStdString(Id('g'))), -1)
      << window.Record.toPlainText().toStdString();

  // Alt+U: the outcome's filter; typed, the first choice that begins so.
  QTest::keyClick(&window, Qt::Key_U, Qt::AltModifier);
  ASSERT_EQ(QApplication::focusWidget(), &window.FilterBoxes[2]);
  QTest::keyClicks(&window.FilterBoxes[2], "tr");
  EXPECT_EQ(window.FilterBoxes[2].currentText(), QStringLiteral("transfer-failed"));
  EXPECT_EQ(Letters(window), "b");
  EXPECT_EQ(window.Status.text().left(26), QStringLiteral("1 of 6 attempts in 2 files"));
  // Alt+P: the port's; "All" is the first choice.
  QTest::keyClick(&window, Qt::Key_P, Qt::AltModifier);
  QTest::keyClick(&window.FilterBoxes[0], Qt::Key_Down);
  EXPECT_EQ(window.FilterBoxes[0].currentText(), QStringLiteral("COM1"));
  EXPECT_EQ(Letters(window), "");
  QTest::keyClick(&window.FilterBoxes[2], Qt::Key_Home);
  EXPECT_EQ(Letters(window), "ga");

  // A click on a row shows its record: its lines, once each, from the first file that holds them.
  const QRect second = window.Table.visualRect(window.Table.model()->index(1, 0));
  QTest::mouseClick(window.Table.viewport(), Qt::LeftButton, {}, second.center());
  EXPECT_EQ(window.Table.currentIndex().row(), 1);
  const std::string record = window.Record.toPlainText().toStdString();
  EXPECT_EQ(record, window.Form().RecordText(1));
  EXPECT_EQ(record.rfind(office.Bench + "\n{\n  \"schema\": \"uze-upgrade-record\"", 0), 0u) << record;
  EXPECT_NE(record.find("\"outcome\": \"upgraded\""), std::string::npos) << record;
  EXPECT_EQ(record.find(office.Laptop), std::string::npos) << "the copy's lines are not shown twice";
  // Sorted, the selected attempt stays selected, its record shown.
  ClickHeading(window, Forms::History::EColumn::When);
  EXPECT_EQ(Letters(window), "ag");
  EXPECT_EQ(window.Table.currentIndex().row(), 0);
  EXPECT_EQ(window.Record.toPlainText().toStdString(), record);
}

TEST(HistoryWindow, ExportWritesWhatTheTerminalProgramExports) {
  const TOffice office;
  THistoryWindow window(office.Paths());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ReadAll(window);
  // Sorted otherwise: the export is newest first all the same.
  ClickHeading(window, Forms::History::EColumn::Model);
  ASSERT_TRUE(window.ExportButton.isEnabled());

  const struct {
    const char* Filter;  // the save dialog's type; nullptr: as it comes (CSV)
    const char* Typed;   // the name typed
    const char* Written;
    const char* Format;
  } exports[] = {
      {nullptr, "office.csv", "office.csv", "csv"},
      {"JSON Lines for a database (*.jsonl)", "office", "office.jsonl", "jsonl"},
  };
  for (const auto& e : exports) {
    SCOPED_TRACE(e.Written);
    bool shown = false;
    WhenSaveDialog([&](QFileDialog& dialog) {
      shown = true;
      EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Export the history"));
      if (e.Filter != nullptr) {
        // The type chosen from its list with the keys, as a technician chooses it.
        auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        QTest::keyClick(types, Qt::Key_Down);
        EXPECT_EQ(dialog.selectedNameFilter(), QString::fromLatin1(e.Filter));
      }
      auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      // The path as a whole (typed, the completer's list would take the Enter).
      name->setText(QString::fromStdString((office.Dir.Path() / e.Typed).string()));
      QTest::keyClick(name, Qt::Key_Return);
    });
    QTest::mouseClick(&window.ExportButton, Qt::LeftButton);
    EXPECT_TRUE(shown);
    const std::string written = (office.Dir.Path() / e.Written).string();
    ASSERT_TRUE(fs::exists(written));
    const std::string expected = TerminalExport(office, e.Format, std::string("terminal.") + e.Format);
    EXPECT_GT(expected.size(), 500u);
    EXPECT_EQ(FileText(written), expected);
    EXPECT_NE(window.Status.text().indexOf(QString::fromStdString("6 attempts exported to " + written)), -1)
        << window.Status.text().toStdString();
  }
}

// From the main window: the user's own record file, one window however often it is asked for.
TEST(HistoryWindow, OpensBesideTheMainWindowOnTheUsersRecordFile) {
  const TRecordDir state;
  const TScopedEnv stateHome("XDG_STATE_HOME", state.Path().string());
  const std::string own = DefaultRecordPath();
  fs::create_directories(fs::path(own).parent_path());
  std::ofstream(own, std::ios::binary) << Started('a', "09:00", "bench-pc", 5)
                                       << Closing('a', "09:00", 5, "upgraded", "UZE32", "2.05", "2.11", 60.0);
  QWidget owner;
  owner.show();
  ShowHistoryWindow(&owner);
  ShowHistoryWindow(&owner);
  const std::vector<THistoryWindow*> windows = HistoryWindowsOf(owner);
  ASSERT_EQ(windows.size(), 1);
  THistoryWindow& window = *windows[0];
  EXPECT_TRUE(window.isWindow());
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isModal()) << "the main window goes on working";
  ReadAll(window);
  ASSERT_EQ(window.Table.model()->rowCount(), 1);
  EXPECT_EQ(Shown(window, 0, Forms::History::EColumn::Port), QStringLiteral("COM5"));
  // Escape closes it; the next call opens a new one.
  QTest::keyClick(&window.Table, Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(HistoryWindowsOf(owner).empty());
  ShowHistoryWindow(&owner);
  EXPECT_EQ(HistoryWindowsOf(owner).size(), 1u);
}
