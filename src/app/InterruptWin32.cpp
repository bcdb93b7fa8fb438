// Interrupting a run on Windows: Ctrl-C and Ctrl-Break through the console's handler, the event
// that the parent of several panels sets, and the answers read ahead by a thread of their own.

#include "app/Interrupt.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <windows.h>

namespace {

// Ctrl-C and Ctrl-Break reach a console program as calls of its handler on a thread of their own:
// the handler sets the flag and the event, which ends the sleeps and the waits for an answer.
std::atomic<bool> InterruptFlag{false};
std::atomic<bool> SessionEnded{false};  // the flag was set by the session's end
HANDLE InterruptEvent = nullptr;        // manual reset, set once interrupted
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

}  // namespace

void InstallInterruptHandlers(EHangUp) {
  if (InterruptEvent == nullptr) InterruptEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void InterruptForSessionEnd() {
  if (!InterruptFlag) SessionEnded = true;
  OnConsoleEvent(CTRL_C_EVENT);
}

void InterruptNow() {
  OnConsoleEvent(CTRL_C_EVENT);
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

bool Interrupted() {
  return InterruptFlag;
}

std::string InterruptionNote() {
  if (SessionEnded) return SessionEndNote;
  return "interrupted by Ctrl-C";
}

bool TerminalLost() {
  return false;
}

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
