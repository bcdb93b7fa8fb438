#pragma once
// Clocks that tests install in place of the steady clock (see serial/Clock.h) while they are in
// scope:
//
//   TManualClock clock;        // time moves only when the code sleeps or waits, and at once:
//                              // with the fake platform, a 30-second time-out takes no time
//   TSkippedPauses skipped;    // real time, except that every pause and sleep of the procedures
//                              // (the frames' pauses, wire-time waits, thread sleeps) ends at once
//
// Both are read and moved atomically, so another thread may read them while the procedures run.

#include <atomic>
#include <functional>
#include <utility>

#include "serial/Clock.h"

// Installs the clock on construction and the clock it replaced again on destruction (so clocks
// nest: a test's own over a rig's).
class TInstalledClock : public TClock {
 public:
  TInstalledClock() : m_replaced(&CurrentClock()) { SetClock(this); }
  ~TInstalledClock() override { SetClock(m_replaced); }
  TInstalledClock(const TInstalledClock&) = delete;
  TInstalledClock& operator=(const TInstalledClock&) = delete;

 private:
  TClock* m_replaced;
};

// Time that stands still until the code under test sleeps (it moves to the sleep's deadline at
// once) or the test moves it. The fake serial platform's waits move it too: to the arrival of the
// input waited for, or to the end of the time-out.
class TManualClock final : public TInstalledClock {
 public:
  // Starts at an arbitrary reading, as a steady clock does.
  explicit TManualClock(TStamp start = 1000.0) : m_now(start) {}

  TStamp Now() override { return m_now.load(); }
  void SleepUntil(TStamp deadline) override;
  void Advance(double seconds) { SleepUntil(Now() + seconds); }

 private:
  std::atomic<TStamp> m_now;
};

// The steady clock's time plus the pauses skipped so far: a sleep adds what was left of it and
// returns at once; the waits for input in the platform take the real time they take. For tests that
// run whole upgrades against a simulated panel that needs no pauses. A test that must let something
// happen beside the tool before a pause ends gives beforeEachPause, which the pause runs first.
class TSkippedPauses final : public TInstalledClock {
 public:
  explicit TSkippedPauses(std::function<void()> beforeEachPause = {})
      : m_beforeEachPause(std::move(beforeEachPause)) {}

  TStamp Now() override { return SteadyClock().Now() + m_skipped.load(); }
  void SleepUntil(TStamp deadline) override;
  // Seconds skipped so far.
  double Skipped() const { return m_skipped.load(); }

 private:
  std::function<void()> m_beforeEachPause;
  std::atomic<double> m_skipped{0.0};
};
