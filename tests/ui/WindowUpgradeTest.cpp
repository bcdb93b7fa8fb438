// A whole upgrade started from the real main window against the simulated panel: the windows and
// the procedures fit. The test plays the technician: it types the COM number, presses Enter and
// closes every modal window with Enter once it has read it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "PanelSim.h"
#include "ScopedEnv.h"
#include "UiTestSupport.h"
#include "firmware/Payloads.h"
#include "serial/Ports.h"
#include "ui/Controls.h"
#include "ui/MsgsUnit.h"
#include "ui/Tutorial.h"
#include "ui/UnitImgs.h"
#include "upgrade/Upgrade.h"

namespace {

struct TPrompt {
  QString Title;
  QString Text;  // the message dialog's text; empty for the jumper window
  int Height = 0;
};

class WindowUpgradeTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    char dirTemplate[] = "/tmp/uze-window-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    m_dir = dirTemplate;
    m_portDir.emplace("UZE_PORT_DIR", m_dir.string());
  }
  void TearDown() override {
    UiTest::TearDown();
    m_portDir.reset();
    std::filesystem::remove_all(m_dir);
  }

  // Reads and closes every modal window that comes up, as the technician does.
  void AnswerPrompts() {
    m_answerer.setInterval(20);
    QObject::connect(&m_answerer, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || !modal->isVisible()) return;
      TPrompt prompt{modal->windowTitle(), QString(), modal->frameGeometry().height()};
      if (modal == frmMessages) prompt.Text = frmMessages->MsgLbl.text();
      m_prompts.push_back(prompt);
      QTest::keyClick(modal->windowHandle(), Qt::Key_Return);
    });
    m_answerer.start();
  }

  std::filesystem::path m_dir;
  std::optional<TScopedEnv> m_portDir;
  QTimer m_answerer;
  std::vector<TPrompt> m_prompts;
};

TEST_F(WindowUpgradeTest, EnterRunsAWholeUpgradeThatTheWindowsReport) {
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity("UZER2", "2.05");
  config.Auto = true;
  panelsim::TPanelSim panel(config);
  panel.Publish(m_dir, 7);

  Form1->RunUpgradeAction = [](TUpgradeUi& ui) { RunUpgrade(ui); };
  Form1->Label4Click();  // the tutorial is open beside the main window during the run
  Form1->Edit1.setText(QStringLiteral("7"));
  AnswerPrompts();
  Type(Qt::Key_Return);  // returns when the upgrade has ended
  m_answerer.stop();

  ASSERT_EQ(m_prompts.size(), 3u);
  EXPECT_EQ(m_prompts[0].Title, QStringLiteral("UZE Unit Firmware Upgrade 2.04"));
  EXPECT_EQ(m_prompts[1].Text, QStringLiteral("Remove program jumper (PRG)..."));
  EXPECT_EQ(m_prompts[2].Title, QStringLiteral("Firmware upgrade completed"));
  EXPECT_EQ(m_prompts[2].Text, QStringLiteral("Panel upgraded from version 2.05 to version 2.11.\n\n"
                                              "Download LCD strings and previously saved configuration\n\n"
                                              "using UZE Unit software to complete panel's upgrade."));
  EXPECT_EQ(m_prompts[2].Height, 200);

  EXPECT_EQ(Form1->Label1.Text(), QStringLiteral("Panel's firmware upgraded"));
  EXPECT_EQ(Form1->Label1.Color(), QColor(128, 0, 0));
  EXPECT_EQ(Form1->Gauge.Progress(), 0);
  EXPECT_TRUE(Form1->Timer2.isActive());
  EXPECT_FALSE(frmTutorial->isVisible()) << "closed before the completion report";
  EXPECT_LT(PanelComm.Handle, 0);

  // The panel holds the new firmware: every flash block, the constants and the closing bytes.
  EXPECT_EQ(panel.Version(), "2.11");
  const auto blocks = panel.FlashBlocksWritten();
  EXPECT_EQ(std::count(blocks.begin(), blocks.end(), true), 448);
  const auto constants = ConstantsLarge().Bytes();
  EXPECT_EQ(panel.ReadMemory(0x6140, constants.size()), panelsim::TBytes(constants.begin(), constants.end()));
  EXPECT_EQ(panel.ReadMemory(0x8000, 1), panelsim::TBytes{0xFF});

  // A start request after the run starts the next one: the guard was released.
  EXPECT_FALSE(Form1->UpgradeRunning());
}

}  // namespace
