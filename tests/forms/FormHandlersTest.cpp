// The handlers of the main window and of the tutorial without a toolkit: what each request does to
// the view and to the windows' side of the UI seam, in which order, idle and during a run.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "forms/FormHandlers.h"
#include "hooks/AppHooks.h"
#include "protocol/Gauge.h"
#include "upgrade/InfoNotice.h"
#include "upgrade/UpgradeUi.h"

using namespace Forms;

namespace {

using TJournal = std::vector<std::string>;

// Reports a fixed range of 100 and a position of 0 and drops what is written to it, so progress
// shown during a test leaves no trace in the journal.
class TNullGauge final : public TGauge {
 public:
  int Max() const override { return 100; }
  int Progress() const override { return 0; }
  void SetMax(int) override {}
  void SetProgress(int) override {}
  void RepaintNow() override {}
};

// The windows' side of the UI seam, as far as the handlers use it: each call noted in the journal.
class TJournalUi final : public TUpgradeUi {
 public:
  explicit TJournalUi(TJournal& journal) : m_journal(journal) {}
  std::string PortText() override { return "?"; }
  void SetStatusText(const std::string& text) override { m_journal.push_back("status " + text); }
  void SetStatusColor(TStatusColor color) override {
    // The journal keeps only navy or not navy, so a row that expects "navy" fails on any other
    // colour, though it does not tell which one was set.
    m_journal.push_back(color == TStatusColor::Navy ? "navy" : "not navy");
  }
  // The methods with empty bodies note nothing: a call to one of them can be neither expected nor
  // ruled out by comparing journals.
  void RepaintStatus() override {}
  TGauge& Gauge() override { return m_gauge; }
  void RepaintMainWindow() override {}
  void EnableTimer2() override {}
  void ShowJumperInstructions() override {}
  bool TutorialVisible() override { return false; }
  void ShowTutorial() override { m_journal.push_back("show tutorial"); }
  void HideTutorial() override { m_journal.push_back("hide tutorial"); }
  void RepaintTutorial() override {}
  void PlaceTutorialBesideMain(bool topAligned) override {
    m_journal.push_back(topAligned ? "place top aligned" : "place beside");
  }
  void TutorialStep1AtStart() override {}
  void TutorialStep3() override {}
  void TutorialIntro() override { m_journal.push_back("intro"); }

 private:
  // Held by reference, so that the window and its UI write into one list and their calls appear in
  // the order they were made. The journal must outlive both.
  TJournal& m_journal;
  TNullGauge m_gauge;
};

// A main window whose toolkit part notes each call in the journal.
class TJournalMain final : public TMainHandlers {
 public:
  explicit TJournalMain(TJournal& journal) : m_journal(journal), m_ui(journal) {}
  // Connecting is a step of its own, not part of the constructor, so that a test can also drive a
  // window that has no UI yet.
  void Connect() { ConnectUi(m_ui); }
  void FocusWindow() override { m_journal.push_back("focus"); }

  std::string Field = "1";
  bool HasDialog = true;

 protected:
  std::string PortFieldText() const override { return Field; }
  // A write by the handlers changes Field and is noted; a test that sets Field itself, as a user
  // typing would, leaves no entry. The journal therefore shows the corrections alone.
  void SetPortFieldText(const std::string& text) override {
    Field = text;
    m_journal.push_back("field " + text);
  }
  void StopTimer2() override { m_journal.push_back("stop Timer2"); }
  // The answer decides the way of the notice: on true the dialog has taken it, on false the
  // handler turns to the notice hook that SetUp installs.
  bool ShowInfoInDialog() override {
    if (HasDialog) m_journal.push_back("info in the dialog");
    return HasDialog;
  }
  void CloseNow() override { m_journal.push_back("close"); }
  void QuitNow() override { m_journal.push_back("quit"); }
  void RunEnded() override { m_journal.push_back("run ended"); }

 private:
  TJournal& m_journal;
  TJournalUi m_ui;
};

class MainHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures this fixture, so TearDown has to take it out again before the fixture is
    // destroyed. It adds to the same journal as the window, which places a notice among the other
    // calls.
    SetNoticeHandler([this](const std::string& caption, const std::string& text, int32_t height) {
      EXPECT_EQ(text, InfoNotice);
      EXPECT_EQ(height, InfoNoticeHeight);
      Journal.push_back("notice " + caption);
    });
    Main.Connect();
  }
  void TearDown() override { SetNoticeHandler(nullptr); }

  TJournal Journal;
  // Must stay below Journal: members are built in the order of their declaration, and Main keeps a
  // reference to the journal.
  TJournalMain Main{Journal};
};

}  // namespace

TEST_F(MainHandlers, EachRequestWhileIdle) {
  const struct {
    const char* Name;
    // A plain function pointer is enough because the rows' lambdas capture nothing; the window
    // comes in as the argument.
    void (*Act)(TJournalMain&);
    TJournal Expected;
  } rows[] = {
      {"Info...", [](TJournalMain& m) { m.Label3Click(); }, {"notice Info"}},
      {"Tutorial...",
       [](TJournalMain& m) { m.Label4Click(); },
       {"show tutorial", "place top aligned", "focus"}},
      {"Timer2",
       [](TJournalMain& m) { m.Timer2Timer(); },
       {"stop Timer2", std::string("status ") + Main::IdlePrompt, "navy", "place beside", "intro"}},
      {"a port beyond 64",
       [](TJournalMain& m) {
         // Set directly and so not noted; the expected "field 64" is the handler's own write. For
         // "12" it writes nothing back.
         m.Field = "65";
         m.Edit1Change();
       },
       {"field 64"}},
      {"port 0",
       [](TJournalMain& m) {
         m.Field = "0";
         m.Edit1Change();
       },
       {"field 1"}},
      {"a port in range",
       [](TJournalMain& m) {
         m.Field = "12";
         m.Edit1Change();
       },
       {}},
      {"close", [](TJournalMain& m) { EXPECT_TRUE(m.CloseRequest()); }, {"hide tutorial"}},
      {"quit", [](TJournalMain& m) { m.QuitWhenIdle(); }, {"close", "quit"}},
  };
  // The rows share one window, so the state one row leaves, such as the text of the field, is
  // still there for the next. Quit stays last, since after it no run starts any more.
  for (const auto& row : rows) {
    Journal.clear();
    row.Act(Main);
    EXPECT_EQ(Journal, row.Expected) << row.Name;
  }
}

TEST_F(MainHandlers, EnterAndTheArrowStartARunOfTheConnectedUi) {
  int runs = 0;
  Main.RunUpgradeAction = [&](TUpgradeUi& ui) {
    ++runs;
    EXPECT_TRUE(Main.UpgradeRunning());
    ui.ShowTutorial();  // the connected windows, not some other
  };
  Main.FormKeyPress(U'a');
  Main.FormKeyPress(U' ');
  // Letters and the space bar do nothing here; of the keys pressed, carriage return alone starts a
  // run.
  EXPECT_EQ(runs, 0);
  Main.FormKeyPress(U'\r');
  Main.BitBtn1Click();
  EXPECT_EQ(runs, 2);
  // Each "run ended" follows what its action did, so the window hears of the end after the action
  // has returned, once for each run.
  EXPECT_EQ(Journal, (TJournal{"show tutorial", "run ended", "show tutorial", "run ended"}));
  EXPECT_FALSE(Main.UpgradeRunning());
}

TEST_F(MainHandlers, NothingStartsOrMovesBeforeTheWindowsAreConnected) {
  TJournal journal;
  // Has a journal of its own, since the fixture's Main was already connected in SetUp.
  TJournalMain unconnected(journal);
  int runs = 0;
  unconnected.RunUpgradeAction = [&](TUpgradeUi&) { ++runs; };
  unconnected.BitBtn1Click();
  unconnected.FormKeyPress(U'\r');
  unconnected.Label4Click();
  unconnected.Timer2Timer();
  EXPECT_EQ(runs, 0);
  // Timer2 is stopped even without a UI, but the status, the placing and the intro that follow
  // when connected are left out.
  EXPECT_EQ(journal, (TJournal{"stop Timer2"}));
}

TEST_F(MainHandlers, DuringARun) {
  const std::filesystem::path ports = std::filesystem::path(::testing::TempDir()) / "form-handlers-ports";
  std::filesystem::create_directories(ports);
  const TScopedEnv portDir("UZE_PORT_DIR", ports.string());
  Main.Field = "5";
  int runs = 0;
  Main.RunUpgradeAction = [&](TUpgradeUi&) {
    ++runs;
    // Were this start not dropped, the action would call itself again without end.
    Main.BitBtn1Click();  // a second start is dropped
    Main.FormKeyPress(U'\r');
    // The run's own port is never opened for its tooltip; another one is.
    EXPECT_EQ(Main.PortToolTip(), RunPortToolTip(5));
    // The tooltip follows the text of the field at the moment of the call. The run was started on
    // port 5, so with 6 in the field the run's own text must not appear.
    Main.Field = "6";
    EXPECT_NE(Main.PortToolTip(), RunPortToolTip(6));
    EXPECT_NE(Main.PortToolTip(), "");
    Main.Field = "5";
    // "Info..." goes to the dialog itself, or through the hooks when there is none.
    Main.Label3Click();
    // From here ShowInfoInDialog answers false, so the second click ends up in the notice handler
    // as "notice Info".
    Main.HasDialog = false;
    Main.Label3Click();
    // A close and a quit wait for the run's end.
    EXPECT_FALSE(Main.CloseRequest());
    // Both requests are now pending, the refused close and this quit. Neither may reach the window
    // before the action returns, which the "end of the run" entry marks.
    Main.QuitWhenIdle();
    Journal.push_back("end of the run");
  };
  Main.BitBtn1Click();
  EXPECT_EQ(runs, 1);
  // The first "close" after "run ended" answers the refused close request; the second belongs to
  // the quit, which closes before it quits, as it does when idle.
  EXPECT_EQ(Journal, (TJournal{"info in the dialog", "notice Info", "end of the run", "run ended", "close",
                               "close", "quit"}));
  // Once it has ended, the port is idle again, and nothing starts any more.
  EXPECT_NE(Main.PortToolTip(), RunPortToolTip(5));
  Main.BitBtn1Click();
  EXPECT_EQ(runs, 1);
}

namespace {
class TJournalTutorial final : public TTutorialHandlers {
 public:
  std::vector<TTutorialPages> Applied;  // the flags each time the view was asked to show them

 protected:
  // Stores a copy of the flags as they stand at this call, so a view asked too early would be
  // caught with the old pages.
  void ApplyPages() override { Applied.push_back(Pages()); }
};
}  // namespace

TEST(TutorialHandlers, EachCallSwitchesThePagesAndThenShowsThem) {
  using TCall = void (TTutorialHandlers::*)();
  using TSwitch = void (TTutorialPages::*)();
  const struct {
    TCall Call;
    TSwitch Switch;
  } rows[] = {
      {&TTutorialHandlers::ShowStep1AtStart, &TTutorialPages::Step1AtStart},
      {&TTutorialHandlers::ShowStep3, &TTutorialPages::Step3},
      {&TTutorialHandlers::ShowIntro, &TTutorialPages::Intro},
      {&TTutorialHandlers::ShowStep1ByStart, &TTutorialPages::Step1ByStart},
  };
  // Neither object is reset between the rows. Both go through the same switches one after another,
  // so flags left over from an earlier page are compared too.
  TJournalTutorial tutorial;
  TTutorialPages expected;
  for (const auto& row : rows) {
    (tutorial.*row.Call)();
    (expected.*row.Switch)();
    EXPECT_EQ(tutorial.Pages(), expected);
    // Stops the test here when nothing was applied, since back() on an empty vector is undefined.
    ASSERT_FALSE(tutorial.Applied.empty());
    EXPECT_EQ(tutorial.Applied.back(), expected);
  }
  // One showing for each call: four rows, four entries.
  EXPECT_EQ(tutorial.Applied.size(), std::size(rows));
}

TEST(TutorialHandlers, StartShowsStep1ThenFocusesTheMainWindow) {
  TJournalTutorial tutorial;
  tutorial.ShowStep3();
  // Drops the entry made by ShowStep3, so that the count below is that of the click alone.
  tutorial.Applied.clear();
  std::vector<TTutorialPage> shownWhenFocused;
  // Notes the page at the moment the focus is asked for. The list with one element then shows both
  // that the callback ran once and what was visible by then.
  tutorial.OnFocusMain = [&] { shownWhenFocused.push_back(tutorial.Pages().Shown()); };
  tutorial.Label2Click();
  EXPECT_EQ(tutorial.Applied.size(), 1u);
  EXPECT_EQ(shownWhenFocused, (std::vector<TTutorialPage>{TTutorialPage::Step3}));  // STEP 3 stays on
  EXPECT_FALSE(tutorial.Pages().Bottom);
  EXPECT_FALSE(tutorial.Pages().Help1);
  EXPECT_TRUE(tutorial.Pages().Help2);
}
