#pragma once
// Ctrl-C during an upgrade. SIGINT and SIGTERM (on Windows Ctrl-C and Ctrl-Break, through
// SetConsoleCtrlHandler) only set a flag; the run is abandoned at the
// next point where that is safe: before a serial operation (never inside one, so a frame handed to
// the port goes out whole), at the procedures' event-processing points, in their thread sleeps and
// at a prompt. A drain after a write ends once the frame has had its time on the wire, so that an
// adapter that has stopped sending cannot hold the run. The port is then closed, as a pulled cable
// would leave it.
//
// SIGHUP means what the program makes of it. To the terminal program it says that its terminal is
// gone (a dropped SSH session): the run goes on while it needs nobody and ends at the first prompt
// that needs the technician (TerminalLost). To the windowed program it is a request to stop, as
// SIGTERM. A program started with SIGHUP ignored (nohup) keeps ignoring it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "records/UpgradeRecord.h"
#include "serial/Platform.h"
#include "upgrade/UpgradeUi.h"

enum class EHangUp {
  LosesTerminal,  // the terminal program
  Interrupts,     // the windowed program
};

void InstallInterruptHandlers(EHangUp hangUp = EHangUp::LosesTerminal);
bool Interrupted();
// Why the run was interrupted, for its record: "interrupted by SIGTERM".
std::string InterruptionNote();
// The desktop session ends while a run goes on (after the program asked it to wait and the user went
// on all the same): interrupts as a stop request does, the note naming the session's end. Called on
// the window thread.
void InterruptForSessionEnd();
inline constexpr const char* SessionEndNote = "interrupted by the end of the session";
// Throws TRunAbandoned, with that note, once a signal has come.
void ThrowIfInterrupted();
// SIGHUP has come to the terminal program: its terminal is gone. Never on Windows.
bool TerminalLost();
#ifndef _WIN32
// A descriptor that becomes readable at the first interruption and stays so (the read end of a
// pipe that the handler writes to and nobody empties), for a program that waits in an event loop
// and must hear of it there. -1 before InstallInterruptHandlers.
int InterruptDescriptor();
#endif

#ifdef _WIN32
// Also calls waker (from the handler's thread) when Ctrl-C comes; nullptr for nothing.
void SetInterruptWaker(std::function<void()> waker);
// Interrupts as a Ctrl-C does, at once, from the calling thread (the windows' own stop, before they
// close any window for it).
void InterruptNow();
// Takes the event (a handle inherited from the parent of several panels) being set for a Ctrl-C.
void InterruptOnEvent(void* event);
// Takes one byte of a file's input (a console, a pipe), read ahead by a thread of its own so that
// the wait can end: a Ctrl-C throws TRunAbandoned. False, with ended set, at the end of the input
// or on an error.
bool ReadUnlessInterrupted(void* handle, char& byte, bool& ended);
// Drops the bytes of that input read ahead and not yet taken.
void DiscardReadAhead(void* handle);
#endif

// The procedures' thread sleep, in real time, cut short by a signal.
void InterruptibleSleep(uint32_t milliseconds);

// The platform below, with the flag looked at before every operation except Close.
class TInterruptiblePlatform final : public TPlatformDecorator {
 public:
  explicit TInterruptiblePlatform(TSerialPlatform& inner) : TPlatformDecorator(inner) {}

  int32_t Open(const std::string& portName) override;
  bool GetState(int32_t handle, TDcb& dcb) override;
  bool SetState(int32_t handle, const TDcb& dcb) override;
  bool InQueue(int32_t handle, int32_t& count) override;
  bool Read(int32_t handle, uint8_t* buffer, std::size_t count) override;
  bool Write(int32_t handle, const uint8_t* bytes, std::size_t count) override;
  bool WaitForInput(int32_t handle, int32_t knownCount, double timeoutSeconds) override;
  bool Escape(int32_t handle, int function) override;
  // Passed on with a stop: after a signal the drain still waits the frame's wire time and a grace
  // (TDrainLimits::Stop), so that a request already written goes out whole on a line that sends,
  // and then ends, discarding what an adapter that has stopped sending still holds.
  TDrainEnd Drain(int32_t handle, const TDrainLimits& limits) override;
  // Close and the rest pass straight on.
};

// A windowed program's attempt: run (RunUpgrade or the traced run), recorded in the user's state
// file, with the terminal program's safe points: before every serial operation, at the event pump
// and in the procedures' thread sleeps, which go to sleep (a wait that the program's own way of
// hearing of a stop can end, followed by a safe point). Nothing starts once a stop has been asked for
// (the record returned is then empty: Attempt ""). A recovery passes its request for the record.
TUpgradeRecord RunInterruptibleAttempt(TUpgradeUi& ui, const std::function<void(TUpgradeUi&)>& run,
                                       void (*sleep)(uint32_t),
                                       const std::optional<TRecoveryRequest>& recovery = std::nullopt);
