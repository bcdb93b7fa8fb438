// Interrupting a run on POSIX: SIGINT, SIGTERM and SIGHUP set flags, and a pipe written once
// interrupted wakes a program that waits in an event loop.

#include "app/Interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>

namespace {

// Lock-free atomics: set in the handler, on whichever thread the signal reaches, and read on every
// other (a windowed program's run goes on beside its window thread).
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> InterruptFlag{0};
std::atomic<int> InterruptSignal{0};   // the signal that set it; 0 for the session's end
std::atomic<int> TerminalLostFlag{0};  // SIGHUP to the terminal program
std::atomic<int> HangUpInterrupts{0};  // SIGHUP is a request to stop
int WakePipe[2] = {-1, -1};            // written once interrupted, never emptied

void OnSignal(int signal) {
  const int savedErrno = errno;
  if (signal == SIGHUP && HangUpInterrupts == 0) {
    TerminalLostFlag = 1;
  } else {
    if (InterruptFlag == 0) InterruptSignal = signal;
    InterruptFlag = 1;
    if (WakePipe[1] >= 0) (void)!::write(WakePipe[1], "!", 1);
  }
  errno = savedErrno;
}

}  // namespace

void InstallInterruptHandlers(EHangUp hangUp) {
  if (WakePipe[0] < 0 && pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) WakePipe[0] = WakePipe[1] = -1;
  HangUpInterrupts = hangUp == EHangUp::Interrupts ? 1 : 0;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a prompt's read returns at once
  for (int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
  struct sigaction hangUpWas {};
  sigaction(SIGHUP, nullptr, &hangUpWas);
  if (hangUpWas.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool Interrupted() {
  return InterruptFlag != 0;
}

void InterruptForSessionEnd() {
  int none = 0;
  if (InterruptFlag.compare_exchange_strong(none, 1)) {
    InterruptSignal = 0;
    if (WakePipe[1] >= 0) (void)!::write(WakePipe[1], "!", 1);
  }
}

std::string InterruptionNote() {
  if (InterruptFlag != 0 && InterruptSignal == 0) return SessionEndNote;
  const int signal = InterruptSignal;
  const char* name = signal == SIGINT    ? "SIGINT"
                     : signal == SIGTERM ? "SIGTERM"
                     : signal == SIGHUP  ? "SIGHUP"
                                         : nullptr;
  return std::string("interrupted by ") + (name != nullptr ? name : "a signal");
}

bool TerminalLost() {
  return TerminalLostFlag != 0;
}

int InterruptDescriptor() {
  return WakePipe[0];
}

void InterruptibleSleep(uint32_t milliseconds) {
  const double seconds = milliseconds / 1000.0;
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  const double whole = std::floor(seconds);
  until.tv_sec += static_cast<time_t>(whole);
  until.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
  if (until.tv_nsec >= 1'000'000'000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1'000'000'000L;
  }
  while (!Interrupted() && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}
