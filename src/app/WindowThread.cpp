#include "app/WindowThread.h"

#include <chrono>
#include <utility>

#include "hooks/AppHooks.h"

TWindowThread::TWindowThread(TWindowLoop loop)
    : m_loop(std::move(loop)), m_windowThread(std::this_thread::get_id()) {}

TWindowThread::~TWindowThread() = default;

bool TWindowThread::OnWindowThread() const {
  return std::this_thread::get_id() == m_windowThread;
}

void TWindowThread::RunBeside(const std::function<void()>& work) {
  if (!OnWindowThread() || m_running) {
    work();
    return;
  }
  m_running = true;
  {
    std::lock_guard lock(m_mutex);
    m_workerEnded = false;
  }
  std::exception_ptr thrown;
  std::thread worker([this, &work, &thrown] {
    try {
      work();
    } catch (...) {
      thrown = std::current_exception();
    }
    {
      std::lock_guard lock(m_mutex);
      m_workerEnded = true;
    }
    m_loop.Wake();
  });
  for (;;) {
    RunQueued(true);
    {
      std::lock_guard lock(m_mutex);
      if (m_workerEnded && m_queue.empty()) break;
    }
    m_loop.ProcessOrWait();
  }
  worker.join();
  // Keys and clicks typed while the run went on reach their windows while it still counts as
  // running: a start request among them is dropped, not taken for a new run.
  if (m_loop.ProcessPending) m_loop.ProcessPending();
  m_running = false;
  if (thrown) std::rethrow_exception(thrown);
}

void TWindowThread::FinishRun() {
  if (!OnWindowThread() || !m_running) return;
  for (;;) {
    RunQueued(true);
    {
      std::lock_guard lock(m_mutex);
      if (m_workerEnded && m_queue.empty()) return;
    }
    m_loop.ProcessOrWait();
  }
}

void TWindowThread::Queue(TTask task) {
  {
    std::unique_lock lock(m_mutex);
    // The run does not get ahead of the windows by more than a few calls: what it shows, it shows
    // as it goes, and the window thread never has a backlog to work off instead of answering.
    if (task.Done == nullptr) m_room.wait(lock, [this] { return m_queue.size() < MaxQueued; });
    m_queue.push_back(std::move(task));
  }
  WakeOnce();
}

void TWindowThread::WakeOnce() {
  {
    std::lock_guard lock(m_mutex);
    if (m_wakePending) return;
    m_wakePending = true;
  }
  m_loop.Wake();
}

void TWindowThread::Await(TTask task) {
  bool done = false;
  std::exception_ptr error;
  task.Done = &done;
  task.Error = &error;
  Queue(std::move(task));
  {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&done] { return done; });
  }
  if (error) std::rethrow_exception(error);
}

void TWindowThread::Post(std::function<void()> call) {
  if (OnWindowThread()) {
    call();
    return;
  }
  Queue({std::move(call), false, nullptr, nullptr});
}

void TWindowThread::Call(const std::function<void()>& call) {
  if (OnWindowThread()) {
    call();
    return;
  }
  Await({call, false, nullptr, nullptr});
}

void TWindowThread::Prompt(const std::function<void()>& call) {
  if (OnWindowThread()) {
    call();
    return;
  }
  Await({call, true, nullptr, nullptr});
}

void TWindowThread::Serve() {
  {
    std::lock_guard lock(m_mutex);
    m_wakePending = false;
  }
  RunQueued(false);
}

void TWindowThread::RunQueued(bool prompts) {
  // A slice at a time: the window thread goes back to its events (the system's pings among them)
  // between slices, and is woken again for the rest.
  const auto sliceEnd = std::chrono::steady_clock::now() + Slice;
  for (;;) {
    TTask task;
    {
      std::lock_guard lock(m_mutex);
      if (m_queue.empty() || (m_queue.front().IsPrompt && !prompts)) return;
      if (std::chrono::steady_clock::now() > sliceEnd) break;
      task = std::move(m_queue.front());
      m_queue.pop_front();
      m_room.notify_all();
    }
    // Input typed before the prompt comes up goes where it was typed, not to the prompt.
    if (task.IsPrompt && m_loop.ProcessPending) m_loop.ProcessPending();
    std::exception_ptr error;
    try {
      task.Run();
    } catch (...) {
      error = std::current_exception();
    }
    if (task.Done != nullptr) {
      std::lock_guard lock(m_mutex);
      *task.Error = error;
      *task.Done = true;
      m_done.notify_all();
    }
  }
  WakeOnce();
}

// --- The carried UI seam

TCarriedUi::TCarriedUi(TUpgradeUi& inner, TWindowThread& window, std::function<void()> afterPrompt)
    : m_inner(inner), m_window(window), m_afterPrompt(std::move(afterPrompt)), m_gauge(inner, window) {}

std::string TCarriedUi::PortText() {
  std::string text;
  m_window.Call([&] { text = m_inner.PortText(); });
  return text;
}

void TCarriedUi::SetStatusText(const std::string& text) {
  m_window.Post([this, text] { m_inner.SetStatusText(text); });
}

void TCarriedUi::SetStatusColor(TStatusColor color) {
  m_window.Post([this, color] { m_inner.SetStatusColor(color); });
}

void TCarriedUi::RepaintStatus() {
  m_window.Post([this] { m_inner.RepaintStatus(); });
}

void TCarriedUi::RepaintMainWindow() {
  m_window.Post([this] { m_inner.RepaintMainWindow(); });
}

void TCarriedUi::EnableTimer2() {
  m_window.Post([this] { m_inner.EnableTimer2(); });
}

void TCarriedUi::ShowJumperInstructions() {
  m_window.Prompt([this] { m_inner.ShowJumperInstructions(); });
  if (m_afterPrompt) m_afterPrompt();
}

bool TCarriedUi::TutorialVisible() {
  bool visible = false;
  m_window.Call([&] { visible = m_inner.TutorialVisible(); });
  return visible;
}

void TCarriedUi::ShowTutorial() {
  m_window.Post([this] { m_inner.ShowTutorial(); });
}

void TCarriedUi::HideTutorial() {
  m_window.Post([this] { m_inner.HideTutorial(); });
}

void TCarriedUi::RepaintTutorial() {
  m_window.Post([this] { m_inner.RepaintTutorial(); });
}

void TCarriedUi::PlaceTutorialBesideMain(bool topAligned) {
  m_window.Post([this, topAligned] { m_inner.PlaceTutorialBesideMain(topAligned); });
}

void TCarriedUi::TutorialStep1AtStart() {
  m_window.Post([this] { m_inner.TutorialStep1AtStart(); });
}

void TCarriedUi::TutorialStep3() {
  m_window.Post([this] { m_inner.TutorialStep3(); });
}

void TCarriedUi::TutorialIntro() {
  m_window.Post([this] { m_inner.TutorialIntro(); });
}

int TCarriedUi::TCarriedGauge::Max() const {
  int max = 0;
  m_window.Call([&] { max = m_inner.Gauge().Max(); });
  return max;
}

int TCarriedUi::TCarriedGauge::Progress() const {
  int progress = 0;
  m_window.Call([&] { progress = m_inner.Gauge().Progress(); });
  return progress;
}

void TCarriedUi::TCarriedGauge::SetMax(int max) {
  m_window.Post([this, max] { m_inner.Gauge().SetMax(max); });
}

void TCarriedUi::TCarriedGauge::SetProgress(int progress) {
  m_window.Post([this, progress] { m_inner.Gauge().SetProgress(progress); });
}

void TCarriedUi::TCarriedGauge::RepaintNow() {
  m_window.Post([this] { m_inner.Gauge().RepaintNow(); });
}

// --- The run beside the windows

void RunBesideWindows(TWindowThread& window, TUpgradeUi& ui, const std::function<void(TUpgradeUi&)>& run,
                      const std::function<void()>& afterPrompt) {
  if (!window.OnWindowThread() || window.Running()) {
    run(ui);
    return;
  }
  // Set here, before the worker starts, and put back after it has ended: the run's own changes to
  // the hooks (the record's, the safe points') are made on the worker, above these.
  struct THooksInPlace {
    const TNoticeHandler OldNotices = CurrentNoticeHandler();
    const TMessagePump OldPump = CurrentMessagePump();
    ~THooksInPlace() {
      SetNoticeHandler(OldNotices);
      SetMessagePump(OldPump);
    }
  } inPlace;
  SetNoticeHandler([&window, &afterPrompt, shown = inPlace.OldNotices](
                       const std::string& caption, const std::string& text, int32_t height) {
    if (window.OnWindowThread()) {
      if (shown) shown(caption, text, height);
      return;
    }
    window.Prompt([&] {
      if (shown) shown(caption, text, height);
    });
    if (afterPrompt) afterPrompt();
  });
  SetMessagePump([&window, pump = inPlace.OldPump] {
    if (window.OnWindowThread()) {
      if (pump) pump();
      return;
    }
    window.Call([] {});
  });
  TCarriedUi carried(ui, window, afterPrompt);
  window.RunBeside([&] { run(carried); });
}
