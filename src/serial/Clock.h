#pragma once
// Time for the tool: the clock that every time stamp, pause and time-out of the serial layer and
// the procedures above it reads and waits on. It is the system's steady clock unless a test installs
// another (tests/support/TestClocks.h), so that a procedure's long time-outs can be run without
// waiting them out. The platforms' own waits in the kernel use the steady clock directly.

#include <cstdint>
#include <ctime>

// Seconds on a clock, as a double.
using TStamp = double;

class TClock {
 public:
  virtual ~TClock() = default;
  virtual TStamp Now() = 0;
  // Returns once Now() reads at least deadline.
  virtual void SleepUntil(TStamp deadline) = 0;
};

// The system's steady clock; its sleeps block in the kernel.
TClock& SteadyClock();
// The clock installed for the procedures: the steady clock unless SetClock installed another.
TClock& CurrentClock();
// Installs a clock for every thread (nullptr restores the steady clock). The caller keeps it alive
// while it is installed.
void SetClock(TClock* clock);

// Time stamps on the current clock.
TStamp TimeStamp();
double SecondsSince(TStamp stamp);
// Returns once strictly more than seconds have passed since stamp on the current clock; on the
// steady clock it sleeps in the kernel until then.
void WaitSeconds(TStamp stamp, double seconds);
// The same on a given clock (the platforms wait on the steady clock).
void WaitSeconds(TClock& clock, TStamp stamp, double seconds);
// Seconds (a time stamp or a span) as a timespec, rounded up to whole nanoseconds, so that a wait
// until or for the result never ends early.
timespec ToTimespec(double seconds);

// Thread sleep of the procedures ("the thread sleeps 1000 ms") on the current clock. A sleep hook
// takes the sleeps instead when one is installed: the terminal program's wakes on an interruption.
void SleepMs(uint32_t milliseconds);
using TSleepHook = void (*)(uint32_t milliseconds);
void SetSleepHook(TSleepHook hook);  // nullptr restores the sleep on the current clock
