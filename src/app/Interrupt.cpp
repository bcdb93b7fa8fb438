#include "app/Interrupt.h"

#include <cerrno>
#include <cmath>

#include "records/UpgradeRecord.h"

#ifdef _WIN32
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// Ctrl-C and Ctrl-Break reach a console program as calls of its handler on a thread of their own:
// the handler sets the flag and the event, which ends the sleeps and the waits for an answer.
std::atomic<bool> InterruptFlag{false};
HANDLE InterruptEvent = nullptr;  // manual reset, set once interrupted
std::mutex WakerMutex;
std::function<void()> Waker;  // what else a Ctrl-C must wake (the parent of several panels)

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterruptFlag = true;
  if (InterruptEvent != nullptr) SetEvent(InterruptEvent);
  std::lock_guard lock(WakerMutex);
  if (Waker) Waker();
  return TRUE;
}

// The answers typed or piped in: a thread of its own blocks in the reads of the input (a read of a
// pipe cannot be cut short) and hands the bytes over; a prompt waits for them or for Ctrl-C.
struct TInputReader {
  std::mutex Mutex;
  std::deque<char> Bytes;
  bool Ended = false;
  HANDLE Ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // manual reset: bytes or the end
};

std::shared_ptr<TInputReader> ReaderOf(HANDLE handle) {
  static std::mutex mutex;
  static std::map<HANDLE, std::shared_ptr<TInputReader>> readers;
  std::lock_guard lock(mutex);
  std::shared_ptr<TInputReader>& reader = readers[handle];
  if (reader) return reader;
  reader = std::make_shared<TInputReader>();
  std::thread([handle, reader] {
    char bytes[256];
    for (;;) {
      DWORD got = 0;
      const bool read = ReadFile(handle, bytes, sizeof bytes, &got, nullptr) != 0;
      // A console's read that Ctrl-C cut short is no end of the input.
      if ((!read && GetLastError() == ERROR_OPERATION_ABORTED) || (read && got == 0 && Interrupted()))
        continue;
      std::lock_guard lock(reader->Mutex);
      if (!read || got == 0) {
        reader->Ended = true;
        SetEvent(reader->Ready);
        return;
      }
      reader->Bytes.insert(reader->Bytes.end(), bytes, bytes + got);
      SetEvent(reader->Ready);
    }
  }).detach();
  return reader;
}
#else
volatile sig_atomic_t InterruptFlag = 0;
volatile sig_atomic_t InterruptSignal = 0;   // the signal that set it
volatile sig_atomic_t TerminalLostFlag = 0;  // SIGHUP to the terminal program
volatile sig_atomic_t HangUpInterrupts = 0;  // SIGHUP is a request to stop
int WakePipe[2] = {-1, -1};                  // written once interrupted, never emptied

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
#endif

}  // namespace

#ifdef _WIN32
void InstallInterruptHandlers(EHangUp) {
  if (InterruptEvent == nullptr) InterruptEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void InterruptOnEvent(void* event) {
  std::thread([event] {
    if (WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) == WAIT_OBJECT_0)
      OnConsoleEvent(CTRL_C_EVENT);
  }).detach();
}

void SetInterruptWaker(std::function<void()> waker) {
  std::lock_guard lock(WakerMutex);
  Waker = std::move(waker);
}

bool ReadUnlessInterrupted(void* handle, char& byte, bool& ended) {
  const std::shared_ptr<TInputReader> reader = ReaderOf(static_cast<HANDLE>(handle));
  for (;;) {
    ThrowIfInterrupted();
    {
      std::lock_guard lock(reader->Mutex);
      if (!reader->Bytes.empty()) {
        byte = reader->Bytes.front();
        reader->Bytes.pop_front();
        return true;
      }
      if (reader->Ended) {
        ended = true;
        return false;
      }
      ResetEvent(reader->Ready);
    }
    const HANDLE events[] = {reader->Ready, InterruptEvent};
    WaitForMultipleObjects(InterruptEvent != nullptr ? 2 : 1, events, FALSE, INFINITE);
  }
}

void DiscardReadAhead(void* handle) {
  const std::shared_ptr<TInputReader> reader = ReaderOf(static_cast<HANDLE>(handle));
  std::lock_guard lock(reader->Mutex);
  reader->Bytes.clear();
}
#else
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
#endif

bool Interrupted() {
  return InterruptFlag != 0;
}

#ifdef _WIN32
std::string InterruptionNote() {
  return "interrupted by Ctrl-C";
}

bool TerminalLost() {
  return false;
}
#else
std::string InterruptionNote() {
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
#endif

void ThrowIfInterrupted() {
  if (Interrupted()) throw TRunAbandoned{InterruptionNote()};
}

#ifdef _WIN32
// A wait on the interruption's event, in whole milliseconds rounded up so that it never ends early.
void InterruptibleSleep(uint32_t milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::duration<double>(milliseconds / 1000.0);
  while (!Interrupted()) {
    const double left = std::chrono::duration<double>(until - Clock::now()).count();
    if (left <= 0) break;
    const auto wait = static_cast<DWORD>(std::ceil(left * 1000.0));
    if (InterruptEvent != nullptr) {
      WaitForSingleObject(InterruptEvent, wait);
    } else {
      Sleep(wait);
    }
  }
}
#else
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
#endif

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
TDrainEnd TInterruptiblePlatform::Drain(int32_t handle, const TDrainLimits& limits) {
  TDrainLimits interruptible = limits;
  interruptible.Stop = [stop = limits.Stop] { return Interrupted() || (stop && stop()); };
  return Inner().Drain(handle, interruptible);
}
