// Whole upgrades started from the real main window with the program's start handler, against the
// simulated panel: the procedures run beside the windows, which answer throughout. A probe timer
// on the window thread samples the whole run; the technician reads and closes every modal window
// with Enter; the panel holds what a whole upgrade leaves, byte for byte.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PanelModels.h"
#include "PanelSim.h"
#include "ScopedEnv.h"
#include "TestClocks.h"
#include "UiTestSupport.h"
#include "ui/InterruptibleRun.h"
#include "ui/MsgsUnit.h"
#include "ui/UnitImgs.h"
#include "upgrade/UpgradeTexts.h"

namespace {

using panelmodels::EModel;
using panelsim::EExchange;

class WindowBesideRun : public UiRunTest {
 protected:
  // Closes every modal window that comes up with Enter, once up; returns their titles (the message
  // dialog's text for a notice).
  void AnswerPrompts(QTimer& answerer, std::vector<QString>& prompts) {
    answerer.setInterval(20);
    QObject::connect(&answerer, &QTimer::timeout, [&prompts] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || !modal->isVisible()) return;
      prompts.push_back(modal == frmMessages ? frmMessages->MsgLbl.text() : modal->windowTitle());
      QTest::keyClick(modal->windowHandle(), Qt::Key_Return);
    });
    answerer.start();
  }
};

// The longest time between two firings of a 10 ms timer on the window thread, and the status line
// at every firing, from construction on.
class TProbe {
 public:
  TProbe(const panelsim::TPanelSim& panel, std::uint64_t totalBlocks) {
    m_timer.setInterval(10);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this, &panel, totalBlocks] {
      const qint64 now = m_clock.elapsed();
      if (now - m_last > m_longest) {
        m_longest = now - m_last;
        m_longestAt = Form1->Label1.Text();
      }
      m_last = now;
      ++m_samples[Form1->Label1.Text()];
      const auto blocks =
          panel.ExchangeCount(EExchange::FlashBlock) + panel.ExchangeCount(EExchange::FlashFrame);
      if (blocks > 0 && blocks < totalBlocks) ++m_midFlash;
    });
    m_clock.start();
    m_timer.start();
  }
  qint64 Longest() const { return m_longest; }
  const QString& LongestAt() const { return m_longestAt; }
  int Samples(const char* status) const {
    const auto found = m_samples.find(QString::fromLatin1(status));
    return found == m_samples.end() ? 0 : found->second;
  }
  // The samples taken with the flash download under way.
  int MidFlash() const { return m_midFlash; }

 private:
  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_last = 0;
  qint64 m_longest = 0;
  QString m_longestAt;
  std::map<QString, int> m_samples;
  int m_midFlash = 0;
};

struct TPathCase {
  const char* Name;
  EModel Model;
  std::vector<const char*> Stages;  // status lines that each last long enough to be sampled
  std::size_t Prompts;
  std::uint64_t Blocks;  // flash blocks or frames of the download
};

void PrintTo(const TPathCase& path, std::ostream* out) {
  *out << path.Name;
}

class WholeUpgradeBesideTheWindows : public WindowBesideRun, public testing::WithParamInterface<TPathCase> {};

TEST_P(WholeUpgradeBesideTheWindows, WindowThreadAnswersWithin100MsAtEveryStage) {
  const TPathCase& path = GetParam();
  panelsim::TConfig config;
  config.Identity = panelmodels::SampleIdentity(path.Model);
  config.Auto = true;
  panelsim::TPanelSim panel(config);
  panel.Publish(m_dir, 5);
  const TPanelClock clock(EPauses::Skip, [&] { return panel.Behind(); });

  TProbe probe(panel, path.Blocks);
  QTimer answerer;
  std::vector<QString> prompts;
  AnswerPrompts(answerer, prompts);
  Form1->Edit1.setText(QStringLiteral("5"));
  Type(Qt::Key_Return);  // returns when the request's attempt has ended
  answerer.stop();

  EXPECT_LT(probe.Longest(), 100) << "the window thread stood still for " << probe.Longest()
                                  << " ms with the status line at \"" << probe.LongestAt().toStdString()
                                  << '"';
  for (const char* stage : path.Stages) EXPECT_GT(probe.Samples(stage), 0) << "never sampled at " << stage;
  // The longest gap bounds every stage; the flash download, the longest, is seen sampled as it goes.
  EXPECT_GT(probe.MidFlash(), 0) << "never sampled in the middle of the flash download";
  std::cout << "longest gap " << probe.Longest() << " ms at \"" << probe.LongestAt().toStdString()
            << "\"; flash samples " << probe.MidFlash();
  for (const char* stage : path.Stages) std::cout << "; " << stage << " " << probe.Samples(stage);
  std::cout << "\n";

  ASSERT_EQ(prompts.size(), path.Prompts);
  EXPECT_EQ(Form1->Label1.Text(), QString::fromLatin1(StatusUpgraded));
  EXPECT_FALSE(Form1->UpgradeRunning());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // anything on its way reaches the panel
  EXPECT_TRUE(panel.Flash() == panelmodels::ExpectedFlash(path.Model)) << "flash byte for byte";
  EXPECT_TRUE(panel.Memory() == panelmodels::ExpectedMemory(path.Model, config.Identity))
      << "memory byte for byte";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WholeUpgradeBesideTheWindows,
    testing::Values(TPathCase{"Uzer2BootLoader", EModel::Large, {StatusKernel, StatusFlash}, 3, 448},
                    TPathCase{"Uze72ServiceMode", EModel::Uze7, {StatusFirmware}, 2, 424}),
    [](const testing::TestParamInfo<TPathCase>& info) { return std::string(info.param.Name); });

// Enter pressed a second time while the panel is being identified starts nothing and does not
// answer the jumper instructions that come up next: they stay up until Enter is pressed for them.
TEST_F(WindowBesideRun, EnterTypedAheadDuringIdentificationLeavesTheJumperInstructionsUp) {
  panelsim::TConfig config;
  config.Identity = panelmodels::SampleIdentity(EModel::Large);
  config.Auto = true;
  panelsim::TPanelSim panel(config);
  panel.Publish(m_dir, 5);
  const TPanelClock clock(EPauses::Skip, [&] { return panel.Behind(); });

  bool typedAhead = false;
  bool upAfterWait = false;
  QTimer watcher;
  watcher.setInterval(5);
  QElapsedTimer jumpersUp;
  std::vector<QString> prompts;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!typedAhead && modal == nullptr && panel.ExchangeCount(EExchange::ServiceRead) > 0) {
      typedAhead = true;
      QTest::keyClick(Form1->windowHandle(), Qt::Key_Return);
      return;
    }
    if (modal == nullptr || !modal->isVisible()) return;
    if (modal == frmImgs && !jumpersUp.isValid()) {
      jumpersUp.start();
      return;
    }
    if (modal == frmImgs && jumpersUp.elapsed() < 500) return;
    if (modal == frmImgs) upAfterWait = true;
    prompts.push_back(modal->windowTitle());
    QTest::keyClick(modal->windowHandle(), Qt::Key_Return);
  });
  watcher.start();
  Form1->Edit1.setText(QStringLiteral("5"));
  Type(Qt::Key_Return);
  watcher.stop();

  EXPECT_TRUE(typedAhead);
  EXPECT_TRUE(upAfterWait) << "the jumper instructions were answered by the Enter typed ahead";
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_EQ(Form1->Label1.Text(), QString::fromLatin1(StatusUpgraded));
  // One attempt only: the Enter typed during the run started none of its own.
  std::ifstream records(m_dir / "state" / "uze-upgrade" / "upgrades.jsonl");
  int started = 0;
  for (std::string line; std::getline(records, line);)
    if (line.find(R"("kind":"started")") != std::string::npos) ++started;
  EXPECT_EQ(started, 1);
}

}  // namespace

namespace {

// The "Com:" field's tooltip while a run goes on: its own port is named as the run's, without being
// opened to find out its state; any other number is looked up as always, and so is the run's once
// it has ended.
TEST_F(WindowBesideRun, PortToolTipNamesTheRunsPortWithoutOpeningIt) {
  panelsim::TConfig config;
  config.Identity = panelmodels::SampleIdentity(EModel::Large);
  config.Auto = true;
  panelsim::TPanelSim panel(config);
  panel.Publish(m_dir, 5);
  const TPanelClock clock(EPauses::Skip, [&] { return panel.Behind(); });
  const auto shownToolTip = [](const char* port) {
    Form1->Edit1.setText(QString::fromLatin1(port));
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), Form1->Edit1.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&Form1->Edit1, &help);
    return Form1->Edit1.toolTip();
  };

  QString duringRun, otherDuringRun;
  QTimer answerer;
  answerer.setInterval(20);
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    if (modal == frmImgs && duringRun.isEmpty()) {
      duringRun = shownToolTip("5");
      otherDuringRun = shownToolTip("6");
      Form1->Edit1.setText(QStringLiteral("5"));
    }
    QTest::keyClick(modal->windowHandle(), Qt::Key_Return);
  });
  answerer.start();
  Form1->Edit1.setText(QStringLiteral("5"));
  Type(Qt::Key_Return);
  answerer.stop();

  EXPECT_EQ(duringRun, QStringLiteral("In use by this program's run on COM 5."));
  EXPECT_EQ(otherDuringRun,
            QStringLiteral("COM 6 names no serial port now.\nCOM numbers that name a port now: 5."));
  EXPECT_EQ(Form1->Label1.Text(), QString::fromLatin1(StatusUpgraded));
  const QString after = shownToolTip("5");
  EXPECT_TRUE(after.startsWith(QStringLiteral("COM 5 is "))) << after.toStdString();
}

}  // namespace
