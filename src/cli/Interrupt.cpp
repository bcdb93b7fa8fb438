#include "cli/Interrupt.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "records/UpgradeRecord.h"

namespace {

volatile sig_atomic_t InterruptFlag = 0;

void OnSignal(int) {
  InterruptFlag = 1;
}

double SleepScale() {
  static const double scale = [] {
    const char* text = std::getenv("UZE_SLEEP_SCALE");
    if (text == nullptr || *text == '\0') return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return (end != text && value >= 0.0 && value <= 1.0) ? value : 1.0;
  }();
  return scale;
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a prompt's read returns at once
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool Interrupted() {
  return InterruptFlag != 0;
}

void ThrowIfInterrupted() {
  if (Interrupted()) throw TRunAbandoned{};
}

void InterruptibleSleep(uint32_t milliseconds) {
  const double seconds = milliseconds / 1000.0 * SleepScale();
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

int32_t TInterruptiblePlatform::Open(const std::string& portName) {
  ThrowIfInterrupted();
  return Inner().Open(portName);
}
bool TInterruptiblePlatform::GetState(int32_t handle, TDcb& dcb) {
  ThrowIfInterrupted();
  return Inner().GetState(handle, dcb);
}
bool TInterruptiblePlatform::SetState(int32_t handle, const TDcb& dcb) {
  ThrowIfInterrupted();
  return Inner().SetState(handle, dcb);
}
bool TInterruptiblePlatform::InQueue(int32_t handle, int32_t& count) {
  ThrowIfInterrupted();
  return Inner().InQueue(handle, count);
}
bool TInterruptiblePlatform::Read(int32_t handle, uint8_t* buffer, std::size_t count) {
  ThrowIfInterrupted();
  return Inner().Read(handle, buffer, count);
}
bool TInterruptiblePlatform::Write(int32_t handle, const uint8_t* bytes, std::size_t count) {
  ThrowIfInterrupted();
  return Inner().Write(handle, bytes, count);
}
bool TInterruptiblePlatform::WaitForInput(int32_t handle, int32_t knownCount, double timeoutSeconds) {
  ThrowIfInterrupted();
  return Inner().WaitForInput(handle, knownCount, timeoutSeconds);
}
bool TInterruptiblePlatform::Escape(int32_t handle, int function) {
  ThrowIfInterrupted();
  return Inner().Escape(handle, function);
}
