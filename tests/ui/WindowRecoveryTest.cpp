// The offer to recover a panel left halfway, through the real windows against the simulated panel
// over a pseudo-terminal, with the records in a scratch state folder: a UZER2 upgrade cut in the
// middle of the flash download, then the next start, which cannot identify the panel and offers
// its recovery. The test plays the technician: it reads every modal window, answers the offer with
// one of its buttons and every other window with Enter.
//
// The same rig with a state folder that cannot be written: the technician is told so once per
// attempt, after the attempt's own report.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "PanelSim.h"
#include "ScopedEnv.h"
#include "TestClocks.h"
#include "UiTestSupport.h"
#include "app/WindowRecord.h"
#include "ui/InterruptibleRun.h"
#include "ui/MsgsUnit.h"
#include "ui/RecoveryUnit.h"
#include "upgrade/UpgradeTexts.h"

namespace {

using namespace std::chrono_literals;

struct TPrompt {
  QString Title;
  QString Text;  // the message dialog's or the offer's text; empty for the jumper window
  bool Offer = false;
};

// The bytes that have reached the panel so far.
std::size_t BytesToPanel(const panelsim::TPanelSim& panel) {
  std::size_t count = 0;
  for (const panelsim::TLogEntry& entry : panel.Log())
    if (entry.Direction == panelsim::EDirection::ToPanel) count += entry.Bytes.size();
  return count;
}

panelsim::TConfig Uzer2() {
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity("UZER2", "2.05");
  config.Auto = true;
  return config;
}

// A panel whose upgrade stops at flash block 200: the panel answers nothing from there on.
panelsim::TFault CutAtBlock200() {
  return {.Match = {.Kind = panelsim::EExchange::FlashBlock, .Index = 200},
          .Kind = panelsim::EFault::NoAnswer};
}

class WindowRecovery : public UiRunTest {
 protected:
  // One start request on COM com, every modal window read and answered until the request has
  // returned: the offer by pressing "Recover..." (acceptOffer) or "Cancel", after onOffer.
  std::vector<TPrompt> Start(int com, bool acceptOffer, const std::function<void()>& onOffer = {}) {
    std::vector<TPrompt> prompts;
    QTimer answerer;
    answerer.setInterval(20);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || !modal->isVisible()) return;
      TPrompt prompt{modal->windowTitle(), QString(), modal == frmRecovery};
      if (modal == frmMessages) prompt.Text = frmMessages->MsgLbl.text();
      if (modal == frmRecovery) prompt.Text = frmRecovery->MsgLbl.text();
      prompts.push_back(prompt);
      if (modal != frmRecovery) {
        QTest::keyClick(modal->windowHandle(), Qt::Key_Return);
        return;
      }
      if (onOffer) onOffer();
      QTest::mouseClick(acceptOffer ? &frmRecovery->AcceptBtn : &frmRecovery->DeclineBtn, Qt::LeftButton);
    });
    answerer.start();
    Form1->Edit1.setText(QString::number(com));
    Form1->activateWindow();  // the focus is back on the main window, as after the last dialog
    EXPECT_TRUE(QTest::qWaitForWindowActive(Form1));
    Type(Qt::Key_Return);  // returns when the request's attempts have ended
    answerer.stop();
    return prompts;
  }
};

const TPrompt JumperWindow{QStringLiteral("UZE Unit Firmware Upgrade 2.04"), QString(), false};
const TPrompt RemovePrg{QString(), QStringLiteral("Remove program jumper (PRG)..."), false};

bool operator==(const TPrompt& a, const TPrompt& b) {
  return a.Title == b.Title && a.Text == b.Text && a.Offer == b.Offer;
}
[[maybe_unused]] void PrintTo(const TPrompt& p, std::ostream* os) {
  *os << (p.Offer ? "offer " : "") << '"' << p.Title.toStdString() << "\" \"" << p.Text.toStdString() << '"';
}

TEST_F(WindowRecovery, AcceptedTheOfferRecoversAPanelCutInTheFlashDownloadAsAWholeUpgradeLeavesIt) {
  panelsim::TPanelSim panel(Uzer2());
  panel.Publish(m_dir, 7);
  panel.AddFault(CutAtBlock200());
  panelsim::TPanelSim whole(Uzer2());
  whole.Publish(m_dir, 8);
  const TPanelClock clock(EPauses::Skip, [&] { return panel.Behind() || whole.Behind(); });

  // The cut upgrade ends with its error and offers nothing.
  EXPECT_EQ(Start(7, true), (std::vector<TPrompt>{
                                JumperWindow, {QStringLiteral("Error!"), QStringLiteral("Writing error")}}));
  ASSERT_FALSE(panel.FirmwareWhole());

  // The next start cannot identify the panel and offers its recovery; both attempts run inside the
  // one start request, which a second start request during the offer does not repeat.
  QString statusAtOffer;
  bool runningAtOffer = false;
  const std::vector<TPrompt> prompts = Start(7, true, [&] {
    statusAtOffer = Form1->Label1.Text();
    runningAtOffer = Form1->UpgradeRunning();
    Form1->BitBtn1Click();
  });
  ASSERT_FALSE(prompts.empty());
  EXPECT_TRUE(prompts[0].Offer);
  EXPECT_EQ(prompts[0].Title, QStringLiteral("Recover panel?"));
  EXPECT_TRUE(prompts[0].Text.contains(QStringLiteral("An upgrade of a UZER2 panel on COM7")))
      << prompts[0].Text.toStdString();
  EXPECT_EQ(statusAtOffer, QStringLiteral("Reading Error"));
  EXPECT_TRUE(runningAtOffer);
  const std::string recovered = RecoveredText("UZER2", "2.11");
  EXPECT_EQ(
      std::vector<TPrompt>(prompts.begin() + 1, prompts.end()),
      (std::vector<TPrompt>{JumperWindow,
                            RemovePrg,
                            {QStringLiteral("Panel recovered"), QString::fromStdString(recovered).replace(
                                                                    QLatin1Char('\r'), QLatin1Char('\n'))}}));
  EXPECT_FALSE(Form1->UpgradeRunning());

  // A whole upgrade of a panel like it, through the same windows: no offer.
  const std::vector<TPrompt> upgraded = Start(8, true);
  ASSERT_EQ(upgraded.size(), 3u);
  EXPECT_EQ(upgraded[2].Title, QStringLiteral("Firmware upgrade completed"));

  std::this_thread::sleep_for(100ms);  // anything still on its way reaches the panels
  EXPECT_TRUE(panel.FirmwareWhole());
  EXPECT_EQ(panel.Version(), "2.11");
  EXPECT_TRUE(panel.Flash() == whole.Flash()) << "flash byte for byte";
  EXPECT_TRUE(panel.Memory() == whole.Memory()) << "memory byte for byte";
}

TEST_F(WindowRecovery, DeclinedTheOfferSendsNothingMoreAndTheNextStartOffersAgain) {
  // The program's default start handler, without the safe points, offers the same.
  Form1->RunUpgradeAction = [](TUpgradeUi& ui) { RunRecordedAttempt(ui, false); };
  panelsim::TPanelSim panel(Uzer2());
  panel.Publish(m_dir, 7);
  panel.AddFault(CutAtBlock200());
  panelsim::TPanelSim silent(Uzer2());
  silent.Publish(m_dir, 9);
  silent.AddFault({.Match = {.Kind = panelsim::EExchange::ServiceRead, .Address = 0},
                   .Kind = panelsim::EFault::NoAnswer});
  const TPanelClock clock(EPauses::Skip, [&] { return panel.Behind() || silent.Behind(); });
  ASSERT_EQ(Start(7, false).size(), 2u);
  ASSERT_FALSE(panel.FirmwareWhole());

  std::size_t bytesAtOffer = 0;
  const std::vector<TPrompt> prompts = Start(7, false, [&] { bytesAtOffer = BytesToPanel(panel); });
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_TRUE(prompts[0].Offer);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(BytesToPanel(panel), bytesAtOffer) << "no byte reached the panel after Cancel";
  EXPECT_GT(bytesAtOffer, 0u);
  EXPECT_EQ(Form1->Label1.Text(), QStringLiteral("Reading Error"));
  EXPECT_FALSE(panel.FirmwareWhole());

  const std::vector<TPrompt> again = Start(7, false);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(again[0].Offer);

  // A panel that only fails to answer its identity read, with no such attempt in the records: no offer.
  EXPECT_TRUE(Start(9, true).empty());
  EXPECT_EQ(Form1->Label1.Text(), QStringLiteral("Reading Error"));
}

// The state folder under a regular file: no record line can be written, not even by root.
class WindowRecord : public WindowRecovery {
 protected:
  void SetUp() override {
    WindowRecovery::SetUp();
    std::ofstream(m_dir / "a-file") << "not a folder";
    m_stateDir.emplace("XDG_STATE_HOME", (m_dir / "a-file" / "state").string());
  }
};

TEST_F(WindowRecord, ARecordThatCannotBeWrittenIsToldOnceAfterEachAttemptsOwnReport) {
  panelsim::TPanelSim whole(Uzer2());
  whole.Publish(m_dir, 8);
  panelsim::TPanelSim silent(Uzer2());
  silent.Publish(m_dir, 9);
  silent.AddFault({.Match = {.Kind = panelsim::EExchange::ServiceRead, .Address = 0, .Count = 0},
                   .Kind = panelsim::EFault::NoAnswer});
  const TPanelClock clock(EPauses::Skip, [&] { return whole.Behind() || silent.Behind(); });
  const std::string file = (m_dir / "a-file" / "state" / "uze-upgrade" / "upgrades.jsonl").string();
  const TPrompt told{
      QString::fromLatin1(RecordNoticeCaption),
      QString::fromStdString("The upgrade record could not be written to " + file + " (cannot create " +
                             (m_dir / "a-file" / "state" / "uze-upgrade").string() + ": Not a directory)."),
      false};

  const struct {
    const char* Name;
    std::function<void(TUpgradeUi&)> Runner;
    int Com;
    std::vector<TPrompt> Prompts;  // the attempt's own, then the one notice
  } cases[] = {
      // The program's start handler: a whole upgrade, its started, progress and closing lines lost.
      {"with the safe points",
       [](TUpgradeUi& ui) { RunInterruptibleAttempt(ui, false); },
       8,
       {JumperWindow, RemovePrg, {QStringLiteral("Firmware upgrade completed"), QString(), false}, told}},
      // The default one: a panel that is not identified, its report on the status line alone.
      {"without them", [](TUpgradeUi& ui) { RunRecordedAttempt(ui, false); }, 9, {told}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Form1->RunUpgradeAction = c.Runner;
    // Two start requests in one session: each attempt is told of once.
    for (int start = 0; start < 2; ++start) {
      std::vector<TPrompt> prompts = Start(c.Com, false);
      ASSERT_EQ(prompts.size(), c.Prompts.size());
      for (std::size_t i = 0; i < prompts.size(); ++i) {
        // The completion report's words are the upgrade tests' concern: its caption here.
        if (c.Prompts[i].Text.isEmpty() && c.Prompts[i].Title != JumperWindow.Title) prompts[i].Text.clear();
        EXPECT_EQ(prompts[i], c.Prompts[i]) << i;
      }
    }
  }
  EXPECT_EQ(Form1->Label1.Text(), QStringLiteral("Reading Error"));
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
