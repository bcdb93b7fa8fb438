// The hand-over between a run on a worker and the window thread (app/WindowThread.h), with the
// test's thread as the window thread and a small event queue of its own as the view's event loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/WindowThread.h"
#include "hooks/AppHooks.h"

namespace {

// The view's event loop: events posted from any thread, processed on the thread that runs it.
class TEventQueue {
 public:
  void Post(std::function<void()> event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
    m_posted.notify_all();
  }
  // Processes the events pending now, waiting for one when there is none.
  void ProcessOrWait() {
    std::size_t pending = 0;
    {
      std::unique_lock lock(m_mutex);
      m_posted.wait(lock, [this] { return !m_events.empty(); });
      pending = m_events.size();
    }
    for (; pending > 0; --pending) {
      std::function<void()> event;
      {
        std::lock_guard lock(m_mutex);
        if (m_events.empty()) return;  // a nested loop took them
        event = std::move(m_events.front());
        m_events.pop_front();
      }
      event();
    }
  }
  void ProcessPending() {
    for (;;) {
      std::function<void()> event;
      {
        std::lock_guard lock(m_mutex);
        if (m_events.empty()) return;
        event = std::move(m_events.front());
        m_events.pop_front();
      }
      event();
    }
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_posted;
  std::deque<std::function<void()>> m_events;
};

// A view's side of the UI seam that notes each call and the thread it came on.
class TNotingUi final : public TUpgradeUi {
 public:
  struct TNotedGauge final : public TGauge {
    explicit TNotedGauge(TNotingUi& ui) : Ui(ui) {}
    int Max() const override { return Ui.Note("Max"), MaxValue; }
    int Progress() const override { return Ui.Note("Progress"), ProgressValue; }
    void SetMax(int max) override { Ui.Note("SetMax " + std::to_string(max)), MaxValue = max; }
    void SetProgress(int progress) override {
      Ui.Note("SetProgress " + std::to_string(progress)), ProgressValue = progress;
      if (Ui.OnGauge) Ui.OnGauge();
    }
    void RepaintNow() override { Ui.Note("RepaintNow"); }
    TNotingUi& Ui;
    int MaxValue = 100;
    int ProgressValue = 0;
  };

  std::string PortText() override { return Note("PortText"), Port; }
  void SetStatusText(const std::string& text) override { Note("SetStatusText " + text); }
  void SetStatusColor(TStatusColor) override { Note("SetStatusColor"); }
  void RepaintStatus() override { Note("RepaintStatus"); }
  TGauge& Gauge() override { return NotedGauge; }
  void RepaintMainWindow() override { Note("RepaintMainWindow"); }
  void EnableTimer2() override { Note("EnableTimer2"); }
  void ShowJumperInstructions() override {
    Note("ShowJumperInstructions");
    if (OnPrompt) OnPrompt();
  }
  bool TutorialVisible() override { return Note("TutorialVisible"), true; }
  void ShowTutorial() override { Note("ShowTutorial"); }
  void HideTutorial() override { Note("HideTutorial"); }
  void RepaintTutorial() override { Note("RepaintTutorial"); }
  void PlaceTutorialBesideMain(bool top) override { Note(top ? "Place top" : "Place"); }
  void TutorialStep1AtStart() override { Note("Step1"); }
  void TutorialStep3() override { Note("Step3"); }
  void TutorialIntro() override { Note("Intro"); }

  void Note(const std::string& call) const {
    std::lock_guard lock(Mutex);
    Calls.push_back(call);
    Threads.push_back(std::this_thread::get_id());
  }

  mutable std::mutex Mutex;
  mutable std::vector<std::string> Calls;
  mutable std::vector<std::thread::id> Threads;
  std::string Port = "7";
  std::function<void()> OnPrompt;  // what happens while the prompt is up
  std::function<void()> OnGauge;   // what a progress takes to draw
  TNotedGauge NotedGauge{*this};
};

class WindowThreadTest : public ::testing::Test {
 protected:
  TEventQueue m_events;
  TWindowThread m_window{{
      .Wake = [this] { m_events.Post([this] { m_window.Serve(); }); },
      .ProcessOrWait = [this] { m_events.ProcessOrWait(); },
      .ProcessPending = [this] { m_events.ProcessPending(); },
  }};
  TNotingUi m_ui;
};

struct TAbandoned {};

TEST_F(WindowThreadTest, EveryCallOfTheRunReachesTheViewOnTheWindowThreadInTheOrderMade) {
  std::thread::id worker;
  std::string port;
  int progress = -1;
  bool visible = false;
  RunBesideWindows(m_window, m_ui,
                   [&](TUpgradeUi& ui) {
                     worker = std::this_thread::get_id();
                     ui.SetStatusText("Reading...");
                     ui.SetStatusColor(TStatusColor::Red);
                     ui.RepaintStatus();
                     port = ui.PortText();
                     ui.Gauge().SetMax(448);
                     ui.Gauge().SetProgress(3);
                     progress = ui.Gauge().Progress();
                     ui.Gauge().RepaintNow();
                     ui.ShowTutorial();
                     ui.PlaceTutorialBesideMain(true);
                     ui.TutorialStep1AtStart();
                     ui.ShowJumperInstructions();
                     visible = ui.TutorialVisible();
                     ui.TutorialStep3();
                     ui.TutorialIntro();
                     ui.RepaintTutorial();
                     ui.HideTutorial();
                     ui.RepaintMainWindow();
                     ui.EnableTimer2();
                   },
                   {});

  EXPECT_NE(worker, std::this_thread::get_id()) << "the run had a thread of its own";
  EXPECT_EQ(port, "7");
  EXPECT_EQ(progress, 3);
  EXPECT_TRUE(visible);
  const std::vector<std::string> expected = {"SetStatusText Reading...",
                                             "SetStatusColor",
                                             "RepaintStatus",
                                             "PortText",
                                             "SetMax 448",
                                             "SetProgress 3",
                                             "Progress",
                                             "RepaintNow",
                                             "ShowTutorial",
                                             "Place top",
                                             "Step1",
                                             "ShowJumperInstructions",
                                             "TutorialVisible",
                                             "Step3",
                                             "Intro",
                                             "RepaintTutorial",
                                             "HideTutorial",
                                             "RepaintMainWindow",
                                             "EnableTimer2"};
  EXPECT_EQ(m_ui.Calls, expected);
  for (std::size_t i = 0; i < m_ui.Threads.size(); ++i)
    EXPECT_EQ(m_ui.Threads[i], std::this_thread::get_id()) << m_ui.Calls[i] << " off the window thread";
}

TEST_F(WindowThreadTest, NoticesAndTheEventPumpOfTheRunAreCarriedAndTheHooksPutBack) {
  std::vector<std::thread::id> noticeThreads;
  SetNoticeHandler([&](const std::string&, const std::string&, int32_t) {
    noticeThreads.push_back(std::this_thread::get_id());
  });
  int pumped = 0;
  SetMessagePump([&] { ++pumped; });
  std::vector<std::string> seenAtPump;
  RunBesideWindows(m_window, m_ui,
                   [&](TUpgradeUi& ui) {
                     ui.SetStatusText("one");
                     ProcessMessages();  // the window thread has caught up when it returns
                     std::lock_guard lock(m_ui.Mutex);
                     seenAtPump = m_ui.Calls;
                   },
                   {});
  RunBesideWindows(m_window, m_ui, [](TUpgradeUi&) { ShowNotice("Info", "text", 100); }, {});

  EXPECT_EQ(seenAtPump, std::vector<std::string>{"SetStatusText one"});
  EXPECT_EQ(pumped, 0) << "the window thread processes its events by itself";
  ASSERT_EQ(noticeThreads.size(), 1u);
  EXPECT_EQ(noticeThreads[0], std::this_thread::get_id());
  // Put back: on the window thread they are the view's own again.
  ProcessMessages();
  EXPECT_EQ(pumped, 1);
  SetNoticeHandler(nullptr);
  SetMessagePump(nullptr);
}

// A stop closes the prompt that is up, with its flag set first: the run does not take the closed
// prompt for an answer and goes no further.
TEST_F(WindowThreadTest, APromptClosedByAStopIsNotTakenAsAnswered) {
  bool stopped = false;
  bool wentOn = false;
  bool abandoned = false;
  m_ui.OnPrompt = [&] { stopped = true; };  // the stop's flag, then the window closes
  RunBesideWindows(
      m_window, m_ui,
      [&](TUpgradeUi& ui) {
        try {
          ui.ShowJumperInstructions();
          wentOn = true;
          ui.SetStatusText("went on");
        } catch (const TAbandoned&) {
          abandoned = true;
        }
      },
      [&] {
        if (stopped) throw TAbandoned{};
      });
  EXPECT_TRUE(abandoned);
  EXPECT_FALSE(wentOn);
  EXPECT_EQ(m_ui.Calls, std::vector<std::string>{"ShowJumperInstructions"});

  // Answered without a stop, the run goes on.
  stopped = false;
  m_ui.OnPrompt = nullptr;
  m_ui.Calls.clear();
  RunBesideWindows(
      m_window, m_ui, [](TUpgradeUi& ui) { ui.ShowJumperInstructions(), ui.SetStatusText("went on"); },
      [&] {
        if (stopped) throw TAbandoned{};
      });
  EXPECT_EQ(m_ui.Calls, (std::vector<std::string>{"ShowJumperInstructions", "SetStatusText went on"}));
}

// A modal window that the window thread opened itself during the run ("Info...") runs its own loop:
// the run's calls that only show something go on beneath it, its prompt waits until it is closed.
TEST_F(WindowThreadTest, ThePromptOfTheRunWaitsForAModalWindowOpenedMeanwhile) {
  bool infoOpen = false;
  std::vector<std::string> callsWhileInfoOpen;
  bool promptInsideInfo = false;
  m_ui.OnPrompt = [&] { promptInsideInfo = infoOpen; };
  RunBesideWindows(m_window, m_ui,
                   [&](TUpgradeUi& ui) {
                     ui.SetStatusText("first");
                     (void)ui.PortText();  // the window thread has shown "first"
                     // The technician's click on "Info...": its window runs its own loop until the run has
                     // shown its second status, and a little longer, time enough for a prompt to come up
                     // wrongly.
                     m_events.Post([&] {
                       infoOpen = true;
                       for (bool second = false; !second;) {
                         m_events.ProcessOrWait();
                         std::lock_guard lock(m_ui.Mutex);
                         second = m_ui.Calls.back() == "SetStatusText second";
                       }
                       std::this_thread::sleep_for(std::chrono::milliseconds(50));
                       m_events.ProcessPending();
                       {
                         std::lock_guard lock(m_ui.Mutex);
                         callsWhileInfoOpen = m_ui.Calls;
                       }
                       infoOpen = false;
                     });
                     ui.SetStatusText("second");
                     ui.ShowJumperInstructions();
                   },
                   {});
  EXPECT_FALSE(promptInsideInfo) << "the prompt came up inside the other modal window";
  EXPECT_EQ(callsWhileInfoOpen,
            (std::vector<std::string>{"SetStatusText first", "PortText", "SetStatusText second"}));
  EXPECT_EQ(m_ui.Calls.back(), "ShowJumperInstructions");
}

// A run that shows faster than the windows can draw does not bury the window thread: it gets no
// more than a few calls ahead, and the window thread turns back to its other events between slices.
TEST_F(WindowThreadTest, ARunThatShowsFasterThanTheWindowsDrawLeavesThemAnswering) {
  int shown = 0;
  m_ui.OnGauge = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(m_ui.Mutex);
    ++shown;
  };
  int mostAhead = 0;
  std::atomic<bool> running{true};
  std::atomic<long long> longestWait{0};
  // Another thread's pings, as the system sends them, each timed from its post to its handling.
  std::thread pinger([&] {
    while (running) {
      const auto posted = std::chrono::steady_clock::now();
      m_events.Post([&, posted] {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - posted)
                .count();
        if (waited > longestWait) longestWait = waited;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  RunBesideWindows(m_window, m_ui,
                   [&](TUpgradeUi& ui) {
                     for (int i = 0; i < 150; ++i) {
                       ui.Gauge().SetProgress(i);
                       std::lock_guard lock(m_ui.Mutex);
                       mostAhead = std::max(mostAhead, i + 1 - shown);
                     }
                   },
                   {});
  running = false;
  pinger.join();
  EXPECT_EQ(shown, 150);
  EXPECT_LE(mostAhead, 33) << "the run got far ahead of the windows";
  EXPECT_LT(longestWait, 100) << "a ping waited " << longestWait << " ms";
}

TEST_F(WindowThreadTest, WhatTheRunThrowsIsThrownOnTheWindowThreadOnceItsCallsAreDone) {
  EXPECT_THROW(RunBesideWindows(m_window, m_ui,
                                [](TUpgradeUi& ui) {
                                  ui.SetStatusText("last");
                                  throw std::runtime_error("fault");
                                },
                                {}),
               std::runtime_error);
  EXPECT_EQ(m_ui.Calls, std::vector<std::string>{"SetStatusText last"});
  // And the next run runs.
  RunBesideWindows(m_window, m_ui, [](TUpgradeUi& ui) { ui.EnableTimer2(); }, {});
  EXPECT_EQ(m_ui.Calls.back(), "EnableTimer2");
}

}  // namespace
