#pragma once
// A run beside the windows. The upgrade procedures run on a worker thread of their own while the
// window thread goes on with its events: the windows paint, move, answer the system and the
// technician throughout. Every call that the run makes of the windows is carried over to the window
// thread, in the order made. Both windowed programs use this one hand-over; each gives only its
// way of waking its window thread and of waiting there for events (TWindowLoop).
//
// - Calls that only change what the windows show (status line, colours, gauge, repaints, tutorial)
//   are queued and the run goes on; calls that return something (the port's text, the gauge's
//   position, whether the tutorial shows) and the event pump wait until the window thread has run
//   them, and so everything queued before them.
// - A prompt (a modal window: the jumper instructions, a notice, the recovery offer) returns once it
//   has been closed. It comes up from the run's own loop only, never from inside a modal window
//   that the technician opened meanwhile ("Info..."): it waits until that one is closed, so that
//   the windows keep their order and modality. Input already pending when it comes up goes first
//   to the window it was typed into, as it would have without the prompt.
// - The serial port, the procedures' state and their hooks belong to the worker; the window thread
//   touches none of them while the run goes on.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "upgrade/UpgradeUi.h"

// What a view gives: how to reach its window thread's event loop.
struct TWindowLoop {
  // From any thread: the window thread is to call TWindowThread::Serve soon (a posted event or
  // message); never waits for it.
  std::function<void()> Wake;
  // On the window thread: processes the pending events, waiting for one when there is none.
  std::function<void()> ProcessOrWait;
  // On the window thread: processes the events pending now and returns.
  std::function<void()> ProcessPending;
};

class TWindowThread {
 public:
  // Made on the window thread, which it serves from then on.
  explicit TWindowThread(TWindowLoop loop);
  ~TWindowThread();
  TWindowThread(const TWindowThread&) = delete;
  TWindowThread& operator=(const TWindowThread&) = delete;

  bool OnWindowThread() const;
  // True while RunBeside runs (window thread).
  bool Running() const { return m_running; }

  // Window thread: runs work on a worker thread and processes the window thread's events until it
  // has returned and every call it made has been carried out; then the input still pending, which
  // is older than the run's end. What work threw is thrown here. Elsewhere, or during a run, work
  // runs in place.
  void RunBeside(const std::function<void()>& work);

  // Window thread, from a handler inside the run's loop that must not return before the run has
  // ended (the end of the session): carries out its calls, prompts too, until the worker has ended.
  void FinishRun();

  // From the worker, in the order made; on the window thread each runs at once.
  void Post(std::function<void()> call);           // queued (waits only for room); returns
  void Call(const std::function<void()>& call);    // returns once it has run there
  void Prompt(const std::function<void()>& call);  // a modal window: returns once it has been closed

  // Window thread, the view's handler of Wake: runs the queued calls up to the first prompt.
  void Serve();

 private:
  struct TTask {
    std::function<void()> Run;
    bool IsPrompt = false;
    bool* Done = nullptr;  // set, with Error, once run; nullptr for a posted call
    std::exception_ptr* Error = nullptr;
  };
  void Queue(TTask task);
  // Wakes the window thread unless a wake is on its way already.
  void WakeOnce();
  void Await(TTask task);
  // Runs the queued calls; a prompt only when prompts (the run's own loop).
  void RunQueued(bool prompts);

  // At most this many calls wait to be shown; a call of the run beyond them waits for room.
  static constexpr std::size_t MaxQueued = 32;
  // The longest the window thread runs queued calls before it turns to its events again.
  static constexpr std::chrono::milliseconds Slice{20};

  TWindowLoop m_loop;
  const std::thread::id m_windowThread;
  bool m_running = false;
  mutable std::mutex m_mutex;
  std::condition_variable m_done;
  std::condition_variable m_room;
  std::deque<TTask> m_queue;
  bool m_workerEnded = false;
  bool m_wakePending = false;  // a Wake not yet served
};

// The UI seam of a run on the worker: each call carried to the view's own on the window thread.
// afterPrompt runs on the worker once a prompt has returned: the run's safe point, which throws when
// a stop, not the technician, closed it.
class TCarriedUi final : public TUpgradeUi {
 public:
  TCarriedUi(TUpgradeUi& inner, TWindowThread& window, std::function<void()> afterPrompt);

  std::string PortText() override;
  void SetStatusText(const std::string& text) override;
  void SetStatusColor(TStatusColor color) override;
  void RepaintStatus() override;
  TGauge& Gauge() override { return m_gauge; }
  void RepaintMainWindow() override;
  void EnableTimer2() override;
  void ShowJumperInstructions() override;
  bool TutorialVisible() override;
  void ShowTutorial() override;
  void HideTutorial() override;
  void RepaintTutorial() override;
  void PlaceTutorialBesideMain(bool topAligned) override;
  void TutorialStep1AtStart() override;
  void TutorialStep3() override;
  void TutorialIntro() override;

 private:
  class TCarriedGauge final : public TGauge {
   public:
    TCarriedGauge(TUpgradeUi& inner, TWindowThread& window) : m_inner(inner), m_window(window) {}
    int Max() const override;
    int Progress() const override;
    void SetMax(int max) override;
    void SetProgress(int progress) override;
    void RepaintNow() override;

   private:
    TUpgradeUi& m_inner;
    TWindowThread& m_window;
  };

  TUpgradeUi& m_inner;
  TWindowThread& m_window;
  std::function<void()> m_afterPrompt;
  TCarriedGauge m_gauge;
};

// Runs run(carried UI) on a worker beside the windows (RunBeside), with the application's notices
// carried as prompts and its event pump as a call that waits for the window thread (so that what
// the run showed before is on screen). The hooks in place before are restored afterwards.
void RunBesideWindows(TWindowThread& window, TUpgradeUi& ui, const std::function<void(TUpgradeUi&)>& run,
                      const std::function<void()>& afterPrompt);
