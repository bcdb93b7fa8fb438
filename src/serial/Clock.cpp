#include "serial/Clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

class TSteadyClock final : public TClock {
 public:
  TStamp Now() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }

  void SleepUntil(TStamp deadline) override {
#ifdef _WIN32
    // The Windows build's clock_nanosleep (winpthreads) returns at once for a deadline on the
    // monotonic clock, and its sleeps round down to whole milliseconds: sleep the remaining time
    // in whole milliseconds, rounded up, until the clock reads the deadline.
    for (double remaining = deadline - Now(); remaining > 0; remaining = deadline - Now())
      std::this_thread::sleep_for(std::chrono::milliseconds(std::llround(std::ceil(remaining * 1e3))));
#else
    const timespec until = ToTimespec(deadline);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
#endif
  }
};

std::atomic<TClock*> Installed{nullptr};
std::atomic<TSleepHook> SleepHook{nullptr};

}  // namespace

TClock& SteadyClock() {
  static TSteadyClock clock;
  return clock;
}

TClock& CurrentClock() {
  TClock* installed = Installed.load();
  return installed != nullptr ? *installed : SteadyClock();
}

void SetClock(TClock* clock) {
  Installed.store(clock);
}

TStamp TimeStamp() {
  return CurrentClock().Now();
}

double SecondsSince(TStamp stamp) {
  return TimeStamp() - stamp;
}

void WaitSeconds(TStamp stamp, double seconds) {
  WaitSeconds(CurrentClock(), stamp, seconds);
}

void WaitSeconds(TClock& clock, TStamp stamp, double seconds) {
  // The deadline is rounded up to whole nanoseconds, so one sleep nearly always suffices; the loop
  // covers the case where the clock reading lands exactly on it.
  while (clock.Now() - stamp <= seconds) clock.SleepUntil(stamp + seconds + 1e-9);
}

timespec ToTimespec(double seconds) {
  // Round up to the next nanosecond so that a sleep until the result never ends before `seconds`.
  double whole = std::floor(seconds);
  auto nanoseconds = static_cast<long>(std::ceil((seconds - whole) * 1e9));
  auto secs = static_cast<time_t>(whole);
  if (nanoseconds >= 1000000000L) {
    ++secs;
    nanoseconds -= 1000000000L;
  }
  return timespec{secs, nanoseconds};
}

void SleepMs(uint32_t milliseconds) {
  if (TSleepHook hook = SleepHook.load(); hook != nullptr) {
    hook(milliseconds);
    return;
  }
  TClock& clock = CurrentClock();
  clock.SleepUntil(clock.Now() + milliseconds / 1000.0);
}

void SetSleepHook(TSleepHook hook) {
  SleepHook.store(hook);
}
