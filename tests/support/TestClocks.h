#pragma once
// Clocks that tests install in place of the steady clock (see serial/Clock.h) while they are in
// scope:
//
//   TManualClock clock;        // time moves only when the code sleeps or waits, and at once:
//                              // with the fake platform, a 30-second time-out takes no time
//   TPanelClock clock(EPauses::Skip, [&] { return panel.Behind(); });
//                              // real time, except that every pause and sleep of the procedures
//                              // (the frames' pauses, wire-time waits, thread sleeps) ends at once,
//                              // and that time stands still while the simulated panel is behind
//
// Both are read and moved atomically, so another thread may read them while the procedures run.

#include <atomic>
#include <functional>
#include <mutex>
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

// The clock of the tool beside a simulated panel. With EPauses::Skip it reads the steady clock's
// time plus the pauses skipped so far: a sleep adds what was left of it and returns at once, while
// the waits for input in the platform take the real time they take; for tests that run whole
// upgrades against a panel that needs no pauses. With EPauses::Keep the pauses are real.
//
// The time-outs of the tool's waits for the panel's answers are short (0.05 s for a link probe), and
// a busy machine can leave the panel's thread unscheduled for longer. Given holdWhile (the panel's
// TPanelSim::Behind), the clock stands still while it holds: time in which the panel had work due
// and had not done it is not counted as the panel's silence. The hold gives way after MaxHold, so a
// panel that never catches up cannot stop the clock for good.
//
// A test that must let something happen beside the tool before a pause ends gives beforeEachPause,
// which each pause runs first.
enum class EPauses { Skip, Keep };

class TPanelClock final : public TInstalledClock {
 public:
  static constexpr double MaxHold = 2.0;

  explicit TPanelClock(EPauses pauses, std::function<bool()> holdWhile = {},
                       std::function<void()> beforeEachPause = {});

  TStamp Now() override;
  void SleepUntil(TStamp deadline) override;
  // Seconds skipped, and seconds held, so far.
  double Skipped() const;
  double Held() const;

 private:
  EPauses m_pauses;
  std::function<bool()> m_holdWhile;
  std::function<void()> m_beforeEachPause;
  mutable std::mutex m_mutex;
  TStamp m_lastSteady;     // the steady clock at the last reading
  double m_skipped = 0;    // pauses skipped
  double m_held = 0;       // time the clock stood still
  double m_holding = 0;    // of which the present hold
  bool m_gaveWay = false;  // the present hold passed MaxHold
};
