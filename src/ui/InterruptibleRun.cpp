/*
 * Runs the windowed upgrade attempt so that a stop request cuts its waits short: the attempt and
 * any recovery go through one lambda, which hands them StopAwareSleep as their sleep.
 */
#include "ui/InterruptibleRun.h"

#include <poll.h>

#include <cmath>

#include "app/Interrupt.h"
#include "app/WindowAttempt.h"
#include "serial/Clock.h"
#include "ui/Main.h"
#include "ui/Program.h"

void StopAwareSleep(uint32_t milliseconds) {
  ThrowIfInterrupted();
  const int stop = InterruptDescriptor();
  if (stop < 0) {
    // No handlers installed: nothing can interrupt the sleep.
    TClock& clock = CurrentClock();
    clock.SleepUntil(clock.Now() + milliseconds / 1000.0);
    return;
  }
  TClock& steady = SteadyClock();
  const TStamp deadline = steady.Now() + milliseconds / 1000.0;
  // poll may return early, for instance when a signal handler has run, so each pass waits only for
  // what is left. At zero or below it is not called: a negative timeout would wait forever.
  for (double left = deadline - steady.Now(); left > 0; left = deadline - steady.Now()) {
    pollfd entry{stop, POLLIN, 0};
    // Whole milliseconds rounded up, so that the sleep never ends early.
    ::poll(&entry, 1, static_cast<int>(std::ceil(left * 1000.0)));
    ThrowIfInterrupted();
  }
}

void RunInterruptibleAttempt(TUpgradeUi& ui, bool traced) {
  TWindowAttempt attempt;
  attempt.Attempt = [](TUpgradeUi& u, const std::function<void(TUpgradeUi&)>& run,
                       const std::optional<TRecoveryRequest>& recovery) {
    // Four arguments pick the other overload, so this does not call itself.
    return RunInterruptibleAttempt(u, run, &StopAwareSleep, recovery);
  };
  attempt.Ask = &AskRecovery;
  attempt.Traced = traced;
  attempt.Window = Form1 != nullptr ? &Form1->WindowThread() : nullptr;
  RunAttemptOfferingRecovery(ui, attempt);
}
